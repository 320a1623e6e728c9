#include "norvamd/camerafirmwareupdater.h"

#include "camera/cameradevice.h"
#include "core/logging.h"
#include "firmware/bundleopener.h"
#include "firmware/firmwareimage.h"
#include "firmware/pfafile.h"
#include "norvamd/common.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/productrules.h"
#include "textescape.h"

#include <QFileInfo>
#include <QTimer>

#include <cstring>

using fwupdate::kRule;

CameraFirmwareUpdater::CameraFirmwareUpdater(DeviceController* deviceController, QObject* parent)
    : QObject(parent)
    , m_deviceController(deviceController)
    , m_clock(fwupdate::monotonicMilliseconds)
{
}

CameraFirmwareUpdater::~CameraFirmwareUpdater()
{
    stopUpdate();
}

void CameraFirmwareUpdater::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(fwupdate::monotonicMilliseconds);
}

QString CameraFirmwareUpdater::modelForProduct(const QString& productId)
{
    // A camera of another family (and every recovery product) has no image of its own in a bar's bundle.
    return ProductRules::shipped().cameraImageFamily(productId);
}

// ---------------------------------------------------------------------------
// Frame

void CameraFirmwareUpdater::log(const QString& level, const QString& rawMessage)
{
    const QString message = utils::oneLine(rawMessage);
    emit logMessage(fwupdate::timestamp(), level, message);
    const QString line = QStringLiteral("[%1] %2").arg(level, message);
    if (level == QLatin1String("ERROR"))
        qCCritical(cameraFirmware).noquote() << line;
    else if (level == QLatin1String("SUCCESS"))
        qCInfo(cameraFirmware).noquote() << line;
    else
        qCDebug(cameraFirmware).noquote() << line;
}

void CameraFirmwareUpdater::logLines(const QStringList& lines)
{
    for (const QString& line : lines)
        log(QStringLiteral("INFO"), line);
}

void CameraFirmwareUpdater::setPhase(Phase phase, const QString& status)
{
    m_currentPhase = phase;
    emit phaseChanged(phase, status);
}

int CameraFirmwareUpdater::seconds(qint64 sinceMs) const
{
    return int((m_clock() - sinceMs) / 1000);
}

void CameraFirmwareUpdater::endRun()
{
    ++m_run;
    m_isRunning = false;
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    disconnect(m_removalWatch);
    m_image.reset();
    m_pfaFile.reset();
}

void CameraFirmwareUpdater::fail(const QString& errorMessage, const QString& reason)
{
    endRun();
    m_failureReason = utils::oneLine(reason);
    log(QStringLiteral("ERROR"), errorMessage);
    if (!reason.isEmpty())
        log(QStringLiteral("ERROR"), reason);
    setPhase(Phase::Failed, errorMessage);
    emit updateFailed(errorMessage, Phase::Failed);
}

void CameraFirmwareUpdater::after(int ms, void (CameraFirmwareUpdater::*step)())
{
    QTimer::singleShot(ms, this, [this, step, run = m_run] {
        if (run == m_run && m_isRunning)
            (this->*step)();
    });
}

