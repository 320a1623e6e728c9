/*
 * Keeps the bytes of each control, the failures to inject and a log of requests, and answers class
 * control requests from them. handle() first waits out the hold switch, then checks the request's
 * header, the listed failures and the control table in that order; the first check that refuses
 * gives the result. The tables share m_mutex, while the hold switch has a mutex of its own, so the
 * store can still be read and changed while requests wait.
 */
#include "uvcstore.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstring>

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

void UvcControlStore::setInfo(int unit, int selector, uint8_t info)
{
    QMutexLocker locker(&m_mutex);
    m_info[{unit, selector}] = info;
}

uint8_t UvcControlStore::info(int unit, int selector) const
{
    QMutexLocker locker(&m_mutex);
    return m_info.value({unit, selector}, uvcwire::kInfoGet | uvcwire::kInfoSet);
}

// Entries add up and handle() takes the first that matches, so a later call for the same request
// does not replace an earlier error.
void UvcControlStore::failRequest(uint8_t bRequest, int error, int unit, int selector)
{
    QMutexLocker locker(&m_mutex);
    m_failures.append({bRequest, error, unit, selector});
}

void UvcControlStore::setInterfaceNumber(int number)
{
    QMutexLocker locker(&m_mutex);
    m_interfaceNumber = number;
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

void UvcControlStore::setRequestsRecorded(bool recorded)
{
    QMutexLocker locker(&m_mutex);
    m_recordRequests = recorded;
    if (!recorded)
        m_requests.clear();
}

void UvcControlStore::setHeld(bool held)
{
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_held = held;
    }
    // Notified after the mutex is let go, so the woken requests need not block on it again.
    if (!held)
        m_released.notify_all();
}

int UvcControlStore::heldCount() const
{
    std::lock_guard<std::mutex> lock(m_holdMutex);
    return m_waiting;
}

int UvcControlStore::handle(UvcRequest& request)
{
    {
        std::unique_lock<std::mutex> hold(m_holdMutex);
        if (m_held) {
            // Counted under the mutex that the wait then releases, so a request that heldCount()
            // reports is already waiting.
            ++m_waiting;
            m_released.wait(hold, [this] { return !m_held; });
            --m_waiting;
        }
    }
    QMutexLocker locker(&m_mutex);
    // The high bytes name the target: wIndex 0x0200 with wValue 0x0400 is unit 2, selector 4, on
    // interface 0.
    const int unit = request.wIndex >> 8;
    const int selector = request.wValue >> 8;
    LoggedRequest logged{request.bmRequestType, request.bRequest, request.wValue, request.wIndex, request.wLength, {}, 0};

    const auto log = [&](int result, const QByteArray& data) {
        logged.result = result;
        logged.data = data;
        if (m_recordRequests)
            m_requests.append(logged);
        return result;
    };

    using namespace uvcwire;
    const bool isSet = request.bRequest == kSetCur;
    if (request.bmRequestType != (isSet ? kTypeSet : kTypeGet) || (request.wIndex & 0xFF) != m_interfaceNumber
        || (request.wValue & 0xFF) != 0)
        return log(EPIPE, {});
    // Looked at before the control table, so a failure can also be set for a control the store
    // lacks.
    for (const Failure& failure : m_failures) {
        if (failure.bRequest == request.bRequest && (failure.unit < 0 || failure.unit == unit)
            && (failure.selector < 0 || failure.selector == selector))
            return log(failure.error, {});
    }
    const auto it = m_controls.find({unit, selector});
    if (it == m_controls.end())
        return log(EPIPE, {}); // the device stalls a request for a control it lacks

    if (isSet) {
        const QByteArray data(reinterpret_cast<const char*>(request.data), request.wLength);
        it->cur = data;
        return log(0, data);
    }
    QByteArray source;
    switch (request.bRequest) {
    case kGetCur: source = it->cur; break;
    case kGetMin: source = it->min; break;
    case kGetMax: source = it->max; break;
    case kGetRes: source = it->res; break;
    case kGetDef: source = it->def; break;
    default: return log(EPIPE, {});
    }
    // Cut or padded with zeros to exactly wLength bytes, which the copy below reads: a 2-byte
    // value asked for with wLength 4 ends in two zeros.
    source = source.leftJustified(request.wLength, '\0', true);
    std::memcpy(request.data, source.constData(), request.wLength);
    return log(0, source);
}

} // namespace emu
