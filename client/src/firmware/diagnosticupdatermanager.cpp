/*
 * Routes the reports of two updaters and of the device controller to three update flows, and
 * passes the flows' signals on as one object's. A start records a trace of its device and then
 * runs the flow; while it runs, noteSent and noteStages mark in that record how far the device was
 * touched. A failure becomes a message plus lines on where the device is now, and that place is
 * read again on bus and registry changes until the next start. Beside this, the bars waiting in
 * their bootloader are listed from the bus. The per-flow arrays are indexed by Flow, so whatever
 * fills or walks them must keep the order audio, camera, bar.
 */
#include "firmware/diagnosticupdatermanager.h"

#include "logcategories.h"
#include "norvamd/devicecontroller.h"
#include "textescape.h"

#include <QDateTime>
#include <QDebug>

#include <utility>

namespace {

// Turns a null updater into a default one, so that the manager can dereference its updaters
// without a check anywhere below.
std::unique_ptr<DiagnosticFirmwareUpdater> orDefault(std::unique_ptr<DiagnosticFirmwareUpdater> updater)
{
    return updater ? std::move(updater) : std::make_unique<DiagnosticFirmwareUpdater>(nullptr);
}

std::unique_ptr<CameraFirmwareUpdater> orDefault(std::unique_ptr<CameraFirmwareUpdater> updater,
                                                 DeviceController* controller)
{
    return updater ? std::move(updater) : std::make_unique<CameraFirmwareUpdater>(controller, nullptr);
}

} // namespace

DiagnosticUpdaterManager::DiagnosticUpdaterManager(DeviceController* controller, QObject* parent)
    : DiagnosticUpdaterManager(controller, nullptr, nullptr, parent)
{
}

// Members are built in the order the class declares them, so the updaters exist before the flows
// that take their raw pointers. The flows' busy tests read bar_ through `this`, yet bar_ is built
// after audio_ and camera_: the flows may call these tests only after construction, not from their
// own constructors.
DiagnosticUpdaterManager::DiagnosticUpdaterManager(DeviceController* controller,
                                                   std::unique_ptr<DiagnosticFirmwareUpdater> audioUpdater,
                                                   std::unique_ptr<CameraFirmwareUpdater> cameraUpdater,
                                                   QObject* parent)
    : QObject(parent)
    , deviceController_(controller)
    , audioUpdater_(orDefault(std::move(audioUpdater)))
    , cameraUpdater_(orDefault(std::move(cameraUpdater), controller))
    , secondsClock_([] { return QDateTime::currentSecsSinceEpoch(); })
    , audio_(std::make_unique<AudioUpdateFlow>(controller, audioUpdater_.get(), [this] { return bar_->isRunning(); }))
    , camera_(std::make_unique<CameraUpdateFlow>(cameraUpdater_.get(), [this] { return bar_->isRunning(); },
                                                 [this] { return now(); }))
    , bar_(std::make_unique<BarUpdateFlow>(
          controller, audioUpdater_.get(), cameraUpdater_.get(),
          [this] { return audio_->isRunning() || camera_->isRunning(); }, [this] { return now(); }))
    , pickers_(controller, audioUpdater_.get())
{
    // A queued connection stores its arguments in an event, for which Qt's meta-type system must
    // know their types. They are registered before connectReports makes its queued connections.
    qRegisterMetaType<DiagnosticFirmwareUpdater::Phase>();
    qRegisterMetaType<CameraFirmwareUpdater::Phase>();
    qRegisterMetaType<nmd::fw::UpgradeState>();
    forwardSignals();
    connectReports();
    if (deviceController_) {
        // A bar in its DFU bootloader is none of the registry's devices: its bootloader is read from the bus as the
        // devices come and go.
        connect(deviceController_, &DeviceController::usbDevicesChanged, this,
                &DiagnosticUpdaterManager::refreshBootloadersSoon);
        connect(deviceController_, &DeviceController::deviceRemoved, this,
                &DiagnosticUpdaterManager::refreshBootloadersSoon);
        // Queued, so that the place is read from the event loop after the controller's signal has
        // returned, and not in the middle of its handling of the change.
        connect(deviceController_, &DeviceController::usbDevicesChanged, this,
                &DiagnosticUpdaterManager::refreshFailurePlace, Qt::QueuedConnection);
        connect(deviceController_, &DeviceController::deviceAdded, this,
                &DiagnosticUpdaterManager::refreshFailurePlace, Qt::QueuedConnection);
        connect(deviceController_, &DeviceController::deviceRemoved, this,
                &DiagnosticUpdaterManager::refreshFailurePlace, Qt::QueuedConnection);
        connect(deviceController_, &DeviceController::deviceDetailsChanged, this,
                &DiagnosticUpdaterManager::takeLateDetails, Qt::QueuedConnection);
        // Its version, once its details come: what it holds tells whether it is updated.
        connect(deviceController_, &DeviceController::deviceDetailsChanged, this,
                &DiagnosticUpdaterManager::refreshFailurePlace, Qt::QueuedConnection);
    }
}

