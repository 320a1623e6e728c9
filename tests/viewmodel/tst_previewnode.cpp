// The preview as the program runs it, GStreamer's own v4l2src included, on emulated capture nodes that answer as the
// kernel's uvcvideo does: the camera's mode chosen from what the node lists, its pictures shown, a node that another
// program holds reported as busy whatever that program runs, an unplugged node as failed, and no control of the
// camera touched.
#include "capturenodes.h"
#include "os/linux/capturepreview.h"
#include "testmain.h"
#include "usb/os/linux/v4l2transport.h"

#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(QList<emu::v4l2::Format>)

using Failure = PreviewBackend::Failure;
using namespace capturenodes;

namespace {

const char kNode[] = "/dev/video0";

struct Preview
{
    Preview()
        : frames(&preview, &PreviewBackend::frameArrived)
        , errors(&preview, &PreviewBackend::errorOccurred)
    {
        preview.setVideoOutput(&sink);
    }

    QVideoSink sink;
    CapturePreview preview; // v4l2src and the system's calls, as in the program
    QSignalSpy frames;
    QSignalSpy errors;
};

bool showsPictureColour(const QVideoFrame& frame)
{
    const QImage picture = QVideoFrame(frame).toImage();
    const QColor colour = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    return qAbs(colour.red() - kPictureColour.red()) <= 12 && qAbs(colour.green() - kPictureColour.green()) <= 12
           && qAbs(colour.blue() - kPictureColour.blue()) <= 12;
}

} // namespace

