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
#include <utility>

struct hid_device_;

namespace usb::hid {

const QLoggingCategory& hid_();

// One HID top-level collection: the library's path and the collection's usage page.
struct InterfaceDesc
{
    InterfaceDesc(QString devicePath = {}, ushort page = 0, QList<uint8_t> ids = {})
        : path(std::move(devicePath))
        , usagePage(page)
        , reportIds(std::move(ids))
    {
    }

    QString path;
    ushort usagePage = 0;
    // The ids of the collection's input reports. All collections of one
    // interface share one hidraw stream; a handle keeps only the reports with
    // these ids. Empty when the interface's reports carry no id: then every
    // report of the stream reaches every handle.
    QList<uint8_t> reportIds;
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
    // `sysfsRoot` is where the interfaces' report descriptors are read.
    explicit Controller(QObject* parent = nullptr, const QString& sysfsRoot = QStringLiteral("/sys"));
    ~Controller() override;

    // Descriptors of every top-level collection of `path` (compared ignoring
    // case) that can be opened right now, in enumeration order.
    QList<InterfaceDesc> open(const QString& path);
    // Usage pages of every enumerated top-level collection of `path`,
    // duplicates kept. The HID library also lists collections nested in
    // others; they serve no role.
    QList<ushort> getUsagePages(const QString& path);
    // Whether the collection can be opened right now; leaves no handle open.
    bool isValid(InterfaceDesc& desc);

    // Both throw std::runtime_error on failure (see hidcontroller.cpp). A read
    // waits up to the time-out for a report of the handle's own collection.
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
