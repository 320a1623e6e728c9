/*
 * Carries one firmware upgrade of a bar from the accepted bundle to the bootloader transfer,
 * blocking its thread. run() chains the stages; they share a Run, and a stage that returns false
 * ends the chain. Both devices are reached through holds, since either may be destroyed meanwhile,
 * and the token taken at the start tells the waits whether a stop or a later run has ended this
 * one. Errors pass through fail(), steps through the logical device's state. After a successful
 * transfer the job returns, and a timer on the logical device's thread sets the state to Done.
 */
#include "bar/barupgradejob.h"

#include "camera/cameradevice.h"
#include "core/logging.h"
#include "device/logicaldevice.h"
#include "firmware/dfuprocess.h"
#include "firmware/pfafile.h"
#include "norvamd/productrules.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QString kSeparator(40, QLatin1Char('='));

// Whole seconds of a wait given in milliseconds, as the user reads them.
qint64 wholeSeconds(qint64 ms)
{
    // Rounds up, so a wait shorter than a second does not read as 0: 1 ms gives 1, 1000 ms gives 1
    // and 1500 ms gives 2.
    return (ms + 999) / 1000;
}

QString timestamp()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

// The ends of the expected transfer time of an image: about 100 MB/s plus
// 15 s over USB 3, about 30 MB/s plus 45 s over USB 2.
int fastEstimate(double megabytes)
{
    return 15 + static_cast<int>(megabytes / 100.0);
}

int slowEstimate(double megabytes)
{
    // 250 MB gives 45 + 8 = 53 seconds, as the cast drops the fraction. Besides the log text, this
    // value is the mark above which transfer() notes a slow run.
    return 45 + static_cast<int>(megabytes / 30.0);
}

double megabytes(qint64 bytes)
{
    // Each factor is 1/1024, which a double holds exactly, so 52428800 bytes give 50.
    return static_cast<double>(bytes) * 0.0009765625 * 0.0009765625;
}

// The completion step of the apply wait, on the logical device's thread.
void completeApply(LogicalDevice* logical)
{
    // The component goes first, so whoever reacts to Done already finds it as Audio. Done follows
    // from the elapsed wait and not from a sign of the bar.
    logical->setFwUpdateComponent(QStringLiteral("Audio"));
    logical->setFwUpgradeState(nmd::fw::UpgradeState::Done);
    qCDebug(bar_) << "=== FIRMWARE UPDATE COMPLETE ===";
    qCDebug(bar_) << "State changed to: Done";
    qCDebug(bar_) << "Device should now be operational with new firmware";
    qCDebug(bar_) << "Completion timestamp:" << timestamp();
    if (!audioFirmware().isDebugEnabled())
        return;
    qCDebug(audioFirmware) << "";
    qCDebug(audioFirmware).noquote() << kSeparator;
    qCDebug(audioFirmware) << "PHASE 4: FIRMWARE UPDATE COMPLETE";
    qCDebug(audioFirmware).noquote() << kSeparator;
    qCDebug(audioFirmware) << "Device has completed firmware application and reboot";
    qCDebug(audioFirmware) << "";
    qCDebug(audioFirmware) << "Expected device state:";
    qCDebug(audioFirmware) << "  - Device has rebooted with new firmware";
    qCDebug(audioFirmware) << "  - LEDs should be green (operational)";
    qCDebug(audioFirmware) << "  - Device will reconnect to NCC automatically";
    qCDebug(audioFirmware) << "  - New firmware version will be visible in device info";
    qCDebug(audioFirmware) << "";
    qCDebug(audioFirmware) << "NOTE: Device reconnection is handled by device management subsystem";
    qCDebug(audioFirmware) << "      Enable 'Device Management Logging' to see reconnection details";
    qCDebug(audioFirmware) << "";
    qCDebug(audioFirmware) << "Firmware update process completed successfully!";
    qCDebug(audioFirmware).noquote() << kSeparator;
}

} // namespace

