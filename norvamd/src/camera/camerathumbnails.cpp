/*
 * Fetches preset thumbnails in two steps: the camera is asked over the Command interface for a
 * file and answers with its size, then the reader thread collects that many bytes from the
 * Auxiliary interface. The reader lives from start() to release(); stop() must come before
 * release(), which waits for the thread to end. Once the reader is released, downloads and cache
 * loads fail and thumbnail() gives a null image.
 */
#include "camera/camerathumbnails.h"

#include "camera/cameradevice.h"

#include <QDebug>
#include <QtEndian>

#include <utility>

using namespace camcmd;

CameraThumbnails::CameraThumbnails(CameraDevice& camera, const ThumbnailReaderTiming& timing)
    : m_camera(camera)
    , m_timing(timing)
{
}

void CameraThumbnails::start()
{
    m_reader = new ThumbnailReader(&m_camera, m_timing);
    // Queued, so the camera's signal is raised from its own event loop, even when the reader emits
    // on another thread.
    QObject::connect(m_reader, &ThumbnailReader::snapshotReady, &m_camera, &CameraDevice::snapshotReady,
                     Qt::QueuedConnection);
    m_reader->initialize();
}

// Only asks the thread to end and does not wait; m_reader stays set because release() still needs
// it.
void CameraThumbnails::stop()
{
    if (!m_reader)
        return;
    qCDebug(cameraLifecycle) << "Stopping thumbnail reader thread...";
    m_reader->disconnectDevice();
    m_reader->kill();
    m_reader->stopRead();
}

// The reader stops within one read of its thumbnail interface, or when it
// has handled the picture it holds. It is never terminated, and never deleted
// while its thread runs: a thread that has not ended within the stop wait is
// left behind, without its camera, and its reader deletes itself when it ends.
void CameraThumbnails::release()
{
    if (!m_reader)
        return;
    qCDebug(cameraLifecycle) << "Waiting for thumbnail reader thread to finish...";
    // Cleared before the wait, so a second release() finds nothing to do.
    ThumbnailReader* reader = std::exchange(m_reader, nullptr);
    if (!reader->wait(m_timing.stopWaitMs)) {
        qCCritical(cameraLifecycle) << "ThumbnailReader thread did not stop within" << m_timing.stopWaitMs
                                    << "ms; it is left to end on its own, and its reader is deleted then";
        // A parent deletes its children, and destroying a QThread that still runs aborts the
        // program.
        reader->setParent(nullptr);
        QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
        // The thread may have ended between the timed-out wait and the connect, and its finished
        // signal would then have been missed. If both paths call deleteLater, the object is still
        // deleted once.
        if (reader->isFinished())
            reader->deleteLater();
        return;
    }
    qCDebug(cameraLifecycle) << "Deleting thumbnail reader...";
    delete reader;
    qCDebug(cameraLifecycle) << "Thumbnail reader deleted";
}

// Blocks for the exchange with the camera. True means that the reader accepted the download, not
// that the picture has arrived.
bool CameraThumbnails::download(qint32 index)
{
    if (!m_camera.isAlive()) {
        qCDebug(cameraLifecycle) << "Device is shutting down, skipping thumbnail download";
        return false;
    }
    if (!m_reader) {
        qCDebug(cameraLifecycle) << "Thumbnail reader not available";
        return false;
    }
    // A stopped reader takes no download: the camera is not asked for a file
    // that nobody would receive.
    if (m_reader->isStopped()) {
        qCDebug(cameraThumbnails) << "Thumbnail download: the thumbnail reader is stopped, nothing asked for";
        return false;
    }
    // The camera streams the file right after its answer; a handle opened
    // later would miss the first reports.
    auto stream = std::make_shared<usb::hid::HIDDevice>(m_camera.getHidInterface(usb::hid::Auxiliary));
    const qint32 size = requestFile(index);
    // Covers the -1 of each requestFile failure as well as a file the camera reports as 0 bytes
    // long.
    if (size <= 0) {
        qCDebug(cameraThumbnails) << "Thumbnail download: Failed to set File Name";
        m_reader->stopRead();
        return false;
    }
    if (!m_reader->startRead(index, size, std::move(stream))) {
        qCWarning(cameraThumbnails) << "Thumbnail download: the reader refused preset" << index << "of" << size
                                    << "bytes";
        m_reader->stopRead();
        return false;
    }
    qCDebug(cameraThumbnails) << "Thumbnail download: Succeded to set File Name";
    return true;
}

// Gives the file size, or -1 on failure. The answer holds a status byte and, for status 0, a
// big-endian size in bytes 1 to 4: 00 00 00 30 39 means 12345 bytes.
qint32 CameraThumbnails::requestFile(qint32 index)
{
    const QByteArray fileName = thumbnailFileName(index);
    if (fileName.size() > kMaxFileNameLength) {
        qCCritical(cameraThumbnails) << "Filename exceeds maximum length:" << fileName;
        return -1;
    }
    const std::optional<QByteArray> answer = m_camera.exchange(SET_DOWNLOAD_FILE_NAME, SET_DOWNLOAD_FILE_NAME_ACK,
                                                               m_camera.timing().ackTimeoutMs, {}, fileName);
    if (!answer) {
        qCDebug(cameraThumbnails) << "Error setting name for file download";
        return -1;
    }
    // An empty answer means that no acknowledgement came; it must be caught here because the
    // status is read from the first byte.
    if (answer->isEmpty()) {
        qCDebug(cameraThumbnails) << "Thumbnail download: Empty response received";
        return -1;
    }
    const qint32 status = signedByte(*answer);
    switch (status) {
    case 0:
        if (answer->size() > 4) {
            const auto size = qFromBigEndian<qint32>(answer->constData() + 1);
            qCDebug(cameraThumbnails) << "Thumbnail download: File size is " << size;
            return size;
        }
        qCWarning(cameraThumbnails) << "Thumbnail download: Invalid response size for file size";
        return -1;
    case 1:
        // The camera no longer has this preset's picture, so the cached copy goes too. The reader
        // is checked again because setDownloadFileName gets here without the checks in download().
        if (m_reader && m_camera.isAlive())
            m_reader->removeCachedThumbnail(index);
        qCDebug(cameraThumbnails) << "Thumbnail download: Thumbnail preset file " << fileName << " not found on device";
        return -1;
    case 2:
        qCWarning(cameraThumbnails) << "Thumbnail download: Previous transaction not completed, hint: Restart device";
        return -1;
    default:
        qCWarning(cameraThumbnails) << "Thumbnail download: Error code not supported: " << status;
        return -1;
    }
}

bool CameraThumbnails::loadFromCache(int index)
{
    if (!m_camera.isAlive() || !m_reader)
        return false;
    return m_reader->loadThumbnailFromCache(index);
}

// A null image stands for a camera that is shutting down or has no reader, so callers should
// expect one.
QImage CameraThumbnails::thumbnail(int index) const
{
    if (!m_camera.isAlive() || !m_reader)
        return {};
    return m_reader->getThumbnail(index);
}
