// The camera's firmware upload over HID: its timings, the reader that turns
// an image file into the camera's data reports, and the upgrade itself.
//
// An upgrade announces the image's size with START_UPGRADE (a 32-bit number),
// sends the image as data reports of 512 bytes (BB 00, then the next 510
// bytes of the image; the last report zero-filled), confirms the upload with
// UPLOAD_FILE_COMPLETE carrying the 8-bit sum of the image, then follows the
// install progress the camera pushes until it reaches 100 and the camera
// restarts.
#pragma once

#include "firmware/firmwareimage.h"
#include "usb/hidcontroller.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class CameraDevice;
class QIODevice;
class QTimer;

// How long the camera's firmware upgrade waits for things; each wait has its
// documented value as the default (CameraTiming::upgrade).
struct CameraUpgradeTiming
{
    int ackTimeoutMs = 100;        // each read (three at most) for the answer to START_UPGRADE and UPLOAD_FILE_COMPLETE
    int progressTimeoutMs = 20000; // each read (three at most) for the camera's next install progress report
    int stallTimeoutMs = 60000;    // the watchdog: an upgrade whose progress stands still this long fails
    int stallLogSpacingMs = 5000;  // least spacing of the lines that say the progress stands still
};

namespace camupgrade {

constexpr int kChunkBytes = 510;
constexpr int kDataReportBytes = kChunkBytes + 2;
constexpr uint8_t kDataReportId = 0xBB;

// One data report: BB 00, then 510 bytes of the image.
using DataReport = std::array<uint8_t, kDataReportBytes>;

// Whether an image of `size` bytes can be announced: sizes 0 to 2^32 - 1.
bool fitsAnnouncement(qint64 size);

// The number of data reports that carry `size` bytes.
quint64 chunkCount(quint64 size);

// Reads an image of the size announced to the camera into its data reports,
// and keeps the 8-bit sum of the image. It reads ahead in blocks of 64 KiB,
// never the whole image. It gives out exactly the announced bytes: a file that
// ends early or holds more than was announced, and a read error, fail before
// the upload is confirmed.
class ImageChunks
{
public:
    enum class Status {
        Chunk,     // report() holds the next 510 bytes, zero-filled after the image's end
        End,       // every announced byte has been given out and the file holds no more
        ReadError, // the file could not be read
        Short,     // the file ended before the announced size
        Long,      // the file holds more than the announced size
    };

    ImageChunks(QIODevice& image, quint32 announcedSize);

    Status next();
    const DataReport& report() const { return m_report; }
    // Image bytes in the report last given out (its zero fill not counted).
    int chunkImageBytes() const { return m_chunkImageBytes; }
    // Image bytes in every report given out so far.
    quint64 bytesRead() const { return m_read; }
    // The 8-bit sum of those bytes.
    uint8_t checksum() const { return m_checksum; }

private:
    // Bytes read ahead and not yet given out; a read error or the file's end
    // when none could be read.
    qint64 buffered();

    QIODevice& m_image;
    const quint64 m_size;
    quint64 m_read = 0;
    int m_chunkImageBytes = 0;
    uint8_t m_checksum = 0;
    std::optional<Status> m_final; // once the image has ended, how
    DataReport m_report{kDataReportId, 0x00};
    QByteArray m_block;
    qsizetype m_blockStart = 0;
};

} // namespace camupgrade

// The upgrade of one camera, which holds it.
//
// An upgrade is a start, which checks the image and announces its size to
// the camera, then a send, which uploads the image, confirms it with its
// checksum, follows the camera's install to 100 % and announces the camera's
// restart. A send uploads only the image of the last start the camera
// accepted, once, and exactly the size announced. The image is opened and read
// once, by the start (or by whoever hands the start an opened image), and the
// send reads that same copy (firmware/firmwareimage.h): neither a file that
// takes the path's place in between nor what is written over the file itself
// meanwhile is ever sent.
//
// start and send queue the two on the camera's HID pool, one after the
// other, and return at once. The blocking twins run on the calling thread:
// the HID pool, or another worker such as the logical device's, from which
// the bar's upgrade updates its paired camera. Such a caller keeps the camera
// for the call (a hold on its liveness, device/liveness.h); the camera's
// destruction ends a running send at its next report or read. Never from the
// camera's own thread, whose event loop runs the stall watchdog, and not for
// one camera from two threads at once.
//
// A send reports to the camera's logical device, which announces it on its
// own thread in order: the session (startFirmwareUpgradeSession), the upgrade
// states Uploading, Installing and Done, the progress, and fwImageInstalled
// (the session's completion, fwUpgradeCompleted, comes only once the camera is
// back from its restart); the camera publishes deviceWillRestart(false) on its
// thread. One outcome per send: true after Done and fwImageInstalled, or false
// after exactly one error on the logical device (setFwUpgradeError): the
// send's own ("Error during firmware upload", also without an accepted start
// or a readable image; "Firmware CRC mismatch (CRC 0x..)"; "Error during
// firmware install"), or the watchdog's stall error, after which the send
// stops at its next step and never reaches Done. A stop (stop(): a user's
// stop, a quit) ends it the same way, at once: the send writes no further
// data report, its wait for the camera's answer or install progress ends, and
// it tells its logical device that the upgrade stopped
// (LogicalDevice::reportUpgradeStopped) instead of an error of its own. A
// camera without a logical device sends nothing and returns false.
//
// The watchdog counts on the camera's thread, in a timer that is the camera's
// child; the send's resets and stops are posted to it. Once a teardown has
// begun (the logical device has gone, or the camera is going) that thread
// waits and runs no timer: the send then keeps the watchdog's word itself.
class CameraUpgrade
{
public:
    explicit CameraUpgrade(CameraDevice& camera);
    ~CameraUpgrade();