void CameraFirmwareUpdater::startUpdate(const QString& firmwarePath, const QString& deviceId)
{
    if (m_isRunning) {
        log(QStringLiteral("ERROR"), QStringLiteral("Camera update already in progress"));
        return;
    }
    ++m_run;
    m_isRunning = true;
    m_failureReason.clear();
    m_startRefused = false;
    m_installing = false;
    m_camera.clear();
    m_firmwarePath = firmwarePath;
    m_deviceId = deviceId;
    m_logicalDeviceId = deviceId;
    m_cameraId.clear();
    m_installed = false;
    m_isBar = false;
    m_deviceName = deviceId;
    m_updateStartMs = m_clock();
    logLines({QStringLiteral("=== CAMERA FIRMWARE UPDATE STARTED ==="),
              QStringLiteral("Firmware file: %1").arg(QFileInfo(firmwarePath).fileName()),
              QStringLiteral("Target device: %1").arg(deviceId), QString()});

    if (!m_deviceController) {
        fail(QStringLiteral("Device controller not available"));
        return;
    }
    const QVariantMap details = m_deviceController->getVolatileDetails(m_logicalDeviceId);
    const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
    const bool isBar = caps.contains(QStringLiteral("uac")) && caps.contains(QStringLiteral("uvc"));
    m_isBar = isBar;
    // As the window names it.
    if (const QString name = details.value(QStringLiteral("name")).toString(); !name.isEmpty())
        m_deviceName = name;

    CameraDevice* camera = m_deviceController->getCameraDevice(m_logicalDeviceId);
    if (!camera) {
        fail(QStringLiteral("Could not access camera device"));
        return;
    }
    m_cameraId = camera->id();
    // A camera unplugged before it holds its whole image ends the update at once: nothing else would tell.
    // A removal of the id told late, once the same camera is listed under it again, is not this camera's: the
    // registry drops a locked device it emptied only when its lock goes, after the camera may have come back.
    m_removalWatch = connect(
        m_deviceController, &DeviceController::deviceRemoved, this,
        [this, run = m_run, updated = QPointer<CameraDevice>(camera)](const QString& id) {
            if (run != m_run || !m_isRunning || id != m_logicalDeviceId || m_installed)
                return;
            if (updated && m_deviceController && m_deviceController->getCameraDevice(m_logicalDeviceId) == updated.data())
                return;
            failTransfer();
        },
        Qt::QueuedConnection);
    const QString currentVersion = camera->getFirmwareVersion();
    const QString extendedVersion = camera->getMinorFirmwareVersion();
    log(QStringLiteral("INFO"), QStringLiteral("Current camera firmware version: %1").arg(currentVersion));
    if (!extendedVersion.isEmpty() && extendedVersion != currentVersion)
        log(QStringLiteral("INFO"), QStringLiteral("Extended firmware version: %1").arg(extendedVersion));
    log(QStringLiteral("INFO"), QString());

    if (isBar) {
        log(QStringLiteral("INFO"),
            QStringLiteral("Detected bar device - will extract camera firmware and update camera component only"));
        const QString cameraComponentId = details.value(QStringLiteral("attached_id")).toString();
        if (!cameraComponentId.isEmpty()) {
            log(QStringLiteral("INFO"), QStringLiteral("Camera component ID: %1").arg(cameraComponentId));
            m_deviceId = cameraComponentId;
        } else {
            log(QStringLiteral("WARN"),
                QStringLiteral("Camera component ID not found in attached_id, using bar logical device ID"));
        }
    }
    after(m_timing.extractDelayMs, &CameraFirmwareUpdater::extractFirmware);
}

void CameraFirmwareUpdater::stopUpdate()
{
    if (!m_isRunning)
        return;
    log(QStringLiteral("INFO"), QStringLiteral("Camera update stopped by user"));
    endRun();
    if (m_deviceController && !m_logicalDeviceId.isEmpty()) {
        if (CameraDevice* camera = m_deviceController->getCameraDevice(m_logicalDeviceId))
            camera->cancelFwUpgrade();
        else // a camera away (restarting) has left its logical device
            m_deviceController->cancelFwUpgrade(m_logicalDeviceId);
    }
    setPhase(Phase::Idle, QStringLiteral("Stopped"));
}

// ---------------------------------------------------------------------------
// Phase 1: the camera image

void CameraFirmwareUpdater::extractFirmware()
{
    setPhase(Phase::Extracting, QStringLiteral("Extracting firmware..."));
    m_phaseStartMs = m_clock();
    logLines({kRule, QStringLiteral("PHASE 1: EXTRACT FIRMWARE"), kRule});

    if (m_firmwarePath.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive)) {
        m_cameraImagePath = m_firmwarePath;
        openImage(&CameraFirmwareUpdater::directImageOpened);
        return;
    }
    if (!m_firmwarePath.endsWith(QLatin1String(".pfa"), Qt::CaseInsensitive)) {
        fail(QStringLiteral("Unsupported file format (must be .pfa or .bin)"));
        return;
    }
    log(QStringLiteral("INFO"), QStringLiteral("Extracting camera firmware from PFA..."));
    openBundle(m_firmwarePath, this, [this, run = m_run](const OpenedBundle& bundle) {
        if (run == m_run && m_isRunning)
            onBundleOpened(bundle);
    });
}

