#include "os/linux/capturepreview.h"

#include "logging/applogcategories.h"
#include "norvamd/videonodeio.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QFile>
#include <QPointer>
#include <QVariant>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <linux/videodev2.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The pixel formats handed to the video view as they are: those Qt's video output draws itself. Anything else a
// camera or the JPEG decoder gives is converted to one of them.
struct PixelFormatPair
{
    GstVideoFormat gst;
    QVideoFrameFormat::PixelFormat qt;
};
constexpr PixelFormatPair kPixelFormats[] = {
    {GST_VIDEO_FORMAT_I420, QVideoFrameFormat::Format_YUV420P},
    {GST_VIDEO_FORMAT_YV12, QVideoFrameFormat::Format_YV12},
    {GST_VIDEO_FORMAT_NV12, QVideoFrameFormat::Format_NV12},
    {GST_VIDEO_FORMAT_YUY2, QVideoFrameFormat::Format_YUYV},
    {GST_VIDEO_FORMAT_UYVY, QVideoFrameFormat::Format_UYVY},
    {GST_VIDEO_FORMAT_BGRx, QVideoFrameFormat::Format_BGRX8888},
    {GST_VIDEO_FORMAT_BGRA, QVideoFrameFormat::Format_BGRA8888},
    {GST_VIDEO_FORMAT_RGBx, QVideoFrameFormat::Format_RGBX8888},
    {GST_VIDEO_FORMAT_RGBA, QVideoFrameFormat::Format_RGBA8888},
};

QVideoFrameFormat::PixelFormat qtPixelFormat(GstVideoFormat format)
{
    for (const PixelFormatPair& pair : kPixelFormats) {
        if (pair.gst == format)
            return pair.qt;
    }
    return QVideoFrameFormat::Format_Invalid;
}

// What the sink at the end of the pipeline accepts.
GstCaps* displayableCaps()
{
    GValue formats = G_VALUE_INIT;
    gst_value_list_init(&formats, G_N_ELEMENTS(kPixelFormats));
    for (const PixelFormatPair& pair : kPixelFormats) {
        GValue name = G_VALUE_INIT;
        g_value_init(&name, G_TYPE_STRING);
        g_value_set_static_string(&name, gst_video_format_to_string(pair.gst));
        gst_value_list_append_and_take_value(&formats, &name);
    }
    GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
    gst_caps_set_value(caps, "format", &formats);
    g_value_unset(&formats);
    return caps;
}

QVideoFrameFormat frameFormat(const GstVideoInfo& info, QVideoFrameFormat::PixelFormat pixels)
{
    QVideoFrameFormat format(QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)), pixels);
    if (GST_VIDEO_INFO_FPS_D(&info) > 0)
        format.setFrameRate(double(GST_VIDEO_INFO_FPS_N(&info)) / GST_VIDEO_INFO_FPS_D(&info));
    // A camera's JPEG pictures use the full range of values; raw ones usually the video range. Qt draws each right
    // only when told.
    switch (info.colorimetry.range) {
    case GST_VIDEO_COLOR_RANGE_0_255:
        format.setColorRange(QVideoFrameFormat::ColorRange_Full);
        break;
    case GST_VIDEO_COLOR_RANGE_16_235:
        format.setColorRange(QVideoFrameFormat::ColorRange_Video);
        break;
    default:
        break;
    }
    switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601:
        format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
        break;
    case GST_VIDEO_COLOR_MATRIX_BT709:
        format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
        break;
    default:
        break;
    }
    return format;
}

