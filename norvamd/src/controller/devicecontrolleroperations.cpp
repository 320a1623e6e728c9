// The facade's side of the registry: every device operation of the
// controller, by logical-device id.
#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "camera/cameravalues.h"
#include "controller/devicecontrollerimpl.h"
#include "core/logging.h"

#include <QByteArray>
#include <QDebug>
#include <QThread>

#include <mutex>
#include <vector>

namespace {

// The registry's maps change on its own thread only, under devicesMutex. That
// thread reads them as they stand; it must not take the mutex, which it holds
// itself while it announces devices. Any other thread (the thumbnail
// scheduler, the image provider's) holds it for the whole call, so that the
// device it picked cannot go before its call is made.
class RegistryAccess
{
public:
    explicit RegistryAccess(DeviceController::Impl& registry)
        : m_lock(registry.devicesMutex, std::defer_lock)
    {
        if (QThread::currentThread() != registry.thread())
            m_lock.lock();
    }

private:
    std::unique_lock<QMutex> m_lock;
};

enum class Access { Read, Write };

// How the registry's operation for a camera value's write takes the value.
const char* argumentType(camvalue::Argument argument)
{
    switch (argument) {
    case camvalue::Argument::Flag:
        return "bool";
    case camvalue::Argument::Preset:
        return "const quint8&";
    case camvalue::Argument::Slot:
        return "const qint32&";
    case camvalue::Argument::None:
    case camvalue::Argument::Value:
    case camvalue::Argument::Byte:
        break;
    }
    return "qint32";
}

// The signature of the registry operation that a camera value's request
// stands for, as the line "feature not supported" names it; made once.
const char* operationSignature(CameraValue value, Access access)
{
    static const std::vector<QByteArray> signatures = [] {
        const QByteArray scope = QByteArrayLiteral("void DeviceController::Impl::");
        std::vector<QByteArray> made;
        for (int i = 0; i < camvalue::kCount; ++i) {
            const camvalue::Offer& offer = camvalue::row(CameraValue(i)).offer;
            made.push_back(offer.get ? scope + offer.get + "(const QString&)" : QByteArray());
            made.push_back(offer.set ? scope + offer.set + "(const QString&, " + argumentType(offer.argument) + ")"
                                     : QByteArray());
        }
        return made;
    }();
    return signatures[size_t(2 * int(value) + int(access))].constData();
}

} // namespace

template <typename Device>
Device* DeviceController::Impl::memberFor(const QString& id, const char* signature, RecoveryTest recovery)
{
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    if (!logicalDevice || logicalDevice->isLocked())
        return nullptr;
    for (CompositeDevice* member : {logicalDevice->getPrimaryDevice(), logicalDevice->getSecondaryDevice()}) {
        if (!member)
            continue;
        Device* wanted = qobject_cast<Device*>(member);
        if (!wanted)
            continue;
        if (recovery == RecoveryTest::Applies && member->isRecovery())
            break;
        return wanted;
    }
    qCDebug(ctrl) << signature << "feature not supported" << "key:" << id;
    return nullptr;
}

// ---- Devices ----------------------------------------------------------------

QString DeviceController::Impl::getSerialNumber(const QString& id)
{
    const LogicalDevice* logicalDevice = findLogicalDevice(id);
    return logicalDevice ? logicalDevice->serialNumber() : QString();
}

bool DeviceController::Impl::resetFactoryParameters(const QString& id)
{
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    return logicalDevice && logicalDevice->resetFactoryParameters();
}

QStringList DeviceController::Impl::getDeviceList() const
{
    QStringList ids;
    for (const auto& [id, logicalDevice] : logicalDevices) {
        // On its way out, it passes on what its last member's work told it: its devices are not on the bus.
        if (!logicalDevice.isLeaving())
            ids.append(id);
    }
    return ids;
}

// ---- Settings maps ----------------------------------------------------------

void DeviceController::Impl::getHidSettings(const QString& id)
{
    RegistryAccess access(*this);
    if (BarDevice* bar = memberFor<BarDevice>(id, Q_FUNC_INFO))
        bar->get_hidSettings();
}

void DeviceController::Impl::setHidSettings(const QString& id, const QJsonObject& settings)
{
    RegistryAccess access(*this);
    if (BarDevice* bar = memberFor<BarDevice>(id, Q_FUNC_INFO))
        bar->set_hidSettings(settings);
}

void DeviceController::Impl::getUvcSettings(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_uvcSettings();
}

void DeviceController::Impl::setUvcSettings(const QString& id, const QJsonObject& settings)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_uvcSettings(settings);
}

// Queued behind the image-setting writes already on the camera's UVC pool, so
// that none of them lands after the reset and undoes it, and the caller's
// thread never waits for the camera.
void DeviceController::Impl::setUvcImageSettingsToDefault(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->queueUvcImageSettingsToDefault();
}

// ---- Camera values: one shape for all, driven by the value's row ----------------

