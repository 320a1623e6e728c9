// What the device-model tests share: an emulated machine with its HID and UVC
// transports, the devices that can be plugged into it, interface records as
// discovery writes them, and a device class whose answers the test scripts.
#pragma once

#include "device/compositedevice.h"
#include "eventwait.h"
#include "machine.h"
#include "uvcadapters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>

namespace fixtures {

// Polls `condition` on a thread of the test's own (a pool job, a reader) until
// it holds or `timeoutMs` has passed; false when it never held. The caller
// reports a false result on the test's thread.
[[nodiscard]] inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = norvatest::kEventWaitMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

constexpr ushort kVendor = 0x2e7e;
constexpr ushort kCameraProduct = 0x4079;
constexpr ushort kRecoveryProduct = 0x4080;
constexpr ushort kBarProduct = 0x5001;

// A bar: an audio interface, a HID interface with the command and auxiliary
// collections, and one with the settings collection.
inline emu::UsbDeviceSpec barSpec(const QString& devpath)
{
    emu::UsbDeviceSpec spec;
    spec.vendorId = kVendor;
    spec.productId = kBarProduct;
    spec.devpath = devpath;
    spec.product = QStringLiteral("Emulated Bar");
    spec.serialNumber = QStringLiteral("BAR0001");
    emu::UsbInterfaceSpec audio;
    audio.number = 0;
    audio.interfaceClass = 0x01;
    audio.interfaceSubClass = 0x01;
    emu::UsbInterfaceSpec command;
    command.number = 3;
    command.hidUsagePages = {0xFF00, 0xFF02};
    emu::UsbInterfaceSpec settings;
    settings.number = 4;
    settings.hidUsagePages = {0xFFAA};
    spec.interfaces = {audio, command, settings};
    return spec;
}

// A camera in its boot loader: one HID interface on the command page.
inline emu::UsbDeviceSpec recoverySpec(const QString& devpath)
{
    emu::UsbDeviceSpec spec;
    spec.vendorId = kVendor;
    spec.productId = kRecoveryProduct;
    spec.devpath = devpath;
    spec.product = QStringLiteral("Emulated Recovery");
    emu::UsbInterfaceSpec command;
    command.number = 0;
    spec.interfaces = {command};
    return spec;
}

// An interface record with the keys every record has.
inline QJsonObject record(const QString& path, int entryId)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("entry_id"), QString::number(entryId)}};
}

inline QJsonObject hidRecord(const emu::PluggedDevice& device, int index)
{
    return record(device.hid.at(index)->path(), 100 + index);
}

// The emulated machine and the application's two shared transports over it.
struct EmulatedUsb
{
    EmulatedUsb()
        : hid(nullptr, machine.sysfsRoot())
        , uvc(nullptr, usb::uvc::Environment{machine.sysfsRoot(), emu::transportFactoryFor(uvcStore)})
    {
    }

    emu::PluggedDevice plug(const emu::UsbDeviceSpec& spec)
    {
        emu::PluggedDevice device = machine.plug(spec);
        hid.enumerate();
        return device;
    }

    emu::PluggedDevice plugCamera(const QString& devpath = QStringLiteral("1"))
    {
        return plug(emu::cameraSpec(kVendor, kCameraProduct, devpath));
    }

    emu::Machine machine;
    std::shared_ptr<emu::UvcControlStore> uvcStore = std::make_shared<emu::UvcControlStore>();
    usb::hid::Controller hid;
    usb::uvc::Controller uvc;
};

// A device class whose device answers as the test says; records the order in
// which its device operations ran.
class TestDevice : public CompositeDevice
{
public:
    using Pages = std::map<usb::hid::UsageType, QList<ushort>>;

    TestDevice(const QString& id, EmulatedUsb& machine, const Pages& pages = {{usb::hid::Command, {0xFF00}}},
               usb::uvc::Controller* uvc = nullptr)
        : CompositeDevice(id, &machine.hid, uvc ? uvc : &machine.uvc)
    {
        m_usageTypePages = pages;
    }

    // Runs `job` on the device's HID pool, as the device's operations run.
    void runOnHidPool(std::function<void()> job)
    {
        queueJob(Pool::Hid, [job = std::move(job)] {
            job();
            return Publication();
        });
    }
    // True once the jobs queued before have run and what they announced has
    // been delivered on this thread.
    bool finishJobs()
    {
        QSemaphore done;
        runOnHidPool([&done] { done.release(); });
        const bool finished = done.tryAcquire(1, norvatest::kEventWaitMs);
        QCoreApplication::processEvents();
        return finished;
    }

    bool upgradeActive() const { return m_fwUpgradeActive; }
    int cachedUcProfile() const { return m_ucProfile; }
    int cachedFwAutoUpdate() const { return m_fwAutoUpdate; }

    QStringList calls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    // Notes an event in the device's own members.
    void note(const QString& event) { record(event); }

    // What the device answers.
    std::atomic<int> ucProfile{INT32_MIN};
    std::atomic<int> fwAutoUpdate{INT32_MIN};
    std::atomic<bool> acceptsWrites{true};
    std::function<QVariantMap()> readFwInfo = [] { return QVariantMap(); };

    void startFwUpgrade(const QString&) override {}
    void sendFwUpgrade() override {}
    bool ucProfileChangeNeedsRestart(int) override { return false; }
    bool supportsPeopleCount() const override { return false; }
    QString getFirmwareVersion() override { return {}; }
    CameraFencing* getCameraFencing() const override { return nullptr; }

    QVariantMap get_fwInfo_() override
    {
        record(QStringLiteral("get_fwInfo_"));
        return readFwInfo();
    }
    qint32 get_ucProfile_() override
    {
        record(QStringLiteral("get_ucProfile_"));
        return ucProfile;
    }
    bool set_ucProfile_(const qint32& value) override
    {
        record(QStringLiteral("set_ucProfile_ %1").arg(value));
        return acceptsWrites;
    }
    qint32 get_fwAutoUpdate_() override
    {
        record(QStringLiteral("get_fwAutoUpdate_"));
        return fwAutoUpdate;
    }
    bool set_fwAutoUpdate_(const qint32& value) override
    {
        record(QStringLiteral("set_fwAutoUpdate_ %1").arg(value));
        return acceptsWrites;
    }

private:
    void record(const QString& call)
    {
        QMutexLocker locker(&m_mutex);
        m_calls.append(call);
    }

    mutable QMutex m_mutex;
    QStringList m_calls;
    DeviceWorkers m_workers{this};
};

} // namespace fixtures
