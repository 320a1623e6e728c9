// The camera's firmware upgrade over HID: the start (image checks and the
// size announcement), the send (upload, confirmation and install) and the
// stall watchdog.
#include "camera/cameraupgrade.h"

#include "camera/cameradevice.h"
#include "device/logicaldevice.h"
#include "norvamd/camerafencing.h"
#include "qtutils.h"

#include <QDebug>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

using namespace camcmd;
using Clock = std::chrono::steady_clock;
using UpgradeState = nmd::fw::UpgradeState;

namespace {

constexpr uint8_t kAccepted = 0;
// The upload looks at the clock once every 16 data reports, not for each.
constexpr quint64 kClockEveryBytes = 16 * camupgrade::kChunkBytes;
constexpr int kInstallDone = 100;
const char* const kBannerRule = "========================================";

const QString kUploadError = QStringLiteral("Error during firmware upload");
const QString kInstallError = QStringLiteral("Error during firmware install");
const QString kStallError = QStringLiteral("Firmware update stalled. Please try again.");

Clock::rep nowTicks()
{
    return Clock::now().time_since_epoch().count();
}

qint64 msSince(Clock::rep ticks)
{
    const Clock::duration elapsed = Clock::now() - Clock::time_point(Clock::duration(ticks));
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

double mebibytes(qint64 bytes)
{
    return double(bytes) / 1024 / 1024;
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

// Debug lines, one message each; "" is an empty line.
void banner(const QLoggingCategory& (*category)(), std::initializer_list<const char*> lines)
{
    for (const char* line : lines)
        qCDebug(category).noquote() << line;
}

const char* imageFault(camupgrade::ImageChunks::Status status)
{
    switch (status) {
    case camupgrade::ImageChunks::Status::ReadError:
        return "The firmware image could not be read";
    case camupgrade::ImageChunks::Status::Short:
        return "The firmware image ended before its announced size";
    case camupgrade::ImageChunks::Status::Long:
        return "The firmware image holds more than its announced size";
    default:
        return "The firmware image changed";
    }
}

} // namespace

// One send. Its outcome is settled once: by the send when it ends, by the
// stall watchdog when it runs out first, or by a stop; the send then stops at
// its next step.
struct CameraUpgrade::Run
{
    // Committed: the send is about to ask the camera to install its whole image; nothing settles it as stopped from
    // then on (the camera installs it whatever the program does), the rest still settle it.
    enum By { Nobody, Committed, Send, Watchdog, Stop };

    std::atomic<int> settledBy{Nobody};
    // The send's own: the last progress change or "still at" line.
    Clock::time_point lastStallLog = Clock::now();
    // The handle the send waits on for the camera's answers, for a stop to
    // end its wait; under the mutex.
    std::mutex waitMutex;
    usb::hid::HIDDevice* waitingOn = nullptr;

    bool settled() const
    {
        const int by = settledBy;
        return by != Nobody && by != Committed;
    }
    // True for the one that settles it. A stop settles a committed run too: the program no longer follows its install,
    // which goes on on the camera (stoppedHeld tells it).
    bool settle(By by = Send)
    {
        int was = Nobody;
        if (settledBy.compare_exchange_strong(was, by))
            return true;
        return was == Committed && settledBy.compare_exchange_strong(was, by);
    }
    // True when no stop came first: the camera is asked to install from here on.
    bool commit()
    {
        int nobody = Nobody;
        return settledBy.compare_exchange_strong(nobody, Committed);
    }
    // The camera holds the whole image of this run, which a stop then settled.
    std::atomic<bool> stoppedHeld{false};
};

// ---- Start -------------------------------------------------------------------------

CameraUpgrade::CameraUpgrade(CameraDevice& camera)
    : m_camera(camera)
{
}

CameraUpgrade::~CameraUpgrade() = default;

void CameraUpgrade::start(const QString& path)
{
    m_camera.queueCommandJob([this, path] {
        startBlocking(path);
        return CompositeDevice::Publication();
    });
}

void CameraUpgrade::start(std::shared_ptr<const FirmwareImage> image)
{
    m_camera.queueCommandJob([this, image = std::move(image)] {
        startBlocking(image);
        return CompositeDevice::Publication();
    });
}

bool CameraUpgrade::startBlocking(const QString& path)
{
    const FirmwareImage::Opened opened = FirmwareImage::open(path);
    if (!opened.image) {
        qCDebug(cameraFirmware) << "Starting FW upgrade";
        // Whatever comes of this start, the camera no longer expects an earlier image.
        takeAcceptedImage();
        m_startRefusal = -1;
        m_imageHeld = false;
        if (opened.failure == FirmwareImage::Failure::NotRegular)
            qCWarning(cameraFirmware) << "FW upgrade file is not a regular file.";
        else
            qCWarning(cameraFirmware) << "FW upgrade file can't be opened for read.";
        return false;
    }
    return startBlocking(opened.image);
}

bool CameraUpgrade::startBlocking(const std::shared_ptr<const FirmwareImage>& image)
{
    if (!startFwUpgradeImpl(image))
        return false;
    if (CameraFencing* fencing = m_camera.getCameraFencing()) {
        qCDebug(cameraFirmware) << "Stopping face polling for firmware update";
        // The poll timer belongs to the camera's thread: the stop runs there.
        m_camera.publish([fencing] { fencing->stopFacePolling(); });
    }
    if (ThumbnailReader* reader = m_camera.getThumbnailReader()) {
        qCDebug(cameraFirmware) << "Stopping thumbnail operations for firmware update";
        reader->stopRead();
    }
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->setFwUpgradeState(UpgradeState::Pending);
    qCInfo(cameraFirmware) << "Starting upgrade to image:" << image->path();
    if (cameraFirmware().isDebugEnabled()) {
        const qint64 size = image->size();
        banner(cameraFirmware, {"", kBannerRule, "CAMERA FIRMWARE UPDATE INITIATED", kBannerRule});
        qCDebug(cameraFirmware) << "Firmware file:" << image->path();
        qCDebug(cameraFirmware) << "File size:" << mebibytes(size) << "MB" << "(" << size << "bytes)";
        banner(cameraFirmware, {"", "Camera firmware update uses HID transfer (not DFU)", "Expected phases:",
                                "  1. Upload Phase - Transfer firmware chunks over HID",
                                "  2. Install Phase - Device applies firmware with progress reporting",
                                "  3. Device Restart - Automatic reboot with new firmware", ""});
    }
    return true;
}

bool CameraUpgrade::startFwUpgradeImpl(const std::shared_ptr<const FirmwareImage>& image)
{
    // A stop from now on reaches the send of this start too.
    quint64 stops = 0;
    {
        const std::lock_guard<std::mutex> lock(m_runMutex);
        stops = m_stops;
    }
    qCDebug(cameraFirmware) << "Starting FW upgrade";
    // Whatever comes of this start, the camera no longer expects an earlier image.
    takeAcceptedImage();
    m_startRefusal = -1;
    m_imageHeld = false;
    if (!image) {
        qCWarning(cameraFirmware) << "FW upgrade file can't be opened for read.";
        return false;
    }
    const qint64 size = image->size();
    if (!camupgrade::fitsAnnouncement(size)) {
        qCWarning(cameraFirmware) << "FW upgrade file is too large.";
        return false;
    }
    m_camera.setFwFilePath(image->path());

    QByteArray announcement(4, '\0');
    qToBigEndian(quint32(size), announcement.data());
    const std::optional<QByteArray> reply =
        m_camera.exchange(START_UPGRADE, START_UPGRADE_ACK, m_camera.timing().upgrade.ackTimeoutMs, {}, announcement);
    if (!reply) {
        qCWarning(cameraFirmware) << "Could not write the FW upgrade command.";
        return false;
    }
    if (reply->isEmpty()) {
        qCWarning(cameraFirmware) << "No response from startFwUpgrade command.";
        return false;
    }
    if (quint8(reply->at(0)) != kAccepted) {
        qCWarning(cameraFirmware) << "Failed to start FW upgrade procedure:" << *reply;
        m_startRefusal = quint8(reply->at(0));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_acceptedImageMutex);
    m_acceptedImage = AcceptedImage{image, quint32(size), stops};
    return true;
}

std::optional<quint8> CameraUpgrade::startRefusal() const
{
    const int status = m_startRefusal;
    return status < 0 ? std::nullopt : std::optional<quint8>(quint8(status));
}

std::optional<CameraUpgrade::AcceptedImage> CameraUpgrade::takeAcceptedImage()
{
    std::lock_guard<std::mutex> lock(m_acceptedImageMutex);
    return std::exchange(m_acceptedImage, std::nullopt);
}

// ---- Send ----------------------------------------------------------------------------

void CameraUpgrade::send()
{
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->setFwUpdateComponent(QStringLiteral("Camera"));
    m_camera.queueCommandJob([this] {
        sendBlocking();
        return CompositeDevice::Publication();
    });
}

bool CameraUpgrade::sendBlocking()
{
    // One upload per accepted start.
    const std::optional<AcceptedImage> accepted = takeAcceptedImage();
    if (!m_camera.holdLogicalDevice()) {
        qCWarning(cameraFirmware) << "Camera" << m_camera.id() << "belongs to no logical device: no firmware is sent";
        return false;
    }
    const auto run = std::make_shared<Run>();
    // From here on a stop settles this run; a stop since the start has stopped it already.
    {
        const std::lock_guard<std::mutex> lock(m_runMutex);
        if (!accepted || accepted->stops == m_stops)
            m_sending = run;
        else
            run->settle(Run::Stop);
    }
    const auto unregister = qScopeGuard([this, &run] {
        const std::lock_guard<std::mutex> lock(m_runMutex);
        if (m_sending == run)
            m_sending.reset();
    });
    if (run->settled()) {
        qCWarning(cameraFirmware) << "Firmware upgrade stopped before its upload began: nothing is sent";
        return false;
    }
    m_fwUpdateStartTime = nowTicks();
    const QString path = accepted ? accepted->image->path() : m_camera.fwFilePath();
    const qint64 imageSize = accepted ? qint64(accepted->size) : 0;

    qCInfo(fw_) << "Upload Phase: Starting with file size" << imageSize << "bytes - Progress monitoring active";
    if (cameraFirmware().isDebugEnabled()) {
        banner(cameraFirmware, {kBannerRule, "PHASE 1: UPLOAD FIRMWARE VIA HID", kBannerRule,
                                "Expected time: Varies by file size (HID transfer is slower than USB bulk)",
                                "What happens: Firmware sent in chunks over HID interface", ""});
        qCDebug(cameraFirmware) << "Firmware file:" << path;
        qCDebug(cameraFirmware) << "File size:" << mebibytes(imageSize) << "MB (" << imageSize << "bytes)";
        qCDebug(cameraFirmware) << "Chunk size:" << camupgrade::kChunkBytes << "bytes";
        qCDebug(cameraFirmware) << "Expected chunks:" << camupgrade::chunkCount(quint64(qMax<qint64>(imageSize, 0)));
        banner(cameraFirmware, {"", "Starting HID transfer..."});
    }
    // Only the camera restarts after its own upgrade: the session waits for it
    // alone, also in a bar (a pair waiting for the bar's restarts too would
    // stay upgrading, its details withheld, for good).
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->startFirmwareUpgradeSession(1);

    if (!accepted)
        return sendRefused(run, "The camera accepted no upgrade start for an image: nothing is sent");
    // The bytes the start read and announced, not whatever the file or its path hold now. Read ahead by the chunk
    // reader, not twice.
    const std::unique_ptr<QIODevice> image = accepted->image->reader();
    if (accepted->image->currentSize() != qint64(accepted->size))
        return sendRefused(run, "The firmware image is no longer the size announced to the camera");

    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->setFwUpgradeState(UpgradeState::Uploading);
    resetProgressTimer(run, 0);

    camupgrade::ImageChunks chunks(*image, accepted->size);
    quint64 bytesSent = 0;
    int published = 0;
    {
        usb::hid::HIDDevice upload(m_camera.getHidInterface(usb::hid::FirmwareData));
        for (;;) {
            if (run->settled())
                return settledElsewhere(*run);
            if (!m_camera.isAlive())
                return uploadFailed(run, "The camera is going away", bytesSent, imageSize);
            const camupgrade::ImageChunks::Status status = chunks.next();
            if (status == camupgrade::ImageChunks::Status::End)
                break;
            if (status != camupgrade::ImageChunks::Status::Chunk)
                return uploadFailed(run, imageFault(status), bytesSent, imageSize);
            if (!sendFwUpgradeChunk(upload, chunks.report()))
                return uploadFailed(run, nullptr, bytesSent, imageSize);
            bytesSent += quint64(chunks.chunkImageBytes());
            // Image bytes only: the zero fill of the last report is no progress.
            const int percent = int(bytesSent * 100 / accepted->size);
            if (percent != published) {
                resetProgressTimer(run, percent);
                run->lastStallLog = Clock::now();
                publishProgress("UPLOAD", percent);
                published = percent;
            } else if (chunks.bytesRead() % kClockEveryBytes == 0) {
                if (stallOverdue(run))
                    return settledElsewhere(*run);
                if (stallLogDue(*run))
                    qCDebug(fw_) << "Progress: Still at" << percent << "% - (" << msSinceLastProgress()
                                 << "ms at current %)";
            }
        }
    }

    const qint64 elapsedSeconds = msSinceStart() / 1000;
    banner(cameraFirmware, {""});
    qCDebug(cameraFirmware) << "Upload phase completed in" << elapsedSeconds << "seconds";
    qCDebug(cameraFirmware) << "Total bytes sent:" << bytesSent;
    if (elapsedSeconds >= 1)
        qCDebug(cameraFirmware) << "Transfer rate:" << double(bytesSent) / 1024 / double(elapsedSeconds) << "KB/s";
    banner(cameraFirmware, {"SUCCESS - All firmware chunks uploaded successfully!"});
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->announceFwUpgradeProgress(0);

    return installImage(run, chunks.checksum());
}

// The confirmation and the install share one handle on the command
// interface, made before the confirmation is written: the camera pushes its
// first progress report right after its answer, and a handle sees only the
// reports that come after it was made. The install's reads take no
// command lock: they wait for minutes while other exchanges may go on, whose
// answers reach this handle too and are dropped here.
bool CameraUpgrade::installImage(const std::shared_ptr<Run>& run, uint8_t checksum)
{
    usb::hid::HIDDevice install(m_camera.getHidInterface(usb::hid::Command));
    {
        const std::lock_guard<std::mutex> lock(run->waitMutex);
        run->waitingOn = &install;
    }
    const auto unwatched = qScopeGuard([&run] {
        const std::lock_guard<std::mutex> lock(run->waitMutex);
        run->waitingOn = nullptr;
    });
    // From the confirmation on the camera may install the image: a stop no longer stops it, and from here the camera
    // holds its whole image for whoever asks.
    if (!run->commit())
        return settledElsewhere(*run);
    m_imageHeld = true;
    if (!confirmUploadComplete(install, checksum)) {
        // Refused or unanswered, the camera does not install; a stop's interrupted wait does not tell that.
        if (!run->stoppedHeld)
            m_imageHeld = false;
        if (!run->settle())
            return settledElsewhere(*run);
        const QString text = QStringLiteral("Firmware CRC mismatch (CRC 0x%1)").arg(utils::hexNumber(checksum, 2));
        qCCritical(cameraFirmware) << text;
        if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
            logicalDevice->setFwUpgradeError(text);
        stopProgressTimer();
        banner(cameraFirmware, {"", kBannerRule, "FIRMWARE UPDATE FAILED - CRC MISMATCH", kBannerRule});
        qCDebug(cameraFirmware).noquote() << QStringLiteral("Expected CRC: 0x") + utils::hexNumber(checksum);
        banner(cameraFirmware, {"The firmware file may be corrupted or transfer had errors", kBannerRule});
        return false;
    }
    if (run->settled())
        return settledElsewhere(*run);

    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->setFwUpgradeState(UpgradeState::Installing);
    qCInfo(fw_) << "Install Phase: Starting device installation - Progress monitoring active";
    banner(cameraFirmware, {"", kBannerRule, "PHASE 2: INSTALL FIRMWARE TO FLASH", kBannerRule,
                            "Expected time: Varies by device (typically 30-120s)",
                            "What happens: Device writes firmware to flash memory", "",
                            "The device will report installation progress from 0-100%",
                            "Progress is read via HID commands", "", "Waiting for device installation progress..."});
    resetProgressTimer(run, 0);

    int8_t progress = 0;
    while (progress >= 0 && progress < kInstallDone) {
        const bool read = readUpgradeProgress(install, &progress);
        if (run->settled())
            return settledElsewhere(*run);
        if (!read) {
            if (!run->settle())
                return settledElsewhere(*run);
            qCCritical(fw_) << "Install Phase: TIMEOUT at" << m_lastFwProgress.load() << "% (device not responding)";
            qCCritical(cameraFirmware) << "Error during firmware install." << progress;
            if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
                logicalDevice->setFwUpgradeError(kInstallError);
            stopProgressTimer();
            banner(cameraFirmware, {"", kBannerRule, "FIRMWARE UPDATE FAILED - INSTALL TIMEOUT", kBannerRule});
            qCDebug(cameraFirmware) << "Installation stalled at" << m_lastFwProgress.load() << "%";
            banner(cameraFirmware, {"Device not responding to progress queries", "", "Possible causes:",
                                    "  - Device encountered an error during flash write", "  - HID communication failure",
                                    "  - Insufficient power or hardware issue", "",
                                    "Recovery: Power cycle the device and try again", kBannerRule});
            return false;
        }
        if (progress < 0)
            break;
        if (progress != m_lastFwProgress) {
            resetProgressTimer(run, progress);
            run->lastStallLog = Clock::now();
        } else if (stallOverdue(run)) {
            return settledElsewhere(*run);
        } else if (stallLogDue(*run)) {
            qCDebug(fw_) << "Progress: Still at" << m_lastFwProgress.load() << "% - ("
                         << msSinceLastProgress() << "ms at current %)";
        }
        publishProgress("INSTALL", progress);
    }

    if (!run->settle())
        return settledElsewhere(*run);
    stopProgressTimer();
    const qint64 total = msSinceStart();
    qCInfo(fw_) << "Firmware update completed successfully in" << total << "ms";
    banner(cameraFirmware, {"", kBannerRule, "PHASE 3: FIRMWARE UPDATE COMPLETE", kBannerRule,
                            "Installation completed at 100%"});
    qCDebug(cameraFirmware) << "Total update time:" << double(total) / 1000 << "seconds";
    banner(cameraFirmware, {"", "Device will now restart automatically", "Expected device state:",
                            "  - Device reboots with new firmware", "  - Device will reconnect to NCC automatically",
                            "  - New firmware version will be visible in device info", "",
                            "NOTE: Device reconnection is handled by device management subsystem",
                            "      Enable 'Device Management Logging' to see reconnection details", "",
                            "Camera firmware update completed successfully!", kBannerRule});
    // On the camera's thread: the logical device there locks the camera until it is back.
    m_camera.publish([this] { emit m_camera.deviceWillRestart(false); });
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice()) {
        logicalDevice->setFwUpgradeState(UpgradeState::Done);
        logicalDevice->announceFwImageInstalled();
    }
    return true;
}

// A send that cannot begin: no accepted start, or an image that cannot be opened.
bool CameraUpgrade::sendRefused(const std::shared_ptr<Run>& run, const char* reason)
{
    if (!run->settle())
        return settledElsewhere(*run);
    qCCritical(cameraFirmware) << reason;
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->setFwUpgradeError(kUploadError);
    stopProgressTimer();
    return false;
}

// A data report that could not be written (no reason), or an image that no
// longer is what was announced (the reason): the upload ends before its
// confirmation.
bool CameraUpgrade::uploadFailed(const std::shared_ptr<Run>& run, const char* reason, quint64 bytesSent,
                                qint64 imageSize)
{
    if (!run->settle())
        return settledElsewhere(*run);
    if (reason)
        qCCritical(fw_) << "Upload Phase:" << reason << "at" << m_lastFwProgress.load() << "% (" << bytesSent
                        << "bytes sent)";
    else
        qCCritical(fw_) << "Upload Phase: TIMEOUT at" << m_lastFwProgress.load() << "% (" << bytesSent
                        << "bytes sent)";
    qCCritical(cameraFirmware) << "Error during firmware upload.";
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->setFwUpgradeError(kUploadError);
    stopProgressTimer();
    banner(cameraFirmware, {"", kBannerRule,
                            reason ? "FIRMWARE UPDATE FAILED - IMAGE NOT AS ANNOUNCED" : "FIRMWARE UPDATE FAILED - UPLOAD TIMEOUT",
                            kBannerRule});
    qCDebug(cameraFirmware) << "Upload stalled at" << m_lastFwProgress.load() << "%";
    qCDebug(cameraFirmware) << "Bytes sent:" << bytesSent << "/" << imageSize;
    banner(cameraFirmware, {reason ? reason : "Failed to send firmware chunk via HID", "", "Possible causes:",
                            "  - HID communication failure", "  - Device not responding", "  - USB connection issue", "",
                            "Recovery: Power cycle the device and try again", kBannerRule});
    return false;
}

// The watchdog has reported the stall: the send stops without a word more to
// the logical device. A stop: the send stops and tells that it stopped.
bool CameraUpgrade::settledElsewhere(const Run& run)
{
    stopProgressTimer();
    if (run.settledBy != Run::Stop) {
        qCWarning(cameraFirmware) << "Firmware upgrade stopped: its progress stalled and the upgrade was failed";
        return false;
    }
    // Stopped in its install, the camera installs its whole image and restarts by itself; the upgrade ends here all
    // the same, as stopped.
    if (run.stoppedHeld)
        qCWarning(cameraFirmware) << "Firmware upgrade stopped in its install: the camera holds its whole image and "
                                     "installs it by itself";
    else
        qCWarning(cameraFirmware) << "Firmware upgrade stopped before it completed: nothing more of the image is sent";
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice())
        logicalDevice->reportUpgradeStopped();
    return false;
}

