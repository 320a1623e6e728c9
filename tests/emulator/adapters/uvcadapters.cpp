/*
 * Adapts two emulated camera back ends to the interfaces that the UVC code calls: control requests
 * go to a shared store, and V4L2 system calls go to in-memory tables. For V4L2, the camera's own
 * value and the value the driver serves are kept apart, so a read can return an older value than
 * the camera holds. A caller opens a node, passes the descriptor to ioctl() and closes it;
 * subscriptions and waiting events live in that descriptor's handle. Tests change the tables and
 * inject errors from outside, so these methods share one mutex, held for the length of each call.
 */
#include "uvcadapters.h"

#include <QMutexLocker>

#include <cerrno>
#include <linux/videodev2.h>

namespace emu {

namespace {

class StoreTransport : public usb::uvc::RequestTransport
{
public:
    explicit StoreTransport(std::shared_ptr<UvcControlStore> store)
        : m_store(std::move(store))
    {
    }

    int controlRequest(usb::uvc::Request& request) override
    {
        // Nothing is copied back into the request after the call, so a field that handle() were to
        // change in this local struct would not reach the caller.
        UvcRequest wire;
        wire.bmRequestType = request.bmRequestType;
        wire.bRequest = request.bRequest;
        wire.wValue = request.wValue;
        wire.wIndex = request.wIndex;
        wire.wLength = request.wLength;
        wire.data = request.data;
        return m_store->handle(wire);
    }

private:
    std::shared_ptr<UvcControlStore> m_store;
};

} // namespace

std::shared_ptr<usb::uvc::RequestTransport> transportFor(const std::shared_ptr<UvcControlStore>& store)
{
    return std::make_shared<StoreTransport>(store);
}

usb::uvc::TransportFactory transportFactoryFor(const std::shared_ptr<UvcControlStore>& store)
{
    // The lambda holds its own shared pointer, so the store lives as long as the factory does.
    // Each call makes a new transport, but they share the one store and its state.
    return [store](const usb::uvc::CameraNode&, int&) { return transportFor(store); };
}

// --- FakeVideoNodes -------------------------------------------------------------

void FakeVideoNodes::addNode(const QByteArray& node)
{
    QMutexLocker locker(&m_mutex);
    // operator[] inserts an empty control table for a new node and leaves the controls of a known
    // one alone.
    m_nodes[node];
}

void FakeVideoNodes::setControl(const QByteArray& node, uint32_t id, const Control& control)
{
    QMutexLocker locker(&m_mutex);
    m_nodes[node][id] = control;
    // Forgetting the driver's value makes the next read take the new one from the camera;
    // otherwise a value served before would hide it.
    m_driverValues[node].remove(id);
}

FakeVideoNodes::Control FakeVideoNodes::control(const QByteArray& node, uint32_t id) const
{
    QMutexLocker locker(&m_mutex);
    // value() yields a default Control for an unknown node or id and, unlike operator[], adds
    // nothing to the tables.
    return m_nodes.value(node).value(id);
}

void FakeVideoNodes::changeOnCamera(const QByteArray& node, uint32_t id, int32_t value, bool announce)
{
    QMutexLocker locker(&m_mutex);
    // Only the camera's side changes. If a control without autoUpdate was read as 10 and moves to
    // 20 here, control() gives 20 while VIDIOC_G_CTRL still gives 10.
    m_nodes[node][id].value = value;
    if (!announce)
        return;
    for (Handle& handle : m_fds) {
        if (handle.node == node && handle.subscribed.contains(id))
            handle.events.insert(id, value);
    }
}

void FakeVideoNodes::setOpenError(const QByteArray& node, int error)
{
    QMutexLocker locker(&m_mutex);
    m_openErrors[node] = error;
}

void FakeVideoNodes::failIoctl(unsigned long request, int error)
{
    QMutexLocker locker(&m_mutex);
    // The failure lasts for later calls of this request on any node, until another error replaces
    // it. Event requests are unaffected, because ioctl() answers them before it looks here.
    m_failures[request] = error;
}

QList<FakeVideoNodes::Call> FakeVideoNodes::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

void FakeVideoNodes::clearCalls()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}

int FakeVideoNodes::openCount() const
{
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_fds.size());
}

int FakeVideoNodes::opens() const
{
    QMutexLocker locker(&m_mutex);
    return m_opens;
}

int FakeVideoNodes::open(const QByteArray& path)
{
    QMutexLocker locker(&m_mutex);
    if (!m_nodes.contains(path))
        return -ENOENT;
    if (const int error = m_openErrors.value(path); error != 0)
        return -error;
    ++m_opens;
    // Descriptors count up and are not reused, so a stale one gets EBADF instead of reaching a
    // later handle. Failed opens return earlier and use up neither a number nor a count.
    m_fds.insert(m_nextFd, Handle{path, {}, {}});
    return m_nextFd++;
}

void FakeVideoNodes::close(int fd)
{
    QMutexLocker locker(&m_mutex);
    // The handle takes its subscriptions and untaken events with it; an unknown descriptor is
    // ignored.
    m_fds.remove(fd);
}

