// The program's start: identity, application object, single-instance guard and the one way out the command line
// asks for. The program's main and the test executable over the emulated machine both call it.
#pragma once

#include "app/applicationseams.h"

// Returns the process's exit code: the event loop's on a normal run; 0 when another instance runs, after a
// terminate request and after a task; 1 for a wrong command line, 0 for help and version; 1 for a device listing or
// update while another instance runs, for a window without a display, and when it cannot be told whether another
// instance runs.
int runApplication(int argc, char** argv, const ApplicationSeams& seams = {});
