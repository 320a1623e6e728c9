// The program's one gateway to the HID library: the list of HID collections,
// trial opens by path, and report transfers on short-lived handles.
#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct hid_device_;

namespace usb::hid {

const QLoggingCategory& hid_();

// One HID top-level collection: the library's path and the collection's usage page.
struct InterfaceDesc
{
    QString path;
    ushort usagePage = 0;
};

// An open handle to one collection. It reopens its path before the next
// transfer whenever `reconnect` is set; one object is used by one thread at a time.
class HIDDevice
{
public:
    explicit HIDDevice(const InterfaceDesc& desc);
    ~HIDDevice();

    HIDDevice(const HIDDevice&) = delete;
    HIDDevice& operator=(const HIDDevice&) = delete;

    // True when an open handle with a clear reconnect flag is held afterwards.
    bool tryConnect();

    hid_device_* handle = nullptr;
    InterfaceDesc desc;
    std::atomic<bool> reconnect{true};
};

class Controller : public QObject
{
    Q_OBJECT
public:
    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    // Descriptors of every collection of `path` (compared ignoring case) that
    // can be opened right now, in enumeration order.
    QList<InterfaceDesc> open(const QString& path);
    // Usage pages of every enumerated collection of `path`, duplicates kept.
    QList<ushort> getUsagePages(const QString& path);
    // Whether the collection can be opened right now; leaves no handle open.
    bool isValid(InterfaceDesc& desc);

    // Both throw std::runtime_error on failure (see hidcontroller.cpp).
    int write(HIDDevice& device, const uint8_t* data, size_t length);
    QByteArray read(HIDDevice& device, int timeoutMs);

public slots:
    // Rebuilds the list of collections from the library's enumeration.
    void enumerate();

private:
    class Impl;
    Impl* d;
};

} // namespace usb::hid
