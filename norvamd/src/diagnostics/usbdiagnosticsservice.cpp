/*
 * Turns the flat device list of an enumeration walk into depth-first rows, each with a display
 * name and an indent level, and logs them on the way. getUSBDeviceTree() walks, builds and caches
 * the rows. Detail and raw-data lookups read that cache alone, so they find nothing until a tree
 * has been built. A refresh or a topology change empties the cache and leads to deviceTreeChanged,
 * after which a caller has to ask for the tree again.
 */
#include "norvamd/usbdiagnosticsservice.h"

#include "logcategories.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace {

using DeviceInfo = USBEnumerationService::USBDeviceInfo;

const QString kUnknownDevice = QStringLiteral("Unknown Device");

QString rule()
{
    return QString(52, QChar(0x2501));
}

QString indentFor(int level)
{
    return QStringLiteral("  ").repeated(qMax(0, level));
}

QString displayName(const DeviceInfo& device)
{
    QString name = device.productName.isEmpty() ? kUnknownDevice : device.productName;
    // Hubs keep the bare name; the kinds below are added for other devices.
    if (device.isHub)
        return name;
    // The order is fixed here and does not follow the interface list: a device "Cam" that lists
    // UAC before UVC still reads "Cam (camera, audio)".
    QStringList kinds;
    if (device.interfaces.contains(usb::InterfaceType::UVC))
        kinds.append(QStringLiteral("camera"));
    if (device.interfaces.contains(usb::InterfaceType::UAC))
        kinds.append(QStringLiteral("audio"));
    if (device.interfaces.contains(usb::InterfaceType::HID))
        kinds.append(QStringLiteral("HID"));
    if (!kinds.isEmpty())
        name += QStringLiteral(" (") + kinds.join(QStringLiteral(", ")) + QLatin1Char(')');
    return name;
}

void logDeviceBlock(const DeviceInfo& device, int level, int number)
{
    const QString indent = indentFor(level);
    qCInfo(diagnosticsUSB) << indent << "Device #" << number;
    qCInfo(diagnosticsUSB) << indent << "├─ Name:" << device.productName;
    qCInfo(diagnosticsUSB) << indent << "├─ Manufacturer:" << device.manufacturer;
    qCInfo(diagnosticsUSB) << indent << "├─ VID:PID:" << device.vendorId << ":" << device.productId;
    qCInfo(diagnosticsUSB) << indent << "├─ Location ID:" << device.locationId;
    qCInfo(diagnosticsUSB) << indent << "├─ Serial:" << device.serialNumber;
    qCInfo(diagnosticsUSB) << indent << "├─ Device Class:" << device.deviceClass;
    qCInfo(diagnosticsUSB) << indent << "├─ Speed:" << device.speed;
    if (device.interfaces.isEmpty()) {
        qCInfo(diagnosticsUSB) << indent << "└─ Interfaces: None";
    } else {
        qCInfo(diagnosticsUSB) << indent << "└─ Interfaces:";
        for (qsizetype i = 0; i < device.interfaces.size(); ++i) {
            const QString branch =
                i + 1 == device.interfaces.size() ? QStringLiteral("   └─") : QStringLiteral("   ├─");
            qCInfo(diagnosticsUSB) << indent << branch << USBEnumerationService::interfaceTypeName(device.interfaces.at(i));
        }
    }
    qCInfo(diagnosticsUSB) << "";
}

// Arranges one walk's records under their parents, depth first. Records are
// filed under their parent's location. Each record is placed once: the first
// device visited on a location takes every record filed under it, so a
// location shared by several records (a hashed location can collide) or one
// that is its own parent's cannot make the walk go round.
class TreeBuilder
{
public:
    explicit TreeBuilder(const QList<DeviceInfo>& devices)
        : m_devices(devices)
        , m_placed(devices.size(), false)
    {
        // All locations are gathered before any record is filed, because a parent may stand later
        // in the list than its child.
        QSet<QString> locations;
        for (const DeviceInfo& device : devices)
            locations.insert(device.locationId);
        for (qsizetype i = 0; i < devices.size(); ++i) {
            const QString& parent = devices.at(i).parentHubId;
            // A record whose parent is not in this walk becomes a root, so it still shows up in
            // the tree.
            if (!parent.isEmpty() && locations.contains(parent))
                m_children[parent].append(i);
            else
                m_roots.append(i);
        }
    }

