// Rewrites a bar's audio firmware through its DFU bootloader, in timed
// phases: the image out of the bundle, the DFU-mode report (03 01 on the
// bar's own 0xFF00 interface), a wait for the bootloader (the product table's bootloader id) at the
// bar's USB port, dfu-util writing the image, a wait for the bootloader to go
// from that port while the bar applies the image, and a wait for the bar's
// return there under its own id. A bar found in its bootloader at the start
// (an earlier update that ended there) is updated from the transfer on.
//
// The bar is addressed by its USB location: the report goes to the hidraw
// node of the device plugged there, dfu-util writes the bootloader at that
// port (-p), and every wait watches that port, so that another bar of the
// same model is never sent to its bootloader, written or taken for this one. The bootloader is known by its interface in DFU mode,
// not by its ids alone (see the library's usb/os/linux/dfudevices.h).
//
// The updater lives on the GUI thread and never blocks it for long: the
// bundle is unpacked and checked on a pool thread, presence is read from
// sysfs, and dfu-util's output and end arrive as events. Only a stop waits,
// for at most the two stop waits, for dfu-util to end.
//
// Each run ends once: with updateComplete, with one updateFailed, or with the
// stop's phaseChanged(Idle, "Stopped"). A step, poll, watchdog or dfu-util
// handler armed by a run that has ended does nothing.
#pragma once

#include "norvamd/dfuutillocator.h"
#include "norvamd/updatersupport.h"
#include "norvamd/usbsysfs.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class DfuProcess;
class PfaFile;
struct OpenedBundle;

namespace usb::os {
struct PortDevice;
} // namespace usb::os

class DiagnosticFirmwareUpdater : public QObject
{
    Q_OBJECT
public:
    enum class Phase {
        Idle = 0,
        ExtractingFirmware = 1,
        EnteringDFU = 2,
        TransferringFirmware = 3,
        ApplyingFirmware = 4,
        WaitingForReconnect = 5,
        Complete = 6,
        Failed = 7,
    };
    Q_ENUM(Phase)

    // Every delay and phase time; the defaults are the documented values.
    struct Timing
    {
        int extractDelayMs = 0;    // from the start to the extraction
        int enterDfuDelayMs = 500; // from the extraction to the DFU-mode report
        int handOverMs = 1000;     // from the end of a waiting or transfer phase to the next phase
        int pollIntervalMs = 5000; // from the end of one presence test to the next
        // Expected and longest times of the phases, in seconds.
        int enterDfuExpectedS = 25;
        int enterDfuMaxS = 60;
        int transferExpectedS = 120;
        int transferMaxS = 240;
        int applyExpectedS = 65;
        int applyMaxS = 120;
        int reconnectExpectedS = 150;
        int reconnectMaxS = 300;
        // A stop waits this long for dfu-util to end after SIGTERM, then after SIGKILL.
        int terminateWaitMs = 3000;
        int killWaitMs = 1000;
    };

    using Clock = fwupdate::Clock;

    static constexpr quint16 kCommandUsagePage = 0xFF00;

    explicit DiagnosticFirmwareUpdater(QObject* parent = nullptr);
    // dfu-util is looked for among `dfuUtilCandidates`, the USB devices under `sysfsRoot`.
    DiagnosticFirmwareUpdater(const QList<DfuUtilLocator::Candidate>& dfuUtilCandidates, const QString& sysfsRoot,
                              QObject* parent = nullptr);
    // Stops a running update first.
    ~DiagnosticFirmwareUpdater() override;

    void setTiming(const Timing& timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }
    void setClock(Clock clock);

    // Starts an update of the bar `deviceId` (normal-mode id `vidPid`, "vvvv:pppp";
    // empty: the product table's audio update id) plugged at the USB location `location` (eight
    // hexadecimal digits) from the bundle at `pfaFilePath` and returns at once.
    // A device in DFU mode at that location is updated from the transfer on,
    // and then any device that is not in DFU mode at its port counts as its
    // return (its normal-mode id is not known); else the bar comes back as `vidPid`.
    // Refused with one error line while an update runs; refused with
    // updateFailed(..., Idle) when the bundle or dfu-util is missing, or no
    // device is plugged at the location.
    // Virtual, as stopUpdate() and bootloaders(), so that the update manager's
    // tests stand in an updater of their own.
    virtual void startUpdate(const QString& pfaFilePath, const QString& deviceId, const QString& vidPid,
                             const QString& location);
    // Ends a running update: dfu-util is asked to end, then killed.
    virtual void stopUpdate();

    bool isRunning() const { return m_isRunning; }
    Phase currentPhase() const { return m_currentPhase; }

    // Where the running update has brought the bar, for what a stop now leaves behind: its own firmware runs (a
    // stop leaves it as it was; also a bar sent to its bootloader that is still at its port as itself), it has left
    // its port for its bootloader and its bootloader is not there, configured, yet (LeftPort: whether it is on its
    // way or gone, the bus tells when it is read again; a stop does not bring it back), it waits in its DFU
    // bootloader (its bootloader at its port, found there at the start, or being written: a stop leaves it there),
    // or it has its whole new image and applies it by itself. Read from the bus while the bar enters its bootloader.
    enum class BarStage { OwnFirmware, LeftPort, InBootloader, ImageWritten };
    BarStage barStage() const;
    // Whether `vendorId`:`productId` are the ids of the bars' DFU bootloader (the product table's).
    static bool hasBootloaderIds(quint16 vendorId, quint16 productId);
    // Where the last run that failed left the bar: InBootloader when it waits in its DFU bootloader (the bootloader
    // is at the bar's port; or the bar was in its bootloader and its port is empty now, as after a lost connection:
    // plugged in again it comes back there), else OwnFirmware; OwnFirmware again from the next start.
    BarStage failedStage() const { return m_failedStage; }
    // The USB port of the bar of the running or last update ("1-2.1").
    QString port() const { return m_port; }
    // The id of the bar's bootloader at that port ("7c1a:4061-<location>", as bootloaders() lists it); "" before
    // the first update.
    QString bootloaderDeviceId() const;
    QString extractedFirmwarePath() const { return m_extractedFirmwarePath; }
    // Why the last run failed, beyond its message, as a line of its own (for a refused bundle: which member, which
    // rule), its control characters escaped; "" when it told nothing more, and from the next start on. Virtual, so
    // that the update manager's tests stand in an updater of their own.
    virtual QString failureReason() const { return m_failureReason; }