// What one run of the job builds up; it goes when the job returns, the bundle
// and its unpacked files last.
struct BarUpgradeJob::Run
{
    // Members are destroyed in reverse order of declaration, so pfa must stay the first one.
    // cameraImage and the bar's image path lead into what it unpacked.
    std::unique_ptr<PfaFile> pfa;
    QString fwFile;
    // Empty when the bar was already gone at the start. verifyBundle uses that to tell a lost bar
    // from a file that was not accepted.
    QString barId;
    bool audioOnly = false;
    bool paired = false;
    QString cameraImage;
    // Found in prepare() and used for both the bootloader listing and the download, so the two run
    // the same executable.
    DfuUtilProgram program;
};

// Both pointers are dereferenced here for their liveness references, so neither may be null or
// already destroyed. Afterwards the raw pointers are used through holdBar() and holdLogical().
BarUpgradeJob::BarUpgradeJob(BarDevice* bar, LogicalDevice* logical, const BarUpgradeTiming& timing,
                             const DfuUtilLocator& dfuUtil)
    : m_bar(bar)
    , m_barLife(bar->livenessRef())
    , m_logical(logical)
    , m_logicalLife(logical->livenessRef())
    , m_timing(timing)
    , m_dfuUtil(dfuUtil)
{
}

// The hold is empty once the bar is gone, so each use tests it first. Callers keep it in a small
// scope and ask again later instead of storing it.
Held<BarDevice> BarUpgradeJob::holdBar() const
{
    return Held<BarDevice>(m_bar, m_barLife.tryHold());
}

Held<LogicalDevice> BarUpgradeJob::holdLogical() const
{
    return Held<LogicalDevice>(m_logical, m_logicalLife.tryHold());
}

// True in two cases: the logical device is gone, or m_token is no longer its current run. It needs
// the token that run() takes, so it means nothing before that.
bool BarUpgradeJob::cancelled() const
{
    const Held<LogicalDevice> logical = holdLogical();
    return !logical || !logical->isCurrentUpgradeRun(m_token);
}

// Returns true if the whole time passed and the run is still current. The sleep is cut into slices
// of at most 50 ms, so a stop is noticed soon: 120 ms becomes about 50, 50 and 20. Zero or a
// negative time skips the sleep and only checks for a stop.
bool BarUpgradeJob::pause(int ms) const
{
    constexpr int kSliceMs = 50;
    QElapsedTimer paused;
    paused.start();
    for (qint64 left = ms; left > 0; left = ms - paused.elapsed()) {
        if (cancelled())
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, kSliceMs)));
    }
    return !cancelled();
}

// A failure that a stop brought about is the stop's: told once, at the job's end.
void BarUpgradeJob::fail(const QString& text)
{
    const Held<LogicalDevice> logical = holdLogical();
    if (logical && logical->isCurrentUpgradeRun(m_token))
        logical->setFwUpgradeError(text);
}

void BarUpgradeJob::run()
{
    {
        // With no logical device there is nobody to report to, so the job ends without a word. The
        // hold ends with this block and does not span the long stages.
        const Held<LogicalDevice> logical = holdLogical();
        if (!logical)
            return;
        m_token = logical->beginUpgradeRun();
    }
    Run run;
    // The order carries meaning: prepare() finds dfu-util and checks the camera before
    // enterDfuMode() sends the bar away, and the camera is updated before that restart too.
    // transfer() returns nothing, as it reports its own failures and starts the apply wait itself.
    if (verifyBundle(run) && prepare(run) && updateCamera(run) && enterDfuMode(run) && waitForBootloader(run))
        transfer(run);
    // A stop ended the run (not the logical device's destruction): the session ends as stopped, once, whichever
    // part of the work tells it first (the camera's upload tells it too).
    if (const Held<LogicalDevice> logical = holdLogical(); logical && !logical->isCurrentUpgradeRun(m_token)) {
        qCWarning(bar_) << "The firmware upgrade was stopped before it completed";
        logical->reportUpgradeStopped();
    }
}

void BarUpgradeJob::setState(nmd::fw::UpgradeState state) const
{
    if (const Held<LogicalDevice> logical = holdLogical())
        logical->setFwUpgradeState(state);
}

void BarUpgradeJob::setComponent(const QString& component) const
{
    if (const Held<LogicalDevice> logical = holdLogical())
        logical->setFwUpdateComponent(component);
}