DiagnosticUpdaterManager::~DiagnosticUpdaterManager()
{
    // What the updaters say while they stop, and what is still queued, reaches nobody.
    audioUpdater_->disconnect(this);
    cameraUpdater_->disconnect(this);
    // The pointer is a QPointer: it reads null when the controller was destroyed before the
    // manager.
    if (deviceController_)
        deviceController_->disconnect(this);
    // The stops come after the disconnects: the camera updater's reports are connected directly,
    // so a report made while stopping would otherwise run the flows and emit the manager's signals
    // in the middle of its destruction.
    audioUpdater_->stopUpdate();
    cameraUpdater_->stopUpdate();
}

// The clock must hold a callable, as now() calls it without a check. The flows keep a callback to
// now() and not the clock itself, so a new clock also takes effect for flows already built; set
// during an update, it would mix two clocks in one duration.
void DiagnosticUpdaterManager::setSecondsClock(SecondsClock clock)
{
    secondsClock_ = std::move(clock);
}

int DiagnosticUpdaterManager::now() const
{
    return static_cast<qint32>(secondsClock_());
}

// failureReasonChanged announces failureMessage too, so a caller that changes both writes
// failureMessage_ first. An unchanged reason emits nothing, which is why refreshFailurePlace emits
// by itself when the message alone has changed.
void DiagnosticUpdaterManager::setFailureReason(const QString& reason)
{
    if (reason == failureReason_)
        return;
    failureReason_ = reason;
    emit failureReasonChanged();
}

void DiagnosticUpdaterManager::setFrontEnd(const firmware::FrontEnd& front)
{
    frontEnd_ = front;
    // The notice is worded for the front end. Emptying it makes the comparison in
    // refreshBootloaders fail while bars wait, so the notice is told anew; with none waiting
    // before or now, empty equals empty and nothing is emitted.
    bootloaderNotice_.clear();
    refreshBootloaders();
}

void DiagnosticUpdaterManager::refreshBootloadersSoon()
{
    // std::exchange sets the flag and returns its old value: the first call of a burst queues the
    // read, and the others find the flag set and leave. Five removals told in one go thus cost one
    // read.
    if (std::exchange(bootloadersDue_, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the read, so that a change told while the bus is being read queues
            // another read instead of being lost.
            bootloadersDue_ = false;
            refreshBootloaders();
        },
        Qt::QueuedConnection);
}

// Builds names, ports and targets in one pass over the bootloaders found now, so the three lists
// agree in order, and emits when what the views would show differs from last time.
void DiagnosticUpdaterManager::refreshBootloaders()
{
    QStringList names;
    QStringList ports;
    QVariantList targets;
    for (const usb::os::DfuDevice& bootloader : audioUpdater_->bootloaders()) {
        names.append(bootloaderName(bootloader.port));
        ports.append(bootloader.port);
        targets.append(QVariantMap{{QStringLiteral("deviceId"), bootloader.deviceId},
                                   {QStringLiteral("name"), names.constLast()},
                                   {QStringLiteral("button"), firmware::updateBarButton(bootloader.port)}});
    }
    const QString notice = firmware::bootloaderNotice(ports, frontEnd_);
    // The notice is made from the ports and the front end, so a bootloader listed under another id
    // at the same port would leave it unchanged. The targets carry the ids, hence both are
    // compared.
    if (notice == bootloaderNotice_ && targets == bootloaderTargets_)
        return;
    qCInfo(diagnosticUpdater()) << "Bars waiting in their DFU bootloader:" << names;
    // Both members are written before the signal, because the two properties share it and a slot
    // may read either.
    bootloaderNotice_ = notice;
    bootloaderTargets_ = targets;
    emit bootloaderNoticeChanged();
}

