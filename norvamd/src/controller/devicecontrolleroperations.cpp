// The facade's side of the registry: every device operation of the
// controller, by logical-device id.
#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "controller/devicecontrollerimpl.h"
#include "core/logging.h"

#include <QDebug>
#include <QThread>

#include <mutex>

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
    for (const auto& entry : logicalDevices)
        ids.append(entry.first);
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

// ---- Camera ePTZ and microphone ---------------------------------------------

void DeviceController::Impl::getEPtzAutoFraming(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_ePtzAutoFraming();
}

void DeviceController::Impl::setEPtzAutoFraming(const QString& id, bool value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_ePtzAutoFraming(value ? 1 : 0);
}

void DeviceController::Impl::getEPtzTiling(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_ePtzTiling();
}

void DeviceController::Impl::setEPtzTiling(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_ePtzTiling(value);
}

void DeviceController::Impl::getEPtzMaxZoom(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_ePtzMaxZoom();
}

void DeviceController::Impl::setEPtzMaxZoom(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_ePtzMaxZoom(value);
}

void DeviceController::Impl::getEPtzMirroring(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_ePtzMirroring();
}

void DeviceController::Impl::setEPtzHMirroring(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_ePtzHMirroring(value);
}

void DeviceController::Impl::setEPtzRotate180(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_ePtzRotate180(value);
}

void DeviceController::Impl::goToEPtzPosition(const QString& id, const quint8& position)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_goToEPtzPosition(position);
}

void DeviceController::Impl::saveToEPtzPosition(const QString& id, const quint8& position)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_saveToEPtzPosition(position);
}

void DeviceController::Impl::presetDownload(const QString& id, const qint32& value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_thumbnailDownload(value);
}

void DeviceController::Impl::getMicrophoneActive(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_microphoneActive();
}

void DeviceController::Impl::setMicrophoneActive(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_microphoneActive(value);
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

// ---- Camera values ------------------------------------------------------------

void DeviceController::Impl::getMaxMaxZoom(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_maxMaxZoom();
}

void DeviceController::Impl::getLensOptions(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_lensOptions();
}

void DeviceController::Impl::getLensPosition(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_lensPosition();
}

void DeviceController::Impl::setLensPosition(const QString& id, qint32 value)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->set_lensPosition(value);
}

void DeviceController::Impl::getPeopleCount(const QString& id)
{
    RegistryAccess access(*this);
    if (CameraDevice* camera = memberFor<CameraDevice>(id, Q_FUNC_INFO))
        camera->get_peopleCount();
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

void DeviceController::Impl::startFwUpgrade(const QString& id, const QString& path)
{
    RegistryAccess access(*this);
    if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO, RecoveryTest::None))
        device->startFwUpgrade(path);
}

void DeviceController::Impl::sendFwUpgrade(const QString& id)
{
    RegistryAccess access(*this);
    if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO, RecoveryTest::None))
        device->sendFwUpgrade();
}

void DeviceController::Impl::cancelFwUpgrade(const QString& id)
{
    RegistryAccess access(*this);
    if (CompositeDevice* device = memberFor<CompositeDevice>(id, Q_FUNC_INFO, RecoveryTest::None))
        device->cancelFwUpgrade();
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
