/*
 * Scans the USB devices in sysfs and builds a JSON record for each interface of a wanted type,
 * keyed by an entry id made from its bus, device and interface numbers. DeviceScan holds what is
 * known of one device: read() applies the filters and gathers the attributes, and must succeed
 * before its other methods mean anything. scanInterfaces then sorts the interfaces by type, makes
 * the records, and counts the interfaces whose device nodes the drivers have yet to create, so
 * that a caller can scan again. A new DeviceScan is made for each device in each scan, so nothing
 * carries over from one scan to the next.
 */
#include "usb/os/linux/interfacescan.h"

#include "core/logging.h"
#include "usb/locationid.h"
#include "usb/os/linux/sysfs.h"
#include "usb/os/linux/uvcdevices.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <climits>
#include <cstdio>

#include <sys/stat.h>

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

// One interface folder whose class, subclass and number could all be read.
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
        // The two lists treat emptiness differently: an empty vendor list lets no device through,
        // while an empty product list accepts every product. The ids are compared as text, so the
        // filters must hold them in the form usbIdString gives.
        if (!filters.vids.contains(m_vid))
            return false;
        if (!filters.pids.isEmpty() && !filters.pids.contains(m_pid)) {
            qCDebug(dmon) << "Skipping device with unsupported PID:" << m_pid;
            return false;
        }
        // Checked last, so a product on both lists is skipped.
        if (filters.blacklistedPids.contains(m_pid)) {
            qCDebug(dmon) << "Skipping blacklisted device with PID:" << m_pid;
            return false;
        }

        const std::optional<int> bus = decimalAttribute(m_folder, QStringLiteral("busnum"));
        const std::optional<int> devnum = decimalAttribute(m_folder, QStringLiteral("devnum"));
        const QString devpath = sysfs::attribute(m_folder, QStringLiteral("devpath"));
        struct stat folderState;
        // Every record needs these values for its ids, so a device that loses one of them midway
        // is dropped whole instead of being recorded in part.
        if (!bus || !devnum || devpath.isNull() || ::stat(QFile::encodeName(m_folder).constData(), &folderState) != 0)
            return false;
        // The kernel creates the folder anew each time a device is plugged in, so its inode number
        // serves to tell one attachment from another at the same port.
        m_attachment = folderState.st_ino;
        m_bus = *bus;
        m_devnum = *devnum;
        m_locationId = locationId(m_bus, devpath);
        m_location = locationIdString(m_locationId);
        m_deviceId = QStringLiteral("%1:%2-%3").arg(m_vid, m_pid, m_location);
        m_name = sysfs::attribute(m_folder, QStringLiteral("product"));
        // The name goes into every record, as an empty string when the device has no product text.
        // The serial number is left out of the record instead, see addCommon.
        if (m_name.isNull())
            m_name = QLatin1String("");
        m_serial = sysfs::attribute(m_folder, QStringLiteral("serial"));
        m_speed = sysfs::linkSpeed(m_folder);

        for (const QString& folder : sysfs::interfaceFolders(m_folder)) {
            const std::optional<int> interfaceClass = hexAttribute(folder, QStringLiteral("bInterfaceClass"));
            const std::optional<int> subClass = hexAttribute(folder, QStringLiteral("bInterfaceSubClass"));
            const std::optional<int> number = hexAttribute(folder, QStringLiteral("bInterfaceNumber"));
            // An interface with an unreadable value is passed over while the device keeps its
            // others. Interface number 0 is valid, as the test asks whether a value was read, not
            // whether it is nonzero.
            if (interfaceClass && subClass && number)
                m_interfaces.append(Interface{folder, *interfaceClass, *subClass, *number});
        }
        return true;
    }

    const QList<Interface>& interfaces() const { return m_interfaces; }
    quint64 attachment() const { return m_attachment; }

    // Whether the device has a video interface that uvcvideo has not given
    // its capture node yet.
    bool videoWaitsForItsNode() const
    {
        bool video = false;
        for (const Interface& iface : m_interfaces) {
            if (iface.interfaceClass != kVideoClass)
                continue;
            // The capture node is looked up under the control interface, although the record is
            // made for the streaming one. One node found settles the question for the whole
            // device, whatever order the interfaces come in.
            if (iface.interfaceSubClass == kControlSubClass && !captureNode(iface.folder).isEmpty())
                return false;
            // A device that has a control interface but no streaming one is not waited for, since
            // it would give no video record.
            video = video || iface.interfaceSubClass == kStreamingSubClass;
        }
        return video;
    }

    // Packs the three numbers into decimal fields: bus 1, device 12, interface 3 gives 1012003.
    // USB device numbers go up to 127 and interface numbers up to 255, so the fields do not run
    // into each other. The device number changes at each attachment, and the id with it.
    QString entryId(const Interface& iface) const
    {
        return QString::number(qint64(m_bus) * 1000000 + qint64(m_devnum) * 1000 + iface.number);
    }

    // Used for video and audio interfaces. It is not const because pairingKey() stores its result
    // on first use.
    QJsonObject usbRecord(const Interface& iface)
    {
        QJsonObject record;
        record.insert(QStringLiteral("path"), uvcPath(m_locationId, m_vendorId, m_productId));
        addCommon(record, iface, pairingKey());
        return record;
    }

    // The path is the hidraw node itself, so the location goes into a field of its own. The empty
    // pairing key makes addCommon leave that field out.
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
        // Optional fields are omitted when empty, so a reader has to test for the key rather than
        // for an empty value.
        if (!pairingKey.isEmpty())
            record.insert(QStringLiteral("pairing_key_0"), pairingKey);
        if (!m_serial.isEmpty())
            record.insert(QStringLiteral("serial_number"), m_serial);
        record.insert(QStringLiteral("entry_id"), entryId(iface));
        record.insert(QStringLiteral("usb_speed"), speedOfRecord());
    }

    // The pairing hub's place on the bus, worked out once per device and scan.
    QString pairingKey()
    {
        // The random key below is kept too, so the video and audio records of one device carry the
        // same key within a scan.
        if (!m_pairingKey.isEmpty())
            return m_pairingKey;
        const QString hub = pairingHubFolder(m_root, QFileInfo(m_folder).fileName());
        if (!hub.isEmpty()) {
            // The key is the hub's location id, so devices plugged into the same hub get the same
            // key.
            const std::optional<int> bus = decimalAttribute(hub, QStringLiteral("busnum"));
            const QString devpath = sysfs::attribute(hub, QStringLiteral("devpath"));
            if (bus && !devpath.isNull())
                return m_pairingKey = locationIdString(locationId(*bus, devpath));
        }
        qCDebug(dmon) << "No pairing hub above" << m_deviceId;
        // Without a pairing hub the key is a random 16-bit number in hex without padding: 0x00A3
        // gives "a3". Even 0 gives "0", which is not empty, so the key is not drawn again in this
        // scan. The next scan draws another one.
        return m_pairingKey = QString::number(QRandomGenerator::global()->generate() & 0xFFFFu, 16);
    }

    int speedOfRecord() const
    {
        const QByteArray id = m_deviceId.toUtf8();
        // An unknown speed is recorded as INT_MIN, so the field is present in every record and its
        // readers must expect that value.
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
    quint64 m_attachment = 0;
    QList<Interface> m_interfaces;
};

} // namespace

