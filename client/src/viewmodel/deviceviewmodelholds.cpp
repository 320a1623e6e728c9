// The device view model: the devices the window holds (DeviceRecord), the one it shows among them, and the holds it
// hands to the views that act on one device.
#include "viewmodel/deviceviewmodel.h"

#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "viewmodel/barsettingsmap.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>
#include <QQmlEngine>
#include <QScopedValueRollback>

#include <utility>

void DeviceViewModel::dropUnheldRecords()
{
    m_records.removeIf([](const std::shared_ptr<DeviceRecord>& record) { return record.use_count() == 1; });
}

void DeviceViewModel::dropUnheldRecordsSoon()
{
    // A hold may go in the middle of a record's own work (the engine collects a view's hold whenever it runs): the
    // records go once that work is done.
    if (std::exchange(m_dropDue, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_dropDue = false;
            dropUnheldRecords();
        },
        Qt::QueuedConnection);
}

DeviceHandle* DeviceViewModel::makeHandle(std::shared_ptr<DeviceRecord> device, QObject* parent)
{
    auto* handle = new DeviceHandle(std::move(device), parent);
    connect(handle, &QObject::destroyed, this, &DeviceViewModel::dropUnheldRecordsSoon);
    return handle;
}

std::shared_ptr<DeviceRecord> DeviceViewModel::recordOfListed(const QString& id)
{
    // Records no view holds any more go first: only this list has them, and what they kept (a bar's settings) is
    // read anew for a device shown again.
    dropUnheldRecords();
    std::shared_ptr<DeviceRecord> device;
    if (!id.isEmpty()) {
        // Each record looked at now: the view model hears of a change of the list before the records do, and a
        // record's last look may say it is listed as an id that another device is listed as by now.
        const QList<std::shared_ptr<DeviceRecord>> records = m_records;
        for (const std::shared_ptr<DeviceRecord>& record : records)
            record->look();
        for (const std::shared_ptr<DeviceRecord>& record : std::as_const(m_records)) {
            if (record->isListedAs(id)) {
                device = record;
                break;
            }
        }
    }
    if (device || id.isEmpty())
        return device;
    const usb::os::Bus bus = m_environment.bus->read(m_environment.sysfsRoot);
    deviceplace::DeviceTrace trace = deviceplace::traceOf(m_controller, id, isSelected(id) ? m_nameAsItself : QString(), &bus);
    const QString serial = m_controller ? m_controller->getVolatileDetails(id).value(QStringLiteral("serial_number"))
                                              .toString()
                                        : QString();
    device = std::make_shared<DeviceRecord>(m_environment, id, std::move(trace), serial, m_isLocked && isSelected(id));
    m_records.append(device);
    // An upgrade started through a hold is that device's, followed wherever the window turns.
    const std::weak_ptr<DeviceRecord> weak = device;
    connect(device.get(), &DeviceRecord::wrote, this, [this, weak](const QString& what) {
        if (what != QLatin1String("startFwUpgrade") && what != QLatin1String("sendFwUpgrade"))
            return;
        if (const std::shared_ptr<DeviceRecord> started = weak.lock())
            followUpgradeOf(started);
    });
    return device;
}

void DeviceViewModel::showRecord(std::shared_ptr<DeviceRecord> device, bool announce)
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
            connect(m_shown.get(), &DeviceRecord::wrote, this, &DVM::onShownDeviceWrote),
            // The record may find its device listed as another id, or not as this one any more.
            connect(m_shown.get(), &DeviceRecord::idChanged, this, &DVM::showListed),
            connect(m_shown.get(), &DeviceRecord::stateChanged, this, &DVM::showListed),
            // Restarting or away, it offers no capabilities; back, its own again.
            connect(m_shown.get(), &DeviceRecord::stateChanged, this, &DVM::announceDetails),
            // Back, its details are read again, as new ones are.
            connect(m_shown.get(), &DeviceRecord::stateChanged, this,
                    [this] {
                        if (m_shown && m_shown->here())
                            detailsDue();
                    }),
            connect(m_shown.get(), &DeviceRecord::detailsChanged, this, &DVM::detailsDue),
            connect(m_shown.get(), &DeviceRecord::infoChanged, this, &DVM::infoChanged),
        };
        m_selectedHandle = makeHandle(m_shown, this);
        QQmlEngine::setObjectOwnership(m_selectedHandle, QQmlEngine::CppOwnership);
    }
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

void DeviceViewModel::showListed()
{
    if (m_decidingShown)
        return;
    const QScopedValueRollback deciding(m_decidingShown, true);
    const BusReading::Scope busReading(*m_environment.bus);
    if (m_id.isEmpty()) {
        showRecord(nullptr);
        return;
    }
    if (m_shown) {
        m_shown->look();
        if (m_shown->isListedAs(m_id))
            return;
        // Gone with nothing listed as the id: the list's removal turns the window; the record stays shown until
        // then and writes nothing. Listed with its details held back (the place a restarting device keeps, while its
        // return is being made sure of), what is listed there cannot be told yet: the record stays too, and is found
        // there once the details come.
        if (!m_shown->here()
            && !(m_controller && m_controller->getDeviceList().contains(m_id)
                 && m_controller->getVolatileDetails(m_id).contains(QStringLiteral("id"))))
            return;
    }
    const std::shared_ptr<DeviceRecord> shown = m_shown;
    showRecord(recordOfListed(m_id));
    // Another device is listed as the selected id now (its recovery mode at its port): its details are read.
    if (m_shown && m_shown != shown)
        detailsDue();
}

DeviceHandle* DeviceViewModel::holdSelectedDevice()
{
    if (m_id.isEmpty())
        return nullptr;
    showListed();
    std::shared_ptr<DeviceRecord> device = m_shown ? m_shown : recordOfListed(m_id);
    if (!device)
        return nullptr;
    auto* handle = makeHandle(std::move(device), nullptr);
    QQmlEngine::setObjectOwnership(handle, QQmlEngine::JavaScriptOwnership);
    return handle;
}
