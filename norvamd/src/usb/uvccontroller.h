// Standard UVC class control requests for a camera's image controls, sent on
// the camera's video-control interface through a request transport.
#pragma once

#include "usb/uvctransport.h"

#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace usb::uvc {

const QLoggingCategory& uvc_();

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

// An opened video-control interface. A null `controllerInterface` means the
// open failed; copies share the one transport.
struct InterfaceDesc
{
    QString path;
    std::shared_ptr<RequestTransport> controllerInterface;
    uint8_t videoInterfaceIndex = 0;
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
// camera's request transport (V4L2 on the real system).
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

    UnitIdMap unitIds() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace usb::uvc