    CameraUpgrade(const CameraUpgrade&) = delete;
    CameraUpgrade& operator=(const CameraUpgrade&) = delete;

    void start(const QString& path);
    void start(std::shared_ptr<const FirmwareImage> image);
    void send();
    // True when the camera accepted the announced size; then face polling and
    // thumbnail reading are stopped and the upgrade state is Pending. A failed
    // start changes no state and reports nothing.
    bool startBlocking(const QString& path);
    bool startBlocking(const std::shared_ptr<const FirmwareImage>& image);
    bool sendBlocking();
    // Stops the send under way, and the send of every start accepted so far,
    // as described above; a send that has ended keeps its outcome. From any
    // thread; returns at once.
    void stop();
    // The status byte other than 0 with which the camera answered the last start (START_UPGRADE_ACK): it refused
    // the image announced, and took nothing of it. None while that start goes on, and when it was accepted, went
    // unanswered or was never written. From any thread.
    std::optional<quint8> startRefusal() const;
    // Whether the camera holds the whole image of the send under way or last ended: its upload is over and its
    // install asked for (the checksum's confirmation on its way), so that it installs and restarts whatever the
    // program does next; false from the next start on. A stop after that moment ends only the program's following
    // of the install. From any thread.
    bool imageHeld() const { return m_imageHeld; }
    // Whole milliseconds since the progress last changed, and since the send began.
    qint64 msSinceLastProgress() const;
    qint64 msSinceStart() const;
    // The stall watchdog ran out: the upgrade it watched fails. On the camera's thread.
    void stallTimedOut();

private:
    struct Run;
    struct AcceptedImage
    {
        std::shared_ptr<const FirmwareImage> image;
        quint32 size = 0;
        quint64 stops = 0; // the stops made before its start
    };

    bool startFwUpgradeImpl(const std::shared_ptr<const FirmwareImage>& image);
    std::optional<AcceptedImage> takeAcceptedImage();
    // One data report of `len` + 2 bytes: BB 00, then the `len` bytes at
    // `data`, written as given; nothing answers it.
    bool writeFwChunk(usb::hid::HIDDevice& device, const uint8_t* data, int len);
    // The data report of one full chunk, 510 image bytes.
    bool sendFwUpgradeChunk(usb::hid::HIDDevice& device, const camupgrade::DataReport& report);
    bool confirmUploadComplete(usb::hid::HIDDevice& device, uint8_t checksum);
    int readUpgradeProgress(usb::hid::HIDDevice& device, int8_t* progress);
    bool installImage(const std::shared_ptr<Run>& run, uint8_t checksum);
    bool uploadFailed(const std::shared_ptr<Run>& run, const char* reason, quint64 bytesSent, qint64 imageSize);
    bool sendRefused(const std::shared_ptr<Run>& run, const char* reason);
    // The send's end once another settled its run: the watchdog (which has
    // reported), or a stop (told now).
    bool settledElsewhere(const Run& run);
    // The watchdog's word kept by the send once a teardown has begun: true when
    // the run is settled now.
    bool stallOverdue(const std::shared_ptr<Run>& run);
    void failStalled(const std::shared_ptr<Run>& run);
    void publishProgress(const char* phase, int progress);
    bool stallLogDue(Run& run) const;
    void resetProgressTimer(const std::shared_ptr<Run>& run, int progress);
    void stopProgressTimer();
    void wantProgressTimer(const std::shared_ptr<Run>& run);
    void applyProgressTimer();
    QString getCurrentPhaseString() const;
    QString getCurrentUpgradeStateString() const;

    CameraDevice& m_camera;

    // The last accepted start (under its mutex); the watchdog and the run it
    // watches (the camera's thread only); what the watchdog is to do next
    // (under its mutex); the progress shared with it.
    std::mutex m_acceptedImageMutex;
    std::optional<AcceptedImage> m_acceptedImage;
    // The stops so far and the send under way, under their mutex.
    std::mutex m_runMutex;
    quint64 m_stops = 0;
    std::shared_ptr<Run> m_sending;
    QTimer* m_fwProgressTimer = nullptr;
    std::shared_ptr<Run> m_watchedRun;
    std::mutex m_watchdogMutex;
    std::shared_ptr<Run> m_watchdogWanted;
    bool m_watchdogApplyPending = false;
    std::atomic<int> m_startRefusal{-1};
    std::atomic<bool> m_imageHeld{false};
    std::atomic<int> m_lastFwProgress{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastFwProgressTime{0};
    std::atomic<std::chrono::steady_clock::rep> m_fwUpdateStartTime{0};
};
