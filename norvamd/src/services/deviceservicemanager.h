// The background services of one composite device: registered once, started
// and stopped one at a time or all together, each start and stop reported
// through the log and two signals. The service coordinator makes one manager
// per registered device. A manager takes no lock: it is used from the thread
// it lives in.
#pragma once

#include "services/ideviceservice.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class CompositeDevice;

// "deviceManagement": the managers' log.

class DeviceServiceManager : public QObject
{
    Q_OBJECT
public:
    // `device` only names the device in the log of startAll(); the manager
    // may outlive it as long as startAll() is no longer called.
    DeviceServiceManager(CompositeDevice* device, QObject* parent = nullptr);
    // Stops the running services, waiting, then destroys them.
    ~DeviceServiceManager() override;

    // Takes the service unless it is null or its id is taken; starts nothing.
    bool registerService(std::unique_ptr<IDeviceService> service);
    IDeviceService* getService(const QString& serviceId) const;

    // Every walk runs in the order of the ids ("facePolling" before
    // "thumbnail"). startAll() asks every service, whatever its status, and
    // goes on after a failure; true when none failed. stopAll() stops only
    // the services that report themselves running.
    bool startAll();
    void stopAll(bool waitForCompletion);
    bool startService(const QString& serviceId);
    // Asks the service to stop whatever it reports.
    void stopService(const QString& serviceId, bool waitForCompletion);

    QStringList serviceIds() const;
    // False for a manager without services.
    bool allServicesRunning() const;
    int runningServiceCount() const;

signals:
    // After every successful start and every stop the manager makes.
    void serviceStatusChanged(const QString& serviceId, IDeviceService::ServiceStatus status);
    // After every failed start, with the service's last error.
    void serviceError(const QString& serviceId, const QString& error);

private:
    bool startOne(const QString& serviceId, IDeviceService& service);
    void stopOne(const QString& serviceId, IDeviceService& service, bool waitForCompletion);

    CompositeDevice* m_device;
    std::map<QString, std::unique_ptr<IDeviceService>> m_services;
};
