/*
 * Runs one download at a time on a worker thread and turns the received bytes into a cached file,
 * a slot image and a signal. A caller arms a request under the mutex; run() claims it, collects
 * reports into a buffer, marks it complete, then checks, decodes, caches and publishes the
 * picture. Each request has its own number, and the thread compares it under the lock before it
 * changes the shared state, so a superseded transfer cannot disturb its successor. The shutdown
 * flag and the camera pointer are atomics, polled between steps; the slot images have a mutex of
 * their own.
 */
#include "camera/thumbnailreader.h"

#include "camera/cameradevice.h"
#include "core/logging.h"
#include "device/limitedthreadpool.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
#include <exception>

namespace {

bool isStreamPacket(const QByteArray& packet)
{
    // The casts matter where char is signed: a raw 0xBB would read as -69 and not equal 187.
    return packet.size() >= 2 && static_cast<uchar>(packet.at(0)) == 0xBB && static_cast<uchar>(packet.at(1)) == 0x02;
}

bool hasJpegMarkers(const QByteArray& data)
{
    // A cheap test for a cut-off or shifted download before decoding: a JPEG starts with FF D8 and
    // ends with FF D9.
    return data.startsWith(QByteArrayLiteral("\xFF\xD8")) && data.endsWith(QByteArrayLiteral("\xFF\xD9"));
}

} // namespace

ThumbnailReader::ThumbnailReader(CameraDevice* camera, const Timing& timing)
    : QThread(camera)
    , m_timing(timing)
    , m_camera(camera)
    , m_images(kSlotCount)
{
}

// The owner ends the thread before it deletes the reader.
ThumbnailReader::~ThumbnailReader()
{
    threadpool::takeOver(this);
}

bool ThumbnailReader::initialize()
{
    if (isRunning()) {
        if (!m_shutdown)
            return true;
        // A killed thread that is still on its way out: let it finish first.
        if (!wait(m_timing.stopWaitMs)) {
            qCWarning(thumb) << "ThumbnailReader thread still stopping after" << m_timing.stopWaitMs
                             << "ms; the reader stays stopped";
            return false;
        }
    }
    {
        // Both are reset before start(), since waitForRequest() would otherwise see the old
        // shutdown and end the new thread at once. The request number keeps counting across
        // restarts.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdown = false;
        m_readState = Idle;
    }
    start(QThread::InheritPriority);
    return true;
}

bool ThumbnailReader::isSlot(qint32 index)
{
    // One comparison covers both ends: -1 becomes 4294967295 as unsigned and fails like 3 does.
    return static_cast<quint32>(index) < static_cast<quint32>(kSlotCount);
}

bool ThumbnailReader::startRead(qint32 index, qint32 expectedBytes, std::shared_ptr<usb::hid::HIDDevice> stream)
{
    if (m_shutdown)
        return false;
    if (!isSlot(index)) {
        qCCritical(thumb) << "Requested thumbnail index out of range:" << index;
        return false;
    }
    if (!acceptsSize(expectedBytes))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new number supersedes a running download: its next currentSize() gives 0, transfer() gives
    // up, and the thread then claims this request.
    ++m_requestId;
    m_selectedIndex = index;
    m_expectedBytes = expectedBytes;
    m_stream = std::move(stream);
    m_readState = Reading;
    m_wake.notify_all();
    return true;
}

// Takes 64 bits so that an unsigned size above the qint32 range stays a large positive number and
// is refused, not wrapped. 524288 passes; 0 and 524289 do not.
bool ThumbnailReader::acceptsSize(qint64 expectedBytes)
{
    if (expectedBytes > 0 && expectedBytes <= kMaxThumbnailBytes)
        return true;
    qCWarning(thumb) << "Refusing a thumbnail download of" << expectedBytes << "bytes";
    return false;
}

bool ThumbnailReader::setExpectedBytes(unsigned int expectedBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutdown || m_readState != Reading || !acceptsSize(expectedBytes))
        return false;
    m_expectedBytes = static_cast<qint32>(expectedBytes);
    return true;
}

void ThumbnailReader::stopRead()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readState = Idle;
    // Releases only a handle the thread has not claimed yet; a claimed one belongs to the running
    // request and is released in run().
    m_stream.reset();
}

void ThumbnailReader::kill()
{
    qCDebug(thumb) << "ThumbnailReader kill() called";
    // Flag and state change under the mutex the waiting thread tests them with, so the wake-up
    // cannot fall between its test and its sleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    m_readState = Exit;
    m_wake.notify_all();
}

bool ThumbnailReader::isStopped() const
{
    return m_shutdown;
}

