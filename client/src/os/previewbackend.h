// The live picture of one camera behind one small interface: the camera's capture node read through GStreamer into
// the video view in the program (os/linux/capturepreview.h), a fake in the tests that delivers frames and errors.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

// One way a camera can deliver pictures.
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

class PreviewBackend : public QObject
{
    Q_OBJECT

public:
    // What stopped a preview, as far as the user can do something about it.
    enum class Failure {
        Other, // the camera failed, is gone or sent something unusable
        Busy,  // another program holds the capture node
    };
    Q_ENUM(Failure)

    using QObject::QObject;
    ~PreviewBackend() override = default;

    // Opens the capture node `node` ("/dev/video0") and shows its pictures, replacing a preview that runs. Returns at
    // once; frames and errors follow.
    virtual void start(const QString& node) = 0;
    // Stops and releases the camera; nothing when none runs.
    virtual void stop() = 0;
    // A start is in effect: from start() to stop(), also after an error.
    virtual bool hasCamera() const = 0;
    // The QML VideoOutput, or a QVideoSink, the pictures go to.
    virtual void setVideoOutput(QObject* output) = 0;

signals:
    // A picture of the running camera was shown (on the back end's thread).
    void frameArrived();
    // The running camera stopped with an error: its kind, and the text of the layer that reported it.
    void errorOccurred(PreviewBackend::Failure failure, const QString& text);
};