void DiagnosticUpdaterManager::rememberDfuDevice(const QString& deviceId)
{
    // A refused start (another update holds the DFU updater) leaves the running update's name.
    if (audio_->isRunning() || bar_->isRunning())
        return;
    // Names are tried from weakest to strongest, each overwriting the one before: the bare id,
    // then the bootloader's name if the id is that of a waiting bar, then the registry's name if
    // it has one. This must run before start(), which puts dfuDeviceName_ into the trace.
    dfuDeviceName_ = deviceId;
    for (const usb::os::DfuDevice& bootloader : audioUpdater_->bootloaders()) {
        if (bootloader.deviceId == deviceId)
            dfuDeviceName_ = bootloaderName(bootloader.port);
    }
    const QString name = deviceController_ ? deviceController_->getVolatileDetails(deviceId)
                                                 .value(QStringLiteral("name"))
                                                 .toString()
                                           : QString();
    if (!name.isEmpty())
        dfuDeviceName_ = name;
}

void DiagnosticUpdaterManager::start(Flow flow, const QString& firmwarePath, const QString& deviceId,
                                     const std::function<void()>& start)
{
    // Taken before the flow's own start runs, since afterwards the flow may be running because of
    // this very call. A second start during a running update leaves that update's id and trace
    // alone.
    const bool anew = !flowRuns(flow);
    if (anew) {
        startedFor_[size_t(flow)] = deviceId;
        // dfuDeviceName_ is set for the audio and bar updates alone; for a camera it could be the
        // name of some other device, so none is given.
        const QString name = flow == Flow::Camera ? QString() : dfuDeviceName_;
        const usb::os::Bus bus = usb::os::readBus(audioUpdater_->sysfsRoot());
        // Assigning a whole new Traced also puts reached, sent and toldAway back to their
        // defaults, so nothing of the flow's previous update colours the ending of this one.
        traced_[size_t(flow)] = {deviceplace::traceOf(deviceController_, deviceId, name, &bus), firmwarePath};
    }
    // The failure told last is dropped whichever flow it belonged to, and also when this start is
    // about to be refused: from here on refreshFailurePlace has nothing to follow.
    placedFailure_.reset();
    failureToldWith_.clear();
    failureMessage_.clear();
    if (anew)
        emit updateStarted(flow == Flow::Audio    ? QStringLiteral("audio")
                           : flow == Flow::Camera ? QStringLiteral("camera")
                                                  : QStringLiteral("bar"));
    // The flag brackets the synchronous part of the start. A flow that refuses emits its failure
    // inside start(), which reaches tellFailure directly and finds the flag set; a failure that
    // arrives later through the event loop finds it cleared.
    starting_ = true;
    start();
    starting_ = false;
}

// Accepts exactly the three words that updateStarted sends; any other text gives an empty id.
QString DiagnosticUpdaterManager::updatedDeviceId(const QString& flow) const
{
    if (flow == QLatin1String("audio"))
        return startedFor_[size_t(Flow::Audio)];
    if (flow == QLatin1String("camera"))
        return startedFor_[size_t(Flow::Camera)];
    if (flow == QLatin1String("bar"))
        return startedFor_[size_t(Flow::Bar)];
    return {};
}

bool DiagnosticUpdaterManager::flowRuns(Flow flow) const
{
    switch (flow) {
    case Flow::Audio:
        return audio_->isRunning();
    case Flow::Camera:
        return camera_->isRunning();
    case Flow::Bar:
        // Bar leaves the switch for the return below, so that every path returns a value. A Flow
        // added without a case of its own would be answered for the bar.
        break;
    }
    return bar_->isRunning();
}

deviceplace::DevicePlace DiagnosticUpdaterManager::locate(const deviceplace::DeviceTrace& trace) const
{
    // Reads under the same sysfs root as the trace taken in start(), so that the two readings can
    // be compared.
    return deviceplace::locateDevice(audioUpdater_->sysfsRoot(), deviceController_, trace);
}

