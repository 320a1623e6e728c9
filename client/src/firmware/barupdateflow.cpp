/*
 * Updates a bar from one .pfa file in two stages, the camera's image first and the audio image
 * second, with a wait for the bar's restart between them. start() checks the device and the file,
 * then hands over to the camera updater, whose reports drive the camera stage. The end of that
 * stage begins a polling loop that sees the camera part leave and the bar come back, and only then
 * is the DFU updater started. An audio-only bar goes straight to the audio stage. isRunning_,
 * cameraPhaseDone_ and audioStarted_ hold the stage, and generation_ ties delayed steps to the
 * update that asked for them.
 */
#include "firmware/barupdateflow.h"

#include "viewmodel/deviceplace.h"

#include "firmware/audioupdateflow.h"
#include "logcategories.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/productrules.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

namespace {

const char* const kRule = "========================================";

// Capability names as the registry's "caps" list spells them: an audio-only bar needs just the
// first, any other bar needs both.
const QString kUac = QStringLiteral("uac");
const QString kUvc = QStringLiteral("uvc");

} // namespace

BarUpdateFlow::BarUpdateFlow(DeviceController* controller, DiagnosticFirmwareUpdater* audioUpdater,
                             CameraFirmwareUpdater* cameraUpdater, std::function<bool()> otherFlowRuns,
                             firmware::SecondsNow now)
    : deviceController_(controller)
    , audioUpdater_(audioUpdater)
    , cameraUpdater_(cameraUpdater)
    , otherFlowRuns_(std::move(otherFlowRuns))
    , now_(std::move(now))
    , cameraWatch_(new QTimer(this))
{
    // Each start() of a running single-shot timer begins its period anew, so it fires once, a full
    // quiet period after the last report, and not at a fixed time after the stage began.
    cameraWatch_->setSingleShot(true);
    connect(cameraWatch_, &QTimer::timeout, this, &BarUpdateFlow::cameraStageQuiet);
}

// Runs a step of the update after `ms`, unless another start or a stop has come in between. A step
// set at generation 4 finds 5 after a stop() and does nothing. With `this` as the timer's context,
// the step is dropped too if the flow is destroyed first.
void BarUpdateFlow::afterInUpdate(int ms, void (BarUpdateFlow::*step)())
{
    const quint64 generation = generation_;
    QTimer::singleShot(ms, this, [this, generation, step] {
        if (generation == generation_)
            (this->*step)();
    });
}

// Clears the state before it tells anyone, so that a slot on the signal that asks running() gets
// none. generation_ stays as it is: a delayed step may still fire after a failure, which is why
// the steps check isRunning_ themselves.
void BarUpdateFlow::end()
{
    cameraWatch_->stop();
    isRunning_ = false;
    cameraPhaseDone_ = false;
    audioStarted_ = false;
    emit isBarUpdateRunningChanged();
}

// The update is over before the error goes out, so a slot that reacts to the error finds
// isRunning_ already false.
void BarUpdateFlow::fail(const QString& errorMessage)
{
    end();
    emit barUpdateErrorOccurred(errorMessage);
}

// Tells what the update is doing to the device at this moment, worked out anew from the two
// updaters at each call. Nothing is returned when no update runs, nor when the DFU updater's run
// is over and left no bar in its bootloader.
std::optional<firmware::RunningUpdate> BarUpdateFlow::running() const
{
    if (!isRunning_)
        return std::nullopt;
    // Stoppable holds unless a case below finds an image on its way into the device: at the start
    // of the camera stage, for instance, or between the camera's end and the audio start.
    firmware::RunningUpdate update{deviceId_, firmware::UpdateStage::Stoppable, {}, firmwarePath_};
    // audioStarted_ keeps this branch in force after the DFU updater has stopped running, until
    // its outcome arrives and end() clears the flag. The other branch covers the camera: in its
    // stage an image held or reported on the device is enough, while after the stage the camera
    // updater must still be running too. Once that has ended, the update is Stoppable again until
    // the audio starts.
    if (cameraPhaseDone_ && (audioUpdater_->isRunning() || audioStarted_)) {
        const std::optional<firmware::UpdateStage> stage = AudioUpdateFlow::dfuStage(*audioUpdater_);
        if (!stage)
            return std::nullopt;
        update.stage = *stage;
        update.port = audioUpdater_->port();
        update.sentToBootloader = AudioUpdateFlow::sentToBootloader(*audioUpdater_);
    } else if ((cameraReports_.imageOnDevice() || (!cameraPhaseDone_ && cameraUpdater_->imageHeld()))
               && (!cameraPhaseDone_ || cameraUpdater_->isRunning())) {
        // The camera installs its image, or restarts with it (the camera updater runs until it is back).
        update.stage = firmware::UpdateStage::CameraImageOnDevice;
    }
    return update;
}