// A copy of a mapped picture in memory of Qt's, plane by plane and row by row: the two sides may lay rows out with
// different strides. An invalid frame when Qt's memory cannot be had.
QVideoFrame copyPlanes(const GstVideoFrame& source, QVideoFrameFormat::PixelFormat pixels)
{
    QVideoFrame copy(frameFormat(source.info, pixels));
    if (!copy.map(QVideoFrame::WriteOnly))
        return {};
    // The same planes on both sides for every format of the table.
    const int planes = qMin(int(GST_VIDEO_FRAME_N_PLANES(&source)), copy.planeCount());
    const GstVideoFormatInfo* formatInfo = source.info.finfo;
    for (int plane = 0; plane < planes; ++plane) {
        // The plane's rows are as many as those of its first component, each as long as that component's pixels.
        int component = 0;
        while (GST_VIDEO_FORMAT_INFO_PLANE(formatInfo, component) != guint(plane))
            ++component;
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&source, component);
        const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
        const int toStride = copy.bytesPerLine(plane);
        const int rowBytes = qMin(GST_VIDEO_FRAME_COMP_WIDTH(&source, component)
                                      * GST_VIDEO_FRAME_COMP_PSTRIDE(&source, component),
                                  qMin(fromStride, toStride));
        const auto* from = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
        uchar* to = copy.bits(plane);
        const int copyRows = qMin(rows, copy.mappedBytes(plane) / qMax(toStride, 1));
        for (int row = 0; row < copyRows; ++row)
            std::memcpy(to + qsizetype(row) * toStride, from + qsizetype(row) * fromStride, size_t(rowBytes));
    }
    copy.unmap();
    return copy;
}

// Whether Qt's own conversion of the picture to RGB takes it whole. That conversion (Qt draws with it where it has
// no GPU: virtual machines, remote desktops, its software renderer; QVideoFrame::toImage() uses it too) takes YUV
// pictures in whole blocks of their colour samples, two pixels wide, and two rows high for 4:2:0 (Qt 6.4): at an odd
// width it writes past the picture it makes, at an odd height of 4:2:0 it leaves the last row as the memory was.
bool qtConvertsWhole(const GstVideoInfo& info)
{
    if (GST_VIDEO_INFO_IS_RGB(&info))
        return true;
    const GstVideoFormatInfo* format = info.finfo;
    const int blockWidth = 1 << GST_VIDEO_FORMAT_INFO_W_SUB(format, 1);
    const int blockHeight = 1 << GST_VIDEO_FORMAT_INFO_H_SUB(format, 1);
    return GST_VIDEO_INFO_WIDTH(&info) % blockWidth == 0 && GST_VIDEO_INFO_HEIGHT(&info) % blockHeight == 0;
}

// The picture in 32-bit RGB, at its size.
QVideoFrame rgbCopy(GstVideoFrame& source)
{
    GstVideoInfo rgb;
    if (!gst_video_info_set_format(&rgb, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_INFO_WIDTH(&source.info),
                                   GST_VIDEO_INFO_HEIGHT(&source.info)))
        return {};
    GST_VIDEO_INFO_FPS_N(&rgb) = GST_VIDEO_INFO_FPS_N(&source.info);
    GST_VIDEO_INFO_FPS_D(&rgb) = GST_VIDEO_INFO_FPS_D(&source.info);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&rgb), nullptr);
    GstVideoFrame converted;
    if (!buffer || !gst_video_frame_map(&converted, &rgb, buffer, GST_MAP_WRITE)) {
        if (buffer)
            gst_buffer_unref(buffer);
        return {};
    }
    GstVideoConverter* converter = gst_video_converter_new(&source.info, &rgb, nullptr);
    QVideoFrame copy;
    if (converter) {
        gst_video_converter_frame(converter, &source, &converted);
        gst_video_converter_free(converter);
        copy = copyPlanes(converted, QVideoFrameFormat::Format_BGRX8888);
    }
    gst_video_frame_unmap(&converted);
    gst_buffer_unref(buffer);
    return copy;
}

// A copy of one picture in memory of Qt's, in a format the video view draws and Qt's conversion takes whole. An
// invalid frame when the picture cannot be read.
QVideoFrame copyPicture(GstSample* sample)
{
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return {};
    const QVideoFrameFormat::PixelFormat pixels = qtPixelFormat(GST_VIDEO_INFO_FORMAT(&info));
    if (pixels == QVideoFrameFormat::Format_Invalid)
        return {};
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return {};
    QVideoFrame copy = qtConvertsWhole(info) ? copyPlanes(source, pixels) : rgbCopy(source);
    gst_video_frame_unmap(&source);
    return copy;
}