// Reading the place also changes state: toldAway is set here and stays set until the flow's next
// start. A call is therefore not a plain query, and the order of the steps below matters.
QStringList DiagnosticUpdaterManager::endingPlace(Flow flow, bool* updated)
{
    Traced& traced = traced_[size_t(flow)];
    // Set before the early return, so that the caller gets a definite answer for a refused start
    // too.
    if (updated)
        *updated = false;
    // Refused before anything reached the device (a refused file, another update running): the refusal's own words
    // say what to change, and the device is as the update found it.
    if (starting_ || !traced.sent)
        return {};
    const deviceplace::DevicePlace now = locate(traced.trace);
    // The lines are made with toldAway as the earlier readings left it, and the flag is raised
    // after that. A camera first found in recovery gets its lines with false; when a later reading
    // finds it back as itself, they are made with true.
    const QStringList lines = firmware::placeLines(
        traced.trace, now, frontEnd_,
        firmware::EndedUpdate{traced.firmwarePath, traced.reached, flow != Flow::Camera, traced.toldAway,
                              flow == Flow::Camera && traced.trace.type == nmd::DeviceType::Bar});
    using Where = deviceplace::DevicePlace::Where;
    // Unknown does not count as away: it says nothing about where the device is.
    if (now.where != Where::Itself && now.where != Where::Unknown)
        traced.toldAway = true;
    if (updated && flow == Flow::Camera && now.where == Where::Itself) {
        // A bar updated as a camera is judged by its camera part's version, another device by its
        // own. With \"1.2\" traced and \"1.3\" read now, the update took; if either is empty there
        // is nothing to compare and the answer stays false.
        const bool cameraPart = traced.trace.type == nmd::DeviceType::Bar;
        const QString& before = cameraPart ? traced.trace.cameraFirmware : traced.trace.firmware;
        const QString& after = cameraPart ? now.cameraFirmware : now.firmware;
        *updated = !before.isEmpty() && !after.isEmpty() && before != after;
    }
    return lines;
}

// With `updated` false this gives back the message the failure was told with. The text can thus
// return to the original if a later reading no longer finds the camera back with another version.
QString DiagnosticUpdaterManager::messageNow(Flow flow, bool updated) const
{
    if (!updated)
        return failureToldWith_;
    const deviceplace::DeviceTrace& trace = traced_[size_t(flow)].trace;
    const QString name = utils::oneLine(trace.name);
    const QString subject =
        trace.type == nmd::DeviceType::Bar ? QStringLiteral("The camera of %1").arg(name) : name;
    return QStringLiteral("%1 came back with its new firmware after its update had ended: it is updated.").arg(subject);
}

void DiagnosticUpdaterManager::noteSent(std::initializer_list<Flow> flows)
{
    for (const Flow flow : flows) {
        // Callers name both flows that can be using an updater, since its report does not say
        // which one drives it; the one that is not running keeps its mark unchanged.
        if (flowRuns(flow))
            traced_[size_t(flow)].sent = true;
    }
}

void DiagnosticUpdaterManager::takeLateDetails(const QString& id)
{
    for (const Flow flow : {Flow::Audio, Flow::Camera, Flow::Bar}) {
        Traced& traced = traced_[size_t(flow)];
        // Once something was sent, a version read here might already be the new one. Taken as the
        // old version, it would make the two equal in endingPlace and hide an update that took.
        if (!flowRuns(flow) || traced.sent || startedFor_[size_t(flow)] != id || !deviceController_)
            continue;
        // Held back (empty) while it upgrades: nothing then.
        const QVariantMap details = deviceController_->getVolatileDetails(id);
        // A missing key reads as an empty map and then as an empty string, so the trace stays
        // empty and later details can still fill it.
        const auto version = [&details](const char* key) {
            return details.value(QLatin1String(key)).toMap().value(QStringLiteral("fw_version")).toString();
        };
        // Only an empty version is filled in: one read at the start, or from earlier details,
        // remains the version the update is compared with.
        if (traced.trace.firmware.isEmpty())
            traced.trace.firmware = version("fw_info");
        if (traced.trace.cameraFirmware.isEmpty())
            traced.trace.cameraFirmware = version("attached_fw_info");
    }
}

// The furthest stage each flow's update has reached, read as the flow tells its course.
void DiagnosticUpdaterManager::noteStages()
{
    // The same order as Flow, because traced_ is read below with this array's index.
    const std::array<std::optional<firmware::RunningUpdate>, 3> running{audio_->running(), camera_->running(),
                                                                        bar_->running()};
    for (size_t index = 0; index < running.size(); ++index) {
        // The stage only rises, which relies on the enumerators being ordered by how far an update
        // has come. A flow without a running update is skipped, so its last stage stays for the
        // words of its ending.
        if (running[index] && int(running[index]->stage) > int(traced_[index].reached))
            traced_[index].reached = running[index]->stage;
    }
}

