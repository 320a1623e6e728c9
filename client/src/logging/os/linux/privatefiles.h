// The private folders and files moved down to the settings, the program's lowest layer, so that the settings store is
// private as the log is; this name stays for the files that still include it here.
#pragma once

#include "settings/os/linux/privatefiles.h"