void CameraUpgrade::stop()
{
    std::shared_ptr<Run> run;
    {
        const std::lock_guard<std::mutex> lock(m_runMutex);
        ++m_stops;
        run = m_sending;
    }
    // A send that has ended on its own keeps its outcome.
    if (!run)
        return;
    int was = Run::Nobody;
    if (!run->settledBy.compare_exchange_strong(was, Run::Stop)) {
        if (was != Run::Committed)
            return;
        // Told before it is settled: the send reads it once it finds itself stopped.
        run->stoppedHeld = true;
        if (!run->settledBy.compare_exchange_strong(was, Run::Stop))
            return;
    }
    qCInfo(cameraFirmware) << "Stopping the firmware upgrade of camera" << m_camera.id();
    const std::lock_guard<std::mutex> lock(run->waitMutex);
    if (run->waitingOn)
        run->waitingOn->interrupt();
}

void CameraUpgrade::publishProgress(const char* phase, int progress)
{
    const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice();
    if (!logicalDevice)
        return;
    qCWarning(cameraFirmware).noquote() << QStringLiteral("CameraDevice emitting fwUpgradeProgressChanged (%1):")
                                               .arg(QLatin1String(phase))
                                        << progress << "% on LogicalDevice:" << logicalDevice.get();
    logicalDevice->announceFwUpgradeProgress(progress);
}

