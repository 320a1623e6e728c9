/*
 * Runs one camera image update at a time: start() claims the flow and hands the image to the
 * camera updater, whose reports then carry it to its end. Phases, upgrade states and progress pass
 * through reports_, which turns them into the numbered lines emitted to the views. A completion, a
 * failure or stop() clears the running state through end(), and reports arriving after that are
 * dropped until the next start().
 */
#include "firmware/cameraupdateflow.h"

#include "logcategories.h"

#include <QDebug>

CameraUpdateFlow::CameraUpdateFlow(CameraFirmwareUpdater* updater, std::function<bool()> barRuns,
                                   firmware::SecondsNow now)
    : updater_(updater)
    , barRuns_(std::move(barRuns))
    , now_(std::move(now))
{
}

void CameraUpdateFlow::start(const QString& firmwarePath, const QString& deviceId)
{
    if (isRunning_) {
        // The running update goes on; the start is refused with words the views show.
        qCWarning(diagnosticUpdater()) << "Camera update already in progress";
        const QString running =
            updater_->deviceName().isEmpty() ? QStringLiteral("a camera") : updater_->deviceName();
        emit cameraUpdateStatusChanged(
            firmware::alreadyRunningMessage(running, deviceId == deviceId_, QStringLiteral("camera")));
        return;
    }
    // Nothing is stored before this check, so a refused start leaves the flow idle and running()
    // still returns nothing.
    if (barRuns_() || updater_->isRunning()) {
        qCWarning(diagnosticUpdater()) << "Camera update refused: the camera updater is busy with a bar update";
        emit cameraUpdateErrorOccurred(firmware::kBusyMessage);
        return;
    }
    // The state is set before startUpdate() because the handlers drop reports while isRunning_ is
    // false: a failure reported from inside that call would otherwise be lost.
    isRunning_ = true;
    startTime_ = now_();
    deviceId_ = deviceId;
    firmwarePath_ = firmwarePath;
    reports_.reset();
    emit isCameraUpdateRunningChanged();
    emit cameraUpdateStatusChanged(QStringLiteral("Starting camera update..."));
    updater_->startUpdate(firmwarePath, deviceId);
}

std::optional<firmware::RunningUpdate> CameraUpdateFlow::running() const
{
    if (!isRunning_)
        return std::nullopt;
    // Once the camera holds its whole image, a stop leaves nothing to stop: the camera applies it and restarts. The
    // camera's own word first: its Installing state reaches this thread queued behind its progress.
    const firmware::UpdateStage stage = reports_.imageOnDevice() || updater_->imageHeld()
                                            ? firmware::UpdateStage::ImageOnDevice
                                            : firmware::UpdateStage::Stoppable;
    return firmware::RunningUpdate{deviceId_, stage, {}, firmwarePath_};
}

void CameraUpdateFlow::stop()
{
    if (!isRunning_)
        return;
    updater_->stopUpdate();
    end();
    emit cameraUpdateStatusChanged(QStringLiteral("Stopped by user"));
}

void CameraUpdateFlow::end()
{
    // firmwarePath_ and startTime_ keep their old values here; running() does not read them while
    // idle, and the next start() overwrites both.
    isRunning_ = false;
    deviceId_.clear();
    emit isCameraUpdateRunningChanged();
}

void CameraUpdateFlow::show(const CameraStageReports::Line& line)
{
    emit cameraPhaseStatusChanged(line.number, line.text, line.progress);
}

void CameraUpdateFlow::onPhase(CameraFirmwareUpdater::Phase phase, const QString& status)
{
    if (!isRunning_)
        return;
    // One phase can give two lines: going from transferring to applying shows phase 2 as
    // "Complete" with -1, then phase 3 "Installing firmware" at 0.
    for (const CameraStageReports::Line& line : reports_.phase(phase, status))
        show(line);
    emit cameraUpdateStatusChanged(status);
}

void CameraUpdateFlow::onComplete()
{
    if (!isRunning_)
        return;
    const int seconds = now_() - startTime_;
    end();
    emit cameraUpdateCompleted(seconds);
    emit cameraUpdateStatusChanged(QStringLiteral("Completed successfully"));
}

void CameraUpdateFlow::onFailed(const QString& errorMessage)
{
    if (!isRunning_)
        return;
    end();
    emit cameraUpdateErrorOccurred(errorMessage);
    emit cameraUpdateStatusChanged(QStringLiteral("Error: ") + errorMessage);
}

void CameraUpdateFlow::onUpgradeState(const QString& id, nmd::fw::UpgradeState state)
{
    if (!isRunning_ || id != deviceId_)
        return;
    if (const std::optional<CameraStageReports::Line> line = reports_.upgradeState(state))
        show(*line);
}

void CameraUpdateFlow::onUpgradeProgress(const QString& id, uchar progress)
{
    if (!isRunning_ || id != deviceId_)
        return;
    // Progress can give no line: after the Installing state, reports of 100 and then 5 show just
    // the 5, under phase 3.
    if (const std::optional<CameraStageReports::Line> line = reports_.upgradeProgress(progress))
        show(*line);
}
