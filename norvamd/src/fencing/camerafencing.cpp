#include "fencing/camerafencing.h"

#include "camera/cameradevice.h"

#include <QDebug>
#include <QThread>

const QLoggingCategory& cameraFencingLog()
{
    static const QLoggingCategory category("norva.camerafencing");
    return category;
}

CameraFencing::CameraFencing(CameraDevice* device)
    : QObject(device)
    , cameraDevice_(device)
{
    qCDebug(cameraFencingLog) << "CameraFencing created at" << this << "thread:" << QThread::currentThread();
}

CameraFencing::~CameraFencing()
{
    qCDebug(cameraFencingLog) << "CameraFencing destruction started at" << this << "thread:" << QThread::currentThread();
    blockSignals(true);
    if (facePollTimer_) {
        facePollTimer_->stop();
        QObject::disconnect(facePollTimer_, nullptr, nullptr, nullptr);
        delete facePollTimer_;
        facePollTimer_ = nullptr;
    }
    cameraDevice_ = nullptr;
    qCDebug(cameraFencingLog) << "CameraFencing destruction complete";
}

bool CameraFencing::supportsFeature() const
{
    return false;
}

bool CameraFencing::isEnabled()
{
    return enabled_;
}

void CameraFencing::stopFacePolling()
{
    if (facePollTimer_)
        facePollTimer_->stop();
    qCDebug(cameraFencingLog) << "Face polling stopped";
    emit facesUpdated({});
}

void CameraFencing::invalidateFirmwareCache()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Invalidating firmware support cache";
    supportCached_ = false;
    cachedSupportValue_ = false;
    cachedFwVersion_ = QVersionNumber();
}
