// The USB devices an update through DFU deals with, read from sysfs: the
// device plugged at a USB port (found by its location id), the hidraw nodes
// of its HID interfaces, and a device in DFU mode. A device is in DFU mode
// when one of its interfaces is a DFU interface in DFU mode (class FE,
// subclass 01, protocol 02), not by its ids: the bars' bootloader
// shares its ids with a bar of another model in its normal mode.
#pragma once

#include "usb/os/linux/sysfs.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace usb::os {

// The device at one USB port.
struct PortDevice
{
    // Present when a device is plugged at the port; Unknown when the device
    // list cannot be read.
    sysfs::Presence presence = sysfs::Presence::Unknown;
    QString folder;
    quint16 vendorId = 0;
    quint16 productId = 0;
    bool inDfuMode = false;
    QString serialNumber; // the kernel's "serial" attribute; empty when the device has none
    int deviceNumber = 0; // "devnum": another one at each attachment
};

// The device plugged at `port`, the name of a USB device's sysfs folder
// ("1-2.1": bus 1, port 1 of the hub on root port 2).
PortDevice deviceAtPort(const QString& sysfsRoot, const QString& port);

// The devices in their normal mode (not in DFU mode) with these ids and this
// serial number, wherever they are plugged, in port order: a device unplugged
// and plugged at another port keeps its serial number, while the kernel gives
// it another folder and device number. None when `serialNumber` is empty or
// the device list cannot be read (`listed` false then).
QList<PortDevice> devicesWithSerialNumber(const QString& sysfsRoot, quint16 vendorId, quint16 productId,
                                          const QString& serialNumber, bool* listed = nullptr);

// The port of the device whose location id (eight hexadecimal digits, see
// usb/locationid.h) is `location`; empty when no device is there or the
// device list cannot be read.
QString portAtLocation(const QString& sysfsRoot, const QString& location);

// Whether the device at `deviceFolder` has an interface in DFU mode.
bool isInDfuMode(const QString& deviceFolder);

// The nodes ("/dev/hidraw3") of the device's HID interfaces.
QStringList hidrawNodes(const QString& deviceFolder);

// The devices in DFU mode with these ids, in port order; none when the device
// list cannot be read.
QList<DfuDevice> devicesInDfuMode(const QString& sysfsRoot, quint16 vendorId, quint16 productId);

} // namespace usb::os
