/*
 * Reads the USB devices from the sysfs folders and turns each into a record with its ids,
 * location, parent, speed and interface types. The queries that return devices all go through
 * Impl::enumerateAllDevices(), which holds a mutex for the whole walk, and some then filter the
 * full list. No device list is kept between calls: refresh() reads nothing and just emits
 * deviceTopologyChanged so that listeners ask again. Questions about what a product is go to
 * ProductRules::shipped().
 */
#include "norvamd/usbenumerationservice.h"

#include "core/logging.h"
#include "norvamd/productrules.h"
#include "usb/locationid.h"
#include "usb/os/linux/sysfs.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

// USB class code, compared with a device's bDeviceClass; the three below are compared with the
// bInterfaceClass of its interfaces.
constexpr int kHubClass = 0x09;

constexpr int kAudioInterfaceClass = 0x01;
constexpr int kHidInterfaceClass = 0x03;
constexpr int kVideoInterfaceClass = 0x0E;

QString deviceClassName(quint8 code)
{
    // Code 0x00 means that the class is given by each interface, so such a device reads "Device"
    // and not "Unknown". A code without a case, such as 0x04, reads "Unknown".
    switch (code) {
    case 0x00: return QStringLiteral("Device");
    case 0x01: return QStringLiteral("Audio");
    case 0x02: return QStringLiteral("Communications");
    case 0x03: return QStringLiteral("HID");
    case 0x05: return QStringLiteral("Physical");
    case 0x06: return QStringLiteral("Image");
    case 0x07: return QStringLiteral("Printer");
    case 0x08: return QStringLiteral("Mass Storage");
    case 0x09: return QStringLiteral("Hub");
    case 0x0A: return QStringLiteral("CDC-Data");
    case 0x0B: return QStringLiteral("Smart Card");
    case 0x0D: return QStringLiteral("Content Security");
    case 0x0E: return QStringLiteral("Video");
    case 0x0F: return QStringLiteral("Personal Healthcare");
    case 0x10: return QStringLiteral("Audio/Video");
    case 0xDC: return QStringLiteral("Diagnostic");
    case 0xE0: return QStringLiteral("Wireless");
    case 0xEF: return QStringLiteral("Miscellaneous");
    case 0xFE: return QStringLiteral("Application Specific");
    case 0xFF: return QStringLiteral("Vendor Specific");
    default: return QStringLiteral("Unknown");
    }
}

// Named after the speed class, slowest first; the kernel's Mbit/s text is
// turned into the class by the sysfs reader.
QString speedName(usb::sysfs::LinkSpeed speed)
{
    switch (speed) {
    case usb::sysfs::LinkSpeed::Unknown: return QStringLiteral("Unknown");
    case usb::sysfs::LinkSpeed::Low: return QStringLiteral("Low Speed (1.5 Mbps)");
    case usb::sysfs::LinkSpeed::Full: return QStringLiteral("Full Speed (12 Mbps)");
    case usb::sysfs::LinkSpeed::High: return QStringLiteral("High Speed (480 Mbps)");
    case usb::sysfs::LinkSpeed::Super: return QStringLiteral("Super Speed (5 Gbps)");
    case usb::sysfs::LinkSpeed::SuperPlus: return QStringLiteral("Super Speed+ (10 Gbps)");
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a case. A
    // value outside the enumerators ends here and is shown as its number.
    return QStringLiteral("Speed %1").arg(static_cast<int>(speed));
}

// The interface types of a device by interface class, each once, in the order
// of the interface numbers (folder names sort "1.10" before "1.2").
QList<usb::InterfaceType> readInterfaceTypes(const QString& deviceFolder)
{
    struct Interface
    {
        int number;
        int interfaceClass;
    };
    QList<Interface> interfaces;
    for (const QString& folder : usb::sysfs::interfaceFolders(deviceFolder)) {
        // An interface without a readable number sorts last. One without a readable class gets 0,
        // which matches none of the types below and is dropped.
        interfaces.append({usb::sysfs::hexAttribute(folder, QStringLiteral("bInterfaceNumber")).value_or(INT_MAX),
                           usb::sysfs::hexAttribute(folder, QStringLiteral("bInterfaceClass")).value_or(0)});
    }
    // Stable, so interfaces with equal numbers, such as several unreadable ones, keep their folder
    // order.
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const Interface& a, const Interface& b) { return a.number < b.number; });
    QList<usb::InterfaceType> types;
    for (const Interface& iface : interfaces) {
        usb::InterfaceType type = usb::InterfaceType::Unsupported;
        if (iface.interfaceClass == kHidInterfaceClass)
            type = usb::InterfaceType::HID;
        else if (iface.interfaceClass == kVideoInterfaceClass)
            type = usb::InterfaceType::UVC;
        else if (iface.interfaceClass == kAudioInterfaceClass)
            type = usb::InterfaceType::UAC;
        // Interface classes 0x0E, 0x0E, 0x01, 0x01, 0x03 give UVC, UAC, HID: repeats and other
        // classes add nothing.
        if (type != usb::InterfaceType::Unsupported && !types.contains(type))
            types.append(type);
    }
    return types;
}

