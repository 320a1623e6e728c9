#include "uvcstore.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>

namespace emu {

// --- UvcControlStore ----------------------------------------------------------

void UvcControlStore::setControl(int unit, int selector, const Control& control)
{
    QMutexLocker locker(&m_mutex);
    m_controls[{unit, selector}] = control;
}

UvcControlStore::Control UvcControlStore::control(int unit, int selector) const
{
    QMutexLocker locker(&m_mutex);
    return m_controls.value({unit, selector});
}

void UvcControlStore::failRequest(uint8_t bRequest, int error, int unit, int selector)
{
    QMutexLocker locker(&m_mutex);
    m_failures.append({bRequest, error, unit, selector});
}

void UvcControlStore::clearFailures()
{
    QMutexLocker locker(&m_mutex);
    m_failures.clear();
}

QList<UvcControlStore::LoggedRequest> UvcControlStore::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

void UvcControlStore::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
}

int UvcControlStore::controlRequest(usb::uvc::Request& request)
{
    QMutexLocker locker(&m_mutex);
    const int unit = request.wIndex >> 8;
    const int selector = request.wValue >> 8;
    LoggedRequest logged{request.bmRequestType, request.bRequest, request.wValue, request.wIndex, request.wLength, {}, 0};

    const auto log = [&](int result, const QByteArray& data) {
        logged.result = result;
        logged.data = data;
        m_requests.append(logged);
        return result;
    };

    for (const Failure& failure : m_failures) {
        if (failure.bRequest == request.bRequest && (failure.unit < 0 || failure.unit == unit)
            && (failure.selector < 0 || failure.selector == selector))
            return log(failure.error, {});
    }
    const auto it = m_controls.find({unit, selector});
    if (it == m_controls.end())
        return log(EPIPE, {}); // the device stalls a request for a control it lacks

    if (request.bRequest == usb::uvc::SET_CUR) {
        const QByteArray data(reinterpret_cast<const char*>(request.data), request.wLength);
        it->cur = data;
        return log(0, data);
    }
    QByteArray source;
    switch (request.bRequest) {
    case usb::uvc::GET_CUR: source = it->cur; break;
    case usb::uvc::GET_MIN: source = it->min; break;
    case usb::uvc::GET_MAX: source = it->max; break;
    case usb::uvc::GET_RES: source = it->res; break;
    case usb::uvc::GET_DEF: source = it->def; break;
    default: return log(EPIPE, {});
    }
    source = source.leftJustified(request.wLength, '\0', true);
    std::memcpy(request.data, source.constData(), request.wLength);
    return log(0, source);
}

usb::uvc::TransportFactory UvcControlStore::factoryFor(const std::shared_ptr<UvcControlStore>& store)
{
    return [store](const usb::uvc::CameraNode&) -> std::shared_ptr<usb::uvc::RequestTransport> { return store; };
}

// --- FakeVideoNode ------------------------------------------------------------

FakeVideoNode::FakeVideoNode(QByteArray path)
    : m_path(std::move(path))
{
}

void FakeVideoNode::setControl(uint32_t id, const Control& control)
{
    QMutexLocker locker(&m_mutex);
    m_controls[id] = control;
}

FakeVideoNode::Control FakeVideoNode::control(uint32_t id) const
{
    QMutexLocker locker(&m_mutex);
    return m_controls.value(id);
}

void FakeVideoNode::failIoctl(unsigned long request, int error)
{
    QMutexLocker locker(&m_mutex);
    m_failures[request] = error;
}

QList<FakeVideoNode::Call> FakeVideoNode::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

int FakeVideoNode::openCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_open;
}

int FakeVideoNode::open(const QByteArray& path)
{
    QMutexLocker locker(&m_mutex);
    if (path != m_path)
        return -ENOENT;
    ++m_open;
    return 3;
}

void FakeVideoNode::close(int)
{
    QMutexLocker locker(&m_mutex);
    --m_open;
}

int FakeVideoNode::ioctl(int, unsigned long request, void* argument)
{
    QMutexLocker locker(&m_mutex);
    Call call{request, {}};
    if (const auto failure = m_failures.find(request); failure != m_failures.end()) {
        m_calls.append(call);
        return -*failure;
    }
    const auto find = [this](uint32_t id) -> Control* {
        const auto it = m_controls.find(id);
        return it == m_controls.end() ? nullptr : &*it;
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
