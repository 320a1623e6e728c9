/*
 * Connects the USB debug service to QML: queries are passed on to the service, and its change
 * signals are relayed. When the service reports a changed tree, the manager fetches the rows,
 * refills the item model and the count, and only then emits its own deviceTreeChanged. The model
 * and count stay empty until the first such signal or a direct call of updateDeviceTree, as the
 * constructor builds no tree.
 */
#include "usbdebug/usbdebugmanager.h"

#include "logcategories.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/usbtreemodel.h"

#include <QDebug>
#include <QPointer>

LogicalDeviceLookup logicalDeviceLookup(DeviceController* controller)
{
    if (!controller)
        return {};
    // A controller that is gone answers like an empty registry.
    QPointer<DeviceController> guarded(controller);
    LogicalDeviceLookup lookup;
    lookup.deviceList = [guarded]() { return guarded ? guarded->getDeviceList() : QStringList(); };
    lookup.details = [guarded](const QString& id) { return guarded ? guarded->getVolatileDetails(id) : QVariantMap(); };
    return lookup;
}

USBDebugManager::USBDebugManager(DeviceController* controller, QObject* parent, USBEnumerationService* enumeration)
    : USBDebugManager(logicalDeviceLookup(controller), parent, enumeration)
{
}

USBDebugManager::USBDebugManager(LogicalDeviceLookup devices, QObject* parent, USBEnumerationService* enumeration)
    : QObject(parent)
    , m_service(std::make_unique<USBDebugService>(std::move(devices), nullptr, enumeration))
    , m_treeModel(new USBTreeModel(this))
{
    // The rebuild has to come before the emit: deviceTreeChanged is the notify signal of
    // deviceCount, so a binding that reads the count on it must find the new value.
    connect(m_service.get(), &USBDebugService::deviceTreeChanged, this, [this] {
        updateDeviceTree();
        emit deviceTreeChanged();
    });
    connect(m_service.get(), &USBDebugService::deviceStateChanged, this, &USBDebugManager::deviceStateChanged);
}

USBDebugManager::~USBDebugManager()
{
    qCDebug(diagnosticsUSB) << "USBDebugManager destroyed";
    // Destroys the service while the model and the other members still exist. reset() empties the
    // pointer before it deletes the object, so a call that comes back here during the teardown
    // meets the null checks of the other methods.
    m_service.reset();
}

QObject* USBDebugManager::treeModel() const
{
    return m_treeModel;
}

QVariantMap USBDebugManager::getDeviceDetails(const QString& deviceId)
{
    if (!m_service) {
        qCWarning(diagnosticsUSB) << "Cannot get device details: service is null";
        return {};
    }
    return m_service->getDeviceDetails(deviceId);
}

void USBDebugManager::refreshDevices()
{
    qCInfo(diagnosticsUSB) << "Refresh devices requested from QML";
    if (!m_service) {
        qCWarning(diagnosticsUSB) << "Cannot refresh devices: service is null";
        return;
    }
    m_service->refreshDevices();
}

QVariantMap USBDebugManager::getRawData(const QString& deviceId)
{
    if (!m_service) {
        qCWarning(diagnosticsUSB) << "Cannot get raw data: service is null";
        return {};
    }
    return m_service->getRawEnumerationData(deviceId);
}

QVariantList USBDebugManager::getDeviceList()
{
    if (!m_service) {
        qCWarning(diagnosticsUSB) << "Cannot get device list: service is null";
        return {};
    }
    return m_service->getUSBDeviceTree();
}

QString USBDebugManager::getPairedDeviceLocationId(const QString& locationId)
{
    if (!m_service) {
        qCWarning(diagnosticsUSB) << "Cannot get paired device: service is null";
        return {};
    }
    return m_service->getPairedDeviceLocationId(locationId);
}

// Emits nothing itself; the lambda in the constructor sends deviceTreeChanged after it. A direct
// caller changes deviceCount without notifying bindings.
void USBDebugManager::updateDeviceTree()
{
    if (!m_service || !m_treeModel)
        return;
    const QVariantList rows = m_service->getUSBDeviceTree();
    m_treeModel->updateDevices(rows);
    // Taken from the same rows the model was given, so the two agree.
    m_deviceCount = int(rows.size());
    qCDebug(diagnosticsUSB) << "Device tree updated with" << m_deviceCount << "devices";
}
