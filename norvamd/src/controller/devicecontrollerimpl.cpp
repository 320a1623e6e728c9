#include "controller/devicecontrollerimpl.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "core/logging.h"

#include <QDebug>

#include <utility>

DeviceController::Impl::Impl(DeviceController& controller, const Environment& environment)
    : owner(controller)
    , registry(*this, environment)
    , devicesMutex(registry.devicesMutex())
    , logicalDevices(registry.logicalDevices())
{
    // Emitted under the registry's lock, on its thread: passed on at once.
    connect(&registry, &DeviceRegistry::deviceAdded, &owner, &DeviceController::deviceAdded, Qt::DirectConnection);
    connect(&registry, &DeviceRegistry::deviceRemoved, &owner, &DeviceController::deviceRemoved,
            Qt::DirectConnection);
    connect(&registry, &DeviceRegistry::deviceDetailsChanged, &owner, &DeviceController::deviceDetailsChanged,
            Qt::DirectConnection);
    connect(&registry, &DeviceRegistry::interfaceAccessRefused, &owner, &DeviceController::interfaceAccessRefused,
            Qt::DirectConnection);
}

// ---- Forwarding -------------------------------------------------------------

template <typename Sender, typename SignalArg, typename FacadeArg>
QMetaObject::Connection DeviceController::Impl::forward(Sender* sender, void (Sender::*signal)(SignalArg),
                                                        void (DeviceController::*facadeSignal)(const QString&, FacadeArg),
                                                        const QString& id)
{
    DeviceController* facade = &owner;
    return connect(sender, signal, this,
                   [facade, facadeSignal, id](SignalArg value) { (facade->*facadeSignal)(id, value); },
                   Qt::QueuedConnection);
}

void DeviceController::Impl::logicalDeviceMade(const QString& id, LogicalDevice* device)
{
    qCInfo(ctrl) << "Setting up LogicalDevice signal connections for" << id;
    DeviceController* facade = &owner;
    forward(device, &LogicalDevice::fwUpgradeStateChanged, &DeviceController::fwUpgradeStateChanged, id);
    connect(device, &LogicalDevice::fwUpgradeProgressChanged, this,
            [facade, id](int progress) { emit facade->fwUpgradeProgressChanged(id, static_cast<uchar>(progress)); },
            Qt::QueuedConnection);
    forward(device, &LogicalDevice::errorStringChanged, &DeviceController::errorStringChanged, id);
    forward(device, &LogicalDevice::deviceStateChanged, &DeviceController::deviceStateChanged, id);
    connect(device, &LogicalDevice::fwUpgradeErrorOccured, this, [facade, id] { emit facade->fwUpgradeErrorOccured(id); },
            Qt::QueuedConnection);
    connect(device, &LogicalDevice::fwUpgradeCompleted, this, [facade, id] { emit facade->fwUpgradeCompleted(id); },
            Qt::QueuedConnection);
    connect(device, &LogicalDevice::deviceDetailsChanged, this, [facade, id] { emit facade->deviceDetailsChanged(id); },
            Qt::QueuedConnection);
    forward(device, &LogicalDevice::fwUpdateComponentChanged, &DeviceController::fwUpdateComponentChanged, id);
    forward(device, &LogicalDevice::lockChanged, &DeviceController::deviceLockChanged, id);
    qCInfo(ctrl) << "LogicalDevice signal connections complete for" << id;
}

// A device in its boot loader answers nothing: nothing of it is forwarded.
QList<QMetaObject::Connection> DeviceController::Impl::memberJoined(const QString& id, CompositeDevice* device)
{
    QList<QMetaObject::Connection> connections;
    if (device->isRecovery())
        return connections;
    connections.append(forward(device, &CompositeDevice::ucProfileChanged, &DeviceController::ucProfileChanged, id));
    connections.append(forward(device, &CompositeDevice::fwAutoUpdateChanged, &DeviceController::fwAutoUpdateChanged, id));
    if (auto* bar = qobject_cast<BarDevice*>(device))
        connections.append(forward(bar, &BarDevice::hidSettingsChanged, &DeviceController::hidSettingsChanged, id));
    auto* camera = qobject_cast<CameraDevice*>(device);
    if (!camera)
        return connections;
    const std::pair<void (CameraDevice::*)(const int&), void (DeviceController::*)(const QString&, const int&)> values[] = {
        {&CameraDevice::ePtzMirroringChanged, &DeviceController::ePtzMirroringChanged},
        {&CameraDevice::ePtzHMirroringChanged, &DeviceController::ePtzHMirroringChanged},
        {&CameraDevice::ePtzRotate180Changed, &DeviceController::ePtzRotate180Changed},
        {&CameraDevice::ePtzAutoFramingChanged, &DeviceController::ePtzAutoFramingChanged},
        {&CameraDevice::ePtzTilingChanged, &DeviceController::ePtzTilingChanged},
        {&CameraDevice::ePtzMaxZoomChanged, &DeviceController::ePtzMaxZoomChanged},
        {&CameraDevice::goToEPtzPositionChanged, &DeviceController::goToEPtzPositionChanged},
        {&CameraDevice::saveToEPtzPositionChanged, &DeviceController::saveToEPtzPositionChanged},
        {&CameraDevice::microphoneActiveChanged, &DeviceController::microphoneActiveChanged},
        {&CameraDevice::maxMaxZoomChanged, &DeviceController::maxMaxZoomChanged},
        {&CameraDevice::usbStandardChanged, &DeviceController::usbStandardChanged},
        {&CameraDevice::lensOptionsChanged, &DeviceController::lensOptionsChanged},
        {&CameraDevice::lensPositionChanged, &DeviceController::lensPositionChanged},
        {&CameraDevice::peopleCountChanged, &DeviceController::peopleCountChanged},
    };
    connections.append(forward(camera, &CameraDevice::uvcSettingsChanged, &DeviceController::uvcSettingsChanged, id));
    for (const auto& [signal, facadeSignal] : values)
        connections.append(forward(camera, signal, facadeSignal, id));
    connections.append(forward(camera, &CameraDevice::snapshotReady, &DeviceController::snapshotReady, id));
    return connections;
}
