#include "usb/os/linux/sysfs.h"

#include "usb/locationid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace usb::sysfs {

namespace {

constexpr int kMaxParentLevels = 32;
constexpr qint64 kMaxAttributeSize = 64 * 1024;
constexpr int kSerialIndexOffset = 16; // iSerialNumber in the device descriptor

// How a registry key is found in sysfs.
enum class Kind {
    Hex,        // a hexadecimal attribute ("idVendor")
    Decimal,    // a decimal attribute
    Text,       // a string attribute
    MilliAmps,  // "500mA"
    Speed,      // link speed in Mbit/s, turned into the registry's speed code
    Location,   // built from busnum and devpath
    Port,       // the last number of devpath
    SerialIndex // a byte of the device descriptor
};

struct KeyMap
{
    const char* key;
    const char* attribute;
    Kind kind;
};

constexpr KeyMap kKeys[] = {
    {"idVendor", "idVendor", Kind::Hex},
    {"idProduct", "idProduct", Kind::Hex},
    {"bcdDevice", "bcdDevice", Kind::Hex},
    {"bDeviceClass", "bDeviceClass", Kind::Hex},
    {"bDeviceSubClass", "bDeviceSubClass", Kind::Hex},
    {"bInterfaceClass", "bInterfaceClass", Kind::Hex},
    {"bInterfaceSubClass", "bInterfaceSubClass", Kind::Hex},
    {"bInterfaceProtocol", "bInterfaceProtocol", Kind::Hex},
    {"bInterfaceNumber", "bInterfaceNumber", Kind::Hex},
    {"bAlternateSetting", "bAlternateSetting", Kind::Decimal},
    {"busnum", "busnum", Kind::Decimal},
    {"devnum", "devnum", Kind::Decimal},
    {"MaxPowerRequested", "bMaxPower", Kind::MilliAmps},
    {"Device Speed", "speed", Kind::Speed},
    {"LocationID", "devpath", Kind::Location},
    {"locationID", "devpath", Kind::Location},
    {"PortNum", "devpath", Kind::Port},
    {"iSerialNumber", "descriptors", Kind::SerialIndex},
    {"kUSBProductString", "product", Kind::Text},
    {"USB Product Name", "product", Kind::Text},
    {"Product Name", "product", Kind::Text},
    {"kUSBSerialNumberString", "serial", Kind::Text},
    {"USB Serial Number", "serial", Kind::Text},
    {"USB Vendor Name", "manufacturer", Kind::Text},
};

KeyMap lookupKey(const char* key)
{
    const QLatin1String wanted(key);
    for (const KeyMap& entry : kKeys) {
        if (wanted == QLatin1String(entry.key))
            return entry;
    }
    // Any other key is taken as the name of a text attribute.
    return {key, key, Kind::Text};
}

// The registry's speed codes: 0 low, 1 full, 2 high, 3 super, 4 super-plus.
std::optional<int64_t> speedCode(const QString& mbits)
{
    bool ok = false;
    const double value = mbits.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    if (value < 12)
        return 0;
    if (value < 480)
        return 1;
    if (value < 5000)
        return 2;
    if (value < 10000)
        return 3;
    return 4;
}

struct Property
{
    std::optional<int64_t> number;
    QString text;
    bool isNumber() const { return number.has_value(); }
};

std::optional<Property> readOn(const QString& folder, const KeyMap& map)
{
    const QString raw = attribute(folder, QLatin1String(map.attribute));
    if (raw.isNull())
        return std::nullopt;
    bool ok = false;
    switch (map.kind) {
    case Kind::Text:
        return Property{std::nullopt, raw};
    case Kind::Hex: {
        const qlonglong value = raw.toLongLong(&ok, 16);
        return ok ? std::optional<Property>(Property{value, {}}) : std::nullopt;
    }
    case Kind::Decimal: {
        const qlonglong value = raw.toLongLong(&ok, 10);
        return ok ? std::optional<Property>(Property{value, {}}) : std::nullopt;
    }
    case Kind::MilliAmps: {
        static const QRegularExpression digits(QStringLiteral("^\\d+"));
        const QRegularExpressionMatch match = digits.match(raw);
        if (!match.hasMatch())
            return std::nullopt;
        return Property{match.captured(0).toLongLong(), {}};
    }
    case Kind::Speed: {
        const std::optional<int64_t> code = speedCode(raw);
        return code ? std::optional<Property>(Property{code, {}}) : std::nullopt;
    }
    case Kind::Location: {
        const int bus = attribute(folder, QStringLiteral("busnum")).toInt(&ok);
        if (!ok)
            return std::nullopt;
        return Property{static_cast<int64_t>(locationId(bus, raw)), {}};
    }
    case Kind::Port: {
        const int port = raw.section(QLatin1Char('.'), -1).toInt(&ok);
        return ok ? std::optional<Property>(Property{port, {}}) : std::nullopt;
    }
    case Kind::SerialIndex: {
        const QByteArray descriptors = binaryAttribute(folder, QLatin1String(map.attribute));
        if (descriptors.size() <= kSerialIndexOffset)
            return std::nullopt;
        return Property{static_cast<quint8>(descriptors.at(kSerialIndexOffset)), {}};
    }
    }
    return std::nullopt;
}

bool isUsbDeviceName(const QString& name)
{
    // "usb1" (root hub) or "1-4.2"; interfaces carry a ':'.
    static const QRegularExpression pattern(QStringLiteral("^(usb\\d+|\\d+-[\\d.]+)$"));
    return pattern.match(name).hasMatch();
}

// The registry search "through parents": the entry first, then each folder
// above it up to the USB device it belongs to, and no further. Above a device
// are its hubs and the root hub, whose own serial (the controller's address),
// product and manufacturer must never stand in for the device's missing ones.
std::optional<Property> search(const char* key, const QString& entry)
{
    const KeyMap map = lookupKey(key);
    QString folder = QFileInfo(entry).canonicalFilePath();
    for (int level = 0; !folder.isEmpty() && level < kMaxParentLevels; ++level) {
        const QFileInfo info(folder);
        if (info.fileName() == QLatin1String("devices") || info.isRoot())
            break;
        if (std::optional<Property> found = readOn(folder, map))
            return found;
        if (isUsbDeviceName(info.fileName()))
            break;
        folder = info.absolutePath();
    }
    return std::nullopt;
}

int64_t numberOf(const char* key, const QString& entry)
{
    const std::optional<Property> found = search(key, entry);
    if (!found)
        return 0;
    if (found->isNumber())
        return *found->number;
    return found->text.toLongLong();
}

} // namespace

