/*
 * Runs a GStreamer pipeline as a child process on the emulated camera and measures it from
 * outside. The child is started with the camera libraries preloaded, left to settle, sampled for
 * CPU time at both ends of the window, then interrupted so that it exits and leaves its report.
 * The report is read only after that exit, and its pictures are counted over the window the two
 * samples span.
 */
#include "peerrun.h"

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace livepicture {
namespace {

constexpr int kSettleMs = 3000; // the pipeline's start, and the renderer's first frames
// How long finish() waits after the interrupt before it kills the peer.
constexpr int kEndMs = 10000;
const char kNode[] = "/dev/video0";

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Starts a program with the variables of `environment` added to this process's. Everything is made before the
// fork: the child of a process with threads may only call what is safe after it.
pid_t start(const QStringList& arguments, const QStringList& environment)
{
    std::vector<QByteArray> argumentBytes;
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    // Ours first: a variable that is there twice has its first value.
    std::vector<QByteArray> environmentBytes;
    for (const QString& variable : environment)
        environmentBytes.push_back(variable.toLocal8Bit());
    for (char** variable = environ; *variable; ++variable)
        environmentBytes.emplace_back(*variable);
    // These arrays point into the byte arrays above, which must be complete by now and stay
    // unchanged until the exec. Each ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (QByteArray& variable : environmentBytes)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when the exec failed. _exit() skips the parent's exit handlers and buffered
        // output, which the child has copies of. The parent still gets a valid pid, so the failure
        // shows up later, when finish() finds the child already ended.
        _exit(127);
    }
    return pid;
}

// Ends the peer as Ctrl+C would, so that it writes its report; false when it had ended before or would not end.
bool finish(pid_t pid)
{
    int status = 0;
    // A child that has already ended is reaped here and must not be signalled afterwards, as its
    // pid may be used again.
    if (waitpid(pid, &status, WNOHANG) == pid)
        return false;
    kill(pid, SIGINT);
    for (int waited = 0; waited < kEndMs; waited += 50) {
        // Death by a signal counts as failure: the probe writes its report in a destructor, which
        // runs on a normal exit.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status);
        sleepMs(50);
    }
    kill(pid, SIGKILL);
    // The killed child is still waited for, so that no zombie stays behind.
    waitpid(pid, &status, 0);
    return false;
}

// Appends the report's lines to the two lists, in file order. That order matters: a "shown" line
// names its picture by its position among the "sent" lines. Lines of another shape are skipped,
// and a report that cannot be opened leaves both lists as they were.
void readReport(const QString& path, std::vector<emu::v4l2::SentPicture>* sent, std::vector<ShownPicture>* shown)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
        if (fields.value(0) == "sent" && fields.size() == 4)
            sent->push_back({fields[1].toLongLong(), fields[2] == "1", fields[3].toLongLong()});
        else if (fields.value(0) == "shown" && fields.size() == 3)
            shown->push_back({fields[1].toLongLong(), fields[2].toLongLong()});
    }
}

} // namespace

QList<Peer> peers(const QSize& videoSize)
{
    // The arguments reach the program without a shell, so "!" and the parentheses of the caps
    // further down need no quoting.
    const QStringList decode{QStringLiteral("!"), QStringLiteral("jpegdec")};
    QList<Peer> list;
    list.append({"gst-launch-1.0 v4l2src ! jpegdec ! videoconvert ! fakesink",
                 decode + QStringList{QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"),
                                      QStringLiteral("fakesink")},
                 false});
    list.append({"gst-launch-1.0 v4l2src ! jpegdec ! videoconvert ! glimagesink",
                 decode + QStringList{QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"),
                                      QStringLiteral("glimagesink")},
                 true});
    // Without a valid size there is nothing to scale to, and the list ends with the first two
    // peers.
    if (videoSize.isValid()) {
        const QString size = QStringLiteral("%1x%2").arg(videoSize.width()).arg(videoSize.height());
        list.append({QStringLiteral("gst-launch-1.0 v4l2src ! jpegdec ! glupload ! glcolorconvert ! glcolorscale "
                                    "! %1 ! glimagesink")
                         .arg(size)
                         .toStdString(),
                     decode + QStringList{QStringLiteral("!"), QStringLiteral("glupload"), QStringLiteral("!"),
                                          QStringLiteral("glcolorconvert"), QStringLiteral("!"),
                                          QStringLiteral("glcolorscale"), QStringLiteral("!"),
                                          QStringLiteral("video/x-raw(memory:GLMemory),width=%1,height=%2")
                                              .arg(videoSize.width())
                                              .arg(videoSize.height()),
                                          QStringLiteral("!"), QStringLiteral("glimagesink")},
                     true});
    }
    return list;
}

Result runPeer(const Peer& peer, const QString& pictureFolder, int seconds, QString* failure)
{
    Result result;
    result.name = peer.name;
    result.drawn = peer.draws;
    // The folder and the report in it are deleted when this function returns, so the report has to
    // be read before then.
    QTemporaryDir folder;
    const QString report = folder.filePath(QStringLiteral("report"));
    const QStringList environment{
        QStringLiteral("LD_PRELOAD=%1 %2").arg(QStringLiteral(NORVA_EMULATED_V4L2_LIBRARY),
                                               QStringLiteral(NORVA_LIVEPICTURE_PROBE_LIBRARY)),
        QStringLiteral("NORVA_LIVEPICTURE_NODE=%1").arg(QLatin1String(kNode)),
        QStringLiteral("NORVA_LIVEPICTURE_PICTURES=") + pictureFolder,
        QStringLiteral("NORVA_LIVEPICTURE_REPORT=") + report,
    };
    const pid_t pid = start(QStringList{QStringLiteral("gst-launch-1.0"), QStringLiteral("-q"),
                                        QStringLiteral("v4l2src"), QStringLiteral("device=") + QLatin1String(kNode)}
                                + peer.pipeline,
                            environment);
    if (pid < 0) {
        *failure = QStringLiteral("gst-launch-1.0 could not be started");
        return result;
    }
    // Start-up work stays out of the measurement because the first sample comes after this wait.
    // Until finish() reaps the child its pid cannot go to another process, so both samples are of
    // the peer or of what is left of it.
    sleepMs(kSettleMs);
    const CpuSample from = sampleCpu(pid);
    sleepMs(seconds * 1000);
    const CpuSample to = sampleCpu(pid);
    // Has to come before the report is read, since the probe writes it as the process exits.
    if (!finish(pid)) {
        *failure = QStringLiteral("gst-launch-1.0 ended before its time, or would not end");
        return result;
    }
    result.cpu = cpuUse(from, to);
    result.seconds = double(to.atNs - from.atNs) / 1e9;
    std::vector<emu::v4l2::SentPicture> sent;
    std::vector<ShownPicture> shown;
    readReport(report, &sent, &shown);
    // This sets the failure text but does not return: the CPU figures stay in the result and the
    // frame counts come out as zero.
    if (sent.empty())
        *failure = QStringLiteral("the peer's camera sent nothing (was it plugged?)");
    // The probe stamps its pictures with CLOCK_MONOTONIC, which is common to all processes of the
    // machine, so its times can be compared with the samples taken here.
    result.frames = countFrames(sent, shown, from.atNs, to.atNs);
    return result;
}

} // namespace livepicture