void ThumbnailReader::disconnectDevice()
{
    qCDebug(thumb) << "ThumbnailReader disconnecting from camera device";
    m_camera = nullptr;
}

void ThumbnailReader::clearCameraDevice()
{
    m_camera = nullptr;
}

ThumbnailReader::ReadState ThumbnailReader::readState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readState;
}

QImage ThumbnailReader::getThumbnail(qint32 index) const
{
    if (!isSlot(index)) {
        qCCritical(thumb) << "Requested thumbnail index out of range:" << index;
        return {};
    }
    QMutexLocker locker(&m_imagesMutex);
    return m_images.at(index);
}

void ThumbnailReader::setImage(qint32 index, const QImage& image)
{
    QMutexLocker locker(&m_imagesMutex);
    m_images[index] = image;
}

bool ThumbnailReader::stopping() const
{
    return m_shutdown || !m_camera;
}

QString ThumbnailReader::imagePath(qint32 index) const
{
    // Read once into a local, because another thread may clear the member between the test and the
    // use.
    CameraDevice* camera = m_camera;
    // The serial number alone: the whole details are the readers' of the device, not the thumbnails'.
    const QString serial = camera ? camera->serialNumber() : QString();
    return m_cache.imagePath(serial, index);
}

void ThumbnailReader::run()
{
    qCDebug(thumb) << "ThumbnailReader thread started";
    Request request;
    while (waitForRequest(request)) {
        QByteArray data;
        const bool complete = transfer(request, data) && takeComplete(request);
        // Drops the thread's hold on the interface handle before the slower decoding and file
        // writing.
        request.stream.reset();
        if (complete && !process(request.index, data))
            break;
    }
    qCDebug(thumb) << "ThumbnailReader thread exiting";
    threadpool::handOver(this);
}

bool ThumbnailReader::waitForRequest(Request& request)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return m_readState != Idle || m_shutdown; });
    if (m_shutdown || m_readState != Reading)
        return false;
    // The state stays Reading while the transfer runs; that is what lets setExpectedBytes() and
    // stopRead() still reach it. The handle is moved out, so the member is left empty for the next
    // request.
    request = {m_requestId, m_selectedIndex, std::move(m_stream)};
    return true;
}

qint32 ThumbnailReader::currentSize(const Request& request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool current = !m_shutdown && m_readState == Reading && m_requestId == request.id;
    // 0 can stand for "not current" because acceptsSize() lets no armed size below 1 through.
    return current ? m_expectedBytes : 0;
}

// The request ends without a picture; a newer request is left alone.
void ThumbnailReader::abandon(const Request& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_readState == Reading && m_requestId == request.id)
        m_readState = Idle;
}

// Holds the camera's device-access lock while it has a handle to the thumbnail interface.
// True when the announced number of bytes has arrived.
bool ThumbnailReader::transfer(const Request& request, QByteArray& data)
{
    DeviceAccessGuard guard(m_camera.load());
    if (!guard.isValid()) {
        qCWarning(thumb) << "Camera device no longer valid or being destroyed, stopping read";
        abandon(request);
        return false;
    }
    CameraDevice* camera = m_camera;
    if (!camera)
        return false;
    const std::shared_ptr<usb::hid::HIDDevice> stream =
        request.stream ? request.stream
                       : std::make_shared<usb::hid::HIDDevice>(camera->getHidInterface(usb::hid::Auxiliary));
    usb::hid::HIDDevice& device = *stream;
    // One deadline for the whole download, so a camera that keeps answering with useless reports
    // cannot hold the access lock indefinitely.
    const QDeadlineTimer deadline(m_timing.transferDeadlineMs);
    int failedInRow = 0;
    while (currentSize(request) > 0 && m_camera) {
        if (deadline.hasExpired()) {
            qCWarning(thumb) << "Thumbnail download took longer than" << m_timing.transferDeadlineMs
                             << "ms, aborting thumbnail download";
            abandon(request);
            return false;
        }
        QByteArray packet;
        if (!camera->hidRead(device, packet, m_timing.readTimeoutMs)) {
            // With the default 100 ms read time-out, 50 silent reads in a row end the download
            // after about 5 s, well before the 20 s deadline. Any successful read, even of a
            // foreign report, starts the count again.
            if (++failedInRow >= kMaxConsecutiveFailedReads) {
                qCWarning(thumb) << "Too many consecutive read timeouts (" << failedInRow
                                 << "), aborting thumbnail download";
                abandon(request);
                return false;
            }
            continue;
        }
        failedInRow = 0;
        if (!isStreamPacket(packet))
            continue;
        // Asked again after the read, as the request may have been stopped, replaced or resized
        // meanwhile.
        const qint32 size = currentSize(request);
        if (size == 0)
            return false;
        // Cuts the padding of the last report: for 150 bytes, two reports give 124 and the third
        // adds 26 of its 62. The floor of 0 keeps the length from going negative when the size was
        // lowered below what has already arrived.
        const qsizetype missing = std::max<qsizetype>(size - data.size(), 0);
        data.append(packet.constData() + 2, std::min(missing, packet.size() - 2));
        if (data.size() >= size) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Checked and set under one lock, so a request armed since the last size check is not
            // marked complete with this one's data.
            if (m_readState != Reading || m_requestId != request.id)
                return false;
            m_readState = Complete;
            return true;
        }
    }
    return false;
}

