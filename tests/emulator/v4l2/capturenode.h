// The emulated capture node behind the system calls of emulatedv4l2.cpp: one camera's node as uvcvideo runs it,
// with its opens (handles), its buffers and the thread that fills them while streaming. See emulatedv4l2.h.
#pragma once

#include "emulatedv4l2.h"

#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace emu::v4l2::internal {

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

const LibraryCalls& library();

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
    int64_t picture = -1; // the number of the picture it holds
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
    std::vector<SentPicture> sentPictures() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    int64_t lastPictureTaken() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastTaken;
    }
    void holdPictures(bool hold) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = hold;
    }
    int mappings() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mappings;
    }
    int exports() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_exports;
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
            if (buffer.offset == uint64_t(offset) && length <= buffer.length) {
                ++m_mappings;
                return library().mmap64(address, length, protection, flags, buffer.memory, 0);
            }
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
    std::vector<SentPicture> m_sent;
    int64_t m_lastTaken = -1;
    bool m_held = false;
    int m_mappings = 0;
    int m_exports = 0;
    std::vector<std::pair<uint32_t, int32_t>> m_controlWrites;
};

} // namespace emu::v4l2::internal
