// The preview's GStreamer back end itself, with a test pattern (or an element that fails as a camera does) in place of
// v4l2src: pictures reach the video sink whole and in a format it draws, the camera's mode is chosen from what it
// offers, and every way a camera fails ends in the right kind of failure.
#include "os/linux/capturepreview.h"
#include "testmain.h"
#include "usb/os/linux/v4l2transport.h"

#include <gst/gst.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <linux/videodev2.h>

#include <cerrno>


using Failure = PreviewBackend::Failure;

namespace {

const QString kNode = QStringLiteral("/dev/video0");
const QByteArray kPattern =
    "videotestsrc is-live=true ! capsfilter caps=\"video/x-raw,width=320,height=240,framerate=60/1\"";

// A capture node's answers to the busy check, from a table: what opening it gives, what a request for no buffers
// gives; every call recorded.
class NodeTable : public usb::os::VideoNodeIo
{
public:
    struct Node
    {
        int openResult = 0; // 0, or -errno
        int requestBuffersResult = 0;
    };

    QMap<QByteArray, Node> nodes;
    QStringList calls;
    int openNow = 0; // descriptors open now

    int open(const QByteArray& path) override
    {
        calls.append(QStringLiteral("open %1").arg(QString::fromUtf8(path)));
        const auto node = nodes.constFind(path);
        const int result = node == nodes.constEnd() ? -ENOENT : node->openResult;
        if (result < 0)
            return result;
        m_fds.insert(++m_lastFd, path);
        ++openNow;
        return m_lastFd;
    }
    int ioctl(int fd, unsigned long request, void* argument) override
    {
        if (request != VIDIOC_REQBUFS) {
            calls.append(QStringLiteral("ioctl %1").arg(request));
            return -ENOTTY;
        }
        const auto* buffers = static_cast<const v4l2_requestbuffers*>(argument);
        calls.append(QStringLiteral("REQBUFS count %1 type %2 memory %3")
                         .arg(buffers->count)
                         .arg(buffers->type)
                         .arg(buffers->memory));
        return nodes.value(m_fds.value(fd)).requestBuffersResult;
    }
    void close(int fd) override
    {
        calls.append(QStringLiteral("close"));
        if (m_fds.remove(fd))
            --openNow;
    }

private:
    QMap<int, QByteArray> m_fds;
    int m_lastFd = 2;
};

// A source bin from a pipeline description, its "src" pad the last element's.
GstElement* sourceBin(const QByteArray& description)
{
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
    if (error) {
        qWarning() << "cannot make" << description << error->message;
        g_clear_error(&error);
    }
    return bin;
}

struct Preview
{
    explicit Preview(const QByteArray& description, std::shared_ptr<NodeTable> nodes = std::make_shared<NodeTable>())
        : table(std::move(nodes))
        , preview(
              [this, description](const QString& node) {
                  openedNodes.append(node);
                  GstElement* bin = sourceBin(description);
                  source = bin;
                  return bin;
              },
              table)
        , frames(&preview, &PreviewBackend::frameArrived)
        , errors(&preview, &PreviewBackend::errorOccurred)
    {
        preview.setVideoOutput(&sink);
    }

    std::shared_ptr<NodeTable> table;
    QStringList openedNodes;
    GstElement* source = nullptr; // the last one made, owned by its pipeline
    QVideoSink sink;
    CapturePreview preview;
    QSignalSpy frames;
    QSignalSpy errors;
};

// Describes a failure that a camera's element reports as v4l2src does: an error message of its own on the bus.
void postError(GstElement* source, GQuark domain, int code, const char* text)
{
    GError* error = g_error_new_literal(domain, code, text);
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, "posted by the test"));
    g_error_free(error);
}

QString capsText(GstCaps* caps)
{
    if (!caps)
        return QStringLiteral("none");
    gchar* text = gst_caps_to_string(caps);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    gst_caps_unref(caps);
    return result;
}

// What the video view hands over: its VideoOutput, whose sink takes the pictures.
class VideoOutputStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVideoSink* videoSink READ videoSink CONSTANT)

public:
    QVideoSink* videoSink() { return &m_sink; }

private:
    QVideoSink m_sink;
};

} // namespace

class TestCapturePreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // Each picture as the camera gives it, or as the decoder and the converter make it: the sink gets it whole,
    // at its size, in a format the video view draws, with the colour the camera saw.
    void picturesReachTheSink_data()
    {
        QTest::addColumn<QByteArray>("camera");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("pixelFormat");

        // One colour all over, in the camera's format.
        const auto camera = [](const QByteArray& caps) {
            return "videotestsrc is-live=true pattern=solid-color foreground-color=0xff2080c0 ! capsfilter caps=\""
                   + caps + "\"";
        };
        QTest::newRow("YUYV as it is") << camera("video/x-raw,format=YUY2,width=640,height=480,framerate=60/1")
                                       << QSize(640, 480) << int(QVideoFrameFormat::Format_YUYV);
        // An odd width: GStreamer pads each row to 4 bytes, Qt to 16. Qt's conversion of YUV pictures (its drawing
        // without a GPU, toImage() below) takes whole blocks of colour samples: at an odd width it writes past its own
        // picture, at an odd height of 4:2:0 it leaves the last row unset. Such pictures come in RGB, whole.
        QTest::newRow("planar, rows padded apart")
            << camera("video/x-raw,format=I420,width=321,height=240,framerate=60/1") << QSize(321, 240)
            << int(QVideoFrameFormat::Format_BGRX8888);
        QTest::newRow("NV12 of odd width") << camera("video/x-raw,format=NV12,width=321,height=240,framerate=60/1")
                                           << QSize(321, 240) << int(QVideoFrameFormat::Format_BGRX8888);
        QTest::newRow("planar, odd height") << camera("video/x-raw,format=I420,width=320,height=241,framerate=60/1")
                                            << QSize(320, 241) << int(QVideoFrameFormat::Format_BGRX8888);
        QTest::newRow("YUYV, odd height") << camera("video/x-raw,format=YUY2,width=320,height=241,framerate=60/1")
                                          << QSize(320, 241) << int(QVideoFrameFormat::Format_YUYV);
        QTest::newRow("NV12") << camera("video/x-raw,format=NV12,width=320,height=240,framerate=60/1")
                              << QSize(320, 240) << int(QVideoFrameFormat::Format_NV12);
        QTest::newRow("converted") << camera("video/x-raw,format=RGB,width=320,height=240,framerate=60/1")
                                   << QSize(320, 240) << int(QVideoFrameFormat::Format_BGRX8888);
        QTest::newRow("motion JPEG, decoded")
            << camera("video/x-raw,format=I420,width=640,height=360,framerate=60/1") + " ! jpegenc quality=95"
            << QSize(640, 360) << int(QVideoFrameFormat::Format_YUV420P);
    }

    void picturesReachTheSink()
    {
        QFETCH(QByteArray, camera);
        QFETCH(QSize, size);
        QFETCH(int, pixelFormat);

        Preview rig(camera);
        rig.preview.start(kNode);
        QVERIFY(rig.preview.hasCamera());
        QTRY_VERIFY(rig.frames.count() >= 2);
        QCOMPARE(rig.errors.count(), 0);
        QCOMPARE(rig.openedNodes, QStringList{kNode});

        QVideoFrame frame = rig.sink.videoFrame();
        QCOMPARE(frame.size(), size);
        QCOMPARE(int(frame.pixelFormat()), pixelFormat);
        const QImage picture = frame.toImage();
        QCOMPARE(picture.size(), size);
        // Every corner, the last row and column included: no plane or row was cut short.
        for (const QPoint& at : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                                 QPoint(size.width() - 1, size.height() - 1)}) {
            const QColor colour = picture.pixelColor(at);
            QVERIFY2(qAbs(colour.red() - 0x20) <= 12 && qAbs(colour.green() - 0x80) <= 12
                         && qAbs(colour.blue() - 0xc0) <= 12,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(at.x()).arg(at.y()).arg(colour.name())));
        }
    }

    // What a camera offers, as v4l2src lists a node's modes, and what is asked of it.
    void captureMode_data()
    {
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<QString>("wanted");

        QTest::newRow("camera's largest mode at a usable rate")
            << QByteArray("image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction){ 30/1, 15/1 }; "
                          "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, "
                          "framerate=(fraction){ 5/1 }; "
                          "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, "
                          "framerate=(fraction){ 30/1, 15/1 }")
            << "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)30/1";
        QTest::newRow("raw at the same size and rate comes after JPEG")
            << QByteArray("video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, "
                          "framerate=(fraction)30/1; "
                          "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30/1")
            << "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30/1";
        QTest::newRow("raw mode keeps its pixel format")
            << QByteArray("video/x-raw, format=(string)NV12, width=(int)1280, height=(int)720, "
                          "framerate=(fraction){ 30/1, 60/1 }; "
                          "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, "
                          "framerate=(fraction)30/1")
            << "video/x-raw, width=(int)1280, height=(int)720, framerate=(fraction)60/1, format=(string)NV12";
        QTest::newRow("continuous frame intervals")
            << QByteArray("video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, "
                          "framerate=(fraction)[ 1/1, 30/1 ]")
            << "video/x-raw, width=(int)1280, height=(int)720, framerate=(fraction)30/1, format=(string)YUY2";
        QTest::newRow("29.97 frames a second")
            << QByteArray("image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction){ 15/1, 30000/1001 }")
            << "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)30000/1001";
        QTest::newRow("above 1080p only: any raw")
            << QByteArray("image/jpeg, width=(int)3840, height=(int)2160, framerate=(fraction)30/1; "
                          "video/x-raw, format=(string)YUY2, width=(int)3840, height=(int)2160, "
                          "framerate=(fraction)5/1")
            << "video/x-raw";
        QTest::newRow("too slow, JPEG only: any JPEG")
            << QByteArray("image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)10/1")
            << "image/jpeg";
        QTest::newRow("a range of sizes is no mode")
            << QByteArray("video/x-raw, format=(string){ I420, YUY2 }, width=(int)[ 1, 2147483647 ], "
                          "height=(int)[ 1, 2147483647 ], framerate=(fraction)[ 0/1, 2147483647/1 ]")
            << "video/x-raw";
        QTest::newRow("nothing to show")
            << QByteArray("video/x-h264, width=(int)1920, height=(int)1080, framerate=(fraction)30/1") << "none";
    }

    void captureMode()
    {
        QFETCH(QByteArray, offered);
        QFETCH(QString, wanted);
        GstCaps* caps = gst_caps_from_string(offered.constData());
        QVERIFY(caps);
        QCOMPARE(capsText(captureCapsFor(caps)), wanted);
        gst_caps_unref(caps);
    }

    // The mode chosen is the one the camera is run in.
    void chosenModeIsTheCamerasMode()
    {
        Preview rig("videotestsrc is-live=true ! capsfilter caps=\""
                    "video/x-raw,format=YUY2,width=640,height=480,framerate=60/1; "
                    "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1; "
                    "video/x-raw,format=NV12,width=1280,height=720,framerate=30/1\"");
        rig.preview.start(kNode);
        QTRY_VERIFY(rig.frames.count() >= 1);
        QCOMPARE(rig.sink.videoFrame().size(), QSize(1280, 720));
        QCOMPARE(rig.sink.videoFrame().pixelFormat(), QVideoFrameFormat::Format_NV12);
    }

    // How a camera fails, as its element reports it, and what the node says once the preview let go of it.
    void failures_data()
    {
        QTest::addColumn<quint32>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("requestBuffers");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");

        const quint32 resource = GST_RESOURCE_ERROR;
        const quint32 stream = GST_STREAM_ERROR;
        // S_FMT refused with EBUSY: GStreamer says so itself.
        QTest::newRow("format refused: busy") << resource << int(GST_RESOURCE_ERROR_BUSY) << 0 << Failure::Busy
                                              << "Device '/dev/video0' is busy";
        // The other program runs the same format: no S_FMT, and the buffers are refused with EBUSY.
        QTest::newRow("buffers refused, node held")
            << resource << int(GST_RESOURCE_ERROR_SETTINGS) << -EBUSY << Failure::Busy
            << "Device '/dev/video0' is in use by another program.";
        QTest::newRow("buffers refused, node free") << resource << int(GST_RESOURCE_ERROR_SETTINGS) << 0
                                                    << Failure::Other << "Failed to allocate required memory.";
        QTest::newRow("gone") << resource << int(GST_RESOURCE_ERROR_NOT_FOUND) << 0 << Failure::Other
                              << "Cannot identify device '/dev/video0'.";
        QTest::newRow("stream broken") << stream << int(GST_STREAM_ERROR_FAILED) << 0 << Failure::Other
                                       << "Internal data stream error.";
    }

    void failures()
    {
        QFETCH(quint32, domain);
        QFETCH(int, code);
        QFETCH(int, requestBuffers);
        QFETCH(Failure, failure);
        QFETCH(QString, text);

        auto nodes = std::make_shared<NodeTable>();
        nodes->nodes.insert(kNode.toUtf8(), {0, requestBuffers});
        Preview rig(kPattern, nodes);
        rig.preview.start(kNode);
        QTRY_VERIFY(rig.frames.count() >= 1);

        const char* defaultText = domain == GST_RESOURCE_ERROR && code == GST_RESOURCE_ERROR_BUSY
                                      ? "Device '/dev/video0' is busy"
                                      : domain == GST_RESOURCE_ERROR && code == GST_RESOURCE_ERROR_SETTINGS
                                      ? "Failed to allocate required memory."
                                      : domain == GST_RESOURCE_ERROR ? "Cannot identify device '/dev/video0'."
                                                                     : "Internal data stream error.";
        postError(rig.source, GQuark(domain), code, defaultText);
        QTRY_COMPARE(rig.errors.count(), 1);
        QCOMPARE(rig.errors.at(0).at(0).value<Failure>(), failure);
        QCOMPARE(rig.errors.at(0).at(1).toString(), text);
        // The preview is over: the busy check (when asked) ran on a node this preview no longer held.
        const int framesAtError = rig.frames.count();
        QTest::qWait(50);
        QCOMPARE(rig.frames.count(), framesAtError);
        QCOMPARE(nodes->openNow, 0);
        QVERIFY(rig.preview.hasCamera()); // until stopped: the view model decides
    }

    // The busy check asks for no buffers, which changes nothing on a node nobody holds, and closes what it opened.
    void busyCheck_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("openResult");
        QTest::addColumn<int>("requestBuffers");
        QTest::addColumn<bool>("busy");

        QTest::newRow("free") << true << 0 << 0 << false;
        QTest::newRow("buffers held elsewhere") << true << 0 << -EBUSY << true;
        QTest::newRow("opened elsewhere, exclusively") << true << -EBUSY << 0 << true;
        QTest::newRow("no access") << true << -EACCES << 0 << false;
        QTest::newRow("gone") << false << 0 << 0 << false;
        QTest::newRow("no buffers at all") << true << 0 << -EINVAL << false;
    }

    void busyCheck()
    {
        QFETCH(bool, present);
        QFETCH(int, openResult);
        QFETCH(int, requestBuffers);
        QFETCH(bool, busy);

        NodeTable nodes;
        if (present)
            nodes.nodes.insert(kNode.toUtf8(), {openResult, requestBuffers});
        QCOMPARE(captureNodeBusy(kNode, nodes), busy);
        QCOMPARE(nodes.openNow, 0);
        if (present && openResult == 0) {
            QCOMPARE(nodes.calls,
                     (QStringList{QStringLiteral("open /dev/video0"),
                                  QStringLiteral("REQBUFS count 0 type %1 memory %2")
                                      .arg(V4L2_BUF_TYPE_VIDEO_CAPTURE)
                                      .arg(V4L2_MEMORY_MMAP),
                                  QStringLiteral("close")}));
        }
    }

    // GStreamer's own v4l2src on a node that is not there.
    void missingNode()
    {
        CapturePreview preview(&CapturePreview::makeV4l2Source, std::make_shared<NodeTable>());
        QSignalSpy errors(&preview, &PreviewBackend::errorOccurred);
        preview.start(QStringLiteral("/dev/norva-no-such-node"));
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<Failure>(), Failure::Other);
        QTest::qWait(50);
        QCOMPARE(errors.count(), 1); // one report: the cause
    }

    void videoOutputsSinkTakesThePictures()
    {
        Preview rig(kPattern);
        VideoOutputStandIn output;
        rig.preview.setVideoOutput(&output);
        rig.preview.start(kNode);
        QTRY_VERIFY(output.videoSink()->videoFrame().isValid());
        QCOMPARE(output.videoSink()->videoFrame().size(), QSize(320, 240));
        QVERIFY(!rig.sink.videoFrame().isValid());
    }

    void stopEndsThePictures()
    {
        Preview rig(kPattern);
        rig.preview.start(kNode);
        QTRY_VERIFY(rig.frames.count() >= 1);
        rig.preview.stop();
        QVERIFY(!rig.preview.hasCamera());
        QVERIFY(!rig.sink.videoFrame().isValid());
        const int frames = rig.frames.count();
        QTest::qWait(100);
        QCOMPARE(rig.frames.count(), frames);
        QVERIFY(!rig.sink.videoFrame().isValid());

        // And it starts again.
        rig.preview.start(kNode);
        QTRY_VERIFY(rig.frames.count() > frames);
        QCOMPARE(rig.openedNodes, QStringList(2, kNode));
    }

    // A new start replaces the running one; the replaced one's errors are not the new one's.
    void restartDropsTheOldErrors()
    {
        Preview rig(kPattern);
        rig.preview.start(kNode);
        QTRY_VERIFY(rig.frames.count() >= 1);
        GstElement* first = rig.source;
        gst_object_ref(first);
        rig.preview.start(QStringLiteral("/dev/video2"));
        postError(first, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, "Device '/dev/video0' is busy");
        gst_object_unref(first);
        const int frames = rig.frames.count();
        QTRY_VERIFY(rig.frames.count() > frames + 2);
        QCOMPARE(rig.errors.count(), 0);
        QCOMPARE(rig.openedNodes, (QStringList{kNode, QStringLiteral("/dev/video2")}));
    }

    // Going away while the camera runs, or while it is being built, waits for nothing but the pipeline's end.
    void destroyedWhileRunning()
    {
        for (int delayMs : {0, 30}) {
            auto rig = std::make_unique<Preview>(kPattern);
            rig->preview.start(kNode);
            QTest::qWait(delayMs);
            rig.reset();
        }
    }
};

NORVA_TEST_MAIN(TestCapturePreview)
#include "tst_capturepreview.moc"
