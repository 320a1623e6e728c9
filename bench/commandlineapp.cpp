// norva-bench-commandline-app <scenario.json> [-- <arguments of the program>]
//
// The program as a user starts it, over the emulated machine of a scenario (tests/emulatedapp/scenario.h), for
// bench_commandline: its own start (runApplication), its own delays and device timings, the command-line step
// 2000 ms after init(). Only what the machine cannot give is replaced: the emulated HID library, libusb and capture
// nodes in place of the kernel's, and no system bus (sleep and wake, the firmware updates' inhibitor). Nothing is
// read from standard input.
//
// Marks go to standard error, each a line of its own, for the benchmark to time:
//   "bench-mark devices" as the device library starts (the log file is chosen, the process is the running instance);
//   "bench-mark views"   once init() is done (for a command line it builds nothing of the window's);
//   "bench-mark end"     once the program's run is over, before the emulated machine is taken down.
#include "scenario.h"
#include "uvcadapters.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "os/linux/terminationsignals.h"
#include "discovery/sleepwakenotifier.h"
#include "norvamd/devicecontroller.h"
#include "registry/devicecontrollerenvironment.h"

#include <QDBusConnection>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void mark(const char* name)
{
    std::fprintf(stderr, "bench-mark %s\n", name);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    // As the program's own main() does, before anything starts a thread.
    TerminationSignals::blockInEveryThread();
    // Ours before "--", the application's after it; the program name leads both.
    int separator = 1;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        ++separator;
    if (separator != 2) {
        std::fprintf(stderr, "usage: norva-bench-commandline-app <scenario.json> [-- <arguments of the program>]\n");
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
        std::fprintf(stderr, "norva-bench-commandline-app: %s\n", qPrintable(error));
        return 2;
    }
    // The machine outlives the application, whose controller is deleted with it.
    EmulatedScenario scenario(devices);

    ApplicationSeams seams;
    seams.createController = [&scenario](QObject* parent) {
        mark("devices");
        // Plugged as the device library starts, as the devices of a user's machine are there before the program.
        scenario.plugInitialDevices();
        // The product's timings: only the machine is the emulated one.
        DeviceController::Environment environment;
        environment.sysfsRoot = scenario.machine().sysfsRoot();
        environment.uvcTransport = scenario.uvcTransports();
        environment.notifier =
            new SleepWakeNotifier(QDBusConnection(QStringLiteral("norva-bench-app-no-bus")), parent);
        return new DeviceController(environment, parent);
    };
    seams.sysfsRoot = scenario.machine().sysfsRoot();
    seams.nodeAccessCheck = [&scenario](const QString& node) { return scenario.accessError(node); };
    seams.systemBus = [] { return QDBusConnection(QStringLiteral("norva-bench-app-no-bus")); };
    seams.initialised = [](MainApplication&) { mark("views"); };
    const int status = runApplication(int(applicationArguments.size()) - 1, applicationArguments.data(), seams);
    mark("end");
    return status;
}
