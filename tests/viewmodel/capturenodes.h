// Emulated UVC capture nodes for the preview's tests (the emulator's v4l2/emulatedv4l2.h): the cameras' modes, their
// pictures, and another program that holds a camera as a video call does.
#pragma once

#include "emulatedv4l2.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace capturenodes {

// The colour every picture of the emulated cameras shows.
inline const QColor kPictureColour(0x20, 0x80, 0xc0);

inline std::vector<uint8_t> jpegPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(kPictureColour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 95);
    return {bytes.cbegin(), bytes.cend()};
}

// A conference camera: motion JPEG up to 1080p at 30 frames a second, YUYV at 1080p only at 5, and at 480p at 30.
inline emu::v4l2::CameraSpec conferenceCamera()
{
    emu::v4l2::CameraSpec spec;
    spec.formats = {
        {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {30, 15}}, {1280, 720, {30, 15}}, {640, 480, {30}}}},
        {V4L2_PIX_FMT_YUYV, {{1920, 1080, {5}}, {640, 480, {30, 15}}}},
    };
    spec.controls = emu::v4l2::uvcControls();
    spec.jpeg = jpegPicture(1920, 1080);
    // kPictureColour in BT.601's video range: Y 108, U 170, V 81.
    spec.yuyv = {108, 170, 108, 81};
    return spec;
}

// Another program that runs the camera in `fourcc` at width x height: it sets the format, takes buffers and streams.
class OtherProgram
{
public:
    OtherProgram(const char* node, uint32_t fourcc, uint32_t width, uint32_t height)
        : m_fd(::open(node, O_RDWR | O_CLOEXEC))
    {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        v4l2_requestbuffers buffers{};
        buffers.count = 2;
        buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffers.memory = V4L2_MEMORY_MMAP;
        m_running = m_fd >= 0 && ::ioctl(m_fd, VIDIOC_S_FMT, &format) == 0
                    && ::ioctl(m_fd, VIDIOC_REQBUFS, &buffers) == 0;
        for (uint32_t index = 0; m_running && index < buffers.count; ++index) {
            v4l2_buffer buffer{};
            buffer.index = index;
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            m_running = ::ioctl(m_fd, VIDIOC_QBUF, &buffer) == 0;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_running = m_running && ::ioctl(m_fd, VIDIOC_STREAMON, &type) == 0;
    }
    ~OtherProgram()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool running() const { return m_running; }

private:
    int m_fd;
    bool m_running = false;
};

// A control written as the settings panel's write reaches the driver.
inline bool setControl(const char* node, uint32_t id, int32_t value)
{
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    v4l2_control control{id, value};
    const bool written = fd >= 0 && ::ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
    if (fd >= 0)
        ::close(fd);
    return written;
}

} // namespace capturenodes