// The highest rate of a "framerate" field: one fraction, a list of them, or a range.
bool highestRate(const GValue* value, int* numerator, int* denominator)
{
    if (!value)
        return false;
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        *numerator = gst_value_get_fraction_numerator(value);
        *denominator = gst_value_get_fraction_denominator(value);
        return *denominator > 0;
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(value))
        return highestRate(gst_value_get_fraction_range_max(value), numerator, denominator);
    if (GST_VALUE_HOLDS_LIST(value)) {
        bool found = false;
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            int n = 0;
            int d = 1;
            if (highestRate(gst_value_list_get_value(value, i), &n, &d)
                && (!found || qint64(n) * *denominator > qint64(*numerator) * d)) {
                *numerator = n;
                *denominator = d;
                found = true;
            }
        }
        return found;
    }
    return false;
}

bool offers(const GstCaps* caps, const char* media)
{
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        if (gst_structure_has_name(gst_caps_get_structure(caps, i), media))
            return true;
    }
    return false;
}

const char kRaw[] = "video/x-raw";
const char kJpeg[] = "image/jpeg";

// Runs jobs one after the other on a thread of its own; the jobs still queued run before it ends.
class JobThread
{
public:
    JobThread()
        : m_thread([this] { run(); })
    {
    }
    ~JobThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quitting = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quitting || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_quitting = false;
    std::thread m_thread; // last: starts once the members above exist
};

bool initialiseGStreamer()
{
    static const bool initialised = [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error))
            return true;
        qCWarning(dvm_) << "GStreamer cannot start:" << (error ? error->message : "");
        g_clear_error(&error);
        return false;
    }();
    return initialised;
}

} // namespace

GstCaps* captureCapsFor(const GstCaps* offered)
{
    struct Mode
    {
        const char* media;
        int width;
        int height;
        int rateNumerator;
        int rateDenominator;
        const char* format; // a raw mode's pixel format, when it names one
    };
    QList<VideoFormatChoice> choices;
    QList<Mode> modes;
    for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
        const GstStructure* structure = gst_caps_get_structure(offered, i);
        Mode mode{gst_structure_get_name(structure), 0, 0, 0, 1, nullptr};
        // Only modes of one size count: a range of sizes is no mode of the camera's.
        if (!gst_structure_get_int(structure, "width", &mode.width)
            || !gst_structure_get_int(structure, "height", &mode.height)
            || !highestRate(gst_structure_get_value(structure, "framerate"), &mode.rateNumerator,
                            &mode.rateDenominator))
            continue;
        const bool raw = std::strcmp(mode.media, kRaw) == 0;
        if (raw)
            mode.format = gst_structure_get_string(structure, "format");
        choices.append({mode.width, mode.height, double(mode.rateNumerator) / mode.rateDenominator,
                        std::strcmp(mode.media, kJpeg) == 0, raw});
        modes.append(mode);
    }
    const int chosen = chooseVideoFormat(choices);
    if (chosen >= 0) {
        const Mode& mode = modes.at(chosen);
        GstCaps* caps = gst_caps_new_simple(mode.media, "width", G_TYPE_INT, mode.width, "height", G_TYPE_INT,
                                            mode.height, "framerate", GST_TYPE_FRACTION, mode.rateNumerator,
                                            mode.rateDenominator, nullptr);
        if (mode.format)
            gst_caps_set_simple(caps, "format", G_TYPE_STRING, mode.format, nullptr);
        return caps;
    }
    if (offers(offered, kRaw))
        return gst_caps_new_empty_simple(kRaw);
    if (offers(offered, kJpeg))
        return gst_caps_new_empty_simple(kJpeg);
    return nullptr;
}

bool captureNodeBusy(const QString& node, usb::os::VideoNodeIo& io)
{
    const int fd = io.open(QFile::encodeName(node));
    if (fd < 0)
        return fd == -EBUSY;
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    const int result = io.ioctl(fd, VIDIOC_REQBUFS, &request);
    io.close(fd);
    return result == -EBUSY;
}