void DeviceController::Impl::readCameraValue(const QString& id, CameraValue value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, operationSignature(value, Access::Read)))
        camera->queueRead(value);
}

void DeviceController::Impl::writeCameraValue(const QString& id, CameraValue value, qint32 requested)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, operationSignature(value, Access::Write)))
        camera->queueWrite(value, requested);
}

// ---- Profile and firmware auto-update: on the first member of any kind --------

void DeviceController::Impl::getUcProfile(const QString& id)
{
    RegistryAccess access(*this);
    if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO))
        device->get_ucProfile();
}

void DeviceController::Impl::setUcProfile(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO))
        device->set_ucProfile(value);
}

void DeviceController::Impl::getFwAutoUpdate(const QString& id)
{
    RegistryAccess access(*this);
    if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO))
        device->get_fwAutoUpdate();
}

void DeviceController::Impl::setFwAutoUpdate(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO))
        device->set_fwAutoUpdate(value);
}

// ---- Questions, answered at once ------------------------------------------------

bool DeviceController::Impl::ucProfileChangeNeedsRestart(const QString& id, int profile)
{
    RegistryAccess access(*this);
    CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO);
    return device && device->ucProfileChangeNeedsRestart(profile);
}

bool DeviceController::Impl::ucProfileCanToggleAutoUpdate(const QString& id, int profile)
{
    RegistryAccess access(*this);
    CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO);
    return device && CompositeDevice::ucProfileCanToggleAutoUpdate(profile);
}

bool DeviceController::Impl::supportsPeopleCount(const QString& id)
{
    RegistryAccess access(*this);
    CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO);
    return device && device->supportsPeopleCount();
}

bool DeviceController::Impl::loadThumbnailFromCache(const QString& id, qint32 index)
{
    RegistryAccess access(*this);
    CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO);
    return camera && camera->loadThumbnailFromCache(index);
}

QImage DeviceController::Impl::getThumbnail(const QString& id, qint32 index)
{
    RegistryAccess access(*this);
    CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO);
    return camera ? camera->getThumbnail(index) : QImage();
}

// ---- Firmware upgrade: the first member, in its boot loader too -----------------

// A second upgrade while one runs would take the file or the device from under it: it is refused in so many words,
// told once the registry is let go.
bool DeviceController::Impl::upgrading(const QString& id)
{
    const LogicalDevice* logicalDevice = findLogicalDevice(id);
    if (!logicalDevice || logicalDevice->deviceState() != nmd::DeviceState::Upgrading)
        return false;
    qCWarning(ctrl) << "The firmware upgrade of" << id << "runs: a second start is refused";
    return true;
}

void DeviceController::Impl::startFwUpgrade(const QString& id, const QString& path)
{
    {
        RegistryAccess access(*this);
        if (!upgrading(id)) {
            if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO, RecoveryTest::None))
                device->startFwUpgrade(path);
            return;
        }
    }
    emit owner.fwUpgradeRefused(id);
}

void DeviceController::Impl::sendFwUpgrade(const QString& id)
{
    {
        RegistryAccess access(*this);
        if (!upgrading(id)) {
            if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO, RecoveryTest::None))
                device->sendFwUpgrade();
            return;
        }
    }
    emit owner.fwUpgradeRefused(id);
}

// Not a request to a device: a logical device that its upgrade locked (a member restarting) or left without a member
// (a bar in its bootloader) is stopped all the same.
void DeviceController::Impl::cancelFwUpgrade(const QString& id)
{
    RegistryAccess access(*this);
    if (LogicalDevice* logicalDevice = findLogicalDevice(id))
        logicalDevice->stopUpgrade();
}

void DeviceController::Impl::failFwUpgrade(const QString& id, const QString& error)
{
    RegistryAccess access(*this);
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    if (!logicalDevice || logicalDevice->deviceState() != nmd::DeviceState::Upgrading)
        return;
    logicalDevice->stopUpgradeWork();
    logicalDevice->setFwUpgradeError(error);
}

// ---- Device objects -----------------------------------------------------------

// Only the first member's boot loader is looked at: a bar whose camera is in
// its boot loader still hands out that camera's fence object.
CameraFencing* DeviceController::Impl::getCameraFencing(const QString& id)
{
    RegistryAccess access(*this);
    CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO);
    return device ? device->getCameraFencing() : nullptr;
}

CameraDevice* DeviceController::Impl::getCameraDevice(const QString& id)
{
    RegistryAccess access(*this);
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    if (!logicalDevice)
        return nullptr;
    CompositeDevice* secondary = logicalDevice->getSecondaryDevice();
    return qobject_cast<CameraDevice*>(secondary ? secondary : logicalDevice->getPrimaryDevice());
}

BarDevice* DeviceController::Impl::getBarDevice(const QString& id)
{
    RegistryAccess access(*this);
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    return logicalDevice ? qobject_cast<BarDevice*>(logicalDevice->getPrimaryDevice()) : nullptr;
}
