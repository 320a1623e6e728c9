/*
 * Names a USB camera by a text path made of its location and ids, and leads from that path back to
 * the device's sysfs folder, its video-control interface and its /dev node. Paths are rebuilt from
 * sysfs for each comparison and no result is kept, so a lookup reflects what is attached at that
 * moment. Descriptors are handled in two steps: classDescriptorsOf cuts the raw bytes at the
 * class-specific part of one interface, and walkVideoControlDescriptors expects data starting
 * there and picks out unit ids. A lookup that finds nothing gives an empty string or nullopt.
 */
#include "usb/os/linux/uvcdevices.h"

#include "usb/locationid.h"
#include "usb/os/linux/sysfs.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace usb::os {

namespace {

constexpr quint8 kInterfaceDescriptor = 0x04;
constexpr quint8 kClassInterfaceDescriptor = 0x24;
constexpr quint8 kHeaderSubtype = 0x01;
constexpr quint8 kInputTerminalSubtype = 0x02;
constexpr quint8 kProcessingUnitSubtype = 0x05;
constexpr int kCameraTerminalType = 0x0201;
constexpr int kMinDescriptorLength = 3;

// The cast keeps bytes from 0x80 up positive where char is signed: 0xE0 must read as 224, not -32.
// The index must lie inside the data, so callers check the size first.
quint8 byteAt(const QByteArray& data, qsizetype index)
{
    return static_cast<quint8>(data.at(index));
}

} // namespace

QString uvcPath(const QString& deviceFolder)
{
    const int vendorId = sysfs::getInt16Property("idVendor", deviceFolder);
    const int productId = sysfs::getInt16Property("idProduct", deviceFolder);
    // Without a bus number there is no location: the path holds the ids alone.
    const quint32 location = sysfs::attribute(deviceFolder, QStringLiteral("busnum")).isNull()
                                 ? 0
                                 : static_cast<quint32>(sysfs::getInt64Property("LocationID", deviceFolder));
    return uvcPath(location, vendorId, productId);
}

QString uvcPath(quint32 locationId, int vendorId, int productId)
{
    // Location 0x03142000 with ids 1234 and 5678 gives "0x314200012345678"; location 0 loses all
    // its digits and leaves "0x" and the ids.
    static const QRegularExpression leadingZeros(QStringLiteral("^[0]*"));
    return QStringLiteral("0x") + locationIdString(locationId).remove(leadingZeros) + usbIdString(vendorId)
           + usbIdString(productId);
}

namespace {

// The USB device folder that the location in a UVC path names ("3-1.4.2" for location 0x03142000, behind
// bus/usb/devices); empty for a location that cannot be read back into ports (a hashed one) or a root hub.
QString folderNamedBy(const QString& sysfsRoot, const QString& path)
{
    constexpr qsizetype kIdsLength = 8; // vendor and product, four hex digits each
    // With leading zeros stripped the location has no fixed width, so the ids are counted off from
    // the end; ten characters or fewer hold no location digits.
    if (!path.startsWith(QLatin1String("0x")) || path.size() <= 2 + kIdsLength)
        return {};
    bool ok = false;
    const quint32 location = path.mid(2, path.size() - 2 - kIdsLength).toUInt(&ok, 16);
    if (!ok || (location & 0x80000000u) != 0)
        return {};
    QStringList ports;
    // The top byte is the bus, then each hex digit is one port, and a zero ends the chain:
    // 0x03142000 gives 1, 4, 2 and stops.
    for (int shift = 20; shift >= 0; shift -= 4) {
        const quint32 port = (location >> shift) & 0xFu;
        if (port == 0)
            break;
        ports.append(QString::number(port));
    }
    if (ports.isEmpty())
        return {};
    const QString name = QString::number(location >> 24) + QLatin1Char('-') + ports.join(QLatin1Char('.'));
    return QFileInfo(sysfsRoot + QStringLiteral("/bus/usb/devices/") + name).canonicalFilePath();
}

} // namespace

QString deviceFolderForUvcPath(const QString& sysfsRoot, const QString& path)
{
    // The folder the path's location names, looked at first: a walk over every device would cost each camera's
    // lookup the whole bus, and a hub of cameras the square of their number.
    const QString named = folderNamedBy(sysfsRoot, path);
    // Rebuilding the path also compares the ids, since a different device may now sit at the same
    // port.
    if (!named.isEmpty() && uvcPath(named) == path)
        return named;
    for (const QString& folder : sysfs::usbDeviceFolders(sysfsRoot)) {
        if (uvcPath(folder) == path)
            return folder;
    }
    return {};
}

