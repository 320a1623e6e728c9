#include "viewmodel/deviceselection.h"

#include "norvamd/devicecontroller.h"
#include "viewmodel/devicehandle.h"

#include <QQmlEngine>
#include <QScopedValueRollback>

#include <utility>

DeviceSelection::DeviceSelection(DeviceController* controller, AppSettingsManager* settings, QObject* parent)
    : QObject(parent)
{
    m_environment.controller = controller;
    m_environment.settings = settings;
}

DeviceSelection::~DeviceSelection() = default;

void DeviceSelection::setId(const QString& id)
{
    if (id != m_id)
        m_isLocked = false;
    m_id = id;
}

void DeviceSelection::setDelays(const ViewModelDelays& delays)
{
    m_environment.delays = delays;
    for (const std::shared_ptr<DeviceRecord>& device : std::as_const(m_records))
        device->setDelays(delays);
}

void DeviceSelection::setSysfsRoot(const QString& root)
{
    m_environment.sysfsRoot = root;
    for (const std::shared_ptr<DeviceRecord>& device : std::as_const(m_records))
        device->look();
}

void DeviceSelection::dropUnheldRecords()
{
    m_records.removeIf([](const std::shared_ptr<DeviceRecord>& record) { return record.use_count() == 1; });
}

void DeviceSelection::dropUnheldRecordsSoon()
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

DeviceHandle* DeviceSelection::makeHandle(std::shared_ptr<DeviceRecord> device, QObject* parent)
{
    auto* handle = new DeviceHandle(std::move(device), parent);
    connect(handle, &QObject::destroyed, this, &DeviceSelection::dropUnheldRecordsSoon);
    return handle;
}

std::shared_ptr<DeviceRecord> DeviceSelection::recordOfListed(const QString& id)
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
    DeviceController* controller = m_environment.controller.data();
    const usb::os::Bus bus = m_environment.bus->read(m_environment.sysfsRoot);
    deviceplace::DeviceTrace trace =
        deviceplace::traceOf(controller, id, isSelected(id) ? m_nameAsItself : QString(), &bus);
    const QString serial = controller ? controller->getVolatileDetails(id).value(QStringLiteral("serial_number"))
                                            .toString()
                                      : QString();
    device = std::make_shared<DeviceRecord>(m_environment, id, std::move(trace), serial, m_isLocked && isSelected(id));
    m_records.append(device);
    emit recordAdded(device);
    return device;
}

void DeviceSelection::showRecord(std::shared_ptr<DeviceRecord> device, bool announce)
{
    if (device == m_shown)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_shownConnections))
        disconnect(connection);
    m_shownConnections.clear();
    if (m_handle) {
        m_handle->deleteLater();
        m_handle = nullptr;
    }
    m_shown = std::move(device);
    if (m_shown) {
        // The record may find its device listed as another id, or not as this one any more.
        m_shownConnections = {
            connect(m_shown.get(), &DeviceRecord::idChanged, this, &DeviceSelection::showListed),
            connect(m_shown.get(), &DeviceRecord::stateChanged, this, &DeviceSelection::showListed),
        };
    }
    emit recordShown(m_shown.get());
    if (m_shown) {
        m_handle = makeHandle(m_shown, this);
        QQmlEngine::setObjectOwnership(m_handle, QQmlEngine::CppOwnership);
    }
    emit shownChanged(announce);
}

void DeviceSelection::showListed()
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
        DeviceController* controller = m_environment.controller.data();
        if (!m_shown->here()
            && !(controller && controller->getDeviceList().contains(m_id)
                 && controller->getVolatileDetails(m_id).contains(QStringLiteral("id"))))
            return;
    }
    const std::shared_ptr<DeviceRecord> shown = m_shown;
    showRecord(recordOfListed(m_id));
    if (m_shown && m_shown != shown)
        emit otherDeviceShown();
}

DeviceHandle* DeviceSelection::hold()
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

// ---- The list's serial numbers --------------------------------------------------------------------------------------

// Two devices that report one serial number, once seen on the bus together, are told apart by their ports from then
// on (deviceplace). The bus is read for it when a device added reports a serial number (with a product) that a device
// listed already reports: the details tell it, so a hub of N devices of their own costs no N bus reads of N devices.
// A record here beside a device added learns of it itself.
void DeviceSelection::followList()
{
    DeviceController* controller = m_environment.controller.data();
    if (!controller)
        return;
    connect(controller, &DeviceController::deviceAdded, this, &DeviceSelection::noteSerialsOf);
    connect(controller, &DeviceController::deviceRemoved, this,
            [this](const QString& id) { m_listedSerials.remove(id); });
}

void DeviceSelection::noteSerialsOf(const QString& id)
{
    DeviceController* controller = m_environment.controller.data();
    if (!controller)
        return;
    const QVariantMap details = controller->getVolatileDetails(id);
    const QString serial = details.value(QStringLiteral("serial_number")).toString().toLower();
    QStringList keys;
    for (const char* part : {"id", "attached_id"}) {
        const QString partId = details.value(QLatin1String(part)).toString();
        if (!serial.isEmpty() && !partId.isEmpty())
            keys.append(DeviceId(partId).pid.toLower() + QLatin1Char(':') + serial);
    }
    bool shared = false;
    for (const QString& key : std::as_const(keys)) {
        for (auto it = m_listedSerials.cbegin(); it != m_listedSerials.cend() && !shared; ++it)
            shared = it.key() != id && it.value().contains(key);
    }
    if (keys.isEmpty() || m_listedSerials.value(id) == keys)
        return;
    m_listedSerials.insert(id, keys);
    if (shared)
        deviceplace::noteSerialsShared(controller, m_environment.bus->read(m_environment.sysfsRoot));
}