qint64 CameraUpgrade::msSinceLastProgress() const
{
    return msSince(m_lastFwProgressTime);
}

qint64 CameraUpgrade::msSinceStart() const
{
    return msSince(m_fwUpdateStartTime);
}

// A "still at" line is due once the spacing has passed since the last
// progress change or line.
bool CameraUpgrade::stallLogDue(Run& run) const
{
    const Clock::time_point now = Clock::now();
    if (now - run.lastStallLog < std::chrono::milliseconds(m_camera.timing().upgrade.stallLogSpacingMs))
        return false;
    run.lastStallLog = now;
    return true;
}

// ---- Wire ----------------------------------------------------------------------------

bool CameraUpgrade::writeFwChunk(usb::hid::HIDDevice& device, const uint8_t* data, int len)
{
    if (len < 0)
        return false;
    const auto write = [&](uint8_t* report) {
        report[0] = camupgrade::kDataReportId;
        report[1] = 0x00;
        std::copy_n(data, len, report + 2);
        return m_camera.hidWrite(device, report, static_cast<size_t>(len) + 2);
    };
    if (len <= camupgrade::kChunkBytes) {
        camupgrade::DataReport report;
        return write(report.data());
    }
    std::vector<uint8_t> report(static_cast<size_t>(len) + 2);
    return write(report.data());
}

