// Finding a camera's video-control function in sysfs: the USB device of a UVC
// path, its video-control interface and class-specific descriptors, and its
// capture node.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace usb::os {

// The UVC path of a USB device folder: "0x", the location id without its
// leading zeros, then the vendor and product ids as four lower-case hex digits each.
QString uvcPath(const QString& deviceFolder);
// The same from values already read: a scan builds its records from one reading
// of the device, so a device that leaves mid-scan keeps the path it had.
QString uvcPath(quint32 locationId, int vendorId, int productId);

// The USB device folder whose UVC path is exactly `path`; empty when none.
QString deviceFolderForUvcPath(const QString& sysfsRoot, const QString& path);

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

// The interface's bInterfaceNumber.
int interfaceNumber(const QString& interfaceFolder, bool* ok);

// The bytes of `descriptors` (a sysfs "descriptors" file: device descriptor,
// then configuration descriptors) from the first class-specific interface
// descriptor (0x24) that follows interface `interfaceNumber`, alternate
// setting 0, to the end; empty when there is none.
QByteArray classDescriptorsOf(const QByteArray& descriptors, int interfaceNumber);

struct VideoControlUnits
{
    std::optional<int> processingUnitId; // the last processing unit that has controls
    std::optional<int> cameraTerminalId; // the camera input terminal
};

// Walks the video-control header and the units and terminals it covers. Stops
// at a descriptor shorter than 3 bytes and at the end of the header's total
// length or of the data, whichever comes first.
VideoControlUnits walkVideoControlDescriptors(const QByteArray& classDescriptors);

// The capture node ("/dev/videoN") of a video-control interface folder: index 0,
// else the first node; only nodes that have their device number. Empty when none.
QString captureNode(const QString& interfaceFolder);

// The capture node of the camera with this UVC path; empty when none.
QString captureNodeForUvcPath(const QString& sysfsRoot, const QString& path);

} // namespace usb::os
