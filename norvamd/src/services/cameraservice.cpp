/*
 * Supplies the opening step and the status changes that a camera's services share. A derived
 * start() calls beginStart(), does its own work, then ends in started() or fail().
 */
#include "services/cameraservice.h"

#include "camera/cameradevice.h"

#include <QDebug>

CameraService::CameraService(CameraDevice* camera)
    : m_camera(camera)
{
}

bool CameraService::beginStart(const QLoggingCategory& log, const char* goneWarning, const char* startingLine,
                               const std::function<void(CameraDevice& camera)>& fetch)
{
    DeviceAccessGuard guard(m_camera.data());
    if (!guard.isValid()) {
        qCWarning(log) << goneWarning;
        return fail(kDeviceGone);
    }
    m_status = Starting;
    // Set only past the check, so a failed start leaves the id of an earlier one.
    m_cameraId = m_camera->id();
    qCDebug(log) << startingLine << m_cameraId;
    fetch(*m_camera);
    return true;
}

bool CameraService::fail(const QString& error)
{
    m_lastError = error;
    m_status = Error;
    return false;
}

void CameraService::started()
{
    m_status = Running;
    m_lastError.clear();
}
