// hidraw nodes, opened, read and written by the program itself.
//
// hidapi 0.13's hid_open_path must not be called on a node whose device may
// be going: when the node opens but the device leaves before the library's
// next request on it (HIDIOCGRDESCSIZE), the library frees its handle and
// then writes its error text into the freed handle, and the heap is corrupt.
// A device replugged, or reset by the kernel while its interfaces are being
// opened, meets exactly that. hidapi still enumerates (it reads sysfs and
// opens no node); what is done with a node is done here.
//
// These functions keep no state of their own: any thread may open and close
// nodes while others read and write theirs. One node is read by one thread at
// a time, and written by one thread at a time.
//
// The program links the Linux implementation (norva_hidraw); the test programs
// link the emulated HID bus's, which serves the same nodes as its hidapi.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usb::hid::node {

// What open() gives when it fails, and what stands for no node.
constexpr int kNone = -1;

// The node at `path`, for reading and writing; kNone when it cannot be opened
// or is not a hidraw node.
int open(const char* path);
// Bytes written (the report id first), -1 on failure.
int write(int node, const uint8_t* data, size_t length);
// One input report into `data`: its length, 0 when none came within
// `timeoutMs` (a negative time waits for one), -1 once the device is gone or
// the read fails.
int read(int node, uint8_t* data, size_t length, int timeoutMs);
void close(int node);

} // namespace usb::hid::node