bool BarUpgradeJob::verifyBundle(Run& run)
{
    // Set by takeAcceptedFwFile to tell a refused file from none at all; both leave fwFile empty
    // and differ in the message to the user.
    bool refused = false;
    {
        const Held<BarDevice> bar = holdBar();
        if (bar) {
            run.fwFile = bar->takeAcceptedFwFile(&refused);
            run.barId = bar->id();
        }
    }
    // Only a file that its start accepted, once: never one of an earlier upgrade.
    if (run.fwFile.isEmpty() && !run.barId.isEmpty()) {
        if (refused) {
            qCWarning(bar_) << "The firmware file of this upgrade was refused: nothing is sent";
            fail(QStringLiteral("The firmware file chosen for this update was refused: nothing was sent to the bar. "
                                "Choose a bundle that can be read, then start the update again."));
            return false;
        }
        qCCritical(bar_) << "No firmware file was accepted for this upgrade: nothing is sent";
        fail(QStringLiteral("No firmware file was accepted for this update: nothing was sent to the bar. Choose the "
                            "bundle, then start the update again."));
        return false;
    }
    // Announced only now, so a missing or refused file gives its error without a verifying state
    // before it.
    setState(nmd::fw::UpgradeState::VerifyingArchive);
    // The bar's file as it was accepted; unpacked into a folder of our own.
    run.pfa = std::make_unique<PfaFile>(run.fwFile);
    // A bar that was gone above arrives here with an empty barId, since the earlier check asks for
    // a known one. It ends with the same message as an unreadable bundle.
    if (run.barId.isEmpty() || !run.pfa->isValid()) {
        qCCritical(bar_) << "Invalid PFA file:" << run.fwFile;
        // Why, on the next line, in the default category: the default log filter keeps its critical lines.
        if (const QString reason = run.pfa->refusal(); !reason.isEmpty())
            qCritical().noquote() << reason;
        fail(QStringLiteral("Invalid PFA file"));
        return false;
    }
    return !cancelled();
}

bool BarUpgradeJob::prepare(Run& run)
{
    const DeviceId deviceId(run.barId);
    run.audioOnly = ProductRules::shipped().isAudioOnlyBar(deviceId.pid);
    if (run.audioOnly)
        qCInfo(bar_) << "QSX 2500 device detected (PID:" << deviceId.pid << ") - skipping camera firmware update";

    QString model;
    bool cameraAway = false;
    {
        // Both devices are asked in one scope, so paired, cameraAway and model describe about the
        // same moment.
        const Held<BarDevice> bar = holdBar();
        const Held<LogicalDevice> logical = holdLogical();
        // The hold on the camera is dropped at once; only whether there was one is kept. If the
        // logical device is gone, both flags stay false and the check at the end of this stage
        // stops the run.
        run.paired = logical && logical->holdSecondaryDevice();
        cameraAway = logical && !run.paired && logical->awaitsAnyMember();
        if (bar)
            model = bar->getSecondaryDeviceModelString();
    }
    // A bar whose camera left in a restart and has not come back: its camera may hold a new image, an old one or
    // none. The bar's own image is not written beside a camera in an unknown state; the camera comes back with the
    // bar when the bar is plugged in again.
    if (cameraAway && !run.audioOnly) {
        qCCritical(bar_) << "The bar's camera has not come back since its restart: nothing is sent";
        fail(QStringLiteral("The camera of the bar has not come back since it restarted: nothing was sent to the "
                            "bar."));
        return false;
    }
    // The model is needed to choose a camera image, so an empty one matters only with a camera
    // present on a bar that takes camera updates.
    if (run.paired && model.isEmpty() && !run.audioOnly) {
        qCCritical(bar_) << "Couldn't determine the secondary device model.";
        fail(QStringLiteral("Couldn't determine the device model."));
        return false;
    }
    // An empty path is not an error: updateCamera() then leaves the camera out.
    run.cameraImage = run.pfa->cameraImagePath(model);

    // Before anything is sent or announced: without the program the bar
    // would be left in its bootloader.
    run.program = m_dfuUtil.locate();
    if (run.program.isNull()) {
        qCCritical(bar_) << "The dfu-util executable is missing.";
        fail(QStringLiteral("The dfu-util executable is missing."));
        return false;
    }
    qCDebug(bar_) << "DFU utility found:" << run.program.path;

    // Last of all, so the refusals above end before any session was started.
    if (const Held<LogicalDevice> logical = holdLogical())
        logical->startFirmwareUpgradeSession();
    return !cancelled();
}

