#include "usb/os/linux/sysfs.h"

#include "usb/locationid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
    const LinkSpeed speed = parseLinkSpeed(mbits);
    if (speed == LinkSpeed::Unknown)
        return std::nullopt;
    return static_cast<int64_t>(speed) - 1;
}

// The digits at the start of "500mA"; nullopt when there are none.
std::optional<int> leadingNumber(const QString& text)
{
    qsizetype length = 0;
    while (length < text.size() && length < 9 && text.at(length).isDigit())
        ++length;
    if (length == 0)
        return std::nullopt;
    return QStringView(text).first(length).toInt();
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
        const std::optional<int> milliAmps = leadingNumber(raw);
        return milliAmps ? std::optional<Property>(Property{*milliAmps, {}}) : std::nullopt;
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
        const std::optional<int> index = serialNumberIndex(folder);
        return index ? std::optional<Property>(Property{*index, {}}) : std::nullopt;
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

// The whole file, at most kMaxAttributeSize bytes; nullopt when it cannot be
// opened or read (a folder, a file that is gone). Plain system calls: a scan
// reads hundreds of these.
std::optional<QByteArray> readFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (length == 0)
            break;
        content.append(buffer, qMin<qsizetype>(length, kMaxAttributeSize - content.size()));
        if (content.size() >= kMaxAttributeSize)
            break;
    }
    ::close(fd);
    return content;
}

// The names in a folder, sorted; only folders (not links to folders) when
// `foldersOnly`. nullopt when the folder cannot be listed, with the errno of
// the failure in `error` when given.
std::optional<QStringList> listFolder(const QString& folder, bool foldersOnly, int* error = nullptr)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0)))
            continue;
        if (foldersOnly && entry->d_type != DT_DIR) {
            struct stat info;
            if (entry->d_type != DT_UNKNOWN || ::lstat((path + '/' + entry->d_name).constData(), &info) != 0
                || !S_ISDIR(info.st_mode))
                continue;
        }
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// The canonical path that a sysfs link leads to, from its target alone: one
// readlink where a full resolution looks at every folder on the way. sysfs
// links lead into the real device tree, so the target needs no further
// resolution. `linkFolder` is canonical. Empty when the link leads nowhere (a
// device that is gone).
QString resolvedLink(const QString& linkFolder, const QString& name)
{
    const QString link = linkFolder + QLatin1Char('/') + name;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof target - 1);
    if (length <= 0)
        return QFileInfo(link).canonicalFilePath(); // not a link
    const QString text = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
    const QString resolved =
        QDir::cleanPath(text.startsWith(QLatin1Char('/')) ? text : linkFolder + QLatin1Char('/') + text);
    return ::access(QFile::encodeName(resolved).constData(), F_OK) == 0 ? resolved : QString();
}

} // namespace

QString attribute(const QString& folder, const QString& name)
{
    const std::optional<QByteArray> content = readFile(folder + QLatin1Char('/') + name);
    if (!content)
        return {};
    const QString text = QString::fromUtf8(*content).trimmed();
    return text.isNull() ? QLatin1String("") : text;
}

QByteArray binaryAttribute(const QString& folder, const QString& name)
{
    return readFile(folder + QLatin1Char('/') + name).value_or(QByteArray());
}