// Location, parent, port and depth from busnum and devpath ("1.4.2": port 2
// of the hub at "1.4", three ports below the root hub, whose devpath is "0").
// Without a devpath the device has no place in the tree; without a bus
// number it has no location, and neither has its parent.
void readTopology(const QString& deviceFolder, USBEnumerationService::USBDeviceInfo& info)
{
    const std::optional<int> bus = usb::sysfs::decimalAttribute(deviceFolder, QStringLiteral("busnum"));
    const QString devpath = usb::sysfs::attribute(deviceFolder, QStringLiteral("devpath"));
    // Location 0 stands in when the bus number or the devpath is missing, so such devices are
    // written with the same location text and cannot be told apart by it.
    info.locationId = usb::locationIdText(bus && !devpath.isNull() ? usb::locationId(*bus, devpath) : 0);
    // A root hub stops here and keeps the default depth, port and parent.
    if (devpath.isEmpty() || devpath == QLatin1String("0"))
        return;
    const QStringList ports = devpath.split(QLatin1Char('.'));
    info.depth = static_cast<int>(ports.size());
    info.portNumber = ports.last().toInt();
    if (bus) {
        // A single port hangs off the root hub: "3" gives depth 1, port 3 and parent path "0". In
        // a longer path, section() up to field -2 drops the last port, so "2.1" gives "2".
        const QString parentPath = ports.size() == 1 ? QStringLiteral("0") : devpath.section(QLatin1Char('.'), 0, -2);
        // Built with the same two functions as the parent's own locationId, so both texts are
        // equal and the tree code can match them as strings.
        info.parentHubId = usb::locationIdText(usb::locationId(*bus, parentPath));
    }
}

USBEnumerationService::USBDeviceInfo readDeviceInfo(const QString& folder)
{
    using namespace usb::sysfs;
    USBEnumerationService::USBDeviceInfo info;
    // An id that cannot be read becomes 0 and the record is kept. A device unplugged during the
    // walk can therefore still appear, with zero ids and empty texts.
    info.vendorId = usb::usbIdString(static_cast<quint16>(hexAttribute(folder, QStringLiteral("idVendor")).value_or(0)));
    info.productId = usb::usbIdString(static_cast<quint16>(hexAttribute(folder, QStringLiteral("idProduct")).value_or(0)));
    info.serialNumber = attribute(folder, QStringLiteral("serial"));
    // Without a serial text, the decimal serialNumberIndex() takes its place; if that is missing
    // too, the field stays empty.
    if (info.serialNumber.isEmpty()) {
        const std::optional<int> index = serialNumberIndex(folder);
        info.serialNumber = index ? QString::number(*index) : QString();
    }
    info.productName = attribute(folder, QStringLiteral("product"));
    info.manufacturer = attribute(folder, QStringLiteral("manufacturer"));
    info.deviceClassCode = static_cast<quint8>(hexAttribute(folder, QStringLiteral("bDeviceClass")).value_or(0));
    info.deviceClass = deviceClassName(info.deviceClassCode);
    // Written in hexadecimal without leading zeros or a dot: 0x0110 becomes "110".
    info.bcdDevice = QString::number(hexAttribute(folder, QStringLiteral("bcdDevice")).value_or(0) & 0xFFFF, 16);
    info.speed = speedName(linkSpeed(folder).value_or(LinkSpeed::Unknown));
    info.maxPower = maxPowerMilliAmps(folder).value_or(0);
    // Has to run before deviceId is put together, because it fills in locationId.
    readTopology(folder, info);
    info.deviceId = QStringLiteral("%1:%2-%3").arg(info.vendorId, info.productId, info.locationId);
    // An exact text comparison, so the table has to write the vendor in the form that
    // usbIdString() produces.
    info.isNorvaDevice = info.vendorId == ProductRules::shipped().diagnosticsVendor();
    info.isHub = info.deviceClassCode == kHubClass;
    info.interfaces = readInterfaceTypes(folder);
    return info;
}