void DiagnosticUpdaterManager::tellFailure(Flow flow, const QString& message,
                                           void (DiagnosticUpdaterManager::*signal)(const QString&))
{
    bool updated = false;
    const QStringList lines = endingPlace(flow, &updated);
    // At this point failureReason_ holds the updater's own reason, set just before the flow was
    // told of the failure, or nothing since the start cleared it. An empty one is removed so that
    // the joined text does not open with a blank line.
    QStringList reason{failureReason_};
    reason.removeAll(QString());
    // Kept apart from the place lines, so that refreshFailurePlace can make those anew under the
    // same words.
    failureWords_ = reason;
    // A refused start has left the device untouched, so there is no place to follow afterwards.
    placedFailure_ = starting_ ? std::nullopt : std::optional<Flow>(flow);
    failureToldWith_ = message;
    // Written before setFailureReason, whose signal makes listeners read the message as well.
    // Reason \"A\" with place lines \"B\" and \"C\" is then shown as three lines, A first.
    failureMessage_ = messageNow(flow, updated);
    setFailureReason((reason + lines).join(QLatin1Char('\n')));
    emit(this->*signal)(failureMessage_);
    // Default category: the log keeps its critical lines whatever the logging settings, and the command-line modes
    // print them on standard error: why, under the failure's own line, then where the device is and what to do.
    for (const QString& line : reason + lines)
        qCritical().noquote() << line;
}

// A device that stopped answering as it was pulled may still be in the registry, and on the bus, when its failure is
// told: where it is follows the bus until the next start.
void DiagnosticUpdaterManager::refreshFailurePlace()
{
    // Does nothing without a failure to follow, and while that flow still runs.
    if (!placedFailure_ || flowRuns(*placedFailure_))
        return;
    bool updated = false;
    const QString reason = (failureWords_ + endingPlace(*placedFailure_, &updated)).join(QLatin1Char('\n'));
    const QString message = messageNow(*placedFailure_, updated);
    // Compared before failureMessage_ is overwritten on the next line, after which the difference
    // could no longer be seen.
    const bool messageChanged = message != failureMessage_;
    failureMessage_ = message;
    // The message and the reason are read together: a change of either is told once.
    if (reason != failureReason_)
        setFailureReason(reason);
    else if (messageChanged)
        emit failureReasonChanged();
}

void DiagnosticUpdaterManager::onCameraComplete()
{
    // The completion comes from the updater that the camera update and the bar's camera stage
    // share. The check of the place applies to the camera update; for the bar's stage, camera_ is
    // not running and the report goes straight on.
    if (camera_->isRunning()) {
        const Traced& traced = traced_[size_t(Flow::Camera)];
        const deviceplace::DevicePlace now = locate(traced.trace);
        // Back in its recovery mode, or without its video interfaces: its new firmware did not start whole.
        if (now.where == deviceplace::DevicePlace::Where::Recovery
            || now.where == deviceplace::DevicePlace::Where::WithoutVideo) {
            // Goes out through the flow's failure signal and so through tellFailure, which adds
            // where the camera is. The return keeps onComplete from reporting a success for the
            // same update.
            camera_->onFailed(QStringLiteral("%1 did not restart with its new firmware.")
                                  .arg(utils::oneLine(traced.trace.name)));
            return;
        }
        qInfo().noquote() << deviceplace::placeSentence(traced.trace, now);
    }
    camera_->onComplete();
    bar_->onCameraComplete();
}

