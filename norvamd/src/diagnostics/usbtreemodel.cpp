/*
 * Presents a list of USB device records to Qt item views as a one-column tree: an unseen root, one
 * bus node, the devices below it and their interfaces below them. updateDevices() throws the old
 * tree away and buildTree() makes a new one from the records, so nothing is patched in place. An
 * index carries a raw pointer to its node, which nodeFromIndex() turns back into the node; nodes
 * may therefore go only inside a model reset, which makes the views drop their indexes.
 */
#include "norvamd/usbtreemodel.h"

#include "logcategories.h"

#include <QDebug>

namespace {

enum NodeType { RootNode = 0, BusNode = 1, DeviceNode = 2, InterfaceNode = 3 };

} // namespace

// A node owns its children, and `parent` only points back. The children are held by pointer, so a
// node keeps its address when the vector grows, and indexes and `parent` pointers stay good while
// siblings are added.
struct USBTreeModel::Node
{
    int type = RootNode;
    QString display;
    QString deviceId;
    QVariantMap data;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    Node* addChild(int childType, const QString& childDisplay)
    {
        auto child = std::make_unique<Node>();
        child->type = childType;
        child->display = childDisplay;
        child->parent = this;
        children.push_back(std::move(child));
        return children.back().get();
    }

    // Searches the parent's children for this node's address, so the third child gives 2. The
    // root, which has no parent, gives 0.
    int row() const
    {
        if (!parent)
            return 0;
        for (size_t i = 0; i < parent->children.size(); ++i) {
            if (parent->children[i].get() == this)
                return static_cast<int>(i);
        }
        return 0;
    }
};

USBTreeModel::USBTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
    , m_root(std::make_unique<Node>())
{
    m_root->display = QStringLiteral("USB Devices");
}

USBTreeModel::~USBTreeModel() = default;

QModelIndex USBTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex() checks against rowCount() and columnCount(), which keeps the unchecked children[]
    // access below in range.
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column, nodeFromIndex(parent)->children[static_cast<size_t>(row)].get());
}

QModelIndex USBTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    Node* parentNode = nodeFromIndex(index)->parent;
    // The root has no index of its own, so the bus node reports an invalid parent, which Qt reads
    // as top level.
    if (!parentNode || parentNode == m_root.get())
        return {};
    return createIndex(parentNode->row(), 0, parentNode);
}

int USBTreeModel::rowCount(const QModelIndex& parent) const
{
    return static_cast<int>(nodeFromIndex(parent)->children.size());
}

int USBTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant USBTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* node = nodeFromIndex(index);
    switch (role) {
    case DeviceIdRole: return node->deviceId;
    case DisplayRole: return node->display;
    case NodeTypeRole: return node->type;
    // The bus node has no data and an interface node only "type", so this lookup and those below
    // give them an invalid QVariant.
    case VidRole: return node->data.value(QStringLiteral("vendorId"));
    case PidRole: return node->data.value(QStringLiteral("productId"));
    case LocationRole: return node->data.value(QStringLiteral("locationId"));
    case SerialRole: return node->data.value(QStringLiteral("serialNumber"));
    case StateRole: return node->data.value(QStringLiteral("state"));
    case CapabilitiesRole: return node->data.value(QStringLiteral("interfaces"));
    case RawDataRole: return node->data;
    default: return {};
    }
}

QHash<int, QByteArray> USBTreeModel::roleNames() const
{
    return {
        {DeviceIdRole, "deviceId"}, {DisplayRole, "display"},       {NodeTypeRole, "nodeType"},
        {VidRole, "vid"},           {PidRole, "pid"},               {LocationRole, "location"},
        {SerialRole, "serial"},     {StateRole, "state"},           {CapabilitiesRole, "capabilities"},
        {RawDataRole, "rawData"},
    };
}

void USBTreeModel::updateDevices(const QVariantList& devices)
{
    beginResetModel();
    // Frees every node that existing indexes point to, hence the reset around it.
    m_root->children.clear();
    buildTree(devices);
    endResetModel();
    qCDebug(systemUSB) << "USB tree model updated with" << devices.size() << "devices";
}

void USBTreeModel::clear()
{
    beginResetModel();
    m_root->children.clear();
    endResetModel();
}

void USBTreeModel::buildTree(const QVariantList& devices)
{
    // Added even when the list is empty: the tree then shows a bus without devices, whereas
    // clear() leaves no row at all.
    Node* bus = m_root->addChild(BusNode, QStringLiteral("USB Bus"));
    for (const QVariant& element : devices) {
        const QVariantMap row = element.toMap();
        Node* device = bus->addChild(DeviceNode, formatDeviceDisplay(row));
        device->deviceId = row.value(QStringLiteral("deviceId")).toString();
        device->data = row;
        // The rows name their interface types ("HID", "UVC", "UAC").
        for (const QVariant& entry : row.value(QStringLiteral("interfaces")).toList()) {
            const QString type = entry.toString();
            Node* iface = device->addChild(InterfaceNode, formatInterfaceDisplay(type));
            iface->data = QVariantMap{{QStringLiteral("type"), type}};
        }
    }
}

QString USBTreeModel::formatDeviceDisplay(const QVariantMap& device)
{
    QString name = device.value(QStringLiteral("productName")).toString();
    if (name.isEmpty())
        name = QStringLiteral("Unknown Device");
    // Passing the three texts in one arg() call keeps a "%2" inside a product name as plain text.
    // Name "Cam", ids "1a2b" and "0001" and location "1-4" give "Cam (1a2b:0001) @ 1-4".
    QString text = QStringLiteral("%1 (%2:%3)").arg(name, device.value(QStringLiteral("vendorId")).toString(),
                                                    device.value(QStringLiteral("productId")).toString());
    const QString location = device.value(QStringLiteral("locationId")).toString();
    if (!location.isEmpty())
        text += QStringLiteral(" @ %1").arg(location);
    return text;
}

QString USBTreeModel::formatInterfaceDisplay(const QString& type)
{
    // Upper case serves the comparison only; an unknown type keeps its spelling, so "midi" becomes
    // "midi Interface".
    const QString upper = type.toUpper();
    if (upper == QLatin1String("HID"))
        return QStringLiteral("HID Interface (Human Interface Device)");
    if (upper == QLatin1String("UVC"))
        return QStringLiteral("UVC Interface (USB Video Class)");
    if (upper == QLatin1String("UAC"))
        return QStringLiteral("UAC Interface (USB Audio Class)");
    return QStringLiteral("%1 Interface").arg(type);
}

USBTreeModel::Node* USBTreeModel::nodeFromIndex(const QModelIndex& index) const
{
    // An invalid index stands for the root, which is how rowCount() counts the top level.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}
