// The one way into the HID library.
//
// The program lists, opens, reads and writes hidraw nodes with its own code
// (usb/os/linux/hidrawnode.h says why hidapi 0.13 cannot): that code keeps no
// common state, so listings, opens and closes run in parallel, and one handle
// is used by one thread at a time. Of hidapi itself only hid_init, hid_exit
// and its version are left; the first two replace the library's process-wide
// error text without a lock of their own, so they run one at a time under a
// process-wide lock.
#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace usb::hid::library {

// One entry of the library's enumeration: one collection of one interface.
struct Entry
{
    QString path;
    ushort usagePage = 0;
    ushort usage = 0;
};

// hid_init: true when the library is ready.
bool init();
// hid_exit.
void exit();
QString version();
// Every collection of every hidraw node that `sysfsRoot` lists; 0 matches any id.
QList<Entry> enumerate(const QString& sysfsRoot, ushort vendorId = 0, ushort productId = 0);

// An open node of its own. One thread at a time uses it; wait() may run
// beside that thread's calls.
class Handle
{
public:
    Handle() = default;
    // Opens `path`; isOpen() tells whether that worked.
    explicit Handle(const QString& path);
    ~Handle();

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool isOpen() const;
    void close();

    // Bytes written, -1 on failure or when not open.
    int write(const uint8_t* data, size_t length);
    // The report's length, 0 after the time-out, -1 on failure or when not
    // open.
    int read(uint8_t* data, size_t length, int timeoutMs);
    // 1 when a report can be read now, 0 when none came within `timeoutMs`,
    // -1 on failure or when not open. Reads nothing.
    int wait(int timeoutMs) const;

private:
    int m_node = -1; // node::kNone
};

} // namespace usb::hid::library
