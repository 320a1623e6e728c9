#include "firmware/diagnosticupdatermanager.h"

#include "app/applogcategories.h"
#include "camera/cameradevice.h"
#include "controller/devicecontroller.h"
#include "logcategories.h"
#include "viewmodel/deviceviewmodel.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>

namespace {

const char* const kRule = "========================================";

const QString kUac = QStringLiteral("uac");
const QString kUvc = QStringLiteral("uvc");
const QString kAudioOnlyProduct = QStringLiteral("4060");

// Expected seconds of an audio phase, and the text of its elapsed-time reports.
int expectedSeconds(DiagnosticFirmwareUpdater::Phase phase)
{
    using Phase = DiagnosticFirmwareUpdater::Phase;
    switch (phase) {
    case Phase::EnteringDFU:
        return 25;
    case Phase::TransferringFirmware:
        return 120;
    case Phase::ApplyingFirmware:
        return 65;
    case Phase::WaitingForReconnect:
        return 150;
    default:
        return 0;
    }
}

QString elapsedText(DiagnosticFirmwareUpdater::Phase phase)
{
    using Phase = DiagnosticFirmwareUpdater::Phase;
    switch (phase) {
    case Phase::EnteringDFU:
        return QStringLiteral("Entering DFU mode (%1s)");
    case Phase::ApplyingFirmware:
        return QStringLiteral("Applying firmware (%1s)");
    case Phase::WaitingForReconnect:
        return QStringLiteral("Waiting for reconnect (%1s)");
    default:
        return {};
    }
}

// The camera phase's number and the text shown for it; `status` where the updater's own text is shown.
std::pair<int, QString> cameraPhaseDisplay(CameraFirmwareUpdater::Phase phase, const QString& status)
{
    using Phase = CameraFirmwareUpdater::Phase;
    switch (phase) {
    case Phase::Extracting:
    case Phase::Preparing:
        return {1, QStringLiteral("Extracting firmware...")};
    case Phase::Transferring:
        return {2, QStringLiteral("Transferring to device")};
    case Phase::Applying:
        return {3, QStringLiteral("Installing firmware")};
    case Phase::Complete:
        return {4, QStringLiteral("Device rebooting...")};
    case Phase::Failed:
        return {-1, status};
    default:
        return {0, status};
    }
}

// The checked VID:PID of the device id in a details map; empty when there is none.
QString detailsVidPid(const QVariantMap& details)
{
    const QString id = details.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return {};
    return DeviceId(id).checkedVidPid();
}

// What the audio updater is handed for a device: the VID:PID its DFU-mode report goes to, and its USB location.
struct AudioTarget
{
    QString vidPid;
    QString location;
};

} // namespace

DiagnosticUpdaterManager::DiagnosticUpdaterManager(DeviceController* controller, DeviceViewModel* viewModel,
                                                   QObject* parent)
    : DiagnosticUpdaterManager(controller, viewModel, nullptr, nullptr, parent)
{
}

DiagnosticUpdaterManager::DiagnosticUpdaterManager(DeviceController* controller, DeviceViewModel* viewModel,
                                                   std::unique_ptr<DiagnosticFirmwareUpdater> audioUpdater,
                                                   std::unique_ptr<CameraFirmwareUpdater> cameraUpdater,
                                                   QObject* parent)
    : QObject(parent)
    , deviceController_(controller)
    , viewModel_(viewModel)
    , audioUpdater_(std::move(audioUpdater))
    , cameraUpdater_(std::move(cameraUpdater))
    , secondsClock_([] { return QDateTime::currentSecsSinceEpoch(); })
{
    qRegisterMetaType<DiagnosticFirmwareUpdater::Phase>();
    qRegisterMetaType<CameraFirmwareUpdater::Phase>();
    qRegisterMetaType<nmd::fw::UpgradeState>();
    if (!audioUpdater_)
        audioUpdater_ = std::make_unique<DiagnosticFirmwareUpdater>(nullptr);
    if (!cameraUpdater_)
        cameraUpdater_ = std::make_unique<CameraFirmwareUpdater>(controller, nullptr);
    connectReports();
}

DiagnosticUpdaterManager::~DiagnosticUpdaterManager()
{
    // What the updaters say while they stop, and what is still queued, reaches nobody.
    audioUpdater_->disconnect(this);
    cameraUpdater_->disconnect(this);
    if (deviceController_)
        deviceController_->disconnect(this);
    audioUpdater_->stopUpdate();
    cameraUpdater_->stopUpdate();
    isBarUpdateRunning_ = false;
}

void DiagnosticUpdaterManager::setSecondsClock(SecondsClock clock)
{
    secondsClock_ = std::move(clock);
}

void DiagnosticUpdaterManager::connectReports()
{
    DiagnosticFirmwareUpdater* audio = audioUpdater_.get();
    connect(audio, &DiagnosticFirmwareUpdater::logMessage, this, &DiagnosticUpdaterManager::onAudioLog,
            Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::progressChanged, this, &DiagnosticUpdaterManager::onAudioProgress,
            Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::phaseChanged, this, &DiagnosticUpdaterManager::onAudioPhase,
            Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::phaseCompleted, this,
            &DiagnosticUpdaterManager::onAudioPhaseCompleted, Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::phaseProgress, this, &DiagnosticUpdaterManager::onAudioPhaseProgress,
            Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::updateComplete, this, &DiagnosticUpdaterManager::onAudioComplete,
            Qt::QueuedConnection);
    connect(
        audio, &DiagnosticFirmwareUpdater::updateFailed, this,
        [this](const QString& message, DiagnosticFirmwareUpdater::Phase) { onAudioFailed(message); },
        Qt::QueuedConnection);

    CameraFirmwareUpdater* camera = cameraUpdater_.get();
    connect(camera, &CameraFirmwareUpdater::logMessage, this, &DiagnosticUpdaterManager::onCameraLog);
    connect(camera, &CameraFirmwareUpdater::progressChanged, this, &DiagnosticUpdaterManager::onCameraProgress);
    connect(camera, &CameraFirmwareUpdater::phaseChanged, this, &DiagnosticUpdaterManager::onCameraPhase);
    connect(camera, &CameraFirmwareUpdater::updateComplete, this, [this](int) { onCameraComplete(); });
    connect(camera, &CameraFirmwareUpdater::updateFailed, this,
            [this](const QString& message, CameraFirmwareUpdater::Phase) { onCameraFailed(message); });

    if (deviceController_) {
        connect(deviceController_, &DeviceController::fwUpgradeStateChanged, this,
                &DiagnosticUpdaterManager::onUpgradeState, Qt::QueuedConnection);
        connect(deviceController_, &DeviceController::fwUpgradeProgressChanged, this,
                &DiagnosticUpdaterManager::onUpgradeProgress, Qt::QueuedConnection);
        // The bar's camera stage ends on the camera's Done: one connection for every bar update, queued as the
        // two above, so that the states and progress reported before the Done are handled before it.
        connect(deviceController_, &DeviceController::fwUpgradeStateChanged, this,
                &DiagnosticUpdaterManager::onBarUpgradeState, Qt::QueuedConnection);
    }
}

