// The audio update: a device's audio image written from a .pfa bundle through the DFU updater. It holds the
// firmware views' plain properties (running, phase, progress, status) and emits the plain signals.
//
// The device stays in the registry while its image is written (hidraw handles are shared: the DFU updater needs
// none given back), so that a refused or failed update leaves it where the user can try again. It is addressed by
// its USB location; a bar left in its DFU bootloader is addressed by its own id ("7c1a:4061-<location>").
//
// The update manager routes the DFU updater's reports here, queued: the phase reports always, the end unless the
// bar update writes its audio image at the time. The plain progress also shows the camera updater's.
#pragma once

#include "firmware/updateflow.h"
#include "norvamd/diagnosticfirmwareupdater.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class DeviceController;

// What the DFU updater is handed for a device: the VID:PID its DFU-mode report goes to, and its USB location. Both
// are empty unless the "id" of the device's details is a well-formed "vid:pid-location": without its own id and
// place, another device that carries the updater's default id could be written to.
struct AudioTarget
{
    static AudioTarget of(const QVariantMap& details);
    bool isComplete() const { return !vidPid.isEmpty() && !location.isEmpty(); }

    QString vidPid;
    QString location;
};

class AudioUpdateFlow : public QObject
{
    Q_OBJECT

public:
    using Phase = DiagnosticFirmwareUpdater::Phase;

    // `barRuns` tells whether the bar update holds the DFU updater: a start is refused then.
    AudioUpdateFlow(DeviceController* controller, DiagnosticFirmwareUpdater* updater, std::function<bool()> barRuns);

    bool isRunning() const { return isRunning_; }
    int currentPhase() const { return currentPhase_; }
    int progress() const { return progress_; }
    QString statusMessage() const { return statusMessage_; }

    void start(const QString& pfaFilePath, const QString& deviceId);
    void stop();
    // The update while it runs, until the DFU updater has ended its run: from then on only a bar that its failure
    // left in the DFU bootloader, whose outcome is still to be told.
    std::optional<firmware::RunningUpdate> running() const;
    // The stage of an update the DFU updater was started for: while it runs, stageOf(); once its run has ended and
    // its outcome is still on its way, InBootloader for a bar its failure left there, else none (the update is over).
    static std::optional<firmware::UpdateStage> dfuStage(const DiagnosticFirmwareUpdater& updater);
    // Whether the updater's run has sent the bar the DFU-mode command and the bar is still at its port as itself
    // (firmware::RunningUpdate::sentToBootloader).
    static bool sentToBootloader(const DiagnosticFirmwareUpdater& updater);

    // The number the views show for a phase of the DFU updater: 1 to 5, -1 failed, 0 otherwise.
    static int phaseNumber(int phase);
    // The seconds a phase is expected to take.
    static int expectedSeconds(Phase phase);

    // The DFU updater's reports. A progress inside the transfer returns the transfer's own percentage; a phase's
    // elapsed time returns whether the phase reports one.
    std::optional<int> onProgress(int percentage);
    void onPhase(Phase phase, const QString& status);
    void onPhaseCompleted(Phase phase, int durationSeconds);
    bool onPhaseProgress(Phase phase, int elapsedSeconds);
    void onComplete(int totalDurationSeconds);
    // A bar that has applied its image and is not back within the DFU updater's bound is named, with what to do.
    void onFailed(const QString& errorMessage);
    // A progress of any updater, shown in the plain progress.
    void showProgress(int percentage);

signals:
    void isRunningChanged();
    void currentPhaseChanged();
    void progressChanged();
    void statusMessageChanged();
    void phaseStatusChanged(int phaseNumber, const QString& phaseStatus);
    void phaseTimeUpdated(int phaseNumber, int actualDuration, int expectedDuration);
    void updateCompleted(int totalSeconds);
    void updateErrorOccurred(const QString& errorMessage);

private:
    // Where a run of the DFU updater has brought its bar.
    static firmware::UpdateStage stageOf(const DiagnosticFirmwareUpdater& updater);
    void updateStatus(const QString& status);
    void end(const QString& status);

    QPointer<DeviceController> deviceController_;
    DiagnosticFirmwareUpdater* updater_;
    std::function<bool()> barRuns_;
    bool isRunning_ = false;
    QString deviceId_;
    QString firmwarePath_;
    // The device as the window names it when the update began ("" when the registry gave no name).
    QString deviceName_;
    // The bar has written its image and the DFU updater waits for it to come back.
    bool awaitingReturn_ = false;
    int currentPhase_ = 0;
    int progress_ = 0;
    QString statusMessage_ = QStringLiteral("Ready");
};
