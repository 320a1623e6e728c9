#include "firmware/firmwareupdateguard.h"

#include "firmware/devicepickers.h"
#include "firmware/diagnosticupdatermanager.h"
#include "firmware/updateending.h"
#include "logcategories.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/usbsysfs.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

#include <algorithm>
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
        // The phases of a flow tell how far it has brought its device.
        connect(manager, &DiagnosticUpdaterManager::currentPhaseChanged, this, &FirmwareUpdateGuard::updatesChanged);
        connect(manager, &DiagnosticUpdaterManager::barPhaseStatusChanged, this, &FirmwareUpdateGuard::updatesChanged);
        connect(manager, &DiagnosticUpdaterManager::cameraPhaseStatusChanged, this,
                &FirmwareUpdateGuard::updatesChanged);
        connect(manager, &DiagnosticUpdaterManager::barCameraPhaseStatusChanged, this,
                &FirmwareUpdateGuard::updatesChanged);
        // A camera's update goes on until the camera is back, past a bar's camera stage.
        if (CameraFirmwareUpdater* camera = manager->cameraUpdater()) {
            connect(camera, &CameraFirmwareUpdater::updateComplete, this, &FirmwareUpdateGuard::updatesChanged);
            connect(camera, &CameraFirmwareUpdater::updateFailed, this, &FirmwareUpdateGuard::updatesChanged);
        }
    }
    if (controller) {
        connect(controller, &DeviceController::deviceAdded, this, &FirmwareUpdateGuard::rememberDevice);
        // Where an updating bar is comes from the bus (its bootloader there or not): read again as devices come and go.
        connect(controller, &DeviceController::usbDevicesChanged, this, [this] {
            if (m_updating)
                emit updatesChanged();
        });
        connect(controller, &DeviceController::deviceDetailsChanged, this, &FirmwareUpdateGuard::rememberDevice);
        connect(controller, &DeviceController::deviceStateChanged, this,
                [this](const QString& id, nmd::DeviceState state) { onDeviceState(id, int(state)); });
        connect(controller, &DeviceController::deviceRemoved, this, [this](const QString& id) {
            if (m_upgradingDevices.contains(id))
                m_endedStages.insert(id, m_stages.value(id, firmware::UpdateStage::Stoppable));
            m_upgradingDevices.remove(id);
            m_upgradingBars.remove(id);
            m_reportedDevices.remove(id);
            m_stages.remove(id);
            // Its name stays: a bar in its bootloader is gone from the registry while its update runs on.
            reassess();
        });
        // A camera has installed its whole image and restarts: a bar's camera stage (the bar's own image still to
        // come), or a camera whose upgrade ends once it is back.
        connect(controller, &DeviceController::fwImageInstalled, this, [this](const QString& id) {
            if (m_upgradingDevices.contains(id))
                advance(id, m_upgradingBars.contains(id) ? firmware::UpdateStage::CameraImageOnDevice
                                                         : firmware::UpdateStage::ImageOnDevice);
            emit updatesChanged();
        });
        // The upgrade's end, after the device has left the upgrading state (which ended its tracking).
        connect(controller, &DeviceController::fwUpgradeCompleted, this, &FirmwareUpdateGuard::updatesChanged);
        connect(controller, &DeviceController::fwUpgradeErrorOccured, this, [this](const QString& id) {
            if (m_upgradingDevices.contains(id))
                m_reportedDevices.insert(id);
            // A bar left in its bootloader is told after the failure's own words, in the default category: the log
            // keeps its critical lines whatever the logging settings.
            for (const QString& line : leftInBootloaderLines(id))
                qCritical().noquote() << line;
            m_endedStages.remove(id);
            emit updatesChanged();
        });
        connect(controller, &DeviceController::fwUpgradeStateChanged, this,
                [this](const QString& id, nmd::fw::UpgradeState state) { onUpgradeState(id, int(state)); });
        // Those registered before this guard was made.
        for (const QString& id : controller->getDeviceList())
            rememberDevice(id);
    }
}

FirmwareUpdateGuard::~FirmwareUpdateGuard()
{
    releaseInhibitor();
}

