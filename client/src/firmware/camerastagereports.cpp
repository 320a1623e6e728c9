#include "firmware/camerastagereports.h"

namespace {

// The camera phase's number and the text shown for it; `status` where the updater's own text is shown.
std::pair<int, QString> phaseDisplay(CameraFirmwareUpdater::Phase phase, const QString& status)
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

const QString kComplete = QStringLiteral("Complete");

} // namespace

QList<CameraStageReports::Line> CameraStageReports::phase(CameraFirmwareUpdater::Phase phase, const QString& status)
{
    QList<Line> lines;
    auto [number, text] = phaseDisplay(phase, status);
    // A phase is complete once the next has begun: a failure or a stop ends it where it stood, and its line keeps
    // what it last showed.
    if (phaseNumber_ >= 1 && phaseNumber_ <= 3 && number >= 1)
        lines.append({phaseNumber_, kComplete, -1});
    // The update completes once the camera is back from the restart shown.
    if (phase == CameraFirmwareUpdater::Phase::Complete && restartShown_)
        return {{number, kComplete, -1}};
    phaseNumber_ = number;
    ++stageCount_;
    lines.append({number, text, 0});
    return lines;
}

std::optional<CameraStageReports::Line> CameraStageReports::upgradeState(nmd::fw::UpgradeState state)
{
    upgradeState_ = state;
    if (state == nmd::fw::UpgradeState::Uploading || state == nmd::fw::UpgradeState::Installing)
        ++stageCount_;
    if (state == nmd::fw::UpgradeState::Installing) {
        imageOnDevice_ = true;
        return Line{2, kComplete, -1};
    }
    // Installed: the camera restarts, and the update waits for it to come back.
    if (state == nmd::fw::UpgradeState::Done) {
        imageOnDevice_ = true;
        restartShown_ = true;
        return Line{4, QStringLiteral("Device rebooting..."), -1};
    }
    return std::nullopt;
}

std::optional<CameraStageReports::Line> CameraStageReports::upgradeProgress(uchar progress)
{
    if (stageCountSeen_ != stageCount_) {
        stageCountSeen_ = stageCount_;
        return std::nullopt;
    }
    if (upgradeState_ == nmd::fw::UpgradeState::Uploading)
        return Line{2, QStringLiteral("Transferring to device"), progress};
    if (upgradeState_ == nmd::fw::UpgradeState::Installing)
        return Line{3, QStringLiteral("Installing firmware"), progress};
    return std::nullopt;
}
