// The owner of the device service managers: one per registered composite
// device, keyed by the device's id. It starts and stops the services of one
// device or of all devices: all are stopped before the system sleeps and at
// exit, and started after a wake. It takes no lock; it is used from the thread
// it lives in (the GUI thread).
//
// The process has one coordinator, instance(), destroyed with the other
// statics after main() has returned. Whoever destroys the devices calls
// shutdown() while they still exist, and unregisters each device before it
// deletes it: a manager that the coordinator deletes late must find no service
// of a device that is gone.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class CompositeDevice;
class DeviceServiceManager;

class ServiceCoordinator : public QObject
{
    Q_OBJECT
public:
    // The process's coordinator, made by the first call.
    static ServiceCoordinator& instance();
    // False once the process's coordinator has begun to be destroyed; it
    // never makes one.
    static bool isAvailable();

    // A coordinator of its own, for tests; its destruction leaves
    // isAvailable() alone.
    explicit ServiceCoordinator(QObject* parent = nullptr);
    ~ServiceCoordinator() override;

    // Gives the device a manager, unless it is null or its id has one.
    bool registerDevice(CompositeDevice* device);
    // Stops the device's services, waiting, and deletes its manager and them.
    void unregisterDevice(CompositeDevice* device);
    // Null for an id that is not registered; valid until it is unregistered.
    DeviceServiceManager* getServiceManager(const QString& deviceId) const;

    bool startServicesForDevice(const QString& deviceId);
    void stopServicesForDevice(const QString& deviceId, bool waitForCompletion);
    // Walks the devices in id order; a failure does not end the walk. True,
    // with allServicesStarted(), when no device failed.
    bool startAllServices();
    void stopAllServices(bool waitForCompletion);
    // The first call stops every running service, waiting; later calls do nothing.
    void shutdown();

    int deviceCount() const;
    int totalRunningServiceCount() const;
    // False without devices.
    bool allServicesRunning() const;

signals:
    void deviceRegistered(const QString& deviceId);
    void deviceUnregistered(const QString& deviceId);
    void allServicesStopped();
    void allServicesStarted();

private:
    std::map<QString, std::unique_ptr<DeviceServiceManager>> m_managers;
    bool m_shutDown = false;
};
