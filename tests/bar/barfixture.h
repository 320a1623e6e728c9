// A BarDevice on an emulated bar, with short timings, alone or paired with its
// camera: the real CameraDevice on an emulated camera of the same machine, in
// one logical device, as the registry pairs them.
#pragma once

#include "bar/emulatedbar.h"
#include "eventwait.h"
#include "camera/emulatedcamera.h"
#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "device/logicaldevice.h"
#include "usb/hidcontroller.h"

#include <QJsonObject>
#include <QTimer>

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
    timing.packetAckReadMs = 20;
    timing.restartWaitMs = 3000;
    timing.deferredInitMs = detectSchema ? 0 : 24 * 3600 * 1000;
    return timing;
}

// The same, with a request deadline no busy machine reaches: for requests that
// succeed only after tries that failed, which must all fit within it. (With
// fastTiming() a thread that is not scheduled for 300 ms turns them into
// failures.)
inline BarDevice::Timing patientTiming(bool detectSchema = false)
{
    BarDevice::Timing timing = fastTiming(detectSchema);
    timing.requestDeadlineMs = norvatest::kEventWaitMs;
    return timing;
}

inline CameraDevice::Timing fastCameraTiming()
{
    CameraDevice::Timing timing;
    timing.ackTimeoutMs = 20;
    timing.slowAckTimeoutMs = 20;
    timing.firmwareAckTimeoutMs = 20;
    timing.reader.readTimeoutMs = 5;
    return timing;
}

// An emulated bar with its BarDevice in a logical device, and the camera
// paired with it once pairCamera was called.
struct BarSetup
{
    // Without `settingsInterface` the bar's settings collection is left out
    // until addSettingsInterface.
    explicit BarSetup(const QString& schemaVersion = QStringLiteral("1.1.0"), bool detectSchema = false,
                      const BarDevice::Timing& timing = fastTiming(), bool settingsInterface = true)
        : emulated(machine, schemaVersion)
    {
        controller.enumerate();
        BarDevice::Timing barTiming = timing;
        if (detectSchema)
            barTiming.deferredInitMs = 0;
        device = std::make_unique<BarDevice>(QStringLiteral("1234:5678-02000000"), &controller, nullptr, barTiming);
        for (const QJsonObject& record : emulated.hidRecords()) {
            if (settingsInterface || !isSettingsRecord(record))
                device->addInterface(usb::InterfaceType::HID, record);
        }
        logical->addMediaDevice(device.get());
    }

    void addSettingsInterface()
    {
        for (const QJsonObject& record : emulated.hidRecords()) {
            if (isSettingsRecord(record))
                device->addInterface(usb::InterfaceType::HID, record);
        }
    }

    // The registry's order: the logical device first, then its members.
    ~BarSetup()
    {
        logical.reset();
        device.reset();
        camera.reset();
        emulatedCamera.reset();
    }

    // Pairs the bar with a camera named `name` that holds UC profile
    // `ucProfile` and firmware auto-update `autoUpdate`. The emulated camera
    // restarts on the requests that restart a camera unless `restarts` is off.
    CameraDevice& pairCamera(const QString& name = QStringLiteral("Camera 2800"), quint8 ucProfile = 0,
                             quint8 autoUpdate = 1, bool restarts = true)
    {
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x2e7e, 0x4079, QStringLiteral("3"));
        spec.product = name;
        emulatedCamera = std::make_unique<emu::EmulatedCamera>(machine, spec);
        emulatedCamera->setRestartsOnRequest(restarts);
        emulatedCamera->commands().modify([&](emu::CameraCommands::State& state) {
            state.ucProfile = ucProfile;
            state.fwAutoUpdate = autoUpdate;
        });
        controller.enumerate();
        camera = std::make_unique<CameraDevice>(emulatedCamera->deviceId(), &controller, nullptr, nullptr,
                                                fastCameraTiming());
        addCameraInterfaces();
        logical->addMediaDevice(camera.get());
        return *camera;
    }

    // The registry's part while the paired camera restarts: when the emulated
    // camera is back on the bus, the camera takes its new interfaces and joins
    // the logical device again, which releases the camera's restart lock.
    void followCameraRestarts()
    {
        watcher.setInterval(2);
        QObject::connect(&watcher, &QTimer::timeout, &watcher, [this] {
            if (!emulatedCamera->isAttached() || emulatedCamera->restartCount() == followedRestarts)
                return;
            followedRestarts = emulatedCamera->restartCount();
            logical->removeMediaDevice(camera->id());
            camera->removeAllInterfaces();
            controller.enumerate();
            addCameraInterfaces();
            logical->addMediaDevice(camera.get());
        });
        watcher.start();
    }

    // What the host wrote on the bar's interface of `usagePage`.
    QList<QByteArray> written(ushort usagePage) const { return emulated.interfaceFor(usagePage)->written(); }

    // Requests the paired camera received as (group, code) pairs, "20e0" and the like.
    QStringList cameraRequests() const
    {
        QStringList codes;
        for (const emu::CameraCommands::Request& request : emulatedCamera->commands().requests())
            codes.append(QString::fromLatin1(QByteArray().append(char(request.group)).append(char(request.code)).toHex()));
        return codes;
    }

    emu::Machine machine;
    emu::EmulatedBar emulated;
    usb::hid::Controller controller;
    std::unique_ptr<LogicalDevice> logical =
        std::make_unique<LogicalDevice>(QStringLiteral("02000000"), QStringLiteral("bar0001"), QStringList{});
    std::unique_ptr<BarDevice> device;
    std::unique_ptr<emu::EmulatedCamera> emulatedCamera;
    std::unique_ptr<CameraDevice> camera;
    QTimer watcher;
    int followedRestarts = 0;

private:
    bool isSettingsRecord(const QJsonObject& record) const
    {
        return record.value(QStringLiteral("path")).toString()
               == emulated.interfaceFor(emu::EmulatedBar::SettingsPage)->path();
    }

    void addCameraInterfaces()
    {
        camera->addInterface(usb::InterfaceType::HID, emulatedCamera->hidRecord(0));
        camera->addInterface(usb::InterfaceType::HID, emulatedCamera->hidRecord(1));
    }
};

} // namespace bartest
