// bench_livepicture [--live_seconds=N] [Google Benchmark's options]
//
// The program's live picture beside the tools people would use instead, on one emulated camera that sends 1920x1080
// motion JPEG at 30 frames a second (numbered pictures of a meeting room), under one X server (an Xvfb of its own,
// through xvfb-run, when DISPLAY is not set), each for N seconds (20):
//
//   - the program: its main window over the emulated machine, the camera's capture node read by the program's own
//     preview (GStreamer's v4l2src, its pipeline, the handover to Qt's video sink) and drawn by Qt Quick through
//     OpenGL, as norva-camera-controller does;
//   - gst-launch-1.0 v4l2src ! jpegdec ! videoconvert ! fakesink: decoding only;
//   - gst-launch-1.0 v4l2src ! jpegdec ! videoconvert ! glimagesink: decoding and drawing, the same renderer;
//   - the same, scaled on the renderer's side to the program's video view, so that both draw as many pixels.
//
// Each prints its CPU seconds per second (the emulated camera's own thread left out) and its threads' shares, the
// pictures shown against those the camera sent, and the median time from a picture's arrival (its buffer complete)
// to the swap that put it on the screen. Then the program while the camera sends nothing and while its window is
// hidden, and the targets: the program's CPU at most 1.2 times the drawing peer's, no picture dropped, a picture on
// the screen within one frame period of its arrival (median), no drawing while no picture comes, no picture work
// while the window is hidden. The figures are the benchmark's; they decide no test run.
#include "numberedpictures.h"
#include "peerrun.h"
#include "programrun.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

using namespace livepicture;

