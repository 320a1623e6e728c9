// The video/audio bar: a composite device without a UVC interface, with a
// command channel, an auxiliary channel and a settings channel over HID.
#pragma once

#include "compositedevice.h"

class BarDevice : public CompositeDevice
{
    Q_OBJECT
public:
    BarDevice(const QString& id, usb::hid::Controller* hidController, QObject* parent = nullptr);
    ~BarDevice() override;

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
};