bool CameraUpgrade::sendFwUpgradeChunk(usb::hid::HIDDevice& device, const camupgrade::DataReport& report)
{
    return writeFwChunk(device, report.data() + 2, camupgrade::kChunkBytes);
}

bool CameraUpgrade::confirmUploadComplete(usb::hid::HIDDevice& device, uint8_t checksum)
{
    qCDebug(cameraFirmware) << "Confirming upload complete with CRC:" << uint(checksum);
    QByteArray reply;
    {
        // One exchange on the Command interface, as every other (see exchange).
        const std::lock_guard<std::mutex> hold(m_camera.m_commandMutex);
        if (!m_camera.writeCommand(device, UPLOAD_FILE_COMPLETE, &checksum, 1))
            return false;
        reply = m_camera.hidWaitForAck(device, UPLOAD_FILE_COMPLETE_ACK, m_camera.timing().upgrade.ackTimeoutMs);
    }
    if (reply.isEmpty()) {
        qCWarning(cameraFirmware) << "No response from reportUploadComplete command.";
        return false;
    }
    if (quint8(reply.at(0)) != kAccepted) {
        if (checksum == 0)
            qCWarning(cameraFirmware) << "FW upgrade procedure aborted.";
        else
            qCWarning(cameraFirmware) << "Failed to complete FW upgrade procedure:" << reply;
        return false;
    }
    return true;
}