namespace {

constexpr double kCpuTarget = 1.2; // times the drawing peer's
constexpr double kFramePeriodMs = 1000.0 / kFramesPerSecond;

struct Run
{
    int seconds = 20;
    std::vector<Jpeg> pictures;
    QString pictureFolder;
    std::optional<ProgramRun> program;
    std::map<int, Result> peers; // by their place in peers()
    QStringList failures;
};

Run& run()
{
    static Run instance;
    return instance;
}

void report(benchmark::State& state, const Result& result)
{
    state.counters["cpu_s_per_s"] = result.cpu.perSecond;
    state.counters["sent"] = result.frames.sent;
    state.counters[result.drawn ? "shown" : "decoded"] = result.drawn ? result.frames.shown : result.frames.taken;
    if (result.frames.medianLatencyMs >= 0)
        state.counters["latency_ms"] = result.frames.medianLatencyMs;
}

void program(benchmark::State& state)
{
    for (auto _ : state) {
        run().program = runProgram(run().pictures, run().seconds);
        state.SetIterationTime(run().program->showing.seconds);
    }
    if (!run().program->failure.isEmpty()) {
        run().failures.append(QStringLiteral("program: ") + run().program->failure);
        state.SkipWithError(qPrintable(run().program->failure));
        return;
    }
    report(state, run().program->showing);
}

void peerBenchmark(benchmark::State& state, int index)
{
    const QList<Peer> list = peers(run().program ? run().program->videoSize : QSize());
    if (index >= list.size()) {
        state.SkipWithError("the program's video view has no size");
        for (auto _ : state) {
        }
        return;
    }
    const Peer& peer = list.at(index);
    Result result;
    QString failure;
    for (auto _ : state) {
        result = runPeer(peer, run().pictureFolder, run().seconds, &failure);
        state.SetIterationTime(result.seconds);
    }
    if (!failure.isEmpty()) {
        run().failures.append(QString::fromStdString(peer.name) + QStringLiteral(": ") + failure);
        state.SkipWithError(qPrintable(failure));
        return;
    }
    run().peers[index] = result;
    report(state, result);
}

void printResult(const Result& result)
{
    std::printf("%s\n", result.name.c_str());
    std::printf("    CPU %.3f s/s;", result.cpu.perSecond);
    for (size_t i = 0; i < result.cpu.byThreads.size() && i < 6; ++i)
        std::printf(" %s %.3f", result.cpu.byThreads[i].first.c_str(), result.cpu.byThreads[i].second);
    std::printf("\n");
    if (result.frames.sent > 0) {
        if (result.drawn)
            std::printf("    pictures shown %d of %d sent", result.frames.shown, result.frames.sent);
        else
            std::printf("    pictures decoded %d of %d sent", result.frames.taken, result.frames.sent);
        if (result.frames.medianLatencyMs >= 0)
            std::printf("; arrival to screen %.1f ms (median)", result.frames.medianLatencyMs);
        if (result.frames.lost > 0)
            std::printf("; %d lost at the node for want of a buffer", result.frames.lost);
        // A peer that falls behind shows fewer pictures, and spends less: the CPU per picture is the fairer figure.
        const int pictures = result.drawn ? result.frames.shown : result.frames.taken;
        if (pictures > 0)
            std::printf("; CPU %.1f ms a picture", 1000 * result.cpu.perSecond * result.seconds / pictures);
        std::printf("\n");
    }
    if (result.swaps >= 0)
        std::printf("    window drawn %d times in %.1f s\n", result.swaps, result.seconds);
}

void printTarget(const char* what, bool met, const QString& detail)
{
    std::printf("  %-4s %s: %s\n", met ? "met" : "MISS", what, qPrintable(detail));
}

void printSummary()
{
    std::printf("\n--- live picture, 1920x1080 motion JPEG at %d frames a second, %d s each\n", kFramesPerSecond,
                run().seconds);
    if (!run().program)
        return;
    const ProgramRun& program = *run().program;
    printResult(program.showing);
    std::printf("    pictures taken from the node %d, handed to the video view %d\n", program.showing.frames.taken,
                program.handedToView);
    for (const auto& [index, result] : run().peers)
        printResult(result);
    printResult(program.idle);
    printResult(program.hidden);
    std::printf("    pictures handed to the view while hidden: %d; camera's node %s; picture again once shown: %s\n",
                program.picturesWhileHidden, program.nodeClosedWhileHidden ? "closed" : "OPEN",
                program.pictureAfterShow ? "yes" : "NO");

    std::printf("targets\n");
    const auto drawing = run().peers.find(1);
    if (drawing != run().peers.end() && drawing->second.cpu.perSecond > 0) {
        const double ratio = program.showing.cpu.perSecond / drawing->second.cpu.perSecond;
        printTarget("CPU at most 1.2 times the drawing peer's", ratio <= kCpuTarget,
                    QStringLiteral("%1 times").arg(ratio, 0, 'f', 2));
    }
    const auto sameSize = run().peers.find(2);
    if (sameSize != run().peers.end() && sameSize->second.cpu.perSecond > 0)
        std::printf("       (%.2f times the peer drawing at the video view's size, %dx%d)\n",
                    program.showing.cpu.perSecond / sameSize->second.cpu.perSecond, program.videoSize.width(),
                    program.videoSize.height());
    const FrameCount& frames = program.showing.frames;
    printTarget("no picture dropped", frames.sent > 0 && frames.shown == frames.sent,
                QStringLiteral("%1 of %2 shown").arg(frames.shown).arg(frames.sent));
    printTarget("on the screen within one frame period (median)",
                frames.medianLatencyMs >= 0 && frames.medianLatencyMs <= kFramePeriodMs,
                QStringLiteral("%1 ms, the period %2 ms").arg(frames.medianLatencyMs, 0, 'f', 1)
                    .arg(kFramePeriodMs, 0, 'f', 1));
    printTarget("nothing drawn while no picture comes", program.idle.swaps == 0,
                QStringLiteral("%1 swaps, CPU %2 s/s").arg(program.idle.swaps).arg(program.idle.cpu.perSecond, 0,
                                                                                   'f', 3));
    printTarget("no picture work while the window is hidden",
                program.hidden.swaps == 0 && program.picturesWhileHidden == 0 && program.nodeClosedWhileHidden,
                QStringLiteral("%1 swaps, %2 pictures, node %3, CPU %4 s/s")
                    .arg(program.hidden.swaps)
                    .arg(program.picturesWhileHidden)
                    .arg(program.nodeClosedWhileHidden ? QStringLiteral("closed") : QStringLiteral("open"))
                    .arg(program.hidden.cpu.perSecond, 0, 'f', 3));
}

// Runs this program again under xvfb-run: the program and the peers draw into windows of one X server.
[[noreturn]] void runUnderXvfb(int argc, char** argv)
{
    std::vector<char*> arguments{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                 const_cast<char*>("-screen 0 1920x1200x24")};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    std::fprintf(stderr, "bench_livepicture: needs an X server (DISPLAY) or xvfb-run\n");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        runUnderXvfb(argc, argv);
    // Ours first; what is left is Google Benchmark's.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--live_seconds=", 15) == 0)
            run().seconds = std::max(1, std::atoi(argv[i] + 15));
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());

    // A real window drawn through OpenGL, as on a desktop; the program's settings, logs and lock in a folder of the
    // run's own.
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QUICK_BACKEND");
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit()); // the folder is the user's alone (0700)

    run().pictures = numberedPictures();
    QTemporaryDir pictures;
    run().pictureFolder = pictures.path();
    if (!writePictures(run().pictures, run().pictureFolder)) {
        std::fprintf(stderr, "bench_livepicture: cannot write the pictures into %s\n", qPrintable(pictures.path()));
        return 1;
    }

    benchmark::Initialize(&count, arguments.data());
    benchmark::RegisterBenchmark("livepicture/program", program)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    // The peers after the program: the last draws at the size of the program's video view.
    const char* peerNames[] = {"livepicture/decoding_peer", "livepicture/drawing_peer",
                               "livepicture/drawing_peer_at_view_size"};
    for (int index = 0; index < 3; ++index) {
        benchmark::RegisterBenchmark(peerNames[index], peerBenchmark, index)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    for (const QString& failure : run().failures)
        std::fprintf(stderr, "bench_livepicture: %s\n", qPrintable(failure));
    return run().failures.isEmpty() ? 0 : 1;
}
