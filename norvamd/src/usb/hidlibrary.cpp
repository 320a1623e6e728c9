/*
 * Lists collections and transfers reports through the node functions, with hidapi left only
 * start-up, shutdown and its version text; each Handle owns one node from its constructor until
 * close() or destruction and passes transfer results on unchanged.
 */
#include "usb/hidlibrary.h"

#include "usb/os/linux/hidrawnode.h"

#include <hidapi/hidapi.h>

#include <mutex>
#include <utility>

namespace usb::hid::library {

namespace {

// Held by hid_init and hid_exit, which replace the library's process-wide error text.
std::mutex& globalState()
{
    static std::mutex lock;
    return lock;
}

} // namespace

bool init()
{
    const std::lock_guard<std::mutex> locker(globalState());
    return hid_init() == 0;
}

void exit()
{
    const std::lock_guard<std::mutex> locker(globalState());
    hid_exit();
}

QString version()
{
    return QString::fromUtf8(hid_version_str());
}

QList<Entry> enumerate(const QString& sysfsRoot, ushort vendorId, ushort productId)
{
    QList<Entry> entries;
    // A zero id drops its half of the test: vendor 0x1234 with product 0 keeps every product of
    // that vendor.
    node::enumerate(sysfsRoot, [&](const QString& path, ushort vendor, ushort product, ushort usagePage, ushort usage) {
        if ((!vendorId || vendorId == vendor) && (!productId || productId == product))
            entries.append({path, usagePage, usage});
    });
    return entries;
}

Handle::Handle(const QString& path)
    : m_node(node::open(path.toUtf8().constData()))
{
}

Handle::~Handle()
{
    close();
}

bool Handle::isOpen() const
{
    return m_node != node::kNone;
}

void Handle::close()
{
    // The member becomes kNone before the close, so the destructor after an explicit close() does
    // not pass the same node again.
    node::close(std::exchange(m_node, node::kNone));
}

int Handle::write(const uint8_t* data, size_t length)
{
    return node::write(m_node, data, length);
}

int Handle::read(uint8_t* data, size_t length, int timeoutMs)
{
    return node::read(m_node, data, length, timeoutMs);
}

int Handle::wait(int timeoutMs) const
{
    return node::wait(m_node, timeoutMs);
}

} // namespace usb::hid::library
