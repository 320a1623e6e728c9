/*
 * Carries UVC class requests to a camera as V4L2 ioctls on its capture node. A request's unit id
 * and selector pick a row of a fixed table, which gives the one or two V4L2 control ids to read,
 * query or write. Opening a transport subscribes it to control events; later requests drain them
 * into a map whose values take precedence over the driver's until the next successful write. One
 * mutex covers a whole request, so the map and the event queue are used by one thread at a time.
 * Errors are negative errno values inside the node interface and positive ones towards callers.
 */
#include "usb/os/linux/v4l2transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace usb::os {

namespace {

class SystemVideoNodeIo : public VideoNodeIo
{
public:
    int open(const QByteArray& path) override
    {
        // O_NONBLOCK is needed by takeAnnouncements(): it dequeues events until the call fails,
        // and on a blocking node it would wait there once the queue is empty.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }

    int ioctl(int fd, unsigned long request, void* argument) override
    {
        // A call interrupted by a signal is repeated instead of being reported as a failure.
        // Non-negative results all become 0, so callers need only tell 0 from a negated errno.
        int result = 0;
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result < 0 ? -errno : 0;
    }

    void close(int fd) override { ::close(fd); }
};

enum class Unit { CameraTerminal, ProcessingUnit };

// Reads the little-endian value of `count` bytes, sign-extended when `isSigned`.
int32_t decode(const uint8_t* bytes, int count, bool isSigned)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    // With two bytes FE FF the value is 0xFFFE and the sign bit 0x8000 is set, so the upper 16
    // bits are filled and the result is -2. Four bytes already carry their sign.
    if (isSigned && count < 4) {
        const uint32_t signBit = 1u << (8 * count - 1);
        if (value & signBit)
            value |= ~((signBit << 1) - 1);
    }
    return static_cast<int32_t>(value);
}

// Writes the low `count` bytes, lowest first; higher bytes are dropped. -2 in two bytes becomes FE
// FF, which decode() turns back into -2 when signed.
void encode(int32_t value, uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

} // namespace

// One UVC control and the V4L2 controls it is carried by. Pan/tilt is one
// 8-byte UVC control made of two V4L2 controls of 4 bytes each.
struct V4l2Transport::Control
{
    Unit unit;
    uint8_t selector;
    // The second id is 0 and unused when idCount is 1. With two ids, their order is the order of
    // the fields in the UVC data.
    uint32_t ids[2];
    int idCount;
    bool isSigned;
};

namespace {

using Control = V4l2Transport::Control;

// Selectors of the USB Video Class camera terminal and processing unit;
// brightness, hue and pan/tilt are signed there, everything else unsigned.
const Control kControls[] = {
    {Unit::CameraTerminal, 0x0B, {V4L2_CID_ZOOM_ABSOLUTE, 0}, 1, false},
    {Unit::CameraTerminal, 0x0D, {V4L2_CID_PAN_ABSOLUTE, V4L2_CID_TILT_ABSOLUTE}, 2, true},
    {Unit::ProcessingUnit, 0x01, {V4L2_CID_BACKLIGHT_COMPENSATION, 0}, 1, false},
    {Unit::ProcessingUnit, 0x02, {V4L2_CID_BRIGHTNESS, 0}, 1, true},
    {Unit::ProcessingUnit, 0x03, {V4L2_CID_CONTRAST, 0}, 1, false},
    {Unit::ProcessingUnit, 0x05, {V4L2_CID_POWER_LINE_FREQUENCY, 0}, 1, false},
    {Unit::ProcessingUnit, 0x06, {V4L2_CID_HUE, 0}, 1, true},
    {Unit::ProcessingUnit, 0x07, {V4L2_CID_SATURATION, 0}, 1, false},
    {Unit::ProcessingUnit, 0x08, {V4L2_CID_SHARPNESS, 0}, 1, false},
    {Unit::ProcessingUnit, 0x09, {V4L2_CID_GAMMA, 0}, 1, false},
    {Unit::ProcessingUnit, 0x0A, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0}, 1, false},
    {Unit::ProcessingUnit, 0x0B, {V4L2_CID_AUTO_WHITE_BALANCE, 0}, 1, false},
};

} // namespace

std::shared_ptr<VideoNodeIo> systemVideoNodeIo()
{
    // The object has no state of its own, so one instance serves every transport.
    static const auto io = std::make_shared<SystemVideoNodeIo>();
    return io;
}