// Every check comes before the first change of state, so a refused start leaves a running update,
// or the values of the last one, untouched. `deviceId` is the bar's logical id, under which the
// registry lists it, and not the USB id found in its details.
void BarUpdateFlow::start(const QString& firmwarePath, const QString& deviceId)
{
    qCInfo(diagnosticUpdater()) << "========== startBarUpdate called ==========" << deviceId << firmwarePath;
    if (isRunning_) {
        // The running update goes on; the start is refused with words the views show.
        qCWarning(diagnosticUpdater()) << "Bar update already in progress";
        // The name kept from the running update's start is used, since the requested device may be
        // another one; the message also differs by whether the two are the same.
        const QString running = barName_.isEmpty() ? QStringLiteral("a bar") : barName_;
        emit barUpdateStatusChanged(firmware::alreadyRunningMessage(running, deviceId == deviceId_, QStringLiteral("bar")));
        return;
    }
    // Both updaters are shared with the other flows, so each has to be idle as well: one can still
    // be running after the flow that started it is over.
    if (otherFlowRuns_() || audioUpdater_->isRunning() || cameraUpdater_->isRunning()) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: another firmware update is in progress";
        emit barUpdateErrorOccurred(firmware::kBusyMessage);
        return;
    }
    if (!deviceController_) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: controller is null";
        emit barUpdateErrorOccurred(QStringLiteral("Controller not initialized"));
        return;
    }
    const QVariantMap details = deviceController_->getVolatileDetails(deviceId);
    const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
    const QString primaryId = details.value(QStringLiteral("id")).toString();
    const DeviceId parsed(primaryId);
    // Decided from the product id, not from the capabilities: a bar that merely lacks its camera
    // at the moment is refused below and not updated as an audio-only one.
    const bool audioOnly = ProductRules::shipped().isAudioOnlyBar(parsed.pid);
    // A device the registry gives no details for has an empty list here, so it is refused at this
    // point too.
    if (!caps.contains(kUac)) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: device does not have audio capability";
        qCCritical(diagnosticUpdater()) << "Device caps:" << caps;
        emit barUpdateErrorOccurred(QStringLiteral("Selected device is not a bar device (missing audio capability)"));
        return;
    }
    if (!audioOnly && !caps.contains(kUvc)) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: device does not have camera capability";
        qCCritical(diagnosticUpdater()) << "Device caps:" << caps;
        emit barUpdateErrorOccurred(QStringLiteral("Selected device is not a bar device (missing camera capability)"));
        return;
    }
    if (audioOnly)
        qCInfo(diagnosticUpdater()) << "QSX 2500 device detected (audio-only bar) - VID:PID:" << parsed.vidPid();
    // The camera's id is asked for as proof that the camera part is attached, and is logged. The
    // camera updater itself is started with the bar's id, under which the camera's states and
    // progress are reported.
    const QString cameraId = details.value(QStringLiteral("attached_id")).toString();
    if (!audioOnly && cameraId.isEmpty()) {
        qCCritical(diagnosticUpdater()) << "Cannot start bar update: camera component ID not found in attached_id";
        emit barUpdateErrorOccurred(QStringLiteral("Camera component ID not found"));
        return;
    }
    // A missing serial number does not refuse the update: the polls look for the bar with trace_,
    // and serialNumber_ goes to the log.
    const QString serial = details.value(QStringLiteral("serial_number")).toString();
    if (serial.isEmpty())
        qCWarning(diagnosticUpdater())
            << "Warning: Device serial number not available, may have issues tracking device across reboot";
    qCInfo(diagnosticUpdater()) << "Device hardware identifiers:";
    qCInfo(diagnosticUpdater()) << "  Serial Number:" << serial;
    qCInfo(diagnosticUpdater()) << "  USB Device ID:" << primaryId;
    qCInfo(diagnosticUpdater()) << "  VID:PID:" << parsed.vidPid();
    if (!QFileInfo::exists(firmwarePath)) {
        qCCritical(diagnosticUpdater()) << "Firmware file does not exist:" << firmwarePath;
        emit barUpdateErrorOccurred(QStringLiteral("Firmware file does not exist"));
        return;
    }
    // The ending is compared without regard to case, so "bar.PFA" passes. The content of the file
    // is not looked at here.
    if (!firmwarePath.endsWith(QStringLiteral(".pfa"), Qt::CaseInsensitive)) {
        qCCritical(diagnosticUpdater()) << "Bar firmware updates require .pfa files";
        emit barUpdateErrorOccurred(QStringLiteral("Bar firmware updates require .pfa files"));
        return;
    }

    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "BAR FIRMWARE UPDATE STARTED";
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Using independent camera + audio updaters";
    qCInfo(diagnosticUpdater()) << "  Bar device ID (logical):" << deviceId;
    qCInfo(diagnosticUpdater()) << "  Camera component ID:" << cameraId;
    qCInfo(diagnosticUpdater()) << "  Firmware:" << QFileInfo(firmwarePath).fileName();
    qCInfo(diagnosticUpdater()) << "";

    // Delayed steps that an earlier, failed update left waiting carry the old number and are
    // dropped, so none of them can act on this update.
    ++generation_;
    isRunning_ = true;
    cameraPhaseDone_ = false;
    audioStarted_ = false;
    deviceDisconnected_ = false;
    firmwarePath_ = firmwarePath;
    deviceId_ = deviceId;
    serialNumber_ = serial;
    {
        // The trace has to be taken now, while the bar is still listed whole: after the restart it
        // is what barPlace() recognises the bar by, even under a new id. The block lets go of the
        // bus reading once the trace is made.
        const usb::os::Bus bus = usb::os::readBus(audioUpdater_->sysfsRoot());
        trace_ = deviceplace::traceOf(deviceController_, deviceId, {}, &bus);
    }
    barName_ = details.value(QStringLiteral("name")).toString();
    // May be empty; findReadyBar() then has nothing to compare with and gives no warning about a
    // changed VID:PID.
    vidPid_ = parsed.checkedVidPid();
    // Two clocks start together: this one runs to the end of the audio stage and gives the total,
    // the camera's stops when its stage is done.
    updateStartTime_ = now_();
    cameraStartTime_ = now_();
    cameraReports_.reset();
    // The camera stage has no time limit of its own: it ends with the camera's update, which the camera's stall
    // watchdog and reply deadlines bound. A camera still writing its flash is never left for the restart's wait.
    cameraPart_ = audioOnly ? nullptr : deviceObject(deviceController_->getCameraDevice(deviceId));
    // Keeps apart two cases in which cameraPart_ is null: a camera part that was there and has
    // left, which means a restart, and one that was never found, which says nothing.
    // cameraPartPresent() relies on the difference.
    cameraPartKnown_ = !cameraPart_.isNull();
    // The signals come after all fields are set, so that a slot reading running() sees this update
    // and not the last one.
    emit isBarUpdateRunningChanged();
    emit barUpdateStatusChanged(QStringLiteral("Starting camera update..."));

    if (audioOnly) {
        qCInfo(diagnosticUpdater()) << "QSX 2500 device detected - skipping camera firmware update";
        qCInfo(diagnosticUpdater()) << "Going directly to audio firmware update";
        // No camera stage takes place, but the flag must be set before the audio start: running()
        // looks at the DFU updater only when the camera stage counts as done.
        cameraPhaseDone_ = true;
        emit barCameraStatusChanged(QStringLiteral("Camera update skipped (audio-only device)"));
        emit barCameraTimeUpdated(0);
        startBarAudioUpdate();
        return;
    }
    qCInfo(diagnosticUpdater()) << "Starting camera firmware update...";
    emit barCameraStatusChanged(QStringLiteral("Updating camera firmware..."));
    // The watch is armed before the updater is called, so that a camera that never sends a single
    // report still brings the update to an end.
    cameraHeardOf();
    cameraUpdater_->startUpdate(firmwarePath, deviceId);
}

