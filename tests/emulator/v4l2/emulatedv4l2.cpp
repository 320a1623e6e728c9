#include "emulatedv4l2.h"

#include <linux/videodev2.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace emu::v4l2 {
namespace {

// The C library's own functions, which every call this library does not answer goes on to.
struct LibraryCalls
{
    int (*open)(const char*, int, ...);
    int (*open64)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*openat64)(int, const char*, int, ...);
    int (*stat)(const char*, struct stat*);
    int (*stat64)(const char*, struct stat64*);
    int (*ioctl)(int, unsigned long, ...);
    void* (*mmap)(void*, size_t, int, int, int, off_t);
    void* (*mmap64)(void*, size_t, int, int, int, off64_t);
    int (*dup)(int);
    int (*close)(int);
};

template <typename Function>
Function libraryCall(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const LibraryCalls& library()
{
    static const LibraryCalls calls{
        libraryCall<decltype(LibraryCalls::open)>("open"),
        libraryCall<decltype(LibraryCalls::open64)>("open64"),
        libraryCall<decltype(LibraryCalls::openat)>("openat"),
        libraryCall<decltype(LibraryCalls::openat64)>("openat64"),
        libraryCall<decltype(LibraryCalls::stat)>("stat"),
        libraryCall<decltype(LibraryCalls::stat64)>("stat64"),
        libraryCall<decltype(LibraryCalls::ioctl)>("ioctl"),
        libraryCall<decltype(LibraryCalls::mmap)>("mmap"),
        libraryCall<decltype(LibraryCalls::mmap64)>("mmap64"),
        libraryCall<decltype(LibraryCalls::dup)>("dup"),
        libraryCall<decltype(LibraryCalls::close)>("close"),
    };
    return calls;
}

constexpr uint32_t kMaxBuffers = 32; // uvcvideo's UVC_MAX_VIDEO_BUFFERS
constexpr int kVideoMajor = 81;

uint32_t imageSize(uint32_t width, uint32_t height)
{
    // uvcvideo's buffers take the stream's largest picture: two bytes a pixel for both formats here.
    return width * height * 2;
}

class Node;

// One open of a node: one file of the driver's, reached through each descriptor that dup() made of the first.
struct Handle
{
    int fd = -1;     // the program's end of a socket pair: readable while a picture is done
    int reader = -1; // the node's own descriptor of that end, to take the signal back when a buffer is taken
    int peer = -1;   // the node's end
    int id = 0;
    bool nonBlocking = false;
    int descriptors = 1; // the handle is released with the last
    std::shared_ptr<Node> node;
};

struct Buffer
{
    enum class State { Dequeued, Queued, Done };
    int memory = -1; // a memfd: mapped through the node and exported as it is
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
    State state = State::Dequeued;
    uint32_t bytesUsed = 0;
    uint32_t sequence = 0;
    timeval timestamp{};
};

class Node : public Camera, public std::enable_shared_from_this<Node>
{
public:
    Node(std::string path, CameraSpec spec)
        : m_path(std::move(path))
        , m_spec(std::move(spec))
    {
        const FrameSize& size = m_spec.formats.at(0).sizes.at(0);
        m_framesPerSecond = size.framesPerSecond.at(0);
    }
    ~Node() override { takeDown(); }

    std::vector<std::pair<uint32_t, int32_t>> controlWrites() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_controlWrites;
    }
    int32_t controlValue(uint32_t id) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Control* control = findControl(id);
        return control ? control->value : 0;
    }
    std::array<uint32_t, 4> mode() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const FrameSize& size = currentSize();
        return {currentFormat().fourcc, size.width, size.height, m_framesPerSecond};
    }
    bool streaming() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streaming;
    }
    int openHandles() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_ends.size());
    }

    std::shared_ptr<Handle> open(int flags)
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0, pair) != 0)
            return nullptr;
        auto handle = std::make_shared<Handle>();
        handle->fd = pair[0];
        handle->reader = library().dup(pair[0]);
        handle->peer = pair[1];
        handle->nonBlocking = (flags & O_NONBLOCK) != 0;
        handle->node = shared_from_this();
        std::lock_guard<std::mutex> lock(m_mutex);
        handle->id = ++m_handles;
        m_ends[handle->id] = {handle->reader, handle->peer};
        return handle;
    }

    void release(Handle& handle)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_owner == handle.id) {
            stopStreaming(lock);
            freeBuffers();
            m_owner = 0;
        }
        m_ends.erase(handle.id);
        library().close(handle.reader);
        library().close(handle.peer);
    }

    // The node's answer to `request`: 0 or -errno.
    int ioctl(Handle& handle, unsigned long request, void* argument)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_gone ? -ENODEV : answer(handle, request, argument, lock);
    }

    void* map(void* address, size_t length, int protection, int flags, off64_t offset)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_gone) {
            errno = ENODEV;
            return MAP_FAILED;
        }
        for (const Buffer& buffer : m_buffers) {
            if (buffer.offset == uint64_t(offset) && length <= buffer.length)
                return library().mmap64(address, length, protection, flags, buffer.memory, 0);
        }
        errno = EINVAL;
        return MAP_FAILED;
    }

    // The camera leaves: its handles stay open, every request then fails, poll reports them hung up.
    void unplug()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_gone = true;
        stopStreaming(lock);
        for (const auto& [id, ends] : m_ends)
            shutdown(ends.second, SHUT_RDWR);
        m_done.notify_all();
    }

    const std::string& path() const { return m_path; }

