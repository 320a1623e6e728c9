// Writes a camera image into a camera, or into a bar's camera, through the
// camera's own upload over HID: the image is a .bin file as it stands, or the
// camera image of a .pfa bundle that fits the camera's model. The phases
// follow one another on timers: extraction, preparation (the image checked),
// transfer (the camera's start, then its upload and install), and the end
// that the controller's firmware notices bring.
//
// The updater lives on the GUI thread, with the controller it is given. The
// bundle is unpacked and checked, and the camera image opened (a look at its
// path and its open, which a network mount that stopped answering holds in
// the kernel), on a pool thread; the camera's version queries at the start
// are short HID exchanges on this thread.
//
// The update has ended only once the camera is back: after its install
// (fwImageInstalled) the camera restarts, and the device library's upgrade
// session reports its return as the upgrade's completion
// (fwUpgradeCompleted), or a camera that is not back within the session's bound
// (LogicalDeviceTiming::cameraReturnMs, 25 s), or back in its recovery mode,
// as a failure, which the updater words as the camera that did not restart
// with its new firmware. A camera that does not take its whole image
// (unplugged before its upload or during it or its install, or refusing it)
// ends the update at once as failed, "Firmware transfer failed", with a
// reason that names the camera. Where the camera is then and what to do, the
// program tells from what it reads on the bus.
//
// Each run ends once: with updateComplete, with one updateFailed, or with the
// stop's phaseChanged(Idle, "Stopped"). A step or notice handler of a run that
// has ended does nothing.
#pragma once

#include "norvamd/updatersupport.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class CameraDevice;
class DeviceController;
class FirmwareImage;
class PfaFile;
struct OpenedBundle;

class CameraFirmwareUpdater : public QObject
{
    Q_OBJECT
public:
    enum class Phase {
        Idle = 0,
        Extracting = 1,
        Preparing = 2,
        Transferring = 3,
        Applying = 4,
        Complete = 5,
        Failed = 6,
    };
    Q_ENUM(Phase)

    // The delays between the phases; the defaults are the documented values.
    struct Timing
    {
        int extractDelayMs = 0;    // from the start to the extraction
        int prepareDelayMs = 500;  // from the extraction to the preparation
        int transferDelayMs = 500; // from the preparation to the transfer
        int sendDelayMs = 100;     // from the camera's start to its upload
    };

    using Clock = fwupdate::Clock;

    explicit CameraFirmwareUpdater(DeviceController* deviceController, QObject* parent = nullptr);
    // Stops a running update first.
    ~CameraFirmwareUpdater() override;

    void setTiming(const Timing& timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }
    void setClock(Clock clock);

    // Starts an update of the camera of the logical device `deviceId` (a
    // camera, or a bar with its camera) from `firmwarePath` and returns.
    // While an update runs it only logs "Camera update already in progress".
    // Virtual, as stopUpdate(), so that the update manager's tests stand in
    // an updater of their own.
    virtual void startUpdate(const QString& firmwarePath, const QString& deviceId);
    // Ends a running update and sets the camera's upgrade state back to None.
    virtual void stopUpdate();

    bool isRunning() const { return m_isRunning; }
    // The device of the last start as the window names it ("" before any).
    QString deviceName() const { return m_deviceName; }
    Phase currentPhase() const { return m_currentPhase; }
    // Why the last run failed, beyond its message, as a line of its own (for a refused bundle: which member, which
    // rule), its control characters escaped; "" when it told nothing more, and from the next start on. Virtual, so
    // that the update manager's tests stand in an updater of their own.
    virtual QString failureReason() const { return m_failureReason; }
    // The last run failed as its camera refused the upload's start: nothing of the image reached it.
    bool startRefused() const { return m_startRefused; }
    // The camera of the running update holds its whole image (CameraDevice::fwImageHeld): it installs it and
    // restarts whatever the program does next. Read from the camera at once, not from its queued notices.
    bool imageHeld() const;
    // Settles the camera's upload for an end of the program: a send not yet committed to its install is stopped, so
    // that imageHeld() no longer changes; the update itself goes on until stopUpdate().
    void settleUpload();

    // The bar model whose camera image in a bundle fits the camera `productId` (ProductRules::cameraImageFamily);
    // "" for a camera of another family, which a bundle holds no image for.
    static QString modelForProduct(const QString& productId);

signals:
    // One line of the update's log; names and texts of files and devices in it have their control characters and
    // line breaks escaped (utils::oneLine).
    void logMessage(const QString& timestamp, const QString& level, const QString& message);
    void progressChanged(int percentage);
    void phaseChanged(CameraFirmwareUpdater::Phase phase, const QString& status);
    void updateComplete(int totalDurationSeconds);
    void updateFailed(const QString& errorMessage, CameraFirmwareUpdater::Phase phase);

private:
    void log(const QString& level, const QString& message);
    void logLines(const QStringList& lines);
    void setPhase(Phase phase, const QString& status);
    void endRun();
    // Logs the error, and `reason` on a line of its own after it, then ends the run with updateFailed.
    void fail(const QString& errorMessage, const QString& reason = {});
    // Runs `step` after `ms` if the current run is still going then.
    void after(int ms, void (CameraFirmwareUpdater::*step)());
    int seconds(qint64 sinceMs) const;

    void extractFirmware();
    void onBundleOpened(const OpenedBundle& bundle);
    // Opens the camera image at m_cameraImagePath, once, on a pool thread, then runs `opened` here while the run
    // goes on: every later step reads that open file.
    void openImage(void (CameraFirmwareUpdater::*opened)());
    void directImageOpened();
    void bundleImageOpened();
    void extracted();
    // Why the camera cannot take the image opened, in the user's words; empty when it can.
    QString imageRefusal() const;
    void prepareDevice();
    void transferFirmware();
    void awaitReturn();
    // The failure of a camera that has installed its image and is not back as itself after its restart: which
    // device. Where it is now and what to do, the program tells from the bus.
    QString notBackMessage() const;
    // Fails a run whose camera does not hold its whole image: the device's failure notice, the camera gone before its
    // upload or unplugged before its install ended; the reason names the camera and what befell it.
    void failTransfer();
    void handleCompletion();

    QPointer<DeviceController> m_deviceController;
    Timing m_timing;
    Clock m_clock;

    bool m_isRunning = false;
    quint64 m_run = 0; // changes at every start and end
    Phase m_currentPhase = Phase::Idle;
    QString m_firmwarePath;
    QString m_deviceId;        // the camera component's id for a bar
    QString m_logicalDeviceId; // as given to startUpdate
    QString m_cameraId;        // the camera's own composite id ("vvvv:pppp-location")
    QString m_deviceName;      // the device as the window names it (its id without a name)
    bool m_isBar = false;      // the camera is a bar's
    bool m_installed = false;  // the camera has installed its image and restarts
    QString m_cameraImagePath;
    std::shared_ptr<const FirmwareImage> m_image; // null when it could not be opened
    int m_imageFailure = 0;                       // FirmwareImage::Failure when it could not
    int m_imageError = 0;                         // errno when it could not
    QString m_failureReason;
    bool m_startRefused = false;
    bool m_installing = false; // the camera told it installs its whole image
    QPointer<CameraDevice> m_camera; // the camera of the running update, once its transfer begins
    qint64 m_updateStartMs = 0;
    qint64 m_phaseStartMs = 0;
    std::shared_ptr<PfaFile> m_pfaFile;
    QList<QMetaObject::Connection> m_connections; // to the controller's firmware notices
    QMetaObject::Connection m_removalWatch;       // to the controller's removal of the device, while a run goes on
};
