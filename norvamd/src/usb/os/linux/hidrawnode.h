// hidraw nodes, listed, opened, read and written by the program itself.
//
// hidapi 0.13 cannot be used on a bus where devices come and go. Its
// enumeration reads each node's HID device's uevent and takes the text's
// length without asking whether there is one: a device that leaves during the
// listing ends the program. Its hid_open_path, when a node opens but the
// device leaves before the library's next request on it (HIDIOCGRDESCSIZE),
// frees its handle and then writes its error text into the freed handle. A
// device replugged, or reset by the kernel while its interfaces are being
// opened, meets both.
//
// These functions keep no state of their own: any thread may list, open and
// close nodes while others read and write theirs. One node is read by one
// thread at a time, and written by one thread at a time; any thread may wait
// on a node beside them.
//
// The program links the Linux implementation (norva_hidraw); the test programs
// link the emulated HID bus's, which serves the same nodes as its hidapi.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace usb::hid::node {

// One collection of a node: its path ("/dev/hidrawN"), its device's vendor and
// product ids, and the collection's usage page and usage.
using CollectionFound =
    std::function<void(const QString& path, ushort vendorId, ushort productId, ushort usagePage, ushort usage)>;

// Calls `each` for every collection of every hidraw node that `sysfsRoot`
// (class/hidraw) lists, as hidapi lists them: one call per Collection item
// that a Usage precedes, nested ones included, or one with usage page and
// usage 0 when the report descriptor has none or cannot be read. USB,
// Bluetooth, I2C and SPI devices only; a node whose device is going is left
// out.
void enumerate(const QString& sysfsRoot, const CollectionFound& each);

// What open() gives when it fails, and what stands for no node.
constexpr int kNone = -1;

// The node at `path`, for reading and writing; kNone when it cannot be opened
// or is not a hidraw node.
int open(const char* path);
// Bytes written (the report id first), -1 on failure.
int write(int node, const uint8_t* data, size_t length);
// One input report into `data`: its length, 0 when none came within
// `timeoutMs` (a negative time waits for one), -1 once the device is gone
// (after the reports it sent before it went were read) or the read fails.
int read(int node, uint8_t* data, size_t length, int timeoutMs);
// Waits up to `timeoutMs` (a negative time: without limit) for an input
// report: 1 when one can be read now, 0 when none came within the time, -1
// once the device is gone or the node fails. Reads nothing: with a time of 0
// it tells whether the kernel holds a report for this node now.
int wait(int node, int timeoutMs);
void close(int node);

} // namespace usb::hid::node
