// Emulated UVC image controls: a control store that answers UVC class control
// requests as a camera does, decoding them from their wire values.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace emu {

// The request codes of the USB Video Class, as they go over the wire.
namespace uvcwire {
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;
constexpr uint8_t kGetRes = 0x84;
constexpr uint8_t kGetLen = 0x85;
constexpr uint8_t kGetInfo = 0x86;
constexpr uint8_t kGetDef = 0x87;
// The bits of a control's GET_INFO answer.
constexpr uint8_t kInfoGet = 0x01;
constexpr uint8_t kInfoSet = 0x02;
constexpr uint8_t kInfoAutoUpdate = 0x08;
constexpr uint8_t kTypeSet = 0x21; // host to device, class, interface
constexpr uint8_t kTypeGet = 0xA1; // device to host, class, interface
} // namespace uvcwire

// One class control request: the setup fields and wLength bytes of data.
struct UvcRequest
{
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    uint8_t* data = nullptr;
};

// cur/min/max/res/def of every (unit, selector), as the bytes a camera returns.
class UvcControlStore
{
public:
    struct Control
    {
        QByteArray cur, min, max, res, def;
    };

    struct LoggedRequest
    {
        uint8_t bmRequestType;
        uint8_t bRequest;
        uint16_t wValue;
        uint16_t wIndex;
        uint16_t wLength;
        QByteArray data; // sent (SET) or returned (GET)
        int result;
    };

    void setControl(int unit, int selector, const Control& control);
    Control control(int unit, int selector) const;
    // What a control's GET_INFO answers: GET and SET unless set otherwise.
    void setInfo(int unit, int selector, uint8_t info);
    uint8_t info(int unit, int selector) const;
    // Requests of this kind fail with `error`; unit and selector -1 match any.
    void failRequest(uint8_t bRequest, int error = 5 /* EIO */, int unit = -1, int selector = -1);
    void clearFailures();
    // The number of the video-control interface (the low byte of wIndex).
    void setInterfaceNumber(int number);

    // Every request answered, in order, while requests are recorded (the default).
    QList<LoggedRequest> requests() const;
    void clearRequests();
    // Off, no request is recorded and the record so far goes: for a run of thousands of plugs that reads none (a
    // soak, a benchmark of the program's memory), where the record would grow with every request.
    void setRequestsRecorded(bool recorded);

    // The hold switch: while on, every request waits, unanswered, until the
    // switch is turned off; then each is answered as it would have been.
    void setHeld(bool held);
    // Requests waiting for the release.
    int heldCount() const;

    // Answers one request: 0, or an errno value (EPIPE for a request the
    // camera stalls: an unknown control, code or direction, another interface).
    int handle(UvcRequest& request);

private:
    struct Failure
    {
        uint8_t bRequest;
        int error, unit, selector;
    };
    mutable QMutex m_mutex;
    QMap<QPair<int, int>, Control> m_controls;
    QMap<QPair<int, int>, uint8_t> m_info;
    QList<Failure> m_failures;
    QList<LoggedRequest> m_requests;
    bool m_recordRequests = true;
    int m_interfaceNumber = 0;
    // The hold switch, apart from the store's lock.
    mutable std::mutex m_holdMutex;
    std::condition_variable m_released;
    bool m_held = false;
    int m_waiting = 0;
};

} // namespace emu