    QVariantList rows()
    {
        for (const qsizetype root : std::as_const(m_roots)) {
            m_placed[root] = true;
            visit(root, 0);
        }
        // Records that no root reaches: their parents refer to each other or to themselves.
        for (qsizetype i = 0; i < m_devices.size(); ++i) {
            if (!m_placed.at(i)) {
                // Marked before the visit, because such a record can lie in its own subtree. With
                // A under B and B under A, A gets level 0, B gets level 1, and B's search for
                // children finds A already placed.
                m_placed[i] = true;
                visit(i, 0);
            }
        }
        return m_rows;
    }

private:
    void visit(qsizetype index, int level)
    {
        const DeviceInfo& device = m_devices.at(index);
        QVariantMap row = device.toVariantMap();
        row.insert(QStringLiteral("displayName"), displayName(device));
        row.insert(QStringLiteral("indentLevel"), level);
        m_rows.append(row);
        // Numbers follow the order of the visits across all levels, starting at 1, so they match
        // the order of the rows.
        logDeviceBlock(device, level, m_deviceNumber++);
        QList<qsizetype> children;
        for (const qsizetype child : m_children.value(device.locationId)) {
            // All free children are claimed before the first is visited. Otherwise a child sharing
            // this device's location could take its own siblings and push them one level too deep.
            if (!m_placed.at(child)) {
                m_placed[child] = true;
                children.append(child);
            }
        }
        for (const qsizetype child : std::as_const(children))
            visit(child, level + 1);
    }

    // Refers to the caller's list, which has to outlive the builder.
    const QList<DeviceInfo>& m_devices;
    QList<bool> m_placed;
    QList<qsizetype> m_roots;
    QHash<QString, QList<qsizetype>> m_children; // by parent location, in walk order
    QVariantList m_rows;
    int m_deviceNumber = 1;
};

// A node of buildTreeNode; `placed` holds the records already in the tree.
QVariantMap treeNode(const DeviceInfo& device, const QList<DeviceInfo>& allDevices, QSet<qsizetype>& placed)
{
    QVariantMap node = device.toVariantMap();
    QList<qsizetype> claimed;
    for (qsizetype i = 0; i < allDevices.size(); ++i) {
        if (allDevices.at(i).parentHubId == device.locationId && !placed.contains(i)) {
            placed.insert(i);
            claimed.append(i);
        }
    }
    QVariantList children;
    for (const qsizetype i : std::as_const(claimed))
        children.append(treeNode(allDevices.at(i), allDevices, placed));
    node.insert(QStringLiteral("children"), children);
    return node;
}

} // namespace

USBDiagnosticsService::USBDiagnosticsService(QObject* parent)
    : USBDiagnosticsService(USBEnumerationService::instance(), parent)
{
}

USBDiagnosticsService::USBDiagnosticsService(USBEnumerationService* enumeration, QObject* parent)
    : QObject(parent)
    , enumerationService(enumeration)
{
    // A refresh() on the enumeration service arrives here too, whoever called it; with the shared
    // instance that reaches each diagnostics service connected to it.
    connect(enumerationService, &USBEnumerationService::deviceTopologyChanged, this,
            &USBDiagnosticsService::onTopologyChanged);
    qCDebug(diagnosticsUSB) << "USBDiagnosticsService initialized";
}

USBDiagnosticsService::~USBDiagnosticsService()
{
    qCDebug(diagnosticsUSB) << "USBDiagnosticsService destroyed";
}

