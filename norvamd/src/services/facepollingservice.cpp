/*
 * Switches face polling on through the camera's fencing object and remembers having done so.
 * start() fetches that object under the camera's guard and uses it after the guard is gone; stop()
 * undoes only what start() did.
 */
#include "services/facepollingservice.h"

#include "camera/cameradevice.h"
#include "core/logging.h"
#include "norvamd/camerafencing.h"

#include <QDebug>

FacePollingService::FacePollingService(CameraDevice* camera)
    : CameraService(camera)
{
}

FacePollingService::~FacePollingService()
{
    stop(true);
}

bool FacePollingService::start()
{
    // Answers from the status alone; the fencing object is neither fetched nor asked again.
    if (m_status == Running)
        return true;
    if (!beginStart(cameraFencingLog(), "Cannot start face polling service: device no longer valid",
                    "Starting face polling service for device",
                    [this](CameraDevice& camera) { m_fencing = camera.getCameraFencing(); }))
        return false;
    if (!m_fencing) {
        qCWarning(cameraFencingLog) << "Failed to get CameraFencing from device" << m_cameraId;
        return fail(QStringLiteral("Failed to get CameraFencing from device"));
    }
    // Without the guard: the fencing object asks the camera, and its poll
    // takes the camera's access lock itself.
    m_fencing->startFacePolling();
    // Set only after the request, so a failed start leaves it false and the stop() that follows
    // does not switch off polling that someone else switched on.
    m_pollingStarted = true;
    started();
    qCDebug(cameraFencingLog) << "Face polling service started for device" << m_cameraId;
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
        // The pointer is null once the fencing object has been deleted; the flag and status are
        // still reset.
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
