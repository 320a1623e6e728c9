/*
 * Runs the camera's factory commands over HID: a request is framed and written, an acknowledgement
 * is awaited, and the first byte of the reply decides success. Both commands go through
 * runStatusCommand, which writes and waits on the same device object of the Command interface.
 * From startFwUpgrade on, the overrides return fixed answers and touch no hardware.
 */
#include "cameradevice.h"

#include "cameraprotocol.h"

#include <climits>

namespace {

constexpr int kFactoryAckTimeoutMs = 100;
constexpr uint8_t kAgingComplete = 0x01;

} // namespace

CameraDevice::CameraDevice(const QString& id, usb::hid::Controller* hidController,
                           usb::uvc::Controller* uvcController, QObject* parent)
    : CompositeDevice(id, hidController, uvcController, parent)
{
    // FirmwareData lists two pages and shares each with another type: 0xFF01 with Auxiliary and
    // 0xFF00 with Command.
    m_usageTypePages = {
        {usb::hid::Command, {0xFF00}},
        {usb::hid::Auxiliary, {0xFF01}},
        {usb::hid::FirmwareData, {0xFF01, 0xFF00}},
    };
}

CameraDevice::~CameraDevice()
{
    // Runs while the object is still a CameraDevice: once this body ends, virtual calls no longer
    // reach the overrides of this class.
    beginDestruction();
}

bool CameraDevice::writeCommand(usb::hid::HIDDevice& device, const std::vector<uint8_t>& command,
                                const uint8_t* payload, int length)
{
    const camcmd::Bytes report = camcmd::frameRequest(command, payload, length);
    return hidWrite(device, report.data(), report.size());
}

bool CameraDevice::runStatusCommand(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack,
                                    const std::vector<uint8_t>& payload, const QString& label)
{
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
    if (!writeCommand(device, command, payload.data(), static_cast<int>(payload.size())))
        return false;
    const QByteArray reply = hidWaitForAck(device, ack, kFactoryAckTimeoutMs, label);
    // The empty test must come first, because at(0) needs at least one byte. A reply that starts
    // with 0x00 gives true; an empty one, or one that starts with 0x01, gives false.
    return !reply.isEmpty() && reply.at(0) == 0;
}

bool CameraDevice::executeAgingCompleteCommand()
{
    return runStatusCommand(camcmd::EXECUTE_AGING_COMPLETE, camcmd::EXECUTE_AGING_COMPLETE_ACK, {kAgingComplete},
                            QStringLiteral("EXECUTE_AGING_COMPLETE"));
}

bool CameraDevice::resetFactoryParameters()
{
    if (!runStatusCommand(camcmd::RESET_FACTORY_PARAMETERS, camcmd::RESET_FACTORY_PARAMETERS_ACK, {},
                          QStringLiteral("RESET_FACTORY_PARAMETERS")))
        return false;
    // Announced only after an acknowledgement with status 0; a failed reset has already returned
    // and announces nothing.
    emit deviceWillRestart(true);
    return true;
}

void CameraDevice::processReadData(QByteArray& data)
{
    data = camcmd::replyPayload(data);
}

// The operations below come with the camera's features; until then they
// report what a camera that does not answer would.

void CameraDevice::startFwUpgrade(const QString&)
{
}

void CameraDevice::sendFwUpgrade()
{
}

bool CameraDevice::ucProfileChangeNeedsRestart(int)
{
    return false;
}

bool CameraDevice::supportsPeopleCount() const
{
    return true;
}

QString CameraDevice::getFirmwareVersion() const
{
    return {};
}

CameraFencing* CameraDevice::getCameraFencing() const
{
    return nullptr;
}

QVariantMap CameraDevice::get_fwInfo_()
{
    return {};
}

qint32 CameraDevice::get_ucProfile_()
{
    // The lowest qint32 cannot be mistaken for a profile, since DeviceController::setUcProfile
    // lets only 0 to 255 through.
    return INT32_MIN;
}

bool CameraDevice::set_ucProfile_(const qint32&)
{
    return false;
}

qint32 CameraDevice::get_fwAutoUpdate_()
{
    return INT32_MIN;
}

bool CameraDevice::set_fwAutoUpdate_(const qint32&)
{
    return false;
}