// Works in any stage: both updaters are told to stop, whichever of them is at work, and the new
// generation drops a step that waits for the restart or for HID. The stop is told as a status, not
// as an error.
void BarUpdateFlow::stop()
{
    if (!isRunning_)
        return;
    ++generation_;
    cameraUpdater_->stopUpdate();
    audioUpdater_->stopUpdate();
    end();
    emit barUpdateStatusChanged(QStringLiteral("Stopped by user"));
}

// ---- The camera stage ----------------------------------------------------------------------------------------

void BarUpdateFlow::showCameraLine(const CameraStageReports::Line& line)
{
    emit barCameraPhaseStatusChanged(line.number, line.text, line.progress);
}

// Gives the camera another full quiet period. Outside the camera stage it does nothing, so a late
// report cannot arm the watch again while the bar restarts or the audio is written.
void BarUpdateFlow::cameraHeardOf()
{
    if (inCameraStage())
        cameraWatch_->start(cameraQuietMs_);
}

// Nothing more of the camera's update: the camera took no image, or went with its bar (unplugged) and no longer
// tells anything. Its update is ended where it stands, and the bar's with it.
void BarUpdateFlow::cameraStageQuiet()
{
    // The stage is checked again on firing, since the update may have moved on by the time the
    // timeout is handled.
    if (!inCameraStage())
        return;
    const QString bar = barName_.isEmpty() ? QStringLiteral("the bar") : barName_;
    QString text = QStringLiteral("The camera of %1 told nothing of its update for %2 s: the update stopped before it "
                                  "completed.")
                       .arg(bar)
                       .arg(cameraQuietMs_ / 1000);
    text[0] = text.at(0).toUpper();
    qCCritical(diagnosticUpdater()) << "Bar camera update told nothing for" << cameraQuietMs_ << "ms - giving up";
    fail(QStringLiteral("Camera update failed: ") + text);
    // After the end: the camera updater's stop reports reach an update that is over.
    cameraUpdater_->stopUpdate();
    if (deviceController_)
        deviceController_->failFwUpgrade(deviceId_, text);
}