// Video and audio count by their streaming interface, so a camera with interfaces 0E/01 and 0E/02
// gives a video record for the second alone. HID interfaces count whatever their subclass.
usb::InterfaceType getInterfaceType(int interfaceClass, int interfaceSubClass)
{
    if (interfaceClass == kVideoClass && interfaceSubClass == kStreamingSubClass)
        return usb::InterfaceType::UVC;
    if (interfaceClass == kAudioClass && interfaceSubClass == kStreamingSubClass)
        return usb::InterfaceType::UAC;
    if (interfaceClass == kHidClass)
        return usb::InterfaceType::HID;
    return usb::InterfaceType::Unsupported;
}

// An unreadable device list gives nullopt, and an empty map means that nothing matched. A caller
// that took the first for the second would treat every device as unplugged. The waiting count is
// written when the scan succeeds and left untouched otherwise.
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
        // uvcvideo gives a camera its capture node some time after the USB
        // device appears. Until then its video interface waits, and so does
        // its audio: announced alone, the audio would make the device a bar,
        // which can never take a video interface.
        const bool videoWaits = device.videoWaitsForItsNode();
        for (const Interface& iface : device.interfaces()) {
            const usb::InterfaceType type = getInterfaceType(iface.interfaceClass, iface.interfaceSubClass);
            if (type == usb::InterfaceType::Unsupported || !types.contains(type))
                continue;
            // HID is handled before the video check, so a camera's HID interface is recorded even
            // while its video still waits for a node.
            if (type == usb::InterfaceType::HID) {
                // The node counts once it has its device number.
                bool nodeFound = false;
                for (const QString& node : sysfs::classDevices(iface.folder, QStringLiteral("hidraw"))) {
                    if (!sysfs::attribute(node, QStringLiteral("dev")).isNull()) {
                        nodeFound = true;
                        found.emplace(device.entryId(iface), UsbDevInfo{type,
                                                                        device.hidRecord(iface, QFileInfo(node).fileName()),
                                                                        device.attachment()});
                    }
                }
                // An interface counts as waiting when none of its nodes is ready, so one with
                // several nodes adds at most 1.
                waiting += nodeFound ? 0 : 1;
                continue;
            }
            if (videoWaits) {
                // The audio held back here is not counted itself: a camera with one streaming
                // interface each for video and audio adds 1, and both appear in a later scan once
                // the capture node exists.
                waiting += type == usb::InterfaceType::UVC ? 1 : 0;
                continue;
            }
            found.emplace(device.entryId(iface), UsbDevInfo{type, device.usbRecord(iface), device.attachment()});
        }
    }
    if (waitingForNodes)
        *waitingForNodes = waiting;
    return found;
}

// Finds the parent from the folder name alone: "1-2.1" has its last dot after the dash and gives
// "1-2", while "1-2" has no dot and gives the root hub "usb1". A name without a dash, such as
// "usb1", gives no parent.
QString pairingHubFolder(const QString& sysfsRoot, const QString& deviceName)
{
    const int dash = deviceName.indexOf(QLatin1Char('-'));
    if (dash <= 0)
        return {}; // a root hub has no parent
    const int dot = deviceName.lastIndexOf(QLatin1Char('.'));
    const QString parentName = dot > dash ? deviceName.left(dot) : QStringLiteral("usb") + deviceName.left(dash);
    const QString folder = sysfsRoot + QStringLiteral("/bus/usb/devices/") + parentName;
    // The parent must match in class, subclass and vendor. An attribute that cannot be read
    // differs from every number, 0 included, so a hub that is leaving is not accepted. Only the
    // direct parent is looked at, not hubs further up.
    if (hexAttribute(folder, QStringLiteral("bDeviceClass")) != kHubClass
        || hexAttribute(folder, QStringLiteral("bDeviceSubClass")) != 0
        || hexAttribute(folder, QStringLiteral("idVendor")) != kPairingHubVendor)
        return {};
    return folder;
}

} // namespace usb::os
