// The live picture on the real kernel: the program (norva-lane-app, the application with the console's commands)
// under an X server in the guest, a Kato 280 and a Kato 250 plugged at once, their pictures (a test pattern with
// the camera's name and frame number, on an isochronous stream) through uvcvideo, GStreamer's v4l2src and Qt's video
// output into the main window. Each camera is selected and shown; the face boxes of the camera's faces lie over its
// picture; a node another program holds gives the busy state, and Retry the picture once it is let go; the user's
// manual white balance survives a preview start; a camera unplugged while it streams leaves no picture, and a replug
// brings it back. The pictures go to the run folder's screenshots/; the time from selecting a camera to its first
// frame and the program's CPU use beside gst-launch-1.0's on the same node, reading it into nothing and drawing it
// through the same renderer at the size of the program's video view, are printed with the lane's measurements.
#include "consoleprocess.h"
#include "lab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

using apptest::ConsoleProcess;

namespace {

// Under emulation a pipeline takes seconds to start and the window to draw.
constexpr int kPictureMs = 120000;
constexpr int kCpuWindowMs = 10000;
constexpr int kSettleMs = 5000;

struct Camera
{
    QString name;
    QString port;
    QString model;
    QString id;      // the logical device's id: its location
    QString product; // the name the program shows
};

const Camera kKato280{QStringLiteral("k280"), QStringLiteral("1"), QStringLiteral("kato280"), QStringLiteral("01100000"),
                      QStringLiteral("Kato 280")};
const Camera kKato250{QStringLiteral("k250"), QStringLiteral("2"), QStringLiteral("kato250"), QStringLiteral("01200000"),
                      QStringLiteral("Kato 250")};

// Where the program writes its pictures; the guest script keeps them with the lane's results.
QString screenshotFolder()
{
    return qEnvironmentVariable("NORVA_LANE_SCREENSHOTS", QStringLiteral("/tmp/lane-screenshots"));
}

QString captureNodeOf(const Camera& camera)
{
    const std::optional<lab::SysfsDevice> device = lab::deviceAt(camera.port);
    return device ? lab::captureNode(*device) : QString();
}

quint32 framesSent(const Camera& camera)
{
    return lab::Server::instance().command(QStringLiteral("frames ") + camera.port).value_or(QString()).toUInt();
}

// Whether the camera is streaming: its frame count goes on.
bool streams(const Camera& camera)
{
    const quint32 before = framesSent(camera);
    return lab::waitFor([&] { return framesSent(camera) > before + 1; }, 30000);
}

// The CPU time of a process, or of one of its threads, so far in milliseconds (its utime and stime), and its name.
qint64 cpuMs(const QString& statPath, QString* name = nullptr)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the program's name, which is in parentheses and may hold spaces.
    const QByteArray text = stat.readAll();
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (name && open >= 0 && close > open)
        *name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// A process's CPU time so far, in all and by its threads, those named alike ("llvmpipe-0", "llvmpipe-1") together.
struct CpuTimes
{
    qint64 ms = 0;
    QMap<QString, qint64> byThreads;
};

CpuTimes cpuTimes(qint64 pid)
{
    CpuTimes times;
    const QString process = QStringLiteral("/proc/%1").arg(pid);
    times.ms = cpuMs(process + QStringLiteral("/stat"));
    const QStringList threads = QDir(process + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        QString name;
        const qint64 ms = cpuMs(process + QStringLiteral("/task/") + thread + QStringLiteral("/stat"), &name);
        if (ms < 0)
            continue;
        qsizetype end = name.size();
        while (end > 0 && name.at(end - 1).isDigit())
            --end;
        times.byThreads[end < name.size() ? name.left(end) + u'*' : name] += ms;
    }
    return times;
}

// The share of one core a process used over the next `windowMs`, in per cent, and its threads' shares, the
// largest first.
struct CpuShare
{
    double percent = 0;
    QString byThreads;
};

CpuShare cpuShare(qint64 pid, int windowMs)
{
    const CpuTimes before = cpuTimes(pid);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(windowMs);
    const CpuTimes after = cpuTimes(pid);
    const double elapsed = double(wall.elapsed());
    CpuShare share;
    share.percent = 100.0 * double(after.ms - before.ms) / elapsed;
    QList<QPair<double, QString>> threads;
    for (auto thread = after.byThreads.cbegin(); thread != after.byThreads.cend(); ++thread) {
        const double percent = 100.0 * double(thread.value() - before.byThreads.value(thread.key())) / elapsed;
        if (percent >= 0.1)
            threads.append({percent, thread.key()});
    }
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList parts;
    for (const auto& [percent, name] : threads)
        parts.append(QStringLiteral("%1 %2 %").arg(name).arg(percent, 0, 'f', 1));
    share.byThreads = parts.join(QStringLiteral(", "));
    return share;
}

// gst-launch-1.0 reading a capture node into `elements` (into nothing: as another program holding the camera).
class OtherProgram
{
public:
    explicit OtherProgram(const QString& node, const QStringList& elements = {QStringLiteral("fakesink")})
    {
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("v4l2src"), QStringLiteral("device=") + node};
        for (const QString& element : elements)
            arguments << QStringLiteral("!") << element;
        m_process.start(QStringLiteral("gst-launch-1.0"), arguments);
        m_process.waitForStarted();
    }
    ~OtherProgram()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    qint64 processId() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// How many pixels of the picture are close to `colour`.
int pixelsNear(const QImage& picture, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (qAbs(qRed(pixel) - qRed(colour)) < 40 && qAbs(qGreen(pixel) - qGreen(colour)) < 40
                && qAbs(qBlue(pixel) - qBlue(colour)) < 40)
                ++count;
        }
    }
    return count;
}

