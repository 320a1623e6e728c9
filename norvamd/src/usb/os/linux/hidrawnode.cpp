#include "usb/os/linux/hidrawnode.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace usb::hid::node {

int open(const char* path)
{
    // Non-blocking: a read after poll() never waits for a report that another
    // reader of the node took first.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kNone;
    // Only a hidraw node answers this; a device that left since the open
    // fails it too.
    int descriptorSize = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0) {
        ::close(fd);
        return kNone;
    }
    return fd;
}

int write(int node, const uint8_t* data, size_t length)
{
    if (node < 0)
        return -1;
    ssize_t written;
    do {
        written = ::write(node, data, length);
    } while (written < 0 && errno == EINTR);
    return written < 0 ? -1 : static_cast<int>(written);
}

int read(int node, uint8_t* data, size_t length, int timeoutMs)
{
    if (node < 0)
        return -1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry{node, POLLIN, 0};
    for (;;) {
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = ::poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        // hidraw reports a device that has gone as an error and a hang-up.
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
        const ssize_t n = ::read(node, data, length);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EAGAIN || errno == EINTR)
            continue;
        return -1;
    }
}

void close(int node)
{
    if (node >= 0)
        ::close(node);
}

} // namespace usb::hid::node