int DiagnosticUpdaterManager::now() const
{
    return static_cast<qint32>(secondsClock_());
}

void DiagnosticUpdaterManager::updateStatus(const QString& status)
{
    statusMessage_ = status;
    emit statusMessageChanged();
}

int DiagnosticUpdaterManager::mapPhaseToNumber(int phase)
{
    switch (phase) {
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 5:
        return 4;
    case 6:
        return 5;
    case 7:
        return -1;
    default:
        return 0;
    }
}

void DiagnosticUpdaterManager::afterInBarUpdate(int ms, void (DiagnosticUpdaterManager::*step)())
{
    const quint64 generation = barGeneration_;
    QTimer::singleShot(ms, this, [this, generation, step] {
        if (generation == barGeneration_)
            (this->*step)();
    });
}

void DiagnosticUpdaterManager::endBarUpdate(const QString& errorMessage)
{
    isBarUpdateRunning_ = false;
    emit isBarUpdateRunningChanged();
    emit barUpdateErrorOccurred(errorMessage);
}

// ---- The audio flow ------------------------------------------------------------------------------------------

void DiagnosticUpdaterManager::startUpdate(const QString& pfaFilePath, const QString& deviceId)
{
    if (isRunning_) {
        qWarning() << "Update already in progress";
        return;
    }
    if (isBarUpdateRunning_) {
        qCWarning(diagnosticUpdater()) << "Audio update refused: a bar update is in progress";
        emit updateErrorOccurred(kBusyMessage);
        return;
    }
    isRunning_ = true;
    progress_ = 0;
    currentPhase_ = 0;
    statusMessage_ = QStringLiteral("Starting update...");
    emit statusMessageChanged();
    emit isRunningChanged();
    emit progressChanged();
    emit currentPhaseChanged();

    // A bar waiting in its DFU bootloader has no normal-mode id to give; the registry's devices give theirs.
    AudioTarget target;
    const QList<usb::os::DfuDevice> bootloaders = audioUpdater_->bootloaders();
    const auto bootloader = std::find_if(bootloaders.cbegin(), bootloaders.cend(),
                                         [&deviceId](const usb::os::DfuDevice& device) { return device.deviceId == deviceId; });
    if (bootloader != bootloaders.cend()) {
        qCInfo(diagnosticUpdater()) << "Device in its DFU bootloader at USB port" << bootloader->port;
        target.location = bootloader->location;
    } else {
        const QVariantMap details = deviceController_ ? deviceController_->getVolatileDetails(deviceId) : QVariantMap();
        target.vidPid = detailsVidPid(details);
        target.location = detailsLocation(details);
        if (target.vidPid.isEmpty() || target.location.isEmpty()) {
            // Without its own id and place another device, one that carries the default id, could be written to.
            qCWarning(diagnosticUpdater()) << "Could not retrieve VID:PID for device" << deviceId;
            const QString message = QStringLiteral("Could not determine the device's VID:PID");
            isRunning_ = false;
            updateStatus(QStringLiteral("Error: %1").arg(message));
            emit isRunningChanged();
            emit updateErrorOccurred(message);
            return;
        }
        qCInfo(diagnosticUpdater()) << "Device VID:PID:" << target.vidPid;
    }
    audioUpdater_->startUpdate(pfaFilePath, deviceId, target.vidPid, target.location);
}

QString DiagnosticUpdaterManager::selectedDevice(const QString& flow, const QString& shownFlow) const
{
    if (!viewModel_) {
        qCCritical(diagnosticUpdater()).noquote() << QStringLiteral("Cannot start %1: DeviceViewModel is null").arg(flow);
        return {};
    }
    const QString deviceId = viewModel_->selectedDeviceId();
    if (deviceId.isEmpty()) {
        qCWarning(diagnosticUpdater()).noquote() << QStringLiteral("Cannot start %1: No device selected").arg(flow);
        return {};
    }
    qCInfo(diagnosticUpdater()).noquote()
        << QStringLiteral("Starting %1 for current device:").arg(shownFlow) << ('"' + deviceId + '"');
    return deviceId;
}

void DiagnosticUpdaterManager::startUpdate(const QString& pfaFilePath)
{
    const QString deviceId = selectedDevice(QStringLiteral("update"), QStringLiteral("audio update"));
    if (!deviceId.isEmpty())
        startUpdate(pfaFilePath, deviceId);
}

void DiagnosticUpdaterManager::stopUpdate()
{
    if (!isRunning_)
        return;
    audioUpdater_->stopUpdate();
    isRunning_ = false;
    statusMessage_ = QStringLiteral("Stopped by user");
    emit statusMessageChanged();
    emit isRunningChanged();
}

// ---- The camera flow -----------------------------------------------------------------------------------------

