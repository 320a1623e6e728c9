// What the USB tab of the configuration window reaches: every USB device of the machine as rows in tree order, one
// device's row, the device paired with a given one, and a refresh. The manager owns the debug service and an item
// model of the tree, which it rebuilds, with the device count, on every change of the tree.
#pragma once

#include "norvamd/usbdebugservice.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class DeviceController;
class USBEnumerationService;
class USBTreeModel;

// The paired-device lookup over the controller's device list and details; an empty lookup for no controller.
// The controller must outlive the lookup's users.
LogicalDeviceLookup logicalDeviceLookup(DeviceController* controller);

class USBDebugManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* treeModel READ treeModel CONSTANT)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY deviceTreeChanged)

public:
    // `enumeration` defaults to the process-wide enumeration service (/sys); one given here must outlive the manager.
    explicit USBDebugManager(DeviceController* controller, QObject* parent = nullptr,
                             USBEnumerationService* enumeration = nullptr);
    USBDebugManager(LogicalDeviceLookup devices, QObject* parent, USBEnumerationService* enumeration);
    ~USBDebugManager() override;

    QObject* treeModel() const;
    int deviceCount() const { return m_deviceCount; }

    // The row of that device from the last tree build, or an empty map.
    Q_INVOKABLE QVariantMap getDeviceDetails(const QString& deviceId);
    // Enumerates again; the new tree arrives as deviceTreeChanged before this returns.
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE QVariantMap getRawData(const QString& deviceId);
    // Every row, in tree order, from a new tree build.
    Q_INVOKABLE QVariantList getDeviceList();
    // The location ("0x" and eight digits) of the device paired with the one at `locationId`, or "".
    Q_INVOKABLE QString getPairedDeviceLocationId(const QString& locationId);

    // Rebuilds the tree model and the device count from a new tree build.
    void updateDeviceTree();

signals:
    void deviceTreeChanged();
    void deviceStateChanged(const QString& deviceId, const QString& state);

private:
    std::unique_ptr<USBDebugService> m_service;
    USBTreeModel* m_treeModel = nullptr; // child
    int m_deviceCount = 0;
};
