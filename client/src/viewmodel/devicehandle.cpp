/*
 * Gives a view one device to read and write by passing its calls to a shared DeviceRecord and
 * re-emitting that record's signals. The handle caches nothing, so a getter answers with what the
 * record holds at that moment. Whether a write goes out is decided in the record, and its bool
 * answer comes back unchanged.
 */
#include "viewmodel/devicehandle.h"

#include "viewmodel/barsettingsmap.h"
#include "viewmodel/devicerecord.h"

#include <QQmlPropertyMap>

namespace {

// Maps by name, so the two enums need not keep the same order. Gone leaves the switch for the last
// return, which also answers for a value outside the enumerators.
DeviceHandle::State stateOf(DeviceRecord::State state)
{
    switch (state) {
    case DeviceRecord::State::Here:
        return DeviceHandle::Here;
    case DeviceRecord::State::Restarting:
        return DeviceHandle::Restarting;
    case DeviceRecord::State::Gone:
        break;
    }
    return DeviceHandle::Gone;
}

} // namespace

DeviceHandle::DeviceHandle(std::shared_ptr<DeviceRecord> device, QObject* parent)
    : QObject(parent)
    , m_device(std::move(device))
{
    // The parameter was moved from above and is null by now, so the member is used. It must hold a
    // record: the connects below dereference it and its settings().
    DeviceRecord* record = m_device.get();
    connect(record, &DeviceRecord::idChanged, this, &DeviceHandle::deviceIdChanged);
    connect(record, &DeviceRecord::stateChanged, this, &DeviceHandle::stateChanged);
    connect(record, &DeviceRecord::detailsChanged, this, &DeviceHandle::infoChanged);
    connect(record, &DeviceRecord::infoChanged, this, &DeviceHandle::infoChanged);
    // The settings object is looked up only once for these two connections, so they rely on the
    // record keeping the same one.
    connect(record->settings(), &BarSettingsMap::mapChanged, this, &DeviceHandle::infoChanged);
    connect(record->settings(), &BarSettingsMap::writePendingChanged, this, &DeviceHandle::settingsWritePendingChanged);
    connect(record, &DeviceRecord::fencingChanged, this, &DeviceHandle::cameraFencingChanged);
    connect(record, &DeviceRecord::presetSaved, this, &DeviceHandle::presetSaved);
}

DeviceHandle::~DeviceHandle() = default;

QString DeviceHandle::deviceId() const
{
    return m_device->id();
}

bool DeviceHandle::isListedAs(const QString& id) const
{
    // An empty id is refused here, so it matches no device whatever the record would answer.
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
    // The live map, not a copy as info() gives: a view bound to one of its keys follows later
    // changes directly.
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
    // toLocalFile() converts only file URLs; for another scheme the record is handed an empty
    // path.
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
