// What the program reads of the machine's USB devices itself, from sysfs: the
// devices, their interfaces and class devices, an attribute, presence and link
// speed, every device on the bus now, a device waiting in DFU mode, and a
// camera's video-control interface and capture node. Every function takes the folders
// it works on, so that a test can point it at a tree of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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

// Canonical folders of the interfaces of one USB device ("<dev>:<cfg>.<if>";
// "3-0:1.0" for the root hub "usb3"), sorted by name. `deviceFolder` is the
// device's canonical folder or a link to it (bus/usb/devices/<dev>).
QStringList interfaceFolders(const QString& deviceFolder);

// Canonical folders of the class devices below `folder` in the class folder
// `className` ("hidraw", "video4linux"), searched through child devices too.
QStringList classDevices(const QString& folder, const QString& className);

// A hexadecimal attribute ("idVendor", "bInterfaceClass") of the folder
// itself; nullopt when missing or not a number.
std::optional<int> hexAttribute(const QString& folder, const QString& name);

// A USB device's location id, as device ids hold it (eight lower-case
// hexadecimal digits), from its bus number and device path; empty when either
// cannot be read.
QString deviceLocation(const QString& deviceFolder);

// Whether a USB device is attached, as the device list tells it: Unknown
// when the list cannot be read at all.
enum class Presence { Present, Absent, Unknown };

// Link speed of a USB device, coded as libusb codes it (enum libusb_speed).
enum class LinkSpeed { Unknown = 0, Low = 1, Full = 2, High = 3, Super = 4, SuperPlus = 5 };

} // namespace usb::sysfs

namespace usb::os {

struct VideoControlFunction
{
    QString interfaceFolder;
    // The class-specific descriptors of the interface, from the first one on
    // to the end of the device's descriptor data.
    QByteArray classDescriptors;
};

// The device's video-control interface: class 0x0E, subclass 0x01, protocol 0,
// alternate setting 0.
std::optional<VideoControlFunction> findVideoControl(const QString& deviceFolder);

// A device waiting in DFU mode, as a list shows it.
struct DfuDevice
{
    QString port;         // "1-2.1"
    QString location;     // eight hexadecimal digits
    QString deviceId;     // "vvvv:pppp-<location>", as the device model writes ids
    QString product;      // the device's product string; may be empty
    QString serialNumber; // may be empty
};

// A USB device on the bus now, as the kernel lists it.
struct BusDevice
{
    QString port;         // "1-2.1"
    QString location;     // eight hexadecimal digits
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serialNumber; // the kernel's "serial" attribute; empty when the device has none
    bool inDfuMode = false;
    // Its interfaces are there (the kernel adds them all as it configures the device), and none is a video one
    // (class 0x0E): a camera whose firmware did not start whole.
    bool withoutVideo = false;
};

// What the USB bus holds now: every device but the hubs, in port order.
// `listed` is false when the device list cannot be read (the list is then
// empty and says nothing). A device half gone or not there yet (its ids or
// its location cannot be read) is left out.
struct Bus
{
    bool listed = false;
    QList<BusDevice> devices;
};
Bus readBus(const QString& sysfsRoot);

// The capture node ("/dev/videoN") of a video-control interface folder: index 0,
// else the first node; only nodes that have their device number. Empty when none.
QString captureNode(const QString& interfaceFolder);

// The capture node of the camera with this UVC path; empty when none.
QString captureNodeForUvcPath(const QString& sysfsRoot, const QString& path);

} // namespace usb::os
