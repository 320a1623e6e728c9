// Drives one bar's firmware update for a front end: checks the request, logs
// a start banner with the firmware version the device reports, hands the
// bundle to the bar (BarDevice::startFwUpgrade, then sendFwUpgrade one step
// later) and follows the controller's firmware signals for that logical
// device, turning them into phases, progress, the component, and one
// updateComplete or updateFailed per run. Every report is also a time-stamped
// log line (logMessage, and the "Bar.FirmwareUpdate" category).
//
// The controller's signals are connected once. A run ends with its completion,
// its failure or a stop; signals that come after the end, and a completion
// before the bar's own stage ("Audio": a video bar's camera completes first),
// change nothing. The updater lives on one thread and does all its work there.
#pragma once

#include "norvamd/updatersupport.h"

#include <QObject>
#include <QPointer>
#include <QString>

class DeviceController;

class BarFirmwareUpdater : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Idle = 0, UpdatingCamera = 1, UpdatingAudio = 2, Complete = 3, Failed = 4 };
    Q_ENUM(Phase)

    using Clock = fwupdate::Clock;

    static constexpr int kDefaultTransferStepMs = 100;

    explicit BarFirmwareUpdater(DeviceController* controller, QObject* parent = nullptr);
    // Stops a running update first.
    ~BarFirmwareUpdater() override;

    // Updates the bar whose logical device is `deviceId` from the bundle at `firmwarePath`.
    void startUpdate(const QString& firmwarePath, const QString& deviceId);
    // Cancels a running update on the device; nothing when none runs.
    void stopUpdate();

    Phase phase() const { return m_phase; }
    bool isRunning() const { return m_running; }
    // From the start to the bar's upgrade job being queued.
    void setTransferStepMs(int ms) { m_transferStepMs = ms; }
    // The clock of the total time; none: the monotonic clock.
    void setClock(Clock clock);

signals:
    void phaseChanged(BarFirmwareUpdater::Phase phase, const QString& status);
    void progressChanged(int percent);
    void componentChanged(const QString& component);
    void updateComplete(int totalSeconds);
    void updateFailed(const QString& error, BarFirmwareUpdater::Phase phase);
    void logMessage(const QString& timestamp, const QString& level, const QString& message);

private:
    void log(const QString& level, const QString& message);
    void fail(const QString& error);
    void setPhase(Phase phase, const QString& status);
    void handleComponent(const QString& id, const QString& component);
    void handleProgress(const QString& id, uchar progress);
    void handleComplete(const QString& id);
    void handleError(const QString& id);
    void sendTransfer(quint64 run);
    // The signal belongs to the running update.
    bool concerns(const QString& id) const { return m_running && id == m_deviceId; }

    QPointer<DeviceController> m_controller;
    bool m_running = false;
    Phase m_phase = Phase::Idle;
    QString m_deviceId;
    QString m_firmwarePath;
    Clock m_clock;
    qint64 m_startMs = 0; // on m_clock, when the current run started
    quint64 m_run = 0;         // the current run, counted from 1
    bool m_audioStage = false; // the bar's own stage began in the current run
    int m_transferStepMs = kDefaultTransferStepMs;
};