void DiagnosticUpdaterManager::startCameraUpdate(const QString& firmwarePath, const QString& deviceId)
{
    if (isCameraUpdateRunning_) {
        qCWarning(diagnosticUpdater()) << "Camera update already in progress";
        return;
    }
    if (isBarUpdateRunning_ || cameraUpdater_->isRunning()) {
        qCWarning(diagnosticUpdater()) << "Camera update refused: the camera updater is busy with a bar update";
        emit cameraUpdateErrorOccurred(kBusyMessage);
        return;
    }
    isCameraUpdateRunning_ = true;
    cameraStartTime_ = now();
    cameraPhaseNumber_ = 0;
    cameraDeviceId_ = deviceId;
    cameraStageCount_ = 0;
    cameraStageCountSeen_ = 0;
    cameraUpgradeState_ = 0;
    emit isCameraUpdateRunningChanged();
    emit cameraUpdateStatusChanged(QStringLiteral("Starting camera update..."));
    cameraUpdater_->startUpdate(firmwarePath, deviceId);
}

void DiagnosticUpdaterManager::startCameraUpdate(const QString& firmwarePath)
{
    const QString camera = QStringLiteral("camera update");
    const QString deviceId = selectedDevice(camera, camera);
    if (!deviceId.isEmpty())
        startCameraUpdate(firmwarePath, deviceId);
}

// ---- The bar update ------------------------------------------------------------------------------------------

void DiagnosticUpdaterManager::startBarUpdate(const QString& firmwarePath)
{
    qCInfo(diagnosticUpdater()) << "startBarUpdate(firmwarePath) called";
    const QString bar = QStringLiteral("bar update");
    const QString deviceId = selectedDevice(bar, bar);
    if (!deviceId.isEmpty())
        startBarUpdate(firmwarePath, deviceId);
}

void DiagnosticUpdaterManager::startBarUpdate(const QString& firmwarePath, const QString& deviceId)
{
    qCInfo(diagnosticUpdater()) << "========== startBarUpdate called ==========" << deviceId << firmwarePath;
    if (isBarUpdateRunning_) {
        qCWarning(diagnosticUpdater()) << "Bar update already in progress";
        return;
    }
    if (isRunning_ || isCameraUpdateRunning_ || audioUpdater_->isRunning() || cameraUpdater_->isRunning()) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: another firmware update is in progress";
        emit barUpdateErrorOccurred(kBusyMessage);
        return;
    }
    if (!deviceController_) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: controller is null";
        emit barUpdateErrorOccurred(QStringLiteral("Controller not initialized"));
        return;
    }
    const QVariantMap details = deviceController_->getVolatileDetails(deviceId);
    const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
    const QString primaryId = details.value(QStringLiteral("id")).toString();
    const DeviceId parsed(primaryId);
    const bool audioOnly = parsed.pid == kAudioOnlyProduct;
    if (!caps.contains(kUac)) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: device does not have audio capability";
        qCCritical(diagnosticUpdater()) << "Device caps:" << caps;
        emit barUpdateErrorOccurred(QStringLiteral("Selected device is not a bar device (missing audio capability)"));
        return;
    }
    if (!audioOnly && !caps.contains(kUvc)) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: device does not have camera capability";
        qCCritical(diagnosticUpdater()) << "Device caps:" << caps;
        emit barUpdateErrorOccurred(QStringLiteral("Selected device is not a bar device (missing camera capability)"));
        return;
    }
    if (audioOnly)
        qCInfo(diagnosticUpdater()) << "QSX 2500 device detected (audio-only bar) - VID:PID:" << parsed.vidPid();
    const QString cameraId = details.value(QStringLiteral("attached_id")).toString();
    if (!audioOnly && cameraId.isEmpty()) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: camera component ID not found in attached_id";
        emit barUpdateErrorOccurred(QStringLiteral("Camera component ID not found"));
        return;
    }
    const QString serial = details.value(QStringLiteral("serial_number")).toString();
    if (serial.isEmpty())
        qCWarning(diagnosticUpdater())
            << "Warning: Device serial number not available, may have issues tracking device across reboot";
    qCInfo(diagnosticUpdater()) << "Device hardware identifiers:";
    qCInfo(diagnosticUpdater()) << "  Serial Number:" << serial;
    qCInfo(diagnosticUpdater()) << "  USB Device ID:" << primaryId;
    qCInfo(diagnosticUpdater()) << "  VID:PID:" << parsed.vidPid();
    if (!QFileInfo::exists(firmwarePath)) {
        qCCritical(diagnosticUpdater()) << "Firmware file does not exist:" << firmwarePath;
        emit barUpdateErrorOccurred(QStringLiteral("Firmware file does not exist"));
        return;
    }
    if (!firmwarePath.endsWith(QStringLiteral(".pfa"), Qt::CaseInsensitive)) {
        qCCritical(diagnosticUpdater()) << "Bar firmware updates require .pfa files";
        emit barUpdateErrorOccurred(QStringLiteral("Bar firmware updates require .pfa files"));
        return;
    }

    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "BAR FIRMWARE UPDATE STARTED";
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Using independent camera + audio updaters";
    qCInfo(diagnosticUpdater()) << "  Bar device ID (logical):" << deviceId;
    qCInfo(diagnosticUpdater()) << "  Camera component ID:" << cameraId;
    qCInfo(diagnosticUpdater()) << "  Firmware:" << QFileInfo(firmwarePath).fileName();
    qCInfo(diagnosticUpdater()) << "";

    ++barGeneration_;
    isBarUpdateRunning_ = true;
    barCameraPhaseDone_ = false;
    barDeviceDisconnected_ = false;
    barFirmwarePath_ = firmwarePath;
    barDeviceId_ = deviceId;
    barSerialNumber_ = serial;
    barVidPid_ = parsed.checkedVidPid();
    barUpdateStartTime_ = now();
    barCameraStartTime_ = now();
    // The camera stage has no time limit of its own: it ends with the camera's update, which the camera's stall
    // watchdog and reply deadlines bound. A camera still writing its flash is never left for the restart's wait.
    barCameraPart_ = audioOnly ? nullptr : deviceController_->getCameraDevice(deviceId);
    barCameraPartKnown_ = !barCameraPart_.isNull();
    emit isBarUpdateRunningChanged();
    emit barUpdateStatusChanged(QStringLiteral("Starting camera update..."));

    if (audioOnly) {
        qCInfo(diagnosticUpdater()) << "QSX 2500 device detected - skipping camera firmware update";
        qCInfo(diagnosticUpdater()) << "Going directly to audio firmware update";
        barCameraPhaseDone_ = true;
        emit barCameraStatusChanged(QStringLiteral("Camera update skipped (audio-only device)"));
        emit barCameraTimeUpdated(0);
        startBarAudioUpdate();
        return;
    }
    qCInfo(diagnosticUpdater()) << "Starting camera firmware update...";
    emit barCameraStatusChanged(QStringLiteral("Updating camera firmware..."));
    cameraUpdater_->startUpdate(firmwarePath, deviceId);
}

