// The interface scan of device discovery over sysfs: the audio, video and HID
// interfaces of supported USB devices, each described by an interface record,
// and the topology probes the records need (pairing hub, link speed).
#pragma once

#include "norvamd/common.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// One interface found by a scan: its type and its interface record.
struct UsbDevInfo
{
    usb::InterfaceType type = usb::InterfaceType::Unsupported;
    QJsonObject info;
    // Which attachment of a USB device the interface belongs to: the same on
    // every scan while the device stays, another one after it left, even when
    // the next device gets its device number and so its "entry_id" (the
    // inode of the device's sysfs folder, which sysfs never hands out twice).
    quint64 attachment = 0;
};

// Scan results keyed by the record's "entry_id", ordered as text (a key "10"
// sorts before "9").
using UsbDevInfoMap = std::map<QString, UsbDevInfo>;

namespace usb::os {

// The vendor and product ids a scan accepts: four lower-case hexadecimal
// digits each, compared as text, case-sensitively.
struct InterfaceFilters
{
    QStringList vids;            // only these vendors (an empty list accepts none)
    QStringList pids;            // only these products (an empty list accepts every product)
    QStringList blacklistedPids; // never these products
};

// The type of a USB interface by its class codes: video streaming (0x0E, 2) is
// UVC, audio streaming (1, 2) UAC, any HID interface (3) HID; everything else,
// the video- and audio-control interfaces included, is Unsupported.
usb::InterfaceType getInterfaceType(int interfaceClass, int interfaceSubClass);

// One scan of the USB devices below `sysfsRoot`/bus/usb/devices. Devices that
// pass the filters give one record per interface of a type in `types`:
// - UVC and UAC, the USB form: "path" (the UVC path of the device), "device_id"
//   ("vvvv:pppp-" and the 8-digit location id), "vid", "pid", "name",
//   "pairing_key_0" (the pairing hub's location id: the parts of one bar sit
//   behind one hub, two bars never behind the same; a random key for a
//   device without a pairing hub), and
//   "serial_number" when the device has one. A device's video interface, and
//   with it the device's audio interfaces, are reported only once the camera's
//   capture node exists.
// - HID, the HID form: one record per hidraw node, "path" /dev/hidrawN,
//   "location_id" (8 digits), "device_id", "vid", "pid", "name",
//   "serial_number" when present; never a pairing key.
// Every record carries "entry_id", a decimal number from bus, device number
// and interface number (the same on every scan; a replug usually brings
// another device number, but the kernel hands a number out again once it has
// gone round: UsbDevInfo::attachment tells attachments apart), and
// "usb_speed" (see sysfs::usbSpeed).
// Folders that vanish while they are read are skipped. nullopt when the list
// of USB devices cannot be read, which is not the same as no devices.
// `waitingForNodes`, when given, gets the number of interfaces of accepted
// devices that their drivers have not given a node yet (a HID interface without
// a hidraw node, a video interface without the capture node).
//
// For every record, one "[USB_SPEED]" line goes to standard error with the
// libusb speed code and its class, or a NO MATCH line when the speed is missing.
std::optional<UsbDevInfoMap> scanInterfaces(const QString& sysfsRoot, const QList<usb::InterfaceType>& types,
                                            const InterfaceFilters& filters, int* waitingForNodes = nullptr);

// The folder of the parent hub of USB device `deviceName` ("1-1.4" for
// "1-1.4.2", the root hub "usb1" for "1-4") when it is a pairing hub (class 9,
// subclass 0, vendor 0x2109); empty otherwise.
QString pairingHubFolder(const QString& sysfsRoot, const QString& deviceName);

} // namespace usb::os