// Most signals are joined signal to signal. The three failure signals pass through tellFailure
// instead, so that reason and message are in place before a listener hears of the failure.
void DiagnosticUpdaterManager::forwardSignals()
{
    using M = DiagnosticUpdaterManager;
    AudioUpdateFlow* audio = audio_.get();
    connect(audio, &AudioUpdateFlow::isRunningChanged, this, &M::isRunningChanged);
    connect(audio, &AudioUpdateFlow::currentPhaseChanged, this, &M::currentPhaseChanged);
    connect(audio, &AudioUpdateFlow::progressChanged, this, &M::progressChanged);
    connect(audio, &AudioUpdateFlow::statusMessageChanged, this, &M::statusMessageChanged);
    connect(audio, &AudioUpdateFlow::phaseStatusChanged, this, &M::phaseStatusChanged);
    connect(audio, &AudioUpdateFlow::phaseTimeUpdated, this, &M::phaseTimeUpdated);
    connect(audio, &AudioUpdateFlow::updateCompleted, this, &M::updateCompleted);
    connect(audio, &AudioUpdateFlow::updateErrorOccurred, this,
            [this](const QString& message) { tellFailure(Flow::Audio, message, &M::updateErrorOccurred); });

    CameraUpdateFlow* camera = camera_.get();
    connect(camera, &CameraUpdateFlow::isCameraUpdateRunningChanged, this, &M::isCameraUpdateRunningChanged);
    connect(camera, &CameraUpdateFlow::cameraPhaseStatusChanged, this, &M::cameraPhaseStatusChanged);
    connect(camera, &CameraUpdateFlow::cameraUpdateCompleted, this, &M::cameraUpdateCompleted);
    connect(camera, &CameraUpdateFlow::cameraUpdateErrorOccurred, this,
            [this](const QString& message) { tellFailure(Flow::Camera, message, &M::cameraUpdateErrorOccurred); });
    connect(camera, &CameraUpdateFlow::cameraUpdateStatusChanged, this, &M::cameraUpdateStatusChanged);

    BarUpdateFlow* bar = bar_.get();
    connect(bar, &BarUpdateFlow::isBarUpdateRunningChanged, this, &M::isBarUpdateRunningChanged);
    connect(bar, &BarUpdateFlow::barCameraStatusChanged, this, &M::barCameraStatusChanged);
    connect(bar, &BarUpdateFlow::barCameraTimeUpdated, this, &M::barCameraTimeUpdated);
    connect(bar, &BarUpdateFlow::barCameraPhaseStatusChanged, this, &M::barCameraPhaseStatusChanged);
    connect(bar, &BarUpdateFlow::barPhaseStatusChanged, this, &M::barPhaseStatusChanged);
    connect(bar, &BarUpdateFlow::barPhaseTimeUpdated, this, &M::barPhaseTimeUpdated);
    connect(bar, &BarUpdateFlow::barAudioProgressChanged, this, &M::barAudioProgressChanged);
    connect(bar, &BarUpdateFlow::barUpdateCompleted, this, &M::barUpdateCompleted);
    connect(bar, &BarUpdateFlow::barUpdateErrorOccurred, this,
            [this](const QString& message) { tellFailure(Flow::Bar, message, &M::barUpdateErrorOccurred); });
    connect(bar, &BarUpdateFlow::barUpdateStatusChanged, this, &M::barUpdateStatusChanged);

    // How far each update has come, kept for its ending's words: a further stage begins with a phase (not with each
    // step of progress, which would read the bus as often).
    connect(this, &M::phaseStatusChanged, this, &M::noteStages);
    // These are connected during construction, ahead of outside listeners, and direct slots run in
    // connection order: a view that handles a phase finds its stage already noted.
    connect(this, &M::barPhaseStatusChanged, this, &M::noteStages);
    connect(this, &M::cameraPhaseStatusChanged, this, &M::noteStages);
    connect(this, &M::barCameraPhaseStatusChanged, this, &M::noteStages);
}