// A V4L2 control written on a node, as another program (or the user through one) writes it.
bool setControl(const QString& node, quint32 id, int value)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_control control{id, value};
    const bool set = ::ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
    ::close(fd);
    return set;
}

} // namespace

class KernelPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachCameraShowsItsPicture_data();
    void eachCameraShowsItsPicture();
    void facesAreBoxedOnThePicture();
    void manualWhiteBalanceSurvivesPreviewStart();
    void programCpuBesideGstreamer();
    void aHeldNodeIsBusyUntilLetGo();
    void unpluggedWhileStreamingThenReplugged();

private:
    [[nodiscard]] bool select(const Camera& camera);
    [[nodiscard]] bool press(const QString& button);
    [[nodiscard]] bool waitForState(const QString& state, int timeoutMs = kPictureMs);
    // The frames the main window has drawn since its start, as the program last told them (once a second).
    qint64 windowDraws();
    // A picture of the main window, with `dialog` open over it when named, into the screenshot folder.
    QImage picture(const QString& file, const QString& dialog = QString());

    ConsoleProcess m_app;
};

void KernelPreview::initTestCase()
{
    lab::serialiseTestLog();
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: the guest script runs it under xvfb-run");
    QDir().mkpath(screenshotFolder());
    lab::Server& server = lab::Server::instance();
    for (const Camera& camera : {kKato280, kKato250})
        server.plugCamera(camera.name, camera.port, camera.name.toUpper(), camera.model);
    for (const Camera& camera : {kKato280, kKato250})
        QVERIFY(lab::waitFor([&] { return lab::nodesAccessible(camera.port, 2); }));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_app.start(qEnvironmentVariable("NORVA_LANE_BIN") + QStringLiteral("/norva-lane-app"), {}, environment);
    QVERIFY2(m_app.waitFor(QStringLiteral("ready"), nullptr, kPictureMs), qPrintable(m_app.errors()));
    QStringList devices;
    QVERIFY2(m_app.waitForDevices(2, &devices, kPictureMs), qPrintable(devices.join(u' ')));
}

void KernelPreview::cleanupTestCase()
{
    m_app.send(QStringLiteral("quit"));
    QCOMPARE(m_app.finish(), 0);
    const QStringList warnings = m_app.lines().filter(QStringLiteral("qml-warning"));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    lab::Server::instance().unplug({kKato280.name, kKato250.name});
}

bool KernelPreview::select(const Camera& camera)
{
    return m_app.ask(QStringLiteral("select ") + camera.id, QStringLiteral("ok select ")).startsWith(QLatin1String("ok"));
}

