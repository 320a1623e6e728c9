#include "norvamd/devicecontroller.h"

#include "camera/cameradevice.h"
#include "controller/devicecontrollerimpl.h"
#include "core/logging.h"

#include <QDebug>

namespace {

// Values the device takes as one byte: one outside 0-255 would reach it cut
// to its low eight bits while the signal announced the value asked for.
bool fitsInByte(const char* operation, const QString& id, int value)
{
    if (value >= 0 && value <= 255)
        return true;
    qCWarning(ctrl) << operation << "refused for" << id << "- value out of range 0-255:" << value;
    return false;
}

constexpr int kPresetCount = 3;

// The types the controller's signals carry through queued connections, the
// client's included.
void registerSignalTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<nmd::DeviceState>();
        qRegisterMetaType<nmd::fw::UpgradeState>();
        qRegisterMetaType<nmd::DeviceType>();
        qRegisterMetaType<QJsonObject>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

DeviceController::DeviceController(QObject* parent)
    : DeviceController(Environment(), parent)
{
}

DeviceController::DeviceController(const Environment& environment, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(*this, environment))
{
    registerSignalTypes();
}

DeviceController::DeviceController(NoDeviceLibrary, QObject* parent)
    : QObject(parent)
{
    registerSignalTypes();
}

DeviceController::~DeviceController() = default;

DeviceRegistry& DeviceController::registry() const
{
    Q_ASSERT(d);
    return d->registry;
}

// ---- Devices ----------------------------------------------------------------

void DeviceController::enumerateDevices()
{
    if (d)
        d->registry.enumerateDevices();
}

void DeviceController::appendToVidFilter(const QList<QString>& vids)
{
    if (d)
        d->registry.appendToVidFilter(vids);
}

void DeviceController::reconnectDevice(const QString& id)
{
    if (d)
        d->registry.reconnectDevice(id);
}

void DeviceController::disconnectDevice(const QString& id)
{
    if (d)
        d->registry.disconnectDevice(id);
}

QVariantMap DeviceController::getVolatileDetails(const QString& id)
{
    return d ? d->registry.getVolatileDetails(id) : QVariantMap();
}

QString DeviceController::getSerialNumber(const QString& id)
{
    return d ? d->getSerialNumber(id) : QString();
}

bool DeviceController::resetFactoryParameters(const QString& id)
{
    return d && d->resetFactoryParameters(id);
}

QStringList DeviceController::getDeviceList()
{
    return d ? d->getDeviceList() : QStringList();
}

nmd::DeviceType DeviceController::getDeviceType(const QString& id)
{
    return d ? d->registry.getDeviceType(id) : nmd::DeviceType::Unknown;
}

// ---- Settings maps ----------------------------------------------------------

void DeviceController::getHidSettings(const QString& id)
{
    if (d)
        d->getHidSettings(id);
}

void DeviceController::setHidSettings(const QString& id, const QJsonObject& settings)
{
    if (d)
        d->setHidSettings(id, settings);
}

void DeviceController::getUvcSettings(const QString& id)
{
    if (d)
        d->getUvcSettings(id);
}

void DeviceController::setUvcSettings(const QString& id, const QJsonObject& settings)
{
    if (d)
        d->setUvcSettings(id, settings);
}

void DeviceController::setUvcImageSettingsToDefault(const QString& id)
{
    if (d)
        d->setUvcImageSettingsToDefault(id);
}

// ---- Camera ePTZ and microphone ---------------------------------------------

void DeviceController::getEPtzAutoFraming(const QString& id)
{
    if (d)
        d->getEPtzAutoFraming(id);
}

void DeviceController::setEPtzAutoFraming(const QString& id, int value)
{
    if (d)
        d->setEPtzAutoFraming(id, value != 0);
}

void DeviceController::getEPtzTiling(const QString& id)
{
    if (d)
        d->getEPtzTiling(id);
}

void DeviceController::setEPtzTiling(const QString& id, int value)
{
    if (d)
        d->setEPtzTiling(id, value);
}

void DeviceController::getEPtzMaxZoom(const QString& id)
{
    if (d)
        d->getEPtzMaxZoom(id);
}

void DeviceController::setEPtzMaxZoom(const QString& id, int value)
{
    if (d && fitsInByte("setEPtzMaxZoom", id, value))
        d->setEPtzMaxZoom(id, value);
}

void DeviceController::getEPtzMirroring(const QString& id)
{
    if (d)
        d->getEPtzMirroring(id);
}

void DeviceController::setEPtzHMirroring(const QString& id, int value)
{
    if (d)
        d->setEPtzHMirroring(id, value);
}

void DeviceController::setEPtzRotate180(const QString& id, int value)
{
    if (d)
        d->setEPtzRotate180(id, value);
}

void DeviceController::goToEPtzPosition(const QString& id, int position)
{
    if (d && fitsInByte("goToEPtzPosition", id, position))
        d->goToEPtzPosition(id, static_cast<quint8>(position));
}

void DeviceController::saveToEPtzPosition(const QString& id, int position)
{
    if (d && fitsInByte("saveToEPtzPosition", id, position))
        d->saveToEPtzPosition(id, static_cast<quint8>(position));
}

void DeviceController::loadEPtzThumbnail(const QString& id, int value)
{
    if (!d)
        return;
    if (value < 0 || value >= kPresetCount) {
        qCWarning(ctrl) << "loadEPtzThumbnail refused for" << id << "- preset out of range 0-2:" << value;
        return;
    }
    d->presetDownload(id, value);
}

void DeviceController::getMicrophoneActive(const QString& id)
{
    if (d)
        d->getMicrophoneActive(id);
}

void DeviceController::setMicrophoneActive(const QString& id, int value)
{
    if (d && fitsInByte("setMicrophoneActive", id, value))
        d->setMicrophoneActive(id, value);
}

// ---- Profile, firmware and camera values ------------------------------------

void DeviceController::getUcProfile(const QString& id)
{
    if (d)
        d->getUcProfile(id);
}

void DeviceController::setUcProfile(const QString& id, int value)
{
    if (d && fitsInByte("setUcProfile", id, value))
        d->setUcProfile(id, value);
}

void DeviceController::getFwAutoUpdate(const QString& id)
{
    if (d)
        d->getFwAutoUpdate(id);
}

void DeviceController::setFwAutoUpdate(const QString& id, int value)
{
    if (d)
        d->setFwAutoUpdate(id, value);
}

void DeviceController::getMaxMaxZoom(const QString& id)
{
    if (d)
        d->getMaxMaxZoom(id);
}

void DeviceController::getUsbStandard(const QString&)
{
}

void DeviceController::getLensOptions(const QString& id)
{
    if (d)
        d->getLensOptions(id);
}

void DeviceController::getLensPosition(const QString& id)
{
    if (d)
        d->getLensPosition(id);
}

void DeviceController::setLensPosition(const QString& id, int value)
{
    if (d && fitsInByte("setLensPosition", id, value))
        d->setLensPosition(id, value);
}

void DeviceController::getPeopleCount(const QString& id)
{
    if (d)
        d->getPeopleCount(id);
}

bool DeviceController::ucProfileChangeNeedsRestart(const QString& id, int profile)
{
    return d && d->ucProfileChangeNeedsRestart(id, profile);
}

bool DeviceController::ucProfileCanToggleAutoUpdate(const QString& id, int profile)
{
    return d && d->ucProfileCanToggleAutoUpdate(id, profile);
}

bool DeviceController::supportsPeopleCount(const QString& id)
{
    return d && d->supportsPeopleCount(id);
}

bool DeviceController::loadThumbnailFromCache(const QString& id, int index)
{
    return d && d->loadThumbnailFromCache(id, index);
}

QImage DeviceController::getThumbnail(const QString& id, int index)
{
    return d ? d->getThumbnail(id, index) : QImage();
}

void DeviceController::startFwUpgrade(const QString& id, const QString& path)
{
    if (d)
        d->startFwUpgrade(id, path);
}

void DeviceController::sendFwUpgrade(const QString& id)
{
    if (d)
        d->sendFwUpgrade(id);
}

void DeviceController::cancelFwUpgrade(const QString& id)
{
    if (d)
        d->cancelFwUpgrade(id);
}

// ---- Device objects -----------------------------------------------------------

CameraFencing* DeviceController::getCameraFencing(const QString& id)
{
    return d ? d->getCameraFencing(id) : nullptr;
}

CameraDevice* DeviceController::getCameraDevice(const QString& id)
{
    return d ? d->getCameraDevice(id) : nullptr;
}

BarDevice* DeviceController::getBarDevice(const QString& id)
{
    return d ? d->getBarDevice(id) : nullptr;
}

QObject* deviceObject(CameraDevice* camera)
{
    return camera;
}
