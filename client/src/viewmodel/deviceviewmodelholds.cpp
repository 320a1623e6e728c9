// The device view model: the devices the window holds (HeldDevice), the one it shows among them, and the holds it
// hands to the views that act on one device.
#include "viewmodel/deviceviewmodel.h"

#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "viewmodel/barsettingsmap.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>
#include <QQmlEngine>
#include <QScopedValueRollback>

std::shared_ptr<HeldDevice> DeviceViewModel::holdListed(const QString& id)
{
    std::shared_ptr<HeldDevice> device;
    if (!id.isEmpty()) {
        // Each record looked at now: the view model hears of a change of the list before the records do, and a
        // record's last look may say it is listed as an id that another device is listed as by now.
        const QList<std::shared_ptr<HeldDevice>> records = m_held;
        for (const std::shared_ptr<HeldDevice>& held : records)
            held->look();
        for (const std::shared_ptr<HeldDevice>& held : std::as_const(m_held)) {
            if (held->isListedAs(id)) {
                device = held;
                break;
            }
        }
    }
    // Records no view holds any more go: only this list has them.
    m_held.removeIf([&device](const std::shared_ptr<HeldDevice>& held) {
        return held.use_count() == 1 && held != device;
    });
    if (device || id.isEmpty())
        return device;
    const usb::os::Bus bus = usb::os::readBus(m_environment.sysfsRoot);
    deviceplace::DeviceTrace trace = deviceplace::traceOf(m_controller, id, m_friendlyName, &bus);
    const QString serial = m_controller ? m_controller->getVolatileDetails(id).value(QStringLiteral("serial_number"))
                                              .toString()
                                        : QString();
    device = std::make_shared<HeldDevice>(m_environment, id, std::move(trace), serial, m_isLocked && isSelected(id));
    m_held.append(device);
    // An upgrade started through a hold is that device's, followed wherever the window turns.
    const std::weak_ptr<HeldDevice> weak = device;
    connect(device.get(), &HeldDevice::wrote, this, [this, weak](const QString& what) {
        if (what != QLatin1String("startFwUpgrade") && what != QLatin1String("sendFwUpgrade"))
            return;
        if (const std::shared_ptr<HeldDevice> started = weak.lock())
            followUpgradeOf(started);
    });
    return device;
}

void DeviceViewModel::showHeld(std::shared_ptr<HeldDevice> device)
{
    if (device == m_shown)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_shownConnections))
        disconnect(connection);
    m_shownConnections.clear();
    if (m_selectedHandle) {
        m_selectedHandle->deleteLater();
        m_selectedHandle = nullptr;
    }
    m_shown = std::move(device);
    if (m_shown) {
        using DVM = DeviceViewModel;
        BarSettingsMap* settings = m_shown->settings();
        m_shownConnections = {
            connect(settings, &BarSettingsMap::mapChanged, this, &DVM::hidSettingsChanged),
            connect(settings, &BarSettingsMap::updateInProgressChanged, this, &DVM::updateInProgressChanged),
            connect(settings, &BarSettingsMap::initializedChanged, this, &DVM::hidSettingsInitializedChanged),
            connect(settings, &BarSettingsMap::writePendingChanged, this, &DVM::hidSettingsWritePendingChanged),
            connect(settings, &BarSettingsMap::firstReportApplied, this, &DVM::updateDetailsValues),
            connect(m_shown.get(), &HeldDevice::wrote, this, &DVM::onShownDeviceWrote),
            // The record may find its device listed as another id, or not as this one any more.
            connect(m_shown.get(), &HeldDevice::idChanged, this, &DVM::showListed),
            connect(m_shown.get(), &HeldDevice::stateChanged, this, &DVM::showListed),
        };
        m_selectedHandle = new DeviceHandle(m_shown, this);
        QQmlEngine::setObjectOwnership(m_selectedHandle, QQmlEngine::CppOwnership);
    }
    emit selectedDeviceChanged();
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
    if (what == QLatin1String("startFwUpgrade")) {
        QVariantMap info = m_info;
        for (const char* key : {"fwv_hid", "fwv_info_hid", "fwv1", "fwv1_minor", "fwv2", "fwv2_minor", "git_sha"})
            info.remove(QLatin1String(key));
        m_info = info;
        emit infoChanged();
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

void DeviceViewModel::showListed()
{
    if (m_decidingShown)
        return;
    const QScopedValueRollback deciding(m_decidingShown, true);
    if (m_id.isEmpty()) {
        showHeld(nullptr);
        return;
    }
    if (m_shown) {
        m_shown->look();
        if (m_shown->isListedAs(m_id))
            return;
        // Gone with nothing listed as the id: the list's removal turns the window; the record stays shown until
        // then and writes nothing.
        if (!m_shown->here() && !(m_controller && m_controller->getDeviceList().contains(m_id)))
            return;
    }
    showHeld(holdListed(m_id));
}

DeviceHandle* DeviceViewModel::holdSelectedDevice()
{
    if (m_id.isEmpty())
        return nullptr;
    showListed();
    std::shared_ptr<HeldDevice> device = m_shown ? m_shown : holdListed(m_id);
    if (!device)
        return nullptr;
    auto* handle = new DeviceHandle(std::move(device));
    QQmlEngine::setObjectOwnership(handle, QQmlEngine::JavaScriptOwnership);
    return handle;
}