bool KernelPreview::press(const QString& button)
{
    return m_app.ask(QStringLiteral("press ") + button, QStringLiteral("ok press ")).startsWith(QLatin1String("ok"));
}

bool KernelPreview::waitForState(const QString& state, int timeoutMs)
{
    QString last;
    const bool reached = QTest::qWaitFor([&] { return (last = m_app.cameraState()) == state; }, timeoutMs);
    if (!reached)
        qWarning().noquote() << "the live picture's state is" << last << "and not" << state;
    return reached;
}

qint64 KernelPreview::windowDraws()
{
    const QStringList told = m_app.lines().filter(QRegularExpression(QStringLiteral("^window-drawn \\d+$")));
    return told.isEmpty() ? 0 : told.constLast().mid(13).toLongLong();
}

QImage KernelPreview::picture(const QString& file, const QString& dialog)
{
    const QString path = QDir(screenshotFolder()).filePath(file);
    QFile::remove(path);
    const QString answer = m_app.ask((QStringLiteral("png ") + path + u' ' + dialog).trimmed(),
                                     QStringLiteral("ok png "), kPictureMs);
    if (answer != QStringLiteral("ok png ") + path)
        qWarning().noquote() << answer;
    return QImage(path);
}

void KernelPreview::eachCameraShowsItsPicture_data()
{
    QTest::addColumn<QString>("camera");
    QTest::newRow("Kato 280") << kKato280.name;
    QTest::newRow("Kato 250") << kKato250.name;
}

// The camera's own stream on the screen: the test pattern's colour bars fill the video view, with the band that
// carries the camera's name and the frame number.
void KernelPreview::eachCameraShowsItsPicture()
{
    QFETCH(QString, camera);
    const Camera& device = camera == kKato280.name ? kKato280 : kKato250;
    // From another camera's picture, so that this one starts from its selection.
    const Camera& other = camera == kKato280.name ? kKato250 : kKato280;
    QVERIFY(select(other));
    QVERIFY(waitForState(QStringLiteral("Rendering")));

    QElapsedTimer sinceSelected;
    sinceSelected.start();
    QVERIFY(select(device));
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    lab::measure(QStringLiteral("select to first frame, %1").arg(device.model),
                 QStringLiteral("%1 ms").arg(sinceSelected.elapsed()));
    // At once, while the camera's name badge is up: it fades from two seconds after the stream started.
    const QImage shown = picture(QStringLiteral("preview-%1.png").arg(device.model));
    QVERIFY(!shown.isNull());
    QCOMPARE(m_app.text(QStringLiteral("cameraNameText")), QStringLiteral("visible ") + device.product);
    QVERIFY(streams(device));
    // Yellow, cyan and magenta bars of the pattern, which nothing else of the window has.
    for (const QRgb bar : {QRgb(0xbfbf00), QRgb(0x00bfbf), QRgb(0xbf00bf)})
        QVERIFY2(pixelsNear(shown, bar) > 1000, qPrintable(QString::number(bar, 16)));
}

// The camera's faces, boxed over its picture while the fencing dialog is open and the fence is on.
void KernelPreview::facesAreBoxedOnThePicture()
{
    lab::Server& server = lab::Server::instance();
    QVERIFY(server.command(QStringLiteral("fence ") + kKato280.name + QStringLiteral(" on")));
    QVERIFY(select(kKato280));
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    // Settings, then "Fencing Configuration" there, as a person opens the dialog.
    QVERIFY(press(QStringLiteral("settingsTabButton")));
    QVERIFY(QTest::qWaitFor(
        [&] { return m_app.text(QStringLiteral("fencingConfigurationButton")).startsWith(QLatin1String("visible")); },
        kPictureMs));
    QVERIFY(press(QStringLiteral("fencingConfigurationButton")));
    QVERIFY(QTest::qWaitFor([&] { return m_app.text(QStringLiteral("faceBox")).startsWith(QLatin1String("visible")); },
                            kPictureMs));
    const QImage shown = picture(QStringLiteral("preview-faces.png"), QStringLiteral("cameraFencingDialog"));
    QVERIFY(!shown.isNull());
    QVERIFY(press(QStringLiteral("videoTabButton")));
    QVERIFY(server.command(QStringLiteral("fence ") + kKato280.name + QStringLiteral(" off")));
}

