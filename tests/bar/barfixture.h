// A BarDevice on an emulated bar, with short timings, and the camera paired
// with it: a small composite device of the tests' own that records what the
// bar hands it and can announce a restart.
#pragma once

#include "bar/emulatedbar.h"
#include "bar/bardevice.h"
#include "device/logicaldevice.h"
#include "usb/hidcontroller.h"

#include <QJsonObject>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>

namespace bartest {

// Every wait of the bar cut to a few milliseconds; schema detection only when
// `detectSchema` is set.
inline BarDevice::Timing fastTiming(bool detectSchema = false)
{
    BarDevice::Timing timing;
    timing.requestDeadlineMs = 300;
    timing.retryPauseMs = 5;
    timing.commandReadMs = 20;
    timing.setterAckReadMs = 20;
    timing.probeReadMs = 20;
    timing.settingsGetReadMs = 40;
    timing.settingsSetReadMs = 40;
    timing.restartWaitMs = 3000;
    timing.deferredInitMs = detectSchema ? 0 : 24 * 3600 * 1000;
    return timing;
}

class PairedCamera : public CompositeDevice
{
    Q_OBJECT
public:
    explicit PairedCamera(const QString& name)
        : CompositeDevice(QStringLiteral("abcd:0001-02200000"), nullptr, nullptr)
    {
        setName(name);
    }

    std::atomic<int> ucProfile{1};
    std::atomic<int> autoUpdate{0};
    std::atomic<bool> restartsOnChange{true};
    std::atomic<int> ucWrites{0};
    std::atomic<int> autoUpdateWrites{0};
    // Runs inside every write, on the writer's thread, before the camera answers.
    std::function<void()> onWrite;

    void startFwUpgrade(const QString&) override {}
    void sendFwUpgrade() override {}
    bool ucProfileChangeNeedsRestart(int profile) override { return restartsOnChange && profile != ucProfile; }
    bool supportsPeopleCount() const override { return false; }
    QString getFirmwareVersion() const override { return {}; }
    CameraFencing* getCameraFencing() const override { return nullptr; }
    QVariantMap get_fwInfo_() override { return {}; }
    qint32 get_ucProfile_() override { return ucProfile; }
    qint32 get_fwAutoUpdate_() override { return autoUpdate; }

    bool set_ucProfile_(const qint32& value) override
    {
        ++ucWrites;
        return write(ucProfile, value);
    }

    bool set_fwAutoUpdate_(const qint32& value) override
    {
        ++autoUpdateWrites;
        return write(autoUpdate, value);
    }

private:
    bool write(std::atomic<int>& setting, int value)
    {
        if (onWrite)
            onWrite();
        const bool restarts = restartsOnChange && setting != value;
        setting = value;
        if (restarts)
            emit deviceWillRestart(true);
        return true;
    }

    DeviceWorkers m_workers{this};
};

// An emulated bar with its BarDevice, alone or paired with a camera.
struct BarSetup
{
    explicit BarSetup(const QString& schemaVersion = QStringLiteral("1.1.0"), bool detectSchema = false)
        : emulated(machine, schemaVersion)
    {
        controller.enumerate();
        device = std::make_unique<BarDevice>(QStringLiteral("1234:5678-02000000"), &controller, nullptr,
                                             fastTiming(detectSchema));
        for (const QJsonObject& record : emulated.hidRecords())
            device->addInterface(usb::InterfaceType::HID, record);
        logical.addMediaDevice(device.get());
    }

    ~BarSetup()
    {
        device.reset();
        camera.reset();
    }

    PairedCamera& pairCamera(const QString& name = QStringLiteral("Camera 2800"))
    {
        camera = std::make_unique<PairedCamera>(name);
        logical.addMediaDevice(camera.get());
        return *camera;
    }

    // What the host wrote on the interface of `usagePage`.
    QList<QByteArray> written(ushort usagePage) const { return emulated.interfaceFor(usagePage)->written(); }

    emu::Machine machine;
    emu::EmulatedBar emulated;
    usb::hid::Controller controller;
    LogicalDevice logical{QStringLiteral("02000000"), QStringLiteral("bar0001"), {}};
    std::unique_ptr<BarDevice> device;
    std::unique_ptr<PairedCamera> camera;
};

} // namespace bartest