void CameraFirmwareUpdater::onBundleOpened(const OpenedBundle& bundle)
{
    m_pfaFile = bundle.file;
    if (!bundle.valid) {
        // A full temporary folder is no fault of the bundle: where, how much, and the way on.
        if (const std::optional<TarFile::RoomShortage> room = m_pfaFile->roomShortage()) {
            fail(fwupdate::kNoRoomToUnpack, fwupdate::roomShortageReason(room->folder, room->needed, room->free));
            return;
        }
        // The line users know, then why: which member, which rule.
        fail(QStringLiteral("Invalid PFA file"), m_pfaFile->refusal());
        return;
    }
    // The model from the camera's own product id: a bar's camera and a
    // stand-alone camera alike.
    const QString vidPid = DeviceId(m_cameraId).checkedVidPid();
    if (vidPid.isEmpty()) {
        fail(QStringLiteral("No camera firmware found in PFA for this device model"));
        return;
    }
    const QString productId = DeviceId(m_cameraId).pid.toLower();
    const QString model = modelForProduct(productId);
    log(QStringLiteral("INFO"), QStringLiteral("Device VID:PID: %1 (PID: %2)").arg(vidPid, productId));
    if (model.isEmpty()) {
        // Refused before the camera is asked anything: no image of another model reaches it.
        log(QStringLiteral("ERROR"), QStringLiteral("Firmware bundles hold no camera image for this camera model"));
        fail(QStringLiteral("No camera firmware found in PFA for this device model"));
        return;
    }
    log(QStringLiteral("INFO"), QStringLiteral("Detected model: %1").arg(model));

    m_cameraImagePath = m_pfaFile->cameraImagePath(model);
    if (m_cameraImagePath.isEmpty()) {
        fail(QStringLiteral("No camera firmware found in PFA for this device model"));
        return;
    }
    openImage(&CameraFirmwareUpdater::bundleImageOpened);
}

void CameraFirmwareUpdater::directImageOpened()
{
    // What cannot be sent is told by the preparation.
    const qint64 size = m_image ? m_image->size() : 0;
    log(QStringLiteral("SUCCESS"), QStringLiteral("Using direct firmware file"));
    log(QStringLiteral("INFO"), QStringLiteral("File: %1").arg(QFileInfo(m_cameraImagePath).fileName()));
    log(QStringLiteral("INFO"), QStringLiteral("Size: %1 KB (%2 bytes)").arg(size / 1024).arg(size));
    extracted();
}

void CameraFirmwareUpdater::bundleImageOpened()
{
    if (m_imageFailure == int(FirmwareImage::Failure::Missing)) {
        fail(QStringLiteral("No camera firmware found in PFA for this device model"));
        return;
    }
    const qint64 size = m_image ? m_image->size() : 0;
    log(QStringLiteral("SUCCESS"), QStringLiteral("Camera firmware extracted"));
    log(QStringLiteral("INFO"), QStringLiteral("File: %1").arg(QFileInfo(m_cameraImagePath).fileName()));
    log(QStringLiteral("INFO"), QStringLiteral("Size: %1 KB (%2 bytes)").arg(size / 1024).arg(size));
    extracted();
}

void CameraFirmwareUpdater::openImage(void (CameraFirmwareUpdater::*opened)())
{
    openImageFile(m_cameraImagePath, this, [this, opened, run = m_run](const FirmwareImage::Opened& image) {
        // A run that has ended meanwhile closes the image with the last reference to it.
        if (run != m_run || !m_isRunning)
            return;
        m_image = image.image;
        m_imageFailure = int(image.failure);
        m_imageError = image.error;
        (this->*opened)();
    });
}

void CameraFirmwareUpdater::extracted()
{
    emit progressChanged(10);
    log(QStringLiteral("INFO"), QString());
    after(m_timing.prepareDelayMs, &CameraFirmwareUpdater::prepareDevice);
}

