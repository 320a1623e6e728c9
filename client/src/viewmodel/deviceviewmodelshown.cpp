// The device view model: what it follows of the record the window shows (DeviceSelection), and what the window's own
// writes to it change in the model.
#include "viewmodel/deviceviewmodel.h"

#include "viewmodel/barsettingsmap.h"

#include <QHash>

void DeviceViewModel::followShownRecord(DeviceRecord* record)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_shownConnections))
        disconnect(connection);
    m_shownConnections.clear();
    if (!record)
        return;
    using DVM = DeviceViewModel;
    BarSettingsMap* settings = record->settings();
    m_shownConnections = {
        connect(settings, &BarSettingsMap::mapChanged, this, &DVM::hidSettingsChanged),
        connect(settings, &BarSettingsMap::updateInProgressChanged, this, &DVM::updateInProgressChanged),
        connect(settings, &BarSettingsMap::initializedChanged, this, &DVM::hidSettingsInitializedChanged),
        connect(settings, &BarSettingsMap::writePendingChanged, this, &DVM::hidSettingsWritePendingChanged),
        connect(settings, &BarSettingsMap::firstReportApplied, this, &DVM::updateDetailsValues),
        connect(record, &DeviceRecord::wrote, this, &DVM::onShownDeviceWrote),
        // Restarting or away, it offers no capabilities; back, its own again.
        connect(record, &DeviceRecord::stateChanged, this, &DVM::announceDetails),
        // Back, its details are read again, as new ones are.
        connect(record, &DeviceRecord::stateChanged, this,
                [this] {
                    if (m_shownDevice.record() && m_shownDevice.record()->here())
                        detailsDue();
                }),
        connect(record, &DeviceRecord::detailsChanged, this, &DVM::detailsDue),
        connect(record, &DeviceRecord::infoChanged, this, &DVM::infoChanged),
    };
}

void DeviceViewModel::onShownChanged(bool announce)
{
    emit selectedDeviceChanged();
    if (announce)
        announceDetails();
    emit hidSettingsChanged();
    emit updateInProgressChanged();
    emit hidSettingsInitializedChanged();
    emit hidSettingsWritePendingChanged();
}

void DeviceViewModel::onShownDeviceWrote(const QString& what, const QVariant& value)
{
    if (what == QLatin1String("imageSetting")) {
        // Shown at once, as a write through the map itself is: the next poll brings the camera's own answer.
        const QVariantMap written = value.toMap();
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            m_uvcSettings->insert(it.key(), it.value());
        return;
    }
    if (what == QLatin1String("imageSettingsToDefault")) {
        updateUvcSettings();
        return;
    }
    // A camera value: stored as a write of the property stores it; its notify signal follows the device's answer.
    static const QHash<QString, int DeviceViewModel::*> kValues = {
        {QStringLiteral("ePtzAutoFraming"), &DeviceViewModel::m_ePtzAutoFraming},
        {QStringLiteral("ePtzTiling"), &DeviceViewModel::m_ePtzTiling},
        {QStringLiteral("ePtzMaxZoom"), &DeviceViewModel::m_ePtzMaxZoom},
        {QStringLiteral("ePtzHMirroring"), &DeviceViewModel::m_ePtzHMirroring},
        {QStringLiteral("ePtzRotate180"), &DeviceViewModel::m_ePtzRotate180},
        {QStringLiteral("microphoneActive"), &DeviceViewModel::m_microphoneActive},
        {QStringLiteral("ucProfile"), &DeviceViewModel::m_ucProfile},
        {QStringLiteral("fwAutoUpdate"), &DeviceViewModel::m_fwAutoUpdate},
        {QStringLiteral("lensPosition"), &DeviceViewModel::m_lensPosition},
    };
    if (const auto member = kValues.value(what))
        this->*member = value.toInt();
}