private:
    int answer(Handle& handle, unsigned long request, void* argument, std::unique_lock<std::mutex>& lock);
    int requestBuffers(Handle& handle, v4l2_requestbuffers& request);
    int createBuffers(Handle& handle, v4l2_create_buffers& request);
    int dequeue(Handle& handle, v4l2_buffer& buffer, std::unique_lock<std::mutex>& lock);
    int queryControl(v4l2_queryctrl& query) const;
    int setControl(uint32_t id, int32_t value);
    void describeFormat(v4l2_format& format, size_t formatIndex, size_t sizeIndex) const;
    void fillBuffer(const Buffer& buffer, v4l2_buffer& out) const;
    bool addBuffer();
    void freeBuffers();
    void startStreaming();
    void stopStreaming(std::unique_lock<std::mutex>& lock);
    void produce();
    void takeDown()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        stopStreaming(lock);
        freeBuffers();
    }

    // uvcvideo's privileges: the one handle that may configure and run the stream.
    int acquire(const Handle& handle)
    {
        if (m_owner != 0 && m_owner != handle.id)
            return -EBUSY;
        m_owner = handle.id;
        return 0;
    }
    bool owns(const Handle& handle) const { return m_owner == handle.id; }

    const Format& currentFormat() const { return m_spec.formats.at(m_format); }
    const FrameSize& currentSize() const { return currentFormat().sizes.at(m_size); }
    const Control* findControl(uint32_t id) const
    {
        for (const Control& control : m_spec.controls) {
            if (control.id == id)
                return &control;
        }
        return nullptr;
    }
    // The format of `fourcc`, else the camera's first; its size nearest to width x height (uvcvideo's measure).
    std::pair<size_t, size_t> nearest(uint32_t fourcc, uint32_t width, uint32_t height) const
    {
        size_t format = 0;
        for (size_t i = 0; i < m_spec.formats.size(); ++i) {
            if (m_spec.formats[i].fourcc == fourcc)
                format = i;
        }
        size_t best = 0;
        uint64_t bestDistance = UINT64_MAX;
        const std::vector<FrameSize>& sizes = m_spec.formats[format].sizes;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const uint64_t common = uint64_t(std::min(width, sizes[i].width)) * std::min(height, sizes[i].height);
            const uint64_t distance =
                uint64_t(width) * height + uint64_t(sizes[i].width) * sizes[i].height - 2 * common;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return {format, best};
    }

    const std::string m_path;
    CameraSpec m_spec;
    mutable std::mutex m_mutex;
    std::condition_variable m_done; // a picture is done, the stream stopped, or the node went
    size_t m_format = 0;
    size_t m_size = 0;
    uint32_t m_framesPerSecond = 0;
    int m_owner = 0;
    int m_handles = 0;
    std::map<int, std::pair<int, int>> m_ends; // of each handle open: its reader and its peer
    std::vector<Buffer> m_buffers;
    std::deque<size_t> m_queued;
    bool m_streaming = false;
    bool m_gone = false;
    bool m_stopProducing = false;
    std::condition_variable m_stopped;
    std::thread m_producer;
    uint32_t m_sequence = 0;
    std::vector<std::pair<uint32_t, int32_t>> m_controlWrites;
};

