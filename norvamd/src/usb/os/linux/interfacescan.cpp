#include "usb/os/linux/interfacescan.h"

#include "core/logging.h"
#include "usb/locationid.h"
#include "usb/os/linux/sysfs.h"
#include "usb/os/linux/uvcdevices.h"

#include <QDebug>
#include <QFileInfo>
#include <QRandomGenerator>

#include <climits>
#include <cstdio>

namespace usb::os {

namespace {

constexpr int kHubClass = 0x09;
constexpr int kPairingHubVendor = 0x2109;
constexpr int kVideoClass = 0x0E;
constexpr int kAudioClass = 0x01;
constexpr int kHidClass = 0x03;
constexpr int kControlSubClass = 0x01;
constexpr int kStreamingSubClass = 0x02;

using sysfs::decimalAttribute;
using sysfs::hexAttribute;

struct Interface
{
    QString folder;
    int interfaceClass = 0;
    int interfaceSubClass = 0;
    int number = 0;
};

// What a scan knows of one USB device that passed the filters.
class DeviceScan
{
public:
    DeviceScan(const QString& root, const QString& folder)
        : m_root(root)
        , m_folder(folder)
    {
    }

    // Reads what every record needs; false when the device does not pass the
    // filters, is gone or is not a USB device.
    bool read(const InterfaceFilters& filters)
    {
        const std::optional<int> vid = hexAttribute(m_folder, QStringLiteral("idVendor"));
        const std::optional<int> pid = hexAttribute(m_folder, QStringLiteral("idProduct"));
        if (!vid || !pid)
            return false;
        m_vid = usbIdString(*vid);
        m_pid = usbIdString(*pid);
        m_vendorId = *vid;
        m_productId = *pid;
        if (!filters.vids.contains(m_vid))
            return false;
        if (!filters.pids.isEmpty() && !filters.pids.contains(m_pid)) {
            qCDebug(dmon) << "Skipping device with unsupported PID:" << m_pid;
            return false;
        }
        if (filters.blacklistedPids.contains(m_pid)) {
            qCDebug(dmon) << "Skipping blacklisted device with PID:" << m_pid;
            return false;
        }

        const std::optional<int> bus = decimalAttribute(m_folder, QStringLiteral("busnum"));
        const std::optional<int> devnum = decimalAttribute(m_folder, QStringLiteral("devnum"));
        const QString devpath = sysfs::attribute(m_folder, QStringLiteral("devpath"));
        if (!bus || !devnum || devpath.isNull())
            return false;
        m_bus = *bus;
        m_devnum = *devnum;
        m_locationId = locationId(m_bus, devpath);
        m_location = locationIdString(m_locationId);
        m_deviceId = QStringLiteral("%1:%2-%3").arg(m_vid, m_pid, m_location);
        m_name = sysfs::attribute(m_folder, QStringLiteral("product"));
        if (m_name.isNull())
            m_name = QLatin1String("");
        m_serial = sysfs::attribute(m_folder, QStringLiteral("serial"));
        m_speed = sysfs::linkSpeed(m_folder);

        for (const QString& folder : sysfs::interfaceFolders(m_folder)) {
            const std::optional<int> interfaceClass = hexAttribute(folder, QStringLiteral("bInterfaceClass"));
            const std::optional<int> subClass = hexAttribute(folder, QStringLiteral("bInterfaceSubClass"));
            const std::optional<int> number = hexAttribute(folder, QStringLiteral("bInterfaceNumber"));
            if (interfaceClass && subClass && number)
                m_interfaces.append(Interface{folder, *interfaceClass, *subClass, *number});
        }
        return true;
    }

    const QList<Interface>& interfaces() const { return m_interfaces; }

    // Whether uvcvideo has given the camera its capture node yet.
    bool captureNodeExists() const
    {
        for (const Interface& iface : m_interfaces) {
            if (iface.interfaceClass == kVideoClass && iface.interfaceSubClass == kControlSubClass
                && !captureNode(iface.folder).isEmpty())
                return true;
        }
        return false;
    }

    QString entryId(const Interface& iface) const
    {
        return QString::number(qint64(m_bus) * 1000000 + qint64(m_devnum) * 1000 + iface.number);
    }

    QJsonObject usbRecord(const Interface& iface)
    {
        QJsonObject record;
        record.insert(QStringLiteral("path"), uvcPath(m_locationId, m_vendorId, m_productId));
        addCommon(record, iface, pairingKey());
        return record;
    }

    QJsonObject hidRecord(const Interface& iface, const QString& hidrawName)
    {
        QJsonObject record;
        record.insert(QStringLiteral("path"), QStringLiteral("/dev/") + hidrawName);
        record.insert(QStringLiteral("location_id"), m_location);
        addCommon(record, iface, QString());
        return record;
    }

private:
    void addCommon(QJsonObject& record, const Interface& iface, const QString& pairingKey) const
    {
        record.insert(QStringLiteral("device_id"), m_deviceId);
        record.insert(QStringLiteral("vid"), m_vid);
        record.insert(QStringLiteral("pid"), m_pid);
        record.insert(QStringLiteral("name"), m_name);
        if (!pairingKey.isEmpty())
            record.insert(QStringLiteral("pairing_key_0"), pairingKey);
        if (!m_serial.isEmpty())
            record.insert(QStringLiteral("serial_number"), m_serial);
        record.insert(QStringLiteral("entry_id"), entryId(iface));
        record.insert(QStringLiteral("usb_speed"), speedOfRecord());
    }