int CameraUpgrade::readUpgradeProgress(usb::hid::HIDDevice& device, int8_t* progress)
{
    const QByteArray reply =
        m_camera.hidWaitForAck(device, NOTIFY_UPGRADE_PROCESS_ACK, m_camera.timing().upgrade.progressTimeoutMs);
    if (reply.isEmpty()) {
        qCWarning(cameraFirmware) << "No response from readUpgradeProgress command.";
        return 0;
    }
    *progress = static_cast<int8_t>(reply.at(0));
    return 1;
}

// ---- Stall watchdog ----------------------------------------------------------------------

void CameraUpgrade::resetProgressTimer(const std::shared_ptr<Run>& run, int progress)
{
    m_lastFwProgress = progress;
    m_lastFwProgressTime = nowTicks();
    wantProgressTimer(run);
    qCInfo(fw_).noquote() << "Progress Timer: Started/Reset - Progress:" << progress << "% - Timeout set to"
                          << seconds(m_camera.timing().upgrade.stallTimeoutMs) << "seconds";
}

void CameraUpgrade::stopProgressTimer()
{
    wantProgressTimer(nullptr);
}

// Resets and stops come from the send's thread; the camera's thread applies
// the last one asked for, once for all asked for since it last did. A reset
// applied there restarts the full count, so the count never runs from an
// earlier reset than the last one applied.
void CameraUpgrade::wantProgressTimer(const std::shared_ptr<Run>& run)
{
    {
        std::lock_guard<std::mutex> lock(m_watchdogMutex);
        m_watchdogWanted = run;
        if (std::exchange(m_watchdogApplyPending, true))
            return;
    }
    m_camera.publish([this] { applyProgressTimer(); });
}

