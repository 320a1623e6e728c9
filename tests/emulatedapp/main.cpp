// norva-emulated-app <scenario.json> [-- <arguments of the program>]
// NORVA_EMULATED_SCENARIO=<scenario.json> norva-emulated-app [<arguments of the program>]
//
// The second form takes the arguments as the program itself does, so that a command the program printed (a way
// back it advises) runs as printed.
//
// The application itself (runApplication, as norva-camera-controller runs it) on an emulated machine: the devices
// of the scenario (scenario.h), the emulated HID library and libusb in place of the real ones, no system bus for
// sleep and wake, short device timings, a stand-in for dfu-util and short waits of the firmware updates. Its
// environment's TMPDIR is where the application unpacks firmware bundles. The
// arguments after "--" reach the application unchanged. Commands on the
// standard input (console.h) plug and unplug devices, list what the application sees and take pictures of its
// views.
//
// Unless the scenario names the user's folders, the application runs in a home of its own, made in TMPDIR and
// removed at the end ("keepHome": true keeps it): never the settings, logs and caches of the user who runs it. The
// leak checker of the sanitized builds takes the tests' suppressions (tests/lsan.supp, compiled in) by itself.
#include "console.h"
#include "fakedfuutil.h"
#include "fileswap.h"
#include "registryrig.h"
#include "scenario.h"
#include "temproom.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "cli/commandline.h"
#include "discovery/sleepwakenotifier.h"
#include "firmware/diagnosticupdatermanager.h"
#include "logging/logfile.h"
#include "os/linux/terminationsignals.h"
#include "registry/deviceregistry.h"
#include "settings/os/linux/privatefiles.h"
#include "viewmodel/deviceviewmodel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user's folders for a run whose scenario names none: a home and a runtime folder under a private folder in
// TMPDIR, and the environment's folders pointed into that home, so that the settings, the preset pictures and the log
// (in the home the scenario's "home" stands for), the autostart entry (in XDG_CONFIG_HOME, where the desktop looks)
// and the caches of GStreamer and PulseAudio all stay there. Short, as a home is: the single-instance socket's path
// must fit the kernel's limit.
std::unique_ptr<QTemporaryDir> makePrivateHome(ScenarioOptions& options, QString* error)
{
    auto root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ncc-home-XXXXXX"));
    if (!root->isValid()) {
        *error = QStringLiteral("cannot make a private home in %1: %2").arg(QDir::tempPath(), root->errorString());
        return nullptr;
    }
    const QString home = root->filePath(QStringLiteral("home"));
    const QString runUser = root->filePath(QStringLiteral("run/user"));
    const QString runtime = runUser + u'/' + QString::number(::geteuid());
    if (!QDir().mkpath(home) || !QDir().mkpath(runtime)
        || ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot make the folders of a private home in %1").arg(root->path());
        return nullptr;
    }
    options.home = home;
    options.runUser = runUser;
    const QByteArray native = QFile::encodeName(home);
    qputenv("HOME", native);
    qputenv("XDG_CONFIG_HOME", native + "/.config");
    qputenv("XDG_DATA_HOME", native + "/.local/share");
    qputenv("XDG_STATE_HOME", native + "/.local/state");
    qputenv("XDG_CACHE_HOME", native + "/.cache");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return root;
}

// Why a scenario cannot run with these arguments of the program; "" when it can. Devices registered at start are a
// state that only a command-line operation meets: the device library does not scan when it starts and announces
// its devices on the main thread's event loop, which runs only after the device list and the views are connected.
// A window whose controller holds devices its list never heard of is a state no real start reaches.
QString refusal(const ScenarioOptions& options, const QStringList& arguments)
{
    if (!options.registeredAtStart)
        return QString();
    const ParsedCommandLine parsed = parseOptions(arguments);
    if (parsed.outcome != ParsedCommandLine::Outcome::Run || parsed.options.commandLineMode()
        || !parsed.options.taskString.isEmpty() || parsed.options.gotTerminateRequest)
        return QString();
    return QStringLiteral("\"registeredAtStart\" goes with --list-devices or --update-firmware only: a window learns "
                          "of its devices from its own first scan, after its device list is connected. Leave it out, "
                          "and wait for the devices with the \"list\" command.");
}