void DiagnosticUpdaterManager::connectReports()
{
    using M = DiagnosticUpdaterManager;
    DiagnosticFirmwareUpdater* audio = audioUpdater_.get();
    connect(audio, &DiagnosticFirmwareUpdater::logMessage, this, &M::onAudioLog, Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::progressChanged, this, &M::onAudioProgress, Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::phaseChanged, this, &M::onAudioPhase, Qt::QueuedConnection);
    // The DFU command on its way: the bar is no longer as the update found it.
    connect(audio, &DiagnosticFirmwareUpdater::phaseChanged, this, [this](AudioPhase phase) {
        // Unlike its neighbours this connection is not queued, so the mark is set as the phase is
        // reported and before the queued reports reach the flows. The range test relies on the
        // order of the phases in the enum.
        if (phase >= AudioPhase::EnteringDFU && phase <= AudioPhase::WaitingForReconnect)
            noteSent({Flow::Audio, Flow::Bar});
    });
    connect(audio, &DiagnosticFirmwareUpdater::phaseCompleted, this, &M::onAudioPhaseCompleted, Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::phaseProgress, this, &M::onAudioPhaseProgress, Qt::QueuedConnection);
    connect(audio, &DiagnosticFirmwareUpdater::updateComplete, this, &M::onAudioComplete, Qt::QueuedConnection);
    connect(
        audio, &DiagnosticFirmwareUpdater::updateFailed, this,
        [this](const QString& message, AudioPhase) { onAudioFailed(message); }, Qt::QueuedConnection);

    // The camera update and the bar's camera stage never run together: each takes the reports while it runs.
    CameraFirmwareUpdater* camera = cameraUpdater_.get();
    connect(camera, &CameraFirmwareUpdater::logMessage, this, &M::logMessageReceived);
    // The audio flow holds the value behind the manager's progress property, so the camera
    // updater's percentage is handed to it.
    connect(camera, &CameraFirmwareUpdater::progressChanged, this,
            [this](int percentage) { audio_->showProgress(percentage); });
    connect(camera, &CameraFirmwareUpdater::phaseChanged, this,
            [this](CameraFirmwareUpdater::Phase phase, const QString& status) {
                // Marked before the flows hear of the phase, so that a failure told from within
                // their handlers already counts the device as touched.
                if (phase == CameraFirmwareUpdater::Phase::Transferring || phase == CameraFirmwareUpdater::Phase::Applying)
                    noteSent({Flow::Camera, Flow::Bar});
                camera_->onPhase(phase, status);
                bar_->onCameraPhase(phase, status);
            });
    connect(camera, &CameraFirmwareUpdater::updateComplete, this, [this](int) { onCameraComplete(); });
    connect(camera, &CameraFirmwareUpdater::updateFailed, this,
            [this](const QString& message, CameraFirmwareUpdater::Phase) {
                // A camera that refused the upload's start took nothing: it is as the update found it, and the
                // refusal's words say what to change.
                if (cameraUpdater_->startRefused()) {
                    // Takes back the mark that the Transferring report may have set. With it
                    // false, endingPlace adds no lines and the refusal's reason stands alone. Both
                    // flows are cleared, since either may have been driving the updater.
                    traced_[size_t(Flow::Camera)].sent = false;
                    traced_[size_t(Flow::Bar)].sent = false;
                }
                // Must come before the flows are told: their failure signal leads directly to
                // tellFailure, which reads the reason from failureReason_.
                setFailureReason(cameraUpdater_->failureReason());
                camera_->onFailed(message);
                bar_->onCameraFailed(message);
            });

    if (deviceController_) {
        // Queued as the DFU updater's reports, so that the states and progress reported before the camera's Done
        // are handled before it.
        connect(
            deviceController_, &DeviceController::fwUpgradeStateChanged, this,
            [this](const QString& id, nmd::fw::UpgradeState state) {
                camera_->onUpgradeState(id, state);
                bar_->onUpgradeState(id, state);
            },
            Qt::QueuedConnection);
        connect(
            deviceController_, &DeviceController::fwUpgradeProgressChanged, this,
            [this](const QString& id, uchar progress) {
                camera_->onUpgradeProgress(id, progress);
                bar_->onUpgradeProgress(id, progress);
            },
            Qt::QueuedConnection);
    }
}

// `flow` is the wording of the warning and `shownFlow` that of the start's log line; they differ
// for the audio update (\"update\" and \"audio update\"). On an empty id the short starts return
// at once, so neither updateStarted nor a failure signal follows.
QString DiagnosticUpdaterManager::selectedDevice(const QString& flow, const QString& shownFlow) const
{
    if (selectedDeviceId_.isEmpty()) {
        qCWarning(diagnosticUpdater()).noquote() << QStringLiteral("Cannot start %1: No device selected").arg(flow);
        return {};
    }
    qCInfo(diagnosticUpdater()).noquote()
        << QStringLiteral("Starting %1 for current device:").arg(shownFlow) << ('"' + selectedDeviceId_ + '"');
    return selectedDeviceId_;
}

void DiagnosticUpdaterManager::startUpdate(const QString& pfaFilePath)
{
    const QString deviceId = selectedDevice(QStringLiteral("update"), QStringLiteral("audio update"));
    if (!deviceId.isEmpty())
        startUpdate(pfaFilePath, deviceId);
}

void DiagnosticUpdaterManager::startCameraUpdate(const QString& firmwarePath)
{
    const QString camera = QStringLiteral("camera update");
    const QString deviceId = selectedDevice(camera, camera);
    if (!deviceId.isEmpty())
        startCameraUpdate(firmwarePath, deviceId);
}

void DiagnosticUpdaterManager::startBarUpdate(const QString& firmwarePath)
{
    qCInfo(diagnosticUpdater()) << "startBarUpdate(firmwarePath) called";
    const QString bar = QStringLiteral("bar update");
    const QString deviceId = selectedDevice(bar, bar);
    if (!deviceId.isEmpty())
        startBarUpdate(firmwarePath, deviceId);
}

