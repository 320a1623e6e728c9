// Finding a camera's video-control function in sysfs: the USB device of a UVC
// path, its video-control interface and class-specific descriptors, and its
// capture node. The lookups the program makes too are declared in
// norvamd/usbsysfs.h.
#pragma once

#include "norvamd/usbsysfs.h"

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

} // namespace usb::os