// The result runs to the end of the data, past this interface; the walk limits itself by the
// header's total length. Only alternate setting 0 counts.
QByteArray classDescriptorsOf(const QByteArray& descriptors, int interfaceNumber)
{
    bool inInterface = false;
    qsizetype pos = 0;
    while (pos + 2 <= descriptors.size()) {
        const int length = byteAt(descriptors, pos);
        const quint8 type = byteAt(descriptors, pos + 1);
        // A length of 0 would leave pos in place and loop forever.
        if (length < 2)
            break;
        if (type == kInterfaceDescriptor && pos + 4 <= descriptors.size())
            inInterface = byteAt(descriptors, pos + 2) == interfaceNumber && byteAt(descriptors, pos + 3) == 0;
        else if (inInterface && type == kClassInterfaceDescriptor)
            return descriptors.mid(pos);
        pos += length;
    }
    return {};
}

VideoControlUnits walkVideoControlDescriptors(const QByteArray& data)
{
    VideoControlUnits units;
    if (data.size() < 7 || byteAt(data, 1) != kClassInterfaceDescriptor || byteAt(data, 2) != kHeaderSubtype)
        return units;
    const int headerLength = byteAt(data, 0);
    // Little-endian total that includes the header: bytes 0x4D 0x00 mean 77.
    const int total = byteAt(data, 5) | (byteAt(data, 6) << 8);
    if (headerLength < kMinDescriptorLength || headerLength >= total)
        return units;

    const qsizetype end = qMin<qsizetype>(total, data.size());
    for (qsizetype pos = headerLength; pos + kMinDescriptorLength <= end;) {
        const int length = byteAt(data, pos);
        if (length < kMinDescriptorLength || pos + length > data.size())
            break;
        // Eight bytes, already known to fit in the data, make every index up to pos + 7 readable.
        if (byteAt(data, pos + 1) == kClassInterfaceDescriptor && length >= 8) {
            const quint8 subtype = byteAt(data, pos + 2);
            // Byte 7 is the size of the control bitmap, so a unit without controls is passed over.
            // The last match wins.
            if (subtype == kProcessingUnitSubtype && byteAt(data, pos + 7) != 0)
                units.processingUnitId = byteAt(data, pos + 3);
            const int terminalType = byteAt(data, pos + 4) | (byteAt(data, pos + 5) << 8);
            if (subtype == kInputTerminalSubtype && terminalType == kCameraTerminalType)
                units.cameraTerminalId = byteAt(data, pos + 3);
        }
        pos += length;
    }
    return units;
}

// A failed read also returns 0, a valid interface number, so only ok tells them apart.
int interfaceNumber(const QString& interfaceFolder, bool* ok)
{
    return sysfs::attribute(interfaceFolder, QStringLiteral("bInterfaceNumber")).toInt(ok, 16);
}

std::optional<VideoControlFunction> findVideoControl(const QString& deviceFolder)
{
    for (const QString& folder : sysfs::interfaceFolders(deviceFolder)) {
        // An unreadable attribute becomes -1, which equals none of the codes and rules the
        // interface out.
        const auto code = [&](const char* name) { return sysfs::hexAttribute(folder, QLatin1String(name)).value_or(-1); };
        if (code("bInterfaceClass") != 0x0E || code("bInterfaceSubClass") != 0x01
            || code("bInterfaceProtocol") != 0x00 || code("bAlternateSetting") != 0x00)
            continue;
        bool ok = false;
        const int number = interfaceNumber(folder, &ok);
        const QByteArray descriptors = sysfs::binaryAttribute(deviceFolder, QStringLiteral("descriptors"));
        // The folder is returned even when the descriptors are empty, so the capture node can
        // still be found.
        return VideoControlFunction{folder, ok ? classDescriptorsOf(descriptors, number) : QByteArray()};
    }
    return std::nullopt;
}

QString captureNode(const QString& interfaceFolder)
{
    // uvcvideo gives a camera a capture node (index 0) and a metadata node.
    QString fallback;
    for (const QString& node : sysfs::classDevices(interfaceFolder, QStringLiteral("video4linux"))) {
        if (sysfs::attribute(node, QStringLiteral("dev")).isNull())
            continue; // still being registered: no device number yet
        const QString name = node.section(QLatin1Char('/'), -1);
        if (sysfs::attribute(node, QStringLiteral("index")) == QLatin1String("0"))
            return QStringLiteral("/dev/") + name;
        // Keeps the first registered node in case none reports index 0.
        if (fallback.isEmpty())
            fallback = QStringLiteral("/dev/") + name;
    }
    return fallback;
}

QString captureNodeForUvcPath(const QString& sysfsRoot, const QString& path)
{
    const QString device = deviceFolderForUvcPath(sysfsRoot, path);
    if (device.isEmpty())
        return {};
    // uvcvideo registers its nodes below the control interface, not the streaming one.
    const std::optional<VideoControlFunction> function = findVideoControl(device);
    return function ? captureNode(function->interfaceFolder) : QString();
}

} // namespace usb::os
