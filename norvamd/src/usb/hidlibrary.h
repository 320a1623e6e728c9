// The one way into the HID library.
//
// hidapi 0.13 on hidraw keeps one process-wide error text. hid_init,
// hid_exit and hid_enumerate free it and put a new one in its place without a
// lock of their own, and hid_error(NULL) hands it out: two threads in those
// calls at once free it twice and corrupt the heap. Every such call of the
// program goes through here, one at a time, under one process-wide lock.
//
// The nodes themselves are opened, read and written by the program's own
// hidraw code (usb/os/linux/hidrawnode.h says why), which keeps no common
// state: handles open, close and transfer in parallel, but one handle is used
// by one thread at a time.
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
// hid_enumerate and hid_free_enumeration; 0 matches any id.
QList<Entry> enumerate(ushort vendorId = 0, ushort productId = 0);

// An open node of its own. One thread at a time uses it.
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

private:
    int m_node = -1; // node::kNone
};

} // namespace usb::hid::library
