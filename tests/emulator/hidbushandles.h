// The emulated HID bus's handle operations, which the library's functions
// (hidbus.cpp) and the program's own node functions (hidrawnodes.cpp) share.
#pragma once

#include "hidbus.h"

#include <hidapi/hidapi.h>

#include <cstddef>
#include <functional>

namespace emu {

// Every collection of every interface on the bus, as hidapi lists them.
void forEachCollection(const std::function<void(const QString&, const HidInterfaceSpec&, ushort, ushort)>& each);
// A handle on the node at `path`; null, with errno set, when it cannot be opened.
hid_device* openHandle(const char* path);
int waitForReport(hid_device* dev, int milliseconds);
int readReport(hid_device* dev, unsigned char* data, size_t length, int milliseconds, bool readsWhatCame);
void closeHandle(hid_device* dev);

} // namespace emu
