// The live picture's camera, capture session and list of video inputs behind one small interface: Qt Multimedia
// (its GStreamer back end on Linux) in the program, a fake in the tests that offers inputs, frames and errors.
#pragma once

#include <QCameraDevice>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// One video input of the system. The back end's id is the capture node's path ("/dev/video0").
struct VideoInput
{
    QString id;
    QString description;
    QCameraDevice device; // null for inputs that do not come from Qt Multimedia
};

// One way an input can deliver pictures.
struct VideoFormatChoice
{
    int width = 0;
    int height = 0;
    double maxFrameRate = 0;
    bool motionJpeg = false;
    bool raw = false; // an uncompressed pixel format
};

// The format to ask for: motion JPEG or raw, at most 1920x1080, at least 25 frames per second; the largest picture
// first, then the highest rate, then motion JPEG (it leaves the bus room at the same size). -1 when none qualifies:
// the back end's own choice then stands.
int chooseVideoFormat(const QList<VideoFormatChoice>& formats);

// The input whose id names the capture node `node` ("/dev/video0"): the same path, or a path to the same device
// (a link), the node's device number read from its sysfs class folder under `sysfsRoot`. -1 when none.
int findVideoInput(const QList<VideoInput>& inputs, const QString& sysfsRoot, const QString& node);

// A back end's error text names a camera that another program holds.
bool isCameraBusyError(const QString& text);

class PreviewBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~PreviewBackend() override = default;

    // The system's video inputs now.
    virtual QList<VideoInput> videoInputs() = 0;
    // Opens `input` and starts it, replacing a camera that runs.
    virtual void start(const VideoInput& input) = 0;
    // Stops and releases the camera; nothing when none runs.
    virtual void stop() = 0;
    virtual bool hasCamera() const = 0;
    // The QML VideoOutput the pictures go to.
    virtual void setVideoOutput(QObject* output) = 0;

signals:
    // A picture arrived (on any thread).
    void frameArrived();
    // The running camera reported an error, with the back end's text.
    void errorOccurred(const QString& text);
};

// Qt Multimedia's QCamera and QMediaCaptureSession.
class MultimediaPreviewBackend : public PreviewBackend
{
    Q_OBJECT

public:
    explicit MultimediaPreviewBackend(QObject* parent = nullptr);
    ~MultimediaPreviewBackend() override;

    QList<VideoInput> videoInputs() override;
    void start(const VideoInput& input) override;
    void stop() override;
    bool hasCamera() const override;
    void setVideoOutput(QObject* output) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
