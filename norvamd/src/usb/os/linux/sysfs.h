// Reading the USB device tree from sysfs. Every function takes the folders it
// works on explicitly, so that a test can point it at a tree of its own. The
// ones the program calls too are declared in norvamd/usbsysfs.h.
#pragma once

#include "norvamd/usbsysfs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace usb::sysfs {

struct DeviceLookup
{
    Presence presence = Presence::Unknown;
    QString folder; // the device's canonical folder when Present
};

// The first USB device under `root` (in usbDeviceFolders' order) whose
// idVendor and idProduct are these; a device whose ids cannot be read is no match.
DeviceLookup findUsbDevice(const QString& root, quint16 vendorId, quint16 productId);

// The attribute's text without surrounding white space; a null string when missing.
QString attribute(const QString& folder, const QString& name);
// The attribute's raw bytes; empty when missing.
QByteArray binaryAttribute(const QString& folder, const QString& name);
// A decimal attribute ("busnum") of the folder itself; nullopt when missing or
// not a number.
std::optional<int> decimalAttribute(const QString& folder, const QString& name);
// The index of a USB device's serial-number string descriptor (iSerialNumber,
// 0 when it has none) from its descriptors attribute; nullopt when unreadable.
std::optional<int> serialNumberIndex(const QString& deviceFolder);
// The power a USB device asks of its port in mA, from its bMaxPower attribute
// ("500mA"); nullopt when missing or unreadable.
std::optional<int> maxPowerMilliAmps(const QString& deviceFolder);

// The speed attribute's text (Mbit/s, as the kernel writes it: "1.5", "12",
// "480", "5000", "10000", "20000") as a link speed: 5000 is Super, anything
// faster SuperPlus; any other text (a wireless "2500", "UNKNOWN") is Unknown.
LinkSpeed parseLinkSpeed(const QString& mbits);
// The device's own `speed` attribute; nullopt when the device has none (or is gone).
std::optional<LinkSpeed> linkSpeed(const QString& deviceFolder);
// The speed class that interface records and device details carry as
// "usb_speed": 1 for low, full and high speed (USB 2.0 and slower), 0 for
// SuperSpeed and faster, INT32_MIN when unknown or missing.
int usbSpeed(std::optional<LinkSpeed> speed);

// Registry-style property readers. `entry` is the folder of a USB device, of
// one of its interfaces or of a class device below them; the key is looked up
// on the entry and then on its parents up to the USB device it belongs to,
// never on a hub above that device. Keys are the registry names that the
// device code uses ("idVendor", "LocationID", "kUSBSerialNumberString", ...),
// mapped onto sysfs attributes. A missing property gives 0 or an empty string.
int8_t getInt8Property(const char* key, const QString& entry);
int16_t getInt16Property(const char* key, const QString& entry);
int64_t getInt64Property(const char* key, const QString& entry);
QString getStringProperty(const char* key, const QString& entry);

} // namespace usb::sysfs