// ---- The back end --------------------------------------------------------------------------------------------------

struct CapturePreview::Private
{
    // Who reports a pipeline's messages and pictures: the preview that started it.
    struct Run
    {
        Private* d;
        quint64 generation;
        QString node;
    };

    Private(CapturePreview* owner, SourceFactory source, std::shared_ptr<usb::os::VideoNodeIo> io)
        : owner(owner)
        , source(std::move(source))
        , io(std::move(io))
    {
    }

    // On the worker.
    void startPipeline(const Run& run);
    void takeDown();
    // Takes the pipeline of `run` down and reports why it ended; `askNode`: a failure on the node that may be
    // another program's hold.
    void fail(const Run& run, PreviewBackend::Failure failure, const QString& text, bool askNode);
    void failLater(const Run& run, const QString& text);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    // On the streaming thread.
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer data);
    void handOver(quint64 generation, QVideoFrame frame);
    // On the object's thread.
    void showPicture();

    CapturePreview* const owner;
    const SourceFactory source;
    const std::shared_ptr<usb::os::VideoNodeIo> io;

    // The object's thread.
    QPointer<QVideoSink> sink;
    bool running = false;
    quint64 generation = 0; // of the start in effect: the pictures and errors of earlier ones are dropped

    // The latest picture on its way to the object's thread.
    std::mutex pictureMutex;
    QVideoFrame picture;
    quint64 pictureGeneration = 0;
    bool pictureQueued = false;

    // The worker's.
    GstElement* pipeline = nullptr;
    quint64 pipelineGeneration = 0;
    quint64 failedGeneration = 0; // the last start whose failure was reported: one report each

    JobThread worker; // last: its jobs use the members above until it has ended
};

void CapturePreview::Private::startPipeline(const Run& run)
{
    takeDown();
    if (!initialiseGStreamer()) {
        fail(run, PreviewBackend::Failure::Other, QStringLiteral("GStreamer could not be started."), false);
        return;
    }
    GstElement* camera = source(run.node);
    if (!camera) {
        fail(run, PreviewBackend::Failure::Other,
             QStringLiteral("GStreamer's video4linux2 source is missing (gstreamer1.0-plugins-good)."), false);
        return;
    }
    pipeline = gst_pipeline_new("camera-preview");
    pipelineGeneration = run.generation;
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &Private::onBusMessage, new Run(run),
                             [](gpointer data) { delete static_cast<Run*>(data); });
    gst_object_unref(bus);
    gst_bin_add(GST_BIN(pipeline), camera);

    // Open the node (its errors arrive through the bus) and see which pictures it offers.
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        failLater(run, QStringLiteral("The camera could not be opened."));
        return;
    }
    GstPad* pad = gst_element_get_static_pad(camera, "src");
    GstCaps* offered = pad ? gst_pad_query_caps(pad, nullptr) : gst_caps_new_empty();
    if (pad)
        gst_object_unref(pad);
    GstCaps* wanted = captureCapsFor(offered);
    gst_caps_unref(offered);
    if (!wanted) {
        fail(run, PreviewBackend::Failure::Other,
             QStringLiteral("The camera offers no picture format this program can show."), false);
        return;
    }
    gchar* wantedText = gst_caps_to_string(wanted);
    qCInfo(dvm_) << "Camera preview of" << run.node << "asks for" << wantedText;
    g_free(wantedText);

    // The camera's pictures, decoded when they are JPEG, converted only when the view cannot draw them as they are.
    const bool jpeg = gst_structure_has_name(gst_caps_get_structure(wanted, 0), kJpeg);
    QList<const char*> chain{"capsfilter", "videoconvert", "appsink"};
    if (jpeg)
        chain.insert(1, "jpegdec");
    QList<GstElement*> elements{camera};
    for (const char* factory : chain) {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        if (!element) {
            gst_caps_unref(wanted);
            fail(run, PreviewBackend::Failure::Other,
                 QStringLiteral("GStreamer's element %1 is missing.").arg(QLatin1String(factory)), false);
            return;
        }
        gst_bin_add(GST_BIN(pipeline), element);
        elements.append(element);
    }
    GstElement* filter = elements.at(1);
    GstElement* display = elements.constLast();
    g_object_set(filter, "caps", wanted, nullptr);
    gst_caps_unref(wanted);
    GstCaps* shown = displayableCaps();
    // The newest picture only, at once (a live view, no clock to keep), and none kept back: a camera's buffer goes
    // back to the driver as soon as it is copied.
    g_object_set(display, "caps", shown, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE,
                 nullptr);
    gst_caps_unref(shown);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Private::onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(display), &callbacks, new Run(run),
                               [](gpointer data) { delete static_cast<Run*>(data); });

    for (int i = 1; i < elements.size(); ++i) {
        if (!gst_element_link(elements.at(i - 1), elements.at(i))) {
            fail(run, PreviewBackend::Failure::Other, QStringLiteral("The preview's pipeline could not be built."),
                 false);
            return;
        }
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        failLater(run, QStringLiteral("The camera could not be started."));
}