bool BarUpgradeJob::updateCamera(Run& run)
{
    // All three must hold. A bar with a camera whose bundle has no image for it goes straight on
    // to the audio part.
    const bool cameraStage = run.paired && !run.cameraImage.isEmpty() && !run.audioOnly;
    if (cameraStage) {
        setComponent(QStringLiteral("Camera"));
        const QString image = run.cameraImage;
        const auto upgradeCamera = [image](CompositeDevice* device) {
            // The secondary device comes as its base type; one that is not a camera makes the
            // stage fail instead of being skipped.
            auto* camera = qobject_cast<CameraDevice*>(device);
            if (!camera)
                return false;
            // The image goes only to a camera that accepted its announcement.
            if (!camera->startFwUpgrade_blocking(image) || !camera->sendFwUpgrade_blocking()) {
                qCCritical(bar_) << "Camera upgrade failed.";
                return false;
            }
            return true;
        };
        bool updated = false;
        if (const Held<BarDevice> bar = holdBar())
            updated = bar->invokeForSecondaryDevice(upgradeCamera, {});
        // Asked before the result, because a stop can make the upload fail as well and must not be
        // logged as a camera fault.
        if (cancelled())
            return false;
        if (!updated) {
            qCCritical(bar_) << "Couldn't complete camera upgrade.";
            fail(QStringLiteral("Couldn't complete camera upgrade. Please try again."));
            return false;
        }
        qCInfo(bar_) << "Camera firmware uploaded, waiting for device stabilization...";
        // Separates the camera's upload from the bar's restart in the next stage. A stop during
        // the wait ends the run before the bar is told to restart.
        if (!pause(m_timing.cameraSettleMs))
            return false;
        qCInfo(bar_) << "Device stabilized, starting audio firmware update";
    } else if (run.audioOnly) {
        qCInfo(bar_) << "Starting audio firmware update for QSX 2500 device";
    }
    return true;
}

bool BarUpgradeJob::enterDfuMode(Run& run)
{
    Q_UNUSED(run)
    if (cancelled())
        return false;
    setComponent(QStringLiteral("Audio"));
    setState(nmd::fw::UpgradeState::StartingDFUMode);

    // The restart is announced first: the logical device then keeps its place
    // (locked, without unlock timers) while the bar is away.
    bool commanded = false;
    // One hold spans the announcement and the command, so the bar cannot go between them. A bar
    // that is already gone leaves commanded false and ends in the same error as a refused command.
    if (const Held<BarDevice> bar = holdBar()) {
        emit bar->deviceWillRestart(false);
        qCInfo(bar_) << "Starting DFU mode";
        commanded = bar->startDFUMode();
    }
    // The bar goes now; its object is not used again.
    if (!commanded) {
        qCWarning(bar_) << "Couldn't signal the device to enter DFU mode.";
        fail(QStringLiteral("Couldn't signal the device to enter DFU mode\nPlease power cycle the device."));
        return false;
    }
    return true;
}

