/*
 * Runs the camera behind the live picture and finds which video input belongs to a capture node.
 * start() turns the camera's formats into plain choices, has one picked by index, then connects,
 * attaches and activates the camera; stop() detaches and destroys it. The capture session outlives
 * each camera, so an output set on it serves the next one too.
 */
#include "viewmodel/previewbackend.h"

#include "usb/os/linux/sysfs.h"

#include <QCamera>
#include <QCameraFormat>
#include <QFile>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>

namespace {

// The limits are inclusive: 1920x1080 at exactly 25.0 passes, 1920x1200 or a rate of 24.9 does
// not.
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
constexpr double kMinFrameRate = 25.0;

// stat() follows links, so a link and the node it points to give the same number. A missing path,
// or anything but a character device, gives none.
std::optional<dev_t> characterDevice(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    return status.st_rdev;
}

// "81:0" in the node's class folder, as the kernel registered the node.
std::optional<dev_t> registeredDevice(const QString& sysfsRoot, const QString& node)
{
    const QString name = node.section(QLatin1Char('/'), -1);
    const QString text = usb::sysfs::attribute(sysfsRoot + QStringLiteral("/class/video4linux/") + name,
                                               QStringLiteral("dev"));
    bool majorOk = false;
    bool minorOk = false;
    const unsigned major = text.section(QLatin1Char(':'), 0, 0).toUInt(&majorOk);
    const unsigned minor = text.section(QLatin1Char(':'), 1, 1).toUInt(&minorOk);
    // "81:0" gives 81 and 0; where the text is not two numbers, the node itself is asked.
    if (!majorOk || !minorOk)
        return characterDevice(node);
    return makedev(major, minor);
}

} // namespace

int chooseVideoFormat(const QList<VideoFormatChoice>& formats)
{
    // Only a strictly better format replaces the best so far, so equals keep the earlier one.
    // Given 1280x720 at 60, raw 1920x1080 at 30 and motion JPEG 1920x1080 at 30, best goes 0, 1
    // (larger area), 2 (motion JPEG).
    int best = -1;
    for (int i = 0; i < formats.size(); ++i) {
        const VideoFormatChoice& format = formats.at(i);
        if (!(format.motionJpeg || format.raw) || format.width > kMaxWidth || format.height > kMaxHeight
            || format.maxFrameRate < kMinFrameRate)
            continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const VideoFormatChoice& chosen = formats.at(best);
        const qint64 area = qint64(format.width) * format.height;
        const qint64 chosenArea = qint64(chosen.width) * chosen.height;
        // Sizes that differ settle it here: a smaller picture must not reach the rate test below
        // and win by its higher rate.
        if (area != chosenArea) {
            if (area > chosenArea)
                best = i;
        } else if (format.maxFrameRate != chosen.maxFrameRate) {
            if (format.maxFrameRate > chosen.maxFrameRate)
                best = i;
        } else if (format.motionJpeg && !chosen.motionJpeg) {
            best = i;
        }
    }
    return best;
}

int findVideoInput(const QList<VideoInput>& inputs, const QString& sysfsRoot, const QString& node)
{
    if (node.isEmpty())
        return -1;
    for (int i = 0; i < inputs.size(); ++i) {
        if (inputs.at(i).id == node)
            return i;
    }
    const std::optional<dev_t> wanted = registeredDevice(sysfsRoot, node);
    // Without this return, an input whose id is no character device would match, since two empty
    // optionals compare equal.
    if (!wanted)
        return -1;
    for (int i = 0; i < inputs.size(); ++i) {
        if (characterDevice(inputs.at(i).id) == wanted)
            return i;
    }
    return -1;
}

bool isCameraBusyError(const QString& text)
{
    // The first is the operating system's own wording ("insufficient resources"), the second GStreamer's
    // ("Device '/dev/video0' is busy").
    return text.contains(QLatin1String("resources")) || text.contains(QLatin1String("busy"));
}

// ---- Qt Multimedia ----------------------------------------------------------------------------------------------

struct MultimediaPreviewBackend::Private
{
    QMediaCaptureSession session;
    std::unique_ptr<QCamera> camera;
    QPointer<QVideoSink> sink;
};

MultimediaPreviewBackend::MultimediaPreviewBackend(QObject* parent)
    : PreviewBackend(parent)
    , d(std::make_unique<Private>())
{
}

MultimediaPreviewBackend::~MultimediaPreviewBackend()
{
    stop();
}

QList<VideoInput> MultimediaPreviewBackend::videoInputs()
{
    QList<VideoInput> inputs;
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        inputs.append({QString::fromUtf8(device.id()), device.description(), device});
    return inputs;
}

void MultimediaPreviewBackend::start(const VideoInput& input)
{
    stop();
    d->camera = std::make_unique<QCamera>(input.device);
    const QList<QCameraFormat> formats = input.device.videoFormats();
    // Holds one choice per format in the same order, so the chosen index is valid for `formats`
    // too.
    QList<VideoFormatChoice> choices;
    for (const QCameraFormat& format : formats) {
        const QVideoFrameFormat::PixelFormat pixels = format.pixelFormat();
        choices.append({format.resolution().width(), format.resolution().height(), format.maxFrameRate(),
                        pixels == QVideoFrameFormat::Format_Jpeg,
                        pixels != QVideoFrameFormat::Format_Jpeg && pixels != QVideoFrameFormat::Format_Invalid});
    }
    const int chosen = chooseVideoFormat(choices);
    if (chosen >= 0)
        d->camera->setCameraFormat(formats.at(chosen));
    // Connected before setActive(), so that an error raised while the camera opens is passed on as
    // well.
    connect(d->camera.get(), &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString& text) { emit errorOccurred(text); });
    d->session.setCamera(d->camera.get());
    d->camera->setActive(true);
}

void MultimediaPreviewBackend::stop()
{
    if (!d->camera)
        return;
    // Comes first, so that nothing the camera reports while shutting down goes out as an error.
    d->camera->disconnect(this);
    d->camera->setActive(false);
    // The session does not own the camera and has to let go of it before it is destroyed.
    d->session.setCamera(nullptr);
    d->camera.reset();
}

bool MultimediaPreviewBackend::hasCamera() const
{
    return d->camera != nullptr;
}

void MultimediaPreviewBackend::setVideoOutput(QObject* output)
{
    // Otherwise a replaced output's sink would go on reporting frames, and setting the same output
    // twice would report each frame twice.
    if (d->sink)
        d->sink->disconnect(this);
    d->session.setVideoOutput(output);
    d->sink = d->session.videoSink();
    if (d->sink)
        connect(d->sink, &QVideoSink::videoFrameChanged, this, [this] { emit frameArrived(); });
}
