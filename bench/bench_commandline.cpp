// The command line's device listing against the program's --version, each a whole run of the program as a user
// starts it (norva-bench-commandline-app: the product's own delays and device timings over the emulated machine),
// with a camera and a bar of two parts plugged (two cameras, one of them the bar's, and the bar's audio part).
// --version ends before the device library starts: its time is the start of a process of the program, which the
// listing pays too. The listing's command-line step waits 2000 ms, of which nothing may be cut; the list is due
// within 500 ms more: at most 2500 ms after --version's time. A listing that does not show the two devices, each of
// its kind, fails the benchmark.
//
// Besides the two times and their ratio, per listing: the list after --version's time (the target), the list after
// the device library's start, init()'s end (a command line builds nothing of the window's), and the end after the
// list.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

namespace {

constexpr int kGiveUpMs = 60000;
// The logical devices listed: the camera and the bar.
constexpr int kDevices = 2;

QJsonObject device(const char* name, const char* pid, const char* serial, const char* location)
{
    return {{QStringLiteral("name"), QLatin1String(name)},
            {QStringLiteral("vid"), QStringLiteral("7c1a")},
            {QStringLiteral("pid"), QLatin1String(pid)},
            {QStringLiteral("serial"), QLatin1String(serial)},
            {QStringLiteral("location"), QLatin1String(location)}};
}

// A camera on root port 1 and a bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind the pairing hub on root
// port 2, as the real-kernel lane plugs them for its listing.
QJsonObject cameraAndBar()
{
    QJsonObject bar = device("bar", "4074", "QTX28B1", "2");
    bar.insert(QStringLiteral("camera"),
               QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")}, {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    return {{QStringLiteral("cameras"), QJsonArray{device("camera", "407b", "KT280A1", "1")}},
            {QStringLiteral("bars"), QJsonArray{bar}}};
}

// The user's folders and the scenario, kept for every run: the program's caches (GStreamer's plugin registry among
// them) are warm after the first, as on a user's machine.
class Home
{
public:
    Home()
    {
        QDir root(m_folder.path());
        for (const char* folder : {"state", "config", "data", "cache", "runtime"})
            root.mkdir(QLatin1String(folder));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(root.filePath(QStringLiteral("scenario.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(cameraAndBar()).toJson());
    }

    QString path(const char* relative) const { return QDir(m_folder.path()).filePath(QLatin1String(relative)); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        // Never the user's session bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

private:
    QTemporaryDir m_folder;
};

Home& home()
{
    static Home instance;
    return instance;
}

// One run of the program, its times in milliseconds from its start.
struct Run
{
    bool ok = false;
    QString failure;
    QString console; // standard error
    QString output;  // standard output
    std::optional<double> devices; // "bench-mark devices"
    std::optional<double> views;   // "bench-mark views"
    std::optional<double> list;    // the listing's last line
    std::optional<double> end;     // "bench-mark end"
};

double elapsedMs(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// Runs the program with `arguments` to its end, noting when each line of standard error arrives. The program runs
// in a process group of its own, which goes whole when it does not end in time.
Run runProgram(const QStringList& arguments)
{
    QProcess program;
    program.setProcessEnvironment(home().environment());
    // A step in the vfork-style child (DEVELOPING.md): one bare system call, its entry bound before.
    static const long bound = ::syscall(SYS_getpid);
    Q_UNUSED(bound);
    program.setChildProcessModifier([] { ::syscall(SYS_setpgid, 0, 0); });
    // Its lines and marks come on standard error: waiting wakes for them.
    program.setReadChannel(QProcess::StandardError);
    Run run;
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(NORVA_BENCH_COMMANDLINE_APP),
                  QStringList{home().path("scenario.json"), QStringLiteral("--")} + arguments);
    if (!program.waitForStarted(kGiveUpMs)) {
        run.failure = QStringLiteral("the program did not start: ") + program.errorString();
        return run;
    }
    QByteArray pending;
    int blocks = 0;
    const auto takeLines = [&] {
        pending += program.readAllStandardError();
        qsizetype newline = 0;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(newline));
            pending.remove(0, newline + 1);
            run.console += line + u'\n';
            const double at = elapsedMs(clock);
            if (line == QLatin1String("bench-mark devices"))
                run.devices = at;
            else if (line == QLatin1String("bench-mark views"))
                run.views = at;
            else if (line == QLatin1String("bench-mark end"))
                run.end = at;
            else if (line.contains(QLatin1String("]:   Caps:        ")) && ++blocks == kDevices)
                run.list = at;
        }
    };
    while (program.state() != QProcess::NotRunning && clock.elapsed() < kGiveUpMs) {
        program.waitForReadyRead(5);
        takeLines();
    }
    if (program.state() != QProcess::NotRunning) {
        ::kill(-pid_t(program.processId()), SIGKILL);
        program.waitForFinished(kGiveUpMs);
        run.failure = QStringLiteral("the program did not end within %1 s").arg(kGiveUpMs / 1000);
        return run;
    }
    takeLines();
    run.output = QString::fromUtf8(program.readAllStandardOutput());
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0 || !run.end) {
        run.failure = QStringLiteral("the program ended with status %1").arg(program.exitCode());
        return run;
    }
    run.ok = true;
    return run;
}

// Whether the listing shows the camera and the bar, each of its kind.
bool listsTheDevices(const Run& run)
{
    const QString& console = run.console;
    return run.list && console.contains(QStringLiteral("Found %1 device(s):").arg(kDevices))
           && console.count(QLatin1String("]:   Type:        camera\n")) == 1
           && console.count(QLatin1String("]:   Type:        bar\n")) == 1;
}

// Sums over the timed runs, in milliseconds.
struct Totals
{
    int runs = 0;
    double version = 0;     // --version, to its end
    double listDevices = 0; // --list-devices, to its end
    double list = 0;        // to the list
    double devicesToList = 0;
    double views = 0; // to the main window's coming up
    double listToEnd = 0;

