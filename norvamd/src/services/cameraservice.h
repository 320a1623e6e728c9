// What the services of a camera share: the camera they follow (not own), their
// status and last error, and the first steps of a start.
#pragma once

#include "services/ideviceservice.h"

#include <QLoggingCategory>
#include <QPointer>

#include <functional>

class CameraDevice;

class CameraService : public IDeviceService
{
public:
    ServiceStatus status() const override { return m_status; }
    QString lastError() const override { return m_lastError; }

protected:
    explicit CameraService(CameraDevice* camera);

    // The first steps of start(), under the camera's access guard: a camera
    // that is gone or going logs `goneWarning` and fails with kDeviceGone;
    // otherwise the status becomes Starting, `startingLine` is logged with the
    // camera's id and `fetch` takes what the service drives from the camera.
    // The guard is let go on return. True when the camera was usable.
    bool beginStart(const QLoggingCategory& log, const char* goneWarning, const char* startingLine,
                    const std::function<void(CameraDevice& camera)>& fetch);
    bool fail(const QString& error);
    // Running, the last error cleared.
    void started();

    QPointer<CameraDevice> m_camera;
    QString m_cameraId; // as of the last start that found the camera
    ServiceStatus m_status = Stopped;
    QString m_lastError;
};