void CapturePreview::Private::failLater(const Run& run, const QString& text)
{
    // Queued behind the element's own report of the cause, which then comes first.
    worker.post([this, run, text] { fail(run, PreviewBackend::Failure::Other, text, true); });
}

void CapturePreview::Private::takeDown()
{
    if (!pipeline)
        return;
    // Stops the streaming thread, gives the buffers back and closes the node.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
}

void CapturePreview::Private::fail(const Run& run, PreviewBackend::Failure failure, const QString& text,
                                   bool askNode)
{
    if (run.generation <= failedGeneration)
        return; // the first failure of a start is its cause; what follows is its consequence
    failedGeneration = run.generation;
    if (pipeline && pipelineGeneration == run.generation)
        takeDown();
    QString shown = text;
    // A held node shows in many ways, by the driver and by the step that met it (the format refused, no buffers);
    // the node itself tells, once this preview has let go of it.
    if (askNode && failure != PreviewBackend::Failure::Busy && io && captureNodeBusy(run.node, *io)) {
        failure = PreviewBackend::Failure::Busy;
        shown = QStringLiteral("Device '%1' is in use by another program.").arg(run.node);
    }
    QMetaObject::invokeMethod(
        owner,
        [d = this, generation = run.generation, failure, shown] {
            if (d->running && generation == d->generation)
                emit d->owner->errorOccurred(failure, shown);
        },
        Qt::QueuedConnection);
}

GstBusSyncReply CapturePreview::Private::onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    const Run& run = *static_cast<const Run*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* details = nullptr;
        gst_message_parse_error(message, &error, &details);
        const bool busy = error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_BUSY;
        const QString text = QString::fromUtf8(error->message);
        qCWarning(dvm_) << "Camera preview of" << run.node << "failed:" << text << details;
        g_clear_error(&error);
        g_free(details);
        run.d->worker.post([run, busy, text] {
            run.d->fail(run, busy ? PreviewBackend::Failure::Busy : PreviewBackend::Failure::Other, text, true);
        });
        break;
    }
    case GST_MESSAGE_EOS:
        run.d->worker.post([run] {
            run.d->fail(run, PreviewBackend::Failure::Other, QStringLiteral("The camera stopped sending pictures."),
                        true);
        });
        break;
    case GST_MESSAGE_WARNING: {
        GError* warning = nullptr;
        gchar* details = nullptr;
        gst_message_parse_warning(message, &warning, &details);
        qCWarning(dvm_) << "Camera preview of" << run.node << "warns:" << warning->message << details;
        g_clear_error(&warning);
        g_free(details);
        break;
    }
    default:
        break;
    }
    // Nobody reads the bus: every message ends here, and a dropped one is the handler's to release (each holds
    // its element, and so the pipeline).
    gst_message_unref(message);
    return GST_BUS_DROP;
}