    // The bars waiting in their DFU bootloader (its bootloader id in DFU mode), in port order.
    virtual QList<usb::os::DfuDevice> bootloaders() const;
    // The sysfs tree the USB devices are read from ("/sys").
    QString sysfsRoot() const { return m_sysfsRoot; }

    // "USB 3.x", "USB 2.0", "USB 1.x" or "Unknown" for a device's link speed.
    static QString speedLabel(std::optional<usb::sysfs::LinkSpeed> speed);
    // The label of the device plugged at USB port `port` ("1-2.1"); "Unknown" when there is none.
    QString detectUSBSpeed(const QString& port) const;

signals:
    // One line of the update's log; names and texts of files and devices in it have their control characters and
    // line breaks escaped (utils::oneLine).
    void logMessage(const QString& timestamp, const QString& level, const QString& message);
    void progressChanged(int percentage);
    void phaseChanged(DiagnosticFirmwareUpdater::Phase phase, const QString& status);
    void phaseCompleted(DiagnosticFirmwareUpdater::Phase phase, int durationSeconds);
    void phaseProgress(DiagnosticFirmwareUpdater::Phase phase, int elapsedSeconds);
    void updateComplete(int totalDurationSeconds);
    void updateFailed(const QString& errorMessage, DiagnosticFirmwareUpdater::Phase phase);

private:
    // One of the three waits for the bus to change.
    struct Wait;
    static const Wait& waitFor(Phase phase);

    void log(const QString& level, const QString& message);
    void logLines(const QStringList& lines);
    void setPhase(Phase phase, const QString& status);
    void beginPhase(Phase phase, const QString& status);
    void phaseBanner(const QString& title, int expectedS, int maxS, const QStringList& what);
    // Ends the current run: later steps and handlers of it do nothing.
    void endRun();
    // Logs the error, and `reason` on a line of its own after it, then ends the run with updateFailed.
    void fail(const QString& message, const QString& reason = {});
    // Runs `step` after `ms` if the current run is still going then.
    void after(int ms, void (DiagnosticFirmwareUpdater::*step)());
    int phaseSeconds() const;
    int seconds(qint64 sinceMs) const;

    void extractFirmware();
    void onBundleOpened(const OpenedBundle& bundle);
    void enterDFUMode();
    bool sendDfuCommand(const QString& vidPid);
    void pollForDFUDevice();
    void transferFirmware();
    void onTransferOutput(const QString& text);
    void onTransferEnded();
    void onTransferTimeout();
    void applyFirmware();
    void pollForDFUDisappearance();
    void waitForReconnect();
    void pollForDeviceReconnect();
    void poll(const Wait& wait);
    // Whether what `wait` waits for (the bootloader, or the bar back) is at the bar's port.
    usb::sysfs::Presence checkDeviceExists(const Wait& wait) const;
    // A bar that is not back at its port but, in its normal mode under its ids and serial number, at another one
    // (its user plugged it there meanwhile): that port is the bar's from now on.
    void followBarToItsNewPort();
    // dfu-util in its first place among the candidates; a null program, with
    // an error line naming every place, when there is none.
    DfuUtilProgram getDfuUtilPath();
    static bool isBootloader(const usb::os::PortDevice& device);
    bool isBarBack(const usb::os::PortDevice& device) const;
    void complete();

    const QList<DfuUtilLocator::Candidate> m_dfuUtilCandidates;
    const QString m_sysfsRoot;
    Timing m_timing;
    Clock m_clock;

    bool m_isRunning = false;
    quint64 m_run = 0; // changes at every start and end
    Phase m_currentPhase = Phase::Idle;
    QString m_firmwarePath;
    QString m_failureReason;
    QString m_deviceId;
    QString m_vidPid;
    quint16 m_vendorId = 0; // 0 and 0: any device that is not in DFU mode is the bar back
    quint16 m_productId = 0;
    QString m_port;              // the bar's USB port, "1-2.1"
    QString m_location;          // its location, as device ids give it
    QString m_serialNumber;      // the bar's, read at its port at the start; empty for one in its bootloader
    // Devices with the bar's ids and serial number at other ports at the start ("<port>#<devnum>"): other bars,
    // not this one back elsewhere.
    QStringList m_othersWithSerial;
    BarStage m_failedStage = BarStage::OwnFirmware;
    bool m_fromBootloader = false; // the bar was in its bootloader at the start
    QString m_extractedFirmwarePath;
    DfuUtilProgram m_dfuUtil;
    qint64 m_updateStartMs = 0;
    qint64 m_phaseStartMs = 0;
    int m_pollAttempts = 0;
    QTimer m_transferWatchdog;
    std::unique_ptr<DfuProcess> m_dfuProcess;
    std::shared_ptr<PfaFile> m_pfaFile;
};
