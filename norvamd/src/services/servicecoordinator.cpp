/*
 * Keeps one service manager per registered device, keyed by device id, and passes starts, stops
 * and queries on to one manager or to all of them. Registration creates an empty manager; its
 * services are added through getServiceManager(). The process-wide instance should be ended with
 * shutdown() while the devices still exist, as its destructor otherwise does this during static
 * destruction. Two atomics outside the object let isAvailable() answer without touching the
 * instance.
 */
#include "norvamd/servicecoordinator.h"

#include "core/logging.h"
#include "device/compositedevice.h"
#include "norvamd/camerafencing.h"
#include "services/deviceservicemanager.h"

#include <QDebug>

#include <atomic>
#include <exception>

namespace {

// Set once and not reset: after the process's coordinator starts to go, isAvailable() stays false.
std::atomic<bool> s_isDestroying{false};
// Tells the process's coordinator from one constructed separately, whose end must not make
// isAvailable() false.
std::atomic<const ServiceCoordinator*> s_processInstance{nullptr};

// The process's coordinator deletes its last managers, and with them their
// services, during static destruction. The categories they log to are statics
// too, and one made after the coordinator would be gone by then: the
// constructor makes them before it completes.
void makeLogCategories()
{
    ctrl();
    deviceMgmt();
    thumb();
    cameraFencingLog();
}

} // namespace

ServiceCoordinator& ServiceCoordinator::instance()
{
    static ServiceCoordinator coordinator;
    // Each call stores the same address; it is first set once the constructor has completed.
    s_processInstance = &coordinator;
    return coordinator;
}

bool ServiceCoordinator::isAvailable()
{
    return !s_isDestroying;
}

ServiceCoordinator::ServiceCoordinator(QObject* parent)
    : QObject(parent)
{
    makeLogCategories();
    qCDebug(ctrl) << "ServiceCoordinator initialized";
}

ServiceCoordinator::~ServiceCoordinator()
{
    // Comes before the stops below, so code they run already sees isAvailable() as false.
    if (s_processInstance == this)
        s_isDestroying = true;
    if (!m_shutDown) {
        qCCritical(ctrl) << "ServiceCoordinator destroyed without explicit shutdown() call";
        qCCritical(ctrl) << "This indicates static destruction order issue - devices may be destroyed";
        qCCritical(ctrl) << "Call ServiceCoordinator::instance().shutdown() in MainApplication destructor";
        // An exception leaving a destructor would end the process, so it is caught and logged
        // here.
        try {
            shutdown();
        } catch (...) {
            qCCritical(ctrl) << "Exception during ServiceCoordinator destruction - devices were already destroyed";
        }
    }
    // Destroys the managers while the coordinator is still whole. Each one stops whatever still
    // runs, including services started after shutdown().
    m_managers.clear();
}

bool ServiceCoordinator::registerDevice(CompositeDevice* device)
{
    if (!device) {
        qCWarning(ctrl) << "Cannot register null device";
        return false;
    }
    const QString id = device->id();
    if (m_managers.count(id) > 0) {
        qCWarning(ctrl) << "Device" << id << "already registered";
        return false;
    }
    qCDebug(ctrl) << "Registering device:" << id;
    // The map owns the manager although it also has a QObject parent; erasing the entry deletes it
    // and takes it off the parent's list of children.
    m_managers.emplace(id, std::make_unique<DeviceServiceManager>(device, this));
    // Emitted with the manager already in the map, so a directly connected slot can look it up by
    // this id and register services.
    emit deviceRegistered(id);
    return true;
}

void ServiceCoordinator::unregisterDevice(CompositeDevice* device)
{
    if (!device)
        return;
    const QString id = device->id();
    const auto found = m_managers.find(id);
    if (found == m_managers.end())
        return;
    qCDebug(ctrl) << "Unregistering device:" << id;
    // The services end before the manager goes, and the signal follows the erase, so a slot that
    // looks up the id gets null.
    found->second->stopAll(true);
    m_managers.erase(found);
    emit deviceUnregistered(id);
}

DeviceServiceManager* ServiceCoordinator::getServiceManager(const QString& deviceId) const
{
    const auto found = m_managers.find(deviceId);
    return found == m_managers.end() ? nullptr : found->second.get();
}

bool ServiceCoordinator::startServicesForDevice(const QString& deviceId)
{
    DeviceServiceManager* manager = getServiceManager(deviceId);
    if (!manager) {
        qCWarning(ctrl) << "No service manager found for device:" << deviceId;
        return false;
    }
    qCDebug(ctrl) << "Starting services for device:" << deviceId;
    return manager->startAll();
}

void ServiceCoordinator::stopServicesForDevice(const QString& deviceId, bool waitForCompletion)
{
    DeviceServiceManager* manager = getServiceManager(deviceId);
    if (!manager)
        return;
    qCDebug(ctrl) << "Stopping services for device:" << deviceId;
    manager->stopAll(waitForCompletion);
}

bool ServiceCoordinator::startAllServices()
{
    qCDebug(ctrl) << "Starting all services across" << deviceCount() << "devices";
    bool allStarted = true;
    // A failure does not end the walk. With no devices, or only managers without services, nothing
    // fails: the result is true and the signal is sent, while allServicesRunning() answers false
    // for both.
    for (const auto& [id, manager] : m_managers) {
        if (!manager->startAll()) {
            qCWarning(ctrl) << "Failed to start all services for device:" << id;
            allStarted = false;
        }
    }
    if (allStarted)
        emit allServicesStarted();
    return allStarted;
}

void ServiceCoordinator::stopAllServices(bool waitForCompletion)
{
    qCDebug(ctrl) << "Stopping all services across" << deviceCount() << "devices";
    for (const auto& entry : m_managers)
        entry.second->stopAll(waitForCompletion);
    emit allServicesStopped();
}

void ServiceCoordinator::shutdown()
{
    if (m_shutDown)
        return;
    qCDebug(ctrl) << "ServiceCoordinator shutting down explicitly";
    // Set before the stops, so a call from a slot they trigger returns at once. The managers stay
    // in the map, stopped.
    m_shutDown = true;
    stopAllServices(true);
    qCDebug(ctrl) << "ServiceCoordinator shutdown complete";
}

int ServiceCoordinator::deviceCount() const
{
    return static_cast<int>(m_managers.size());
}

int ServiceCoordinator::totalRunningServiceCount() const
{
    int running = 0;
    for (const auto& entry : m_managers)
        running += entry.second->runningServiceCount();
    return running;
}

bool ServiceCoordinator::allServicesRunning() const
{
    if (m_managers.empty())
        return false;
    for (const auto& entry : m_managers) {
        // A device without services counts as not running, so one such device makes the whole
        // answer false.
        if (!entry.second->allServicesRunning())
            return false;
    }
    return true;
}