// On the camera's thread.
void CameraUpgrade::applyProgressTimer()
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> lock(m_watchdogMutex);
        run = m_watchdogWanted;
        m_watchdogApplyPending = false;
    }
    if (!run) {
        if (!m_fwProgressTimer)
            return;
        m_fwProgressTimer->stop();
        m_watchedRun.reset();
        qCDebug(fw_) << "Progress Timer: Stopped - Update completed successfully";
        return;
    }
    if (!m_fwProgressTimer) {
        m_fwProgressTimer = new QTimer(&m_camera);
        m_fwProgressTimer->setSingleShot(true);
        QObject::connect(m_fwProgressTimer, &QTimer::timeout, &m_camera, &CameraDevice::onFwProgressTimeout);
    }
    m_watchedRun = run;
    m_fwProgressTimer->start(m_camera.timing().upgrade.stallTimeoutMs);
}

void CameraUpgrade::stallTimedOut()
{
    failStalled(std::exchange(m_watchedRun, nullptr));
}

// While the camera's thread runs its events, the watchdog counts there. Once a
// teardown has begun (the camera's logical device has gone, or the camera is
// going), that thread waits for this send and runs no timer: the send then
// keeps the watchdog's word itself, at each of its steps.
bool CameraUpgrade::stallOverdue(const std::shared_ptr<Run>& run)
{
    if (msSinceLastProgress() < m_camera.timing().upgrade.stallTimeoutMs)
        return false;
    if (m_camera.isAlive() && m_camera.holdLogicalDevice())
        return false;
    failStalled(run);
    return run->settled();
}