QString CameraFirmwareUpdater::imageRefusal() const
{
    switch (FirmwareImage::Failure(m_imageFailure)) {
    case FirmwareImage::Failure::None:
        break;
    case FirmwareImage::Failure::Missing:
        return QStringLiteral("Firmware file does not exist");
    case FirmwareImage::Failure::NotRegular:
        // A folder, a FIFO or a device would be opened and read like an image.
        return QStringLiteral("Firmware file is not a regular file");
    case FirmwareImage::Failure::Unreadable:
        return QStringLiteral("Firmware file cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(m_imageError)));
    }
    if (!m_image)
        return QStringLiteral("Firmware file does not exist");
    if (m_image->size() == 0)
        return QStringLiteral("Firmware file is empty");
    if (m_image->size() > ArchiveLimits::kFileLimit)
        return QStringLiteral("Firmware file is too large (4 GiB or more)");
    // Read into memory once, to send exactly what was checked: no camera image comes near this.
    if (!m_image->held())
        return QStringLiteral("Firmware file is too large (more than %1 MiB)").arg(FirmwareImage::kReadLimit >> 20);
    return {};
}

// ---------------------------------------------------------------------------
// Phases 2 and 3, and the end

void CameraFirmwareUpdater::prepareDevice()
{
    setPhase(Phase::Preparing, QStringLiteral("Preparing device for update..."));
    m_phaseStartMs = m_clock();
    logLines({kRule, QStringLiteral("PHASE 2: PREPARE DEVICE"), kRule});
    if (!m_deviceController) {
        fail(QStringLiteral("Device controller not available"));
        return;
    }
    if (const QString refusal = imageRefusal(); !refusal.isEmpty()) {
        fail(refusal);
        return;
    }
    log(QStringLiteral("INFO"), QStringLiteral("Validating firmware compatibility..."));
    log(QStringLiteral("SUCCESS"), QStringLiteral("Firmware validated"));
    log(QStringLiteral("INFO"), QString());
    emit progressChanged(20);
    after(m_timing.transferDelayMs, &CameraFirmwareUpdater::transferFirmware);
}

void CameraFirmwareUpdater::transferFirmware()
{
    setPhase(Phase::Transferring, QStringLiteral("Transferring firmware to device..."));
    m_phaseStartMs = m_clock();
    logLines({kRule, QStringLiteral("PHASE 3: TRANSFER FIRMWARE"), kRule,
              QStringLiteral("Starting HID firmware transfer..."), QString()});
    DeviceController* const controller = m_deviceController;
    if (!controller) {
        fail(QStringLiteral("Device controller not available"));
        return;
    }

    // The notices come queued, after the device's own threads; each is taken
    // only for this device and while this run goes on.
    const quint64 run = m_run;
    const auto mine = [this, run](const QString& id) { return run == m_run && m_isRunning && id == m_logicalDeviceId; };
    m_connections = {
        connect(controller, &DeviceController::fwUpgradeProgressChanged, this,
                [this, mine](const QString& id, uchar progress) {
                    if (!mine(id))
                        return;
                    emit progressChanged(20 + progress * 70 / 100);
                    if (progress != 0 && progress % 10 == 0)
                        log(QStringLiteral("INFO"), QStringLiteral("Transfer progress: %1%").arg(progress));
                },
                Qt::QueuedConnection),
        // Installing: the camera has its whole image, and a cut from here on ends its install, not its upload.
        connect(controller, &DeviceController::fwUpgradeStateChanged, this,
                [this, mine](const QString& id, nmd::fw::UpgradeState state) {
                    if (mine(id) && state == nmd::fw::UpgradeState::Installing)
                        m_installing = true;
                },
                Qt::QueuedConnection),
        connect(controller, &DeviceController::fwUpdateComponentChanged, this,
                [this, mine](const QString& id, const QString& component) {
                    if (mine(id))
                        log(QStringLiteral("INFO"), QStringLiteral("Updating component: %1").arg(component));
                },
                Qt::QueuedConnection),
        // The camera has installed its image and restarts; the update ends once the camera is back.
        connect(controller, &DeviceController::fwImageInstalled, this,
                [this, mine](const QString& id) {
                    if (mine(id) && !m_installed)
                        awaitReturn();
                },
                Qt::QueuedConnection),
        connect(controller, &DeviceController::fwUpgradeCompleted, this,
                [this, mine](const QString& id) {
                    if (mine(id))
                        handleCompletion();
                },
                Qt::QueuedConnection),
        connect(controller, &DeviceController::fwUpgradeErrorOccured, this,
                [this, mine](const QString& id) {
                    if (!mine(id))
                        return;
                    if (m_installed)
                        fail(notBackMessage());
                    else
                        failTransfer();
                },
                Qt::QueuedConnection),
    };

    CameraDevice* const camera = controller->getCameraDevice(m_logicalDeviceId);
    if (!camera) {
        fail(QStringLiteral("Could not access camera device"));
        return;
    }
    m_camera = camera;
    // The file checked in phase 2, open since phase 1; not the path again.
    camera->startFwUpgrade(m_image);
    // The upload follows the start on the camera's HID thread; the camera may
    // go (unplugged) before it is asked.
    QTimer::singleShot(m_timing.sendDelayMs, this, [this, run, camera = QPointer<CameraDevice>(camera)] {
        if (run != m_run || !m_isRunning)
            return;
        if (!m_deviceController || m_deviceId.isEmpty() || !camera) {
            failTransfer();
            return;
        }
        log(QStringLiteral("INFO"), QStringLiteral("Initiating firmware transfer..."));
        camera->sendFwUpgrade();
    });
}

// The camera has its whole image installed and restarts. The update has ended once the camera is back: the device
// library's upgrade session reports that as its completion, and a camera that does not come back within its bound as
// its failure.
void CameraFirmwareUpdater::awaitReturn()
{
    m_installed = true;
    log(QStringLiteral("SUCCESS"), QStringLiteral("Firmware installed in %1s").arg(seconds(m_phaseStartMs)));
    log(QStringLiteral("INFO"),
        QStringLiteral("The camera restarts with its new firmware: waiting for it to come back..."));
}

// The camera does not hold its whole image. It refused the upload's start (its answer is kept by the camera, read
// here once its failure is told, behind that answer): nothing of the image reached it, and the same file would be
// refused again. Or it went, or stopped taking the image: which of the two the device's notices do not tell in a
// fixed order, so the words cover both; where the camera is now, and what to do about it, the program tells from what
// it reads on the bus.
void CameraFirmwareUpdater::failTransfer()
{
    const QString what = m_isBar ? QStringLiteral("The camera of %1").arg(m_deviceName) : m_deviceName;
    const std::optional<quint8> refusal = m_camera ? m_camera->fwStartRefusal() : std::nullopt;
    if (refusal) {
        m_startRefused = true;
        fail(QStringLiteral("%1 refused its new firmware").arg(what),
             QStringLiteral("It answered the start of the upload with status %1 and took nothing of the file, which "
                            "may be for another model: start the update again with a firmware file made for %2.")
                 .arg(*refusal)
                 .arg(m_deviceName));
        return;
    }
    // Cut in its install, it holds its whole image: whether it applied it, its version tells once it is back.
    if (m_installing || (m_camera && m_camera->fwImageHeld())) {
        fail(QStringLiteral("Firmware transfer failed"),
             QStringLiteral("%1 was cut off while it installed its new firmware (it was unplugged, or stopped "
                            "answering).")
                 .arg(what));
        return;
    }
    fail(QStringLiteral("Firmware transfer failed"),
         QStringLiteral("%1 did not take its new firmware (it was unplugged, or stopped answering).")
             .arg(what));
}

bool CameraFirmwareUpdater::imageHeld() const
{
    return m_isRunning && m_camera && m_camera->fwImageHeld();
}

void CameraFirmwareUpdater::settleUpload()
{
    if (m_isRunning && m_camera && !m_camera->fwImageHeld())
        m_camera->stopFwUpgradeWork();
}

// The camera has its whole image and restarted, and is not back as itself: not on the bus within its bound, or back
// in its recovery mode.
QString CameraFirmwareUpdater::notBackMessage() const
{
    if (m_isBar)
        return QStringLiteral("The camera of %1 did not restart with its new firmware.").arg(m_deviceName);
    return QStringLiteral("%1 did not restart with its new firmware.").arg(m_deviceName);
}

void CameraFirmwareUpdater::handleCompletion()
{
    const int transferSeconds = seconds(m_phaseStartMs);
    const int total = seconds(m_updateStartMs);
    endRun();
    log(QStringLiteral("SUCCESS"), QStringLiteral("Firmware transfer complete in %1s").arg(transferSeconds));
    log(QStringLiteral("INFO"), QString());
    setPhase(Phase::Complete, QStringLiteral("Update completed successfully!"));
    logLines({kRule, QStringLiteral("CAMERA FIRMWARE UPDATE COMPLETE"), kRule,
              QStringLiteral("Total time: %1s (%2m %3s)").arg(total).arg(total / 60).arg(total % 60)});
    log(QStringLiteral("SUCCESS"), QStringLiteral("Camera updated successfully!"));
    emit progressChanged(100);
    emit updateComplete(total);
}