// Scans and waits until the controller has `devices` logical devices, `pairs` of them of two members. A wait that
// runs out (a scenario the count above misreads) ends the run with the reason: the run would go on with devices
// missing.
void waitForRegistration(DeviceController& controller, qsizetype devices, qsizetype pairs)
{
    const auto registered = [&] {
        const QStringList ids = controller.getDeviceList();
        if (ids.size() != devices)
            return false;
        // Each details query writes a line of its own to standard error: asked only once the count is there.
        const qsizetype paired = std::count_if(ids.cbegin(), ids.cend(), [&](const QString& id) {
            return controller.getVolatileDetails(id).contains(QStringLiteral("attached_id"));
        });
        return paired == pairs;
    };
    controller.enumerateDevices();
    const QDeadlineTimer deadline(120000); // a hang only: the scan ends in a fraction of it
    while (!registered()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr,
                         "norva-emulated-app: the devices of the scenario were not all registered: %lld devices "
                         "wanted, %lld of them paired; the controller has %lld\n",
                         static_cast<long long>(devices), static_cast<long long>(pairs),
                         static_cast<long long>(controller.getDeviceList().size()));
            std::fflush(stderr);
            std::_Exit(2);
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The firmware updates' waits, as short as the emulated devices allow.
void shortenUpdateDelays(DiagnosticUpdaterManager& manager)
{
    manager.setAfterDoneMs(10);
    // Looked for often, and for as long as the program itself looks (60 s): the bar's restart and return through
    // the emulated bus and the registry's scans take about 100 ms here, many times that on a busy machine.
    manager.setPollIntervalMs(20);
    manager.setPollLimit(3000);
    manager.setHidReadyMs(10);

    DiagnosticFirmwareUpdater::Timing audio;
    audio.enterDfuDelayMs = 1;
    audio.handOverMs = 1;
    audio.pollIntervalMs = 20;
    manager.audioUpdater()->setTiming(audio);

    CameraFirmwareUpdater::Timing camera;
    camera.prepareDelayMs = 1;
    camera.transferDelayMs = 1;
    camera.sendDelayMs = 1;
    manager.cameraUpdater()->setTiming(camera);
}

// The updater's first update waits before its upload until it has ended (for ten minutes at most); the next ones
// have the short wait again.
void holdFirstCameraSend(CameraFirmwareUpdater& updater)
{
    const CameraFirmwareUpdater::Timing usual = updater.timing();
    CameraFirmwareUpdater::Timing held = usual;
    held.sendDelayMs = 600000;
    updater.setTiming(held);
    QObject::connect(&updater, &CameraFirmwareUpdater::phaseChanged, &updater,
                     [&updater, usual](CameraFirmwareUpdater::Phase phase) {
                         using Phase = CameraFirmwareUpdater::Phase;
                         if (phase == Phase::Failed || phase == Phase::Complete || phase == Phase::Idle)
                             updater.setTiming(usual);
                     });
}

// Says `where` the start is held and holds it until a line comes on standard input, read a byte at a time: what
// follows it is the console's.
void holdUntilInputLine(const QString& where)
{
    printLine(QStringLiteral("holding ") + where);
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if ((got < 0 && errno != EINTR) || got == 0 || (got == 1 && byte == '\n'))
            return;
    }
}

// What the message box of a refused window start says, and where asked a picture of it as it would be shown.
void reportRefusedStart(QMessageBox& box, const QString& picture)
{
    printLine(QStringLiteral("start-refused-box %1 | %2")
                  .arg(box.text(), box.informativeText().replace(u'\n', QStringLiteral("\\n"))));
    if (picture.isEmpty())
        return;
    box.show();
    QCoreApplication::processEvents();
    const bool written = box.grab().save(picture, "PNG");
    box.hide();
    printLine(written ? QStringLiteral("ok start-refused-picture")
                      : QStringLiteral("error start-refused-picture ") + picture);
}

} // namespace

