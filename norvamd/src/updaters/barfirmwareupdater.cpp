/*
 * Runs one bar update at a time as a small state machine fed by the controller's signals.
 * startUpdate() checks the file, opens a numbered run, prepares the bar and leaves the transfer to
 * a timer that calls sendTransfer(). From then on the handle functions move the phase, each first
 * asking concerns() whether the signal belongs to the running update. m_running decides whether a
 * run is open; completion, failure and stopUpdate() all clear it, after which late signals and
 * timers have no effect.
 */
#include "updaters/barfirmwareupdater.h"

#include "bar/bardevice.h"
#include "logcategories.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/updatersupport.h"
#include "textescape.h"

#include <QFileInfo>
#include <QTimer>

BarFirmwareUpdater::BarFirmwareUpdater(DeviceController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_clock(fwupdate::monotonicMilliseconds)
{
    // Without a controller the object can still be used, but a start that passes the file checks
    // fails with "Device controller not available".
    if (!controller)
        return;
    connect(controller, &DeviceController::fwUpdateComponentChanged, this, &BarFirmwareUpdater::handleComponent);
    connect(controller, &DeviceController::fwUpgradeProgressChanged, this, &BarFirmwareUpdater::handleProgress);
    connect(controller, &DeviceController::fwUpgradeCompleted, this, &BarFirmwareUpdater::handleComplete);
    connect(controller, &DeviceController::fwUpgradeErrorOccured, this, &BarFirmwareUpdater::handleError);
}

BarFirmwareUpdater::~BarFirmwareUpdater()
{
    stopUpdate();
}

void BarFirmwareUpdater::setClock(Clock clock)
{
    // An empty function is replaced by the default, so m_clock can be called without a check.
    m_clock = clock ? std::move(clock) : Clock(fwupdate::monotonicMilliseconds);
}

void BarFirmwareUpdater::log(const QString& level, const QString& rawMessage)
{
    // Made a single line once, so the signal and the log category carry the same text.
    const QString message = utils::oneLine(rawMessage);
    emit logMessage(fwupdate::timestamp(), level, message);
    const QString line = QStringLiteral("[%1] %2").arg(level, message);
    if (level == QLatin1String("ERROR"))
        qCCritical(diagnosticUpdater()).noquote() << line;
    else if (level == QLatin1String("SUCCESS"))
        qCInfo(diagnosticUpdater()).noquote() << line;
    else
        qCDebug(diagnosticUpdater()).noquote() << line;
}

void BarFirmwareUpdater::setPhase(Phase phase, const QString& status)
{
    // Stored before the signal, so a slot that reads phase() sees the new value. m_running is left
    // to the caller.
    m_phase = phase;
    emit phaseChanged(phase, status);
}

void BarFirmwareUpdater::fail(const QString& error)
{
    log(QStringLiteral("ERROR"), error);
    setPhase(Phase::Failed, error);
    // Cleared after phaseChanged but before updateFailed: a slot of updateFailed can start the
    // next run at once, while one of phaseChanged would be refused as already in progress.
    m_running = false;
    emit updateFailed(error, m_phase);
}

void BarFirmwareUpdater::startUpdate(const QString& firmwarePath, const QString& deviceId)
{
    // Only logged, not passed to fail(), which would end the update that is running.
    if (m_running) {
        log(QStringLiteral("ERROR"), QStringLiteral("Bar update already in progress"));
        return;
    }
    // This check and the next come before the run opens, so a refused file reports updateFailed
    // without using up a run number.
    if (!QFileInfo::exists(firmwarePath)) {
        fail(QStringLiteral("Firmware file does not exist"));
        return;
    }
    // Looks at the name only: "bundle.PFA" passes, and the content is left to the bar.
    if (!firmwarePath.endsWith(QLatin1String(".pfa"), Qt::CaseInsensitive)) {
        fail(QStringLiteral("Bar firmware updates require .pfa files"));
        return;
    }
    m_running = true;
    // Cleared for each run, or the audio stage of an earlier one would let a camera completion end
    // this one.
    m_audioStage = false;
    const quint64 run = ++m_run;
    m_firmwarePath = firmwarePath;
    m_deviceId = deviceId;
    m_startMs = m_clock();

    const QString info = QStringLiteral("INFO");
    log(info, QStringLiteral("=== BAR FIRMWARE UPDATE STARTED ==="));
    log(info, QStringLiteral("Firmware file: %1").arg(QFileInfo(firmwarePath).fileName()));
    log(info, QStringLiteral("Target device: %1").arg(deviceId));
    log(info, QString());
    if (!m_controller) {
        fail(QStringLiteral("Device controller not available"));
        return;
    }
    const QVariantMap details = m_controller->getVolatileDetails(m_deviceId);
    // "Unknown" stands for a missing key only; a version reported as empty is logged as empty.
    const QString version = details.contains(QStringLiteral("firmware_version"))
                                ? details.value(QStringLiteral("firmware_version")).toString()
                                : QStringLiteral("Unknown");
    const QString extended = details.value(QStringLiteral("firmware_version_extended")).toString();
    log(info, QStringLiteral("Current firmware version: %1").arg(version));
    // Logged only when it adds something: a missing value reads as empty, and one equal to the
    // version would repeat the line above.
    if (!extended.isEmpty() && extended != version)
        log(info, QStringLiteral("Extended firmware version: %1").arg(extended));
    log(info, QString());

    // Asked again because slots of logMessage may have run since the first check, and the QPointer
    // turns null if the controller is deleted.
    if (!m_controller) {
        fail(QStringLiteral("Device controller not available"));
        return;
    }
    BarDevice* bar = m_controller->getBarDevice(m_deviceId);
    if (!bar) {
        fail(QStringLiteral("Could not access bar device"));
        return;
    }
    log(info, QStringLiteral("Starting bar firmware update..."));
    log(info, QStringLiteral("BarDevice will extract and sequence camera + audio updates"));
    log(info, QString());
    bar->startFwUpgrade(m_firmwarePath);
    // The run number is captured by value to tie the timer to this run. With `this` as context,
    // the timer does not fire into a destroyed updater.
    QTimer::singleShot(m_transferStepMs, this, [this, run] { sendTransfer(run); });
}

// The bar is looked up again: it may have gone since the start.
void BarFirmwareUpdater::sendTransfer(quint64 run)
{
    // If run 1 is stopped and run 2 starts before the first timer fires, that timer arrives with 1
    // while m_run is 2 and is dropped; only the timer of run 2 sends. The second test covers a
    // stop with no new start.
    if (run != m_run || !m_running)
        return;
    BarDevice* bar = m_controller ? m_controller->getBarDevice(m_deviceId) : nullptr;
    if (!bar) {
        fail(QStringLiteral("Could not access bar device"));
        return;
    }
    log(QStringLiteral("INFO"), QStringLiteral("Initiating firmware transfer..."));
    bar->sendFwUpgrade();
}

void BarFirmwareUpdater::stopUpdate()
{
    // After a completion or failure nothing is cancelled and the phase stays Complete or Failed.
    if (!m_running)
        return;
    log(QStringLiteral("INFO"), QStringLiteral("Bar update stopped by user"));
    if (m_controller && !m_deviceId.isEmpty()) {
        if (BarDevice* bar = m_controller->getBarDevice(m_deviceId))
            bar->cancelFwUpgrade();
        else // in its DFU stage the bar has left its logical device
            m_controller->cancelFwUpgrade(m_deviceId);
    }
    // Cleared before the phase signal, so a slot that sees Idle may start a new update straight
    // away.
    m_running = false;
    setPhase(Phase::Idle, QStringLiteral("Stopped"));
}

void BarFirmwareUpdater::handleComponent(const QString& id, const QString& component)
{
    if (!concerns(id))
        return;
    log(QStringLiteral("INFO"), QStringLiteral("Update component: %1").arg(component));
    emit componentChanged(component);
    // Other component names are passed on and logged but change neither the phase nor
    // m_audioStage.
    if (component == QLatin1String("Camera")) {
        setPhase(Phase::UpdatingCamera, QStringLiteral("Updating camera firmware..."));
    } else if (component == QLatin1String("Audio")) {
        // From here on a completion counts as the end of the run; handleComplete() ignores earlier
        // ones.
        m_audioStage = true;
        setPhase(Phase::UpdatingAudio, QStringLiteral("Updating audio firmware..."));
    }
}

void BarFirmwareUpdater::handleProgress(const QString& id, uchar progress)
{
    if (!concerns(id))
        return;
    const int percent = progress;
    emit progressChanged(percent);
    // Thins out the log, not the signal: 10 and 20 are logged, 15 is not. Zero also divides evenly
    // by ten and is excluded by the first test.
    if (percent != 0 && percent % 10 == 0)
        log(QStringLiteral("INFO"), QStringLiteral("Progress: %1%").arg(percent));
}

void BarFirmwareUpdater::handleComplete(const QString& id)
{
    // The bar's update ends after its own stage; a video bar's camera stage ends with its image installed
    // (fwImageInstalled), no completion. One told before the bar's stage is not this update's end.
    if (!concerns(id) || !m_audioStage)
        return;
    // Integer division drops the fraction: 125900 ms become 125, logged below as "125s (2m 5s)".
    const qint64 totalSeconds = (m_clock() - m_startMs) / 1000;
    setPhase(Phase::Complete, QStringLiteral("Update completed successfully!"));
    const QString info = QStringLiteral("INFO");
    const QString separator(40, QLatin1Char('='));
    log(info, separator);
    log(info, QStringLiteral("BAR FIRMWARE UPDATE COMPLETE"));
    log(info, separator);
    log(info, QStringLiteral("Total time: %1s (%2m %3s)").arg(totalSeconds).arg(totalSeconds / 60).arg(totalSeconds % 60));
    log(QStringLiteral("SUCCESS"), QStringLiteral("Bar updated successfully!"));
    // Brings the display to 100 whatever the last reported progress was.
    emit progressChanged(100);
    // Cleared before updateComplete, so its slots can start the next update; phaseChanged has gone
    // out earlier, with the run still open.
    m_running = false;
    emit updateComplete(static_cast<int>(totalSeconds));
}

void BarFirmwareUpdater::handleError(const QString& id)
{
    if (!concerns(id))
        return;
    // The signal carries only the device id, so the text is the same for each device error,
    // whatever the stage.
    fail(QStringLiteral("Firmware update failed"));
}
