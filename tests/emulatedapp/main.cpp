// norva-emulated-app <scenario.json> [-- <arguments of the program>]
//
// The application itself (runApplication, as norva-camera-controller runs it) on an emulated machine: the devices
// of the scenario (scenario.h), the emulated HID library and libusb in place of the real ones, no system bus for
// sleep and wake, short device timings. The arguments after "--" reach the application unchanged. Commands on the
// standard input (console.h) plug and unplug devices, list what the application sees and take pictures of its
// views.
#include "console.h"
#include "registryrig.h"
#include "scenario.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "discovery/sleepwakenotifier.h"
#include "registry/devicecontrollerimpl.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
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
    const QDeadlineTimer deadline(20000);
    while (!registered() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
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
    QString error;
    bool registeredAtStart = false;
    if (!readScenario(QString::fromLocal8Bit(argv[1]), &devices, &error, &registeredAtStart)) {
        std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(error));
        return 2;
    }
    // The machine outlives the application, whose controller is deleted with it.
    EmulatedScenario scenario(devices);
    // The devices plugged at start, and those of them that are bars of two parts.
    const qsizetype startDevices = std::count_if(devices.cbegin(), devices.cend(),
                                                 [](const ScenarioDevice& device) { return device.plugged; });
    const qsizetype startPairs = std::count_if(devices.cbegin(), devices.cend(), [](const ScenarioDevice& device) {
        return device.plugged && device.cameraProductId != 0;
    });

    ApplicationSeams seams;
    seams.createController = [&scenario, registeredAtStart, startDevices, startPairs](QObject* parent) {
        // Made before the views load, so that it reports their warnings from the start.
        if (auto* application = qobject_cast<MainApplication*>(parent))
            new Console(*application, scenario);
        scenario.plugInitialDevices();
        DeviceController::Environment environment = registryrig::environmentFor(scenario.machine(), scenario.uvcStore());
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
    // The command-line step at once: the devices are there when the scenario asks for them.
    seams.commandLineActionDelayMs = 0;
    seams.initialised = [](MainApplication&) { printLine(QStringLiteral("ready")); };
    return runApplication(int(applicationArguments.size()) - 1, applicationArguments.data(), seams);
}
