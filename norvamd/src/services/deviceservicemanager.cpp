/*
 * Keeps a device's services in a map sorted by id and turns each start or stop into a log line and
 * a signal. The calls for one service and those for all of them meet in startOne() and stopOne(),
 * so both report in the same way. Status is not stored here: each query asks the services afresh
 * through isRunning().
 */
#include "services/deviceservicemanager.h"

#include "core/logging.h"
#include "device/compositedevice.h"

#include <QDebug>


DeviceServiceManager::DeviceServiceManager(CompositeDevice* device, QObject* parent)
    : QObject(parent)
    , m_device(device)
{
}

DeviceServiceManager::~DeviceServiceManager()
{
    // Runs while the map is still filled, so the stops are reported through stopOne() before the
    // services are destroyed.
    stopAll(true);
}

bool DeviceServiceManager::registerService(std::unique_ptr<IDeviceService> service)
{
    // The service arrives by value, so one refused here or below is destroyed with the parameter
    // and the caller does not get it back.
    if (!service) {
        qCWarning(deviceMgmt) << "Cannot register null service";
        return false;
    }
    // The id is taken before the pointer is moved into the map, and it stays the key even if
    // serviceId() were to answer differently later.
    const QString id = service->serviceId();
    if (m_services.count(id) > 0) {
        qCWarning(deviceMgmt) << "Service" << id << "already registered";
        return false;
    }
    qCDebug(deviceMgmt) << "Registering service:" << service->serviceName() << "(" << id << ")";
    m_services.emplace(id, std::move(service));
    return true;
}

IDeviceService* DeviceServiceManager::getService(const QString& serviceId) const
{
    const auto found = m_services.find(serviceId);
    return found == m_services.end() ? nullptr : found->second.get();
}

bool DeviceServiceManager::startOne(const QString& serviceId, IDeviceService& service)
{
    if (service.start()) {
        qCDebug(deviceMgmt) << "Started service:" << service.serviceName();
        emit serviceStatusChanged(serviceId, service.status());
        return true;
    }
    // A failed start emits serviceError alone, without serviceStatusChanged, so a listener that
    // tracks the status needs both signals.
    const QString error = service.lastError();
    qCWarning(deviceMgmt) << "Failed to start service" << serviceId << ":" << error;
    emit serviceError(serviceId, error);
    return false;
}

void DeviceServiceManager::stopOne(const QString& serviceId, IDeviceService& service, bool waitForCompletion)
{
    qCDebug(deviceMgmt) << "Stopping service:" << service.serviceName();
    service.stop(waitForCompletion);
    emit serviceStatusChanged(serviceId, service.status());
}

bool DeviceServiceManager::startAll()
{
    if (m_device)
        qCDebug(deviceMgmt) << "Starting all services for device" << m_device->id();
    else
        qCDebug(deviceMgmt) << "Starting all services for device" << QStringLiteral("null");
    bool allStarted = true;
    for (const auto& [id, service] : m_services) {
        if (!startOne(id, *service))
            allStarted = false;
    }
    return allStarted;
}

void DeviceServiceManager::stopAll(bool waitForCompletion)
{
    qCDebug(deviceMgmt) << "Stopping all services";
    for (const auto& [id, service] : m_services) {
        // A service whose last start failed is not running, so it is passed over and keeps its
        // Error status; stopService() would bring it to Stopped.
        if (service->isRunning())
            stopOne(id, *service, waitForCompletion);
    }
}

bool DeviceServiceManager::startService(const QString& serviceId)
{
    IDeviceService* service = getService(serviceId);
    if (!service) {
        qCWarning(deviceMgmt) << "Service not found:" << serviceId;
        return false;
    }
    return startOne(serviceId, *service);
}

void DeviceServiceManager::stopService(const QString& serviceId, bool waitForCompletion)
{
    IDeviceService* service = getService(serviceId);
    if (!service) {
        qCWarning(deviceMgmt) << "Service not found:" << serviceId;
        return;
    }
    stopOne(serviceId, *service, waitForCompletion);
}

QStringList DeviceServiceManager::serviceIds() const
{
    QStringList ids;
    for (const auto& entry : m_services)
        ids.append(entry.first);
    return ids;
}

bool DeviceServiceManager::allServicesRunning() const
{
    for (const auto& entry : m_services) {
        if (!entry.second->isRunning())
            return false;
    }
    // The loop finds nothing to object to in an empty map, so this test is what makes the answer
    // false there.
    return !m_services.empty();
}

int DeviceServiceManager::runningServiceCount() const
{
    int running = 0;
    for (const auto& entry : m_services)
        running += entry.second->isRunning() ? 1 : 0;
    return running;
}