std::shared_ptr<V4l2Transport> V4l2Transport::open(const uvc::CameraNode& node, int& error,
                                                   std::shared_ptr<VideoNodeIo> io)
{
    if (node.videoNode.isEmpty()) {
        error = ENODEV;
        return nullptr;
    }
    const int fd = io->open(node.videoNode.toUtf8());
    if (fd < 0) {
        error = -fd;
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared here. From this point the
    // transport owns the descriptor and its destructor closes it.
    return std::shared_ptr<V4l2Transport>(new V4l2Transport(node, std::move(io), fd));
}

V4l2Transport::V4l2Transport(const uvc::CameraNode& node, std::shared_ptr<VideoNodeIo> io, int fd)
    : m_node(node)
    , m_io(std::move(io))
    , m_fd(fd)
{
    // A control the camera lacks refuses its subscription; it is never read either.
    for (const Control& control : kControls) {
        for (int i = 0; i < control.idCount; ++i) {
            // Events are subscribed by V4L2 control id, so pan and tilt each need their own
            // subscription. The result is ignored, and one refusal does not stop the others.
            v4l2_event_subscription subscription{};
            subscription.type = V4L2_EVENT_CTRL;
            subscription.id = control.ids[i];
            m_io->ioctl(m_fd, VIDIOC_SUBSCRIBE_EVENT, &subscription);
        }
    }
}

V4l2Transport::~V4l2Transport()
{
    m_io->close(m_fd);
}

const V4l2Transport::Control* V4l2Transport::controlFor(const uvc::Request& request) const
{
    // The high byte of wIndex is the unit id and the high byte of wValue the selector. With
    // processing unit 2, wIndex 0x0200 and wValue 0x0200 lead to brightness. A unit that is
    // neither of the node's two ids gives null, which controlRequest() reports as EINVAL.
    const int unitId = request.wIndex >> 8;
    Unit unit;
    if (unitId == m_node.terminalId)
        unit = Unit::CameraTerminal;
    else if (unitId == m_node.processingUnitId)
        unit = Unit::ProcessingUnit;
    else
        return nullptr;
    const uint8_t selector = request.wValue >> 8;
    for (const Control& control : kControls) {
        if (control.unit == unit && control.selector == selector)
            return &control;
    }
    return nullptr;
}

int V4l2Transport::controlRequest(uvc::Request& request)
{
    QMutexLocker locker(&m_mutex);
    const Control* control = controlFor(request);
    if (!control || !request.data)
        return EINVAL;
    // Every field of the control must fit the request's data.
    const int fieldSize = control->idCount == 2 ? 4 : request.wLength;
    // Pan/tilt passes only with wLength 8, a single control with 1 to 4. This bound keeps the
    // shifts in decode() and encode() within 32 bits.
    if (fieldSize < 1 || fieldSize > 4 || request.wLength != fieldSize * control->idCount)
        return EINVAL;
    if (request.bmRequestType == uvc::kRequestTypeSet && request.bRequest == uvc::SET_CUR)
        return set(*control, request);
    if (request.bmRequestType == uvc::kRequestTypeGet)
        return get(*control, request);
    return EINVAL;
}

int V4l2Transport::get(const Control& control, uvc::Request& request)
{
    const int fieldSize = request.wLength / control.idCount;
    // Events are drained before the driver is asked, so the read below sees the newest
    // announcement. Limits and defaults do not use the map.
    if (request.bRequest == uvc::GET_CUR)
        takeAnnouncements();
    for (int i = 0; i < control.idCount; ++i) {
        int32_t value = 0;
        if (request.bRequest == uvc::GET_CUR) {
            v4l2_control current{};
            current.id = control.ids[i];
            if (const int result = m_io->ioctl(m_fd, VIDIOC_G_CTRL, &current); result < 0)
                return -result;
            // The driver's value is only the fallback, but it is still read first, so its error
            // reaches the caller even when an announcement is stored.
            value = m_announced.value(current.id, current.value);
        } else {
            v4l2_queryctrl query{};
            query.id = control.ids[i];
            if (const int result = m_io->ioctl(m_fd, VIDIOC_QUERYCTRL, &query); result < 0)
                return -result;
            switch (request.bRequest) {
            case uvc::GET_MIN: value = query.minimum; break;
            case uvc::GET_MAX: value = query.maximum; break;
            case uvc::GET_RES: value = query.step; break;
            case uvc::GET_DEF: value = query.default_value; break;
            default: return EINVAL;
            }
        }
        // For pan/tilt, pan lands in bytes 0 to 3 and tilt in bytes 4 to 7. If the second control
        // fails, the first is already in the buffer, so the data counts only when 0 is returned.
        encode(value, request.data + i * fieldSize, fieldSize);
    }
    return 0;
}

int V4l2Transport::set(const Control& control, const uvc::Request& request)
{
    const int fieldSize = request.wLength / control.idCount;
    // From a write of ours on, the driver's copy is the camera's value again.
    const auto written = [this, &control](int result) {
        // A failed write leaves the stored announcements in force.
        if (result < 0)
            return -result;
        // Events still queued are drained before the entries are removed. Left in the queue, an
        // older announcement would be picked up by the next read and hide the value just written.
        takeAnnouncements();
        for (int i = 0; i < control.idCount; ++i)
            m_announced.remove(control.ids[i]);
        return 0;
    };
    if (control.idCount == 1) {
        v4l2_control value{};
        value.id = control.ids[0];
        value.value = decode(request.data, fieldSize, control.isSigned);
        return written(m_io->ioctl(m_fd, VIDIOC_S_CTRL, &value));
    }
    // Both halves of pan/tilt go in one call, as the one UVC control they are.
    v4l2_ext_control values[2]{};
    for (int i = 0; i < 2; ++i) {
        values[i].id = control.ids[i];
        values[i].value = decode(request.data + i * fieldSize, fieldSize, control.isSigned);
    }
    v4l2_ext_controls group{};
    group.which = V4L2_CTRL_WHICH_CUR_VAL;
    group.count = 2;
    group.controls = values;
    return written(m_io->ioctl(m_fd, VIDIOC_S_EXT_CTRLS, &group));
}

void V4l2Transport::takeAnnouncements()
{
    v4l2_event event{};
    // The loop ends at the first failing call, which includes the empty queue. A later event for
    // the same id replaces the earlier one, so the last announcement stays. Events without the
    // value flag are skipped.
    while (m_io->ioctl(m_fd, VIDIOC_DQEVENT, &event) == 0) {
        if (event.type == V4L2_EVENT_CTRL && (event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_VALUE))
            m_announced.insert(event.id, event.u.ctrl.value);
        event = v4l2_event{};
    }
}

uvc::TransportFactory v4l2TransportFactory(std::shared_ptr<VideoNodeIo> io)
{
    // The closure keeps its own reference to `io`, and each call opens a separate transport with
    // its own descriptor.
    return [io = std::move(io)](const uvc::CameraNode& node, int& error) -> std::shared_ptr<uvc::RequestTransport> {
        return V4l2Transport::open(node, error, io);
    };
}

} // namespace usb::os
