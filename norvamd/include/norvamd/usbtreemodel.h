// The USB device rows of the diagnostics service as an item model: one bus
// node, under it one node per row in row order, under each device one node per
// interface type. Devices hang side by side under the bus; the hub tree lies
// in the rows' own keys. Every update rebuilds the whole model (a reset).
#pragma once

#include <QAbstractItemModel>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

class USBTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Roles 0 to 8 share their numbers with Qt's own display, decoration ...
    // background roles: a view asking for one of those gets these values.
    enum CustomRole {
        DeviceIdRole = Qt::UserRole + 1, // a device's "deviceId"; an empty string elsewhere
        DisplayRole = 0,
        NodeTypeRole = 1,     // 0 root, 1 bus, 2 device, 3 interface
        VidRole = 2,          // the row's "vendorId"
        PidRole = 3,          // "productId"
        LocationRole = 4,     // "locationId"
        SerialRole = 5,       // "serialNumber"
        StateRole = 6,        // "state" (rows carry none)
        CapabilitiesRole = 7, // "interfaces": the type names
        RawDataRole = 8,      // the whole row; {"type": name} on an interface
    };
    Q_ENUM(CustomRole)

    explicit USBTreeModel(QObject* parent = nullptr);
    ~USBTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rebuilds the tree from the rows of USBDiagnosticsService::getUSBDeviceTree.
    void updateDevices(const QVariantList& devices);
    // Leaves the model without rows.
    void clear();

private:
    struct Node;

    void buildTree(const QVariantList& devices);
    static QString formatDeviceDisplay(const QVariantMap& device);
    static QString formatInterfaceDisplay(const QString& type);
    Node* nodeFromIndex(const QModelIndex& index) const;

    std::unique_ptr<Node> m_root;
};
