// UVC class control requests carried as V4L2 control calls on the camera's
// capture node. The kernel's UVC driver owns the video-control interface, so
// the requests cannot go to the device directly; the driver maps each V4L2
// control back onto the same UVC control. The system calls on the node go
// through norvamd/videonodeio.h.
//
// uvcvideo reads a control from the camera once and serves that value from then
// on, unless the camera marks the control AutoUpdate (GET_INFO): a zoom that a
// camera's preset recall moved would be read as it was before. What the camera
// changes by itself it announces on its status endpoint, which the driver
// passes on as a control event to the handles that subscribed to the control,
// without refreshing its own copy. So the transport subscribes to every control
// it carries, and a read gives the value the camera announced last, when it
// announced one since the transport's own last write of that control.
#pragma once

#include "norvamd/videonodeio.h"
#include "usb/uvctransport.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>

#include <memory>

namespace usb::os {

class V4l2Transport : public uvc::RequestTransport
{
public:
    // Opens the camera's node; null, with the errno value in `error`, when it
    // cannot be opened.
    static std::shared_ptr<V4l2Transport> open(const uvc::CameraNode& node, int& error,
                                               std::shared_ptr<VideoNodeIo> io = systemVideoNodeIo());
    ~V4l2Transport() override;

    int controlRequest(uvc::Request& request) override;

    struct Control;

private:
    V4l2Transport(const uvc::CameraNode& node, std::shared_ptr<VideoNodeIo> io, int fd);

    const Control* controlFor(const uvc::Request& request) const;
    int get(const Control& control, uvc::Request& request);
    int set(const Control& control, const uvc::Request& request);
    // The control events waiting on the node, into m_announced.
    void takeAnnouncements();

    uvc::CameraNode m_node;
    std::shared_ptr<VideoNodeIo> m_io;
    int m_fd;
    QMutex m_mutex; // a request at a time: the announcements are taken and used in one go
    QMap<uint32_t, int32_t> m_announced; // by V4L2 control id
};

// The transport factory the UVC controller uses unless it is given another;
// tests give it a table of controls in place of the system calls.
uvc::TransportFactory v4l2TransportFactory(std::shared_ptr<VideoNodeIo> io = systemVideoNodeIo());

} // namespace usb::os
