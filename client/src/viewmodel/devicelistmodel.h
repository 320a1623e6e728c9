// The connected logical devices, one row each in the order they were announced, for the device selector and the
// Devices menu. Rows change only on the controller's signals; names and serial numbers are asked for when a view
// reads them.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>

class DeviceController;

namespace DeviceList {
Q_NAMESPACE

enum Role { DummyRole = Qt::UserRole + 1, HardwareId, FriendlyName, SerialNumber };
Q_ENUM_NS(Role)

} // namespace DeviceList

class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit DeviceListModel(DeviceController* controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first row of `id`; -1 when it is not listed.
    Q_INVOKABLE int rowOf(const QString& id) const;
    // The selector's row once the rows changed: the row of the device it had selected (`selectedId`) wherever that
    // row went; only when that device is gone, `currentRow` kept inside the list (the first row when nothing was
    // selected, the last when the row is past the end), and -1 for an empty list.
    Q_INVOKABLE int selectionRowAfterChange(int currentRow, const QString& selectedId) const;

private:
    void onDeviceAdded(const QString& id);
    void onDeviceRemoved(const QString& id);
    void onDeviceDetailsChanged(const QString& id);

    QPointer<DeviceController> m_controller;
    QStringList m_ids;
};
