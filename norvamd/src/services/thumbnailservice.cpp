#include "services/thumbnailservice.h"

#include "camera/cameradevice.h"
#include "camera/thumbnailreader.h"
#include "core/logging.h"

#include <QDeadlineTimer>
#include <QDebug>

ThumbnailService::ThumbnailService(CameraDevice* camera)
    : CameraService(camera)
{
}

ThumbnailService::~ThumbnailService()
{
    stop(true);
}

bool ThumbnailService::start()
{
    if (m_status == Running)
        return true;
    if (!beginStart(thumb(), "Cannot start thumbnail service: device no longer valid",
                    "Starting thumbnail service for device",
                    [this](CameraDevice& camera) { m_reader = camera.getThumbnailReader(); }))
        return false;
    // The guard is let go before the reader is started: a reader that is still
    // on its way out of an earlier stop may be waiting for it in a download.
    if (!m_reader) {
        qCWarning(thumb) << "Failed to get ThumbnailReader from device" << m_cameraId;
        return fail(QStringLiteral("Failed to get ThumbnailReader from device"));
    }
    if (m_reader->isRunning() && !m_reader->isStopped()) {
        started();
        qCDebug(thumb) << "Thumbnail service already running for device" << m_cameraId;
        return true;
    }
    // A reader stopped before starts afresh once its old thread has ended.
    if (!m_reader->initialize()) {
        qCWarning(thumb) << "Failed to start the ThumbnailReader thread of device" << m_cameraId;
        return fail(QStringLiteral("Failed to start ThumbnailReader thread"));
    }
    started();
    qCDebug(thumb) << "Thumbnail service started for device" << m_cameraId;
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
