// The emulated UVC controls behind the product's two UVC seams: the control
// store as the UVC request transport, and a table of V4L2 controls per video
// node behind the V4L2 transport's system calls. These are the only emulator
// parts that know the product's interfaces.
#pragma once

#include "uvcstore.h"

#include "usb/os/linux/v4l2transport.h"
#include "usb/uvctransport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSet>

#include <cstdint>
#include <memory>

namespace emu {

// The store as the transport of a camera: each request is handed over field by field.
std::shared_ptr<usb::uvc::RequestTransport> transportFor(const std::shared_ptr<UvcControlStore>& store);
// A transport factory that hands out the store for every camera node.
usb::uvc::TransportFactory transportFactoryFor(const std::shared_ptr<UvcControlStore>& store);

// V4L2 controls by video node and control id, served through the transport's
// system calls. A node answers once it has a control or was added; until then
// opening it fails with ENOENT.
//
// As uvcvideo (Linux 6.1) does, the driver keeps the value it read first (or
// wrote last) of a control that the camera does not mark AutoUpdate and
// serves that from then on; an AutoUpdate control is read from the camera
// every time. A change the camera makes by itself reaches the handles that
// subscribed to the control (VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_CTRL) as an
// event, the latest one per control and handle; with no handle open the
// driver does not listen to the camera, and the change goes unannounced.
class FakeVideoNodes : public usb::os::VideoNodeIo
{
public:
    struct Control
    {
        int32_t value = 0, minimum = 0, maximum = 0, step = 1, defaultValue = 0;
        bool autoUpdate = false;
    };
    struct Call
    {
        QByteArray node;
        unsigned long request;
        QList<QPair<uint32_t, int32_t>> values; // control ids and values passed or returned
    };

    void addNode(const QByteArray& node);
    void setControl(const QByteArray& node, uint32_t id, const Control& control);
    // The control as the camera has it.
    Control control(const QByteArray& node, uint32_t id) const;
    // The camera moves the control to `value` by itself, and announces it on its status endpoint when `announce`.
    void changeOnCamera(const QByteArray& node, uint32_t id, int32_t value, bool announce = true);
    // Opening the node fails with `error` (EACCES before udev grants access,
    // say); 0 lets it open again.
    void setOpenError(const QByteArray& node, int error);
    void failIoctl(unsigned long request, int error);
    QList<Call> calls() const;
    void clearCalls();
    // File descriptors open now, on any node.
    int openCount() const;
    // Successful opens so far.
    int opens() const;

    int open(const QByteArray& path) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void close(int fd) override;

private:
    struct Handle
    {
        QByteArray node;
        QSet<uint32_t> subscribed;
        QMap<uint32_t, int32_t> events; // control id to the value announced last, not yet taken
    };

    mutable QMutex m_mutex;
    QMap<QByteArray, QMap<uint32_t, Control>> m_nodes;
    QMap<QByteArray, QMap<uint32_t, int32_t>> m_driverValues; // what the driver serves of controls not AutoUpdate
    QMap<QByteArray, int> m_openErrors;
    QMap<unsigned long, int> m_failures;
    QMap<int, Handle> m_fds;
    QList<Call> m_calls;
    int m_nextFd = 3;
    int m_opens = 0;
};

} // namespace emu
