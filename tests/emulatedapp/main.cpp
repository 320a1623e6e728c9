// norva-emulated-app <scenario.json> [-- <arguments of the program>]
//
// The application itself (runApplication, as norva-camera-controller runs it) on an emulated machine: the devices
// of the scenario (scenario.h), the emulated HID library and libusb in place of the real ones, no system bus for
// sleep and wake, short device timings, a stand-in for dfu-util and short waits of the firmware updates. Its
// environment's TMPDIR is where the application unpacks firmware bundles. The
// arguments after "--" reach the application unchanged. Commands on the
// standard input (console.h) plug and unplug devices, list what the application sees and take pictures of its
// views.
#include "console.h"
#include "fakedfuutil.h"
#include "fileswap.h"
#include "registryrig.h"
#include "scenario.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "discovery/sleepwakenotifier.h"
#include "firmware/diagnosticupdatermanager.h"
#include "logging/logfile.h"
#include "registry/deviceregistry.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Scans and waits until the controller has `devices` logical devices, `pairs` of them of two members; at most 20 s.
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
    while (!registered() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The firmware updates' waits, as short as the emulated devices allow.
void shortenUpdateDelays(DiagnosticUpdaterManager& manager)
{
    manager.setAfterDoneMs(10);
    manager.setPollIntervalMs(20);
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

} // namespace

int main(int argc, char** argv)
{
    // Ours before "--", the application's after it; the program name leads both.
    int separator = 1;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        ++separator;
    if (separator != 2) {
        std::fprintf(stderr, "usage: norva-emulated-app <scenario.json> [-- <arguments of the program>]\n");
        return 2;
    }
    std::vector<char*> applicationArguments{argv[0]};
    for (int index = separator + 1; index < argc; ++index)
        applicationArguments.push_back(argv[index]);
    applicationArguments.push_back(nullptr);

    QList<ScenarioDevice> devices;
    ScenarioOptions options;
    QString error;
    if (!readScenario(QString::fromLocal8Bit(argv[1]), &devices, &options, &error)) {
        std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(error));
        return 2;
    }
    if (!installFileSwap(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(error));
        return 2;
    }
    // The machine outlives the application, whose controller is deleted with it.
    EmulatedScenario scenario(devices);
    // The devices plugged at start, and those of them that are bars of two parts.
    // A bar in its bootloader is not the registry's.
    const qsizetype startDevices = std::count_if(devices.cbegin(), devices.cend(), [](const ScenarioDevice& device) {
        return device.plugged && !device.inBootloader;
    });
    const qsizetype startPairs = std::count_if(devices.cbegin(), devices.cend(), [](const ScenarioDevice& device) {
        return device.plugged && device.cameraProductId != 0;
    });

    // dfu-util's stand-in, for the bars' upgrade and the firmware update front end alike: it lists the first bar's
    // bootloader while that is on the bus and writes a download as dfu-util does; a bar resets from its bootloader
    // once a download with reset has reached it.
    QTemporaryDir dfuUtilFolder;
    testkit::FakeDfuUtil dfuUtil(dfuUtilFolder.path());
    dfuUtil.listing.standardOutput = testkit::FakeDfuUtil::listingLine("7c1a:4061");
    dfuUtil.download.standardOutput = testkit::FakeDfuUtil::progress({0, 25, 50, 75, 100}, 4096);
    if (!options.dfuDownload.isEmpty()) {
        // The first quarter of the download, then nothing more.
        dfuUtil.download.standardOutput = testkit::FakeDfuUtil::progress({0, 25}, 4096).split('\n').constFirst();
        dfuUtil.download.end = options.dfuDownload == QLatin1String("hangs") ? testkit::FakeDfuUtil::End::Hang
                                                                           : testkit::FakeDfuUtil::End::HangIgnoringTerm;
    }
    dfuUtil.listedDeviceFolder = scenario.firstBarBootloaderFolder();
    if (dfuUtil.write().isEmpty()) {
        std::fprintf(stderr, "norva-emulated-app: cannot write dfu-util's stand-in into %s\n",
                     qPrintable(dfuUtilFolder.path()));
        return 2;
    }
    scenario.setDfuDownloadsLog(dfuUtil.downloadsLogPath());
    const QList<DfuUtilLocator::Candidate> dfuUtilCandidates{{dfuUtil.programPath(), false}};
    // The devices are there before the program starts, and what it does not touch stays untouched; the bars watch
    // the downloads dfu-util makes.
    scenario.plugInitialDevices();

    ApplicationSeams seams;
    const bool registeredAtStart = options.registeredAtStart;
    // The user's folders found as the program finds them, from the scenario's home and runtime folders.
    if (!options.home.isEmpty())
        seams.logFolder = LogFile::folderFor(options.home);
    seams.runUserRoot = options.runUser;
    seams.createController = [&scenario, &dfuUtilCandidates, registeredAtStart, startDevices,
                              startPairs](QObject* parent) {
        // Made before the views load, so that it reports their warnings from the start.
        if (auto* application = qobject_cast<MainApplication*>(parent))
            new Console(*application, [&scenario](bool plug, const QString& name) {
                return plug ? scenario.plug(name) : scenario.unplug(name);
            });
        DeviceController::Environment environment = registryrig::environmentFor(scenario.machine(), scenario.uvcStore());
        environment.dfuUtil = DfuUtilLocator(dfuUtilCandidates);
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
    seams.updaterManagerCreated = shortenUpdateDelays;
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
    seams.initialised = [](MainApplication&) { printLine(QStringLiteral("ready")); };
    // A signal's stop cuts no teardown that the sanitizers merely slow down, unless the scenario asks for a bound.
    seams.signalExitBoundMs = options.signalExitBoundMs;
    if (options.systemTray)
        seams.systemTrayAvailable = [available = *options.systemTray] { return available; };
    const int status = runApplication(int(applicationArguments.size()) - 1, applicationArguments.data(), seams);
    if (options.reportAtEnd) {
        printLine(QStringLiteral("ended %1").arg(status));
        for (const QString& line : scenario.report())
            printLine(line);
        const QByteArray image = dfuUtil.receivedImage();
        printLine(QStringLiteral("dfu-image ")
                  + (image.isEmpty() ? QStringLiteral("-")
                                     : QString::fromLatin1(
                                           QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex())));
    }
    return status;
}