GstFlowReturn CapturePreview::Private::onNewSample(GstAppSink* sink, gpointer data)
{
    const Run& run = *static_cast<const Run*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    QVideoFrame frame = copyPicture(sample);
    gst_sample_unref(sample);
    if (frame.isValid())
        run.d->handOver(run.generation, std::move(frame));
    return GST_FLOW_OK;
}

void CapturePreview::Private::handOver(quint64 frameGeneration, QVideoFrame frame)
{
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        picture = std::move(frame);
        pictureGeneration = frameGeneration;
        queue = !pictureQueued;
        pictureQueued = true;
    }
    // One call on its way at a time: pictures that come faster than it runs replace each other.
    if (queue)
        QMetaObject::invokeMethod(owner, [this] { showPicture(); }, Qt::QueuedConnection);
}

void CapturePreview::Private::showPicture()
{
    QVideoFrame frame;
    quint64 frameGeneration = 0;
    {
        std::lock_guard<std::mutex> lock(pictureMutex);
        frame = std::move(picture);
        picture = QVideoFrame();
        frameGeneration = pictureGeneration;
        pictureQueued = false;
    }
    if (!running || frameGeneration != generation)
        return;
    if (sink)
        sink->setVideoFrame(frame);
    emit owner->frameArrived();
}

// ---- CapturePreview -----------------------------------------------------------------------------------------------

CapturePreview::CapturePreview(QObject* parent)
    : CapturePreview(&CapturePreview::makeV4l2Source, usb::os::systemVideoNodeIo(), parent)
{
}

CapturePreview::CapturePreview(SourceFactory source, std::shared_ptr<usb::os::VideoNodeIo> io, QObject* parent)
    : PreviewBackend(parent)
    , d(std::make_unique<Private>(this, std::move(source), std::move(io)))
{
    prepareProcess();
    // GStreamer reads (and on its first run builds) its plugin registry at its start: early, while nobody waits.
    d->worker.post([] { initialiseGStreamer(); });
}

CapturePreview::~CapturePreview()
{
    stop();
    // Destroying the worker runs its last job, the pipeline's end, and joins it.
    d.reset();
}

void CapturePreview::prepareProcess()
{
    // GStreamer 1.22.0's v4l2src keeps a reference to its buffer pool when it stops on a driver that lets buffers
    // outlive their queue (videobuf2's, uvcvideo's among them): every stop would leave the pool, its buffers and a
    // descriptor of the node behind. Its own switch makes it drain the pool instead, which lets everything go. A
    // value the user set stands.
    static const bool prepared = g_setenv("GST_V4L2_FORCE_DRAIN", "1", FALSE);
    Q_UNUSED(prepared);
}

GstElement* CapturePreview::makeV4l2Source(const QString& node)
{
    GstElement* source = gst_element_factory_make("v4l2src", nullptr);
    if (!source)
        return nullptr;
    g_object_set(source, "device", QFile::encodeName(node).constData(), nullptr);
    // The driver's buffers mapped once, when they are made. Left to itself v4l2src exports each as a DMA buffer,
    // which every reader maps and unmaps again for each picture: an unmap makes the kernel flush the mapping out of
    // every processor that ran one of the program's threads (the renderer's among them), several times the cost of
    // the picture's copy.
    gst_util_set_object_arg(G_OBJECT(source), "io-mode", "mmap");
    return source;
}

void CapturePreview::start(const QString& node)
{
    d->running = true;
    const Private::Run run{d.get(), ++d->generation, node};
    d->worker.post([run] { run.d->startPipeline(run); });
}

void CapturePreview::stop()
{
    if (!d->running)
        return;
    d->running = false;
    ++d->generation;
    if (d->sink)
        d->sink->setVideoFrame(QVideoFrame());
    d->worker.post([d = d.get()] { d->takeDown(); });
}

bool CapturePreview::hasCamera() const
{
    return d->running;
}

void CapturePreview::setVideoOutput(QObject* output)
{
    auto* sink = qobject_cast<QVideoSink*>(output);
    if (!sink && output)
        sink = output->property("videoSink").value<QVideoSink*>();
    d->sink = sink;
}