void DiagnosticUpdaterManager::onBarUpgradeState(const QString& id, nmd::fw::UpgradeState state)
{
    if (!inBarCameraStage())
        return;
    const int number = int(state);
    qInfo() << kRule;
    qInfo() << "FIRMWARE STATE CHANGED - Device:" << id << "State:" << number;
    qInfo() << kRule;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "FIRMWARE UPGRADE STATE CHANGED";
    qCInfo(diagnosticUpdater()) << "  Device ID:" << id;
    qCInfo(diagnosticUpdater()) << "  State:" << number
                                << "(0=None, 1=Pending, 2=VerifyingArchive, 3=StartingDFUMode, 4=Uploading, "
                                   "5=Installing, 6=Blackboxed, 7=Done)";
    qCInfo(diagnosticUpdater()) << kRule;
    // The camera's states come under the bar's id; another device's Done says nothing about this bar.
    if (state != nmd::fw::UpgradeState::Done || id != barDeviceId_)
        return;
    qInfo() << "***** CAMERA FIRMWARE DONE - STARTING POLLING PROCESS *****";
    qCInfo(diagnosticUpdater()) << "Camera firmware DONE - device will reboot now";
    const int duration = now() - barCameraStartTime_;
    barCameraPhaseDone_ = true;
    emit barCameraStatusChanged(QStringLiteral("Camera firmware applied, rebooting..."));
    emit barCameraTimeUpdated(duration);
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Waiting 8 seconds for device to disconnect and start reboot...";
    qCInfo(diagnosticUpdater()) << kRule;
    emit barUpdateStatusChanged(QStringLiteral("Camera rebooting..."));
    afterInBarUpdate(afterDoneMs_, &DiagnosticUpdaterManager::startPolling);
}

void DiagnosticUpdaterManager::startPolling()
{
    if (!isBarUpdateRunning_)
        return;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "STARTING DEVICE POLLING";
    qCInfo(diagnosticUpdater()) << "Device should be rebooting now, polling for reconnection...";
    qCInfo(diagnosticUpdater()) << kRule;
    emit barUpdateStatusChanged(QStringLiteral("Waiting for camera to come back online..."));
    barPollAttempts_ = 0;
    pollForBarDevice();
}

