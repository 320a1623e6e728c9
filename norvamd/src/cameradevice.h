// The camera: a composite device that speaks the camera's HID command
// protocol (7-byte request headers, 5-byte acknowledgement prefixes, reports
// of at least 64 bytes) on its Command collection.
#pragma once

#include "compositedevice.h"

#include <cstdint>
#include <vector>

class CameraDevice : public CompositeDevice
{
    Q_OBJECT
public:
    CameraDevice(const QString& id, usb::hid::Controller* hidController, usb::uvc::Controller* uvcController,
                 QObject* parent = nullptr);
    ~CameraDevice() override;

    // Frames one request (header, payload length in byte 5, payload, zero fill
    // to 64 bytes) and writes it; reads nothing.
    bool writeCommand(usb::hid::HIDDevice& device, const std::vector<uint8_t>& command, const uint8_t* payload,
                      int length);

    bool executeAgingCompleteCommand();
    bool resetFactoryParameters();

    void startFwUpgrade(const QString& path) override;
    void sendFwUpgrade() override;
    bool ucProfileChangeNeedsRestart(int ucProfile) override;
    bool supportsPeopleCount() const override;
    QString getFirmwareVersion() const override;
    CameraFencing* getCameraFencing() const override;
    QVariantMap get_fwInfo_() override;
    qint32 get_ucProfile_() override;
    bool set_ucProfile_(const qint32& value) override;
    qint32 get_fwAutoUpdate_() override;
    bool set_fwAutoUpdate_(const qint32& value) override;
    // Cuts an acknowledged reply down to its payload: bytes 7 to 62.
    void processReadData(QByteArray& data) override;

private:
    // One request on the Command collection and the status byte of its answer:
    // true when the camera acknowledged with status 0.
    bool runStatusCommand(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack,
                          const std::vector<uint8_t>& payload, const QString& label);
};
