// The one object through which the firmware views and the command line
// update firmware. It owns an audio updater (DFU) and a camera updater and
// drives three flows on them, each a class of its own:
//
//   audio update   a device's audio image from a .pfa bundle (AudioUpdateFlow);
//                  the plain properties and signals;
//   camera update  a camera image (CameraUpdateFlow); isCameraUpdateRunning
//                  and the camera* signals;
//   bar update     a bar's camera image, the bar's restart and return, then
//                  its audio image (BarUpdateFlow); isBarUpdateRunning and the
//                  bar* signals.
//
// The manager routes the updaters' and the controller's reports to the flows
// and passes the flows' signals on as its own; the device pickers of the
// firmware tab are DevicePickers'. A bar update and either other flow exclude
// each other, as they share an updater: the refused start fails through its
// own flow's failure signal. An audio and a camera update may run side by side.
//
// The short forms of the starts act on the device selected in the main
// window, which the application hands in through setSelectedDeviceId().
//
// Everything runs on the GUI thread. The DFU updater's and the controller's
// reports arrive queued, the camera updater's directly. Every delay and the
// seconds clock behind the durations can be set by tests.
#pragma once

#include "firmware/audioupdateflow.h"
#include "firmware/barupdateflow.h"
#include "firmware/cameraupdateflow.h"
#include "firmware/devicepickers.h"
#include "firmware/updateending.h"
#include "firmware/updateflow.h"
#include "norvamd/camerafirmwareupdater.h"
#include "norvamd/common.h"
#include "norvamd/diagnosticfirmwareupdater.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <array>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class DeviceController;

class DiagnosticUpdaterManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int currentPhase READ currentPhase NOTIFY currentPhaseChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isBarUpdateRunning READ isBarUpdateRunning NOTIFY isBarUpdateRunningChanged)
    Q_PROPERTY(bool isCameraUpdateRunning READ isCameraUpdateRunning NOTIFY isCameraUpdateRunningChanged)
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY failureReasonChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureReasonChanged)
    Q_PROPERTY(QString bootloaderNotice READ bootloaderNotice NOTIFY bootloaderNoticeChanged)
    // The bars of the notice, each {"deviceId", "name", "button"}, in the order the notice names them: the audio update
    // of a bar in its bootloader is started with its id (startUpdate), from the notice's button of that text
    // (firmware::updateBarButton).
    Q_PROPERTY(QVariantList bootloaderTargets READ bootloaderTargets NOTIFY bootloaderNoticeChanged)