void DiagnosticUpdaterManager::pollForBarDevice()
{
    if (!isBarUpdateRunning_) {
        qCWarning(diagnosticUpdater()) << "Bar update not running, stopping device poll";
        return;
    }
    const int attempt = ++barPollAttempts_;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "POLLING FOR BAR DEVICE - Attempt" << attempt << "/" << pollLimit_;
    qCInfo(diagnosticUpdater()) << "Elapsed time:" << attempt << "seconds";
    qCInfo(diagnosticUpdater()) << "Phase:"
                                << (barDeviceDisconnected_ ? "Waiting for RECONNECTION" : "Waiting for DISCONNECTION");
    if (!deviceController_) {
        qCCritical(diagnosticUpdater()) << "Controller is null during device poll";
        endBarUpdate(QStringLiteral("Internal error: controller unavailable"));
        return;
    }
    const QStringList allDeviceIds = deviceController_->getDeviceList();
    qCInfo(diagnosticUpdater()) << "Controller reports" << allDeviceIds.size() << "total device(s):" << allDeviceIds;
    const QString foundDeviceId = findReadyBar(allDeviceIds);

    // The bar has restarted once its camera part has left, whether the whole bar restarts or its camera part alone.
    if (!barDeviceDisconnected_) {
        const bool present = barCameraPartPresent(allDeviceIds, foundDeviceId);
        if (present && attempt < pollLimit_) {
            qCInfo(diagnosticUpdater()) << "Device with serial" << barSerialNumber_ << "still present (device ID:"
                                        << (foundDeviceId.isEmpty() ? barDeviceId_ : foundDeviceId) << ")";
            afterInBarUpdate(pollIntervalMs_, &DiagnosticUpdaterManager::pollForBarDevice);
            return;
        }
        if (present) {
            qCCritical(diagnosticUpdater()) << kRule;
            qCCritical(diagnosticUpdater()) << "TIMEOUT after" << pollLimit_ << "seconds of polling";
            qCCritical(diagnosticUpdater()) << "Failed while:" << "waiting for device to DISCONNECT";
            qCCritical(diagnosticUpdater()) << "Total devices seen:" << allDeviceIds.size();
            qCCritical(diagnosticUpdater()) << kRule;
            endBarUpdate(QStringLiteral("Timeout after %1s - device %2").arg(pollLimit_).arg(QStringLiteral("did not disconnect")));
            return;
        }
        barDeviceDisconnected_ = true;
        qCInfo(diagnosticUpdater()) << kRule;
        qCInfo(diagnosticUpdater()) << "DEVICE DISCONNECTED after" << attempt << "seconds!";
        qCInfo(diagnosticUpdater()) << "Device with serial" << barSerialNumber_ << "is no longer present";
        qCInfo(diagnosticUpdater()) << "Now waiting for device to reconnect...";
        qCInfo(diagnosticUpdater()) << kRule;
        emit barUpdateStatusChanged(QStringLiteral("Device rebooting, waiting for reconnection..."));
        afterInBarUpdate(pollIntervalMs_, &DiagnosticUpdaterManager::pollForBarDevice);
        return;
    }

    if (!foundDeviceId.isEmpty()) {
        qCInfo(diagnosticUpdater()) << kRule;
        qCInfo(diagnosticUpdater()) << "BAR DEVICE RECONNECTED after" << attempt << "seconds!";
        qCInfo(diagnosticUpdater()) << "Original device ID:" << barDeviceId_;
        qCInfo(diagnosticUpdater()) << "New device ID:" << foundDeviceId;
        qCInfo(diagnosticUpdater()) << "Serial number:" << barSerialNumber_;
        barDeviceId_ = foundDeviceId;
        const QVariantMap details = deviceController_->getVolatileDetails(foundDeviceId);
        qCInfo(diagnosticUpdater()) << "Device name:" << details.value(QStringLiteral("name")).toString();
        qCInfo(diagnosticUpdater()) << "Device caps:" << details.value(QStringLiteral("caps")).toStringList();
        qCInfo(diagnosticUpdater()) << "Device VID:PID:"
                                    << DeviceId(details.value(QStringLiteral("id")).toString()).vidPid();
        qCInfo(diagnosticUpdater()) << kRule;
        const int waitSeconds = hidReadyMs_ / 1000;
        qCInfo(diagnosticUpdater()) << "Waiting additional" << waitSeconds << "seconds for HID to be ready...";
        emit barUpdateStatusChanged(QStringLiteral("Device found, waiting %1s for HID readiness...").arg(waitSeconds));
        afterInBarUpdate(hidReadyMs_, &DiagnosticUpdaterManager::startBarAudioUpdate);
        return;
    }
    if (attempt < pollLimit_) {
        qCInfo(diagnosticUpdater()) << "Device not reconnected yet, continuing to poll...";
        emit barUpdateStatusChanged(QStringLiteral("Waiting for device to reconnect... (%1s)").arg(attempt));
        afterInBarUpdate(pollIntervalMs_, &DiagnosticUpdaterManager::pollForBarDevice);
        return;
    }
    qCCritical(diagnosticUpdater()) << kRule;
    qCCritical(diagnosticUpdater()) << "TIMEOUT after" << pollLimit_ << "seconds of polling";
    qCCritical(diagnosticUpdater()) << "Failed while:" << "waiting for device to RECONNECT";
    qCCritical(diagnosticUpdater()) << "Total devices seen:" << allDeviceIds.size();
    qCCritical(diagnosticUpdater()) << kRule;
    endBarUpdate(QStringLiteral("Timeout after %1s - device %2").arg(pollLimit_).arg(QStringLiteral("did not reconnect")));
}

QString DiagnosticUpdaterManager::findReadyBar(const QStringList& deviceIds) const
{
    for (const QString& id : deviceIds) {
        const QVariantMap details = deviceController_->getVolatileDetails(id);
        const QString deviceSerial = details.value(QStringLiteral("serial_number")).toString();
        if (deviceSerial.isEmpty() || deviceSerial != barSerialNumber_)
            continue;
        const DeviceId parsed(details.value(QStringLiteral("id")).toString());
        const QString deviceVidPid = parsed.vidPid();
        if (!barVidPid_.isEmpty() && deviceVidPid != barVidPid_)
            qCWarning(diagnosticUpdater()) << "Found device with matching serial but different VID:PID"
                                           << "Expected:" << barVidPid_ << "Got:" << deviceVidPid;
        const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
        const bool audioOnly = parsed.pid == kAudioOnlyProduct;
        if (caps.contains(kUac) && (audioOnly || caps.contains(kUvc)))
            return id;
        if (caps.isEmpty())
            qCInfo(diagnosticUpdater())
                << "Found device with matching serial but capabilities not populated yet (still initializing)";
    }
    return {};
}

// The registry withholds every device's details while an upgrade runs or settles and while a device restarts:
// the bar listed with its members then says nothing either way, and its camera part's device, gone from the
// registry, tells that the restart has begun.
bool DiagnosticUpdaterManager::barCameraPartPresent(const QStringList& deviceIds, const QString& readyBarId) const
{
    if (barCameraPartKnown_ && barCameraPart_.isNull())
        return false;
    if (!readyBarId.isEmpty())
        return true;
    return deviceIds.contains(barDeviceId_) && deviceController_->getDeviceType(barDeviceId_) != nmd::DeviceType::Unknown
           && deviceController_->getVolatileDetails(barDeviceId_).isEmpty();
}