    double mean(double total) const { return runs > 0 ? total / runs : 0; }
};

Totals g_totals;

void BM_ListDevicesAgainstVersion(benchmark::State& state)
{
    // The first run of the program in these folders builds its caches: not timed.
    static const bool warm = runProgram({QStringLiteral("--list-devices")}).ok;
    Q_UNUSED(warm);
    Totals totals;
    for (auto _ : state) {
        const Run version = runProgram({QStringLiteral("--version")});
        const Run list = runProgram({QStringLiteral("--list-devices")});
        if (!version.ok || !version.output.startsWith(QLatin1String("Norva Camera Controller "))) {
            state.SkipWithError(qPrintable(QStringLiteral("--version: ") + version.failure + u'\n' + version.console));
            return;
        }
        if (!list.ok || !list.devices || !list.views || !listsTheDevices(list)) {
            state.SkipWithError(qPrintable(QStringLiteral("--list-devices: ") + list.failure + u'\n' + list.console));
            return;
        }
        state.SetIterationTime(*list.end / 1000.0);
        ++totals.runs;
        totals.version += *version.end;
        totals.listDevices += *list.end;
        totals.list += *list.list;
        totals.devicesToList += *list.list - *list.devices;
        totals.views += *list.views;
        totals.listToEnd += *list.end - *list.list;
    }
    state.counters["version_ms"] = totals.mean(totals.version);
    state.counters["list_devices_ms"] = totals.mean(totals.listDevices);
    state.counters["ratio"] = totals.listDevices / totals.version;
    state.counters["list_after_version_ms"] = totals.mean(totals.list - totals.version);
    state.counters["library_to_list_ms"] = totals.mean(totals.devicesToList);
    state.counters["views_ms"] = totals.mean(totals.views);
    state.counters["list_to_end_ms"] = totals.mean(totals.listToEnd);
    g_totals = totals;
}
BENCHMARK(BM_ListDevicesAgainstVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Totals& t = g_totals;
    if (t.runs > 0) {
        std::printf("--version %.0f ms, --list-devices %.0f ms, ratio %.2f\n", t.mean(t.version), t.mean(t.listDevices),
                    t.listDevices / t.version);
        std::printf("the list %.0f ms after --version's time (due within 2500 ms: the step's 2000 ms and 500 ms), "
                    "%.0f ms after the device library's start; init() done at %.0f ms; the end %.0f ms after "
                    "the list\n",
                    t.mean(t.list - t.version), t.mean(t.devicesToList), t.mean(t.views), t.mean(t.listToEnd));
    }
    return 0;
}