// Errors come back as negative errno values, not as -1 with errno set. The argument must point to
// the struct that belongs to the request, since it is cast unchecked.
int FakeVideoNodes::ioctl(int fd, unsigned long request, void* argument)
{
    QMutexLocker locker(&m_mutex);
    const auto open = m_fds.find(fd);
    if (open == m_fds.end())
        return -EBADF;
    Handle& handle = *open;
    // The control events: the driver's own business, not recorded with the control calls.
    if (request == VIDIOC_SUBSCRIBE_EVENT || request == VIDIOC_UNSUBSCRIBE_EVENT) {
        const auto* subscription = static_cast<const v4l2_event_subscription*>(argument);
        if (subscription->type != V4L2_EVENT_CTRL)
            return -EINVAL;
        if (request == VIDIOC_UNSUBSCRIBE_EVENT) {
            handle.subscribed.remove(subscription->id);
            handle.events.remove(subscription->id);
            return 0;
        }
        if (!m_nodes.value(handle.node).contains(subscription->id))
            return -EINVAL;
        handle.subscribed.insert(subscription->id);
        return 0;
    }
    if (request == VIDIOC_DQEVENT) {
        if (handle.events.isEmpty())
            return -ENOENT;
        auto* event = static_cast<v4l2_event*>(argument);
        *event = v4l2_event{};
        event->type = V4L2_EVENT_CTRL;
        // The map is sorted by id, so events come out lowest id first, not in order of arrival.
        // With ids 5 and 9 waiting, the first call returns 5 with pending 1, because take()
        // removes the event before the rest are counted.
        event->id = handle.events.firstKey();
        event->u.ctrl.changes = V4L2_EVENT_CTRL_CH_VALUE;
        event->u.ctrl.value = handle.events.take(event->id);
        event->pending = uint32_t(handle.events.size());
        return 0;
    }
    Call call{handle.node, request, {}};
    // An injected failure is recorded with its node and request but without values, and leaves the
    // controls untouched.
    if (const auto failure = m_failures.find(request); failure != m_failures.end()) {
        m_calls.append(call);
        return -*failure;
    }
    QMap<uint32_t, Control>& controls = m_nodes[handle.node];
    QMap<uint32_t, int32_t>& driverValues = m_driverValues[handle.node];
    const auto find = [&controls](uint32_t id) -> Control* {
        const auto it = controls.find(id);
        return it == controls.end() ? nullptr : &*it;
    };
    // A write reaches the camera and becomes what the driver serves.
    const auto write = [&](uint32_t id, int32_t value) {
        // find() is dereferenced unchecked, so callers must have made sure that the control
        // exists.
        find(id)->value = value;
        if (!find(id)->autoUpdate)
            driverValues.insert(id, value);
    };

    int result = 0;
    switch (request) {
    case VIDIOC_QUERYCTRL: {
        auto* query = static_cast<v4l2_queryctrl*>(argument);
        if (Control* control = find(query->id)) {
            query->minimum = control->minimum;
            query->maximum = control->maximum;
            query->step = control->step;
            query->default_value = control->defaultValue;
            call.values.append({query->id, 0});
        } else {
            result = -EINVAL;
        }
        break;
    }
    case VIDIOC_G_CTRL: {
        auto* value = static_cast<v4l2_control*>(argument);
        if (Control* control = find(value->id)) {
            // For a control without autoUpdate, the driver's value wins if there is one; otherwise
            // the camera's is taken. Storing the result at once is what freezes the first value
            // read.
            if (control->autoUpdate)
                value->value = control->value;
            else
                value->value = *driverValues.insert(value->id, driverValues.value(value->id, control->value));
            call.values.append({value->id, value->value});
        } else {
            result = -EINVAL;
        }
        break;
    }
    case VIDIOC_S_CTRL: {
        auto* value = static_cast<v4l2_control*>(argument);
        // Recorded before the id is checked, so a refused write shows up in calls() too.
        call.values.append({value->id, value->value});
        if (find(value->id))
            write(value->id, value->value);
        else
            result = -EINVAL;
        break;
    }
    case VIDIOC_S_EXT_CTRLS: {
        auto* group = static_cast<v4l2_ext_controls*>(argument);
        for (uint32_t i = 0; i < group->count; ++i) {
            const uint32_t id = group->controls[i].id;
            const int32_t value = group->controls[i].value;
            call.values.append({id, value});
        }
        // All ids are checked before anything is written, so one unknown id leaves the whole group
        // unapplied.
        for (uint32_t i = 0; i < group->count && result == 0; ++i) {
            if (!find(group->controls[i].id))
                result = -EINVAL;
        }
        for (uint32_t i = 0; i < group->count && result == 0; ++i)
            write(group->controls[i].id, group->controls[i].value);
        break;
    }
    default:
        result = -ENOTTY;
    }
    m_calls.append(call);
    return result;
}

} // namespace emu
