// A camera and a bar of two parts unplugged and plugged again, cycle after cycle, with the program's window up
// (offscreen unless a platform is set): the application as it starts (runApplication, its view models, the device
// list and the firmware update manager, the main window selecting the first device and showing its live picture)
// over the emulated machine of tests/emulatedapp/scenario.h, with the registry's short delays. After a warm-up it
// samples, at the end of every cycle, the resident size (/proc/self/statm) and the heap in use (mallinfo2), and
// reports their growth per cycle: the slope of a straight line through the samples, and the difference between the
// last and the first.
//
// A cycle: both devices unplugged, then the program's list empty; both plugged, then the program has both, the bar
// paired with its camera part, in its device list, with the selected device's picture shown or refused (a device
// selected whose capture node is gone reports an error). Nothing else is awaited: the devices' first exchanges, the
// thumbnails and the face polling run on as they do for a user, and are cut off by the next unplug as by a cable.
//
//   bench_hotplug [--hotplug_warmup=N] [--hotplug_cycles=N] [--hotplug_trim] [Google Benchmark options]
//
// The program limits the C library's heaps for its threads (client/src/app/os/linux/allocatorpolicy.h) unless the
// environment sets a limit: MALLOC_ARENA_MAX=64 runs it with glibc's own limit on eight cores, as before.
//
// The emulated machine keeps none of its records (the control store's request log, the HID nodes' open counts) for
// the run, so that what grows is the program's.
#include "scenario.h"

#include "registryrig.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "discovery/sleepwakenotifier.h"
#include "hidbus.h"
#include "norvamd/devicecontroller.h"
#include "registry/devicecontrollerenvironment.h"
#include "registry/deviceregistry.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodel/deviceviewmodel.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Settings
{
    int warmup = 300;
    int cycles = 1500;
    // The C library's free memory handed back after every unplug (malloc_trim), to compare with the program's
    // allocator policy (run with MALLOC_ARENA_MAX=64 to take that out).
    bool trimAfterUnplug = false;
};

Settings& settings()
{
    static Settings value;
    return value;
}

// A hang only: a plug or an unplug is over in milliseconds.
constexpr int kStepTimeoutMs = 60000;

struct MemorySample
{
    double residentKb = 0;
    double heapKb = 0; // in use: small chunks and the mapped ones
};

MemorySample sampleMemory()
{
    MemorySample sample;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0;
        unsigned long resident = 0;
        if (std::fscanf(statm, "%lu %lu", &size, &resident) == 2)
            sample.residentKb = double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
        std::fclose(statm);
    }
    const struct mallinfo2 info = mallinfo2();
    sample.heapKb = double(info.uordblks + info.hblkhd) / 1024.0;
    return sample;
}

// The least-squares slope of the values over their index.
double slope(const std::vector<double>& values)
{
    const double n = double(values.size());
    if (values.size() < 2)
        return 0;
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double x = double(i);
        sumX += x;
        sumY += values[i];
        sumXX += x * x;
        sumXY += x * values[i];
    }
    return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

// Runs the event loop until `done`, at most `timeoutMs`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Run
{
    QString failure;
    std::vector<MemorySample> samples; // one a measured cycle
    int shown = 0;                     // measured cycles whose selected device's picture was shown
    double seconds = 0;
};

class Cycles
{
public:
    Cycles(MainApplication& application, DeviceController& controller, EmulatedScenario& scenario)
        : m_controller(controller)
        , m_scenario(scenario)
        , m_viewModel(application.findChild<DeviceViewModel*>())
        , m_list(application.findChild<DeviceListModel*>())
    {
    }

    bool ready(QString* failure) const
    {
        if (!m_viewModel || !m_list)
            *failure = QStringLiteral("the view models were not made");
        return m_viewModel && m_list;
    }

    // Both devices in the program's list, the bar paired, the selection's picture decided.
    bool plugged() const
    {
        const QStringList ids = m_controller.getDeviceList();
        if (ids.size() != 2 || m_list->rowCount() != 2)
            return false;
        const bool paired = std::any_of(ids.cbegin(), ids.cend(), [this](const QString& id) {
            return m_controller.getVolatileDetails(id).contains(QStringLiteral("attached_id"));
        });
        const DeviceViewModel::CameraState state = m_viewModel->getCameraState();
        return paired && (state == DeviceViewModel::Rendering || state == DeviceViewModel::Error);
    }

    bool showing() const { return m_viewModel->getCameraState() == DeviceViewModel::Rendering; }

    bool cycle(QString* failure)
    {
        m_scenario.unplug(QStringLiteral("camera"));
        m_scenario.unplug(QStringLiteral("bar"));
        if (!spinUntil([this] { return m_controller.getDeviceList().isEmpty() && m_list->rowCount() == 0; },
                       kStepTimeoutMs)) {
            *failure = QStringLiteral("the devices stayed in the program's list after their unplug");
            return false;
        }
        if (settings().trimAfterUnplug)
            malloc_trim(0);
        m_scenario.plug(QStringLiteral("camera"));
        m_scenario.plug(QStringLiteral("bar"));
        if (!spinUntil([this] { return plugged(); }, kStepTimeoutMs)) {
            *failure = QStringLiteral("the devices were not listed, paired and shown after their plug (camera state %1)")
                           .arg(int(m_viewModel->getCameraState()));
            return false;
        }
        return true;
    }

private:
    DeviceController& m_controller;
    EmulatedScenario& m_scenario;
    DeviceViewModel* m_viewModel;
    DeviceListModel* m_list;
};