int Node::answer(Handle& handle, unsigned long request, void* argument, std::unique_lock<std::mutex>& lock)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto& caps = *static_cast<v4l2_capability*>(argument);
        caps = {};
        std::strncpy(reinterpret_cast<char*>(caps.driver), "uvcvideo", sizeof(caps.driver) - 1);
        std::strncpy(reinterpret_cast<char*>(caps.card), m_spec.card.c_str(), sizeof(caps.card) - 1);
        std::strncpy(reinterpret_cast<char*>(caps.bus_info), "usb-0000:00:14.0-1", sizeof(caps.bus_info) - 1);
        caps.version = (6u << 16) | (1u << 8);
        caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
        caps.capabilities = caps.device_caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto& input = *static_cast<v4l2_input*>(argument);
        if (input.index != 0)
            return -EINVAL;
        const uint32_t index = input.index;
        input = {};
        input.index = index;
        std::strncpy(reinterpret_cast<char*>(input.name), "Camera 1", sizeof(input.name) - 1);
        input.type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int*>(argument) = 0;
        return 0;
    case VIDIOC_S_INPUT: {
        if (const int refused = acquire(handle))
            return refused;
        return *static_cast<int*>(argument) == 0 ? 0 : -EINVAL;
    }
    case VIDIOC_ENUM_FMT: {
        auto& description = *static_cast<v4l2_fmtdesc*>(argument);
        if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description.index >= m_spec.formats.size())
            return -EINVAL;
        const Format& format = m_spec.formats[description.index];
        const bool jpeg = format.fourcc == V4L2_PIX_FMT_MJPEG;
        description.flags = jpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
        std::memset(description.description, 0, sizeof(description.description));
        std::strncpy(reinterpret_cast<char*>(description.description), jpeg ? "Motion-JPEG" : "YUYV 4:2:2",
                     sizeof(description.description) - 1);
        description.pixelformat = format.fourcc;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto& size = *static_cast<v4l2_frmsizeenum*>(argument);
        for (const Format& format : m_spec.formats) {
            if (format.fourcc != size.pixel_format)
                continue;
            if (size.index >= format.sizes.size())
                return -EINVAL;
            size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size.discrete.width = format.sizes[size.index].width;
            size.discrete.height = format.sizes[size.index].height;
            return 0;
        }
        return -EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto& interval = *static_cast<v4l2_frmivalenum*>(argument);
        for (const Format& format : m_spec.formats) {
            if (format.fourcc != interval.pixel_format)
                continue;
            for (const FrameSize& size : format.sizes) {
                if (size.width != interval.width || size.height != interval.height)
                    continue;
                if (interval.index >= size.framesPerSecond.size())
                    return -EINVAL;
                interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval.discrete.numerator = 1;
                interval.discrete.denominator = size.framesPerSecond[interval.index];
                return 0;
            }
        }
        return -EINVAL;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto& format = *static_cast<v4l2_format*>(argument);
        if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request == VIDIOC_G_FMT) {
            describeFormat(format, m_format, m_size);
            return 0;
        }
        if (request == VIDIOC_S_FMT) {
            if (const int refused = acquire(handle))
                return refused;
            if (!m_buffers.empty())
                return -EBUSY;
        }
        const auto [formatIndex, sizeIndex] = nearest(format.fmt.pix.pixelformat, format.fmt.pix.width,
                                                      format.fmt.pix.height);
        describeFormat(format, formatIndex, sizeIndex);
        if (request == VIDIOC_S_FMT) {
            m_format = formatIndex;
            m_size = sizeIndex;
            m_framesPerSecond = currentSize().framesPerSecond.at(0);
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto& parameters = *static_cast<v4l2_streamparm*>(argument);
        if (parameters.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request == VIDIOC_S_PARM) {
            if (const int refused = acquire(handle))
                return refused;
            if (m_streaming)
                return -EBUSY;
            const v4l2_fract wanted = parameters.parm.capture.timeperframe;
            // The rate nearest to the one asked for.
            const double asked = wanted.numerator ? double(wanted.denominator) / wanted.numerator : 0;
            uint32_t best = currentSize().framesPerSecond.at(0);
            for (uint32_t rate : currentSize().framesPerSecond) {
                if (std::abs(rate - asked) < std::abs(best - asked))
                    best = rate;
            }
            m_framesPerSecond = best;
        }
        parameters.parm.capture = {};
        parameters.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parameters.parm.capture.timeperframe = {1, m_framesPerSecond};
        return 0;
    }
    case VIDIOC_G_SELECTION: {
        auto& selection = *static_cast<v4l2_selection*>(argument);
        if (selection.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        switch (selection.target) {
        case V4L2_SEL_TGT_CROP_DEFAULT:
        case V4L2_SEL_TGT_CROP_BOUNDS:
        case V4L2_SEL_TGT_COMPOSE_DEFAULT:
        case V4L2_SEL_TGT_COMPOSE_BOUNDS:
            selection.r = {0, 0, currentSize().width, currentSize().height};
            return 0;
        default:
            return -EINVAL;
        }
    }
    case VIDIOC_CROPCAP: {
        auto& crop = *static_cast<v4l2_cropcap*>(argument);
        if (crop.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        crop.bounds = crop.defrect = {0, 0, currentSize().width, currentSize().height};
        crop.pixelaspect = {1, 1};
        return 0;
    }
    case VIDIOC_G_CROP:
        return -EINVAL; // uvcvideo knows the default and the bounds only
    case VIDIOC_QUERYCTRL:
        return queryControl(*static_cast<v4l2_queryctrl*>(argument));
    case VIDIOC_QUERYMENU: {
        auto& item = *static_cast<v4l2_querymenu*>(argument);
        const Control* control = findControl(item.id);
        if (!control || control->type != V4L2_CTRL_TYPE_MENU || int64_t(item.index) < control->minimum
            || int64_t(item.index) > control->maximum)
            return -EINVAL;
        std::memset(item.name, 0, sizeof(item.name));
        std::strncpy(reinterpret_cast<char*>(item.name), control->menu.at(item.index - control->minimum).c_str(),
                     sizeof(item.name) - 1);
        return 0;
    }
    case VIDIOC_G_CTRL: {
        auto& value = *static_cast<v4l2_control*>(argument);
        const Control* control = findControl(value.id);
        if (!control)
            return -EINVAL;
        value.value = control->value;
        return 0;
    }
    case VIDIOC_S_CTRL: {
        auto& value = *static_cast<v4l2_control*>(argument);
        return setControl(value.id, value.value);
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS: {
        auto& group = *static_cast<v4l2_ext_controls*>(argument);
        for (uint32_t i = 0; i < group.count; ++i) {
            const Control* control = findControl(group.controls[i].id);
            if (!control) {
                group.error_idx = i;
                return -EINVAL;
            }
            if (request == VIDIOC_G_EXT_CTRLS)
                group.controls[i].value = control->value;
        }
        if (request == VIDIOC_S_EXT_CTRLS) {
            for (uint32_t i = 0; i < group.count; ++i)
                setControl(group.controls[i].id, group.controls[i].value);
        }
        return 0;
    }
    case VIDIOC_SUBSCRIBE_EVENT:
        // uvcvideo reports control changes only.
        return static_cast<v4l2_event_subscription*>(argument)->type == V4L2_EVENT_CTRL ? 0 : -EINVAL;
    case VIDIOC_UNSUBSCRIBE_EVENT:
        return 0;
    case VIDIOC_DQEVENT:
        return -ENOENT;
    case VIDIOC_REQBUFS:
        return requestBuffers(handle, *static_cast<v4l2_requestbuffers*>(argument));
    case VIDIOC_CREATE_BUFS:
        return createBuffers(handle, *static_cast<v4l2_create_buffers*>(argument));
    case VIDIOC_QUERYBUF: {
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        if (!owns(handle))
            return -EBUSY;
        if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.index >= m_buffers.size())
            return -EINVAL;
        fillBuffer(m_buffers[buffer.index], buffer);
        return 0;
    }
    case VIDIOC_EXPBUF: {
        auto& exported = *static_cast<v4l2_exportbuffer*>(argument);
        if (!owns(handle))
            return -EBUSY;
        if (exported.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || exported.index >= m_buffers.size() || exported.plane != 0)
            return -EINVAL;
        const int fd = fcntl(m_buffers[exported.index].memory,
                             (exported.flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
        if (fd < 0)
            return -errno;
        exported.fd = fd;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        if (!owns(handle))
            return -EBUSY;
        if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP
            || buffer.index >= m_buffers.size() || m_buffers[buffer.index].state != Buffer::State::Dequeued)
            return -EINVAL;
        m_buffers[buffer.index].state = Buffer::State::Queued;
        m_queued.push_back(buffer.index);
        fillBuffer(m_buffers[buffer.index], buffer);
        return 0;
    }
    case VIDIOC_DQBUF:
        if (!owns(handle))
            return -EBUSY;
        return dequeue(handle, *static_cast<v4l2_buffer*>(argument), lock);
    case VIDIOC_STREAMON:
        if (!owns(handle))
            return -EBUSY;
        if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE || m_buffers.empty())
            return -EINVAL;
        if (!m_streaming)
            startStreaming();
        return 0;
    case VIDIOC_STREAMOFF:
        if (!owns(handle))
            return -EBUSY;
        if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        stopStreaming(lock);
        return 0;
    default:
        return -ENOTTY;
    }
}