// On the camera's thread, or on the send's once a teardown has begun.
void CameraUpgrade::failStalled(const std::shared_ptr<Run>& run)
{
    // A send that has ended on its own, or was stopped, keeps its outcome.
    if (!run || !run->settle(Run::Watchdog))
        return;
    const int last = m_lastFwProgress;
    qCCritical(fw_).noquote() << "Progress Timer: TIMEOUT - No progress change for"
                              << seconds(m_camera.timing().upgrade.stallTimeoutMs) << "seconds" << "Last progress:" << last << "%"
                              << "Current state:" << ('"' + getCurrentUpgradeStateString() + '"');
    qCCritical(fw_) << "=== FIRMWARE UPDATE TIMEOUT SUMMARY ===";
    qCCritical(fw_) << "Device:" << m_camera.id();
    qCCritical(fw_) << "Update Phase:" << getCurrentPhaseString();
    qCCritical(fw_) << "Progress Stuck At:" << last << "%";
    qCCritical(fw_) << "Time Since Last Progress:" << msSinceLastProgress() << "ms";
    qCCritical(fw_) << "Total Update Duration:" << msSinceStart() << "ms";
    const QFileInfo image(m_camera.fwFilePath());
    if (image.exists())
        qCCritical(fw_) << "File Size:" << image.size() << "bytes";
    qCCritical(fw_) << "=== END TIMEOUT SUMMARY ===";
    if (const Held<LogicalDevice> logicalDevice = m_camera.holdLogicalDevice()) {
        logicalDevice->setFwUpgradeError(kStallError);
        logicalDevice->setFwUpgradeState(UpgradeState::None);
    }
    stopProgressTimer();
}

// The words for the last progress value: without a logical device, at 0
// (the upload's start), above 99, and anything else (installing).
namespace {

int progressWordIndex(bool hasLogicalDevice, int progress)
{
    if (!hasLogicalDevice)
        return 0;
    if (progress == 0)
        return 1;
    return progress > 99 ? 2 : 3;
}

} // namespace

QString CameraUpgrade::getCurrentPhaseString() const
{
    static const char* const kWords[] = {"Unknown", "Upload", "Complete", "Install"};
    return QLatin1String(kWords[progressWordIndex(bool(m_camera.holdLogicalDevice()), m_lastFwProgress)]);
}

QString CameraUpgrade::getCurrentUpgradeStateString() const
{
    static const char* const kWords[] = {"None", "Camera: Uploading", "Camera: Done", "Camera: Installing"};
    return QLatin1String(kWords[progressWordIndex(bool(m_camera.holdLogicalDevice()), m_lastFwProgress)]);
}
