// The service that switches a camera's fence face polling on and off. The
// polling belongs to the camera's fencing object, which the user interface
// switches too; the service only records whether it switched it on itself.
#pragma once

#include "services/cameraservice.h"

#include <QPointer>

class CameraFencing;

class FacePollingService : public CameraService
{
public:
    explicit FacePollingService(CameraDevice* camera);
    ~FacePollingService() override; // stops

    QString serviceId() const override { return QStringLiteral("facePolling"); }
    QString serviceName() const override { return QStringLiteral("Face Polling"); }
    // Asks the fencing object to poll; a camera whose fencing is off polls
    // nothing and the service still runs. The camera's access lock is held
    // only while the camera is checked, never while the fencing object polls.
    bool start() override;
    // Asks the fencing object to stop polling; it ends at once, so
    // `waitForCompletion` changes nothing.
    void stop(bool waitForCompletion) override;
    // Running, with the polling switched on by this service (whether the
    // fencing object's timer still runs is not asked).
    bool isRunning() const override;

private:
    // Followed, not owned: once it has been deleted the service touches it no more.
    QPointer<CameraFencing> m_fencing;
    bool m_pollingStarted = false;
};