public:
    // Whole seconds since the epoch; the durations the signals carry are differences of two readings.
    using SecondsClock = std::function<qint64()>;

    // The text of a start refused because another flow holds the updater it needs.
    static inline const QString kBusyMessage = firmware::kBusyMessage;

    // Makes its own updaters: a DFU updater with the default dfu-util search and a camera updater over `controller`.
    explicit DiagnosticUpdaterManager(DeviceController* controller, QObject* parent = nullptr);
    // Takes the updaters given; a null one is made as above.
    DiagnosticUpdaterManager(DeviceController* controller, std::unique_ptr<DiagnosticFirmwareUpdater> audioUpdater,
                             std::unique_ptr<CameraFirmwareUpdater> cameraUpdater, QObject* parent = nullptr);
    // Stops both updaters; no end signal follows.
    ~DiagnosticUpdaterManager() override;

    bool isRunning() const { return audio_->isRunning(); }
    int currentPhase() const { return audio_->currentPhase(); }
    int progress() const { return audio_->progress(); }
    QString statusMessage() const { return audio_->statusMessage(); }
    bool isBarUpdateRunning() const { return bar_->isRunning(); }
    bool isCameraUpdateRunning() const { return camera_->isRunning(); }
    // Why the update that failed last was refused, as a line of its own beside its error message (a refused bundle:
    // which member, which rule), its control characters escaped, then where its device is now; set before the error
    // signal, "" when nothing more is told, and again from the next start of any flow. Where the device is follows
    // the bus as devices come and go until then (failureReasonChanged).
    QString failureReason() const { return failureReason_; }
    // The error message of the update that failed last as it stands now: the message its failure was told with,
    // unless the camera it updated has come back since with a firmware version other than the one it had (its update
    // took after all), which the message then tells. "" from the next start of any flow.
    QString failureMessage() const { return failureMessage_; }

    // Where the updates' user is (the window, or a command line) and how the program is started there: an update
    // that fails while its bar waits in its DFU bootloader says so, in the words of a stop there, with how to
    // update it again from that place; the lines go to the log (and, at a command line, to standard error, after
    // the failure's own lines) and into failureReason.
    void setFrontEnd(const firmware::FrontEnd& place);
    const firmware::FrontEnd& frontEnd() const { return frontEnd_; }
    // What the window's notice says while bars wait in their DFU bootloader (which the device list does not hold),
    // whatever else it lists: where each is and how to update it; "" while none waits. Read again whenever the
    // controller tells that USB devices came or went, and at the end of an update of the DFU updater.
    QString bootloaderNotice() const { return bootloaderNotice_; }
    QVariantList bootloaderTargets() const { return bootloaderTargets_; }
    Q_INVOKABLE void refreshBootloaders();

    // The device selected in the main window ("" for none), which the short forms of the starts update.
    QString selectedDeviceId() const { return selectedDeviceId_; }
    void setSelectedDeviceId(const QString& deviceId) { selectedDeviceId_ = deviceId; }

    // The delays, in milliseconds, and the poll limit; the defaults are the documented values.
    void setAfterDoneMs(int ms) { bar_->setAfterDoneMs(ms); }             // from the camera's Done to the first poll
    void setPollIntervalMs(int ms) { bar_->setPollIntervalMs(ms); }       // between two polls for the restarting bar
    void setPollLimit(int polls) { bar_->setPollLimit(polls); }           // polls before the bar's restart times out
    void setHidReadyMs(int ms) { bar_->setHidReadyMs(ms); }               // from the bar's return to its audio stage
    void setCameraQuietMs(int ms) { bar_->setCameraQuietMs(ms); } // the bar's camera stage's wait for news of it
    void setSecondsClock(SecondsClock clock);

    DiagnosticFirmwareUpdater* audioUpdater() const { return audioUpdater_.get(); }
    CameraFirmwareUpdater* cameraUpdater() const { return cameraUpdater_.get(); }

    // Whether any of the three flows runs.
    bool isAnyUpdateRunning() const { return isRunning() || isCameraUpdateRunning() || isBarUpdateRunning(); }
    // Stops every flow that runs, each as its stop does (the program is about to end).
    void stopAllUpdates();
    // The flows that run, with how far each has brought its device.
    QList<firmware::RunningUpdate> runningUpdates() const;

    // The audio update of a device, or of the selected device.
    Q_INVOKABLE void startUpdate(const QString& pfaFilePath, const QString& deviceId)
    {
        setFailureReason({});
        rememberDfuDevice(deviceId);
        start(Flow::Audio, pfaFilePath, deviceId, [&] { audio_->start(pfaFilePath, deviceId); });
    }
    Q_INVOKABLE void stopUpdate() { audio_->stop(); }
    // The device pickers of the firmware tab: what to show for the audio devices, the cameras and the bars present
    // ("Select device..." first; a single line saying so when there is none), and the id under which the device of
    // an entry of the list that picker returned last is listed now ("" for the first entry, for any index out of range
    // and for a device no longer there as it was listed: DevicePickers).
    Q_INVOKABLE QStringList getAvailableDevices() { return pickers_.audioDevices(); }
    Q_INVOKABLE QString getDeviceIdByIndex(int index) const { return pickers_.audioDeviceId(index); }
    Q_INVOKABLE QStringList getAvailableCameraDevices() { return pickers_.cameraDevices(); }
    Q_INVOKABLE QString getCameraDeviceIdByIndex(int index) const { return pickers_.cameraDeviceId(index); }
    Q_INVOKABLE void startCameraUpdate(const QString& firmwarePath, const QString& deviceId)
    {
        setFailureReason({});
        start(Flow::Camera, firmwarePath, deviceId, [&] { camera_->start(firmwarePath, deviceId); });
    }
    Q_INVOKABLE QStringList getAvailableBarDevices() { return pickers_.barDevices(); }
    Q_INVOKABLE QString getBarDeviceIdByIndex(int index) const { return pickers_.barDeviceId(index); }
    Q_INVOKABLE void startBarUpdate(const QString& firmwarePath, const QString& deviceId)
    {
        setFailureReason({});
        rememberDfuDevice(deviceId);
        start(Flow::Bar, firmwarePath, deviceId, [&] { bar_->start(firmwarePath, deviceId); });
    }
    Q_INVOKABLE void startUpdate(const QString& pfaFilePath);
    Q_INVOKABLE void startCameraUpdate(const QString& firmwarePath);
    Q_INVOKABLE void startBarUpdate(const QString& firmwarePath);

    // The device the last update of a flow ("audio", "camera" or "bar") was started for, whichever view started it:
    // its id in the device list as the start named it; "" for none yet. Valid at the start only: the device may be
    // listed as another id by the update's end, and another device as this one (updateStarted).
    Q_INVOKABLE QString updatedDeviceId(const QString& flow) const;

    // The local path of a chosen file's URL, every escape decoded ("fw%232.pfa" names "fw#2.pfa"); "" when the URL
    // is not a local file. The firmware views take every path and shown file name from here.
    Q_INVOKABLE QString urlToLocalPath(const QUrl& url) const { return localPath(url); }
    static QString localPath(const QUrl& url) { return url.toLocalFile(); }

    // What the pickers and the device listing show for a bar waiting in its DFU bootloader at USB port `port`.
    static QString bootloaderName(const QString& port) { return DevicePickers::bootloaderName(port); }

    // The number the views show for a phase of the audio updater: 1 to 5, -1 failed, 0 otherwise.
    static int mapPhaseToNumber(int phase) { return AudioUpdateFlow::phaseNumber(phase); }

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
    void failureReasonChanged();
    void bootloaderNoticeChanged();
    // An update of `flow` ("audio", "camera", "bar") starts for the device updatedDeviceId(flow) names, whichever view
    // started it; told before anything of it (a refusal's failure too). A view of one device decides here, while
    // that id names the device the start meant, whether the update's ends are its device's.
    void updateStarted(const QString& flow);

