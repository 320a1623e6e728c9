/*
 * Plays a V4L2 capture device in memory: it answers the ioctls from the camera's spec and streams
 * the spec's pictures at the chosen rate. A program requests buffers, queues them and turns the
 * stream on; a producer thread then fills the queued buffers in turn, and dequeue() hands them
 * back, oldest first. The first handle to configure the stream owns it until it frees the buffers
 * or is released. The node's state is guarded by one mutex, which is let go only while a thread
 * waits or is joined. A byte on the owner's socket pair stands for each finished buffer, which
 * makes its descriptor readable.
 */
#include "capturenode.h"

#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace emu::v4l2::internal {
namespace {

// RTLD_NEXT searches the objects loaded after this one, so the lookup passes over a function of
// the same name defined in this library and cannot call back into it.
template <typename Function>
Function libraryCall(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

constexpr uint32_t kMaxBuffers = 32; // uvcvideo's UVC_MAX_VIDEO_BUFFERS

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A 640x480 picture takes 614400 bytes. Compressed pictures get the same room, and produce() cuts
// a larger one to fit.
uint32_t imageSize(uint32_t width, uint32_t height)
{
    // uvcvideo's buffers take the stream's largest picture: two bytes a pixel for both formats here.
    return width * height * 2;
}

} // namespace

const LibraryCalls& library()
{
    // Looked up once, on the first call; the language makes that safe between threads. The order
    // must be that of the struct's members: open and open64 have the same type, so swapping them
    // would still compile.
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

// Runs with the node's mutex held and returns 0 or a negative errno. The lock is handed in because
// DQBUF and STREAMOFF must release it for a while. Calls that set up the stream take ownership
// through acquire(); calls that work on existing buffers only check it with owns(), and queries
// and controls are open to every handle.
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
        // capabilities speaks for the whole device, metadata node included, and device_caps for
        // this node alone; V4L2_CAP_DEVICE_CAPS marks the latter as valid.
        caps.capabilities = caps.device_caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto& input = *static_cast<v4l2_input*>(argument);
        if (input.index != 0)
            return -EINVAL;
        // Saved first, because clearing the struct also wipes the index the caller passed in.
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
            // A caller counts the index up from 0 until it meets this error, which ends the list.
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
                // An interval is the time of one frame, so 30 pictures a second are told as 1/30.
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
        // The three requests share one path: G_FMT reports the current choice, TRY_FMT reports
        // what would be chosen without storing it, and S_FMT stores it too.
        if (request == VIDIOC_G_FMT) {
            describeFormat(format, m_format, m_size);
            return 0;
        }
        if (request == VIDIOC_S_FMT) {
            if (const int refused = acquire(handle))
                return refused;
            // Buffers are sized for the current picture size, so the size must not change while
            // there are some.
            if (!m_buffers.empty())
                return -EBUSY;
        }
        // A format or size the camera lacks is not refused: the nearest one is written back, and
        // the caller has to read what it got.
        const auto [formatIndex, sizeIndex] = nearest(format.fmt.pix.pixelformat, format.fmt.pix.width,
                                                      format.fmt.pix.height);
        describeFormat(format, formatIndex, sizeIndex);
        if (request == VIDIOC_S_FMT) {
            m_format = formatIndex;
            m_size = sizeIndex;
            // The old rate may not exist at the new size, so the size's first rate takes over.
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
            // The producer's rate stays fixed for as long as it runs.
            if (m_streaming)
                return -EBUSY;
            // The caller gives seconds per frame, so the rate is the fraction turned over: 1/30
            // asks for 30. A zero numerator counts as a rate of 0, which selects the slowest rate.
            const v4l2_fract wanted = parameters.parm.capture.timeperframe;
            // The rate nearest to the one asked for.
            const double asked = wanted.numerator ? double(wanted.denominator) / wanted.numerator : 0;
            uint32_t best = currentSize().framesPerSecond.at(0);
            for (uint32_t rate : currentSize().framesPerSecond) {
                // Strictly nearer, so on a tie the rate listed first stays: asked for 20, a list
                // of 30 and 10 gives 30.
                if (std::abs(rate - asked) < std::abs(best - asked))
                    best = rate;
            }
            m_framesPerSecond = best;
        }
        // Both requests end here, so S_PARM tells the caller the rate that was really set.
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
        // The menu's first name belongs to the control's minimum: with a minimum of 1, index 1
        // reads entry 0. The range is checked before the subtraction, in 64 bits so that the
        // unsigned index compares rightly with signed limits.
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
        // The ids are all looked up before anything is written, so an unknown one makes
        // S_EXT_CTRLS fail with no control changed; error_idx tells which entry it was.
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
        // The V4L2 answer for no event pending.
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
        // The new descriptor refers to the same memfd, so the importer sees the pictures without a
        // copy and keeps the memory alive after freeBuffers() closes the node's own descriptor.
        const int fd = fcntl(m_buffers[exported.index].memory,
                             (exported.flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
        if (fd < 0)
            return -errno;
        ++m_exports;
        exported.fd = fd;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        if (!owns(handle))
            return -EBUSY;
        // Only a buffer the program holds can be queued, which keeps an index from standing in
        // m_queued twice.
        if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP
            || buffer.index >= m_buffers.size() || m_buffers[buffer.index].state != Buffer::State::Dequeued)
            return -EINVAL;
        // State and queue change together: an index is in m_queued exactly while its buffer is
        // Queued. Buffers may be queued before the stream starts; they wait there for the
        // producer.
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
        // Turning on a running stream succeeds and does nothing. A second start would assign over
        // a joinable std::thread, which ends the program.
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

// Replaces the whole set of buffers, unlike createBuffers(), which adds to it. A count of 0 only
// frees them and gives up ownership, so another handle can take the stream.
int Node::requestBuffers(Handle& handle, v4l2_requestbuffers& request)
{
    if (const int refused = acquire(handle))
        return refused;
    // videobuf2 lets buffers outlive their queue while they are mapped or exported, and says so.
    request.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    if (request.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request.memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    // The producer writes into these buffers, so they cannot be freed under it.
    if (m_streaming)
        return -EBUSY;
    freeBuffers();
    if (request.count == 0) {
        m_owner = 0; // no buffers: the handle lets the stream go
        return 0;
    }
    // The caller may get fewer than it asked for and reads the number back from count: 100 becomes
    // 32.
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
    // The index of the first new buffer: with 4 present and 2 more asked for, it is 4 and the new
    // ones are 4 and 5. The cap covers old and new together, so with 30 present a request for 4
    // adds 2.
    request.index = uint32_t(m_buffers.size());
    const uint32_t count = std::min<uint32_t>(request.count, kMaxBuffers - uint32_t(m_buffers.size()));
    for (uint32_t i = 0; i < count; ++i) {
        if (!addBuffer())
            return -ENOMEM;
    }
    request.count = count;
    return 0;
}

// Waits for a finished buffer unless the handle is non-blocking. The wait releases the mutex,
// without which the producer could never finish one, so the state has to be looked at afresh
// afterwards.
int Node::dequeue(Handle& handle, v4l2_buffer& buffer, std::unique_lock<std::mutex>& lock)
{
    if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    // Buffers finish in queue order, not index order, so the lowest sequence number picks the
    // oldest picture.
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
    // Stopping the stream and unplugging also end the wait; otherwise a reader would sleep on with
    // no producer left to wake it.
    m_done.wait(lock, [&] { return doneBuffer() || !m_streaming || m_gone; });
    // Tested before the buffers, because unplug() also stops the stream and the reader should
    // learn that the camera is gone.
    if (m_gone)
        return -ENODEV;
    Buffer* done = doneBuffer();
    if (!done)
        return -EINVAL;
    // Changed before fillBuffer(), which derives the flags from it: the buffer reaches the program
    // marked neither queued nor done.
    done->state = Buffer::State::Dequeued;
    fillBuffer(*done, buffer);
    if (done->picture >= 0 && size_t(done->picture) < m_sent.size()) {
        m_sent[size_t(done->picture)].takenNs = monotonicNs();
        m_lastTaken = done->picture;
    }
    char signal = 0;
    // Takes back one byte, the one produce() sent for one buffer. With three buffers done and one
    // taken, two bytes remain and poll still reports the descriptor readable.
    recv(handle.reader, &signal, 1, MSG_DONTWAIT);
    return 0;
}

int Node::queryControl(v4l2_queryctrl& query) const
{
    const Control* control = nullptr;
    // Enumeration: the answer is the control with the lowest id above the given one, whatever the
    // order in the spec. With ids 5, 9 and 7, asking after 5 gives 7. Past the highest id nothing
    // is found, and the error ends the caller's loop.
    if (query.id & V4L2_CTRL_FLAG_NEXT_CTRL) {
        // The flags are the top bits of the id; left in, they would make it larger than the plain
        // ids it is compared with.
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
    // A manual control is shown as inactive while the automatic control it names is on, that is,
    // not zero.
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
    // A menu value outside the range is refused, since it names no entry; a number is moved into
    // range instead.
    if (control->type == V4L2_CTRL_TYPE_MENU && (value < control->minimum || value > control->maximum))
        return -ERANGE;
    // uvcvideo clamps a number to the control's range and step.
    value = std::clamp(value, control->minimum, control->maximum);
    // Rounds down to a step counted from the minimum: with minimum 3 and step 5, 14 becomes 3 + 11
    // / 5 * 5 = 13. The test also keeps a step of 0 out of the division.
    if (control->step > 1)
        value = control->minimum + (value - control->minimum) / control->step * control->step;
    control->value = value;
    // Logs the value that took effect, not the one asked for, and logs a write that changes
    // nothing as well.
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
    // Compressed pictures have no fixed line length, which V4L2 expresses as 0.
    format.fmt.pix.bytesperline = chosen.fourcc == V4L2_PIX_FMT_YUYV ? size.width * 2 : 0;
    format.fmt.pix.sizeimage = imageSize(size.width, size.height);
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    format.fmt.pix.xfer_func = V4L2_XFER_FUNC_SRGB;
    format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
}

void Node::fillBuffer(const Buffer& buffer, v4l2_buffer& out) const
{
    // The index comes from the buffer's place in the vector, so the argument must be an element of
    // m_buffers and not a copy.
    const uint32_t index = uint32_t(&buffer - m_buffers.data());
    out.index = index;
    out.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    out.memory = V4L2_MEMORY_MMAP;
    out.m.offset = buffer.offset;
    out.length = buffer.length;
    // A queued buffer holds no picture yet, so the size of its last one is not reported.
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
    // Offsets serve map() as keys to find a buffer; each memfd is itself mapped from 0. They are
    // rounded up to whole pages because mmap takes no others: with 4096-byte pages, a 38400-byte
    // first buffer puts the second at 40960.
    buffer.offset = m_buffers.empty() ? 0
                                      : m_buffers.back().offset + (m_buffers.back().length + page - 1) / page * page;
    buffer.memory = memfd_create("emulated-v4l2-buffer", MFD_CLOEXEC);
    if (buffer.memory < 0 || ftruncate(buffer.memory, length) != 0)
        return false;
    // The node's own mapping, which produce() writes through. It is shared, so the program sees
    // the pictures in its mapping of the same memfd.
    void* data = library().mmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, buffer.memory, 0);
    if (data == MAP_FAILED) {
        library().close(buffer.memory);
        return false;
    }
    buffer.data = static_cast<uint8_t*>(data);
    m_buffers.push_back(buffer);
    return true;
}

// The producer must not be running, as it writes through the mappings removed here; callers stop
// the stream first or refuse while it runs.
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
    // Cleared before the thread starts, or a second stream would see the last one's stop flag and
    // end at once. The caller holds the mutex, so the producer gets going only when that is
    // released.
    m_stopProducing = false;
    m_producer = std::thread([this] { produce(); });
}

// Needs the lock held and returns with it held, but releases it in between, so callers must expect
// other threads to have run.
void Node::stopStreaming(std::unique_lock<std::mutex>& lock)
{
    if (!m_streaming)
        return;
    m_streaming = false;
    m_stopProducing = true;
    m_stopped.notify_all();
    m_done.notify_all();
    // Moved out while the mutex is still held: with m_streaming already false, another caller
    // returns early and does not join the same thread twice.
    std::thread producer = std::move(m_producer);
    // The producer needs the mutex to wake from its wait and see the flag; joining with it held
    // would deadlock.
    lock.unlock();
    producer.join();
    lock.lock();
    // Every buffer comes back to the program; nothing is left to read.
    for (Buffer& buffer : m_buffers)
        buffer.state = Buffer::State::Dequeued;
    m_queued.clear();
    // The bytes still unread stand for buffers that are no longer done. Left in the socket, they
    // would make poll report pictures that dequeue() cannot deliver.
    if (const auto owner = m_ends.find(m_owner); owner != m_ends.end()) {
        char signal = 0;
        while (recv(owner->second.first, &signal, 1, MSG_DONTWAIT) == 1) {
        }
    }
}

void Node::produce()
{
    // Linux allows a thread name 15 characters, which this one fills exactly; a longer one would
    // be refused.
    pthread_setname_np(pthread_self(), "emulated-camera");
    std::unique_lock<std::mutex> lock(m_mutex);
    auto next = std::chrono::steady_clock::now();
    while (!m_stopProducing) {
        // Each deadline is counted from the last one and not from the present, so delays do not
        // add up. At 30 pictures a second the step is 33333 microseconds; the lower bound of 1
        // avoids a division by zero.
        next += std::chrono::microseconds(1000000 / std::max<uint32_t>(m_framesPerSecond, 1));
        // The wait releases the mutex, which is when the ioctls get their turn; a stop request
        // ends it early.
        if (m_stopped.wait_until(lock, next, [this] { return m_stopProducing; }))
            break;
        // Held pictures are not counted as sent or lost; the clock runs on, so the release causes
        // no burst.
        if (m_held)
            continue;
        // A picture's number is its place in m_sent, where lost pictures count too.
        const int64_t picture = int64_t(m_sent.size());
        m_sent.push_back({});
        if (m_queued.empty()) {
            // No buffer: the picture is lost, as on the bus.
            m_sent.back() = {monotonicNs(), true, 0};
            continue;
        }
        Buffer& buffer = m_buffers[m_queued.front()];
        m_queued.pop_front();
        // Several JPEGs are sent in rotation by picture number: with three of them, picture 7
        // shows the one at index 1.
        if (currentFormat().fourcc == V4L2_PIX_FMT_MJPEG) {
            const std::vector<uint8_t>& jpeg =
                m_spec.jpegs.empty() ? m_spec.jpeg : m_spec.jpegs[size_t(picture) % m_spec.jpegs.size()];
            buffer.bytesUsed = uint32_t(std::min<size_t>(jpeg.size(), buffer.length));
            std::memcpy(buffer.data, jpeg.data(), buffer.bytesUsed);
        } else {
            buffer.bytesUsed = currentSize().width * currentSize().height * 2;
            // Four YUYV bytes describe two pixels, so repeating them gives a picture of one
            // pattern throughout.
            for (uint32_t i = 0; i + 4 <= buffer.bytesUsed; i += 4)
                std::memcpy(buffer.data + i, m_spec.yuyv.data(), 4);
        }
        // Counts delivered pictures only, so it falls behind the picture number: if pictures 0 and
        // 1 are delivered and 2 is lost, picture 3 gets sequence 2.
        buffer.sequence = m_sequence++;
        buffer.picture = picture;
        // One clock reading serves both the log and the buffer, so the two can be matched. The
        // buffer's copy loses the part below a microsecond: 1234567890 ns becomes 1 s and 234567
        // us.
        const int64_t sent = monotonicNs();
        m_sent.back().sentNs = sent;
        buffer.timestamp = {time_t(sent / 1000000000), suseconds_t(sent % 1000000000 / 1000)};
        buffer.state = Buffer::State::Done;
        // Readable for poll until the buffer is taken.
        if (const auto owner = m_ends.find(m_owner); owner != m_ends.end())
            send(owner->second.second, "", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        m_done.notify_all();
    }
}

} // namespace emu::v4l2::internal