QString attribute(const QString& folder, const QString& name)
{
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxAttributeSize)).trimmed();
}

QByteArray binaryAttribute(const QString& folder, const QString& name)
{
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kMaxAttributeSize);
}

QStringList usbDeviceFolders(const QString& root)
{
    QStringList folders;
    const QDir dir(root + QStringLiteral("/bus/usb/devices"));
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (isUsbDeviceName(name))
            folders.append(QFileInfo(dir.filePath(name)).canonicalFilePath());
    }
    return folders;
}

QStringList interfaceFolders(const QString& deviceFolder)
{
    QStringList folders;
    const QDir dir(deviceFolder);
    const QString prefix = dir.dirName() + QLatin1Char(':');
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(prefix))
            folders.append(QFileInfo(dir.filePath(name)).canonicalFilePath());
    }
    return folders;
}

QStringList classDevices(const QString& folder, const QString& className)
{
    QStringList found;
    const QDir classDir(folder + QLatin1Char('/') + className);
    if (classDir.exists()) {
        for (const QString& name : classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            found.append(QFileInfo(classDir.filePath(name)).canonicalFilePath());
    }
    // HID class devices sit one level down ("0003:VVVV:PPPP.NNNN/hidraw/hidrawN").
    const QDir dir(folder);
    for (const QString& child : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (child == className)
            continue;
        const QDir nested(dir.filePath(child) + QLatin1Char('/') + className);
        if (!nested.exists())
            continue;
        for (const QString& name : nested.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            found.append(QFileInfo(nested.filePath(name)).canonicalFilePath());
    }
    return found;
}

int8_t getInt8Property(const char* key, const QString& entry)
{
    return static_cast<int8_t>(numberOf(key, entry));
}

int16_t getInt16Property(const char* key, const QString& entry)
{
    return static_cast<int16_t>(numberOf(key, entry));
}

int64_t getInt64Property(const char* key, const QString& entry)
{
    return numberOf(key, entry);
}

QString getStringProperty(const char* key, const QString& entry)
{
    const std::optional<Property> found = search(key, entry);
    if (!found)
        return {};
    return found->isNumber() ? QString::number(*found->number) : found->text;
}

} // namespace usb::sysfs