// Copies the records that keep accepts and leaves their order unchanged.
template <typename Keep>
QList<USBEnumerationService::USBDeviceInfo> filtered(const QList<USBEnumerationService::USBDeviceInfo>& devices,
                                                     const Keep& keep)
{
    QList<USBEnumerationService::USBDeviceInfo> result;
    for (const USBEnumerationService::USBDeviceInfo& device : devices) {
        if (keep(device))
            result.append(device);
    }
    return result;
}

} // namespace

class USBEnumerationService::Impl
{
public:
    explicit Impl(const QString& root)
        : sysfsRoot(root)
    {
    }

    QList<USBDeviceInfo> enumerateAllDevices()
    {
        // Concurrent callers wait here, so walks through the same service run one after another.
        const QMutexLocker lock(&mutex);
        bool listed = false;
        int error = 0;
        const QStringList folders = usb::sysfs::usbDeviceFolders(sysfsRoot, &listed, &error);
        // A failed listing returns an empty list, just as a system without devices would; only
        // this warning tells the two apart.
        if (!listed) {
            qCWarning(usbEnum) << "Failed to get matching services:" << error;
            return {};
        }
        QList<USBDeviceInfo> devices;
        devices.reserve(folders.size());
        // Each folder yields one record, in the order in which the folders were listed. The rows
        // of the tree inherit that order among siblings.
        for (const QString& folder : folders)
            devices.append(readDeviceInfo(folder));
        qCInfo(usbEnum) << "Enumerated" << devices.size() << "USB devices";
        return devices;
    }

    const QString sysfsRoot;
    QMutex mutex; // held for a whole walk
};

QVariantMap USBEnumerationService::USBDeviceInfo::toVariantMap() const
{
    QStringList interfaceNames;
    for (const usb::InterfaceType type : interfaces)
        interfaceNames.append(interfaceTypeName(type));
    // Other code finds these values by key text: getDeviceDetails() in the diagnostics service
    // searches for "deviceId". A renamed key would still compile and make such lookups come back
    // empty. The class code is widened to int so that the variant does not hold an unsigned char.
    return QVariantMap{
        {QStringLiteral("vendorId"), vendorId},
        {QStringLiteral("productId"), productId},
        {QStringLiteral("locationId"), locationId},
        {QStringLiteral("serialNumber"), serialNumber},
        {QStringLiteral("productName"), productName},
        {QStringLiteral("manufacturer"), manufacturer},
        {QStringLiteral("deviceClass"), deviceClass},
        {QStringLiteral("deviceClassCode"), int(deviceClassCode)},
        {QStringLiteral("bcdDevice"), bcdDevice},
        {QStringLiteral("interfaces"), interfaceNames},
        {QStringLiteral("interfaceDetails"), interfaceDetails},
        {QStringLiteral("parentHubId"), parentHubId},
        {QStringLiteral("portNumber"), portNumber},
        {QStringLiteral("depth"), depth},
        {QStringLiteral("speed"), speed},
        {QStringLiteral("maxPower"), maxPower},
        {QStringLiteral("registryEntryId"), registryEntryId},
        {QStringLiteral("instancePath"), instancePath},
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("isNorvaDevice"), isNorvaDevice},
        {QStringLiteral("isHub"), isHub},
    };
}

