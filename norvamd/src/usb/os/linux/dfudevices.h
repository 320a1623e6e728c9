// The USB devices an update through DFU deals with, read from sysfs: the
// device plugged at a USB port (found by its location id), the hidraw nodes
// of its HID interfaces, and a device in DFU mode. A device is in DFU mode
// when one of its interfaces is a DFU interface in DFU mode (class FE,
// subclass 01, protocol 02), not by its ids: the bar's bootloader 7c1a:4061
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
};

// The device plugged at `port`, the name of a USB device's sysfs folder
// ("1-2.1": bus 1, port 1 of the hub on root port 2).
PortDevice deviceAtPort(const QString& sysfsRoot, const QString& port);

// The port of the device whose location id (eight hexadecimal digits, see
// usb/locationid.h) is `location`; empty when no device is there or the
// device list cannot be read.
QString portAtLocation(const QString& sysfsRoot, const QString& location);

// Whether the device at `deviceFolder` has an interface in DFU mode.
bool isInDfuMode(const QString& deviceFolder);

// The nodes ("/dev/hidraw3") of the device's HID interfaces.
QStringList hidrawNodes(const QString& deviceFolder);

// A device waiting in DFU mode, as a list shows it.
struct DfuDevice
{
    QString port;         // "1-2.1"
    QString location;     // eight hexadecimal digits
    QString deviceId;     // "vvvv:pppp-<location>", as the device model writes ids
    QString product;      // the device's product string; may be empty
    QString serialNumber; // may be empty
};

// The devices in DFU mode with these ids, in port order; none when the device
// list cannot be read.
QList<DfuDevice> devicesInDfuMode(const QString& sysfsRoot, quint16 vendorId, quint16 productId);

} // namespace usb::os
