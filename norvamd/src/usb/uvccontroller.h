// Standard UVC class control requests for a camera's image controls, sent on
// the camera's video-control interface through a request transport.
#pragma once

#include "usb/uvctransport.h"

#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace usb::uvc {


enum ControlProp : int32_t {
    ZoomAbs = 0,
    PanAbs = 1,
    TiltAbs = 2,
    PowerLineFrequency = 3,
    AutoWhiteBalance = 4,
    WhiteBalance = 5,
    BacklightComp = 6,
    Brightness = 7,
    Contrast = 8,
    Hue = 9,
    Saturation = 10,
    Sharpness = 11,
    Gamma = 12,
};

// How one control is addressed on the wire.
struct ControlInfo
{
    ControlProp prop = ZoomAbs;
    uint16_t wValue = 0;  // selector << 8
    uint16_t wLength = 0; // length of the whole control's data block
    size_t offset = 0;    // where this property's value begins in the block
    int32_t unitId = 0;   // owning unit or terminal
};

inline const QString kInputTerminalKey = QStringLiteral("UVC_INPUT_TERMINAL_ID");
inline const QString kProcessingUnitKey = QStringLiteral("UVC_PROCESSING_UNIT_ID");

using UnitIdMap = QMap<QString, int>;

// A camera's video-control function on Linux. The kernel's video driver owns
// it, and requests reach it through the camera's capture node, which appears
// after the USB device (when the driver binds) and may be opened only once
// udev has granted access. So the node is looked up and opened when a request
// needs it, and a failure is tried again by the next request. Once open, the
// node stays open until the function is closed: uvcvideo listens to the
// camera's status endpoint only while some handle has the node open, and
// passes what the camera announces there only to the handles open then (the
// transport needs them, v4l2transport.h). The camera does not suspend
// meanwhile.
class VideoControl
{
public:
    VideoControl(QString interfaceFolder, int terminalId, int processingUnitId, TransportFactory openTransport);

    // Sends one request, opening the node first when needed: 0 or an errno value. A node gone (ENODEV) is
    // looked up again by the next request.
    int controlRequest(Request& request);
    bool isOpen() const;
    // Closes the node; no request opens it again.
    void close();

private:
    const QString m_interfaceFolder;
    const int m_terminalId;
    const int m_processingUnitId;
    const TransportFactory m_openTransport;
    mutable QMutex m_mutex;
    bool m_closed = false;
    std::shared_ptr<RequestTransport> m_transport;
};

// An opened video-control interface. A null `controllerInterface` means the
// open failed; copies share the one video-control function.
struct InterfaceDesc
{
    QString path;
    std::shared_ptr<VideoControl> controllerInterface;
    uint8_t videoInterfaceIndex = 0;
    // This camera's camera terminal and processing unit, from its own
    // descriptors: every camera keeps its own.
    UnitIdMap unitIds;
};

struct Range
{
    int32_t min = 0;
    int32_t max = 0;
    int32_t step = 0;
};

QString propToString(ControlProp prop);
bool isKnownControl(ControlProp prop);
// The wire record of a control; only the thirteen known controls have one.
ControlInfo getControlInfo(ControlProp prop, UnitIdMap unitIds);
// "%1 failed for %2: %3": operation, control name, the system's text for `code`.
QString requestFailedMessage(const QString& operation, ControlProp prop, int code);
// "%1 %2: %3": label, control name, value.
QString valueMessage(const QString& label, ControlProp prop, int value);

// Where the controller finds cameras: the sysfs tree and the way to open a
// camera's capture node (V4L2 on the real system).
struct Environment
{
    QString sysfsRoot = QStringLiteral("/sys");
    TransportFactory openTransport; // empty: the V4L2 transport
};

class Controller : public QObject
{
    Q_OBJECT
public:
    explicit Controller(QObject* parent = nullptr, Environment environment = {});
    ~Controller() override;

    InterfaceDesc open(const QString& path);
    void close(InterfaceDesc& desc);

    bool getRange(InterfaceDesc& desc, ControlProp prop, Range* range);
    bool getValue(InterfaceDesc& desc, ControlProp prop, int* value);
    bool setValue(InterfaceDesc& desc, ControlProp prop, int value);
    bool resetValue(InterfaceDesc& desc, ControlProp prop);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace usb::uvc