std::optional<int> hexAttribute(const QString& folder, const QString& name)
{
    bool ok = false;
    const int value = attribute(folder, name).toInt(&ok, 16);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> decimalAttribute(const QString& folder, const QString& name)
{
    bool ok = false;
    const int value = attribute(folder, name).toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString deviceLocation(const QString& deviceFolder)
{
    const std::optional<int> bus = decimalAttribute(deviceFolder, QStringLiteral("busnum"));
    const QString devpath = attribute(deviceFolder, QStringLiteral("devpath"));
    if (!bus || devpath.isEmpty())
        return {};
    return locationIdString(locationId(*bus, devpath));
}

std::optional<int> serialNumberIndex(const QString& deviceFolder)
{
    const QByteArray descriptors = binaryAttribute(deviceFolder, QStringLiteral("descriptors"));
    if (descriptors.size() <= kSerialIndexOffset)
        return std::nullopt;
    return static_cast<quint8>(descriptors.at(kSerialIndexOffset));
}

std::optional<int> maxPowerMilliAmps(const QString& deviceFolder)
{
    return leadingNumber(attribute(deviceFolder, QStringLiteral("bMaxPower")));
}

QStringList usbDeviceFolders(const QString& root, bool* ok, int* error)
{
    // Listed with readdir, which tells a folder that cannot be read from an empty one.
    const QString devices = QFileInfo(root + QStringLiteral("/bus/usb/devices")).canonicalFilePath();
    int failure = ENOENT;
    const std::optional<QStringList> names =
        devices.isEmpty() ? std::nullopt : listFolder(devices, /*foldersOnly=*/false, &failure);
    if (ok)
        *ok = names.has_value();
    if (error && !names)
        *error = failure;
    QStringList folders;
    for (const QString& name : names.value_or(QStringList())) {
        if (!isUsbDeviceName(name))
            continue;
        const QString folder = resolvedLink(devices, name);
        if (!folder.isEmpty())
            folders.append(folder);
    }
    return folders;
}

DeviceLookup findUsbDevice(const QString& root, quint16 vendorId, quint16 productId)
{
    bool listed = false;
    const QStringList folders = usbDeviceFolders(root, &listed);
    if (!listed)
        return {Presence::Unknown, {}};
    for (const QString& folder : folders) {
        if (hexAttribute(folder, QStringLiteral("idVendor")) == vendorId
            && hexAttribute(folder, QStringLiteral("idProduct")) == productId)
            return {Presence::Present, folder};
    }
    return {Presence::Absent, {}};
}

LinkSpeed parseLinkSpeed(const QString& mbits)
{
    const QString text = mbits.trimmed();
    if (text == QLatin1String("1.5"))
        return LinkSpeed::Low;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return LinkSpeed::Unknown;
    if (value == 12)
        return LinkSpeed::Full;
    if (value == 480)
        return LinkSpeed::High;
    if (value == 5000)
        return LinkSpeed::Super;
    if (value > 5000)
        return LinkSpeed::SuperPlus;
    return LinkSpeed::Unknown;
}

std::optional<LinkSpeed> linkSpeed(const QString& deviceFolder)
{
    const QString text = attribute(deviceFolder, QStringLiteral("speed"));
    if (text.isNull())
        return std::nullopt;
    return parseLinkSpeed(text);
}

int usbSpeed(std::optional<LinkSpeed> speed)
{
    switch (speed.value_or(LinkSpeed::Unknown)) {
    case LinkSpeed::Low:
    case LinkSpeed::Full:
    case LinkSpeed::High:
        return 1;
    case LinkSpeed::Super:
    case LinkSpeed::SuperPlus:
        return 0;
    case LinkSpeed::Unknown:
        break;
    }
    return INT_MIN;
}

QStringList interfaceFolders(const QString& deviceFolder)
{
    // Only a link needs resolving: a walk hands in hundreds of canonical folders.
    const QFileInfo info(QDir::cleanPath(deviceFolder));
    const QString folder = info.isSymLink() ? info.canonicalFilePath() : info.filePath();
    // A root hub "usb3" names its interfaces "3-0:1.0".
    QString prefix = QFileInfo(folder).fileName() + QLatin1Char(':');
    if (prefix.startsWith(QLatin1String("usb")))
        prefix = prefix.mid(3).chopped(1) + QLatin1String("-0:");
    QStringList folders;
    for (const QString& name : listFolder(folder, /*foldersOnly=*/true).value_or(QStringList())) {
        if (name.startsWith(prefix))
            folders.append(folder + QLatin1Char('/') + name);
    }
    return folders;
}

QStringList classDevices(const QString& folder, const QString& className)
{
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty())
        return {};
    QStringList found;
    const auto collect = [&](const QString& classFolder) {
        for (const QString& name : listFolder(classFolder, /*foldersOnly=*/true).value_or(QStringList()))
            found.append(classFolder + QLatin1Char('/') + name);
    };
    collect(base + QLatin1Char('/') + className);
    // HID class devices sit one level down ("0003:VVVV:PPPP.NNNN/hidraw/hidrawN").
    for (const QString& child : listFolder(base, /*foldersOnly=*/true).value_or(QStringList())) {
        if (child != className)
            collect(base + QLatin1Char('/') + child + QLatin1Char('/') + className);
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
