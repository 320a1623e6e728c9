// The HID transport: the list of HID collections, the interfaces a device
// holds open, and report transfers on short-lived handles to them.
#pragma once

#include "usb/hidstream.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace usb::hid {


// One HID top-level collection: the library's path and the collection's usage page.
struct InterfaceDesc
{
    InterfaceDesc(QString devicePath = {}, ushort page = 0, QList<uint8_t> ids = {},
                  std::shared_ptr<InterfaceStream> openStream = {})
        : path(std::move(devicePath))
        , usagePage(page)
        , reportIds(std::move(ids))
        , stream(std::move(openStream))
    {
    }

    QString path;
    ushort usagePage = 0;
    // The ids of the collection's input reports. All collections of one
    // interface share one hidraw stream; a handle keeps only the reports with
    // these ids. Empty when the interface's reports carry no id: then every
    // report of the stream reaches every handle.
    QList<uint8_t> reportIds;
    // The interface, held open by the device that owns the collection (see
    // Controller::open). Null in a bare descriptor.
    std::shared_ptr<InterfaceStream> stream;
};

// A handle to one collection: its place in the interface's input stream, as
// if the node had been opened when the handle connected. It connects again
// before the next transfer whenever `reconnect` is set, taking only the
// reports that come from then on. On a descriptor with an open interface it
// costs no open of the node; on a bare descriptor it opens the path for
// itself, and again on every reconnect. One object is used by one thread at a time.
class HIDDevice
{
public:
    explicit HIDDevice(const InterfaceDesc& desc);
    ~HIDDevice();

    HIDDevice(const HIDDevice&) = delete;
    HIDDevice& operator=(const HIDDevice&) = delete;

    // True when a connected handle with a clear reconnect flag is held afterwards.
    bool tryConnect();
    // Ends a read that waits on the handle at once, and fails every transfer
    // on it from now on: for a thread that stops another's wait. From any
    // thread, while the object lives.
    void interrupt();
    // The interface the handle reads and writes: the descriptor's, or the
    // handle's own open of a bare descriptor's path; null without either.
    InterfaceStream* stream() const { return m_stream.get(); }

    std::shared_ptr<InterfaceStream::Queue> handle;
    InterfaceDesc desc;
    std::atomic<bool> reconnect{true};

private:
    std::shared_ptr<InterfaceStream> m_stream;
    // Guards `handle` against interrupt() from another thread: the using
    // thread changes it under the lock, and reads it without.
    std::mutex m_handleMutex;
    bool m_interrupted = false;
};

class Controller : public QObject
{
    Q_OBJECT
public:
    // `sysfsRoot` is where the hidraw nodes are listed and their report descriptors read.
    explicit Controller(QObject* parent = nullptr, const QString& sysfsRoot = QStringLiteral("/sys"));
    ~Controller() override;

    // Opens the interface at `path` (compared ignoring case) and keeps it
    // open: descriptors of its every top-level collection, in enumeration
    // order, all sharing the open interface, which stays open until the
    // caller closes it or the last copy goes. Empty when the path is not
    // listed or cannot be opened.
    QList<InterfaceDesc> open(const QString& path);
    // Usage pages of every enumerated top-level collection of `path`,
    // duplicates kept. The HID library also lists collections nested in
    // others; they serve no role.
    QList<ushort> getUsagePages(const QString& path);
    // Whether the collection can be used right now: its interface is held
    // open and its last read was not an error. Opens nothing.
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