// GStreamer's v4l2src writes no control: a white balance the user set by hand stays as it is when the preview
// starts (Qt's own camera would switch the automatic white balance on).
void KernelPreview::manualWhiteBalanceSurvivesPreviewStart()
{
    QVERIFY(select(kKato250));
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    const QString node = captureNodeOf(kKato280);
    QVERIFY(setControl(node, V4L2_CID_AUTO_WHITE_BALANCE, 0));
    QVERIFY(setControl(node, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3000));
    lab::Server& server = lab::Server::instance();
    QVERIFY(server.command(QStringLiteral("uvc-set ") + kKato280.port));

    QVERIFY(select(kKato280));
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    QVERIFY(streams(kKato280));
    // Processing unit 2: automatic white balance (selector 11) still off, the temperature (10) still 3000 K.
    const QStringList written =
        server.command(QStringLiteral("uvc-set ") + kKato280.port).value_or(QString()).split(u' ', Qt::SkipEmptyParts);
    QVERIFY2(written.filter(QRegularExpression(QStringLiteral("^2:1[01]:"))).isEmpty(), qPrintable(written.join(u' ')));
    QCOMPARE(server.command(QStringLiteral("uvc-get 1 2 11")), QStringLiteral("00"));
    QCOMPARE(server.command(QStringLiteral("uvc-get 1 2 10")), QStringLiteral("b80b"));
    QVERIFY(setControl(node, V4L2_CID_AUTO_WHITE_BALANCE, 1));
}

// The program's CPU while it shows the Kato 280's picture, with the frames its window drew against the pictures the
// camera sent, and gst-launch-1.0's CPU on the same node, one after the other in the same run: reading it into
// nothing, and drawing it through the same renderer (Mesa's OpenGL on the same X server) at the size of the
// program's video view. The program has no picture meanwhile: it asks for the camera that gst-launch-1.0 holds and
// shows it busy.
void KernelPreview::programCpuBesideGstreamer()
{
    QVERIFY(select(kKato280));
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    // Each past its start: the pipeline's, and the first pictures' drawing (the software renderer compiles its
    // shaders).
    QTest::qWait(kSettleMs);
    const qint64 drawnBefore = windowDraws();
    const quint32 sentBefore = framesSent(kKato280);
    const CpuShare program = cpuShare(m_app.processId(), kCpuWindowMs);
    const quint32 sent = framesSent(kKato280) - sentBefore;
    const qint64 drawn = windowDraws() - drawnBefore;
    const QStringList sizes = m_app.lines().filter(QRegularExpression(QStringLiteral("^video-view \\d+x\\d+$")));
    QVERIFY2(!sizes.isEmpty(), "the program did not tell its video view's size");
    const QString size = sizes.constLast().mid(11);

    const auto peer = [&](const QStringList& elements, CpuShare* share) {
        QVERIFY(select(kKato250));
        QVERIFY(waitForState(QStringLiteral("Rendering")));
        OtherProgram other(captureNodeOf(kKato280), elements);
        QVERIFY(other.running());
        QVERIFY(streams(kKato280));
        QVERIFY(select(kKato280));
        QVERIFY(waitForState(QStringLiteral("Error ResourceBusy")));
        QTest::qWait(kSettleMs);
        *share = cpuShare(other.processId(), kCpuWindowMs);
        QVERIFY(other.running());
    };
    CpuShare reading;
    peer({QStringLiteral("fakesink")}, &reading);
    if (QTest::currentTestFailed())
        return;
    CpuShare drawing;
    const QString scaled = QStringLiteral("video/x-raw(memory:GLMemory),width=%1,height=%2")
                               .arg(size.section(u'x', 0, 0), size.section(u'x', 1, 1));
    peer({QStringLiteral("glupload"), QStringLiteral("glcolorconvert"), QStringLiteral("glcolorscale"), scaled,
          QStringLiteral("glimagesink")},
         &drawing);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(press(QStringLiteral("videoRetryButton")));
    QVERIFY(waitForState(QStringLiteral("Rendering")));

    lab::measure(QStringLiteral("program's CPU showing a picture (160x90, 5 frames a second) in a %1 video view")
                     .arg(size),
                 QStringLiteral("%1 % of a core").arg(program.percent, 0, 'f', 1));
    lab::measure(QStringLiteral("  by thread"), program.byThreads);
    lab::measure(QStringLiteral("  window drawn against pictures sent"),
                 QStringLiteral("%1 of %2").arg(drawn).arg(sent));
    lab::measure(QStringLiteral("gst-launch-1.0 v4l2src ! fakesink on the same node"),
                 QStringLiteral("%1 % of a core").arg(reading.percent, 0, 'f', 1));
    lab::measure(QStringLiteral("gst-launch-1.0 v4l2src ! glupload ! glcolorconvert ! glcolorscale ! %1 ! glimagesink")
                     .arg(size),
                 QStringLiteral("%1 % of a core").arg(drawing.percent, 0, 'f', 1));
    lab::measure(QStringLiteral("  by thread"), drawing.byThreads);
    lab::measure(QStringLiteral("program against the drawing gst-launch-1.0"),
                 QStringLiteral("%1").arg(drawing.percent > 0 ? program.percent / drawing.percent : 0, 0, 'f', 2));
    // A target of the lane's figures, not of the check: the emulated processor's speed is the machine's.
    const double limit = 3 * drawing.percent + 10;
    lab::measure(QStringLiteral("target: at most 3 times the drawing gst-launch-1.0 plus 10 % of a core"),
                 QStringLiteral("%1 (%2 % against %3 %)")
                     .arg(program.percent <= limit ? QStringLiteral("met") : QStringLiteral("MISSED"))
                     .arg(program.percent, 0, 'f', 1)
                     .arg(limit, 0, 'f', 1));
}

