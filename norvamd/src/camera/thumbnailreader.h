// The camera's thumbnail reader: a thread that receives the JPEG thumbnails of
// the camera's three ePTZ presets on its thumbnail interface, keeps them in
// the on-disk cache and in three image slots, and announces each new slot.
//
// The camera's command path names a file (SET_DOWNLOAD_FILE_NAME) and hands
// the reader the preset slot together with the size the camera announced; the
// camera then streams the file in reports that begin BB 02.
#pragma once

#include "norvamd/thumbnailcache.h"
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

// How long the thumbnail reader waits for things: each wait has its
// documented value as the default; tests shorten them.
struct ThumbnailReaderTiming
{
    static constexpr int kDefaultTransferDeadlineMs = 20000;

    int readTimeoutMs = 100;                              // each read of the thumbnail interface
    int transferDeadlineMs = kDefaultTransferDeadlineMs; // one whole download
    // How long the reader's owner waits for a stopped reader thread to end:
    // the camera's destruction, and a restart of a killed reader.
    int stopWaitMs = 1000;
};

class ThumbnailReader : public QThread
{
    Q_OBJECT
public:
    enum ReadState : qint32 { Idle = 0, Reading = 1, Complete = 2, Exit = 3 };
    Q_ENUM(ReadState)
    using Timing = ThumbnailReaderTiming;

    static constexpr int kSlotCount = 3;
    static constexpr int kMaxConsecutiveFailedReads = 50;
    // The largest file believed. The stream carries 62 file bytes a report,
    // and a full-speed link delivers at most one report a millisecond: 62000
    // bytes a second. The largest file must arrive well within the transfer
    // deadline at that rate: 512 KiB take about 8.5 s of the 20 s. A preset
    // thumbnail is a few kilobytes.
    static constexpr int kStreamBytesPerReport = 62;
    static constexpr int kFullSpeedReportsPerSecond = 1000;
    static constexpr qint32 kMaxThumbnailBytes = 512 * 1024;
    static_assert(2 * qint64(kMaxThumbnailBytes) * 1000
                      <= qint64(kStreamBytesPerReport) * kFullSpeedReportsPerSecond
                             * Timing::kDefaultTransferDeadlineMs,
                  "the largest thumbnail arrives within half the transfer deadline at full speed");
    // The interface's reader keeps what the camera streams while this reader
    // is held up (by the device-access lock, say): the whole of the largest
    // file fits in its handle's queue.
    static constexpr int kStreamReportBytes = kStreamBytesPerReport + 2;
    static_assert((qint64(kMaxThumbnailBytes) / kStreamBytesPerReport + 1) * kStreamReportBytes
                      <= usb::hid::InterfaceStream::kQueuedBytes,
                  "the largest thumbnail waits whole in its handle's queue");

    explicit ThumbnailReader(CameraDevice* camera, const Timing& timing = Timing());
    ~ThumbnailReader() override;

    const Timing& timing() const { return m_timing; }

    // Starts the thread; true when it runs. A reader that was killed starts
    // afresh, idle, once its old thread has ended: that is waited for
    // Timing::stopWaitMs at most, and a thread still running then leaves the
    // reader stopped (false).
    bool initialize();
    // Arms a download of preset slot `index` (0 to 2) of `expectedBytes` bytes
    // (1 to kMaxThumbnailBytes); false, with nothing changed, otherwise or
    // while the reader is stopped. `stream` is the thumbnail interface, opened
    // before the camera was asked for the file so that none of the reports it
    // streams right after its answer is missed; without it the reader opens
    // the interface itself.
    bool startRead(qint32 index, qint32 expectedBytes, std::shared_ptr<usb::hid::HIDDevice> stream = {});
    // The size of the armed download (1 to kMaxThumbnailBytes); the transfer
    // takes it afresh for every report. False, with nothing changed, when no
    // download is armed or the size is refused. startRead gives the size
    // together with the slot, so that the thread never takes a download whose
    // size is not known yet.
    bool setExpectedBytes(unsigned int expectedBytes);
    // No download wanted; a running transfer is given up.
    void stopRead();
    // Ends the thread: it stops within one read time-out.
    void kill();
    // Killed and not started again: it takes no download.
    bool isStopped() const;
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

signals:
    void snapshotReady(int selectedIndex);

protected:
    void run() override;

private:
    struct Request
    {
        quint64 id = 0;
        qint32 index = -1;
        std::shared_ptr<usb::hid::HIDDevice> stream;
    };

    bool waitForRequest(Request& request);
    bool transfer(const Request& request, QByteArray& data);
    static bool acceptsSize(qint64 expectedBytes);
    // The size of `request` while it is the current download; 0 when it is not.
    qint32 currentSize(const Request& request) const;
    void abandon(const Request& request);
    bool takeComplete(const Request& request);
    bool process(qint32 index, const QByteArray& data);
    bool stopping() const;
    QString imagePath(qint32 index) const;
    void setImage(qint32 index, const QImage& image);
    static bool isSlot(qint32 index);

    const Timing m_timing;
    std::atomic<CameraDevice*> m_camera;
    std::atomic<bool> m_shutdown{false};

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