class TestPreviewNode : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { emu::v4l2::unplug(kNode); }

    // The node's modes as v4l2src lists them, the one the camera is run in, and the pictures it then shows.
    void cameraRunsInTheChosenMode_data()
    {
        QTest::addColumn<QList<emu::v4l2::Format>>("formats");
        QTest::addColumn<QList<uint>>("mode");
        QTest::addColumn<QSize>("size");

        const emu::v4l2::CameraSpec camera = conferenceCamera();
        QTest::newRow("motion JPEG at 1080p30")
            << QList<emu::v4l2::Format>(camera.formats.cbegin(), camera.formats.cend())
            << QList<uint>{V4L2_PIX_FMT_MJPEG, 1920, 1080, 30} << QSize(1920, 1080);
        QTest::newRow("YUYV only, the larger mode too slow")
            << QList<emu::v4l2::Format>{{V4L2_PIX_FMT_YUYV, {{1280, 720, {10}}, {640, 480, {30, 15}}}}}
            << QList<uint>{V4L2_PIX_FMT_YUYV, 640, 480, 30} << QSize(640, 480);
    }

    void cameraRunsInTheChosenMode()
    {
        QFETCH(QList<emu::v4l2::Format>, formats);
        QFETCH(QList<uint>, mode);
        QFETCH(QSize, size);

        emu::v4l2::CameraSpec spec = conferenceCamera();
        spec.formats.assign(formats.cbegin(), formats.cend());
        const std::shared_ptr<emu::v4l2::Camera> camera = emu::v4l2::plug(kNode, spec);
        Preview rig;
        rig.preview.start(QString::fromLatin1(kNode));
        QTRY_VERIFY(rig.frames.count() >= 2);
        QCOMPARE(rig.errors.count(), 0);
        const std::array<uint32_t, 4> running = camera->mode();
        QCOMPARE((QList<uint>{running[0], running[1], running[2], running[3]}), mode);
        QCOMPARE(rig.sink.videoFrame().size(), size);
        QVERIFY(showsPictureColour(rig.sink.videoFrame()));

        // Stopped: the node is let go of, for another program to take.
        rig.preview.stop();
        QTRY_COMPARE(camera->openHandles(), 0);
        QVERIFY(!camera->streaming());
        OtherProgram other(kNode, V4L2_PIX_FMT_YUYV, 640, 480);
        QVERIFY(other.running());
    }

    // The driver's buffers are mapped once each, when they are made, and never handed out as descriptors: a mapping
    // made and dropped for every picture costs the kernel a flush of the program's threads' processors each time.
    void buffersMappedOnce()
    {
        const std::shared_ptr<emu::v4l2::Camera> camera = emu::v4l2::plug(kNode, conferenceCamera());
        Preview rig;
        rig.preview.start(QString::fromLatin1(kNode));
        QTRY_VERIFY(rig.frames.count() >= 2);
        const int mappings = camera->mappings();
        QVERIFY(mappings > 0);
        const int frames = rig.frames.count();
        QTRY_VERIFY(rig.frames.count() >= frames + 10);
        QCOMPARE(camera->mappings(), mappings);
        QCOMPARE(camera->exports(), 0);
        QVERIFY(showsPictureColour(rig.sink.videoFrame()));
    }

    // Another program streams from the camera, in the mode the preview would choose or in another: busy either way,
    // and the other program goes on undisturbed.
    void heldNodeIsBusy_data()
    {
        QTest::addColumn<uint>("fourcc");
        QTest::addColumn<QSize>("size");

        QTest::newRow("the same mode") << uint(V4L2_PIX_FMT_MJPEG) << QSize(1920, 1080);
        QTest::newRow("another mode") << uint(V4L2_PIX_FMT_YUYV) << QSize(640, 480);
    }

    void heldNodeIsBusy()
    {
        QFETCH(uint, fourcc);
        QFETCH(QSize, size);

        const std::shared_ptr<emu::v4l2::Camera> camera = emu::v4l2::plug(kNode, conferenceCamera());
        OtherProgram other(kNode, fourcc, uint(size.width()), uint(size.height()));
        QVERIFY(other.running());
        Preview rig;
        rig.preview.start(QString::fromLatin1(kNode));
        QTRY_COMPARE(rig.errors.count(), 1);
        QCOMPARE(rig.errors.at(0).at(0).value<Failure>(), Failure::Busy);
        QCOMPARE(rig.frames.count(), 0);
        QTRY_COMPARE(camera->openHandles(), 1); // the other program's
        const std::array<uint32_t, 4> running = camera->mode();
        QCOMPARE(running[0], fourcc);
        QCOMPARE(running[1], uint32_t(size.width()));
        QVERIFY(camera->streaming());
    }

    // Once the other program has let go, Retry shows the camera.
    void heldNodeLetGoShowsTheCamera()
    {
        const std::shared_ptr<emu::v4l2::Camera> camera = emu::v4l2::plug(kNode, conferenceCamera());
        Preview rig;
        {
            OtherProgram other(kNode, V4L2_PIX_FMT_MJPEG, 1920, 1080);
            rig.preview.start(QString::fromLatin1(kNode));
            QTRY_COMPARE(rig.errors.count(), 1);
        }
        rig.preview.start(QString::fromLatin1(kNode)); // Retry
        QTRY_VERIFY(rig.frames.count() >= 1);
        QCOMPARE(rig.errors.count(), 1);
    }

    void unpluggedNodeFails()
    {
        const std::shared_ptr<emu::v4l2::Camera> camera = emu::v4l2::plug(kNode, conferenceCamera());
        Preview rig;
        rig.preview.start(QString::fromLatin1(kNode));
        QTRY_VERIFY(rig.frames.count() >= 1);
        emu::v4l2::unplug(kNode);
        QTRY_COMPARE(rig.errors.count(), 1);
        QCOMPARE(rig.errors.at(0).at(0).value<Failure>(), Failure::Other);
        QTRY_COMPARE(camera->openHandles(), 0);
    }

    // The user's image settings are the camera's: opening, running, stopping and opening it again writes none.
    void previewWritesNoControl()
    {
        const std::shared_ptr<emu::v4l2::Camera> camera = emu::v4l2::plug(kNode, conferenceCamera());
        QVERIFY(setControl(kNode, V4L2_CID_AUTO_WHITE_BALANCE, 0));
        QVERIFY(setControl(kNode, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5200));
        QVERIFY(setControl(kNode, V4L2_CID_BRIGHTNESS, 12));
        const std::vector<std::pair<uint32_t, int32_t>> userWrites = camera->controlWrites();

        Preview rig;
        for (int start = 0; start < 3; ++start) {
            rig.preview.start(QString::fromLatin1(kNode));
            QTRY_VERIFY(rig.frames.count() >= 2 * (start + 1));
            rig.preview.stop();
            QTRY_COMPARE(camera->openHandles(), 0);
        }
        QVERIFY(camera->controlWrites() == userWrites);
        QCOMPARE(camera->controlValue(V4L2_CID_AUTO_WHITE_BALANCE), 0);
        QCOMPARE(camera->controlValue(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5200);
        QCOMPARE(camera->controlValue(V4L2_CID_BRIGHTNESS), 12);
    }

    // A child of fork() made while another thread holds the emulated nodes' lock, as GLib's spawn makes GStreamer's
    // plugin scanner (whose child closes every descriptor before its exec): its close, open and stat run and it ends;
    // the parent's descriptor stays the node's.
    void forkedChildTakesNoLock()
    {
        const std::shared_ptr<emu::v4l2::Camera> camera = emu::v4l2::plug(kNode, conferenceCamera());
        const int node = ::open(kNode, O_RDWR | O_CLOEXEC);
        QVERIFY(node >= 0);
        std::atomic<bool> held{false};
        std::atomic<bool> letGo{false};
        std::thread holder([&] {
            emu::v4l2::withRegistryLocked([&] {
                held.store(true);
                while (!letGo.load())
                    std::this_thread::yield();
            });
        });
        QVERIFY(norvatest::waitFor([&] { return held.load(); }));

        const pid_t child = ::fork();
        if (child == 0) {
            ::close(node);
            const int other = ::open("/dev/null", O_RDONLY);
            struct stat status {};
            const bool nodeGone = ::stat(kNode, &status) != 0;
            ::_exit(other >= 0 && ::close(other) == 0 && nodeGone ? 0 : 2);
        }
        int status = -1;
        const bool ended = child > 0 && norvatest::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; });
        if (child > 0 && !ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        letGo.store(true);
        holder.join();
        QVERIFY(child > 0);
        QVERIFY2(ended, "the forked child is held by the lock a thread of its parent had");
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        v4l2_capability capability {};
        QCOMPARE(::ioctl(node, VIDIOC_QUERYCAP, &capability), 0);
        QCOMPARE(camera->openHandles(), 1);
        QCOMPARE(::close(node), 0);
        QCOMPARE(camera->openHandles(), 0);
    }
};

NORVA_TEST_MAIN(TestPreviewNode)
#include "tst_previewnode.moc"