// One phase may yield several lines for the views, for instance none or two, so all that
// cameraReports_ returns are shown in their order.
void BarUpdateFlow::onCameraPhase(CameraFirmwareUpdater::Phase phase, const QString& status)
{
    if (!inCameraStage())
        return;
    cameraHeardOf();
    for (const CameraStageReports::Line& line : cameraReports_.phase(phase, status))
        showCameraLine(line);
    emit barCameraStatusChanged(status);
}

// One of two ways out of the camera stage; the other is the Done state in onUpgradeState(). Here
// the camera updater has finished its own wait, so polling begins at once, without the delay that
// follows Done. If the camera part's device has left the registry by then, the first poll takes
// that as the restart.
void BarUpdateFlow::onCameraComplete()
{
    if (!inCameraStage())
        return;
    const int seconds = now_() - cameraStartTime_;
    cameraPhaseDone_ = true;
    cameraWatch_->stop();
    qCInfo(diagnosticUpdater()) << "Bar camera update completed via updateComplete signal in" << seconds << "seconds";
    emit barCameraStatusChanged(QStringLiteral("Camera update complete"));
    emit barCameraTimeUpdated(seconds);
    qCInfo(diagnosticUpdater()) << "Polling for device to come back online...";
    emit barUpdateStatusChanged(QStringLiteral("Waiting for device to come back online..."));
    pollAttempts_ = 0;
    pollForBarDevice();
}

// A failed camera stage ends the whole update: the audio image is not tried after it.
void BarUpdateFlow::onCameraFailed(const QString& errorMessage)
{
    if (!inCameraStage())
        return;
    qCCritical(diagnosticUpdater()) << "Bar camera update failed:" << errorMessage;
    fail(QStringLiteral("Camera update failed: ") + errorMessage);
}

// The states come from the device library for any device. During the camera stage all of them are
// logged, but only those under this bar's id renew the watch, show a line or end the stage.
void BarUpdateFlow::onUpgradeState(const QString& id, nmd::fw::UpgradeState state)
{
    if (!inCameraStage())
        return;
    if (id == deviceId_) {
        cameraHeardOf();
        if (const std::optional<CameraStageReports::Line> line = cameraReports_.upgradeState(state))
            showCameraLine(*line);
    }
    const int number = int(state);
    qInfo() << kRule;
    qInfo() << "FIRMWARE STATE CHANGED - Device:" << id << "State:" << number;
    qInfo() << kRule;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "FIRMWARE UPGRADE STATE CHANGED";
    qCInfo(diagnosticUpdater()) << "  Device ID:" << id;
    qCInfo(diagnosticUpdater()) << "  State:" << number
                                << "(0=None, 1=Pending, 2=VerifyingArchive, 3=StartingDFUMode, 4=Uploading, "
                                   "5=Installing, 6=Blackboxed, 7=Done)";
    qCInfo(diagnosticUpdater()) << kRule;
    // The camera's states come under the bar's id; another device's Done says nothing about this bar.
    if (state != nmd::fw::UpgradeState::Done || id != deviceId_)
        return;
    qInfo() << "***** CAMERA FIRMWARE DONE - STARTING POLLING PROCESS *****";
    qCInfo(diagnosticUpdater()) << "Camera firmware DONE - device will reboot now";
    const int duration = now_() - cameraStartTime_;
    // Set before the wait, so that the update counts as past its camera stage while the bar goes
    // down; the watch is stopped because a restarting camera has nothing to report.
    cameraPhaseDone_ = true;
    cameraWatch_->stop();
    emit barCameraStatusChanged(QStringLiteral("Camera firmware applied, rebooting..."));
    emit barCameraTimeUpdated(duration);
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Waiting 8 seconds for device to disconnect and start reboot...";
    qCInfo(diagnosticUpdater()) << kRule;
    emit barUpdateStatusChanged(QStringLiteral("Camera rebooting..."));
    // The pause gives the bar time to begin its restart. Polls made earlier would use up attempts
    // on a bar that has not left yet.
    afterInUpdate(afterDoneMs_, &BarUpdateFlow::startPolling);
}

