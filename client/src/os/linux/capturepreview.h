// The live picture of a camera on Linux: GStreamer's v4l2src reads the capture node that the camera's sysfs folder
// names, by its path, and each picture is copied into the video view's QVideoSink.
//
// Qt's own camera is not used. Its camera ids differ between its back ends (an index in order with GStreamer from
// Qt 6.4.1 on, the node's path with FFmpeg), so they cannot be matched with a device; it reports a camera that
// another program holds as a bare failure; and it switches the camera's automatic white balance on whenever it
// opens one, which would undo the user's manual setting at every preview start. v4l2src writes no control.
//
// Threads: the calls and the signals belong to the object's thread (the GUI thread). Building, starting and
// stopping a pipeline may wait on the driver, so they run on a worker thread of the object's own, one after the
// other; pictures are converted on GStreamer's streaming thread and handed over to the object's thread, the latest
// one only.
#pragma once

#include "os/previewbackend.h"

#include <functional>
#include <memory>

typedef struct _GstCaps GstCaps;
typedef struct _GstElement GstElement;

namespace usb::os {
class VideoNodeIo;
}

class CapturePreview : public PreviewBackend
{
    Q_OBJECT

public:
    // Makes the element whose "src" pad gives the pictures of capture node `node` (a new, floating reference), or
    // null when it cannot be made.
    using SourceFactory = std::function<GstElement*(const QString& node)>;

    // v4l2src on the node, and the system's calls for the busy check.
    explicit CapturePreview(QObject* parent = nullptr);
    CapturePreview(SourceFactory source, std::shared_ptr<usb::os::VideoNodeIo> io, QObject* parent = nullptr);
    // Waits until the worker has taken the pipeline down.
    ~CapturePreview() override;

    void start(const QString& node) override;
    void stop() override;
    bool hasCamera() const override;
    void setVideoOutput(QObject* output) override;

    // GStreamer's video4linux2 source on `node`, reading the driver's buffers through one mapping each; null when the
    // plugin is not installed.
    static GstElement* makeV4l2Source(const QString& node);
    // Sets what GStreamer reads from the process's environment. It changes the environment: call it before the
    // process starts other threads (the program's start does); the constructor calls it too, at no cost then.
    static void prepareProcess();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The caps to ask a camera for, among those it offers (a new reference): the mode chooseVideoFormat() picks among
// those with a fixed size; else any raw format; else any motion JPEG; null when it offers neither.
GstCaps* captureCapsFor(const GstCaps* offered);

// Whether another program holds capture node `node`: the driver refuses it the node's buffers (EBUSY), which a
// request for no buffers shows without changing anything, or the node refuses to open for that reason. Take the
// own pipeline down first: its buffers count as well.
bool captureNodeBusy(const QString& node, usb::os::VideoNodeIo& io);
