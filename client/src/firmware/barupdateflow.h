// The combined bar update: the bar's camera image first (camera updater), then the bar's restart and return, then
// its audio image (DFU updater), all from one .pfa bundle. It holds isBarUpdateRunning and emits the bar signals:
// the bar-camera ones until its camera stage ends, the bar-audio ones after it. The audio-only bar goes straight
// to its audio stage.
//
// The camera stage ends on the camera updater's completion or failure, or on the bar's Done upgrade state. The
// restart is then watched by polling the registry: first for the bar's camera part to leave, then for the bar to
// come back with its interfaces announced, under a possibly new id. The bar is found again as every view and ending
// finds its device (deviceplace::listedAs): by each part's product and own serial number, and by its ports where
// another device reports that serial number too; never the first listed device of its serial number.
//
// Every stage ends within its bound: the camera stage once it has heard nothing of the camera's update for the
// camera's quiet time (a camera that took its start and then went, unplugged with its bar, tells nothing more: its
// upload's own watchdog has nothing to watch), the restart after its polls, the pause after its time, the audio
// stage with the DFU updater's phases. A start while an update runs is refused with words (barUpdateStatusChanged).
//
// The update manager routes the updaters' and the controller's reports here; each is handled only in the stage it
// belongs to. Every wait is a single-shot timer with this flow as context that is tied to the update that armed it,
// so a late timer of an ended update does nothing.
#pragma once

#include "firmware/camerastagereports.h"
#include "firmware/updateflow.h"
#include "viewmodel/deviceplace.h"
#include "norvamd/camerafirmwareupdater.h"
#include "norvamd/common.h"
#include "norvamd/diagnosticfirmwareupdater.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class DeviceController;

class BarUpdateFlow : public QObject
{
    Q_OBJECT

public:
    // `otherFlowRuns` tells whether the audio or the camera update runs: they share this flow's updaters.
    BarUpdateFlow(DeviceController* controller, DiagnosticFirmwareUpdater* audioUpdater,
                  CameraFirmwareUpdater* cameraUpdater, std::function<bool()> otherFlowRuns,
                  firmware::SecondsNow now);

    bool isRunning() const { return isRunning_; }
    bool inAudioStage() const { return isRunning_ && cameraPhaseDone_; }
    bool inCameraStage() const { return isRunning_ && !cameraPhaseDone_; }

    // The delays, in milliseconds, and the poll limit.
    void setAfterDoneMs(int ms) { afterDoneMs_ = ms; }
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }
    void setPollLimit(int polls) { pollLimit_ = polls; }
    void setHidReadyMs(int ms) { hidReadyMs_ = ms; }
    // How long the camera stage may hear nothing of the camera's update before it gives up on the camera.
    void setCameraQuietMs(int ms) { cameraQuietMs_ = ms; }

    void start(const QString& firmwarePath, const QString& deviceId);
    // Stops the update if it runs, as the program ends.
    void stop();
    // The update while it runs: its camera stage and the bar's restart leave the bar's own firmware as it was; its
    // audio stage goes as the DFU updater's does.
    std::optional<firmware::RunningUpdate> running() const;

    // The camera updater's reports, for the camera stage.
    void onCameraPhase(CameraFirmwareUpdater::Phase phase, const QString& status);
    void onCameraComplete();
    void onCameraFailed(const QString& errorMessage);
    // The controller's reports, for the camera stage.
    void onUpgradeState(const QString& id, nmd::fw::UpgradeState state);
    void onUpgradeProgress(const QString& id, uchar progress);
    // The DFU updater's reports, numbered as the audio update numbers them, for the audio stage. An end returns
    // whether it was this update's.
    void onAudioTransfer(int percentage);
    void onAudioPhase(int phaseNumber, const QString& status);
    void onAudioPhaseTime(int phaseNumber, int actualSeconds, int expectedSeconds);
    bool onAudioComplete();
    bool onAudioFailed(const QString& errorMessage);