// Progress for another device is logged but does not renew the watch, so a second device's upgrade
// cannot hide that this bar's camera has gone quiet.
void BarUpdateFlow::onUpgradeProgress(const QString& id, uchar progress)
{
    if (!inCameraStage())
        return;
    const bool match = id == deviceId_;
    qCDebug(diagnosticUpdater()) << "Progress signal received:" << "id=" << id << "expected=" << deviceId_
                                 << "progress=" << int(progress) << "match=" << match;
    if (!match)
        return;
    cameraHeardOf();
    if (const std::optional<CameraStageReports::Line> line = cameraReports_.upgradeProgress(progress))
        showCameraLine(*line);
}

// ---- The restart ---------------------------------------------------------------------------------------------

void BarUpdateFlow::startPolling()
{
    if (!isRunning_)
        return;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "STARTING DEVICE POLLING";
    qCInfo(diagnosticUpdater()) << "Device should be rebooting now, polling for reconnection...";
    qCInfo(diagnosticUpdater()) << kRule;
    emit barUpdateStatusChanged(QStringLiteral("Waiting for camera to come back online..."));
    // Counting begins here, so the pause after Done takes nothing from the polling limit.
    pollAttempts_ = 0;
    pollForBarDevice();
}

// One look at the registry, which then sets the next look, goes on to the audio stage or gives up.
// It first waits for the camera part to leave, then for the bar to be ready again; without the
// first part, a bar that has not restarted yet would pass for one that is back. Both parts share
// one count: with a limit of 60, a camera that leaves at attempt 10 has 50 attempts left to
// return.
void BarUpdateFlow::pollForBarDevice()
{
    if (!isRunning_) {
        qCWarning(diagnosticUpdater()) << "Bar update not running, stopping device poll";
        return;
    }
    const int attempt = ++pollAttempts_;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "POLLING FOR BAR DEVICE - Attempt" << attempt << "/" << pollLimit_;
    qCInfo(diagnosticUpdater()) << "Elapsed time:" << attempt << "seconds";
    qCInfo(diagnosticUpdater()) << "Phase:"
                                << (deviceDisconnected_ ? "Waiting for RECONNECTION" : "Waiting for DISCONNECTION");
    if (!deviceController_) {
        qCCritical(diagnosticUpdater()) << "Controller is null during device poll";
        fail(QStringLiteral("Internal error: controller unavailable"));
        return;
    }
    // The list is read once per poll and handed to every check below, so that they all judge the
    // same state of the registry.
    const QStringList allDeviceIds = deviceController_->getDeviceList();
    qCInfo(diagnosticUpdater()) << "Controller reports" << allDeviceIds.size() << "total device(s):" << allDeviceIds;
    const QString foundDeviceId = findReadyBar(allDeviceIds);

    // The bar has restarted once its camera part has left, whether the whole bar restarts or its camera part alone.
    if (!deviceDisconnected_) {
        const bool present = cameraPartPresent(allDeviceIds, foundDeviceId);
        // With a limit of 60, attempts 1 to 59 wait on here and the 60th, if the camera part is
        // still there, times out below.
        if (present && attempt < pollLimit_) {
            qCInfo(diagnosticUpdater()) << "Device with serial" << serialNumber_ << "still present (device ID:"
                                        << (foundDeviceId.isEmpty() ? deviceId_ : foundDeviceId) << ")";
            afterInUpdate(pollIntervalMs_, &BarUpdateFlow::pollForBarDevice);
            return;
        }
        if (present) {
            timeOut("waiting for device to DISCONNECT", allDeviceIds.size(),
                    QStringLiteral("The camera of %1 did not restart within %2 s of its update."));
            return;
        }
        // The return is looked for from the next poll on, even if the bar is already ready in this
        // one. A camera part seen to leave at the last attempt thus still gets one poll for its
        // return.
        deviceDisconnected_ = true;
        qCInfo(diagnosticUpdater()) << kRule;
        qCInfo(diagnosticUpdater()) << "DEVICE DISCONNECTED after" << attempt << "seconds!";
        qCInfo(diagnosticUpdater()) << "Device with serial" << serialNumber_ << "is no longer present";
        qCInfo(diagnosticUpdater()) << "Now waiting for device to reconnect...";
        qCInfo(diagnosticUpdater()) << kRule;
        emit barUpdateStatusChanged(QStringLiteral("Device rebooting, waiting for reconnection..."));
        afterInUpdate(pollIntervalMs_, &BarUpdateFlow::pollForBarDevice);
        return;
    }

    // The camera's update ends once the device library has seen the camera back, which may come a little after the
    // registry lists it: the bar's own stage waits for that end, so that the two never run at once.
    if (!foundDeviceId.isEmpty() && cameraUpdater_->isRunning()) {
        // Attempts go on counting here but the limit is not asked: this wait lasts as long as the
        // camera's update does.
        qCInfo(diagnosticUpdater()) << "Bar listed again; its camera's update has not ended yet";
        afterInUpdate(pollIntervalMs_, &BarUpdateFlow::pollForBarDevice);
        return;
    }
    if (!foundDeviceId.isEmpty()) {
        qCInfo(diagnosticUpdater()) << kRule;
        qCInfo(diagnosticUpdater()) << "BAR DEVICE RECONNECTED after" << attempt << "seconds!";
        qCInfo(diagnosticUpdater()) << "Original device ID:" << deviceId_;
        qCInfo(diagnosticUpdater()) << "New device ID:" << foundDeviceId;
        qCInfo(diagnosticUpdater()) << "Serial number:" << serialNumber_;
        // The registry may list the restarted bar under another id. From here on the audio stage
        // and running() use the new one; the trace stays the one taken at the start.
        deviceId_ = foundDeviceId;
        const QVariantMap details = deviceController_->getVolatileDetails(foundDeviceId);
        qCInfo(diagnosticUpdater()) << "Device name:" << details.value(QStringLiteral("name")).toString();
        qCInfo(diagnosticUpdater()) << "Device caps:" << details.value(QStringLiteral("caps")).toStringList();
        qCInfo(diagnosticUpdater()) << "Device VID:PID:"
                                    << DeviceId(details.value(QStringLiteral("id")).toString()).vidPid();
        qCInfo(diagnosticUpdater()) << kRule;
        const int waitSeconds = hidReadyMs_ / 1000;
        qCInfo(diagnosticUpdater()) << "Waiting additional" << waitSeconds << "seconds for HID to be ready...";
        emit barUpdateStatusChanged(QStringLiteral("Device found, waiting %1s for HID readiness...").arg(waitSeconds));
        // A bar in the registry may not answer over HID yet, and the audio stage needs it to, so
        // the start is put off once more.
        afterInUpdate(hidReadyMs_, &BarUpdateFlow::startBarAudioUpdate);
        return;
    }
    if (attempt < pollLimit_) {
        qCInfo(diagnosticUpdater()) << "Device not reconnected yet, continuing to poll...";
        emit barUpdateStatusChanged(QStringLiteral("Waiting for device to reconnect... (%1s)").arg(attempt));
        afterInUpdate(pollIntervalMs_, &BarUpdateFlow::pollForBarDevice);
        return;
    }
    // The bar that is back without its camera part, or not back at all: which of them the user has to bring back.
    timeOut("waiting for device to RECONNECT", allDeviceIds.size(),
            barListedWithoutCamera(allDeviceIds)
                ? deviceplace::notBackSentence(QStringLiteral("The camera of %1"),
                                               QStringLiteral("within %2 s of its update"))
                : deviceplace::notBackSentence(QStringLiteral("%1"), QStringLiteral("within %2 s of its camera's update")));
}

