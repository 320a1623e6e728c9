#include "viewmodel/devicehandle.h"

#include "viewmodel/barsettingsmap.h"
#include "viewmodel/helddevice.h"

#include <QQmlPropertyMap>

namespace {

DeviceHandle::State stateOf(HeldDevice::State state)
{
    switch (state) {
    case HeldDevice::State::Here:
        return DeviceHandle::Here;
    case HeldDevice::State::Restarting:
        return DeviceHandle::Restarting;
    case HeldDevice::State::Gone:
        break;
    }
    return DeviceHandle::Gone;
}

} // namespace

DeviceHandle::DeviceHandle(std::shared_ptr<HeldDevice> device, QObject* parent)
    : QObject(parent)
    , m_device(std::move(device))
{
    HeldDevice* held = m_device.get();
    connect(held, &HeldDevice::idChanged, this, &DeviceHandle::deviceIdChanged);
    connect(held, &HeldDevice::stateChanged, this, &DeviceHandle::stateChanged);
    connect(held, &HeldDevice::detailsChanged, this, &DeviceHandle::infoChanged);
    connect(held->settings(), &BarSettingsMap::mapChanged, this, &DeviceHandle::infoChanged);
    connect(held->settings(), &BarSettingsMap::writePendingChanged, this, &DeviceHandle::settingsWritePendingChanged);
    connect(held, &HeldDevice::fencingChanged, this, &DeviceHandle::cameraFencingChanged);
    connect(held, &HeldDevice::presetSaved, this, &DeviceHandle::presetSaved);
}

DeviceHandle::~DeviceHandle() = default;

QString DeviceHandle::deviceId() const
{
    return m_device->id();
}

bool DeviceHandle::isListedAs(const QString& id) const
{
    return !id.isEmpty() && m_device->isListedAs(id);
}

QString DeviceHandle::name() const
{
    return m_device->name();
}

QString DeviceHandle::serialNumber() const
{
    return m_device->serialNumber();
}

nmd::DeviceType DeviceHandle::type() const
{
    return m_device->type();
}

bool DeviceHandle::recovery() const
{
    return m_device->recovery();
}

DeviceHandle::State DeviceHandle::state() const
{
    return stateOf(m_device->state());
}

QString DeviceHandle::stateText() const
{
    return m_device->stateText();
}

QVariantMap DeviceHandle::info() const
{
    return m_device->info();
}

QStringList DeviceHandle::caps() const
{
    return m_device->caps();
}

QQmlPropertyMap* DeviceHandle::settings() const
{
    return m_device->settings()->map();
}

bool DeviceHandle::settingsWritePending() const
{
    return m_device->settings()->writePending();
}

CameraFencing* DeviceHandle::cameraFencing() const
{
    return m_device->fencing();
}

bool DeviceHandle::setSettings(const QVariantMap& values)
{
    return m_device->writeSettings(values);
}

bool DeviceHandle::setSetting(const QString& key, const QVariant& value)
{
    return m_device->writeSetting(key, value);
}

bool DeviceHandle::setImageSetting(const QString& key, const QVariant& value)
{
    return m_device->writeImageSetting(key, value);
}

bool DeviceHandle::setImageSettingsToDefault()
{
    return m_device->writeImageSettingsToDefault();
}

bool DeviceHandle::setValue(const QString& name, int value)
{
    return m_device->writeValue(name, value);
}

bool DeviceHandle::resetFactoryParameters()
{
    return m_device->resetFactoryParameters();
}

bool DeviceHandle::savePreset(int location)
{
    return m_device->savePreset(location);
}

bool DeviceHandle::recallPreset(int location)
{
    return m_device->recallPreset(location);
}

bool DeviceHandle::loadPresetThumbnail(int location)
{
    return m_device->loadPresetThumbnail(location);
}

bool DeviceHandle::startFwUpgrade(const QUrl& fileUrl)
{
    return m_device->startFwUpgrade(fileUrl.toLocalFile());
}

bool DeviceHandle::sendFwUpgrade()
{
    return m_device->sendFwUpgrade();
}

bool DeviceHandle::ucProfileChangeNeedsRestart(int index) const
{
    return m_device->ucProfileChangeNeedsRestart(index);
}
