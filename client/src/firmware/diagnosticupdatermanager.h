// The one object through which the firmware views and the command line
// update firmware. It owns an audio updater (DFU) and a camera updater and
// runs three flows on them:
//
//   audio update   a device's audio image from a .pfa bundle (DFU updater);
//                  the plain properties and signals;
//   camera update  a camera image (camera updater); isCameraUpdateRunning and
//                  the camera* signals;
//   bar update     a bar's camera image, the bar's restart and return, then
//                  its audio image; isBarUpdateRunning and the bar* signals.
//
// A bar update and either other flow exclude each other, as they share an
// updater: the refused start fails through its own flow's failure signal.
// An audio and a camera update may run side by side.
//
// A device stays in the registry while its audio image is written (hidraw
// handles are shared: the DFU updater needs none given back), so that a
// refused or failed update leaves it where the user can try again. The audio
// device is addressed by its USB location, and a bar left in its DFU
// bootloader is listed among the audio devices by its own id
// ("7c1a:4061-<location>"), to be updated from the transfer on.
//
// Everything runs on the GUI thread. The DFU updater's and the controller's
// reports arrive queued, the camera updater's directly. Every wait is a
// single-shot timer with the manager as context that is tied to the update
// that armed it, so a late timer of an ended update does nothing. Every delay
// and the seconds clock behind the durations can be set by tests.
#pragma once

#include "firmware/camerafirmwareupdater.h"
#include "firmware/diagnosticfirmwareupdater.h"
#include "norvamd/common.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class CameraDevice;
class DeviceController;
class DeviceViewModel;

class DiagnosticUpdaterManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int currentPhase READ currentPhase NOTIFY currentPhaseChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isBarUpdateRunning READ isBarUpdateRunning NOTIFY isBarUpdateRunningChanged)
    Q_PROPERTY(bool isCameraUpdateRunning READ isCameraUpdateRunning NOTIFY isCameraUpdateRunningChanged)

