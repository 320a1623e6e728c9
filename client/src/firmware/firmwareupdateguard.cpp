#include "firmware/firmwareupdateguard.h"

#include "firmware/diagnosticupdatermanager.h"
#include "logcategories.h"
#include "norvamd/devicecontroller.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

FirmwareUpdateGuard::FirmwareUpdateGuard(DiagnosticUpdaterManager* manager, DeviceController* controller,
                                         const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_controller(controller)
    , m_bus(bus)
{
    if (manager) {
        for (auto changed : {&DiagnosticUpdaterManager::isRunningChanged,
                             &DiagnosticUpdaterManager::isCameraUpdateRunningChanged,
                             &DiagnosticUpdaterManager::isBarUpdateRunningChanged})
            connect(manager, changed, this, &FirmwareUpdateGuard::reassess);
    }
    if (controller) {
        connect(controller, &DeviceController::deviceStateChanged, this,
                [this](const QString& id, nmd::DeviceState state) { onDeviceState(id, int(state)); });
        connect(controller, &DeviceController::deviceRemoved, this, [this](const QString& id) {
            m_upgradingDevices.remove(id);
            m_upgradingBars.remove(id);
            m_reportedDevices.remove(id);
            reassess();
        });
        // A bar's session reports its end after it has left the upgrading state: while it upgrades, a completion is
        // its camera stage's.
        connect(controller, &DeviceController::fwUpgradeCompleted, this, [this](const QString& id) {
            if (m_upgradingDevices.contains(id) && !m_upgradingBars.contains(id))
                m_reportedDevices.insert(id);
        });
        connect(controller, &DeviceController::fwUpgradeErrorOccured, this, [this](const QString& id) {
            if (m_upgradingDevices.contains(id))
                m_reportedDevices.insert(id);
        });
        connect(controller, &DeviceController::fwUpgradeStateChanged, this,
                [this](const QString& id, nmd::fw::UpgradeState state) { onUpgradeState(id, int(state)); });
    }
}

FirmwareUpdateGuard::~FirmwareUpdateGuard()
{
    releaseInhibitor();
}

void FirmwareUpdateGuard::onDeviceState(const QString& id, int state)
{
    if (state == int(nmd::DeviceState::Upgrading)) {
        m_upgradingDevices.insert(id);
        // Asked as the upgrade begins, while the bar and its camera are both there.
        if (m_controller && m_controller->getDeviceType(id) == nmd::DeviceType::Bar)
            m_upgradingBars.insert(id);
    } else {
        m_upgradingDevices.remove(id);
        m_upgradingBars.remove(id);
        m_reportedDevices.remove(id);
    }
    reassess();
}

// A step of an upgrade before its end: the device's upgrade goes on, or starts again.
void FirmwareUpdateGuard::onUpgradeState(const QString& id, int state)
{
    if (state > int(nmd::fw::UpgradeState::None) && state < int(nmd::fw::UpgradeState::Done))
        m_reportedDevices.remove(id);
}

bool FirmwareUpdateGuard::isUpdateUnfinished() const
{
    if (m_manager && m_manager->isAnyUpdateRunning())
        return true;
    for (const QString& id : m_upgradingDevices) {
        if (!m_reportedDevices.contains(id))
            return true;
    }
    return false;
}

QStringList FirmwareUpdateGuard::unfinishedDevices() const
{
    QStringList ids;
    for (const QString& id : m_upgradingDevices) {
        if (!m_reportedDevices.contains(id))
            ids.append(id);
    }
    ids.sort();
    return ids;
}

void FirmwareUpdateGuard::reassess()
{
    const bool updating = (m_manager && m_manager->isAnyUpdateRunning()) || !m_upgradingDevices.isEmpty();
    if (updating == m_updating)
        return;
    m_updating = updating;
    if (updating)
        takeInhibitor();
    else
        releaseInhibitor();
    emit updatingChanged(updating);
}

void FirmwareUpdateGuard::stopAll()
{
    if (m_manager)
        m_manager->stopAllUpdates();
    if (m_controller) {
        for (const QString& id : QSet<QString>(m_upgradingDevices))
            m_controller->cancelFwUpgrade(id);
    }
}

// Asked without waiting: the GUI thread does not stop for logind.
void FirmwareUpdateGuard::takeInhibitor()
{
    const quint64 request = ++m_inhibitRequest;
    if (!m_bus.isConnected()) {
        if (!std::exchange(m_warned, true))
            qCWarning(diagnosticUpdater()) << "No D-Bus system bus - the system may sleep or shut down during a "
                                              "firmware update";
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("Norva Camera Controller")
         << QStringLiteral("A firmware update is in progress") << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError()) {
            if (!std::exchange(m_warned, true))
                qCWarning(diagnosticUpdater()) << "Could not keep the system from sleeping during the firmware update:"
                                               << reply.error().message();
            return;
        }
        // The updates ended meanwhile: the descriptor closes with the reply.
        if (request == m_inhibitRequest && m_updating)
            m_inhibitor = reply.value();
    });
}

void FirmwareUpdateGuard::releaseInhibitor()
{
    ++m_inhibitRequest;
    m_inhibitor = QDBusUnixFileDescriptor();
}
