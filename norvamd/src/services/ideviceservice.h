// A background service of one composite device: work that is started and
// stopped together with the device's other services, with a status and the
// text of its last error. A device's DeviceServiceManager owns its services;
// the ServiceCoordinator has them started and stopped. Calls to one service
// never overlap: they all come from the thread its manager lives in.
#pragma once

#include <QObject>
#include <QString>

class IDeviceService
{
    Q_GADGET
public:
    enum ServiceStatus : qint32 {
        Stopped = 0,  // nothing runs; after construction and after every stop()
        Starting = 1, // start() found the device usable and sets up the work
        Running = 2,  // the last start() succeeded
        Stopping = 3, // stop() asks the work to end
        Error = 4,    // the last start() failed; lastError() says why
    };
    Q_ENUM(ServiceStatus)

    virtual ~IDeviceService() = default;

    // The stable identifier under which the device's manager keeps the
    // service; unique among the services of one device.
    virtual QString serviceId() const = 0;
    // For log lines.
    virtual QString serviceName() const = 0;

    // Starts the work; true when it runs. A running service answers true at
    // once. A device that is gone or going leaves the status Error with the
    // text kDeviceGone. A failed start leaves nothing running that it started.
    virtual bool start() = 0;
    // Stops the work, also after a failed start; a stopped service does
    // nothing. With `waitForCompletion` it returns once the work has ended,
    // within a bound the service states. The last error stays.
    virtual void stop(bool waitForCompletion) = 0;
    // Running by the status and by the service's own look at its work.
    virtual bool isRunning() const = 0;
    virtual ServiceStatus status() const = 0;
    virtual QString lastError() const = 0;

    static inline const QString kDeviceGone = QStringLiteral("Device no longer valid or being destroyed");
};