bool BarUpgradeJob::waitForBootloader(Run& run)
{
    DfuProcess checker(run.program);
    // Lets a stop end a listing that is still running instead of waiting for its time limit.
    checker.setCancelCheck([this] { return cancelled(); });
    const QString expected = QLatin1Char('[') + ProductRules::shipped().bootloaderId() + QLatin1Char(']');
    QElapsedTimer phase;
    phase.start();
    qCInfo(bar_) << "Waiting for USB download gadget (DFU bootloader mode)...";
    qCDebug(bar_) << "Maximum wait time:" << wholeSeconds(m_timing.dfuEntryMs) << "seconds";
    qCDebug(bar_) << "Checking for device with VID:PID" << expected;
    qCDebug(audioFirmware).noquote() << kSeparator;
    qCDebug(audioFirmware) << "PHASE 1: ENTER DFU BOOTLOADER MODE";
    qCDebug(audioFirmware).noquote() << kSeparator;
    qCDebug(audioFirmware).nospace() << "Expected time: <25s | Maximum timeout: " << wholeSeconds(m_timing.dfuEntryMs)
                                     << "s";

    bool found = false;
    int attempt = 0;
    // The limit is on time, not on the number of polls, and is tested between polls only. With a
    // limit of 60 s, a poll begun at 59.9 s still runs to its end and may succeed.
    while (!found && phase.elapsed() < m_timing.dfuEntryMs) {
        const qint64 seconds = phase.elapsed() / 1000;
        ++attempt;
        qCDebug(bar_) << "Poll attempt #" << attempt << "(" << seconds
                      << "s elapsed) - Checking for USB download gadget...";
        qCDebug(audioFirmware) << "Poll attempt #" << attempt << "(" << seconds << "s elapsed)...";
        const DfuProcess::Result listing = checker.list(m_timing.listingWaitMs, m_timing.killWaitMs);
        if (listing.cancelled || cancelled())
            return false;
        // One bad listing does not end the wait. It is logged, and the next poll tries again while
        // time is left.
        if (listing.outcome != DfuProcess::Outcome::Succeeded) {
            // A run that failed, could not start or outlasted its wait (killed).
            qCWarning(bar_) << "dfu-util check failed:" << listing.outcome << listing.standardError;
        } else if (listing.lists(ProductRules::shipped().bootloaderId())) {
            const qint64 foundAfter = phase.elapsed() / 1000;
            qCInfo(bar_) << "Found matching DFU device with VID:PID" << expected << "after" << foundAfter
                         << "seconds (" << attempt << "poll attempts)";
            qCDebug(bar_) << "DFU device output:" << listing.standardOutput;
            qCDebug(audioFirmware) << "SUCCESS - Device in DFU bootloader mode after" << foundAfter << "seconds ("
                                   << attempt << "polls)";
            if (foundAfter > 25)
                qCDebug(audioFirmware) << "NOTE: DFU entry took" << foundAfter << "s (expected <25s typically)";
            found = true;
            break;
        }
        if (!pause(m_timing.listingPauseMs))
            return false;
    }
    // Stops have returned from inside the loop, so this is reached without a device only when the
    // time ran out.
    if (!found) {
        qCDebug(audioFirmware) << "TIMEOUT - Device did not enter DFU mode within" << wholeSeconds(m_timing.dfuEntryMs)
                               << "s";
        qCCritical(bar_) << "USB download gadget hasn't connected";
        fail(QStringLiteral("The USB download gadget hasn't connected\nWait a few minutes, then power cycle the device"));
        return false;
    }
    qCInfo(bar_) << "USB download gadget connected";
    return true;
}

