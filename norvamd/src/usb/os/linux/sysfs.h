// Reading the USB device tree from sysfs. Every function takes the folders it
// works on explicitly, so that a test can point it at a tree of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace usb::sysfs {

inline constexpr const char* kDefaultRoot = "/sys";

// Canonical folders of every USB device (not interface) under `root`, sorted by
// name: root hubs ("usb1") and devices ("1-1.4"), listed from bus/usb/devices.
// When `ok` is given it tells whether that folder could be listed at all: false
// means the devices are unknown (the list is then empty), true with an empty
// list means a bus without devices. Devices that vanish while the folder is
// listed are left out. When `error` is given and the folder cannot be listed,
// it receives the system's error number (errno) of the failure.
QStringList usbDeviceFolders(const QString& root, bool* ok = nullptr, int* error = nullptr);

// Whether a USB device is attached, as the device list tells it: Unknown
// when the list cannot be read at all.
enum class Presence { Present, Absent, Unknown };

struct DeviceLookup
{
    Presence presence = Presence::Unknown;
    QString folder; // the device's canonical folder when Present
};

// The first USB device under `root` (in usbDeviceFolders' order) whose
// idVendor and idProduct are these; a device whose ids cannot be read is no match.
DeviceLookup findUsbDevice(const QString& root, quint16 vendorId, quint16 productId);

// Canonical folders of the interfaces of one USB device ("<dev>:<cfg>.<if>";
// "3-0:1.0" for the root hub "usb3"), sorted by name. `deviceFolder` is the
// device's canonical folder or a link to it (bus/usb/devices/<dev>).
QStringList interfaceFolders(const QString& deviceFolder);

// Canonical folders of the class devices below `folder` in the class folder
// `className` ("hidraw", "video4linux"), searched through child devices too.
QStringList classDevices(const QString& folder, const QString& className);

// The attribute's text without surrounding white space; a null string when missing.
QString attribute(const QString& folder, const QString& name);
// The attribute's raw bytes; empty when missing.
QByteArray binaryAttribute(const QString& folder, const QString& name);
// A hexadecimal ("idVendor", "bInterfaceClass") or decimal ("busnum") attribute
// of the folder itself; nullopt when missing or not a number.
std::optional<int> hexAttribute(const QString& folder, const QString& name);
std::optional<int> decimalAttribute(const QString& folder, const QString& name);
// The index of a USB device's serial-number string descriptor (iSerialNumber,
// 0 when it has none) from its descriptors attribute; nullopt when unreadable.
std::optional<int> serialNumberIndex(const QString& deviceFolder);
// The power a USB device asks of its port in mA, from its bMaxPower attribute
// ("500mA"); nullopt when missing or unreadable.
std::optional<int> maxPowerMilliAmps(const QString& deviceFolder);

// Link speed of a USB device, coded as libusb codes it (enum libusb_speed).
enum class LinkSpeed { Unknown = 0, Low = 1, Full = 2, High = 3, Super = 4, SuperPlus = 5 };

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