QString USBEnumerationService::interfaceTypeName(usb::InterfaceType type)
{
    switch (type) {
    case usb::InterfaceType::HID: return QStringLiteral("HID");
    case usb::InterfaceType::UVC: return QStringLiteral("UVC");
    case usb::InterfaceType::UAC: return QStringLiteral("UAC");
    case usb::InterfaceType::Unsupported: break;
    }
    // Reached for Unsupported and for a value outside the enumerators.
    return QStringLiteral("Unsupported");
}

USBEnumerationService* USBEnumerationService::instance()
{
    // Built on the first call, without a parent, and destroyed at program exit, so callers must
    // not delete it. As a QObject it belongs to the thread that made that first call.
    static USBEnumerationService service;
    return &service;
}

USBEnumerationService::USBEnumerationService(QObject* parent)
    : USBEnumerationService(QString::fromLatin1(usb::sysfs::kDefaultRoot), parent)
{
}

// The root is fixed for the life of the service; passing another folder makes the walks read a
// different tree.
USBEnumerationService::USBEnumerationService(const QString& sysfsRoot, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(sysfsRoot))
{
    qCDebug(usbEnum) << "USBEnumerationService initialized";
}

// Defined in this file, where Impl is a complete type, because std::unique_ptr needs that to
// delete it.
USBEnumerationService::~USBEnumerationService()
{
    qCDebug(usbEnum) << "USBEnumerationService destroyed";
}

QList<USBEnumerationService::USBDeviceInfo> USBEnumerationService::enumerateAllDevices() const
{
    return d->enumerateAllDevices();
}

void USBEnumerationService::refresh()
{
    qCInfo(usbEnum) << "Refreshing USB device enumeration";
    emit deviceTopologyChanged();
}

QList<USBEnumerationService::USBDeviceInfo> USBEnumerationService::enumerateDevicesByVendor(const QString& vendorId) const
{
    // Letter case counts: vendorId has to be written as usbIdString() writes it.
    return filtered(d->enumerateAllDevices(), [&](const USBDeviceInfo& device) { return device.vendorId == vendorId; });
}

QList<USBEnumerationService::USBDeviceInfo> USBEnumerationService::enumerateNorvaDevices() const
{
    // Uses the same vendor as readDeviceInfo() does for isNorvaDevice, so this list and that flag
    // agree.
    return enumerateDevicesByVendor(ProductRules::shipped().diagnosticsVendor());
}

USBEnumerationService::USBDeviceInfo USBEnumerationService::getDeviceInfo(const QString& locationId) const
{
    // Each call costs a full walk. The first record wins where several share a location, and
    // without a match the caller gets a default-constructed record.
    for (const USBDeviceInfo& device : d->enumerateAllDevices()) {
        if (device.locationId == locationId)
            return device;
    }
    return {};
}

// The result is flat, as walked; the nesting is expressed through each record's parentHubId and
// depth.
QList<USBEnumerationService::USBDeviceInfo> USBEnumerationService::buildDeviceTree() const
{
    return d->enumerateAllDevices();
}

QList<USBEnumerationService::USBDeviceInfo> USBEnumerationService::enumerateHubs() const
{
    // A hub is recognised by its device class 0x09 alone, whatever its interfaces are.
    return filtered(d->enumerateAllDevices(), [](const USBDeviceInfo& device) { return device.isHub; });
}

QString USBEnumerationService::getDeviceConnectionPath(const QString& deviceId)
{
    return deviceId;
}

// The name depends on the two ids alone; the unnamed third argument has no effect. Ids outside the
// table give "Unknown Device".
QString USBEnumerationService::identifyDevice(const QString& vendorId, const QString& productId, const QString&)
{
    return ProductRules::shipped().diagnosticsName(vendorId, productId);
}

bool USBEnumerationService::isNorvaCamera(const QString& vendorId, const QString& productId)
{
    // Vendor and product both have to match, in the letter case used by the table.
    return ProductRules::shipped().isDiagnosticsCamera(vendorId, productId);
}

bool USBEnumerationService::isNorvaAudioDevice(const QString& vendorId, const QString& productId)
{
    return ProductRules::shipped().isDiagnosticsAudioDevice(vendorId, productId);
}