void BarUpgradeJob::transfer(Run& run)
{
    // The path lies in the folder unpacked by run.pfa, so the Run has to outlive the dfu-util
    // process; run() keeps it until this method returns.
    const QString image = run.pfa->filePath(run.pfa->barImage);
    // QFile::size gives 0 for a file that does not exist. The size feeds log lines and estimates
    // only, and the transfer does not depend on it.
    const qint64 imageSize = QFile(image).size();
    const double imageMegabytes = megabytes(imageSize);
    qCDebug(bar_) << "=== DFU TRANSFER STARTING ===";
    qCDebug(bar_) << "DFU utility path:" << run.program.path;
    qCDebug(bar_) << "Firmware file:" << image;
    qCDebug(bar_) << "File size:" << imageSize << "bytes" << "(" << imageSize / 1024 << "KB)";
    qCDebug(bar_) << "Timestamp:" << timestamp();
    qCDebug(audioFirmware) << "";
    qCDebug(audioFirmware).noquote() << kSeparator;
    qCDebug(audioFirmware) << "PHASE 2: TRANSFER FIRMWARE VIA USB";
    qCDebug(audioFirmware).noquote() << kSeparator;
    qCDebug(audioFirmware).nospace() << "Expected time: 15-60s (USB 3.x) or 45-180s (USB 2.0) | Maximum timeout: "
                                     << wholeSeconds(m_timing.transferWaitMs) << "s";
    qCDebug(audioFirmware) << "What happens: dfu-util transfers firmware file to device bootloader over USB";
    qCDebug(audioFirmware) << "";
    qCDebug(audioFirmware) << "Firmware file:" << image;
    qCDebug(audioFirmware) << "File size:" << imageMegabytes << "MB" << "(" << imageSize << "bytes)";
    qCDebug(audioFirmware) << "Estimated transfer time: ~" << fastEstimate(imageMegabytes) << "s (USB 3.x) or ~"
                           << slowEstimate(imageMegabytes) << "s (USB 2.0)";
    qCDebug(audioFirmware) << "The link's USB speed is not known here, so both estimates are given";
    qCDebug(audioFirmware) << "";
    qCDebug(audioFirmware) << "Starting dfu-util transfer...";

    // Set before the launch, so the first progress percentage meets the uploading state.
    setState(nmd::fw::UpgradeState::Uploading);
    qCDebug(bar_) << "State changed to: Uploading";

    // Handled here, inside the waits below: nothing else reads the process.
    DfuProcess download(run.program);
    download.setCancelCheck([this] { return cancelled(); });
    // These four connections are made before the launch, so early output is not missed. They are
    // direct because this thread has no event loop: the handlers run inside waitForDownload, and
    // queued ones would not be delivered.
    QObject::connect(
        &download, &DfuProcess::standardOutputRead, &download,
        [](const QString& text) {
            if (!text.trimmed().isEmpty())
                qCDebug(bar_) << "[dfu-util stdout]" << text.trimmed();
        },
        Qt::DirectConnection);
    QObject::connect(
        &download, &DfuProcess::standardErrorRead, &download,
        [](const QString& text) {
            if (!text.trimmed().isEmpty())
                qCDebug(bar_) << "[dfu-util stderr]" << text.trimmed();
        },
        Qt::DirectConnection);
    QObject::connect(
        &download, &DfuProcess::stateChanged, &download,
        [](QProcess::ProcessState state) { qCDebug(bar_) << "DFU process state changed:" << state; },
        Qt::DirectConnection);
    QObject::connect(
        &download, &DfuProcess::progressChanged, &download,
        [this](int percent) {
            if (const Held<LogicalDevice> logical = holdLogical()) {
                logical->setFwUpdateComponent(QStringLiteral("Audio"));
                logical->announceFwUpgradeProgress(percent);
            }
            qCDebug(bar_) << "DFU progress:" << percent << "%";
        },
        Qt::DirectConnection);

    QElapsedTimer transferTime;
    transferTime.start();
    qCDebug(bar_) << "=== LAUNCHING DFU-UTIL ===";
    qCDebug(bar_) << "Launch timestamp:" << timestamp();
    download.startDownload(ProductRules::shipped().bootloaderId(), DfuProcess::kAlternateSetting, image);
    qCDebug(bar_) << "Full command:" << run.program.path << download.arguments().join(QLatin1Char(' '));
    qCInfo(bar_) << "dfu-util process launched - waiting for firmware upload to complete";
    qCDebug(bar_) << "Process will transfer firmware and report progress in real-time";
    qCDebug(bar_) << "DFU timeout set to" << wholeSeconds(m_timing.transferWaitMs) << "seconds";

    const DfuProcess::Result result = download.waitForDownload(m_timing.transferWaitMs, m_timing.killWaitMs);
    // Whole seconds, cut and not rounded: 1999 ms gives 1, and less than a second gives 0, which
    // the rate below has to allow for.
    const qint64 seconds = transferTime.elapsed() / 1000;
    // Comes before the outcome is judged, because a process ended by a stop would otherwise be
    // told as a failed update.
    if (result.cancelled || cancelled())
        return;

    // Start failures and timeouts are finished inside the switch. Failed and Succeeded both leave
    // it, because a process that ended by itself gets the same duration lines before the two part
    // ways.
    switch (result.outcome) {
    case DfuProcess::Outcome::StartFailed:
        qCCritical(bar_) << "dfu-util could not be started:" << result.errorString;
        fail(QStringLiteral("The dfu-util executable is missing."));
        return;
    case DfuProcess::Outcome::TimedOut: {
        // One outcome: the end of the killed run is only logged.
        qCCritical(bar_) << "DFU process timeout after" << seconds << "seconds";
        qCCritical(bar_) << "Process error:" << result.errorString;
        if (!result.standardError.isEmpty())
            qCCritical(bar_) << "Final stderr:" << result.standardError;
        if (result.survivedKill)
            qCCritical(bar_) << "dfu-util is still running after it was killed";
        else
            qCDebug(bar_) << "The killed dfu-util ended with" << result.exitStatus << result.exitCode;
        if (audioFirmware().isDebugEnabled()) {
            qCDebug(audioFirmware) << "";
            qCDebug(audioFirmware).noquote() << kSeparator;
            qCDebug(audioFirmware) << "FIRMWARE UPDATE TIMEOUT";
            qCDebug(audioFirmware).noquote() << kSeparator;
            qCDebug(audioFirmware) << "DFU transfer timed out after" << wholeSeconds(m_timing.transferWaitMs)
                                   << "seconds";
            qCDebug(audioFirmware) << "Actual elapsed time:" << seconds << "seconds";
            qCDebug(audioFirmware) << "";
            qCDebug(audioFirmware) << "Possible causes:";
            qCDebug(audioFirmware) << "  - USB connection issues or cable problems";
            qCDebug(audioFirmware) << "  - Device stuck in bootloader mode";
            qCDebug(audioFirmware) << "  - System USB driver issues";
            qCDebug(audioFirmware) << "  - Insufficient USB power or hub issues";
            qCDebug(audioFirmware) << "";
            qCDebug(audioFirmware) << "Recovery: Power cycle the device and try again with a direct USB connection";
            qCDebug(audioFirmware).noquote() << kSeparator;
        }
        fail(QStringLiteral("Firmware upload timed out after %1 seconds. Please power cycle the device and try again.")
                 .arg(wholeSeconds(m_timing.transferWaitMs)));
        return;
    }
    case DfuProcess::Outcome::Failed:
    case DfuProcess::Outcome::Succeeded:
        break;
    }

    qCDebug(bar_) << "DFU process finished - Exit code:" << result.exitCode << "Status:" << result.exitStatus;
    qCDebug(bar_) << "DFU transfer duration:" << seconds << "seconds";
    qCDebug(bar_) << "Transfer end timestamp:" << timestamp();
    if (audioFirmware().isDebugEnabled()) {
        qCDebug(audioFirmware) << "";
        qCDebug(audioFirmware) << "DFU transfer completed in" << seconds << "seconds";
        // Guards the division, as a transfer of under a second counts as 0 here.
        if (seconds > 0) {
            // 120 MB in 4 s give 30 MB/s, which falls in the middle group. The time includes the
            // start of dfu-util, so the rate lies below that of the link.
            const double rate = imageMegabytes / static_cast<double>(seconds);
            qCDebug(audioFirmware) << "Transfer rate:" << rate << "MB/s";
            if (rate > 50.0)
                qCDebug(audioFirmware) << "Transfer speed indicates USB 3.x connection (excellent!)";
            else if (rate > 20.0)
                qCDebug(audioFirmware) << "Transfer speed indicates USB 2.0 connection (acceptable)";
            else
                qCDebug(audioFirmware) << "NOTE: Transfer speed slower than expected - possible USB issues or system load";
        }
        // Compared with the slower estimate: a 60 MB image has 45 + 2 = 47 s, so the note appears
        // from 48 s on.
        if (seconds > slowEstimate(imageMegabytes))
            qCDebug(audioFirmware) << "NOTE: Transfer took" << seconds << "s (expected" << fastEstimate(imageMegabytes)
                                   << "-" << slowEstimate(imageMegabytes) << "s range)";
    }

    if (result.outcome == DfuProcess::Outcome::Failed) {
        qCCritical(bar_) << "=== DFU TRANSFER FAILED ===";
        qCCritical(bar_) << "Exit code:" << result.exitCode << "Status:" << result.exitStatus;
        qCCritical(bar_) << "Transfer duration before failure:" << seconds << "seconds";
        qCCritical(bar_) << "Error output:" << result.standardError;
        if (audioFirmware().isDebugEnabled()) {
            qCDebug(audioFirmware) << "";
            qCDebug(audioFirmware).noquote() << kSeparator;
            qCDebug(audioFirmware) << "FIRMWARE UPDATE FAILED";
            qCDebug(audioFirmware).noquote() << kSeparator;
            qCDebug(audioFirmware) << "DFU transfer failed after" << seconds << "seconds";
            qCDebug(audioFirmware) << "Exit code:" << result.exitCode;
            qCDebug(audioFirmware) << "Exit status:" << result.exitStatus;
            qCDebug(audioFirmware) << "";
            qCDebug(audioFirmware) << "Error details:" << result.standardError;
            qCDebug(audioFirmware) << "";
            qCDebug(audioFirmware) << "Recovery: Power cycle the device and try again";
            qCDebug(audioFirmware).noquote() << kSeparator;
        }
        fail(QStringLiteral("An error occurred during download (exit code %1)\nPlease power cycle the device.")
                 .arg(result.exitCode));
        return;
    }
    startApplyWait(seconds, result.resetMessage);
}