void FirmwareUpdateGuard::rememberDevice(const QString& id)
{
    if (!m_controller)
        return;
    const QVariantMap details = m_controller->getVolatileDetails(id);
    // Held back while it upgrades or sleeps: what was kept stays.
    if (details.isEmpty())
        return;
    m_known.insert(id, {details.value(QStringLiteral("name")).toString(), details.value(QStringLiteral("id")).toString()});
}

void FirmwareUpdateGuard::onDeviceState(const QString& id, int state)
{
    if (state == int(nmd::DeviceState::Upgrading)) {
        m_upgradingDevices.insert(id);
        // Asked as the upgrade begins, while the bar and its camera are both there.
        if (m_controller && m_controller->getDeviceType(id) == nmd::DeviceType::Bar)
            m_upgradingBars.insert(id);
    } else {
        if (m_upgradingDevices.contains(id))
            m_endedStages.insert(id, m_stages.value(id, firmware::UpdateStage::Stoppable));
        m_upgradingDevices.remove(id);
        m_upgradingBars.remove(id);
        m_reportedDevices.remove(id);
        m_stages.remove(id);
    }
    reassess();
    emit updatesChanged();
}

// A step of an upgrade before its end: the device's upgrade goes on, or starts again. A bar goes into its bootloader
// with the DFU-mode state, and holds its whole image once the download is over.
void FirmwareUpdateGuard::onUpgradeState(const QString& id, int state)
{
    if (state > int(nmd::fw::UpgradeState::None) && state < int(nmd::fw::UpgradeState::Done))
        m_reportedDevices.remove(id);
    const bool installed = state == int(nmd::fw::UpgradeState::Installing) || state == int(nmd::fw::UpgradeState::Done);
    if (m_upgradingBars.contains(id)) {
        // The camera's image first (the bar's own still to come), then the bar's through its bootloader.
        if (installed)
            advance(id, firmware::UpdateStage::CameraImageOnDevice);
        else if (state == int(nmd::fw::UpgradeState::StartingDFUMode))
            advance(id, firmware::UpdateStage::InBootloader);
        else if (state == int(nmd::fw::UpgradeState::Blackboxed))
            advance(id, firmware::UpdateStage::ImageOnDevice);
    } else if (m_upgradingDevices.contains(id) && installed) {
        // A camera that installs its whole image applies it and restarts by itself.
        advance(id, firmware::UpdateStage::ImageOnDevice);
    } else if (state == int(nmd::fw::UpgradeState::Pending)) {
        // A camera's upload begins again: nothing of this image is on the camera yet.
        m_stages.remove(id);
    }
    emit updatesChanged();
}

void FirmwareUpdateGuard::advance(const QString& id, firmware::UpdateStage reached)
{
    if (reached > m_stages.value(id, firmware::UpdateStage::Stoppable))
        m_stages.insert(id, reached);
}

QList<FirmwareUpdateGuard::Update> FirmwareUpdateGuard::updates() const
{
    QList<firmware::RunningUpdate> running = m_manager ? m_manager->runningUpdates() : QList<firmware::RunningUpdate>();
    QStringList library;
    for (const QString& id : m_upgradingDevices) {
        const bool covered = std::any_of(running.cbegin(), running.cend(),
                                         [&id](const firmware::RunningUpdate& update) { return update.deviceId == id; });
        if (!m_reportedDevices.contains(id) && !covered)
            library.append(id);
    }
    library.sort();
    for (const QString& id : library)
        running.append(libraryUpdate(id, m_stages.value(id, firmware::UpdateStage::Stoppable)));

    QList<Update> updates;
    for (const firmware::RunningUpdate& update : running) {
        Update told{update, m_known.value(update.deviceId).name, {}};
        if (told.name.isEmpty() && m_controller)
            told.name = m_controller->getVolatileDetails(update.deviceId).value(QStringLiteral("name")).toString();
        if (update.stage == firmware::UpdateStage::InBootloader && !update.port.isEmpty())
            told.bootloaderName = DevicePickers::bootloaderName(update.port);
        if (told.name.isEmpty())
            told.name = !told.bootloaderName.isEmpty() ? told.bootloaderName : update.deviceId;
        updates.append(told);
    }
    return updates;
}

QStringList FirmwareUpdateGuard::deviceIds() const
{
    QStringList ids;
    if (m_manager) {
        for (const firmware::RunningUpdate& update : m_manager->runningUpdates())
            ids.append(update.deviceId);
    }
    QStringList library;
    for (const QString& id : m_upgradingDevices) {
        if (!m_reportedDevices.contains(id) && !ids.contains(id))
            library.append(id);
    }
    library.sort();
    ids += library;
    ids.removeAll(QString());
    return ids;
}