QVariantList USBDiagnosticsService::getUSBDeviceTree()
{
    // QDebug puts quotation marks round a QString unless noquote() is set.
    qCInfo(diagnosticsUSB).noquote() << rule();
    qCInfo(diagnosticsUSB) << "Building USB Device Tree (Full System View)";
    qCInfo(diagnosticsUSB).noquote() << rule();

    const QList<DeviceInfo> devices = enumerationService->enumerateAllDevices();
    qCInfo(diagnosticsUSB) << "Found" << devices.size() << "USB devices in system";
    qCInfo(diagnosticsUSB) << "";

    const QVariantList rows = TreeBuilder(devices).rows();

    // The two counts walk again, and only while these lines are written.
    qCInfo(diagnosticsUSB).noquote() << rule();
    qCInfo(diagnosticsUSB) << "Total devices:" << devices.size();
    // These walks read the system afresh, so the counts can differ from the total above if a
    // device comes or goes in between.
    qCInfo(diagnosticsUSB) << "  - Norva devices (VID 7c1a):" << enumerationService->enumerateNorvaDevices().size();
    qCInfo(diagnosticsUSB) << "  - USB Hubs:" << enumerationService->enumerateHubs().size();
    qCInfo(diagnosticsUSB).noquote() << rule();

    // The cache keeps the finished rows, so later lookups also return displayName and indentLevel.
    cachedTree = rows;
    return rows;
}

QVariantMap USBDiagnosticsService::getDeviceDetails(const QString& deviceId) const
{
    for (const QVariant& element : cachedTree) {
        const QVariantMap row = element.toMap();
        // The deviceId is made of vendor, product and location. Records that agree in all three
        // share it, and the first row wins.
        if (row.value(QStringLiteral("deviceId")).toString() == deviceId)
            return row;
    }
    // This is also the outcome for a connected device while the cache is empty.
    qCWarning(diagnosticsUSB) << "Device not found in cache:" << deviceId;
    return {};
}

// Gives the cached row, the same answer as getDeviceDetails().
QVariantMap USBDiagnosticsService::getRawEnumerationData(const QString& deviceId) const
{
    return getDeviceDetails(deviceId);
}

void USBDiagnosticsService::refreshDevices()
{
    qCInfo(diagnosticsUSB) << "Refreshing USB device enumeration";
    cachedTree.clear();
    // This emits deviceTopologyChanged, which comes back through onTopologyChanged() and from
    // there reaches listeners as deviceTreeChanged. Nothing is walked here; the next
    // getUSBDeviceTree() does that.
    enumerationService->refresh();
}

QVariantList USBDiagnosticsService::getNorvaDeviceList() const
{
    QVariantList list;
    // Walks the system anew and neither reads nor fills cachedTree.
    for (const DeviceInfo& device : enumerationService->enumerateNorvaDevices())
        list.append(device.toVariantMap());
    return list;
}

QVariantMap USBDiagnosticsService::buildTreeNode(const DeviceInfo& device, const QList<DeviceInfo>& allDevices) const
{
    // The device itself, where the list holds it, is never its own descendant.
    QSet<qsizetype> placed;
    for (qsizetype i = 0; i < allDevices.size(); ++i) {
        // The device may be a copy, so it is recognised by its values and not by its address. Any
        // record equal in both fields is set aside, duplicates included.
        if (allDevices.at(i).deviceId == device.deviceId && allDevices.at(i).parentHubId == device.parentHubId)
            placed.insert(i);
    }
    return treeNode(device, allDevices, placed);
}

// Returns direct children only, in list order. An empty locationId gives the records that have no
// parent.
QList<DeviceInfo> USBDiagnosticsService::findChildren(const QString& locationId, const QList<DeviceInfo>& allDevices)
{
    QList<DeviceInfo> children;
    for (const DeviceInfo& device : allDevices) {
        if (device.parentHubId == locationId)
            children.append(device);
    }
    return children;
}

void USBDiagnosticsService::logDeviceInfo(const DeviceInfo& device, int depth) const
{
    qCInfo(diagnosticsUSB) << indentFor(depth) << device.productName << "(" << device.vendorId << ":"
                           << device.productId << ")";
}

QString USBDiagnosticsService::generateComparisonReport() const
{
    return QStringLiteral("Comparison report not yet implemented");
}

QString USBDiagnosticsService::generateDiagnosticReport(bool) const
{
    return QStringLiteral("Diagnostic report not yet implemented");
}

void USBDiagnosticsService::onTopologyChanged()
{
    qCDebug(diagnosticsUSB) << "USB topology changed, clearing cache";
    // Cleared before the signal: a directly connected slot may call getUSBDeviceTree(), and
    // clearing afterwards would throw away the rows it has just cached.
    cachedTree.clear();
    emit deviceTreeChanged();
}