// From here on a new request is accepted while this picture is processed.
bool ThumbnailReader::takeComplete(const Request& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Fails when a newer request or a stop came in after the transfer finished; the received
    // picture is then dropped.
    if (m_readState != Complete || m_requestId != request.id)
        return false;
    m_readState = Idle;
    return true;
}

// False when the thread has to end.
bool ThumbnailReader::process(qint32 index, const QByteArray& data)
{
    if (stopping()) {
        qCDebug(thumb) << "Shutdown detected, skipping image processing";
        return false;
    }
    if (data.size() < ThumbnailCache::kMinimumImageBytes) {
        qCWarning(thumb) << "Image data too small to be valid JPEG (" << data.size() << " bytes)";
        // A bad picture costs only this download: true keeps the thread alive for the next
        // request.
        return true;
    }
    if (!hasJpegMarkers(data)) {
        qCWarning(thumb) << "Corrupted JPEG data detected (invalid markers), skipping processing";
        return true;
    }
    // Decoded before it is cached, so that a broken download never replaces a good file.
    QImage image;
    try {
        image.loadFromData(data, "JPG");
    } catch (const std::exception& e) {
        // Caught here because an exception leaving run() would end the program; the null check
        // below then handles the failure.
        qCWarning(thumb) << "Exception during JPEG loading for preset" << index << ":" << e.what();
    }
    if (image.isNull()) {
        qCWarning(thumb) << "Failed to load JPEG image data for preset" << index << "- data may be corrupted";
        return true;
    }
    if (!cacheThumbnail(index, data))
        return true;
    if (stopping()) {
        qCDebug(thumb) << "Shutdown detected during image caching, aborting";
        return false;
    }
    // The slot is filled before the signal, so a receiver that calls getThumbnail() finds the new
    // picture.
    setImage(index, image);
    qCDebug(thumb) << "Thumbnail for preset " << index << " downloaded.";
    emit snapshotReady(index);
    return true;
}

bool ThumbnailReader::cacheThumbnail(qint32 index, const QByteArray& bytes)
{
    if (stopping()) {
        qCDebug(thumb) << "Shutting down or device invalid, skipping cache operation";
        return false;
    }
    if (bytes.size() < ThumbnailCache::kMinimumImageBytes) {
        qCWarning(thumb) << "Invalid image data provided for caching (" << bytes.size() << " bytes)";
        return false;
    }
    // The store asks the callback before writing and again before the rename, so a kill up to then
    // leaves the earlier file in place.
    return m_cache.store(imagePath(index), bytes, [this] { return m_shutdown.load(); });
}

bool ThumbnailReader::loadThumbnailFromCache(qint32 index)
{
    if (stopping()) {
        qCDebug(thumb) << "Shutting down or device invalid, skipping cache load operation";
        return false;
    }
    if (!isSlot(index)) {
        qCCritical(thumb) << "Requested thumbnail index out of range:" << index;
        return false;
    }
    QImage image;
    switch (m_cache.load(imagePath(index), index, image)) {
    case ThumbnailCache::LoadResult::Unreadable:
        return false;
    case ThumbnailCache::LoadResult::Undecodable:
        // A file that opens but does not decode empties the slot, without a signal; one that
        // cannot be opened leaves the slot's image as it was.
        setImage(index, QImage());
        return false;
    case ThumbnailCache::LoadResult::Loaded:
        break;
    }
    setImage(index, image);
    qCDebug(thumb) << "Thumbnail for preset " << index << " loaded from cache.";
    if (!stopping())
        emit snapshotReady(index);
    return true;
}

bool ThumbnailReader::removeCachedThumbnail(qint32 index)
{
    if (!m_camera) {
        qCWarning(thumb) << "Camera device no longer valid";
        return false;
    }
    bool existed = false;
    if (!m_cache.remove(imagePath(index), existed))
        return false;
    // A file that was not there counts as removed, but the slot and its listeners are left alone.
    if (existed && isSlot(index)) {
        setImage(index, QImage());
        emit snapshotReady(index);
    }
    return true;
}