int Node::requestBuffers(Handle& handle, v4l2_requestbuffers& request)
{
    if (const int refused = acquire(handle))
        return refused;
    // videobuf2 lets buffers outlive their queue while they are mapped or exported, and says so.
    request.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    if (request.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request.memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    if (m_streaming)
        return -EBUSY;
    freeBuffers();
    if (request.count == 0) {
        m_owner = 0; // no buffers: the handle lets the stream go
        return 0;
    }
    const uint32_t count = std::min(request.count, kMaxBuffers);
    for (uint32_t i = 0; i < count; ++i) {
        if (!addBuffer()) {
            freeBuffers();
            return -ENOMEM;
        }
    }
    request.count = count;
    return 0;
}

int Node::createBuffers(Handle& handle, v4l2_create_buffers& request)
{
    if (const int refused = acquire(handle))
        return refused;
    request.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    if (request.memory != V4L2_MEMORY_MMAP || request.format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    request.index = uint32_t(m_buffers.size());
    const uint32_t count = std::min<uint32_t>(request.count, kMaxBuffers - uint32_t(m_buffers.size()));
    for (uint32_t i = 0; i < count; ++i) {
        if (!addBuffer())
            return -ENOMEM;
    }
    request.count = count;
    return 0;
}

int Node::dequeue(Handle& handle, v4l2_buffer& buffer, std::unique_lock<std::mutex>& lock)
{
    if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    const auto doneBuffer = [this]() -> Buffer* {
        Buffer* first = nullptr;
        for (Buffer& candidate : m_buffers) {
            if (candidate.state == Buffer::State::Done && (!first || candidate.sequence < first->sequence))
                first = &candidate;
        }
        return first;
    };
    if (!m_streaming)
        return -EINVAL;
    if (!doneBuffer() && handle.nonBlocking)
        return -EAGAIN;
    m_done.wait(lock, [&] { return doneBuffer() || !m_streaming || m_gone; });
    if (m_gone)
        return -ENODEV;
    Buffer* done = doneBuffer();
    if (!done)
        return -EINVAL;
    done->state = Buffer::State::Dequeued;
    fillBuffer(*done, buffer);
    char signal = 0;
    recv(handle.reader, &signal, 1, MSG_DONTWAIT);
    return 0;
}

int Node::queryControl(v4l2_queryctrl& query) const
{
    const Control* control = nullptr;
    if (query.id & V4L2_CTRL_FLAG_NEXT_CTRL) {
        const uint32_t after = query.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        for (const Control& candidate : m_spec.controls) {
            if (candidate.id > after && (!control || candidate.id < control->id))
                control = &candidate;
        }
    } else {
        control = findControl(query.id);
    }
    if (!control)
        return -EINVAL;
    query = {};
    query.id = control->id;
    query.type = control->type;
    std::strncpy(reinterpret_cast<char*>(query.name), control->name.c_str(), sizeof(query.name) - 1);
    query.minimum = control->minimum;
    query.maximum = control->maximum;
    query.step = control->step;
    query.default_value = control->defaultValue;
    if (control->manualOf) {
        const Control* automatic = findControl(control->manualOf);
        if (automatic && automatic->value)
            query.flags |= V4L2_CTRL_FLAG_INACTIVE;
    }
    return 0;
}

int Node::setControl(uint32_t id, int32_t value)
{
    auto control = std::find_if(m_spec.controls.begin(), m_spec.controls.end(),
                                [id](const Control& candidate) { return candidate.id == id; });
    if (control == m_spec.controls.end())
        return -EINVAL;
    if (control->type == V4L2_CTRL_TYPE_MENU && (value < control->minimum || value > control->maximum))
        return -ERANGE;
    // uvcvideo clamps a number to the control's range and step.
    value = std::clamp(value, control->minimum, control->maximum);
    if (control->step > 1)
        value = control->minimum + (value - control->minimum) / control->step * control->step;
    control->value = value;
    m_controlWrites.emplace_back(id, value);
    return 0;
}

void Node::describeFormat(v4l2_format& format, size_t formatIndex, size_t sizeIndex) const
{
    const Format& chosen = m_spec.formats.at(formatIndex);
    const FrameSize& size = chosen.sizes.at(sizeIndex);
    format.fmt.pix = {};
    format.fmt.pix.width = size.width;
    format.fmt.pix.height = size.height;
    format.fmt.pix.pixelformat = chosen.fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = chosen.fourcc == V4L2_PIX_FMT_YUYV ? size.width * 2 : 0;
    format.fmt.pix.sizeimage = imageSize(size.width, size.height);
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    format.fmt.pix.xfer_func = V4L2_XFER_FUNC_SRGB;
    format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
}

void Node::fillBuffer(const Buffer& buffer, v4l2_buffer& out) const
{
    const uint32_t index = uint32_t(&buffer - m_buffers.data());
    out.index = index;
    out.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    out.memory = V4L2_MEMORY_MMAP;
    out.m.offset = buffer.offset;
    out.length = buffer.length;
    out.bytesused = buffer.state == Buffer::State::Queued ? 0 : buffer.bytesUsed;
    out.field = V4L2_FIELD_NONE;
    out.sequence = buffer.sequence;
    out.timestamp = buffer.timestamp;
    out.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (buffer.state == Buffer::State::Queued)
        out.flags |= V4L2_BUF_FLAG_QUEUED;
    if (buffer.state == Buffer::State::Done)
        out.flags |= V4L2_BUF_FLAG_DONE;
}

bool Node::addBuffer()
{
    const uint32_t length = imageSize(currentSize().width, currentSize().height);
    const uint32_t page = uint32_t(sysconf(_SC_PAGESIZE));
    Buffer buffer;
    buffer.length = length;
    buffer.offset = m_buffers.empty() ? 0
                                      : m_buffers.back().offset + (m_buffers.back().length + page - 1) / page * page;
    buffer.memory = memfd_create("emulated-v4l2-buffer", MFD_CLOEXEC);
    if (buffer.memory < 0 || ftruncate(buffer.memory, length) != 0)
        return false;
    void* data = library().mmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, buffer.memory, 0);
    if (data == MAP_FAILED) {
        library().close(buffer.memory);
        return false;
    }
    buffer.data = static_cast<uint8_t*>(data);
    m_buffers.push_back(buffer);
    return true;
}

void Node::freeBuffers()
{
    // What the program still maps stays valid: the memory goes with its last mapping.
    for (Buffer& buffer : m_buffers) {
        munmap(buffer.data, buffer.length);
        library().close(buffer.memory);
    }
    m_buffers.clear();
    m_queued.clear();
}

void Node::startStreaming()
{
    m_streaming = true;
    m_stopProducing = false;
    m_producer = std::thread([this] { produce(); });
}

void Node::stopStreaming(std::unique_lock<std::mutex>& lock)
{
    if (!m_streaming)
        return;
    m_streaming = false;
    m_stopProducing = true;
    m_stopped.notify_all();
    m_done.notify_all();
    std::thread producer = std::move(m_producer);
    lock.unlock();
    producer.join();
    lock.lock();
    // Every buffer comes back to the program; nothing is left to read.
    for (Buffer& buffer : m_buffers)
        buffer.state = Buffer::State::Dequeued;
    m_queued.clear();
    if (const auto owner = m_ends.find(m_owner); owner != m_ends.end()) {
        char signal = 0;
        while (recv(owner->second.first, &signal, 1, MSG_DONTWAIT) == 1) {
        }
    }
}

void Node::produce()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto next = std::chrono::steady_clock::now();
    while (!m_stopProducing) {
        next += std::chrono::microseconds(1000000 / std::max<uint32_t>(m_framesPerSecond, 1));
        if (m_stopped.wait_until(lock, next, [this] { return m_stopProducing; }))
            break;
        if (m_queued.empty())
            continue; // no buffer: the picture is lost, as on the bus
        Buffer& buffer = m_buffers[m_queued.front()];
        m_queued.pop_front();
        if (currentFormat().fourcc == V4L2_PIX_FMT_MJPEG) {
            buffer.bytesUsed = uint32_t(std::min<size_t>(m_spec.jpeg.size(), buffer.length));
            std::memcpy(buffer.data, m_spec.jpeg.data(), buffer.bytesUsed);
        } else {
            buffer.bytesUsed = currentSize().width * currentSize().height * 2;
            for (uint32_t i = 0; i + 4 <= buffer.bytesUsed; i += 4)
                std::memcpy(buffer.data + i, m_spec.yuyv.data(), 4);
        }
        buffer.sequence = m_sequence++;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        buffer.timestamp = {now.tv_sec, now.tv_nsec / 1000};
        buffer.state = Buffer::State::Done;
        // Readable for poll until the buffer is taken.
        if (const auto owner = m_ends.find(m_owner); owner != m_ends.end())
            send(owner->second.second, "", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        m_done.notify_all();
    }
}

// ---- The nodes by path and the handles by descriptor ---------------------------------------------------------------

class Registry
{
public:
    std::shared_ptr<Node> node(const char* path)
    {
        if (!path || !m_active.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_nodes.find(path);
        return found == m_nodes.end() ? nullptr : found->second;
    }
    std::shared_ptr<Handle> handle(int fd)
    {
        if (!m_active.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_handles.find(fd);
        return found == m_handles.end() ? nullptr : found->second;
    }
    // Forgets descriptor `fd`; the handle when it was its last descriptor.
    std::shared_ptr<Handle> closeDescriptor(int fd)
    {
        if (!m_active.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_handles.find(fd);
        if (found == m_handles.end())
            return nullptr;
        std::shared_ptr<Handle> handle = found->second;
        m_handles.erase(found);
        return --handle->descriptors == 0 ? handle : nullptr;
    }
    void addDescriptor(int fd, const std::shared_ptr<Handle>& handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (fd != handle->fd)
            ++handle->descriptors;
        m_handles[fd] = handle;
        m_active.store(true, std::memory_order_release);
    }
    void plug(const std::shared_ptr<Node>& node)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nodes[node->path()] = node;
        m_active.store(true, std::memory_order_release);
    }
    std::shared_ptr<Node> unplug(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_nodes.find(path);
        if (found == m_nodes.end())
            return nullptr;
        std::shared_ptr<Node> node = found->second;
        m_nodes.erase(found);
        return node;
    }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_active{false}; // a node was ever plugged: before that, every call goes straight on
    std::map<std::string, std::shared_ptr<Node>, std::less<>> m_nodes;
    std::map<int, std::shared_ptr<Handle>> m_handles;
};

Registry& registry()
{
    // Never destroyed: calls come until the process's very end.
    static Registry* const instance = new Registry;
    return *instance;
}

std::shared_ptr<Node> plugged(const char* path)
{
    return registry().node(path);
}

int openNode(const std::shared_ptr<Node>& node, int flags)
{
    std::shared_ptr<Handle> handle = node->open(flags);
    if (!handle) {
        errno = EMFILE;
        return -1;
    }
    registry().addDescriptor(handle->fd, handle);
    return handle->fd;
}

int statNode(const char* path, dev_t* device)
{
    const std::string name(path);
    const size_t digits = name.find_last_not_of("0123456789");
    const unsigned minor = digits + 1 < name.size() ? unsigned(std::stoul(name.substr(digits + 1))) : 0;
    *device = makedev(kVideoMajor, minor);
    return 0;
}

mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

std::vector<Control> uvcControls()
{
    return {
        {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 0, {}, 0},
        {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 1, 32, 32, {}, 0},
        {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 1, {}, 0},
        {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 1,
         {"Disabled", "50 Hz", "60 Hz"}, 0},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 10,
         4600, 4600, {}, V4L2_CID_AUTO_WHITE_BALANCE},
        {V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, "Backlight Compensation", 0, 2, 1, 1, 1, {}, 0},
    };
}

std::shared_ptr<Camera> plug(const std::string& path, const CameraSpec& spec)
{
    unplug(path);
    auto node = std::make_shared<Node>(path, spec);
    registry().plug(node);
    return node;
}

void unplug(const std::string& path)
{
    if (std::shared_ptr<Node> node = registry().unplug(path))
        node->unplug();
}

} // namespace emu::v4l2

// ---- The system calls -------------------------------------------------------------------------------------------

using namespace emu::v4l2;

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (const std::shared_ptr<Node> node = plugged(path))
        return openNode(node, flags);
    return library().open(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (const std::shared_ptr<Node> node = plugged(path))
        return openNode(node, flags);
    return library().open64(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (path[0] == '/') {
        if (const std::shared_ptr<Node> node = plugged(path))
            return openNode(node, flags);
    }
    return library().openat(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (path[0] == '/') {
        if (const std::shared_ptr<Node> node = plugged(path))
            return openNode(node, flags);
    }
    return library().openat64(directory, path, flags, mode);
}

int stat(const char* __restrict path, struct stat* __restrict status) __THROW
{
    if (plugged(path)) {
        *status = {};
        status->st_mode = S_IFCHR | 0660;
        return statNode(path, &status->st_rdev);
    }
    return library().stat(path, status);
}

int stat64(const char* __restrict path, struct stat64* __restrict status) __THROW
{
    if (plugged(path)) {
        *status = {};
        status->st_mode = S_IFCHR | 0660;
        return statNode(path, &status->st_rdev);
    }
    return library().stat64(path, status);
}

int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const std::shared_ptr<Handle> handle = registry().handle(fd)) {
        const int result = handle->node->ioctl(*handle, request, argument);
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return result;
    }
    return library().ioctl(fd, request, argument);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) __THROW
{
    if (const std::shared_ptr<Handle> handle = registry().handle(fd))
        return handle->node->map(address, length, protection, flags, offset);
    return library().mmap(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) __THROW
{
    if (const std::shared_ptr<Handle> handle = registry().handle(fd))
        return handle->node->map(address, length, protection, flags, offset);
    return library().mmap64(address, length, protection, flags, fd, offset);
}

int dup(int fd) __THROW
{
    const int copy = library().dup(fd);
    if (copy >= 0) {
        if (const std::shared_ptr<Handle> handle = registry().handle(fd))
            registry().addDescriptor(copy, handle);
    }
    return copy;
}

int close(int fd)
{
    // Forgotten before the descriptor is: another open may get its number at once.
    if (const std::shared_ptr<Handle> handle = registry().closeDescriptor(fd))
        handle->node->release(*handle);
    return library().close(fd);
}

} // extern "C"
