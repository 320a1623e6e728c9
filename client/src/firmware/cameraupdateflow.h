// The camera update: a camera image, from a .bin image or from the camera image inside a .pfa bundle, written into
// a camera or into a bar's camera part through the camera updater. It holds isCameraUpdateRunning and emits the
// camera signals.
//
// The update manager routes the camera updater's reports here directly and the controller's upgrade states and
// progress queued; each is handled only while this update runs, and the controller's only for its device.
#pragma once

#include "firmware/camerastagereports.h"
#include "firmware/updateflow.h"
#include "norvamd/camerafirmwareupdater.h"
#include "norvamd/common.h"

#include <QObject>
#include <QString>

#include <optional>

class CameraUpdateFlow : public QObject
{
    Q_OBJECT

public:
    // `barRuns` tells whether the bar update holds the camera updater: a start is refused then.
    CameraUpdateFlow(CameraFirmwareUpdater* updater, std::function<bool()> barRuns, firmware::SecondsNow now);

    bool isRunning() const { return isRunning_; }

    void start(const QString& firmwarePath, const QString& deviceId);
    // Stops the update if it runs, as the program ends.
    void stop();
    // The update while it runs: until the camera holds its whole image, a stop leaves it with the firmware it had;
    // from its install on, until it is back from its restart, it applies the image by itself.
    std::optional<firmware::RunningUpdate> running() const;

    // The camera updater's reports.
    void onPhase(CameraFirmwareUpdater::Phase phase, const QString& status);
    void onComplete();
    void onFailed(const QString& errorMessage);
    // The controller's reports.
    void onUpgradeState(const QString& id, nmd::fw::UpgradeState state);
    void onUpgradeProgress(const QString& id, uchar progress);

signals:
    void isCameraUpdateRunningChanged();
    void cameraPhaseStatusChanged(int phaseNumber, const QString& phaseStatus, int progressPercent);
    void cameraUpdateCompleted(int totalSeconds);
    void cameraUpdateErrorOccurred(const QString& errorMessage);
    void cameraUpdateStatusChanged(const QString& status);

private:
    void end();
    void show(const CameraStageReports::Line& line);

    CameraFirmwareUpdater* updater_;
    std::function<bool()> barRuns_;
    firmware::SecondsNow now_;
    bool isRunning_ = false;
    int startTime_ = 0;
    QString deviceId_;
    QString firmwarePath_;
    CameraStageReports reports_;
};
