// Emulated UVC controls: a control store behind the UVC request transport, and
// a table of V4L2 controls behind the V4L2 transport's system calls.
#pragma once

#include "usb/os/linux/v4l2transport.h"
#include "usb/uvctransport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>

#include <cstdint>
#include <memory>

namespace emu {

// cur/min/max/res/def of every (unit, selector), as the bytes a camera returns.
class UvcControlStore : public usb::uvc::RequestTransport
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
    // Requests of this kind fail with `error`; unit and selector -1 match any.
    void failRequest(uint8_t bRequest, int error = 5 /* EIO */, int unit = -1, int selector = -1);
    void clearFailures();

    QList<LoggedRequest> requests() const;
    void clearRequests();

    int controlRequest(usb::uvc::Request& request) override;

    // A transport factory that hands out this store for every camera.
    static usb::uvc::TransportFactory factoryFor(const std::shared_ptr<UvcControlStore>& store);

private:
    struct Failure
    {
        uint8_t bRequest;
        int error, unit, selector;
    };
    mutable QMutex m_mutex;
    QMap<QPair<int, int>, Control> m_controls;
    QList<Failure> m_failures;
    QList<LoggedRequest> m_requests;
};

// V4L2 controls by id, served through the transport's system calls.
class FakeVideoNode : public usb::os::VideoNodeIo
{
public:
    struct Control
    {
        int32_t value = 0, minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    };
    struct Call
    {
        unsigned long request;
        QList<QPair<uint32_t, int32_t>> values; // control ids and values passed or returned
    };

    explicit FakeVideoNode(QByteArray path = "/dev/video0");

    void setControl(uint32_t id, const Control& control);
    Control control(uint32_t id) const;
    void failIoctl(unsigned long request, int error);
    QList<Call> calls() const;
    int openCount() const;

    int open(const QByteArray& path) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void close(int fd) override;

private:
    mutable QMutex m_mutex;
    QByteArray m_path;
    QMap<uint32_t, Control> m_controls;
    QMap<unsigned long, int> m_failures;
    QList<Call> m_calls;
    int m_open = 0;
};

} // namespace emu
