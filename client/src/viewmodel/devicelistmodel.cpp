/*
 * Keeps the announced ids in a list whose positions are the model's rows, and asks the controller
 * for names and serial numbers at each data() call. The controller's signals arrive queued, so the
 * rows can lag behind what the controller already knows.
 */
#include "viewmodel/devicelistmodel.h"

#include "norvamd/devicecontroller.h"

DeviceListModel::DeviceListModel(DeviceController* controller, QObject* parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
{
    if (!controller)
        return;
    // Queued, so the rows change from the event loop and not in the middle of the controller's
    // emit. Signals emitted from one thread keep their order, so a removal cannot overtake its
    // addition.
    connect(controller, &DeviceController::deviceAdded, this, &DeviceListModel::onDeviceAdded, Qt::QueuedConnection);
    connect(controller, &DeviceController::deviceRemoved, this,
            [this](const QString& id, const QString&) { onDeviceRemoved(id); }, Qt::QueuedConnection);
    connect(controller, &DeviceController::deviceDetailsChanged, this, &DeviceListModel::onDeviceDetailsChanged,
            Qt::QueuedConnection);
}

int DeviceListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size() || m_ids.isEmpty())
        return {};
    const QString& id = m_ids.at(index.row());
    switch (role) {
    case DeviceList::SerialNumber:
        // The QPointer turns null with the controller, so rows that outlast it give empty values.
        return m_controller ? m_controller->getSerialNumber(id) : QString();
    case DeviceList::FriendlyName:
        return m_controller ? m_controller->getVolatileDetails(id).value(QStringLiteral("name")) : QVariant();
    case DeviceList::HardwareId:
        return id;
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    return {
        {DeviceList::HardwareId, QByteArrayLiteral("HardwareId")},
        {DeviceList::FriendlyName, QByteArrayLiteral("FriendlyName")},
        {DeviceList::SerialNumber, QByteArrayLiteral("SerialNumber")},
    };
}

int DeviceListModel::rowOf(const QString& id) const
{
    return static_cast<int>(m_ids.indexOf(id));
}

int DeviceListModel::selectionRowAfterChange(int currentRow, const QString& selectedId) const
{
    const int count = rowCount();
    if (count == 0)
        return -1;
    if (!selectedId.isEmpty()) {
        const int row = rowOf(selectedId);
        if (row >= 0)
            return row;
    }
    if (currentRow < 0)
        return 0;
    // With three rows left, a currentRow of 3 becomes 2; a currentRow of 1 stays, and now names
    // the device that followed the removed one.
    return qMin(currentRow, count - 1);
}

void DeviceListModel::onDeviceAdded(const QString& id)
{
    const int row = static_cast<int>(m_ids.size());
    // Must come before the append: with two ids listed, the new row is 2.
    beginInsertRows(QModelIndex(), row, row);
    m_ids.append(id);
    endInsertRows();
}

void DeviceListModel::onDeviceRemoved(const QString& id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_ids.removeAt(row);
    endRemoveRows();
}

void DeviceListModel::onDeviceDetailsChanged(const QString& id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    // No roles are named, which tells views that any of them may have changed.
    emit dataChanged(index(row, 0), index(row, 0));
}
