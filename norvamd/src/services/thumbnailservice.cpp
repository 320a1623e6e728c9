#include "services/thumbnailservice.h"

#include "camera/cameradevice.h"
#include "camera/cameralogging.h"
#include "camera/thumbnailreader.h"

#include <QDeadlineTimer>
#include <QDebug>

ThumbnailService::ThumbnailService(CameraDevice* camera)
    : m_camera(camera)
{
}

ThumbnailService::~ThumbnailService()
{
    stop(true);
}

bool ThumbnailService::fail(const QString& error)
{
    m_lastError = error;
    m_status = Error;
    return false;
}

bool ThumbnailService::start()
{
    if (m_status == Running)
        return true;

    QString id;
    {
        DeviceAccessGuard guard(m_camera.data());
        if (!guard.isValid()) {
            qCWarning(thumb) << "Cannot start thumbnail service: device no longer valid";
            return fail(kDeviceGone);
        }
        m_status = Starting;
        id = m_camera->id();
        qCDebug(thumb) << "Starting thumbnail service for device" << id;
        m_reader = m_camera->getThumbnailReader();
    }
    // The guard is let go before the reader is started: a reader that is still
    // on its way out of an earlier stop may be waiting for it in a download.
    if (!m_reader) {
        qCWarning(thumb) << "Failed to get ThumbnailReader from device" << id;
        return fail(QStringLiteral("Failed to get ThumbnailReader from device"));
    }
    if (m_reader->isRunning() && !m_reader->isStopped()) {
        m_status = Running;
        m_lastError.clear();
        qCDebug(thumb) << "Thumbnail service already running for device" << id;
        return true;
    }
    // A reader stopped before starts afresh once its old thread has ended.
    if (!m_reader->initialize()) {
        qCWarning(thumb) << "Failed to start the ThumbnailReader thread of device" << id;
        return fail(QStringLiteral("Failed to start ThumbnailReader thread"));
    }
    m_status = Running;
    m_lastError.clear();
    qCDebug(thumb) << "Thumbnail service started for device" << id;
    return true;
}

void ThumbnailService::stop(bool waitForCompletion)
{
    if (m_status == Stopped)
        return;
    m_status = Stopping;
    qCDebug(thumb).noquote() << "Stopping thumbnail service" << (waitForCompletion ? "(waiting for completion)" : "");
    if (ThumbnailReader* reader = m_reader.data()) {
        reader->kill();
        reader->stopRead();
        // A thread that does not end in time is left to end on its own.
        if (waitForCompletion && reader->isRunning())
            reader->wait(QDeadlineTimer(m_stopWaitMs));
    }
    m_status = Stopped;
    qCDebug(thumb) << "Thumbnail service stopped";
}

bool ThumbnailService::isRunning() const
{
    const ThumbnailReader* reader = m_reader.data();
    return m_status == Running && reader && reader->isRunning();
}