// An audio and a camera update can both be in the list, as they may run side by side. An empty
// list means that no flow has an update to report.
QList<firmware::RunningUpdate> DiagnosticUpdaterManager::runningUpdates() const
{
    QList<firmware::RunningUpdate> updates;
    for (const std::optional<firmware::RunningUpdate>& update : {audio_->running(), camera_->running(), bar_->running()}) {
        if (update)
            updates.append(*update);
    }
    return updates;
}

void DiagnosticUpdaterManager::stopAllUpdates()
{
    stopUpdate();
    camera_->stop();
    bar_->stop();
}

// ---- The audio updater's reports -----------------------------------------------------------------------------

void DiagnosticUpdaterManager::onAudioLog(const QString& timestamp, const QString& level, const QString& message)
{
    // Lines of level DFU are kept from the signal's listeners and go to the debug log through the
    // last branch below, as does any level not named there. A NOTE saying \"x\" is logged as the
    // warning \"[NOTE] x\", without its timestamp.
    if (level != QLatin1String("DFU"))
        emit logMessageReceived(timestamp, level, message);
    const QString line = QStringLiteral("[%1] %2").arg(level, message);
    if (level == QLatin1String("ERROR") || level == QLatin1String("TIMEOUT"))
        qCCritical(diagnosticUpdater()).noquote() << line;
    else if (level == QLatin1String("NOTE"))
        qCWarning(diagnosticUpdater()).noquote() << line;
    else if (level == QLatin1String("SUCCESS"))
        qCInfo(diagnosticUpdater()).noquote() << line;
    else
        qCDebug(diagnosticUpdater()).noquote() << line;
}

void DiagnosticUpdaterManager::onAudioProgress(int percentage)
{
    // The audio flow sees the percentage first. When it returns a value, that is the transfer
    // progress the bar flow gets; otherwise the bar hears nothing of this report.
    if (const std::optional<int> transfer = audio_->onProgress(percentage))
        bar_->onAudioTransfer(*transfer);
}

void DiagnosticUpdaterManager::onAudioPhase(AudioPhase phase, const QString& status)
{
    // The audio flow must go first: the bar is given currentPhase() as this call has just left it.
    audio_->onPhase(phase, status);
    bar_->onAudioPhase(audio_->currentPhase(), status);
    // A stop leaves the bar where it was: in its bootloader, once the update had sent it there.
    if (phase == AudioPhase::Idle)
        refreshBootloaders();
}

void DiagnosticUpdaterManager::onAudioPhaseCompleted(AudioPhase phase, int durationSeconds)
{
    audio_->onPhaseCompleted(phase, durationSeconds);
    // The bar gets the phase's final time with its expected time. While the phase still runs,
    // onAudioPhaseProgress sends 0 as the expected time: 5 seconds in, the bar receives 5 and 0.
    bar_->onAudioPhaseTime(AudioUpdateFlow::phaseNumber(int(phase)), durationSeconds,
                           AudioUpdateFlow::expectedSeconds(phase));
}

void DiagnosticUpdaterManager::onAudioPhaseProgress(AudioPhase phase, int elapsedSeconds)
{
    // The audio flow decides whether this tick is passed on to the bar; on false the bar is not
    // told.
    if (audio_->onPhaseProgress(phase, elapsedSeconds))
        bar_->onAudioPhaseTime(AudioUpdateFlow::phaseNumber(int(phase)), elapsedSeconds, 0);
}

void DiagnosticUpdaterManager::onAudioComplete(int totalDurationSeconds)
{
    // The bar flow is asked first and returns true when the end was that of its own audio stage.
    // The audio flow then hears nothing, so one end is not reported as two completed updates.
    if (!bar_->onAudioComplete())
        audio_->onComplete(totalDurationSeconds);
    // Read after the flows have ended, so that a bar that has left its bootloader also leaves the
    // notice.
    refreshBootloaders();
}

void DiagnosticUpdaterManager::onAudioFailed(const QString& errorMessage)
{
    // Where the bar is now is told with the failure (tellFailure), in the window's dialog, and after the failure's
    // own lines in the log and on the command line.
    setFailureReason(audioUpdater_->failureReason());
    // The same choice as for a completion: the failure goes to the bar flow if it claims it, else
    // to the audio flow. The reason was set above because tellFailure runs inside either call.
    if (!bar_->onAudioFailed(errorMessage))
        audio_->onFailed(errorMessage);
    // A failed update may leave its bar in the bootloader, and the notice then has to show it.
    refreshBootloaders();
}
