// The system calls made on a camera's capture node (open, ioctl, close): the
// library's video controls and the program's check for a busy node make them
// through this, so that tests can put a table of controls in place of a node.
#pragma once

#include <QByteArray>

#include <memory>

namespace usb::os {

class VideoNodeIo
{
public:
    virtual ~VideoNodeIo() = default;
    // A file descriptor, or -errno.
    virtual int open(const QByteArray& path) = 0;
    // 0, or -errno.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void close(int fd) = 0;
};

// The real system calls.
std::shared_ptr<VideoNodeIo> systemVideoNodeIo();

} // namespace usb::os
