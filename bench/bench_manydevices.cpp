// Many devices plugged at once into the program with its window up (offscreen unless a platform is set): the
// application as it starts (runApplication, its view models, the device list, the firmware update manager, the main
// window) over the emulated machine of tests/emulatedapp/scenario.h, with the registry's short delays. For each count
// N of 1, 4, 16 and 32 devices (every second one a bar of two parts, the others cameras), cycle after cycle: all N
// plugged in one turn of the event loop, then awaited until the program has them all, each bar paired with its
// camera part, in the registry and in its device list; then all unplugged and awaited until the list is empty.
//
// A cycle plugs the small counts several times over (8 / N times: 8 times one device, twice four): one device is
// listed within a few tens of milliseconds, where the machine's other work moves a single figure by half of it.
//
// Per N, the median over all its plugs of:
//   ms_listed_N      from the plugs to every device listed;
//   stall_ms_N       the GUI thread's longest time away from its event loop meanwhile (the longest turn of the
//                    benchmark's own wait, which asks to be woken every millisecond);
//   reads_per_dev_N  the details reads of the devices' parts (CompositeDevice::detailsReads), from their plug to
//                    the end of the plug's echoes (no read for kQuietMs), per device listed;
//   unplug_stall_ms_N  the GUI thread's longest time away from its event loop from their unplug until the list is
//                    empty.
// cost_ratio is the time per device listed at 32 over that at 1: within 1.5, the cost grows with the devices and no
// faster. The wait for the listing asks the registry, never the devices' details, so it adds no read of its own.
//
//   bench_manydevices [--manydevices_cycles=N] [Google Benchmark options]
#include "scenario.h"

#include "registryrig.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "discovery/sleepwakenotifier.h"
#include "norvamd/devicecontroller.h"
#include "registry/devicecontrollerenvironment.h"
#include "registry/deviceregistry.h"
#include "viewmodel/devicelistmodel.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

const std::vector<int> kCounts{1, 4, 16, 32};
constexpr int kMaxDevices = 32;
// A hang only.
constexpr int kStepTimeoutMs = 120000;
// No details read for this long: the plug's echoes are over.
constexpr int kQuietMs = 300;

int& cycleCount()
{
    static int cycles = 3;
    return cycles;
}

// Device i of the scenario: a bar of two parts for odd i, a camera for even i, at port (i % 7) + 1 of the hub on root
// port (i / 7) + 1 (a bar's parts behind its own pairing hub there).
QList<ScenarioDevice> makeDevices()
{
    QList<ScenarioDevice> all;
    for (int i = 0; i < kMaxDevices; ++i) {
        ScenarioDevice device;
        device.plugged = false;
        device.vendorId = 0x7c1a;
        device.location = QStringLiteral("%1.%2").arg(i / 7 + 1).arg(i % 7 + 1);
        if (i % 2 == 0) {
            device.name = QStringLiteral("camera%1").arg(i);
            device.productId = 0x407b;
            device.serialNumber = QStringLiteral("KT28%1").arg(i, 3, 10, QLatin1Char('0'));
            device.product = QStringLiteral("Norva Camera");
        } else {
            device.kind = ScenarioDevice::Kind::Bar;
            device.name = QStringLiteral("bar%1").arg(i);
            device.productId = 0x4074;
            device.serialNumber = QStringLiteral("QTXB%1").arg(i, 3, 10, QLatin1Char('0'));
            device.product = QStringLiteral("Norva Video Bar");
            device.cameraProductId = 0x407a;
            device.cameraSerialNumber = QStringLiteral("QTXC%1").arg(i, 3, 10, QLatin1Char('0'));
        }
        all.append(device);
    }
    return all;
}

const QList<ScenarioDevice>& devices()
{
    static const QList<ScenarioDevice> all = makeDevices();
    return all;
}

struct Figures
{
    double listedMs = 0;
    double stallMs = 0;
    double readsPerDevice = 0;
    double unplugStallMs = 0;
};

struct Run
{
    QString failure;
    std::map<int, std::vector<Figures>> cycles; // by device count
};

class Plugs
{
public:
    Plugs(MainApplication& application, DeviceController& controller, EmulatedScenario& scenario)
        : m_registry(controller.registry())
        , m_scenario(scenario)
        , m_list(application.findChild<DeviceListModel*>())
    {
    }

    bool ready() const { return m_list != nullptr; }

    // One cycle of `count` devices; false, with the reason, when it does not come to its end.
    bool cycle(int count, Figures* figures, QString* failure)
    {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i)
            m_scenario.plug(devices().at(i).name);
        qint64 longestTurn = 0;
        const auto turns = [&longestTurn](const std::function<bool()>& done, int timeoutMs) {
            const QDeadlineTimer deadline(timeoutMs);
            while (!done()) {
                if (deadline.hasExpired())
                    return false;
                QElapsedTimer turn;
                turn.start();
                QEventLoop loop;
                QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
                loop.exec();
                longestTurn = std::max(longestTurn, turn.elapsed());
            }
            return true;
        };
        if (!turns([this, count] { return listed(count); }, kStepTimeoutMs)) {
            *failure = QStringLiteral("%1 devices were not all listed").arg(count);
            return false;
        }
        figures->listedMs = double(clock.nsecsElapsed()) / 1e6;
        figures->stallMs = double(longestTurn);
        // The echoes of the plugs (the devices' first answers, their details told again) end before the count.
        quint64 reads = detailsReads();
        QElapsedTimer quiet;
        quiet.start();
        turns(
            [&] {
                const quint64 now = detailsReads();
                if (now != reads) {
                    reads = now;
                    quiet.restart();
                }
                return quiet.elapsed() >= kQuietMs;
            },
            kStepTimeoutMs);
        figures->readsPerDevice = double(reads) / double(count);

