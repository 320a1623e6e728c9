/*
 * Turns reads and writes of named image controls into UVC requests. Opening resolves a UVC path
 * through sysfs to a video-control interface and its unit ids, and returns a descriptor whose
 * shared VideoControl opens the capture node only when a request needs it. Later calls take that
 * descriptor, look up the control's table row, and encode or decode one field of the control's
 * data block. VideoControl guards its transport with a mutex but sends requests outside it.
 * Closing is final, so a closed descriptor has to be replaced by opening the path again.
 * Controller calls log their failures and return false or an empty descriptor.
 */
#include "usb/uvccontroller.h"

#include "core/logging.h"
#include "usb/os/linux/sysfs.h"
#include "usb/os/linux/uvcdevices.h"
#include "usb/os/linux/v4l2transport.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace usb::uvc {


namespace {

// Ids used by Impl::open() when the descriptor walk finds no camera terminal or no processing
// unit.
constexpr int kInputTerminalDefault = 1;
constexpr int kProcessingUnitDefault = 2;
// Size of every request buffer, equal to the longest wLength in the table. A longer control needs
// a larger value here, because send() passes on only a pointer and the table's length.
constexpr size_t kMaxControlLength = 8;

struct TableRow
{
    ControlProp prop;
    const char* name;
    // The selector is in the high byte: 0x0B00 is selector 0x0B. Zoom and auto white balance share
    // this value and differ only in the unit they are sent to.
    uint16_t wValue;
    uint16_t wLength;
    size_t offset;
    // Picks which entry of the unit id map the request is addressed to.
    bool onInputTerminal;
};

// The thirteen image controls. Pan and tilt are the two halves of the one
// 8-byte pan/tilt control; backlight compensation is addressed with one byte.
constexpr TableRow kControlTable[] = {
    {ZoomAbs, "ZoomAbs", 0x0B00, 2, 0, true},
    {PanAbs, "PanAbs", 0x0D00, 8, 0, true},
    {TiltAbs, "TiltAbs", 0x0D00, 8, 4, true},
    {PowerLineFrequency, "PowerLineFrequency", 0x0500, 1, 0, false},
    {AutoWhiteBalance, "AutoWhiteBalance", 0x0B00, 1, 0, false},
    {WhiteBalance, "WhiteBalance", 0x0A00, 2, 0, false},
    {BacklightComp, "BacklightComp", 0x0100, 1, 0, false},
    {Brightness, "Brightness", 0x0200, 2, 0, false},
    {Contrast, "Contrast", 0x0300, 2, 0, false},
    {Hue, "Hue", 0x0600, 2, 0, false},
    {Saturation, "Saturation", 0x0700, 2, 0, false},
    {Sharpness, "Sharpness", 0x0800, 2, 0, false},
    {Gamma, "Gamma", 0x0900, 2, 0, false},
};

// Null for a number outside the table, which a ControlProp can hold because its underlying type is
// fixed. Callers use that as the test for a known control.
const TableRow* rowOf(ControlProp prop)
{
    for (const TableRow& row : kControlTable) {
        if (row.prop == prop)
            return &row;
    }
    return nullptr;
}

bool isPanTilt(ControlProp prop)
{
    return prop == PanAbs || prop == TiltAbs;
}

// Bytes of one value inside the control's data: half of pan/tilt, else all of it.
size_t fieldBytes(const ControlInfo& info)
{
    return isPanTilt(info.prop) ? info.wLength / 2 : info.wLength;
}

// Brightness and hue are signed 16-bit controls in the USB Video Class.
bool isSigned16(ControlProp prop)
{
    return prop == Brightness || prop == Hue;
}

int32_t decodeField(const ControlInfo& info, const uint8_t* data)
{
    // Pan covers bytes 0 to 3 of its block and tilt bytes 4 to 7; a two-byte control covers bytes
    // 0 and 1.
    const size_t count = fieldBytes(info);
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(data[info.offset + i]) << (8 * i);
    // Brightness bytes FE FF assemble to 65534, and the 16-bit cast makes that -2; the same bytes
    // for contrast stay 65534. Pan and tilt fill all 32 bits, so the plain conversion below keeps
    // their sign.
    if (count == 2 && isSigned16(info.prop))
        return static_cast<int16_t>(value);
    return static_cast<int32_t>(value);
}

// Touches only the control's own field, which lets setValue() put pan and tilt into one buffer
// with two calls. Only the low bytes are kept: 70000 in a two-byte control is stored as 4464, so
// values are expected to be in range already.
void encodeField(const ControlInfo& info, int32_t value, uint8_t* data)
{
    const size_t count = fieldBytes(info);
    for (size_t i = 0; i < count; ++i)
        data[info.offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

using Buffer = std::array<uint8_t, kMaxControlLength>;

} // namespace

QString propToString(ControlProp prop)
{
    const TableRow* row = rowOf(prop);
    return row ? QString::fromLatin1(row->name) : QStringLiteral("Unknown");
}

bool isKnownControl(ControlProp prop)
{
    return rowOf(prop) != nullptr;
}

ControlInfo getControlInfo(ControlProp prop, UnitIdMap unitIds)
{
    ControlInfo info;
    info.prop = prop;
    // An unknown control keeps the zero length and unit of a default ControlInfo, which is why
    // controlFor() tests the control first. A key absent from `unitIds` gives unit id 0.
    if (const TableRow* row = rowOf(prop)) {
        info.wValue = row->wValue;
        info.wLength = row->wLength;
        info.offset = row->offset;
        info.unitId = unitIds.value(row->onInputTerminal ? kInputTerminalKey : kProcessingUnitKey);
    }
    return info;
}

QString requestFailedMessage(const QString& operation, ControlProp prop, int code)
{
    // glibc's strerrordesc_np returns null for a number it does not know. Such a code, like code
    // 0, leaves the text after the colon empty.
    const char* text = code != 0 ? strerrordesc_np(code) : nullptr;
    return QStringLiteral("%1 failed for %2: %3")
        .arg(operation)
        .arg(propToString(prop))
        .arg(text ? QString::fromUtf8(text) : QString());
}

QString valueMessage(const QString& label, ControlProp prop, int value)
{
    return QStringLiteral("%1 %2: %3").arg(label).arg(propToString(prop)).arg(value);
}

// Only stores its arguments: nothing is looked up or opened until the first controlRequest().
VideoControl::VideoControl(QString interfaceFolder, int terminalId, int processingUnitId,
                           TransportFactory openTransport)
    : m_interfaceFolder(std::move(interfaceFolder))
    , m_terminalId(terminalId)
    , m_processingUnitId(processingUnitId)
    , m_openTransport(std::move(openTransport))
{
}

bool VideoControl::isOpen() const
{
    // Tells whether a transport is held right now. False can also mean that no request was made
    // yet or that the last one lost the node, so it does not imply close() was called.
    QMutexLocker locker(&m_mutex);
    return m_transport != nullptr;
}

void VideoControl::close()
{
    // Declared before the locker so that it is destroyed after it: if this is the last reference,
    // the transport is torn down with the mutex already released.
    std::shared_ptr<RequestTransport> closing;
    QMutexLocker locker(&m_mutex);
    m_closed = true;
    // A request under way keeps its own reference: the node closes when it ends.
    closing.swap(m_transport);
}

int VideoControl::controlRequest(Request& request)
{
    std::shared_ptr<RequestTransport> transport;
    {
        QMutexLocker locker(&m_mutex);
        // Checked under the same lock that close() takes, so a request that comes after close()
        // cannot open the node again.
        if (m_closed)
            return ENODEV;
        if (!m_transport) {
            // The node is looked up on each attempt, not remembered, since it can appear late or
            // come back under another name.
            CameraNode node{os::captureNode(m_interfaceFolder), m_terminalId, m_processingUnitId};
            // Stands when the lookup finds no node, in which case the factory is not called at
            // all.
            int error = ENODEV;
            if (!node.videoNode.isEmpty())
                m_transport = m_openTransport(node, error);
            if (!m_transport) {
                qCDebug(uvc_) << "Can't open video node" << node.videoNode << ":" << error;
                // A factory that fails without setting an error would otherwise return 0, which
                // callers take as success.
                return error != 0 ? error : ENODEV;
            }
        }
        // The local reference keeps the transport alive while the request runs without the lock.
        // close() and isOpen() therefore do not have to wait for the camera to answer.
        transport = m_transport;
    }
    const int result = transport->controlRequest(request);
    // Only a vanished node drops the transport; after other errors it stays open and the next
    // request uses it again.
    if (result == ENODEV) {
        QMutexLocker locker(&m_mutex);
        // Another thread may have dropped this transport and opened a new one in the meantime. The
        // comparison keeps that newer one from being thrown away.
        if (m_transport == transport)
            m_transport.reset();
    }
    return result;
}

// Does the work behind Controller, which forwards to it. It is both a QObject child of the
// controller and owned by its unique_ptr; the pointer is destroyed first and the child then leaves
// its parent's list, so it is deleted once.
class Controller::Impl : public QObject
{
public:
    Impl(QObject* parent, Environment environment)
        : QObject(parent)
        , m_environment(std::move(environment))
    {
        // Filled in once here, so that each VideoControl receives a factory it can call without
        // testing it.
        if (!m_environment.openTransport)
            m_environment.openTransport = os::v4l2TransportFactory();
    }

    InterfaceDesc open(const QString& path)
    {
        // The one device of that path, found by its location first (uvcdevices.h).
        const QString device = os::deviceFolderForUvcPath(m_environment.sysfsRoot, path);
        const std::optional<os::VideoControlFunction> function =
            device.isEmpty() ? std::nullopt : os::findVideoControl(device);
        bool ok = false;
        const int number = function ? os::interfaceNumber(function->interfaceFolder, &ok) : 0;
        // An unknown path logs only the final message. A device without a video-control function,
        // or an interface without a readable number, logs its own reason first.
        if (!device.isEmpty() && !function) {
            qCWarning(uvc_) << "No next interface";
            qCWarning(uvc_) << "Can't get UVC interface.";
        } else if (function && !ok) {
            qCWarning(uvc_) << "GetInterfaceNumber failed:" << ENOENT;
        }
        if (function && ok) {
            // The units of this camera alone; a camera that declares none keeps the usual ids.
            const os::VideoControlUnits units = os::walkVideoControlDescriptors(function->classDescriptors);
            InterfaceDesc desc;
            desc.path = path;
            // Goes into the low byte of wIndex in send(), hence the eight bits.
            desc.videoInterfaceIndex = static_cast<uint8_t>(number);
            desc.unitIds.insert(kInputTerminalKey, units.cameraTerminalId.value_or(kInputTerminalDefault));
            desc.unitIds.insert(kProcessingUnitKey, units.processingUnitId.value_or(kProcessingUnitDefault));
            // The VideoControl gets the same two ids that send() puts into wIndex. The V4L2
            // transport recognises a unit by comparing them, so the two must not diverge.
            desc.controllerInterface = std::make_shared<VideoControl>(
                function->interfaceFolder, desc.unitIds.value(kInputTerminalKey),
                desc.unitIds.value(kProcessingUnitKey), m_environment.openTransport);
            return desc;
        }
        qCWarning(uvc_) << "Can't find device with path" << path;
        return {};
    }

    bool getRange(InterfaceDesc& desc, Range* range, ControlProp prop)
    {
        std::optional<ControlInfo> info = controlFor(desc, prop);
        if (!info)
            return false;
        Buffer max{}, min{}, res{};
        // All three requests are sent before a result is checked, and the first failure in the
        // order GetMax, GetMin, GetRes is the one logged. `range` is written only when all three
        // succeeded.
        const int maxResult = send(desc, *info, GET_MAX, max.data());
        const int minResult = send(desc, *info, GET_MIN, min.data());
        const int resResult = send(desc, *info, GET_RES, res.data());
        const std::pair<const char*, int> results[] = {{"GetMax", maxResult}, {"GetMin", minResult}, {"GetRes", resResult}};
        for (const auto& [label, result] : results) {
            if (result != 0) {
                qCWarning(uvc_) << requestFailedMessage(QLatin1String(label), prop, result);
                return false;
            }
        }
        range->min = decodeField(*info, min.data());
        range->max = decodeField(*info, max.data());
        range->step = decodeField(*info, res.data());
        if (uvc_().isDebugEnabled()) {
            qCDebug(uvc_).noquote() << QStringLiteral("getRange,[CSV]: %1,%2,%3,%4")
                                           .arg(propToString(prop))
                                           .arg(range->min)
                                           .arg(range->max)
                                           .arg(range->step);
        }
        return true;
    }

    bool getValue(InterfaceDesc& desc, int32_t* value, ControlProp prop) { return readOne(desc, value, prop, GET_CUR, QStringLiteral("Get")); }

    bool getDefault(InterfaceDesc& desc, int32_t* value, ControlProp prop) { return readOne(desc, value, prop, GET_DEF, QStringLiteral("GetDef")); }

    bool setValue(InterfaceDesc& desc, int32_t value, ControlProp prop)
    {
        std::optional<ControlInfo> info = controlFor(desc, prop);
        if (!info)
            return false;
        Buffer data{};
        if (isPanTilt(prop)) {
            // Pan and tilt are written together: keep the other axis where it is.
            // Without its current value nothing is sent, so the camera never
            // moves an axis nobody asked to move.
            const ControlProp other = prop == PanAbs ? TiltAbs : PanAbs;
            // This read also goes to the camera, so a pan or tilt write is two requests, and a
            // failure of the first is already logged by readOne().
            int32_t otherValue = 0;
            if (!getValue(desc, &otherValue, other))
                return false;
            encodeField(getControlInfo(other, desc.unitIds), otherValue, data.data());
        }
        // Setting pan to 3600 while tilt is 7200 sends 10 0E 00 00 20 1C 00 00: pan in the first
        // half, the tilt just read in the second.
        encodeField(*info, value, data.data());
        const int result = send(desc, *info, SET_CUR, data.data());
        if (result != 0) {
            qCWarning(uvc_) << requestFailedMessage(QStringLiteral("Set"), prop, result);
            return false;
        }
        if (uvc_().isDebugEnabled())
            qCDebug(uvc_) << valueMessage(QStringLiteral("Set"), prop, value);
        return true;
    }

    bool setToDefault(InterfaceDesc& desc, ControlProp prop)
    {
        if (!desc.controllerInterface) {
            qCWarning(uvc_) << "Invalid handle.";
            return false;
        }
        // The default comes from the camera and is written like any other value, so resetting tilt
        // leaves pan where it is.
        int32_t value = 0;
        if (!getDefault(desc, &value, prop))
            return false;
        return setValue(desc, value, prop);
    }

private:
    // The wire record of `prop` for an opened interface; nothing when the
    // request cannot be made (reported here).
    std::optional<ControlInfo> controlFor(const InterfaceDesc& desc, ControlProp prop) const
    {
        // The handle is tested first: an empty descriptor from a failed open ends here, before
        // send() would dereference its null controllerInterface.
        if (!desc.controllerInterface) {
            qCWarning(uvc_) << "Invalid handle.";
            return std::nullopt;
        }
        if (!isKnownControl(prop)) {
            qCWarning(uvc_) << "Unknown control:" << static_cast<int>(prop);
            return std::nullopt;
        }
        return getControlInfo(prop, desc.unitIds);
    }

    static int send(InterfaceDesc& desc, const ControlInfo& info, uint8_t bRequest, uint8_t* data)
    {
        Request request;
        // SET_CUR is the only write; every other request code is sent as a read. `data` must have
        // room for info.wLength bytes.
        request.bmRequestType = bRequest == SET_CUR ? kRequestTypeSet : kRequestTypeGet;
        request.bRequest = bRequest;
        request.wValue = info.wValue;
        // Unit id in the high byte, interface number in the low one: unit 2 on interface 0 gives
        // 0x0200.
        request.wIndex = static_cast<uint16_t>(((info.unitId & 0xFF) << 8) | desc.videoInterfaceIndex);
        request.wLength = info.wLength;
        request.data = data;
        return desc.controllerInterface->controlRequest(request);
    }

    // Shared by getValue() and getDefault(), which differ only in request code and log label.
    // `value` is left untouched on failure.
    bool readOne(InterfaceDesc& desc, int32_t* value, ControlProp prop, uint8_t bRequest, const QString& label)
    {
        std::optional<ControlInfo> info = controlFor(desc, prop);
        if (!info)
            return false;
        Buffer data{};
        if (const int result = send(desc, *info, bRequest, data.data()); result != 0) {
            qCWarning(uvc_) << requestFailedMessage(label, prop, result);
            return false;
        }
        *value = decodeField(*info, data.data());
        if (uvc_().isDebugEnabled())
            qCDebug(uvc_) << valueMessage(label, prop, *value);
        return true;
    }

    Environment m_environment;
};

Controller::Controller(QObject* parent, Environment environment)
    : QObject(parent)
    , d(std::make_unique<Impl>(this, std::move(environment)))
{
}

// Defined here because the unique_ptr can delete Impl only where that class is complete.
Controller::~Controller() = default;

InterfaceDesc Controller::open(const QString& path)
{
    return d->open(path);
}

void Controller::close(InterfaceDesc& desc)
{
    // The video-control function is shared by the descriptor's copies: closed for all of them.
    if (desc.controllerInterface)
        desc.controllerInterface->close();
}

// The public methods take the control before the value or range, the Impl methods after it.
bool Controller::getRange(InterfaceDesc& desc, ControlProp prop, Range* range)
{
    return d->getRange(desc, range, prop);
}

bool Controller::getValue(InterfaceDesc& desc, ControlProp prop, int* value)
{
    return d->getValue(desc, value, prop);
}

bool Controller::setValue(InterfaceDesc& desc, ControlProp prop, int value)
{
    return d->setValue(desc, value, prop);
}

bool Controller::resetValue(InterfaceDesc& desc, ControlProp prop)
{
    return d->setToDefault(desc, prop);
}

} // namespace usb::uvc
