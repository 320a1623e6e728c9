/*
 * Sets up the bar as a composite device without a UVC controller and maps its three HID channels
 * to their usage pages. The other overrides return fixed answers without any device traffic.
 */
#include "bardevice.h"

#include <climits>

BarDevice::BarDevice(const QString& id, usb::hid::Controller* hidController, QObject* parent)
    : CompositeDevice(id, hidController, nullptr, parent)
{
    m_usageTypePages = {
        {usb::hid::Command, {0xFF00}},
        {usb::hid::Auxiliary, {0xFF02}},
        {usb::hid::Settings, {0xFFAA}},
    };
}

BarDevice::~BarDevice()
{
    // Called here, while the object is still a BarDevice; in the base destructor, virtual calls
    // would no longer reach this class.
    beginDestruction();
}

// The operations below come with the bar's command set; until then they
// report what a bar that does not answer would.

void BarDevice::startFwUpgrade(const QString&)
{
}

void BarDevice::sendFwUpgrade()
{
}

bool BarDevice::ucProfileChangeNeedsRestart(int)
{
    return false;
}

bool BarDevice::supportsPeopleCount() const
{
    return false;
}

QString BarDevice::getFirmwareVersion() const
{
    return {};
}

CameraFencing* BarDevice::getCameraFencing() const
{
    return nullptr;
}

QVariantMap BarDevice::get_fwInfo_()
{
    return {};
}

qint32 BarDevice::get_ucProfile_()
{
    return INT32_MIN;
}

bool BarDevice::set_ucProfile_(const qint32&)
{
    return false;
}

qint32 BarDevice::get_fwAutoUpdate_()
{
    return INT32_MIN;
}

bool BarDevice::set_fwAutoUpdate_(const qint32&)
{
    return false;
}