// Another program streams from the node: the program says the camera is busy, and Retry shows the picture once the
// other program has let go.
void KernelPreview::aHeldNodeIsBusyUntilLetGo()
{
    QVERIFY(select(kKato250));
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    {
        OtherProgram other(captureNodeOf(kKato280));
        QVERIFY(other.running());
        QVERIFY(streams(kKato280));
        QVERIFY(select(kKato280));
        QVERIFY(waitForState(QStringLiteral("Error ResourceBusy")));
        QCOMPARE(m_app.text(QStringLiteral("videoErrorTitle")), QStringLiteral("visible Close other apps"));
        QVERIFY(!picture(QStringLiteral("preview-busy.png")).isNull());
    }
    QVERIFY(press(QStringLiteral("videoRetryButton")));
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    QVERIFY(streams(kKato280));
}

// The only camera, unplugged while it streams: no device, no picture; plugged in again, it is selected and shown.
void KernelPreview::unpluggedWhileStreamingThenReplugged()
{
    lab::Server& server = lab::Server::instance();
    server.unplug({kKato250.name});
    QStringList devices;
    QVERIFY2(m_app.waitForDevices(1, &devices, kPictureMs), qPrintable(devices.join(u' ')));
    QVERIFY(select(kKato280));
    QVERIFY(waitForState(QStringLiteral("Rendering")));

    server.unplug({kKato280.name});
    QVERIFY(waitForState(QStringLiteral("NoDevice")));
    QVERIFY(m_app.text(QStringLiteral("videoStatusText")).startsWith(QLatin1String("visible No device available")));
    QVERIFY(!picture(QStringLiteral("preview-unplugged.png")).isNull());

    server.plugCamera(kKato280.name, kKato280.port, kKato280.name.toUpper(), kKato280.model);
    QVERIFY(waitForState(QStringLiteral("Rendering")));
    QVERIFY(streams(kKato280));
    const QImage shown = picture(QStringLiteral("preview-replugged.png"));
    QVERIFY(pixelsNear(shown, 0xbfbf00) > 1000);
    server.plugCamera(kKato250.name, kKato250.port, kKato250.name.toUpper(), kKato250.model);
}

QTEST_GUILESS_MAIN(KernelPreview)
#include "tst_kernelpreview.moc"