signals:
    void isBarUpdateRunningChanged();
    void barCameraStatusChanged(const QString& status);
    void barCameraTimeUpdated(int duration);
    void barCameraPhaseStatusChanged(int phaseNumber, const QString& phaseStatus, int progressPercent);
    void barPhaseStatusChanged(int phaseNumber, const QString& phaseStatus);
    void barPhaseTimeUpdated(int phaseNumber, int actualDuration, int expectedDuration);
    void barAudioProgressChanged(int percentage);
    void barUpdateCompleted(int totalSeconds);
    void barUpdateErrorOccurred(const QString& errorMessage);
    void barUpdateStatusChanged(const QString& status);

private:
    // Runs `step` after `ms` if the same bar update is still running then.
    void afterInUpdate(int ms, void (BarUpdateFlow::*step)());
    void end();
    void fail(const QString& errorMessage);
    void showCameraLine(const CameraStageReports::Line& line);
    // The camera stage heard of the camera's update: its quiet time begins anew.
    void cameraHeardOf();
    void cameraStageQuiet();

    // The steps after the camera stage.
    void startPolling();
    void pollForBarDevice();
    // The polls are spent: the update fails with `told`, which names the device (%1) and the wait (%2, seconds).
    void timeOut(const char* waitingFor, qsizetype devicesSeen, const QString& told);
    // Where the bar updated is on the USB bus now, and the id under which the device list holds it ("" where it is
    // not listed as itself, or cannot be told apart from another device).
    // Each is given the ids the registry lists now.
    deviceplace::DevicePlace barPlace(const QStringList& deviceIds) const;
    // Whether the bar updated is listed with its audio interface but without its camera part.
    bool barListedWithoutCamera(const QStringList& deviceIds) const;
    // The bar updated, listed with its interfaces ("uac", and "uvc" unless it is the audio-only model); "" when it
    // is not (yet).
    QString findReadyBar(const QStringList& deviceIds) const;
    // Whether the bar's camera part is still there as when the update began: it has not left the registry, and
    // the bar is listed with it or the registry withholds the bar's details (while an upgrade settles).
    bool cameraPartPresent(const QStringList& deviceIds, const QString& readyBarId) const;
    // The audio stage: the bundle to the DFU updater for the bar as it came back.
    void startBarAudioUpdate();

    QPointer<DeviceController> deviceController_;
    DiagnosticFirmwareUpdater* audioUpdater_;
    CameraFirmwareUpdater* cameraUpdater_;
    std::function<bool()> otherFlowRuns_;
    firmware::SecondsNow now_;

    bool isRunning_ = false;
    QString firmwarePath_;
    QString deviceId_;
    QString serialNumber_;
    // The bar as it was when the update started: its parts' products, serial numbers and ports.
    deviceplace::DeviceTrace trace_;
    // As the window names the bar at the start ("" when its details gave none).
    QString barName_;
    QString vidPid_;
    int cameraStartTime_ = 0;
    int updateStartTime_ = 0;
    bool cameraPhaseDone_ = false;
    // The DFU updater was started for the bar's own image: once it no longer runs, its outcome is on its way here.
    bool audioStarted_ = false;
    int pollAttempts_ = 0;
    bool deviceDisconnected_ = false;
    CameraStageReports cameraReports_;
    // Which bar update a timer belongs to; each start takes the next number.
    quint64 generation_ = 0;
    // The bar's camera part as the registry held it at the start (its deviceObject()); the restart has begun
    // once it is gone.
    QPointer<QObject> cameraPart_;
    bool cameraPartKnown_ = false;

    int afterDoneMs_ = 8000;
    int pollIntervalMs_ = 1000;
    int pollLimit_ = 60;
    int hidReadyMs_ = 15000;
    // Beyond the camera upload's own watchdog (60 s without progress), so that it speaks first where it watches.
    int cameraQuietMs_ = 90000;
    QTimer* cameraWatch_ = nullptr;
};