// `told` names the device with %1 and the wait, in seconds, with %2.
void BarUpdateFlow::timeOut(const char* waitingFor, qsizetype devicesSeen, const QString& told)
{
    // Worked out from the limit, not measured: 60 polls 1000 ms apart give 60 s, without the pause
    // that follows Done. The product is taken in 64 bits, so that it cannot overflow an int.
    const qint64 seconds = qint64(pollLimit_) * pollIntervalMs_ / 1000;
    qCCritical(diagnosticUpdater()) << kRule;
    qCCritical(diagnosticUpdater()) << "TIMEOUT after" << seconds << "seconds of polling";
    qCCritical(diagnosticUpdater()) << "Failed while:" << waitingFor;
    qCCritical(diagnosticUpdater()) << "Total devices seen:" << devicesSeen;
    qCCritical(diagnosticUpdater()) << kRule;
    const QString bar = barName_.isEmpty() ? QStringLiteral("the bar") : barName_;
    QString text = told.arg(bar).arg(seconds);
    // A sentence may begin with the name's place: for a bar without a name, "the bar ..." becomes
    // "The bar ...". `told` must not be empty.
    text[0] = text.at(0).toUpper();
    // The device library waits on for what did not come back, the bar locked: its upgrade ends here too, so that
    // the bar answers again and nothing of the update is left running.
    if (deviceController_)
        deviceController_->failFwUpgrade(deviceId_, text);
    fail(text);
}