private:
    using AudioPhase = DiagnosticFirmwareUpdater::Phase;

    enum class Flow { Audio, Camera, Bar };
    // The device a flow updates, as it was listed when its update started, and the file it updates from: what
    // its ending finds again on the bus.
    struct Traced
    {
        deviceplace::DeviceTrace trace;
        QString firmwarePath;
        // The furthest its update came (noteStages).
        firmware::UpdateStage reached = firmware::UpdateStage::Stoppable;
        // Something of the update reached the device: its camera image, or the DFU command.
        bool sent = false;
        // Its failure was told with the device away from itself (firmware::EndedUpdate::toldAway).
        bool toldAway = false;
    };
    // Runs a flow's `start`, keeping its device's trace unless that flow runs already (a refused second start).
    void start(Flow flow, const QString& firmwarePath, const QString& deviceId, const std::function<void()>& start);
    bool flowRuns(Flow flow) const;
    // The lines that tell where the device of `flow` is now, read from the bus, and what to do from the user's front
    // end (firmware::placeLines); none for a start refused before anything was sent.
    // `updated`, where given: whether the device is back as itself with a version other than its traced one (a
    // camera's, or a bar's camera part's where that was updated as a camera).
    QStringList endingPlace(Flow flow, bool* updated = nullptr);
    // The failure's message as it stands with the device `updated` or not.
    QString messageNow(Flow flow, bool updated) const;
    void noteStages();
    // The firmware versions of device `id` given after its update took its trace, and before anything reached it:
    // its details may come later than its start, as under load.
    void takeLateDetails(const QString& id);
    // Marks those of `flows` that run as having sent something to their device.
    void noteSent(std::initializer_list<Flow> flows);
    // The failure told last, its place read again.
    void refreshFailurePlace();
    // Where `trace`'s device is now on the bus, named as the registry lists it.
    deviceplace::DevicePlace locate(const deviceplace::DeviceTrace& trace) const;
    // Tells a flow's failure: where its device is now goes into failureReason (after the updater's own reason) before
    // `signal` carries `message`, and to the log after it (the command line prints it below the failure's lines).
    void tellFailure(Flow flow, const QString& message, void (DiagnosticUpdaterManager::*signal)(const QString&));
    // A camera update that completed with the camera not back as itself (in its recovery mode) has failed.
    void onCameraComplete();

    // Passes each flow's signals on as the manager's own.
    void forwardSignals();
    void connectReports();
    // The selected device's id for a start of `flow` ("camera update"); empty, with the reason logged, when none.
    QString selectedDevice(const QString& flow, const QString& shownFlow) const;
    int now() const;
    void setFailureReason(const QString& reason);
    // Keeps the name of the device that an update of the DFU updater is started for, as the window names it, while
    // the device library still holds it: the bar leaves for its bootloader during the update.
    void rememberDfuDevice(const QString& deviceId);

    // The audio updater's reports: the audio update sees every one but the end of the bar's audio stage, which is
    // the bar update's alone.
    void onAudioLog(const QString& timestamp, const QString& level, const QString& message);
    void onAudioProgress(int percentage);
    void onAudioPhase(AudioPhase phase, const QString& status);
    void onAudioPhaseCompleted(AudioPhase phase, int durationSeconds);
    void onAudioPhaseProgress(AudioPhase phase, int elapsedSeconds);
    void onAudioComplete(int totalDurationSeconds);
    void onAudioFailed(const QString& errorMessage);

    QPointer<DeviceController> deviceController_;
    std::unique_ptr<DiagnosticFirmwareUpdater> audioUpdater_;
    std::unique_ptr<CameraFirmwareUpdater> cameraUpdater_;
    SecondsClock secondsClock_;
    QString selectedDeviceId_;
    QString failureReason_;
    // The failure told last, for its place to be read again: its flow (none for a start refused before anything
    // was sent, and from the next start) and the words above its place.
    std::optional<Flow> placedFailure_;
    QStringList failureWords_;
    // The message the failure told last was told with, and the one it stands as now.
    QString failureToldWith_;
    QString failureMessage_;
    firmware::FrontEnd frontEnd_;
    QString dfuDeviceName_;
    QString bootloaderNotice_;
    // A refresh of the bootloaders waits in the event loop: the changes told meanwhile (a scan for each of many
    // devices that came or went at once) take one read of the bus.
    bool bootloadersDue_ = false;
    void refreshBootloadersSoon();
    std::array<Traced, 3> traced_;
    // The device each flow's last start was for (updatedDeviceId).
    std::array<QString, 3> startedFor_;
    // A flow's start runs: what fails now was refused before anything reached the device.
    bool starting_ = false;
    QVariantList bootloaderTargets_;
    // The flows and the pickers use the updaters above, which outlive them.
    std::unique_ptr<AudioUpdateFlow> audio_;
    std::unique_ptr<CameraUpdateFlow> camera_;
    std::unique_ptr<BarUpdateFlow> bar_;
    DevicePickers pickers_;
};
