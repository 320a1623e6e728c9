/*
 * Carries one firmware update through the DFU updater and turns the updater's reports into the
 * status, phase, progress and outcome signals that a front end shows. start() refuses a second run
 * or one beside a bar update, resets the state, works out where the device is and hands over to
 * the updater. The on... handlers then take phases, percentages and elapsed times until
 * onComplete() or onFailed() passes through end(), which lets another start() in. The static
 * functions read the updater's own stage, from which running() tells what an interruption would
 * leave behind.
 */
#include "firmware/audioupdateflow.h"

#include "viewmodel/deviceplace.h"

#include "logcategories.h"
#include "norvamd/devicecontroller.h"

#include <QDebug>

#include <algorithm>
#include <utility>

namespace {

// The text of a phase's elapsed-time reports; none for a phase without them.
QString elapsedText(DiagnosticFirmwareUpdater::Phase phase)
{
    using Phase = DiagnosticFirmwareUpdater::Phase;
    // The %1 stays open here; onPhaseProgress() fills in the seconds, and takes an empty text to
    // mean that the phase reports nothing.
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

} // namespace

// The target is all or nothing: when the id is missing or its VID:PID does not pass the check, the
// location is left empty too, so a caller cannot go on with half a target.
AudioTarget AudioTarget::of(const QVariantMap& details)
{
    const QString id = details.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return {};
    const DeviceId parsed(id);
    const QString vidPid = parsed.checkedVidPid();
    return {vidPid, vidPid.isEmpty() ? QString() : parsed.location};
}

// The updater and barRuns are used later without a null check, so both must be valid; the
// controller may be null, and then a device outside its bootloader cannot be resolved.
AudioUpdateFlow::AudioUpdateFlow(DeviceController* controller, DiagnosticFirmwareUpdater* updater,
                                 std::function<bool()> barRuns)
    : deviceController_(controller)
    , updater_(updater)
    , barRuns_(std::move(barRuns))
{
}

void AudioUpdateFlow::start(const QString& pfaFilePath, const QString& deviceId)
{
    // Returns before any member is touched, so the state of the update under way survives a second
    // call.
    if (isRunning_) {
        qWarning() << "Update already in progress";
        return;
    }
    // Asked before isRunning_ is set: the refusal emits the error alone, with no running state to
    // undo.
    if (barRuns_()) {
        qCWarning(diagnosticUpdater()) << "Audio update refused: a bar update is in progress";
        emit updateErrorOccurred(firmware::kBusyMessage);
        return;
    }
    // All of the run's members are set before the first signal goes out, so a slot that reads them
    // back sees no leftovers of the run before.
    isRunning_ = true;
    deviceId_ = deviceId;
    firmwarePath_ = pfaFilePath;
    awaitingReturn_ = false;
    deviceName_ = deviceController_
                      ? deviceController_->getVolatileDetails(deviceId).value(QStringLiteral("name")).toString()
                      : QString();
    progress_ = 0;
    currentPhase_ = 0;
    statusMessage_ = QStringLiteral("Starting update...");
    emit statusMessageChanged();
    emit isRunningChanged();
    emit progressChanged();
    emit currentPhaseChanged();

    // A bar waiting in its DFU bootloader has no normal-mode id to give; the registry's devices give theirs.
    AudioTarget target;
    // The bootloaders are looked through first, as a device waiting there is addressed by its
    // location alone, with the VID:PID left empty.
    const QList<usb::os::DfuDevice> bootloaders = updater_->bootloaders();
    const auto bootloader = std::find_if(bootloaders.cbegin(), bootloaders.cend(),
                                         [&deviceId](const usb::os::DfuDevice& device) { return device.deviceId == deviceId; });
    if (bootloader != bootloaders.cend()) {
        qCInfo(diagnosticUpdater()) << "Device in its DFU bootloader at USB port" << bootloader->port;
        target.location = bootloader->location;
    } else {
        target = AudioTarget::of(deviceController_ ? deviceController_->getVolatileDetails(deviceId) : QVariantMap());
        if (!target.isComplete()) {
            qCWarning(diagnosticUpdater()) << "Could not retrieve VID:PID for device" << deviceId;
            // The run already counts as started here, so the failure goes through onFailed(),
            // which clears isRunning_ again and reports the end.
            onFailed(QStringLiteral("Could not determine the device's VID:PID"));
            return;
        }
        qCInfo(diagnosticUpdater()) << "Device VID:PID:" << target.vidPid;
    }
    updater_->startUpdate(pfaFilePath, deviceId, target.vidPid, target.location);
}

// Empty also while isRunning_ is still set but the updater has ended without leaving the bar in
// its bootloader: nothing is left to interrupt.
std::optional<firmware::RunningUpdate> AudioUpdateFlow::running() const
{
    if (!isRunning_)
        return std::nullopt;
    const std::optional<firmware::UpdateStage> stage = dfuStage(*updater_);
    if (!stage)
        return std::nullopt;
    return firmware::RunningUpdate{deviceId_, *stage, updater_->port(), firmwarePath_, sentToBootloader(*updater_)};
}

bool AudioUpdateFlow::sentToBootloader(const DiagnosticFirmwareUpdater& updater)
{
    // The DFU-mode report goes out as the phase begins: the bar is still at its port as itself, or has left it and
    // its bootloader is not there yet.
    if (!updater.isRunning() || updater.currentPhase() != DiagnosticFirmwareUpdater::Phase::EnteringDFU)
        return false;
    const DiagnosticFirmwareUpdater::BarStage stage = updater.barStage();
    return stage == DiagnosticFirmwareUpdater::BarStage::OwnFirmware
           || stage == DiagnosticFirmwareUpdater::BarStage::LeftPort;
}

// A live run answers with its current stage, an ended one with the stage it failed in; the order
// matters, since the failed stage is consulted only once nothing runs.
std::optional<firmware::UpdateStage> AudioUpdateFlow::dfuStage(const DiagnosticFirmwareUpdater& updater)
{
    if (updater.isRunning())
        return stageOf(updater);
    // The DFU updater's run has ended (completed or failed) and its outcome is on its way to the flow, queued: the
    // update is over, and a bar that its failure left in the DFU bootloader waits there.
    if (updater.failedStage() == DiagnosticFirmwareUpdater::BarStage::InBootloader)
        return firmware::UpdateStage::InBootloader;
    return std::nullopt;
}

firmware::UpdateStage AudioUpdateFlow::stageOf(const DiagnosticFirmwareUpdater& updater)
{
    switch (updater.barStage()) {
    case DiagnosticFirmwareUpdater::BarStage::InBootloader:
        return firmware::UpdateStage::InBootloader;
    case DiagnosticFirmwareUpdater::BarStage::ImageWritten:
        return firmware::UpdateStage::ImageOnDevice;
    case DiagnosticFirmwareUpdater::BarStage::OwnFirmware:
    case DiagnosticFirmwareUpdater::BarStage::LeftPort:
        break;
    }
    // Reached while the bar still has its own firmware or has just left its port: nothing has been
    // written to it yet.
    return firmware::UpdateStage::Stoppable;
}

// Ends the run without a completed or failed signal; listeners learn of it from the status text
// and isRunningChanged.
void AudioUpdateFlow::stop()
{
    if (!isRunning_)
        return;
    updater_->stopUpdate();
    isRunning_ = false;
    statusMessage_ = QStringLiteral("Stopped by user");
    emit statusMessageChanged();
    emit isRunningChanged();
}

// Maps the updater's phase value to the number shown: 2 to 6 become 1 to 5, so the transfer, 3, is
// shown as 2. 7 gives -1, and other values give 0, no numbered phase.
int AudioUpdateFlow::phaseNumber(int phase)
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

// Estimates sent along with the measured duration for comparison; they are not time limits here,
// and 0 means that there is no estimate.
int AudioUpdateFlow::expectedSeconds(Phase phase)
{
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

void AudioUpdateFlow::showProgress(int percentage)
{
    progress_ = percentage;
    emit progressChanged();
}

// The overall percentage is stored in every case; the return value is the transfer's own
// percentage, or empty when the report does not belong to the transfer phase.
std::optional<int> AudioUpdateFlow::onProgress(int percentage)
{
    showProgress(percentage);
    // The transfer spans 25 % to 74 % of the whole.
    if (percentage < 25 || percentage > 74 || currentPhase_ != 2)
        return std::nullopt;
    // 25 gives 0, 50 gives 50 and 74 gives 98, in whole numbers; the closing 100% comes from
    // onPhaseCompleted().
    const int transfer = (percentage - 25) * 100 / 50;
    emit phaseStatusChanged(currentPhase_, QStringLiteral("Transferring firmware (%1%)").arg(transfer));
    return transfer;
}

void AudioUpdateFlow::onPhase(Phase phase, const QString& status)
{
    // The Failed phase leaves the flag as it was, so that onFailed() can still tell that the run
    // broke off while waiting for the device to return.
    if (phase != Phase::Failed)
        awaitingReturn_ = phase == Phase::WaitingForReconnect;
    currentPhase_ = phaseNumber(int(phase));
    statusMessage_ = status;
    emit statusMessageChanged();
    emit currentPhaseChanged();
    emit phaseStatusChanged(currentPhase_, status);
}

void AudioUpdateFlow::onPhaseCompleted(Phase phase, int durationSeconds)
{
    if (phase == Phase::TransferringFirmware)
        emit phaseStatusChanged(2, QStringLiteral("Transferring firmware (100%)"));
    emit phaseTimeUpdated(phaseNumber(int(phase)), durationSeconds, expectedSeconds(phase));
}

bool AudioUpdateFlow::onPhaseProgress(Phase phase, int elapsedSeconds)
{
    const QString text = elapsedText(phase);
    if (text.isEmpty())
        return false;
    emit phaseStatusChanged(phaseNumber(int(phase)), text.arg(elapsedSeconds));
    return true;
}

void AudioUpdateFlow::onComplete(int totalDurationSeconds)
{
    end(QStringLiteral("Update completed successfully!"));
    emit updateCompleted(totalDurationSeconds);
}

void AudioUpdateFlow::onFailed(const QString& errorMessage)
{
    QString message = errorMessage;
    // The flag is read and cleared in one step, so the sentence about the missing device is added
    // once; start() resets it for the next run.
    if (isRunning_ && std::exchange(awaitingReturn_, false)) {
        const QString name = deviceName_.isEmpty() ? QStringLiteral("The bar") : deviceName_;
        message += QStringLiteral(": ") + deviceplace::notBackSentence(name, QStringLiteral("after the update"));
    }
    end(QStringLiteral("Error: %1").arg(message));
    emit updateErrorOccurred(message);
}

// isRunning_ is cleared before any signal, and the callers emit the outcome after this, so a slot
// reacting to the outcome finds the flow free to start again.
void AudioUpdateFlow::end(const QString& status)
{
    isRunning_ = false;
    updateStatus(status);
    emit isRunningChanged();
}

void AudioUpdateFlow::updateStatus(const QString& status)
{
    statusMessage_ = status;
    emit statusMessageChanged();
}