// Reads the USB bus afresh at each call, since what is on it changes while the bar restarts, and
// matches it against the trace from the update's start.
deviceplace::DevicePlace BarUpdateFlow::barPlace(const QStringList& deviceIds) const
{
    return deviceplace::locateDevice(usb::os::readBus(audioUpdater_->sysfsRoot()), deviceController_, trace_,
                                     deviceIds);
}

// Serves only to word the timeout: true when the bar is back but its camera part is not, so that
// the user is told which of the two is missing. Needs a live deviceController_, which
// pollForBarDevice() has checked.
bool BarUpdateFlow::barListedWithoutCamera(const QStringList& deviceIds) const
{
    // While the device library still counts the bar as upgrading it withholds the bar's details: its members tell.
    if (deviceIds.contains(deviceId_) && deviceController_->getBarDevice(deviceId_)
        && !deviceController_->getCameraDevice(deviceId_))
        return true;
    const deviceplace::DevicePlace place = barPlace(deviceIds);
    using Where = deviceplace::DevicePlace::Where;
    // A bar that is not found, or is found in any other state than these two, does not count as
    // listed.
    if (place.deviceId.isEmpty() || (place.where != Where::Itself && place.where != Where::WithoutCamera))
        return false;
    if (place.where == Where::WithoutCamera)
        return true;
    // On the bus whole, listed without its camera part's interfaces yet.
    const QStringList caps =
        deviceController_->getVolatileDetails(place.deviceId).value(QStringLiteral("caps")).toStringList();
    // Empty capabilities make this false: a bar whose details are withheld is not said to lack its
    // camera.
    return caps.contains(kUac) && !caps.contains(kUvc);
}

// Returns the bar's present id once it can take the audio update, else an empty string, which
// makes the caller poll again. Being found on the bus is not enough: the registry must also list
// the capabilities this kind of bar needs.
QString BarUpdateFlow::findReadyBar(const QStringList& deviceIds) const
{
    const deviceplace::DevicePlace place = barPlace(deviceIds);
    using Where = deviceplace::DevicePlace::Where;
    if (place.deviceId.isEmpty() || (place.where != Where::Itself && place.where != Where::WithoutCamera))
        return {};
    const QString id = place.deviceId;
    const QVariantMap details = deviceController_->getVolatileDetails(id);
    const DeviceId parsed(details.value(QStringLiteral("id")).toString());
    const QString deviceVidPid = parsed.vidPid();
    // A changed VID:PID is only logged: it is the place found from the trace that decides which
    // device is the bar.
    if (!vidPid_.isEmpty() && deviceVidPid != vidPid_)
        qCWarning(diagnosticUpdater()) << "Found the bar with different VID:PID" << "Expected:" << vidPid_
                                       << "Got:" << deviceVidPid;
    const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
    // With "uac" alone an audio-only bar is ready, while a bar with a camera is not until "uvc"
    // has joined it.
    if (caps.contains(kUac) && (ProductRules::shipped().isAudioOnlyBar(parsed.pid) || caps.contains(kUvc)))
        return id;
    if (caps.isEmpty())
        qCInfo(diagnosticUpdater()) << "Found the bar but capabilities not populated yet (still initializing)";
    return {};
}

// The registry withholds every device's details while an upgrade runs or settles and while a device restarts:
// the bar listed with its members then says nothing either way, and its camera part's device, gone from the
// registry, tells that the restart has begun.
bool BarUpdateFlow::cameraPartPresent(const QStringList& deviceIds, const QString& readyBarId) const
{
    // Comes first because it is the surest sign: once the known camera part has left, the restart
    // has begun, even if the bar already looks ready again.
    if (cameraPartKnown_ && cameraPart_.isNull())
        return false;
    if (!readyBarId.isEmpty())
        return true;
    // Left is a bar that is not ready. Listed with a known type but no details, it still counts as
    // present, since its details may merely be withheld. With details that lack "uvc", or not
    // listed at all, its camera part counts as gone.
    return deviceIds.contains(deviceId_) && deviceController_->getDeviceType(deviceId_) != nmd::DeviceType::Unknown
           && deviceController_->getVolatileDetails(deviceId_).isEmpty();
}

// ---- The audio stage -----------------------------------------------------------------------------------------