public:
    // Whole seconds since the epoch; the durations the signals carry are differences of two readings.
    using SecondsClock = std::function<qint64()>;

    // The text of a start refused because another flow holds the updater it needs.
    static inline const QString kBusyMessage = QStringLiteral("Another firmware update is in progress");

    // Makes its own updaters: a DFU updater with the default dfu-util search and a camera updater over `controller`.
    DiagnosticUpdaterManager(DeviceController* controller, DeviceViewModel* viewModel, QObject* parent = nullptr);
    // Takes the updaters given; a null one is made as above.
    DiagnosticUpdaterManager(DeviceController* controller, DeviceViewModel* viewModel,
                             std::unique_ptr<DiagnosticFirmwareUpdater> audioUpdater,
                             std::unique_ptr<CameraFirmwareUpdater> cameraUpdater, QObject* parent = nullptr);
    // Stops both updaters; no end signal follows.
    ~DiagnosticUpdaterManager() override;

    bool isRunning() const { return isRunning_; }
    int currentPhase() const { return currentPhase_; }
    int progress() const { return progress_; }
    QString statusMessage() const { return statusMessage_; }
    bool isBarUpdateRunning() const { return isBarUpdateRunning_; }
    bool isCameraUpdateRunning() const { return isCameraUpdateRunning_; }

    // The delays, in milliseconds, and the poll limit; the defaults are the documented values.
    void setAfterDoneMs(int ms) { afterDoneMs_ = ms; }                 // from the camera's Done to the first poll
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }           // between two polls for the restarting bar
    void setPollLimit(int polls) { pollLimit_ = polls; }               // polls before the bar's restart times out
    void setHidReadyMs(int ms) { hidReadyMs_ = ms; }                   // from the bar's return to its audio stage
    void setSecondsClock(SecondsClock clock);

    DiagnosticFirmwareUpdater* audioUpdater() const { return audioUpdater_.get(); }
    CameraFirmwareUpdater* cameraUpdater() const { return cameraUpdater_.get(); }

    // Whether any of the three flows runs.
    bool isAnyUpdateRunning() const { return isRunning_ || isCameraUpdateRunning_ || isBarUpdateRunning_; }
    // Stops every flow that runs, each as its stop does (the program is about to end).
    void stopAllUpdates();

    // The audio update of a device, or of the selected device.
    Q_INVOKABLE void startUpdate(const QString& pfaFilePath, const QString& deviceId);
    Q_INVOKABLE void stopUpdate();
    // The device pickers of the firmware tab: what to show for the audio devices, the cameras and the bars present
    // ("Select device..." first; a single line saying so when there is none), and the id behind an entry of the
    // list that picker returned last ("" for the first entry and for any index out of range).
    Q_INVOKABLE QStringList getAvailableDevices();
    Q_INVOKABLE QString getDeviceIdByIndex(int index) const;
    Q_INVOKABLE QStringList getAvailableCameraDevices();
    Q_INVOKABLE QString getCameraDeviceIdByIndex(int index) const;
    Q_INVOKABLE void startCameraUpdate(const QString& firmwarePath, const QString& deviceId);
    Q_INVOKABLE QStringList getAvailableBarDevices();
    Q_INVOKABLE QString getBarDeviceIdByIndex(int index) const;
    Q_INVOKABLE void startBarUpdate(const QString& firmwarePath, const QString& deviceId);
    Q_INVOKABLE void startUpdate(const QString& pfaFilePath);
    Q_INVOKABLE void startCameraUpdate(const QString& firmwarePath);
    Q_INVOKABLE void startBarUpdate(const QString& firmwarePath);

    // The local path of a chosen file's URL, every escape decoded ("fw%232.pfa" names "fw#2.pfa"); "" when the URL
    // is not a local file. The firmware views take every path and shown file name from here.
    Q_INVOKABLE QString urlToLocalPath(const QUrl& url) const { return localPath(url); }
    static QString localPath(const QUrl& url);

    // What the pickers and the device listing show for a bar waiting in its DFU bootloader at USB port `port`.
    static QString bootloaderName(const QString& port);

    // The number the views show for a phase of the audio updater: 1 to 5, -1 failed, 0 otherwise.
    static int mapPhaseToNumber(int phase);

signals:
    void logMessageReceived(const QString& timestamp, const QString& level, const QString& message);
    void phaseStatusChanged(int phaseNumber, const QString& phaseStatus);
    void phaseTimeUpdated(int phaseNumber, int actualDuration, int expectedDuration);
    void updateCompleted(int totalSeconds);
    void updateErrorOccurred(const QString& errorMessage);
    void isRunningChanged();
    void currentPhaseChanged();
    void progressChanged();
    void statusMessageChanged();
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
    void isCameraUpdateRunningChanged();
    void cameraPhaseStatusChanged(int phaseNumber, const QString& phaseStatus, int progressPercent);
    void cameraUpdateCompleted(int totalSeconds);
    void cameraUpdateErrorOccurred(const QString& errorMessage);
    void cameraUpdateStatusChanged(const QString& status);

