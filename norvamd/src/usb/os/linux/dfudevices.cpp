/*
 * Answers questions about attached USB devices by walking the device folders sysfs lists and
 * reading their attributes afresh at each call; nothing is kept between calls. The lookups differ
 * in what they match on: the folder name (the port), the location id, or the ids together with the
 * serial number or DFU mode. isInDfuMode is the shared test that tells a bootloader from a device
 * in normal use. A device can leave between the listing and a read, so a missing attribute is an
 * ordinary outcome here, and mostly means that the device is skipped.
 */
#include "usb/os/linux/dfudevices.h"

#include <QFileInfo>

#include <algorithm>

namespace usb::os {

namespace {

constexpr int kApplicationSpecificClass = 0xFE;
constexpr int kDfuSubClass = 0x01;
constexpr int kDfuModeProtocol = 0x02;
constexpr int kVideoInterfaceClass = 0x0E;

using sysfs::hexAttribute;

QString folderName(const QString& folder)
{
    return QFileInfo(folder).fileName();
}

// An attribute that cannot be read gives an empty optional, which equals no number, so a device
// that is leaving does not match, not even for an id of 0.
bool hasIds(const QString& deviceFolder, quint16 vendorId, quint16 productId)
{
    return hexAttribute(deviceFolder, QStringLiteral("idVendor")) == vendorId
           && hexAttribute(deviceFolder, QStringLiteral("idProduct")) == productId;
}

} // namespace

PortDevice deviceAtPort(const QString& sysfsRoot, const QString& port)
{
    bool listed = false;
    const QStringList folders = sysfs::usbDeviceFolders(sysfsRoot, &listed);
    PortDevice device;
    if (!listed)
        return device;
    // From here the list is known to be complete, so a port that is not found is Absent, not
    // Unknown. A device whose ids cannot be read also leaves this value in place.
    device.presence = sysfs::Presence::Absent;
    for (const QString& folder : folders) {
        if (port.isEmpty() || folderName(folder) != port)
            continue;
        const std::optional<int> vendorId = hexAttribute(folder, QStringLiteral("idVendor"));
        const std::optional<int> productId = hexAttribute(folder, QStringLiteral("idProduct"));
        // A device whose ids cannot be read is going, or not there yet.
        if (!vendorId || !productId)
            break;
        // Set once both ids are read, so a Present device has valid ids. The serial number and
        // device number may still be missing.
        device.presence = sysfs::Presence::Present;
        device.folder = folder;
        device.vendorId = quint16(*vendorId);
        device.productId = quint16(*productId);
        device.inDfuMode = isInDfuMode(folder);
        device.serialNumber = sysfs::attribute(folder, QStringLiteral("serial"));
        // The kernel numbers the devices of a bus from 1, so 0 stands for a number that could not
        // be read.
        device.deviceNumber = sysfs::decimalAttribute(folder, QStringLiteral("devnum")).value_or(0);
        break;
    }
    return device;
}

QList<PortDevice> devicesWithSerialNumber(const QString& sysfsRoot, quint16 vendorId, quint16 productId,
                                          const QString& serialNumber, bool* listed)
{
    bool read = false;
    const QStringList folders = sysfs::usbDeviceFolders(sysfsRoot, &read);
    // Set before the serial number is looked at, so the caller can tell an empty result from an
    // unreadable list even when it passed an empty serial number.
    if (listed)
        *listed = read;
    QList<PortDevice> devices;
    // A device without a serial number reads as a null string, which compares equal to an empty
    // one. Without this check an empty serial number would match every such device with these ids.
    if (!read || serialNumber.isEmpty())
        return devices;
    for (const QString& folder : folders) {
        if (!hasIds(folder, vendorId, productId) || isInDfuMode(folder)
            || sysfs::attribute(folder, QStringLiteral("serial")) != serialNumber)
            continue;
        PortDevice device;
        device.presence = sysfs::Presence::Present;
        device.folder = folder;
        device.vendorId = vendorId;
        device.productId = productId;
        device.serialNumber = serialNumber;
        device.deviceNumber = sysfs::decimalAttribute(folder, QStringLiteral("devnum")).value_or(0);
        devices.append(device);
    }
    return devices;
}

QString portAtLocation(const QString& sysfsRoot, const QString& location)
{
    // A device whose location cannot be worked out gives an empty one and would otherwise match an
    // empty argument.
    if (location.isEmpty())
        return {};
    for (const QString& folder : sysfs::usbDeviceFolders(sysfsRoot)) {
        if (sysfs::deviceLocation(folder) == location)
            return folderName(folder);
    }
    return {};
}

// All three values must come from the same interface. An interface with FE/01 and protocol 01, the
// DFU interface of a device in its normal mode, does not count.
bool isInDfuMode(const QString& deviceFolder)
{
    for (const QString& iface : sysfs::interfaceFolders(deviceFolder)) {
        if (hexAttribute(iface, QStringLiteral("bInterfaceClass")) == kApplicationSpecificClass
            && hexAttribute(iface, QStringLiteral("bInterfaceSubClass")) == kDfuSubClass
            && hexAttribute(iface, QStringLiteral("bInterfaceProtocol")) == kDfuModeProtocol)
            return true;
    }
    return false;
}

QStringList hidrawNodes(const QString& deviceFolder)
{
    QStringList nodes;
    for (const QString& iface : sysfs::interfaceFolders(deviceFolder)) {
        for (const QString& node : sysfs::classDevices(iface, QStringLiteral("hidraw")))
            nodes.append(QStringLiteral("/dev/") + folderName(node));
    }
    return nodes;
}

Bus readBus(const QString& sysfsRoot)
{
    Bus bus;
    // The listed flag goes to the caller with the devices, since an empty device list alone does
    // not tell a bus without devices from one that could not be read.
    const QStringList folders = sysfs::usbDeviceFolders(sysfsRoot, &bus.listed);
    for (const QString& folder : folders) {
        constexpr int kHubClass = 0x09;
        const std::optional<int> vendorId = hexAttribute(folder, QStringLiteral("idVendor"));
        const std::optional<int> productId = hexAttribute(folder, QStringLiteral("idProduct"));
        const QString location = sysfs::deviceLocation(folder);
        // Hubs are left out. An unreadable device class does not equal the hub class, so such a
        // device stays in as long as its ids and location are known.
        if (!vendorId || !productId || location.isEmpty()
            || hexAttribute(folder, QStringLiteral("bDeviceClass")) == kHubClass)
            continue;
        BusDevice device;
        device.port = folderName(folder);
        device.location = location;
        device.vendorId = quint16(*vendorId);
        device.productId = quint16(*productId);
        device.serialNumber = sysfs::attribute(folder, QStringLiteral("serial"));
        device.inDfuMode = isInDfuMode(folder);
        const QStringList interfaces = sysfs::interfaceFolders(folder);
        // none_of is true for an empty list, so the first test is needed: a device whose
        // interfaces are not listed yet must not be taken for one without video.
        device.withoutVideo = !interfaces.isEmpty()
                              && std::none_of(interfaces.cbegin(), interfaces.cend(), [](const QString& iface) {
                                     return hexAttribute(iface, QStringLiteral("bInterfaceClass")) == kVideoInterfaceClass;
                                 });
        bus.devices.append(device);
    }
    return bus;
}

QList<DfuDevice> devicesInDfuMode(const QString& sysfsRoot, quint16 vendorId, quint16 productId)
{
    QList<DfuDevice> devices;
    for (const QString& folder : sysfs::usbDeviceFolders(sysfsRoot)) {
        if (!hasIds(folder, vendorId, productId) || !isInDfuMode(folder))
            continue;
        const QString location = sysfs::deviceLocation(folder);
        // The location is part of the device id below, so a device without one cannot be named and
        // is left out.
        if (location.isEmpty())
            continue;
        DfuDevice device;
        device.port = folderName(folder);
        device.location = location;
        // The location keeps two devices with the same ids apart. The interface scan builds its
        // device ids in the same form, so the two can be compared.
        device.deviceId = QStringLiteral("%1:%2-%3").arg(usbIdString(vendorId), usbIdString(productId), location);
        device.product = sysfs::attribute(folder, QStringLiteral("product"));
        device.serialNumber = sysfs::attribute(folder, QStringLiteral("serial"));
        devices.append(device);
    }
    return devices;
}

} // namespace usb::os