int main(int argc, char** argv)
{
    // As the program's own main() does, before the emulated machine or anything else starts a thread.
    TerminationSignals::blockInEveryThread();
    // Ours before "--", the application's after it; the program name leads both. With the scenario in the
    // environment, every argument is the application's.
    const QByteArray scenarioFromEnvironment = qgetenv("NORVA_EMULATED_SCENARIO");
    int separator = 1;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        ++separator;
    if (!scenarioFromEnvironment.isEmpty()) {
        separator = 0;
    } else if (separator != 2) {
        std::fprintf(stderr, "usage: norva-emulated-app <scenario.json> [-- <arguments of the program>]\n"
                             "       NORVA_EMULATED_SCENARIO=<scenario.json> norva-emulated-app [<arguments>]\n");
        return 2;
    }
    const QString scenarioPath = scenarioFromEnvironment.isEmpty() ? QString::fromLocal8Bit(argv[1])
                                                                   : QString::fromLocal8Bit(scenarioFromEnvironment);
    std::vector<char*> applicationArguments{argv[0]};
    for (int index = separator + 1; index < argc; ++index)
        applicationArguments.push_back(argv[index]);
    applicationArguments.push_back(nullptr);

    QList<ScenarioDevice> devices;
    ScenarioOptions options;
    QString error;
    if (!readScenario(scenarioPath, &devices, &options, &error)) {
        std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(error));
        return 2;
    }
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int index = separator + 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    if (const QString refused = refusal(options, arguments); !refused.isEmpty()) {
        std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(refused));
        return 2;
    }
    // Before any thread starts, as the environment's changes must be.
    std::unique_ptr<QTemporaryDir> privateHome;
    if (options.home.isEmpty()) {
        privateHome = makePrivateHome(options, &error);
        if (!privateHome) {
            std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(error));
            return 2;
        }
        if (options.keepHome) {
            privateHome->setAutoRemove(false);
            std::fprintf(stderr, "norva-emulated-app: the private home %s is kept\n",
                         qPrintable(privateHome->path()));
        }
    }
    // The temporary folder as the environment now names it.
    if (options.tempRoom >= 0)
        temproom::limit(QDir::tempPath(), options.tempRoom);
    if (!installFileSwap(scenarioPath, &error)) {
        std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(error));
        return 2;
    }
    // The machine outlives the application, whose controller is deleted with it.
    EmulatedScenario scenario(devices);
    if (!options.keepRecords) {
        scenario.setUvcRequestsRecorded(false);
        emu::HidBus::instance().setNodesCounted(false);
    }
    // The devices plugged at start, and those of them that are bars of two parts. A bar in its bootloader is not
    // the registry's, nor is its camera part, which is off while the bar is in its bootloader.
    const qsizetype startDevices = std::count_if(devices.cbegin(), devices.cend(), [](const ScenarioDevice& device) {
        return device.plugged && !device.inBootloader;
    });
    const qsizetype startPairs = std::count_if(devices.cbegin(), devices.cend(), [](const ScenarioDevice& device) {
        return device.plugged && !device.inBootloader && device.cameraProductId != 0;
    });

    // dfu-util's stand-in, for the bars' upgrade and the firmware update front end alike: it lists the first bar's
    // bootloader while that is on the bus and writes a download as dfu-util does; a bar resets from its bootloader
    // once a download with reset has reached it.
    QTemporaryDir dfuUtilFolder;
    testkit::FakeDfuUtil dfuUtil(dfuUtilFolder.path());
    dfuUtil.listing.standardOutput = testkit::FakeDfuUtil::listingLine("7c1a:4061");
    dfuUtil.download.standardOutput = testkit::FakeDfuUtil::progress({0, 25, 50, 75, 100}, 4096);
    if (!options.dfuDownload.isEmpty()) {
        // The first quarter of the download (its record ended, as the next record's start ends it), then nothing more.
        dfuUtil.download.standardOutput =
            testkit::FakeDfuUtil::progress({0, 25}, 4096).split('\n').constFirst() + '\r';
        if (options.dfuDownload == QLatin1String("fails")) {
            // As dfu-util ends when the device stops answering: a message and status 74 is its success, 1 is not.
            dfuUtil.download.standardError = "dfu-util: Error during download get_status\n";
            dfuUtil.download.end = testkit::FakeDfuUtil::End::Exit;
            dfuUtil.download.exitCode = 1;
        } else {
            dfuUtil.download.end = options.dfuDownload == QLatin1String("hangs")
                                       ? testkit::FakeDfuUtil::End::Hang
                                       : testkit::FakeDfuUtil::End::HangIgnoringTerm;
        }
    }
    dfuUtil.listedDeviceFolder = scenario.firstBarBootloaderFolder();
    if (dfuUtil.write().isEmpty()) {
        std::fprintf(stderr, "norva-emulated-app: cannot write dfu-util's stand-in into %s\n",
                     qPrintable(dfuUtilFolder.path()));
        return 2;
    }
    scenario.setDfuDownloadsLog(dfuUtil.downloadsLogPath());
    scenario.setBootloaderStays(options.bootloaderStays);
    scenario.setDfuCommandIgnored(options.dfuCommandIgnored);
    scenario.setDfuLeaveHeld(options.dfuLeaveHeld);
    const QList<DfuUtilLocator::Candidate> dfuUtilCandidates{{dfuUtil.programPath(), false}};
    // The devices are there before the program starts, and what it does not touch stays untouched; the bars watch
    // the downloads dfu-util makes.
    scenario.plugInitialDevices();

    // The scenario's home is the user's home folder as the password database would give it: the settings, the
    // preset pictures and the log are found there.
    os::setUserHome(options.home);
    ApplicationSeams seams;
    const bool registeredAtStart = options.registeredAtStart;
    // The user's folders found as the program finds them, from the scenario's home and runtime folders.
    if (!options.home.isEmpty())
        seams.logFolder = LogFile::folderFor(options.home);
    seams.runUserRoot = options.runUser;
    seams.createController = [&scenario, &dfuUtilCandidates, registeredAtStart, startDevices, startPairs,
                              settleMs = options.barCameraSettleMs,
                              applyWaitMs = options.barApplyWaitMs,
                              transferWaitMs = options.barTransferWaitMs,
                              cameraReturnMs = options.cameraReturnMs,
                              restartUnlockMs = options.restartUnlockMs](QObject* parent) {
        // Made before the views load, so that it reports their warnings from the start.
        if (auto* application = qobject_cast<MainApplication*>(parent))
            new Console(
                *application,
                [&scenario](const QString& step, const QString& name) {
                    if (step == QLatin1String("release"))
                        return scenario.releaseLeave(name) || scenario.releaseUpload(name);
                    return step == QLatin1String("plug") ? scenario.plug(name) : scenario.unplug(name);
                },
                [&scenario](const QString& name) { return scenario.writes(name); },
                [&scenario](const QString& name) { return scenario.holds(name); });
        DeviceController::Environment environment =
            registryrig::environmentFor(scenario.machine(), std::make_shared<emu::UvcControlStore>());
        environment.uvcTransport = scenario.uvcTransports();
        environment.dfuUtil = DfuUtilLocator(dfuUtilCandidates);
        if (settleMs >= 0)
            environment.bar.upgrade.cameraSettleMs = settleMs;
        if (applyWaitMs >= 0)
            environment.bar.upgrade.applyWaitMs = applyWaitMs;
        if (transferWaitMs >= 0)
            environment.bar.upgrade.transferWaitMs = transferWaitMs;
        if (cameraReturnMs >= 0)
            environment.logicalDevice.cameraReturnMs = cameraReturnMs;
        if (restartUnlockMs >= 0)
            environment.logicalDevice.restartUnlockMs = restartUnlockMs;
        // A bus that is not there: the notifier warns once and stays silent. It goes with the application, after
        // the controller.
        environment.notifier =
            new SleepWakeNotifier(QDBusConnection(QStringLiteral("norva-emulated-app-no-bus")), parent);
        auto* controller = new DeviceController(environment, parent);
        registryrig::shortenRegistryDelays(controller->registry());
        if (registeredAtStart)
            waitForRegistration(*controller, startDevices, startPairs);
        return controller;
    };
    seams.sysfsRoot = scenario.machine().sysfsRoot();
    seams.nodeAccessCheck = [&scenario](const QString& node) { return scenario.accessError(node); };
    // A scenario's refused node stays refused: the wait for udev's grant is cut to two of its looks.
    seams.permissionGrantWaitMs = 500;
    seams.dfuUtilCandidates = dfuUtilCandidates;
    seams.updaterManagerCreated = [hidReadyMs = options.barHidReadyMs,
                                   transferMaxS = options.dfuTransferMaxS,
                                   reconnectMaxS = options.dfuReconnectMaxS,
                                   quietMs = options.barCameraQuietMs,
                                   returnPolls = options.barReturnPolls,
                                   sendHeldOnce = options.cameraSendHeldOnce](DiagnosticUpdaterManager& manager) {
        shortenUpdateDelays(manager);
        if (returnPolls >= 0)
            manager.setPollLimit(returnPolls);
        if (sendHeldOnce)
            holdFirstCameraSend(*manager.cameraUpdater());
        if (hidReadyMs >= 0)
            manager.setHidReadyMs(hidReadyMs);
        if (transferMaxS >= 0 || reconnectMaxS >= 0) {
            DiagnosticFirmwareUpdater::Timing timing = manager.audioUpdater()->timing();
            if (transferMaxS >= 0)
                timing.transferMaxS = transferMaxS;
            if (reconnectMaxS >= 0)
                timing.reconnectMaxS = reconnectMaxS;
            manager.audioUpdater()->setTiming(timing);
        }
        if (quietMs >= 0)
            manager.setCameraQuietMs(quietMs);
    };
    // No system bus, as for sleep and wake: the updates run unguarded, with one warning; or the scenario's, where a
    // test's logind keeps the system up.
    seams.systemBus = [address = options.systemBus] {
        if (address.isEmpty())
            return QDBusConnection(QStringLiteral("norva-emulated-app-no-bus"));
        return QDBusConnection::connectToBus(address, QStringLiteral("norva-emulated-app-system-bus"));
    };
    // The command-line step at once: the devices are there when the scenario asks for them.
    seams.commandLineActionDelayMs = 0;
    // A firmware update's outcome ends the run soon after it is printed.
    seams.commandLineExitDelayMs = options.commandLineExitDelayMs;
    seams.initialised = [stallMs = options.upgradeStallMs, held = options.holdAtStep](MainApplication& application) {
        if (auto* viewModel = application.findChild<DeviceViewModel*>(); viewModel && stallMs >= 0) {
            DeviceViewModel::Delays delays = viewModel->delays();
            delays.stallMs = stallMs;
            delays.stallCheckMs = std::max(1, stallMs / 10);
            viewModel->setDelays(delays);
        }
        printLine(QStringLiteral("ready"));
        if (held == QLatin1String("ready"))
            holdUntilInputLine(held);
    };
    if (options.holdBeforeListening)
        seams.beforeListening = [] { holdUntilInputLine(QStringLiteral("before listening")); };
    // Once: the first try to take the lock is the one a race meets.
    if (options.holdBeforeLock)
        seams.beforeLocking = [held = false]() mutable {
            if (!std::exchange(held, true))
                holdUntilInputLine(QStringLiteral("before the lock"));
        };
    if (options.holdAtStep == QLatin1String("listening"))
        seams.listening = [] { holdUntilInputLine(QStringLiteral("listening")); };
    if (options.holdAtStep == QLatin1String("probe saw a wait"))
        seams.probeSawWait = [] { holdUntilInputLine(QStringLiteral("probe saw a wait")); };
    seams.instanceAnswerWaitMs = options.instanceAnswerWaitMs;
    seams.instanceEndWaitMs = options.instanceEndWaitMs;
    seams.startRefused = [picture = options.startRefusedPicture, hold = options.holdStartRefused](QMessageBox& box) {
        reportRefusedStart(box, picture);
        if (hold)
            holdUntilInputLine(QStringLiteral("the refused start's box"));
    };
    // The end's bound cuts no teardown that the sanitizers merely slow down, unless the scenario asks for one.
    seams.exitBoundMs = options.exitBoundMs;
    seams.bootloaderLookMs = options.bootloaderLookMs;
    if (options.systemTray)
        seams.systemTrayAvailable = [available = *options.systemTray] { return available; };
    // The emulated machine's timer thread (restarts, replugs, a bar's watch on dfu-util's downloads) works with Qt's
    // files, whose error texts are read through the application object: it ends while that object is still there,
    // after the program's own teardown, which may still meet the devices.
    static bool timerEndedWithApplication = false;
    qAddPostRoutine([] {
        timerEndedWithApplication = QCoreApplication::instance() != nullptr;
        emu::HidBus::instance().stopTimer();
    });
    const int status = runApplication(int(applicationArguments.size()) - 1, applicationArguments.data(), seams);
    if (options.holdAtStep == QLatin1String("after the run"))
        holdUntilInputLine(options.holdAtStep);
    if (options.reportAtEnd) {
        printLine(QStringLiteral("ended %1").arg(status));
        for (const QString& line : scenario.report())
            printLine(line);
        for (const QString& name : scenario.names()) {
            for (const QString& line : scenario.writes(name))
                printLine(line);
        }
        const QByteArray image = dfuUtil.receivedImage();
        printLine(!emu::HidBus::instance().timerStopped() ? QStringLiteral("bus-timer running")
                  : timerEndedWithApplication           ? QStringLiteral("bus-timer ended with the application")
                                                        : QStringLiteral("bus-timer ended after the application"));
        printLine(QStringLiteral("dfu-image ")
                  + (image.isEmpty() ? QStringLiteral("-")
                                     : QString::fromLatin1(
                                           QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex())));
        printLine(QStringLiteral("dfu-util-end ") + dfuUtil.downloadEnd());
    }
    return status;
}
