#include "services/facepollingservice.h"

#include "camera/cameradevice.h"
#include "fencing/camerafencing.h"

#include <QDebug>

FacePollingService::FacePollingService(CameraDevice* camera)
    : m_camera(camera)
{
}

FacePollingService::~FacePollingService()
{
    stop(true);
}

bool FacePollingService::fail(const QString& error)
{
    m_lastError = error;
    m_status = Error;
    return false;
}

bool FacePollingService::start()
{
    if (m_status == Running)
        return true;

    QString id;
    {
        DeviceAccessGuard guard(m_camera.data());
        if (!guard.isValid()) {
            qCWarning(cameraFencingLog) << "Cannot start face polling service: device no longer valid";
            return fail(kDeviceGone);
        }
        m_status = Starting;
        id = m_camera->id();
        qCDebug(cameraFencingLog) << "Starting face polling service for device" << id;
        m_fencing = m_camera->getCameraFencing();
        if (!m_fencing) {
            qCWarning(cameraFencingLog) << "Failed to get CameraFencing from device" << id;
            return fail(QStringLiteral("Failed to get CameraFencing from device"));
        }
    }
    // Without the guard: the fencing object asks the camera, and its poll
    // takes the camera's access lock itself.
    m_fencing->startFacePolling();
    m_pollingStarted = true;
    m_status = Running;
    m_lastError.clear();
    qCDebug(cameraFencingLog) << "Face polling service started for device" << id;
    return true;
}

void FacePollingService::stop(bool waitForCompletion)
{
    Q_UNUSED(waitForCompletion)
    if (m_status == Stopped)
        return;
    m_status = Stopping;
    qCDebug(cameraFencingLog) << "Stopping face polling service";
    if (m_pollingStarted) {
        if (CameraFencing* fencing = m_fencing.data())
            fencing->stopFacePolling();
        m_pollingStarted = false;
    }
    m_status = Stopped;
    qCDebug(cameraFencingLog) << "Face polling service stopped";
}

bool FacePollingService::isRunning() const
{
    return m_status == Running && m_pollingStarted;
}
