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

#include <cstdio>
#include <cstring>
#include <vector>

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
    if (!readScenario(QString::fromLocal8Bit(argv[1]), &devices, &error)) {
        std::fprintf(stderr, "norva-emulated-app: %s\n", qPrintable(error));
        return 2;
    }
    // The machine outlives the application, whose controller is deleted with it.
    EmulatedScenario scenario(devices);

    ApplicationSeams seams;
    seams.createController = [&scenario](QObject* parent) {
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
        return controller;
    };
    seams.sysfsRoot = scenario.machine().sysfsRoot();
    seams.initialised = [](MainApplication&) { printLine(QStringLiteral("ready")); };
    return runApplication(int(applicationArguments.size()) - 1, applicationArguments.data(), seams);
}