private:
    using AudioPhase = DiagnosticFirmwareUpdater::Phase;
    using CameraPhase = CameraFirmwareUpdater::Phase;

    // What sets one picker apart from the others: its test, its display text and its log words.
    struct PickerKind;
    // Lists the devices of `kind` into `ids` and returns what to show for them.
    QStringList pickDevices(const PickerKind& kind, QStringList& ids);

    void connectReports();
    // The selected device's id for a start of `flow` ("camera update"); empty, with the reason logged, when none.
    QString selectedDevice(const QString& flow, const QString& shownFlow) const;
    int now() const;
    void updateStatus(const QString& status);

    bool inBarAudioStage() const { return isBarUpdateRunning_ && barCameraPhaseDone_; }
    bool inBarCameraStage() const { return isBarUpdateRunning_ && !barCameraPhaseDone_; }
    // Runs `step` after `ms` if the same bar update is still running then.
    void afterInBarUpdate(int ms, void (DiagnosticUpdaterManager::*step)());
    void endBarUpdate(const QString& errorMessage);

    // The audio updater's reports.
    void onAudioLog(const QString& timestamp, const QString& level, const QString& message);
    void onAudioProgress(int percentage);
    void onAudioPhase(DiagnosticFirmwareUpdater::Phase phase, const QString& status);
    void onAudioPhaseCompleted(DiagnosticFirmwareUpdater::Phase phase, int durationSeconds);
    void onAudioPhaseProgress(DiagnosticFirmwareUpdater::Phase phase, int elapsedSeconds);
    void onAudioComplete(int totalDurationSeconds);
    void onAudioFailed(const QString& errorMessage);
    // The camera updater's reports.
    void onCameraLog(const QString& timestamp, const QString& level, const QString& message);
    void onCameraProgress(int percentage);
    void onCameraPhase(CameraFirmwareUpdater::Phase phase, const QString& status);
    void onCameraComplete();
    void onCameraFailed(const QString& errorMessage);
    // The controller's reports.
    void onUpgradeState(const QString& id, nmd::fw::UpgradeState state);
    void onUpgradeProgress(const QString& id, uchar progress);
    void onBarUpgradeState(const QString& id, nmd::fw::UpgradeState state);

    // The bar update's steps after its camera stage.
    void startPolling();
    void pollForBarDevice();
    // The first listed device with the bar's serial number and its interfaces ("uac", and "uvc" unless it is
    // the audio-only model); "" when there is none.
    QString findReadyBar(const QStringList& deviceIds) const;
    // Whether the bar's camera part is still there as when the update began: it has not left the registry, and
    // the bar is listed with it or the registry withholds the bar's details (while an upgrade settles).
    bool barCameraPartPresent(const QStringList& deviceIds, const QString& readyBarId) const;
    void startBarAudioUpdate();
    // The location part of the device id in a details map; "" when there is none.
    static QString detailsLocation(const QVariantMap& details);

    QPointer<DeviceController> deviceController_;
    QPointer<DeviceViewModel> viewModel_;
    std::unique_ptr<DiagnosticFirmwareUpdater> audioUpdater_;
    std::unique_ptr<CameraFirmwareUpdater> cameraUpdater_;
    bool isRunning_ = false;
    int currentPhase_ = 0;
    int progress_ = 0;
    QString statusMessage_ = QStringLiteral("Ready");
    QStringList audioDeviceIds_;
    QStringList cameraDeviceIds_;
    QStringList barDeviceIds_;
    bool isBarUpdateRunning_ = false;
    QString barFirmwarePath_;
    QString barDeviceId_;
    QString barSerialNumber_;
    QString barVidPid_;
    int barCameraStartTime_ = 0;
    int barUpdateStartTime_ = 0;
    bool barCameraPhaseDone_ = false;
    int barPollAttempts_ = 0;
    bool barDeviceDisconnected_ = false;
    bool isCameraUpdateRunning_ = false;
    int cameraStartTime_ = 0;
    int cameraPhaseNumber_ = 0;
    QString cameraDeviceId_;
    int cameraStageCount_ = 0;
    int cameraStageCountSeen_ = 0;
    int cameraUpgradeState_ = 0;

    // Which bar update a timer belongs to; each start takes the next number.
    quint64 barGeneration_ = 0;
    // The bar's camera part as the registry held it at the start; the restart has begun once it is gone.
    QPointer<CameraDevice> barCameraPart_;
    bool barCameraPartKnown_ = false;

    int afterDoneMs_ = 8000;
    int pollIntervalMs_ = 1000;
    int pollLimit_ = 60;
    int hidReadyMs_ = 15000;
    SecondsClock secondsClock_;
};