void DiagnosticUpdaterManager::startBarAudioUpdate()
{
    if (!isBarUpdateRunning_) {
        qCWarning(diagnosticUpdater()) << "Bar update not running, cannot start audio update";
        return;
    }
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Starting audio firmware update...";
    qCInfo(diagnosticUpdater()) << kRule;
    emit barUpdateStatusChanged(QStringLiteral("Starting audio update..."));

    AudioTarget target;
    if (deviceController_) {
        const QVariantMap details = deviceController_->getVolatileDetails(barDeviceId_);
        const QString primaryDeviceId = details.value(QStringLiteral("id")).toString();
        qCInfo(diagnosticUpdater()) << "Logical device details:";
        qCInfo(diagnosticUpdater()) << "  Primary device ID:" << primaryDeviceId;
        qCInfo(diagnosticUpdater()) << "  Capabilities:" << details.value(QStringLiteral("caps")).toStringList();
        if (primaryDeviceId.isEmpty()) {
            qCWarning(diagnosticUpdater()) << "Primary device ID is empty";
        } else {
            target.vidPid = DeviceId(primaryDeviceId).checkedVidPid();
            target.location = detailsLocation(details);
            if (target.vidPid.isEmpty() || target.location.isEmpty())
                qCWarning(diagnosticUpdater()) << "Could not parse VID:PID from primary device ID:" << primaryDeviceId;
            else
                qCInfo(diagnosticUpdater()) << "Extracted audio VID:PID from primary device:" << target.vidPid;
        }
    }
    if (target.vidPid.isEmpty() || target.location.isEmpty()) {
        // The DFU updater's default id could name another bar than this one.
        qCWarning(diagnosticUpdater()) << "Could not determine VID:PID for audio device";
        qCCritical(diagnosticUpdater()) << "Bar audio update failed:" << "Could not determine VID:PID for audio device";
        barCameraPhaseDone_ = false;
        endBarUpdate(QStringLiteral("Audio update failed: Could not determine VID:PID for audio device"));
        return;
    }
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "STARTING AUDIO FIRMWARE UPDATE";
    qCInfo(diagnosticUpdater()) << "  Logical Device ID:" << barDeviceId_;
    qCInfo(diagnosticUpdater()) << "  VID:PID:" << target.vidPid;
    qCInfo(diagnosticUpdater()) << "  USB location:" << target.location;
    qCInfo(diagnosticUpdater()) << "  Firmware:" << barFirmwarePath_;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Calling audioUpdater_->startUpdate()...";
    audioUpdater_->startUpdate(barFirmwarePath_, barDeviceId_, target.vidPid, target.location);
    qCInfo(diagnosticUpdater()) << "audioUpdater_->startUpdate() returned";
}

QString DiagnosticUpdaterManager::detailsLocation(const QVariantMap& details)
{
    const QString id = details.value(QStringLiteral("id")).toString();
    return DeviceId(id).checkedVidPid().isEmpty() ? QString() : DeviceId(id).location;
}

void DiagnosticUpdaterManager::stopAllUpdates()
{
    stopUpdate();
    if (isCameraUpdateRunning_) {
        cameraUpdater_->stopUpdate();
        isCameraUpdateRunning_ = false;
        cameraDeviceId_.clear();
        emit isCameraUpdateRunningChanged();
        emit cameraUpdateStatusChanged(QStringLiteral("Stopped by user"));
    }
    if (isBarUpdateRunning_) {
        ++barGeneration_;
        cameraUpdater_->stopUpdate();
        audioUpdater_->stopUpdate();
        isBarUpdateRunning_ = false;
        barCameraPhaseDone_ = false;
        emit isBarUpdateRunningChanged();
        emit barUpdateStatusChanged(QStringLiteral("Stopped by user"));
    }
}

// ---- The audio updater's reports -----------------------------------------------------------------------------

void DiagnosticUpdaterManager::onAudioLog(const QString& timestamp, const QString& level, const QString& message)
{
    if (level != QLatin1String("DFU"))
        emit logMessageReceived(timestamp, level, message);
    const QString line = QStringLiteral("[%1] %2").arg(level, message);
    if (level == QLatin1String("ERROR") || level == QLatin1String("TIMEOUT"))
        qCCritical(diagnosticUpdater()).noquote() << line;
    else if (level == QLatin1String("NOTE"))
        qCWarning(diagnosticUpdater()).noquote() << line;
    else if (level == QLatin1String("SUCCESS"))
        qCInfo(diagnosticUpdater()).noquote() << line;
    else
        qCDebug(diagnosticUpdater()).noquote() << line;
}

void DiagnosticUpdaterManager::onAudioProgress(int percentage)
{
    progress_ = percentage;
    emit progressChanged();
    if (percentage < 25 || percentage > 74 || currentPhase_ != 2)
        return;
    const int transfer = (percentage - 25) * 100 / 50;
    emit phaseStatusChanged(currentPhase_, QStringLiteral("Transferring firmware (%1%)").arg(transfer));
    if (inBarAudioStage())
        emit barAudioProgressChanged(transfer);
}

void DiagnosticUpdaterManager::onAudioPhase(DiagnosticFirmwareUpdater::Phase phase, const QString& status)
{
    currentPhase_ = mapPhaseToNumber(int(phase));
    statusMessage_ = status;
    emit statusMessageChanged();
    emit currentPhaseChanged();
    emit phaseStatusChanged(currentPhase_, status);
    if (inBarAudioStage())
        emit barPhaseStatusChanged(currentPhase_, status);
}

void DiagnosticUpdaterManager::onAudioPhaseCompleted(DiagnosticFirmwareUpdater::Phase phase, int durationSeconds)
{
    const int number = mapPhaseToNumber(int(phase));
    const int expected = expectedSeconds(phase);
    if (phase == AudioPhase::TransferringFirmware)
        emit phaseStatusChanged(2, QStringLiteral("Transferring firmware (100%)"));
    emit phaseTimeUpdated(number, durationSeconds, expected);
    if (inBarAudioStage())
        emit barPhaseTimeUpdated(number, durationSeconds, expected);
}

void DiagnosticUpdaterManager::onAudioPhaseProgress(DiagnosticFirmwareUpdater::Phase phase, int elapsedSeconds)
{
    const QString text = elapsedText(phase);
    if (text.isEmpty())
        return;
    const int number = mapPhaseToNumber(int(phase));
    emit phaseStatusChanged(number, text.arg(elapsedSeconds));
    if (inBarAudioStage())
        emit barPhaseTimeUpdated(number, elapsedSeconds, 0);
}

