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
    return [store](const usb::uvc::CameraNode&, int&) { return transportFor(store); };
}

// --- FakeVideoNodes -------------------------------------------------------------

void FakeVideoNodes::addNode(const QByteArray& node)
{
    QMutexLocker locker(&m_mutex);
    m_nodes[node];
}

void FakeVideoNodes::setControl(const QByteArray& node, uint32_t id, const Control& control)
{
    QMutexLocker locker(&m_mutex);
    m_nodes[node][id] = control;
}

FakeVideoNodes::Control FakeVideoNodes::control(const QByteArray& node, uint32_t id) const
{
    QMutexLocker locker(&m_mutex);
    return m_nodes.value(node).value(id);
}

void FakeVideoNodes::setOpenError(const QByteArray& node, int error)
{
    QMutexLocker locker(&m_mutex);
    m_openErrors[node] = error;
}

void FakeVideoNodes::failIoctl(unsigned long request, int error)
{
    QMutexLocker locker(&m_mutex);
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
    m_fds.insert(m_nextFd, path);
    return m_nextFd++;
}

void FakeVideoNodes::close(int fd)
{
    QMutexLocker locker(&m_mutex);
    m_fds.remove(fd);
}

int FakeVideoNodes::ioctl(int fd, unsigned long request, void* argument)
{
    QMutexLocker locker(&m_mutex);
    const auto open = m_fds.find(fd);
    if (open == m_fds.end())
        return -EBADF;
    Call call{*open, request, {}};
    if (const auto failure = m_failures.find(request); failure != m_failures.end()) {
        m_calls.append(call);
        return -*failure;
    }
    QMap<uint32_t, Control>& controls = m_nodes[*open];
    const auto find = [&controls](uint32_t id) -> Control* {
        const auto it = controls.find(id);
        return it == controls.end() ? nullptr : &*it;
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
            value->value = control->value;
            call.values.append({value->id, value->value});
        } else {
            result = -EINVAL;
        }
        break;
    }
    case VIDIOC_S_CTRL: {
        auto* value = static_cast<v4l2_control*>(argument);
        call.values.append({value->id, value->value});
        if (Control* control = find(value->id))
            control->value = value->value;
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
        for (uint32_t i = 0; i < group->count && result == 0; ++i) {
            if (!find(group->controls[i].id))
                result = -EINVAL;
        }
        for (uint32_t i = 0; i < group->count && result == 0; ++i)
            find(group->controls[i].id)->value = group->controls[i].value;
        break;
    }
    default:
        result = -ENOTTY;
    }
    m_calls.append(call);
    return result;
}

} // namespace emu