    // The pairing hub's bcdDevice, worked out once per device and scan.
    QString pairingKey()
    {
        if (m_pairingKey.isEmpty()) {
            const QString hub = pairingHubFolder(m_root, QFileInfo(m_folder).fileName());
            int key = hub.isEmpty() ? -1 : bcdDevice(hub);
            if (key < 0) {
                qCDebug(dmon) << "Failed to get bcdDevice";
                key = static_cast<int>(QRandomGenerator::global()->generate() & 0xFFFFu);
            }
            m_pairingKey = QString::number(key, 16);
        }
        return m_pairingKey;
    }

    int speedOfRecord() const
    {
        const QByteArray id = m_deviceId.toUtf8();
        if (!m_speed) {
            qCDebug(dmon) << "Could not find libusb device for speed detection" << m_deviceId;
            std::fprintf(stderr, "[USB_SPEED] %s: NO MATCH - setting INT32_MIN\n", id.constData());
            return INT_MIN;
        }
        const int code = static_cast<int>(*m_speed);
        const int mapped = sysfs::usbSpeed(m_speed);
        std::fprintf(stderr, "[USB_SPEED] %s: libusb speed=%d, mapped=%d (0=USB3.0, 1=USB2.0, INT32_MIN=Unknown)\n",
                     id.constData(), code, mapped);
        qCDebug(dmon) << "USB speed detected for" << m_deviceId << "- libusb speed:" << code << "mapped:" << mapped;
        return mapped;
    }

    QString m_root;
    QString m_folder;
    QString m_vid;
    QString m_pid;
    int m_vendorId = 0;
    int m_productId = 0;
    quint32 m_locationId = 0;
    int m_bus = 0;
    int m_devnum = 0;
    QString m_location;
    QString m_deviceId;
    QString m_name;
    QString m_serial;
    std::optional<sysfs::LinkSpeed> m_speed;
    QString m_pairingKey;
    QList<Interface> m_interfaces;
};

} // namespace

usb::InterfaceType interfaceType(int interfaceClass, int interfaceSubClass)
{
    if (interfaceClass == kVideoClass && interfaceSubClass == kStreamingSubClass)
        return usb::InterfaceType::UVC;
    if (interfaceClass == kAudioClass && interfaceSubClass == kStreamingSubClass)
        return usb::InterfaceType::UAC;
    if (interfaceClass == kHidClass)
        return usb::InterfaceType::HID;
    return usb::InterfaceType::Unsupported;
}

std::optional<UsbDevInfoMap> scanInterfaces(const QString& sysfsRoot, const QList<usb::InterfaceType>& types,
                                            const InterfaceFilters& filters, int* waitingForNodes)
{
    int waiting = 0;
    bool listed = false;
    const QStringList folders = sysfs::usbDeviceFolders(sysfsRoot, &listed);
    if (!listed) {
        qCWarning(dmon) << "Failed to get matching services";
        return std::nullopt;
    }

    UsbDevInfoMap found;
    for (const QString& folder : folders) {
        DeviceScan device(sysfsRoot, folder);
        if (!device.read(filters))
            continue;
        std::optional<bool> captureReady;
        for (const Interface& iface : device.interfaces()) {
            const usb::InterfaceType type = interfaceType(iface.interfaceClass, iface.interfaceSubClass);
            if (type == usb::InterfaceType::Unsupported || !types.contains(type))
                continue;
            if (type == usb::InterfaceType::HID) {
                // The node counts once it has its device number.
                bool nodeFound = false;
                for (const QString& node : sysfs::classDevices(iface.folder, QStringLiteral("hidraw"))) {
                    if (!sysfs::attribute(node, QStringLiteral("dev")).isNull()) {
                        nodeFound = true;
                        found.emplace(device.entryId(iface),
                                      UsbDevInfo{type, device.hidRecord(iface, QFileInfo(node).fileName())});
                    }
                }
                waiting += nodeFound ? 0 : 1;
                continue;
            }
            if (type == usb::InterfaceType::UVC) {
                if (!captureReady)
                    captureReady = device.captureNodeExists();
                if (!*captureReady) {
                    ++waiting;
                    continue;
                }
            }
            found.emplace(device.entryId(iface), UsbDevInfo{type, device.usbRecord(iface)});
        }
    }
    if (waitingForNodes)
        *waitingForNodes = waiting;
    return found;
}

QString pairingHubFolder(const QString& sysfsRoot, const QString& deviceName)
{
    const int dash = deviceName.indexOf(QLatin1Char('-'));
    if (dash <= 0)
        return {}; // a root hub has no parent
    const int dot = deviceName.lastIndexOf(QLatin1Char('.'));
    const QString parentName = dot > dash ? deviceName.left(dot) : QStringLiteral("usb") + deviceName.left(dash);
    const QString folder = sysfsRoot + QStringLiteral("/bus/usb/devices/") + parentName;
    if (hexAttribute(folder, QStringLiteral("bDeviceClass")) != kHubClass
        || hexAttribute(folder, QStringLiteral("bDeviceSubClass")) != 0
        || hexAttribute(folder, QStringLiteral("idVendor")) != kPairingHubVendor)
        return {};
    return folder;
}

int bcdDevice(const QString& folder)
{
    return hexAttribute(folder, QStringLiteral("bcdDevice")).value_or(-1);
}

} // namespace usb::os