void DiagnosticUpdaterManager::onAudioComplete(int totalDurationSeconds)
{
    if (inBarAudioStage()) {
        const int seconds = now() - barUpdateStartTime_;
        isBarUpdateRunning_ = false;
        barCameraPhaseDone_ = false;
        emit isBarUpdateRunningChanged();
        emit barUpdateCompleted(seconds);
        emit barUpdateStatusChanged(QStringLiteral("Bar update completed successfully!"));
        qCInfo(diagnosticUpdater()) << "Bar firmware update completed successfully in" << seconds << "seconds";
        return;
    }
    isRunning_ = false;
    updateStatus(QStringLiteral("Update completed successfully!"));
    emit isRunningChanged();
    emit updateCompleted(totalDurationSeconds);
}

void DiagnosticUpdaterManager::onAudioFailed(const QString& errorMessage)
{
    if (inBarAudioStage()) {
        isBarUpdateRunning_ = false;
        barCameraPhaseDone_ = false;
        emit isBarUpdateRunningChanged();
        emit barUpdateErrorOccurred(QStringLiteral("Audio update failed: ") + errorMessage);
        qCCritical(diagnosticUpdater()) << "Bar audio update failed:" << errorMessage;
        return;
    }
    isRunning_ = false;
    updateStatus(QStringLiteral("Error: %1").arg(errorMessage));
    emit isRunningChanged();
    emit updateErrorOccurred(errorMessage);
}

// ---- The camera updater's reports ----------------------------------------------------------------------------

void DiagnosticUpdaterManager::onCameraLog(const QString& timestamp, const QString& level, const QString& message)
{
    emit logMessageReceived(timestamp, level, message);
}

void DiagnosticUpdaterManager::onCameraProgress(int percentage)
{
    progress_ = percentage;
    emit progressChanged();
}

void DiagnosticUpdaterManager::onCameraPhase(CameraFirmwareUpdater::Phase phase, const QString& status)
{
    const bool cam = isCameraUpdateRunning_;
    const bool bar = inBarCameraStage();
    if (!cam && !bar)
        return;
    if (cameraPhaseNumber_ >= 1 && cameraPhaseNumber_ <= 3) {
        const QString complete = QStringLiteral("Complete");
        if (cam)
            emit cameraPhaseStatusChanged(cameraPhaseNumber_, complete, -1);
        if (bar)
            emit barCameraPhaseStatusChanged(cameraPhaseNumber_, complete, -1);
    }
    const auto [number, text] = cameraPhaseDisplay(phase, status);
    cameraPhaseNumber_ = number;
    ++cameraStageCount_;
    if (cam) {
        emit cameraPhaseStatusChanged(number, text, 0);
        emit cameraUpdateStatusChanged(status);
    }
    if (bar) {
        emit barCameraPhaseStatusChanged(number, text, 0);
        emit barCameraStatusChanged(status);
    }
}

void DiagnosticUpdaterManager::onCameraComplete()
{
    if (isCameraUpdateRunning_) {
        const int seconds = now() - cameraStartTime_;
        isCameraUpdateRunning_ = false;
        cameraDeviceId_.clear();
        emit isCameraUpdateRunningChanged();
        emit cameraUpdateCompleted(seconds);
        emit cameraUpdateStatusChanged(QStringLiteral("Completed successfully"));
    }
    if (!inBarCameraStage())
        return;
    const int seconds = now() - barCameraStartTime_;
    barCameraPhaseDone_ = true;
    qCInfo(diagnosticUpdater()) << "Bar camera update completed via updateComplete signal in" << seconds << "seconds";
    emit barCameraStatusChanged(QStringLiteral("Camera update complete"));
    emit barCameraTimeUpdated(seconds);
    qCInfo(diagnosticUpdater()) << "Polling for device to come back online...";
    emit barUpdateStatusChanged(QStringLiteral("Waiting for device to come back online..."));
    barPollAttempts_ = 0;
    pollForBarDevice();
}

void DiagnosticUpdaterManager::onCameraFailed(const QString& errorMessage)
{
    if (isCameraUpdateRunning_) {
        isCameraUpdateRunning_ = false;
        cameraDeviceId_.clear();
        emit isCameraUpdateRunningChanged();
        emit cameraUpdateErrorOccurred(errorMessage);
        emit cameraUpdateStatusChanged(QStringLiteral("Error: ") + errorMessage);
    }
    if (!inBarCameraStage())
        return;
    qCCritical(diagnosticUpdater()) << "Bar camera update failed:" << errorMessage;
    endBarUpdate(QStringLiteral("Camera update failed: ") + errorMessage);
}

// ---- The controller's reports --------------------------------------------------------------------------------

void DiagnosticUpdaterManager::onUpgradeState(const QString& id, nmd::fw::UpgradeState state)
{
    const bool cam = isCameraUpdateRunning_ && id == cameraDeviceId_;
    const bool bar = inBarCameraStage() && id == barDeviceId_;
    if (!cam && !bar)
        return;
    if (state == nmd::fw::UpgradeState::Installing) {
        const QString complete = QStringLiteral("Complete");
        if (cam)
            emit cameraPhaseStatusChanged(2, complete, -1);
        if (bar)
            emit barCameraPhaseStatusChanged(2, complete, -1);
    }
    cameraUpgradeState_ = int(state);
    if (state == nmd::fw::UpgradeState::Uploading || state == nmd::fw::UpgradeState::Installing)
        ++cameraStageCount_;
}

void DiagnosticUpdaterManager::onUpgradeProgress(const QString& id, uchar progress)
{
    const bool cam = isCameraUpdateRunning_ && id == cameraDeviceId_;
    const bool bar = inBarCameraStage() && id == barDeviceId_;
    if (inBarCameraStage())
        qCDebug(diagnosticUpdater()) << "Progress signal received:" << "id=" << id << "expected=" << barDeviceId_
                                     << "progress=" << int(progress) << "match=" << bar;
    if (!cam && !bar)
        return;
    if (cameraStageCountSeen_ != cameraStageCount_) {
        cameraStageCountSeen_ = cameraStageCount_;
        return;
    }
    int number = 0;
    QString text;
    if (cameraUpgradeState_ == int(nmd::fw::UpgradeState::Uploading)) {
        number = 2;
        text = QStringLiteral("Transferring to device");
    } else if (cameraUpgradeState_ == int(nmd::fw::UpgradeState::Installing)) {
        number = 3;
        text = QStringLiteral("Installing firmware");
    } else {
        return;
    }
    if (cam)
        emit cameraPhaseStatusChanged(number, text, progress);
    if (bar)
        emit barCameraPhaseStatusChanged(number, text, progress);
}