QStringList FirmwareUpdateGuard::leftInBootloaderLines(const QString& id) const
{
    const firmware::UpdateStage stage =
        m_upgradingDevices.contains(id) ? m_stages.value(id, firmware::UpdateStage::Stoppable)
                                        : m_endedStages.value(id, firmware::UpdateStage::Stoppable);
    const firmware::RunningUpdate update = libraryUpdate(id, stage);
    if (update.stage != firmware::UpdateStage::InBootloader)
        return {};
    Update told{update, m_known.value(id).name, {}};
    if (!update.port.isEmpty())
        told.bootloaderName = DevicePickers::bootloaderName(update.port);
    if (told.name.isEmpty())
        told.name = !told.bootloaderName.isEmpty() ? told.bootloaderName : id;
    return firmware::leftInBootloaderLines(told, m_manager ? m_manager->frontEnd() : firmware::FrontEnd());
}

firmware::RunningUpdate FirmwareUpdateGuard::libraryUpdate(const QString& id, firmware::UpdateStage stage) const
{
    firmware::RunningUpdate update{id, stage, {}, {}};
    update.port = DevicePickers::portOfLocation(DeviceId(m_known.value(id).primaryId).location);
    if (stage == firmware::UpdateStage::InBootloader) {
        const QList<usb::os::DfuDevice> bootloaders =
            m_manager && m_manager->audioUpdater() ? m_manager->audioUpdater()->bootloaders() : QList<usb::os::DfuDevice>();
        const bool there = !update.port.isEmpty()
                           && std::any_of(bootloaders.cbegin(), bootloaders.cend(),
                                          [&update](const usb::os::DfuDevice& found) { return found.port == update.port; });
        if (!there) {
            update.stage = firmware::UpdateStage::Stoppable;
            update.sentToBootloader = true;
        }
    }
    return update;
}

FirmwareUpdateGuard::Update FirmwareUpdateGuard::whereItWent(const Update& told) const
{
    if (!told.update.sentToBootloader || told.update.port.isEmpty() || !m_manager || !m_manager->audioUpdater())
        return told;
    const usb::os::Bus bus = usb::os::readBus(m_manager->audioUpdater()->sysfsRoot());
    const auto atPort = std::find_if(bus.devices.cbegin(), bus.devices.cend(), [&told](const usb::os::BusDevice& device) {
        return device.port == told.update.port;
    });
    // The bus cannot be read: as the update left it.
    if (!bus.listed)
        return told;
    Update went = told;
    // Nothing at its port: no bootloader there, nor on its way (the kernel lists a device as soon as it has an
    // address), as far as the bus tells now.
    if (atPort == bus.devices.cend()) {
        went.update.stage = firmware::UpdateStage::Stoppable;
        went.update.away = true;
        return went;
    }
    const bool bootloaderIds = DiagnosticFirmwareUpdater::hasBootloaderIds(atPort->vendorId, atPort->productId);
    // Still there as itself (or another device plugged there): as the update left it.
    if (!atPort->inDfuMode && !bootloaderIds)
        return told;
    // Its bootloader there; or on its way, listed with the bootloader's ids before the kernel has configured it.
    went.update.stage = firmware::UpdateStage::InBootloader;
    went.update.sentToBootloader = !atPort->inDfuMode;
    went.bootloaderName = DevicePickers::bootloaderName(told.update.port);
    return went;
}

bool FirmwareUpdateGuard::isUpdateUnfinished() const
{
    const QList<Update> running = updates();
    return std::any_of(running.cbegin(), running.cend(), [](const Update& told) {
        return told.update.stage != firmware::UpdateStage::ImageOnDevice;
    });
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
    emit updatesChanged();
}

void FirmwareUpdateGuard::stopAll()
{
    if (m_manager)
        m_manager->stopAllUpdates();
    if (m_controller) {
        for (const QString& id : QSet<QString>(m_upgradingDevices)) {
            if (m_stages.value(id) != firmware::UpdateStage::ImageOnDevice)
                m_controller->cancelFwUpgrade(id);
        }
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