void BarUpdateFlow::startBarAudioUpdate()
{
    if (!isRunning_) {
        qCWarning(diagnosticUpdater()) << "Bar update not running, cannot start audio update";
        return;
    }
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Starting audio firmware update...";
    qCInfo(diagnosticUpdater()) << kRule;
    emit barUpdateStatusChanged(QStringLiteral("Starting audio update..."));

    // Stays empty if the controller is gone, the details hold no id or the id cannot be parsed;
    // the one check further down then refuses all three.
    AudioTarget target;
    if (deviceController_) {
        const QVariantMap details = deviceController_->getVolatileDetails(deviceId_);
        const QString primaryDeviceId = details.value(QStringLiteral("id")).toString();
        qCInfo(diagnosticUpdater()) << "Logical device details:";
        qCInfo(diagnosticUpdater()) << "  Primary device ID:" << primaryDeviceId;
        qCInfo(diagnosticUpdater()) << "  Capabilities:" << details.value(QStringLiteral("caps")).toStringList();
        if (primaryDeviceId.isEmpty()) {
            qCWarning(diagnosticUpdater()) << "Primary device ID is empty";
        } else {
            target = AudioTarget::of(details);
            if (!target.isComplete())
                qCWarning(diagnosticUpdater()) << "Could not parse VID:PID from primary device ID:" << primaryDeviceId;
            else
                qCInfo(diagnosticUpdater()) << "Extracted audio VID:PID from primary device:" << target.vidPid;
        }
    }
    if (!target.isComplete()) {
        // The DFU updater's default id could name another bar than this one.
        qCWarning(diagnosticUpdater()) << "Could not determine VID:PID for audio device";
        qCCritical(diagnosticUpdater()) << "Bar audio update failed:" << "Could not determine VID:PID for audio device";
        fail(QStringLiteral("Audio update failed: Could not determine VID:PID for audio device"));
        return;
    }
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "STARTING AUDIO FIRMWARE UPDATE";
    qCInfo(diagnosticUpdater()) << "  Logical Device ID:" << deviceId_;
    qCInfo(diagnosticUpdater()) << "  VID:PID:" << target.vidPid;
    qCInfo(diagnosticUpdater()) << "  USB location:" << target.location;
    qCInfo(diagnosticUpdater()) << "  Firmware:" << firmwarePath_;
    qCInfo(diagnosticUpdater()) << kRule;
    qCInfo(diagnosticUpdater()) << "Calling audioUpdater_->startUpdate()...";
    // Set before the call, so that running() already asks for the DFU updater's stage if that
    // updater stops running before its outcome has been reported.
    audioStarted_ = true;
    // The VID:PID and the location are passed together, read from the bar as it is listed now,
    // after any restart, so that the image goes to this bar and not to another of the same model.
    audioUpdater_->startUpdate(firmwarePath_, deviceId_, target.vidPid, target.location);
    qCInfo(diagnosticUpdater()) << "audioUpdater_->startUpdate() returned";
}

// The DFU updater also serves the plain audio update, so its reports count here only during this
// update's audio stage; the other audio handlers below make the same check.
void BarUpdateFlow::onAudioTransfer(int percentage)
{
    if (inAudioStage())
        emit barAudioProgressChanged(percentage);
}

void BarUpdateFlow::onAudioPhase(int phaseNumber, const QString& status)
{
    if (inAudioStage())
        emit barPhaseStatusChanged(phaseNumber, status);
}

void BarUpdateFlow::onAudioPhaseTime(int phaseNumber, int actualSeconds, int expectedSeconds)
{
    if (inAudioStage())
        emit barPhaseTimeUpdated(phaseNumber, actualSeconds, expectedSeconds);
}

// Returns whether the end belonged to the bar update. On false nothing has been changed or
// emitted, and the report is left to the caller.
bool BarUpdateFlow::onAudioComplete()
{
    if (!inAudioStage())
        return false;
    // Counted from start(), so the camera stage and the restart are included: begun at 1000 and
    // completed at 1420, it gives 420 s.
    const int seconds = now_() - updateStartTime_;
    end();
    emit barUpdateCompleted(seconds);
    emit barUpdateStatusChanged(QStringLiteral("Bar update completed successfully!"));
    qCInfo(diagnosticUpdater()) << "Bar firmware update completed successfully in" << seconds << "seconds";
    return true;
}

// Returns the same answer as onAudioComplete(). The camera's new image stays in place: only the
// audio stage has failed, and the message says so.
bool BarUpdateFlow::onAudioFailed(const QString& errorMessage)
{
    if (!inAudioStage())
        return false;
    end();
    emit barUpdateErrorOccurred(QStringLiteral("Audio update failed: ") + errorMessage);
    qCCritical(diagnosticUpdater()) << "Bar audio update failed:" << errorMessage;
    return true;
}
