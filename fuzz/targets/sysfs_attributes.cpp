// The sysfs reader over a tree whose attribute files hold the input: a root
// hub, a device behind it with a video-control interface and its video nodes.
// Every registry key is read on the device and through the parents of a video
// node; then the UVC path, the video-control function and the capture node.
//
// Input: the attribute values in the order of kFields, one field each (see
// fuzzsupport.h); the last field, the device's descriptors file, takes the
// rest. A field the input does not have is a missing attribute.
#include "fuzzsupport.h"
#include "usb/os/linux/sysfs.h"
#include "usb/os/linux/uvcdevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iterator>

namespace {

struct Field
{
    const char* folder; // below the device's folder
    const char* attribute;
};

constexpr Field kFields[] = {
    {"", "idVendor"},
    {"", "idProduct"},
    {"", "bcdDevice"},
    {"", "bDeviceClass"},
    {"", "bDeviceSubClass"},
    {"", "busnum"},
    {"", "devnum"},
    {"", "devpath"},
    {"", "speed"},
    {"", "bMaxPower"},
    {"", "manufacturer"},
    {"", "product"},
    {"", "serial"},
    {"3-1:1.0", "bInterfaceClass"},
    {"3-1:1.0", "bInterfaceSubClass"},
    {"3-1:1.0", "bInterfaceProtocol"},
    {"3-1:1.0", "bInterfaceNumber"},
    {"3-1:1.0", "bAlternateSetting"},
    {"3-1:1.0/video4linux/video0", "index"},
    {"", "descriptors"},
};
constexpr int kFieldCount = int(std::size(kFields));

// The registry keys the device code reads, and one that names no attribute.
constexpr const char* kKeys[] = {
    "idVendor", "idProduct", "bcdDevice", "bDeviceClass", "bDeviceSubClass", "bInterfaceClass",
    "bInterfaceSubClass", "bInterfaceProtocol", "bInterfaceNumber", "bAlternateSetting", "busnum", "devnum",
    "MaxPowerRequested", "Device Speed", "LocationID", "locationID", "PortNum", "iSerialNumber",
    "kUSBProductString", "USB Product Name", "Product Name", "kUSBSerialNumberString", "USB Serial Number",
    "USB Vendor Name", "bNumConfigurations",
};

// Text keys of the device and the attribute each reads: when the device has
// none, its root hub's must not stand in.
constexpr struct
{
    const char* key;
    const char* attribute;
} kDeviceTexts[] = {
    {"kUSBProductString", "product"},
    {"kUSBSerialNumberString", "serial"},
    {"USB Vendor Name", "manufacturer"},
};

int fieldIndex(const char* attribute)
{
    for (int i = 0; i < kFieldCount; ++i) {
        if (QLatin1String(kFields[i].attribute) == QLatin1String(attribute))
            return i;
    }
    return -1;
}

struct Tree
{
    QString root;
    QString device;
    QString interface;
    QString videoNode;
};

void mkpath(const QString& path)
{
    FUZZ_CHECK(QDir().mkpath(path));
}

void link(const QString& target, const QString& name)
{
    FUZZ_CHECK(QFile::link(target, name));
}

// The tree is made once; each input rewrites the device's attributes.
const Tree& tree()
{
    static const Tree made = [] {
        Tree tree;
        mkpath(fuzz::scratchFolder() + QStringLiteral("/sys"));
        tree.root = QFileInfo(fuzz::scratchFolder() + QStringLiteral("/sys")).canonicalFilePath();
        const QString hub = tree.root + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb3");
        tree.device = hub + QStringLiteral("/3-1");
        tree.interface = tree.device + QStringLiteral("/3-1:1.0");
        tree.videoNode = tree.interface + QStringLiteral("/video4linux/video0");
        mkpath(tree.videoNode);
        mkpath(tree.interface + QStringLiteral("/video4linux/video1"));
        fuzz::writeFile(tree.interface + QStringLiteral("/video4linux/video1/index"), "1\n");
        const QList<QPair<const char*, QByteArray>> hubAttributes = {
            {"idVendor", "1d6b\n"},  {"idProduct", "0002\n"}, {"busnum", "3\n"},
            {"devnum", "1\n"},       {"devpath", "0\n"},      {"speed", "480\n"},
            {"product", "xHCI Host Controller\n"}, {"manufacturer", "Linux xhci-hcd\n"},
            {"serial", "0000:00:14.0\n"},
        };
        for (const auto& [name, value] : hubAttributes)
            fuzz::writeFile(hub + QLatin1Char('/') + QLatin1String(name), value);

        const QString links = tree.root + QStringLiteral("/bus/usb/devices");
        mkpath(links);
        link(hub, links + QStringLiteral("/usb3"));
        link(tree.device, links + QStringLiteral("/3-1"));
        link(tree.interface, links + QStringLiteral("/3-1:1.0"));
        return tree;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Tree& sys = tree();
    const QList<QByteArray> values = fuzz::fields(data, size, kFieldCount);
    for (int i = 0; i < kFieldCount; ++i) {
        const QString folder = QLatin1String(kFields[i].folder);
        const QString path = sys.device + (folder.isEmpty() ? QString() : QLatin1Char('/') + folder) + QLatin1Char('/')
                             + QLatin1String(kFields[i].attribute);
        if (i < values.size())
            fuzz::writeFile(path, values.at(i));
        else
            QFile::remove(path);
    }

    for (const char* key : kKeys) {
        usb::sysfs::getStringProperty(key, sys.device);
        usb::sysfs::getInt64Property(key, sys.videoNode);
    }
    usb::sysfs::getInt8Property("bDeviceClass", sys.interface);
    usb::sysfs::getInt16Property("idVendor", sys.interface);
    for (const auto& text : kDeviceTexts) {
        if (fieldIndex(text.attribute) >= values.size())
            FUZZ_CHECK(usb::sysfs::getStringProperty(text.key, sys.videoNode).isEmpty());
    }

    const QString path = usb::os::uvcPath(sys.device);
    FUZZ_CHECK(path.startsWith(QLatin1String("0x")));
    const std::optional<usb::os::VideoControlFunction> function = usb::os::findVideoControl(sys.device);
    if (function) {
        FUZZ_CHECK(function->interfaceFolder == sys.interface);
        usb::os::walkVideoControlDescriptors(function->classDescriptors);
    }
    const QString node = usb::os::captureNode(sys.interface);
    FUZZ_CHECK(node == QLatin1String("/dev/video0") || node == QLatin1String("/dev/video1"));
    usb::os::captureNodeForUvcPath(sys.root, path);
    return 0;
}
