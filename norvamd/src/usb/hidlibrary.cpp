#include "usb/hidlibrary.h"

#include <hidapi/hidapi.h>

#include <mutex>

namespace usb::hid::library {

namespace {

// Held by every call that touches the library's process-wide state.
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

QList<Entry> enumerate(ushort vendorId, ushort productId)
{
    QList<Entry> entries;
    const std::lock_guard<std::mutex> locker(globalState());
    hid_device_info* chain = hid_enumerate(vendorId, productId);
    for (const hid_device_info* entry = chain; entry; entry = entry->next)
        entries.append({QString::fromUtf8(entry->path ? entry->path : ""), entry->usage_page, entry->usage});
    hid_free_enumeration(chain);
    return entries;
}

Handle::Handle(const QString& path)
{
    const QByteArray encoded = path.toUtf8();
    const std::lock_guard<std::mutex> locker(globalState());
    m_device = hid_open_path(encoded.constData());
}

Handle::~Handle()
{
    close();
}

void Handle::close()
{
    if (!m_device)
        return;
    const std::lock_guard<std::mutex> locker(globalState());
    hid_close(m_device);
    m_device = nullptr;
}

int Handle::write(const uint8_t* data, size_t length)
{
    return m_device ? hid_write(m_device, data, length) : -1;
}

int Handle::read(uint8_t* data, size_t length, int timeoutMs)
{
    return m_device ? hid_read_timeout(m_device, data, length, timeoutMs) : -1;
}

} // namespace usb::hid::library
