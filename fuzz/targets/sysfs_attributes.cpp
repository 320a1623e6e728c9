// The sysfs reader over a tree whose attribute files hold the input (see
// sysfstree.h). Every registry key is read on the device and through the
// parents of a video node and of a hidraw node; then the link speed, the UVC
// path, the video-control function and the capture node.
#include "fuzzsupport.h"
#include "sysfstree.h"
#include "usb/os/linux/sysfs.h"
#include "usb/os/linux/uvcdevices.h"

#include <climits>

namespace {

// The registry keys the device code reads, and one that names no attribute.
constexpr const char* kKeys[] = {
    "idVendor", "idProduct", "bcdDevice", "bDeviceClass", "bDeviceSubClass", "bInterfaceClass",
    "bInterfaceSubClass", "bInterfaceProtocol", "bInterfaceNumber", "bAlternateSetting", "busnum", "devnum",
    "MaxPowerRequested", "Device Speed", "LocationID", "locationID", "PortNum", "iSerialNumber",
    "kUSBProductString", "USB Product Name", "Product Name", "kUSBSerialNumberString", "USB Serial Number",
    "USB Vendor Name", "bNumConfigurations",
};

// Text keys and the device attribute each reads: when the device has none,
// no hub's above it stands in.
constexpr struct
{
    const char* key;
    const char* attribute;
} kDeviceTexts[] = {
    {"kUSBProductString", "3-1.4/product"},
    {"kUSBSerialNumberString", "3-1.4/serial"},
    {"USB Vendor Name", "3-1.4/manufacturer"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::SysfsTree& sys = fuzz::SysfsTree::instance();
    const QSet<QString> written = sys.write(data, size);

    for (const char* key : kKeys) {
        usb::sysfs::getStringProperty(key, sys.device);
        usb::sysfs::getInt64Property(key, sys.videoNode);
    }
    usb::sysfs::getInt8Property("bDeviceClass", sys.hidrawNode);
    usb::sysfs::getInt16Property("idVendor", sys.hidrawNode);
    for (const auto& text : kDeviceTexts) {
        if (!written.contains(QLatin1String(text.attribute))) {
            FUZZ_CHECK(usb::sysfs::getStringProperty(text.key, sys.videoNode).isEmpty());
            FUZZ_CHECK(usb::sysfs::getStringProperty(text.key, sys.hidrawNode).isEmpty());
        }
    }
    const int speed = usb::sysfs::usbSpeed(usb::sysfs::linkSpeed(sys.device));
    FUZZ_CHECK(speed == 0 || speed == 1 || speed == INT_MIN);

    const QString path = usb::os::uvcPath(sys.device);
    FUZZ_CHECK(path.startsWith(QLatin1String("0x")));
    if (const std::optional<usb::os::VideoControlFunction> function = usb::os::findVideoControl(sys.device)) {
        FUZZ_CHECK(function->interfaceFolder == sys.videoControl);
        usb::os::walkVideoControlDescriptors(function->classDescriptors);
    }
    const QString node = usb::os::captureNode(sys.videoControl);
    FUZZ_CHECK(node == QLatin1String("/dev/video0") || node == QLatin1String("/dev/video1"));
    usb::os::captureNodeForUvcPath(sys.root, path);
    return 0;
}
