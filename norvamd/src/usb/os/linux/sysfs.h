// Reading the USB device tree from sysfs. Every function takes the folders it
// works on explicitly, so that a test can point it at a tree of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace usb::sysfs {

inline constexpr const char* kDefaultRoot = "/sys";

// Canonical folders of every USB device (not interface) under `root`, sorted by name.
QStringList usbDeviceFolders(const QString& root);

// Canonical folders of the interfaces of one USB device ("<dev>:<cfg>.<if>"), sorted by name.
QStringList interfaceFolders(const QString& deviceFolder);

// Canonical folders of the class devices below `folder` in the class folder
// `className` ("hidraw", "video4linux"), searched through child devices too.
QStringList classDevices(const QString& folder, const QString& className);

// The attribute's text without surrounding white space; a null string when missing.
QString attribute(const QString& folder, const QString& name);
// The attribute's raw bytes; empty when missing.
QByteArray binaryAttribute(const QString& folder, const QString& name);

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