void BarUpgradeJob::startApplyWait(qint64 seconds, bool resetMessage)
{
    // Only changes the log: the outcome was already judged a success by then.
    if (resetMessage)
        qCDebug(bar_) << "Reset error detected - this is EXPECTED during device reset";
    qCInfo(bar_) << "dfu upload complete - firmware transferred successfully in" << seconds << "seconds";
    qCDebug(audioFirmware) << "SUCCESS - Firmware transfer complete!";
    setComponent(QStringLiteral("Audio"));
    // This state lasts until completeApply() sets Done, unless a stop or a later run takes over.
    setState(nmd::fw::UpgradeState::Blackboxed);

    const qint64 applySeconds = wholeSeconds(m_timing.applyWaitMs);
    qCDebug(bar_) << "State changed to: Blackboxed (device applying firmware)";
    qCDebug(bar_) << "=== FIRMWARE APPLICATION PHASE ===";
    qCDebug(bar_) << "Device is now applying firmware internally (LEDs pulse on/off)";
    qCDebug(bar_) << "Waiting" << applySeconds << "seconds for firmware installation...";
    qCDebug(bar_) << "Expected phases: 1) Firmware apply 2) Device reboot 3) Boot with new firmware";
    if (audioFirmware().isDebugEnabled()) {
        qCDebug(audioFirmware) << "";
        qCDebug(audioFirmware).noquote() << kSeparator;
        qCDebug(audioFirmware) << "PHASE 3: APPLY FIRMWARE TO FLASH";
        qCDebug(audioFirmware).noquote() << kSeparator;
        qCDebug(audioFirmware) << "Expected time: 60-90s | Wait time:" << applySeconds << "seconds";
        qCDebug(audioFirmware) << "What happens: Device writes firmware to flash memory, then reboots";
        qCDebug(audioFirmware) << "";
        qCDebug(audioFirmware) << "Visual indicators:";
        qCDebug(audioFirmware) << "  - LEDs pulse on/off while applying firmware";
        qCDebug(audioFirmware) << "  - Device reboots after flash write completes";
        qCDebug(audioFirmware) << "  - LEDs show orange during boot process";
        qCDebug(audioFirmware) << "  - LEDs turn green when device is fully operational";
        qCDebug(audioFirmware) << "";
        qCDebug(audioFirmware) << "Waiting for firmware application and device reboot...";
    }

    // The wait runs on the logical device's thread (this one has no event
    // loop) and goes with the logical device; a later run or a stop makes it
    // do nothing.
    const Held<LogicalDevice> held = holdLogical();
    if (!held)
        return;
    // The raw pointer may go into both lambdas because the logical device is also their context:
    // Qt drops the queued call and the timer when it is destroyed. The hold needs to last only for
    // the posting.
    LogicalDevice* logical = held.get();
    // Copied, because the job may be gone when the lambdas run, so they must not capture this.
    const quint64 token = m_token;
    const int applyMs = m_timing.applyWaitMs;
    QMetaObject::invokeMethod(
        logical,
        [logical, token, applyMs] {
            QTimer::singleShot(applyMs, logical, [logical, token] {
                // A stop does not cancel the timer. The comparison at its end keeps an old run
                // from setting Done on a newer one.
                if (!logical->isCurrentUpgradeRun(token)) {
                    qCDebug(bar_) << "The apply wait of an ended upgrade run is over: nothing to do";
                    return;
                }
                completeApply(logical);
            });
        },
        Qt::QueuedConnection);
}
