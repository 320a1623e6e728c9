/*
 * Wires device signals to the controller's signals. The constructor passes the registry's
 * announcements on directly; connectLogicalDevice and connectDevice are called by the registry
 * with an id and an object, and queue that object's signals to this object's thread, where they
 * are re-emitted with the id in front. Signals with one argument go through forward, those without
 * use small lambdas, and camera values are matched to the controller's signals by name at run
 * time.
 */
#include "controller/devicecontrollerimpl.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "camera/cameravalues.h"
#include "core/logging.h"

#include <QDebug>
#include <QMetaMethod>

#include <utility>

namespace {

// The controller's signal that re-emits a camera value's change: the one of
// the same name, with the device id first. None for a value the camera keeps
// to itself, and for the values the device model publishes.
QMetaMethod facadeSignalFor(void (CameraDevice::*changed)(const int&))
{
    // A row without a change signal yields an invalid method, which connectDevice skips.
    if (!changed)
        return {};
    // Builds the normalised form that indexOfSignal expects, without const and &: a signal named
    // peopleCountChanged gives "peopleCountChanged(QString,int)". Renaming a signal on one side
    // only would therefore still compile, but its changes would no longer be forwarded.
    const QByteArray signature = QMetaMethod::fromSignal(changed).name() + "(QString,int)";
    const QMetaObject& facade = DeviceController::staticMetaObject;
    const int index = facade.indexOfSignal(signature.constData());
    // indexOfSignal gives -1 when the controller has no signal of that name and signature.
    return index < 0 ? QMetaMethod() : facade.method(index);
}

} // namespace

// Members are initialised in the order the class declares them. The registry must stay declared
// before devicesMutex and logicalDevices, because both are references obtained from it.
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
    connect(&registry, &DeviceRegistry::usbDevicesChanged, &owner, &DeviceController::usbDevicesChanged,
            Qt::DirectConnection);
}

// ---- Forwarding -------------------------------------------------------------

template <typename Sender, typename SignalArg, typename FacadeArg>
QMetaObject::Connection DeviceController::Impl::forward(Sender* sender, void (Sender::*signal)(SignalArg),
                                                        void (DeviceController::*facadeSignal)(const QString&, FacadeArg),
                                                        const QString& id)
{
    DeviceController* facade = &owner;
    // The id is captured by copy, as the lambda runs later, when the caller's string may be gone.
    // Naming this object as context delivers the call on its thread and ends the connection when
    // either the sender or this object is destroyed.
    return connect(sender, signal, this,
                   [facade, facadeSignal, id](SignalArg value) { (facade->*facadeSignal)(id, value); },
                   Qt::QueuedConnection);
}

void DeviceController::Impl::connectLogicalDevice(const QString& id, LogicalDevice* device)
{
    qCInfo(ctrl) << "Setting up LogicalDevice signal connections for" << id;
    DeviceController* facade = &owner;
    forward(device, &LogicalDevice::fwUpgradeStateChanged, &DeviceController::fwUpgradeStateChanged, id);
    // Written out for the explicit narrowing to uchar: 100 stays 100, while -1 would become 255,
    // the number the controller's signal uses for unknown progress.
    connect(device, &LogicalDevice::fwUpgradeProgressChanged, this,
            [facade, id](int progress) { emit facade->fwUpgradeProgressChanged(id, static_cast<uchar>(progress)); },
            Qt::QueuedConnection);
    forward(device, &LogicalDevice::errorStringChanged, &DeviceController::errorStringChanged, id);
    forward(device, &LogicalDevice::deviceStateChanged, &DeviceController::deviceStateChanged, id);
    // forward takes signals with exactly one argument, so those without any are connected by hand.
    connect(device, &LogicalDevice::fwUpgradeErrorOccured, this, [facade, id] { emit facade->fwUpgradeErrorOccured(id); },
            Qt::QueuedConnection);
    // In the order the logical device told them: an install's end before the session's end that follows it.
    connect(device, &LogicalDevice::fwImageInstalled, this, [facade, id] { emit facade->fwImageInstalled(id); },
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
QList<QMetaObject::Connection> DeviceController::Impl::connectDevice(const QString& id, CompositeDevice* device)
{
    QList<QMetaObject::Connection> connections;
    if (device->isRecovery())
        return connections;
    connections.append(forward(device, &CompositeDevice::ucProfileChanged, &DeviceController::ucProfileChanged, id));
    connections.append(forward(device, &CompositeDevice::fwAutoUpdateChanged, &DeviceController::fwAutoUpdateChanged, id));
    // The cast gives null for a device of another class, so HID settings are forwarded for bars
    // only.
    if (auto* bar = qobject_cast<BarDevice*>(device))
        connections.append(forward(bar, &BarDevice::hidSettingsChanged, &DeviceController::hidSettingsChanged, id));
    auto* camera = qobject_cast<CameraDevice*>(device);
    // Everything below needs a camera; other devices return with the connections made so far.
    if (!camera)
        return connections;
    connections.append(forward(camera, &CameraDevice::uvcSettingsChanged, &DeviceController::uvcSettingsChanged, id));
    DeviceController* facade = &owner;
    // Walks the table by number, so the CameraValue enumerators must run without gaps from 0 to
    // kCount - 1.
    for (int value = 0; value < camvalue::kCount; ++value) {
        const QMetaMethod facadeSignal = facadeSignalFor(camvalue::row(CameraValue(value)).changed);
        if (!facadeSignal.isValid())
            continue;
        // The controller's signal is looked up once, at connection time, and the lambda keeps the
        // result, so a change costs no search by name.
        connections.append(connect(
            camera, camvalue::row(CameraValue(value)).changed, this,
            [facade, facadeSignal, id](const int& changedTo) {
                // The queued connection has already brought the call to this thread, so the signal
                // is emitted at once. The Q_ARG types must match the signature built in
                // facadeSignalFor: a change to 4 goes out as the id followed by 4.
                facadeSignal.invoke(facade, Qt::DirectConnection, Q_ARG(QString, id), Q_ARG(int, changedTo));
            },
            Qt::QueuedConnection));
    }
    connections.append(forward(camera, &CameraDevice::snapshotReady, &DeviceController::snapshotReady, id));
    return connections;
}
