// The phases of a camera image being written, numbered and worded as the firmware views show them, from the camera
// updater's phases and the controller's upgrade states and progress. The camera update and the bar update's camera
// stage each keep one, started afresh with each update.
//
// The views number the phases 1 extracting, 2 transferring, 3 installing, 4 rebooting, -1 failed; a phase's line
// carries its progress in percent, -1 for "Complete".
#pragma once

#include "norvamd/camerafirmwareupdater.h"
#include "norvamd/common.h"

#include <QList>
#include <QString>

#include <optional>

class CameraStageReports
{
public:
    struct Line
    {
        int number;
        QString text;
        int progress;
    };

    void reset() { *this = CameraStageReports(); }

    // A new phase of the camera updater: "Complete" for the phase it ends (1 to 3) when the update goes on, then the
    // new phase's line; its completion, once the restart has been shown, marks the restart complete. A failure or a
    // stop marks nothing complete.
    QList<Line> phase(CameraFirmwareUpdater::Phase phase, const QString& status);
    // An upgrade state of the device: the transfer's "Complete" once it installs, the restart once it is done.
    std::optional<Line> upgradeState(nmd::fw::UpgradeState state);
    // The device holds its whole image: it installs it, or has and restarts.
    bool imageOnDevice() const { return imageOnDevice_; }
    // The device's progress in its transfer or install; none for the first report after a change of stage, which
    // still belongs to the stage before.
    std::optional<Line> upgradeProgress(uchar progress);

private:
    int phaseNumber_ = 0;
    int stageCount_ = 0;
    int stageCountSeen_ = 0;
    nmd::fw::UpgradeState upgradeState_ = nmd::fw::UpgradeState(0);
    bool imageOnDevice_ = false;
    bool restartShown_ = false;
};