        longestTurn = 0;
        for (int i = 0; i < count; ++i)
            m_scenario.unplug(devices().at(i).name);
        if (!turns([this] { return m_registry.logicalDevices().empty() && m_list->rowCount() == 0; },
                   kStepTimeoutMs)) {
            *failure = QStringLiteral("%1 devices stayed listed after their unplug").arg(count);
            return false;
        }
        figures->unplugStallMs = double(longestTurn);
        return true;
    }

private:
    // Every device in the registry, each bar with both parts, and a row each in the device list; asks no details.
    bool listed(int count) const
    {
        if (int(m_registry.logicalDevices().size()) != count || m_list->rowCount() != count)
            return false;
        int parts = 0;
        for (const auto& entry : m_registry.logicalDevices())
            parts += entry.second.deviceCount();
        const int bars = count / 2;
        return parts == count + bars;
    }

    quint64 detailsReads() const
    {
        quint64 reads = 0;
        for (const QString& id : m_registry.compositeDeviceIds()) {
            if (const CompositeDevice* device = m_registry.findCompositeDevice(DeviceId(id)))
                reads += device->detailsReads();
        }
        return reads;
    }

    DeviceRegistry& m_registry;
    EmulatedScenario& m_scenario;
    DeviceListModel* m_list;
};

Run runPlugs()
{
    Run run;
    QTemporaryDir folders;
    EmulatedScenario scenario(devices());
    DeviceController* controller = nullptr;

    ApplicationSeams seams;
    seams.createController = [&](QObject* parent) {
        DeviceController::Environment environment =
            registryrig::environmentFor(scenario.machine(), std::make_shared<emu::UvcControlStore>());
        environment.uvcTransport = scenario.uvcTransports();
        // No system bus: the notifier warns once and stays silent.
        environment.notifier = new SleepWakeNotifier(QDBusConnection(QStringLiteral("manydevices-no-bus")), parent);
        controller = new DeviceController(environment, parent);
        registryrig::shortenRegistryDelays(controller->registry());
        return controller;
    };
    seams.sysfsRoot = scenario.machine().sysfsRoot();
    seams.nodeAccessCheck = [&scenario](const QString& node) { return scenario.accessError(node); };
    seams.logFolder = folders.path();
    seams.runUserRoot = folders.path();
    seams.systemTrayAvailable = [] { return false; };
    seams.systemBus = [] { return QDBusConnection(QStringLiteral("manydevices-no-bus")); };
    seams.initialised = [&](MainApplication& application) {
        QTimer::singleShot(0, &application, [&] {
            if (auto* window = qobject_cast<QQuickWindow*>(application.engine()->rootObjects().value(0)))
                window->show();
            Plugs plugs(application, *controller, scenario);
            if (!plugs.ready())
                run.failure = QStringLiteral("the device list was not made");
            for (int cycle = 0; run.failure.isEmpty() && cycle < cycleCount(); ++cycle) {
                for (int count : kCounts) {
                    for (int plug = 0; run.failure.isEmpty() && plug < std::max(1, kMaxDevices / 4 / count); ++plug) {
                        Figures figures;
                        if (!plugs.cycle(count, &figures, &run.failure))
                            break;
                        run.cycles[count].push_back(figures);
                    }
                }
            }
            application.cleanup();
        });
    };
    char name[] = "bench_manydevices";
    char* arguments[] = {name, nullptr};
    runApplication(1, arguments, seams);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void manyDevices(benchmark::State& state)
{
    for (auto _ : state) {
        const Run run = runPlugs();
        if (!run.failure.isEmpty()) {
            state.SkipWithError(qPrintable(run.failure));
            return;
        }
        std::map<int, double> listedMs;
        for (int count : kCounts) {
            std::vector<double> listed, stall, reads, unplugStall;
            for (const Figures& figures : run.cycles.at(count)) {
                listed.push_back(figures.listedMs);
                stall.push_back(figures.stallMs);
                reads.push_back(figures.readsPerDevice);
                unplugStall.push_back(figures.unplugStallMs);
            }
            listedMs[count] = median(listed);
            const std::string n = std::to_string(count);
            state.counters["ms_listed_" + n] = listedMs[count];
            state.counters["stall_ms_" + n] = median(stall);
            state.counters["reads_per_dev_" + n] = median(reads);
            state.counters["unplug_stall_ms_" + n] = median(unplugStall);
            std::fprintf(stderr, "N=%2d  listed %8.1f ms  (%.2f ms a device)  longest GUI stall %6.1f ms  "
                                 "details reads a device %6.1f  longest GUI stall unplugging %6.1f ms\n",
                         count, listedMs[count], listedMs[count] / count, median(stall), median(reads),
                         median(unplugStall));
        }
        const double ratio = (listedMs[kCounts.back()] / kCounts.back()) / (listedMs[kCounts.front()] / kCounts.front());
        state.counters["cost_ratio"] = ratio;
        std::fprintf(stderr, "time a device at %d over that at %d: %.2f (%s 1.5)\n", kCounts.back(), kCounts.front(),
                     ratio, ratio <= 1.5 ? "within" : "OVER");
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--manydevices_cycles=", 21) == 0)
            cycleCount() = std::max(1, std::atoi(argv[i] + 21));
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());

    // The program's settings, logs and lock in a folder of the run's own; no display needed.
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());

    benchmark::Initialize(&count, arguments.data());
    benchmark::RegisterBenchmark("manydevices/plugAtOnce", manyDevices)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
