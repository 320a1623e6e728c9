// The camera's thumbnail reader: a thread that receives the JPEG thumbnails of
// the camera's three ePTZ presets on its thumbnail interface, keeps them in
// the on-disk cache and in three image slots, and announces each new slot.
//
// The camera's command path names a file (SET_DOWNLOAD_FILE_NAME) and hands
// the reader the preset slot together with the size the camera announced; the
// camera then streams the file in reports that begin BB 02.
#pragma once

#include "camera/thumbnailcache.h"
#include "usb/hidcontroller.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class CameraDevice;

class ThumbnailReader : public QThread
{
    Q_OBJECT
public:
    enum ReadState : qint32 { Idle = 0, Reading = 1, Complete = 2, Exit = 3 };
    Q_ENUM(ReadState)

    static constexpr int kSlotCount = 3;
    // A preset thumbnail is a few kilobytes; no announcement above this is believed.
    static constexpr qint32 kMaxThumbnailBytes = 4 * 1024 * 1024;
    static constexpr int kMaxConsecutiveFailedReads = 50;
    static constexpr int kDefaultReadTimeoutMs = 100;
    static constexpr int kDefaultTransferDeadlineMs = 20000;

    explicit ThumbnailReader(CameraDevice* camera);
    ~ThumbnailReader() override;

    // Starts the thread. A reader that was killed starts afresh: idle, with
    // its stop flag cleared.
    void initialize();
    // Arms a download of preset slot `index` (0 to 2) of `expectedBytes` bytes
    // (1 to kMaxThumbnailBytes); false, with nothing changed, otherwise or
    // while the reader is stopped. `stream` is the thumbnail interface, opened
    // before the camera was asked for the file so that none of the reports it
    // streams right after its answer is missed; without it the reader opens
    // the interface itself.
    bool startRead(qint32 index, qint32 expectedBytes, std::shared_ptr<usb::hid::HIDDevice> stream = {});
    // No download wanted; a running transfer is given up.
    void stopRead();
    // Ends the thread: it stops within one read time-out.
    void kill();
    // Drops the reader's reference to its camera.
    void disconnectDevice();
    void clearCameraDevice();

    ReadState readState() const;
    // A copy of the image of slot `index` (null while it has none).
    QImage getThumbnail(qint32 index) const;

    // The on-disk cache of the camera's thumbnails.
    bool cacheThumbnail(qint32 index, const QByteArray& bytes);
    bool loadThumbnailFromCache(qint32 index);
    bool removeCachedThumbnail(qint32 index);
    ThumbnailCache& cache() { return m_cache; }

    // How long one read of the thumbnail interface waits, and how long one
    // whole transfer may take.
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }
    void setTransferDeadline(int ms) { m_transferDeadlineMs = ms; }

signals:
    void snapshotReady(int selectedIndex);

protected:
    void run() override;

private:
    struct Request
    {
        quint64 id = 0;
        qint32 index = -1;
        qint32 size = 0;
        std::shared_ptr<usb::hid::HIDDevice> stream;
    };

    bool waitForRequest(Request& request);
    bool transfer(const Request& request, QByteArray& data);
    bool isCurrent(const Request& request) const;
    void abandon(const Request& request);
    bool takeComplete(const Request& request);
    bool process(qint32 index, const QByteArray& data);
    bool stopping() const;
    QString imagePath(qint32 index) const;
    void setImage(qint32 index, const QImage& image);
    static bool isSlot(qint32 index);

    std::atomic<CameraDevice*> m_camera;
    std::atomic<bool> m_shutdown{false};
    std::atomic<int> m_readTimeoutMs{kDefaultReadTimeoutMs};
    std::atomic<int> m_transferDeadlineMs{kDefaultTransferDeadlineMs};

    // The request: its state, slot and size, handed over together.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    ReadState m_readState = Idle;
    quint64 m_requestId = 0;
    qint32 m_selectedIndex = -1;
    qint32 m_expectedBytes = 0;
    std::shared_ptr<usb::hid::HIDDevice> m_stream;

    mutable QMutex m_imagesMutex;
    QList<QImage> m_images;

    ThumbnailCache m_cache;
};