// ---- The device pickers --------------------------------------------------------------------------------------

struct DiagnosticUpdaterManager::PickerKind
{
    bool (*accepts)(const QStringList& caps, const QString& name);
    // The entry shown for a listed device, from its friendly name, the "id" of its details and its listed id.
    QString (*display)(const QString& name, const QString& detailsId, const QString& listedId);
    const char* countText;
    const char* foundText;
    const char* listText;
    const char* noneFoundText;
    const char* emptyListText;
};

QStringList DiagnosticUpdaterManager::pickDevices(const PickerKind& kind, QStringList& ids)
{
    ids.clear();
    QStringList shown;
    if (!deviceController_) {
        qCCritical(diagnosticUpdater()) << "Controller is null!";
        return {QString::fromLatin1(kind.emptyListText)};
    }
    const QStringList deviceIds = deviceController_->getDeviceList();
    qCDebug(systemDeviceManagement()) << "Found" << deviceIds.size() << kind.countText << deviceIds;
    for (const QString& id : deviceIds) {
        const QVariantMap details = deviceController_->getVolatileDetails(id);
        const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
        const QString name = details.contains(QStringLiteral("name"))
                                 ? details.value(QStringLiteral("name")).toString()
                                 : id;
        const QString detailsId = details.value(QStringLiteral("id")).toString();
        qCDebug(systemDeviceManagement()) << "Device" << id << "- friendlyName:" << name << "- caps:" << caps;
        if (kind.accepts(caps, name)) {
            qCDebug(systemDeviceManagement()) << kind.foundText << name;
            ids.append(id);
            shown.append(kind.display(name, detailsId, id));
        } else if (caps.isEmpty()) {
            qCDebug(systemDeviceManagement()) << "Device" << id << "capabilities not populated yet (still initializing)";
        }
    }
    if (shown.isEmpty()) {
        qCDebug(systemDeviceManagement()) << kind.noneFoundText;
        return {QString::fromLatin1(kind.emptyListText)};
    }
    qCDebug(systemDeviceManagement()) << "Returning" << shown.size() << kind.listText << shown;
    shown.prepend(QStringLiteral("Select device..."));
    return shown;
}

namespace {

QString idAt(const QStringList& ids, int index)
{
    return index >= 1 && index <= ids.size() ? ids.at(index - 1) : QString();
}

QString withId(const QString& name, const QString& id)
{
    return name + QStringLiteral(" (") + id + QLatin1Char(')');
}

} // namespace

QStringList DiagnosticUpdaterManager::getAvailableDevices()
{
    static const PickerKind kind{
        [](const QStringList& caps, const QString&) { return caps.contains(kUac); },
        [](const QString& name, const QString&, const QString&) { return name; },
        "total devices:",
        "Found audio device (has uac capability):",
        "audio devices:",
        "No audio devices with 'uac' capability found",
        "No audio devices available",
    };
    QStringList shown = pickDevices(kind, audioDeviceIds_);
    // The bars waiting in their DFU bootloader, which the registry does not hold.
    const QList<usb::os::DfuDevice> bootloaders = audioUpdater_->bootloaders();
    if (bootloaders.isEmpty())
        return shown;
    if (audioDeviceIds_.isEmpty())
        shown = QStringList{QStringLiteral("Select device...")};
    for (const usb::os::DfuDevice& bootloader : bootloaders) {
        qCDebug(systemDeviceManagement()) << "Found a bar in its DFU bootloader:" << bootloader.deviceId;
        audioDeviceIds_.append(bootloader.deviceId);
        shown.append(bootloaderName(bootloader.port));
    }
    return shown;
}

QString DiagnosticUpdaterManager::bootloaderName(const QString& port)
{
    return QStringLiteral("Bar in DFU bootloader mode (USB port %1)").arg(port);
}

QString DiagnosticUpdaterManager::getDeviceIdByIndex(int index) const
{
    return idAt(audioDeviceIds_, index);
}

QStringList DiagnosticUpdaterManager::getAvailableCameraDevices()
{
    static const PickerKind kind{
        [](const QStringList& caps, const QString&) { return caps.contains(kUvc); },
        [](const QString& name, const QString& detailsId, const QString& listedId) {
            return withId(name, detailsId.isEmpty() ? listedId : detailsId);
        },
        "total devices (searching for cameras):",
        "Found video device (has uvc capability):",
        "video devices:",
        "No video devices with 'uvc' capability found",
        "No video devices available",
    };
    return pickDevices(kind, cameraDeviceIds_);
}

QString DiagnosticUpdaterManager::getCameraDeviceIdByIndex(int index) const
{
    return idAt(cameraDeviceIds_, index);
}

QStringList DiagnosticUpdaterManager::getAvailableBarDevices()
{
    static const PickerKind kind{
        [](const QStringList& caps, const QString& name) {
            return caps.contains(kUac) && name.contains(QLatin1String("Sorel"), Qt::CaseInsensitive);
        },
        [](const QString& name, const QString& detailsId, const QString&) {
            return detailsId.isEmpty() ? name : withId(name, detailsId);
        },
        "total devices (searching for bars):",
        "Found bar device (has uac + Sorel in name):",
        "bar devices:",
        "No bar devices found",
        "No bar devices available",
    };
    return pickDevices(kind, barDeviceIds_);
}

QString DiagnosticUpdaterManager::getBarDeviceIdByIndex(int index) const
{
    return idAt(barDeviceIds_, index);
}

QString DiagnosticUpdaterManager::localPath(const QUrl& url)
{
    return url.toLocalFile();
}