QList<ScenarioDevice> cameraAndBar()
{
    ScenarioDevice camera;
    camera.name = QStringLiteral("camera");
    camera.vendorId = 0x7c1a;
    camera.productId = 0x407b;
    camera.serialNumber = QStringLiteral("KT280A1");
    camera.location = QStringLiteral("1");
    camera.product = QStringLiteral("Norva Camera");
    ScenarioDevice bar;
    bar.kind = ScenarioDevice::Kind::Bar;
    bar.name = QStringLiteral("bar");
    bar.vendorId = 0x7c1a;
    bar.productId = 0x4074;
    bar.serialNumber = QStringLiteral("QTX28B1");
    bar.location = QStringLiteral("2");
    bar.product = QStringLiteral("Norva Video Bar");
    bar.cameraProductId = 0x407a;
    bar.cameraSerialNumber = QStringLiteral("QTX28C1");
    return {camera, bar};
}

Run runCycles(int warmup, int cycles)
{
    Run run;
    QTemporaryDir folders;
    EmulatedScenario scenario(cameraAndBar());
    scenario.setUvcRequestsRecorded(false);
    emu::HidBus::instance().setNodesCounted(false);
    DeviceController* controller = nullptr;

    ApplicationSeams seams;
    seams.createController = [&](QObject* parent) {
        scenario.plugInitialDevices();
        DeviceController::Environment environment =
            registryrig::environmentFor(scenario.machine(), std::make_shared<emu::UvcControlStore>());
        environment.uvcTransport = scenario.uvcTransports();
        // No system bus: the notifier warns once and stays silent.
        environment.notifier = new SleepWakeNotifier(QDBusConnection(QStringLiteral("hotplug-no-bus")), parent);
        controller = new DeviceController(environment, parent);
        registryrig::shortenRegistryDelays(controller->registry());
        return controller;
    };
    seams.sysfsRoot = scenario.machine().sysfsRoot();
    seams.nodeAccessCheck = [&scenario](const QString& node) { return scenario.accessError(node); };
    seams.logFolder = folders.path();
    seams.runUserRoot = folders.path(); // no runtime folder there: the lock and the socket go beside the logs
    seams.systemTrayAvailable = [] { return false; };
    seams.systemBus = [] { return QDBusConnection(QStringLiteral("hotplug-no-bus")); };
    seams.initialised = [&](MainApplication& application) {
        QTimer::singleShot(0, &application, [&] {
            if (auto* window = qobject_cast<QQuickWindow*>(application.engine()->rootObjects().value(0)))
                window->show();
            Cycles driver(application, *controller, scenario);
            if (driver.ready(&run.failure)) {
                for (int cycle = 0; cycle < warmup + cycles; ++cycle) {
                    if (cycle == warmup)
                        run.seconds = -double(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
                    if (!driver.cycle(&run.failure)) {
                        run.failure += QStringLiteral(" (cycle %1)").arg(cycle);
                        break;
                    }
                    if (cycle >= warmup) {
                        run.samples.push_back(sampleMemory());
                        run.shown += driver.showing();
                    }
                }
                run.seconds += double(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
            }
            application.cleanup();
        });
    };
    char name[] = "bench_hotplug";
    char* arguments[] = {name, nullptr};
    const int code = runApplication(1, arguments, seams);
    if (run.failure.isEmpty() && run.samples.size() != size_t(cycles))
        run.failure = QStringLiteral("the application ended (%1) before the cycles were done").arg(code);
    return run;
}

void hotplugCycles(benchmark::State& state)
{
    const Settings& chosen = settings();
    for (auto _ : state) {
        const Run run = runCycles(chosen.warmup, chosen.cycles);
        if (!run.failure.isEmpty()) {
            state.SkipWithError(qPrintable(run.failure));
            return;
        }
        std::vector<double> resident, heap;
        for (const MemorySample& sample : run.samples) {
            resident.push_back(sample.residentKb);
            heap.push_back(sample.heapKb);
        }
        const double cycles = double(run.samples.size());
        state.SetIterationTime(run.seconds);
        state.counters["cycles"] = cycles;
        state.counters["pictures_shown"] = run.shown;
        state.counters["ms_per_cycle"] = run.seconds * 1000.0 / cycles;
        state.counters["rss_first_MB"] = resident.front() / 1024.0;
        state.counters["rss_last_MB"] = resident.back() / 1024.0;
        state.counters["rss_KB_per_cycle"] = slope(resident);
        state.counters["rss_KB_per_cycle_end"] = (resident.back() - resident.front()) / (cycles - 1);
        state.counters["heap_first_MB"] = heap.front() / 1024.0;
        state.counters["heap_last_MB"] = heap.back() / 1024.0;
        state.counters["heap_KB_per_cycle"] = slope(heap);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--hotplug_warmup=", 17) == 0)
            settings().warmup = std::max(0, std::atoi(argv[i] + 17));
        else if (std::strncmp(argv[i], "--hotplug_cycles=", 17) == 0)
            settings().cycles = std::max(2, std::atoi(argv[i] + 17));
        else if (std::strcmp(argv[i], "--hotplug_trim") == 0)
            settings().trimAfterUnplug = true;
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
        qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit()); // the folder is the user's alone (0700)

    benchmark::Initialize(&count, arguments.data());
    benchmark::RegisterBenchmark("hotplug/cameraAndBar", hotplugCycles)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
