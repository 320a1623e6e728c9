// The camera side of a preset-thumbnail download: the request that names the
// file on the camera, which arms the thumbnail reader with the size the camera
// announces, and the forwarders to the reader's images and cache.
#include "camera/cameradevice.h"

#include <QDebug>
#include <QtEndian>

using namespace camcmd;

bool CameraDevice::set_thumbnailDownload_(const qint32& index)
{
    if (!isAlive()) {
        qCDebug(cameraLifecycle) << "Device is shutting down, skipping thumbnail download";
        return false;
    }
    if (!m_thumbnailReader) {
        qCDebug(cameraLifecycle) << "Thumbnail reader not available";
        return false;
    }
    // A stopped reader takes no download: the camera is not asked for a file
    // that nobody would receive.
    if (m_thumbnailReader->isStopped()) {
        qCDebug(cameraThumbnails) << "Thumbnail download: the thumbnail reader is stopped, nothing asked for";
        return false;
    }
    // The camera streams the file right after its answer; a handle opened
    // later would miss the first reports.
    auto stream = std::make_shared<usb::hid::HIDDevice>(getHidInterface(usb::hid::Auxiliary));
    const qint32 size = setDownloadFileName(index);
    if (size <= 0) {
        qCDebug(cameraThumbnails) << "Thumbnail download: Failed to set File Name";
        m_thumbnailReader->stopRead();
        return false;
    }
    if (!m_thumbnailReader->startRead(index, size, std::move(stream))) {
        qCWarning(cameraThumbnails) << "Thumbnail download: the reader refused preset" << index << "of" << size
                                    << "bytes";
        m_thumbnailReader->stopRead();
        return false;
    }
    qCDebug(cameraThumbnails) << "Thumbnail download: Succeded to set File Name";
    return true;
}

qint32 CameraDevice::setDownloadFileName(const qint32& index)
{
    const QByteArray fileName = thumbnailFileName(index);
    if (fileName.size() > kMaxFileNameLength) {
        qCCritical(cameraThumbnails) << "Filename exceeds maximum length:" << fileName;
        return -1;
    }
    const std::optional<QByteArray> answer =
        exchange(SET_DOWNLOAD_FILE_NAME, SET_DOWNLOAD_FILE_NAME_ACK, m_timing.ackTimeoutMs, {}, fileName);
    if (!answer) {
        qCDebug(cameraThumbnails) << "Error setting name for file download";
        return -1;
    }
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
        if (m_thumbnailReader && isAlive())
            m_thumbnailReader->removeCachedThumbnail(index);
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

void CameraDevice::set_thumbnailDownload(const qint32& index)
{
    queueSetter(&CameraDevice::set_thumbnailDownload_, index, &CameraDevice::m_thumbnailDownload,
                &CameraDevice::thumbnailDownloadChanged);
}

bool CameraDevice::loadThumbnailFromCache(int index)
{
    if (!isAlive() || !m_thumbnailReader)
        return false;
    return m_thumbnailReader->loadThumbnailFromCache(index);
}

QImage CameraDevice::getThumbnail(int index) const
{
    if (!isAlive() || !m_thumbnailReader)
        return {};
    return m_thumbnailReader->getThumbnail(index);
}
