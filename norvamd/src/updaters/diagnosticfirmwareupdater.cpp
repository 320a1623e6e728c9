/*
 * Updates the audio firmware of a bar in steps that run on the event loop: unpack the bundle, tell
 * the bar over HID to enter its bootloader, run dfu-util, wait for the bootloader to go, wait for
 * the bar to return. Each step queues the next through after(), and the three waits share one
 * poll() driven by a table. m_run ties queued steps and callbacks to their run, so those of a run
 * that has ended do nothing. m_port is what the bus checks go by, and it changes only if the bar
 * returns at another port. A bar already in its bootloader at the start skips the HID step.
 * Failure, stop and completion each pass through endRun().
 */
#include "norvamd/diagnosticfirmwareupdater.h"

#include "firmware/bundleopener.h"
#include "firmware/dfuprocess.h"
#include "firmware/pfafile.h"
#include "norvamd/productrules.h"
#include "norvamd/updatersupport.h"
#include "usb/hidlibrary.h"
#include "usb/os/linux/dfudevices.h"
#include "usb/os/linux/sysfs.h"
#include "textescape.h"

#include <QFileInfo>
#include <QTime>

namespace {

// One attachment of a device: its port and the device number the kernel gave it there.
QString attachmentName(const usb::os::PortDevice& device)
{
    // A folder ending in "1-2" with device number 7 gives "1-2#7". The kernel gives a new number
    // when a device is plugged in again, so the name tells a device that stayed from one that came
    // to the same port later.
    return QFileInfo(device.folder).fileName() + QLatin1Char('#') + QString::number(device.deviceNumber);
}

using fwupdate::kRule;
// Both the logged command line and the started process take the alternate setting from here, so
// the log shows what is run.
const QString kDfuAlternate = QStringLiteral("0");

// The bars' DFU bootloader, "vid:pid" as the product table names it, and its two ids.
QString bootloaderId()
{
    return ProductRules::shipped().bootloaderId();
}

quint16 bootloaderVendorId()
{
    // The part before the colon, read as hexadecimal: "1234:abcd" gives 0x1234. Text that does not
    // parse gives 0, since toUShort() returns 0 on failure and no flag is asked for.
    return quint16(bootloaderId().section(QLatin1Char(':'), 0, 0).toUShort(nullptr, 16));
}

quint16 bootloaderProductId()
{
    return quint16(bootloaderId().section(QLatin1Char(':'), 1, 1).toUShort(nullptr, 16));
}

QString hex4(int value)
{
    // Pads with zeros to four digits, so 0x2b is written "002b". The width is a minimum: a larger
    // value is written in full, not cut.
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// A stop's wait as the log gives it: "3" for 3000 ms.
QString waitSeconds(int ms)
{
    // Dividing by a double keeps the fraction: 1500 ms is given as "1.5".
    return QString::number(ms / 1000.0);
}

} // namespace

// One row for each wait on the bus, so that poll() holds the logic once. The limits are pointers
// to members of Timing, not numbers: they are read from m_timing at each poll, and so follow its
// current values although the rows are static.
struct DiagnosticFirmwareUpdater::Wait
{
    Phase phase;
    bool waitsForBootloader;    // else for the bar under its own id
    // Present waits for the device to come, Absent waits for it to go. A reading that is neither
    // matches no row, so it can end a wait only by letting its time run out.
    usb::sysfs::Presence awaited;
    int Timing::*expectedS;
    int Timing::*maxS;
    const char* note;           // %1 seconds, %2 expected
    const char* success;        // %1 seconds, %2 polls
    const char* timeout;        // %1 the longest time
    // This text goes to fail() and so becomes the phase status and the updateFailed message, while
    // the timeout text goes to the log alone.
    const char* failure;
};

// The rows are built at the first call and last as long as the program, so the returned reference
// stays valid. Their initialisers follow the member order of Wait.
const DiagnosticFirmwareUpdater::Wait& DiagnosticFirmwareUpdater::waitFor(Phase phase)
{
    using usb::sysfs::Presence;
    static const Wait enterDfu{Phase::EnteringDFU, true, Presence::Present, &Timing::enterDfuExpectedS,
                               &Timing::enterDfuMaxS, "DFU entry took %1s (expected <%2s for typical connection)",
                               "Device in DFU bootloader mode after %1s (%2 polls)",
                               "Device did not enter DFU mode within %1s", "DFU mode entry timeout"};
    static const Wait apply{Phase::ApplyingFirmware, true, Presence::Absent, &Timing::applyExpectedS,
                            &Timing::applyMaxS, "Firmware application took %1s (expected <%2s typically)",
                            "DFU device disappeared after %1s - firmware being applied (%2 polls)",
                            "DFU device did not disappear within %1s", "Firmware application timeout"};
    static const Wait reconnect{Phase::WaitingForReconnect, false, Presence::Present, &Timing::reconnectExpectedS,
                                &Timing::reconnectMaxS, "Reconnect took %1s (expected <%2s typically)",
                                "Device reconnected after %1s (%2 polls)", "Device did not reconnect within %1s",
                                "Device reconnect timeout"};
    switch (phase) {
    case Phase::EnteringDFU:
        return enterDfu;
    case Phase::ApplyingFirmware:
        return apply;
    // Any phase other than the two above gets the reconnect row, so a new kind of wait needs its
    // own case here as well as in both switches of poll().
    default:
        return reconnect;
    }
}

DiagnosticFirmwareUpdater::DiagnosticFirmwareUpdater(QObject* parent)
    : DiagnosticFirmwareUpdater(DfuUtilLocator::defaultCandidates(), QString::fromLatin1(usb::sysfs::kDefaultRoot),
                                parent)
{
}

DiagnosticFirmwareUpdater::DiagnosticFirmwareUpdater(const QList<DfuUtilLocator::Candidate>& dfuUtilCandidates,
                                                     const QString& sysfsRoot, QObject* parent)
    : QObject(parent)
    , m_dfuUtilCandidates(dfuUtilCandidates)
    , m_sysfsRoot(sysfsRoot)
    , m_clock(fwupdate::monotonicMilliseconds)
{
    // One start of the timer guards one dfu-util run. It is stopped when dfu-util ends and
    // whenever the run ends, so it cannot fire into a later transfer.
    m_transferWatchdog.setSingleShot(true);
    connect(&m_transferWatchdog, &QTimer::timeout, this, &DiagnosticFirmwareUpdater::onTransferTimeout);
}

DiagnosticFirmwareUpdater::~DiagnosticFirmwareUpdater()
{
    // If dfu-util is running, destruction blocks until it ends or both of stopUpdate()'s waits
    // have passed. Log and phase signals still go out meanwhile.
    stopUpdate();
}

void DiagnosticFirmwareUpdater::setClock(Clock clock)
{
    // An empty function brings back the monotonic clock, so m_clock can be called without a check.
    // Start times are stored as readings of this clock: changing it during a run would subtract
    // readings of two different clocks.
    m_clock = clock ? std::move(clock) : Clock(fwupdate::monotonicMilliseconds);
}

// ---------------------------------------------------------------------------
// Frame

void DiagnosticFirmwareUpdater::log(const QString& level, const QString& message)
{
    emit logMessage(fwupdate::timestamp(), level, utils::oneLine(message));
}

void DiagnosticFirmwareUpdater::logLines(const QStringList& lines)
{
    for (const QString& line : lines)
        log(QStringLiteral("INFO"), line);
}

void DiagnosticFirmwareUpdater::setPhase(Phase phase, const QString& status)
{
    // Stored before the signal goes out, so a slot that asks barStage() is answered for the new
    // phase.
    m_currentPhase = phase;
    emit phaseChanged(phase, status);
}

void DiagnosticFirmwareUpdater::beginPhase(Phase phase, const QString& status)
{
    // Phases that are timed start here, because phaseSeconds() and the poll count in the log go
    // back to zero. The end states use setPhase() alone and leave both as they were.
    setPhase(phase, status);
    m_phaseStartMs = m_clock();
    m_pollAttempts = 0;
}

void DiagnosticFirmwareUpdater::phaseBanner(const QString& title, int expectedS, int maxS, const QStringList& what)
{
    logLines({QString(), kRule, title, kRule,
              QStringLiteral("Expected time: <%1s | Maximum timeout: %2s").arg(expectedS).arg(maxS)});
    logLines(what);
    log(QStringLiteral("INFO"), QString());
}

int DiagnosticFirmwareUpdater::seconds(qint64 sinceMs) const
{
    // Whole seconds, rounded down: 9999 ms is 9. A limit of 10 is therefore reached only once
    // 10000 ms have passed.
    return int((m_clock() - sinceMs) / 1000);
}

int DiagnosticFirmwareUpdater::phaseSeconds() const
{
    return seconds(m_phaseStartMs);
}

void DiagnosticFirmwareUpdater::endRun()
{
    // Raising the number makes queued steps and process slots of this run stale. m_dfuProcess is
    // left alone on purpose of lifetime: fail() can come here from inside that object's own ended
    // signal, and destroying the sender there would pull it from under its caller. The port,
    // location and ids also stay readable after the end.
    ++m_run;
    m_isRunning = false;
    m_transferWatchdog.stop();
    m_pfaFile.reset();
}

void DiagnosticFirmwareUpdater::fail(const QString& message, const QString& reason)
{
    // Where the bar is now, told before the run ends: a failure in its bootloader leaves it there.
    m_failedStage = BarStage::OwnFirmware;
    // barStage() answers OwnFirmware once a run has ended, so this has to come before endRun().
    // The bar counts as left in its bootloader if the bootloader is seen at the port, whatever the
    // phase, or if the port is empty while the phase places the bar there, as in the transfer. An
    // empty port during the wait for DFU mode is LeftPort and does not count.
    if (m_isRunning) {
        const usb::os::PortDevice device = usb::os::deviceAtPort(m_sysfsRoot, m_port);
        if (isBootloader(device)
            || (barStage() == BarStage::InBootloader && device.presence == usb::sysfs::Presence::Absent))
            m_failedStage = BarStage::InBootloader;
    }
    // The run is over before the signals below go out, so a slot on updateFailed finds no update
    // running and may start another.
    endRun();
    m_failureReason = utils::oneLine(reason);
    log(QStringLiteral("ERROR"), message);
    if (!reason.isEmpty())
        log(QStringLiteral("ERROR"), reason);
    setPhase(Phase::Failed, message);
    emit updateFailed(message, Phase::Failed);
}

void DiagnosticFirmwareUpdater::after(int ms, void (DiagnosticFirmwareUpdater::*step)())
{
    // The run number is captured when the step is queued. If run 4 queues a step, is stopped and
    // another run starts, the step finds a higher number and does nothing. m_isRunning alone would
    // not do, since the new run has set it again. With this as context, the timer is dropped if
    // the updater is destroyed.
    QTimer::singleShot(ms, this, [this, step, run = m_run] {
        if (run == m_run && m_isRunning)
            (this->*step)();
    });
}

DfuUtilProgram DiagnosticFirmwareUpdater::getDfuUtilPath()
{
    // Located anew at each start, and a null result names each place tried in the log. The program
    // found is kept in m_dfuUtil for the whole run.
    const DfuUtilProgram dfuUtil = DfuUtilLocator(m_dfuUtilCandidates).locate();
    if (dfuUtil.isNull()) {
        QStringList places;
        for (const DfuUtilLocator::Candidate& candidate : m_dfuUtilCandidates)
            places.append(candidate.path);
        log(QStringLiteral("ERROR"), QStringLiteral("dfu-util not found at: %1").arg(places.join(QStringLiteral(", "))));
    }
    return dfuUtil;
}

void DiagnosticFirmwareUpdater::startUpdate(const QString& pfaFilePath, const QString& deviceId,
                                           const QString& vidPid, const QString& location)
{
    // A second start is only logged. No updateFailed goes out, because a listener would take it
    // for the end of the update that is still running.
    if (m_isRunning) {
        log(QStringLiteral("ERROR"), QStringLiteral("Update already in progress"));
        return;
    }
    m_failureReason.clear();
    m_failedStage = BarStage::OwnFirmware;
    // The refusals from here to the port lookup come before the run begins. They report
    // Phase::Idle, leave the current phase as it is and do not go through fail(), as nothing has
    // been sent to the bar yet.
    if (!QFileInfo::exists(pfaFilePath)) {
        log(QStringLiteral("ERROR"), QStringLiteral("Firmware file not found: %1").arg(pfaFilePath));
        emit updateFailed(QStringLiteral("Firmware file not found"), Phase::Idle);
        return;
    }
    // dfu-util receives the image: found in its fixed places before the bar
    // is sent anywhere, so that a missing program leaves the bar as it is.
    const DfuUtilProgram dfuUtil = getDfuUtilPath();
    if (dfuUtil.isNull()) {
        emit updateFailed(QStringLiteral("Could not locate dfu-util executable"), Phase::Idle);
        return;
    }
    // The bar's port, found while the bar is plugged: its bootloader comes
    // and goes there, and the bar comes back there.
    const QString port = usb::os::portAtLocation(m_sysfsRoot, location);
    if (port.isEmpty()) {
        log(QStringLiteral("ERROR"), QStringLiteral("No USB device at location %1").arg(location));
        emit updateFailed(QStringLiteral("Device not found on USB"), Phase::Idle);
        return;
    }

    // Callbacks left over from an earlier run go stale here, before any state of the new run is
    // set.
    ++m_run;
    m_isRunning = true;
    m_firmwarePath = pfaFilePath;
    m_deviceId = deviceId;
    m_port = port;
    m_location = location;
    const usb::os::PortDevice atStart = usb::os::deviceAtPort(m_sysfsRoot, port);
    m_fromBootloader = isBootloader(atStart);
    // The bar may come back at another port: it is known there by its serial number (a bootloader's is not the bar's).
    m_serialNumber = m_fromBootloader ? QString() : atStart.serialNumber;
    // Attachments that share the bar's serial number at the start, such as "1-2#5" while the bar
    // is at "1-4". followBarToItsNewPort() passes over these, but a later attachment at port 1-2,
    // with another device number, is still considered.
    m_othersWithSerial.clear();
    for (const usb::os::PortDevice& other :
         usb::os::devicesWithSerialNumber(m_sysfsRoot, atStart.vendorId, atStart.productId, m_serialNumber)) {
        if (QFileInfo(other.folder).fileName() != port)
            m_othersWithSerial.append(attachmentName(other));
    }
    // The default id fills in only when the caller gave none and a DFU-mode report will have to be
    // sent. A bar already in its bootloader is sent no report, so an empty id may stay empty.
    m_vidPid = vidPid.isEmpty() && !m_fromBootloader ? ProductRules::shipped().audioUpdateVidPid() : vidPid;
    // Set from the normal-mode id by the DFU-mode report; a bar that is in its
    // bootloader now counts as back under any id but the bootloader's.
    m_vendorId = 0;
    m_productId = 0;
    m_dfuUtil = dfuUtil;
    m_pollAttempts = 0;
    m_updateStartMs = m_clock();

    const Timing& t = m_timing;
    const QString target = m_fromBootloader ? QStringLiteral("Target device: %1 (in its DFU bootloader at USB port %2)")
                                                  .arg(deviceId, port)
                                            : QStringLiteral("Target device: %1 (VID:PID %2)").arg(deviceId, m_vidPid);
    logLines({QStringLiteral("=== DIAGNOSTIC FIRMWARE UPDATE STARTED ==="),
              QStringLiteral("Firmware file: %1").arg(QFileInfo(pfaFilePath).fileName()), target, QString()});
    if (m_fromBootloader) {
        logLines({QStringLiteral("The device is already in DFU mode: the update starts with the transfer"),
                  QStringLiteral("This update will perform 3 phases:"),
                  QStringLiteral("  2. Transfer Firmware    (expected <%1s for USB 2.0)").arg(t.transferExpectedS),
                  QStringLiteral("  3. Apply Firmware       (expected <%1s)").arg(t.applyExpectedS),
                  QStringLiteral("  4. Reboot & Reconnect   (expected <%1s)").arg(t.reconnectExpectedS), QString()});
    } else {
        logLines({QStringLiteral("This update will perform 4 phases:"),
                  QStringLiteral("  1. Enter DFU Mode       (expected <%1s)").arg(t.enterDfuExpectedS),
                  QStringLiteral("  2. Transfer Firmware    (expected <%1s for USB 2.0)").arg(t.transferExpectedS),
                  QStringLiteral("  3. Apply Firmware       (expected <%1s)").arg(t.applyExpectedS),
                  QStringLiteral("  4. Reboot & Reconnect   (expected <%1s)").arg(t.reconnectExpectedS), QString()});
    }
    // The work starts from the event loop, so startUpdate() returns to its caller before the
    // bundle is opened.
    after(m_timing.extractDelayMs, &DiagnosticFirmwareUpdater::extractFirmware);
}

void DiagnosticFirmwareUpdater::stopUpdate()
{
    // Stopping without a run does nothing and sends no signal, which lets the destructor call this
    // in any state.
    if (!m_isRunning)
        return;
    log(QStringLiteral("INFO"), QStringLiteral("Update stopped by user"));
    // From here on nothing of this run acts: not the pending steps, not the
    // watchdog, not dfu-util's end below. The bundle goes once dfu-util has.
    ++m_run;
    m_isRunning = false;
    m_transferWatchdog.stop();

    if (m_dfuProcess && m_dfuProcess->isRunning()) {
        log(QStringLiteral("INFO"), QStringLiteral("Terminating dfu-util process..."));
        // A polite request first, then a kill. Each wait holds the calling thread, at worst for
        // terminateWaitMs plus killWaitMs together.
        m_dfuProcess->terminate();
        if (m_dfuProcess->waitForEnd(m_timing.terminateWaitMs)) {
            log(QStringLiteral("INFO"), QStringLiteral("Process terminated successfully"));
        } else {
            log(QStringLiteral("ERROR"), QStringLiteral("Process did not terminate within %1 seconds")
                                             .arg(waitSeconds(m_timing.terminateWaitMs)));
            log(QStringLiteral("INFO"), QStringLiteral("Attempting forceful termination..."));
            m_dfuProcess->kill();
            if (m_dfuProcess->waitForEnd(m_timing.killWaitMs)) {
                log(QStringLiteral("INFO"), QStringLiteral("Process terminated successfully after forceful termination"));
            } else {
                log(QStringLiteral("ERROR"), QStringLiteral("Process could not be terminated"));
                log(QStringLiteral("ERROR"), QStringLiteral("Process will be cleaned up by OS"));
            }
        }
    }

    endRun();
    setPhase(Phase::Idle, QStringLiteral("Stopped"));
}

// ---------------------------------------------------------------------------
// Extraction

void DiagnosticFirmwareUpdater::extractFirmware()
{
    beginPhase(Phase::ExtractingFirmware, QStringLiteral("Extracting firmware from PFA file..."));
    logLines({QString(), kRule, QStringLiteral("EXTRACTING FIRMWARE FROM PFA"), kRule});
    // The bundle is handed over in a callback that can come after a stop or a new start, hence the
    // same check as in after().
    openBundle(m_firmwarePath, this, [this, run = m_run](const OpenedBundle& bundle) {
        if (run == m_run && m_isRunning)
            onBundleOpened(bundle);
    });
}

void DiagnosticFirmwareUpdater::onBundleOpened(const OpenedBundle& bundle)
{
    // Held until endRun(), because dfu-util reads the image from the path this bundle gives. It is
    // also needed for a refused bundle, which is asked for its reason below.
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
    m_extractedFirmwarePath = m_pfaFile->filePath(m_pfaFile->barImageName());
    const QFileInfo image(m_extractedFirmwarePath);
    // Three ways to have no image: the bundle names none for the bar, it gives no path for that
    // name, or the path is not a file. Each is caught here, before the bar is told to leave its
    // own firmware.
    if (m_pfaFile->barImageName().isEmpty() || m_extractedFirmwarePath.isEmpty() || !image.isFile()) {
        fail(QStringLiteral("Failed to extract audio firmware from PFA file"));
        return;
    }
    log(QStringLiteral("SUCCESS"), QStringLiteral("Firmware extracted successfully"));
    log(QStringLiteral("INFO"), QStringLiteral("Extracted file: %1").arg(image.fileName()));
    log(QStringLiteral("INFO"), QStringLiteral("File size: %1 KB (%2 bytes)").arg(image.size() / 1024).arg(image.size()));
    emit phaseCompleted(Phase::ExtractingFirmware, phaseSeconds());
    emit progressChanged(10);
    if (!m_fromBootloader) {
        after(m_timing.enterDfuDelayMs, &DiagnosticFirmwareUpdater::enterDFUMode);
        return;
    }
    log(QStringLiteral("INFO"), QStringLiteral("Device in DFU bootloader mode at USB port %1: no DFU-mode command is sent")
                                    .arg(m_port));
    // The value the wait for DFU mode reports at its end, so the transfer starts from 25 on either
    // path.
    emit progressChanged(25);
    after(m_timing.handOverMs, &DiagnosticFirmwareUpdater::transferFirmware);
}

DiagnosticFirmwareUpdater::BarStage DiagnosticFirmwareUpdater::barStage() const
{
    // The stage is known only during a run. What a failed run left behind is kept in m_failedStage
    // instead.
    if (!m_isRunning)
        return BarStage::OwnFirmware;
    switch (m_currentPhase) {
    // These phases are reached only after dfu-util has succeeded, so the image has been handed
    // over even while the bootloader is still listed.
    case Phase::ApplyingFirmware:
    case Phase::WaitingForReconnect:
        return BarStage::ImageWritten;
    // The DFU-mode report goes out as the phase begins: the bar is as it was while it is still at its port as
    // itself, under its own ids (it has not left yet, or it took the report and stays), and waits in its bootloader
    // once its bootloader is there. The kernel lists a device before its interfaces: a bootloader not configured yet
    // is neither. An empty port is no bootloader: the bar may be on its way there, or unplugged.
    case Phase::EnteringDFU:
    {
        const usb::os::PortDevice device = usb::os::deviceAtPort(m_sysfsRoot, m_port);
        if (m_fromBootloader || isBootloader(device))
            return BarStage::InBootloader;
        // Until sendDfuCommand() has set the ids, isBarBack() takes any device at the port that is
        // not in DFU mode as the bar. A port that cannot be read counts as LeftPort too.
        return isBarBack(device) ? BarStage::OwnFirmware : BarStage::LeftPort;
    }
    case Phase::TransferringFirmware:
        return BarStage::InBootloader;
    default:
        return m_fromBootloader ? BarStage::InBootloader : BarStage::OwnFirmware;
    }
}

// ---------------------------------------------------------------------------
// DFU mode

void DiagnosticFirmwareUpdater::enterDFUMode()
{
    // The phase begins before the report is sent, so the time spent finding and opening the HID
    // interface counts toward the wait's limit.
    beginPhase(Phase::EnteringDFU, QStringLiteral("Entering DFU bootloader mode..."));
    phaseBanner(QStringLiteral("PHASE 1: ENTER DFU BOOTLOADER MODE"), m_timing.enterDfuExpectedS,
                m_timing.enterDfuMaxS,
                {QStringLiteral("What happens: Device receives command and enters bootloader mode")});
    if (!sendDfuCommand(m_vidPid)) {
        fail(QStringLiteral("Failed to send DFU mode command to device"));
        return;
    }
    logLines({QString(), QStringLiteral("Command sent - waiting for device to enter DFU bootloader mode..."),
              QStringLiteral("Looking for DFU device with VID:PID [%1:%2]")
                  .arg(hex4(bootloaderVendorId()), hex4(bootloaderProductId())),
              QString()});
    pollForDFUDevice();
}

bool DiagnosticFirmwareUpdater::sendDfuCommand(const QString& vidPid)
{
    // "1234:0abc" gives 0x1234 and 0x0abc. "1234" has one part and is refused, and so is
    // "12345:0001", whose first half does not fit 16 bits. Nothing is sent and no ids are stored
    // in those cases.
    const QStringList parts = vidPid.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        log(QStringLiteral("ERROR"), QStringLiteral("Invalid VID:PID format: %1").arg(vidPid));
        return false;
    }
    bool ok = false;
    const ushort vendorId = parts.at(0).toUShort(&ok, 16);
    if (!ok) {
        log(QStringLiteral("ERROR"), QStringLiteral("Invalid VID: %1").arg(parts.at(0)));
        return false;
    }
    const ushort productId = parts.at(1).toUShort(&ok, 16);
    if (!ok) {
        log(QStringLiteral("ERROR"), QStringLiteral("Invalid PID: %1").arg(parts.at(1)));
        return false;
    }
    // The reconnect phase waits for the bar under these ids.
    m_vendorId = vendorId;
    m_productId = productId;

    log(QStringLiteral("INFO"),
        QStringLiteral("Searching for HID interface with usage page 0x%1...").arg(hex4(kCommandUsagePage)));
    // Through the program's gateway to the HID library (the scans and the
    // devices use it on other threads meanwhile), and only the interfaces of
    // the bar at its own port: another bar of the same model is listed under
    // the same ids.
    const QStringList ownNodes = usb::os::hidrawNodes(usb::os::deviceAtPort(m_sysfsRoot, m_port).folder);
    QString path;
    for (const usb::hid::library::Entry& entry : usb::hid::library::enumerate(m_sysfsRoot, vendorId, productId)) {
        // The ids match each bar of the model, and the node list narrows them to the one at
        // m_port. The first of its interfaces with the command usage page is taken.
        if (!ownNodes.contains(entry.path))
            continue;
        log(QStringLiteral("INFO"), QStringLiteral("  Found interface - Usage Page: 0x%1, Path: %2")
                                        .arg(hex4(entry.usagePage), entry.path));
        if (entry.usagePage == kCommandUsagePage) {
            path = entry.path;
            log(QStringLiteral("INFO"), QStringLiteral("  ✓ Matched usage page 0x%1").arg(hex4(kCommandUsagePage)));
            break;
        }
    }
    if (path.isEmpty()) {
        log(QStringLiteral("ERROR"),
            QStringLiteral("Could not find HID interface with usage page 0x%1").arg(hex4(kCommandUsagePage)));
        return false;
    }
    usb::hid::library::Handle handle(path);
    if (!handle.isOpen()) {
        log(QStringLiteral("ERROR"), QStringLiteral("Failed to open HID device"));
        return false;
    }
    // Output report 3, its one byte 01: the bar leaves for its bootloader.
    const uint8_t command[2] = {0x03, 0x01};
    log(QStringLiteral("INFO"), QStringLiteral("Sending HID command: 0x03 0x01"));
    const int written = handle.write(command, sizeof command);
    // Closed before the result is looked at, so no return path keeps the node open while the bar
    // leaves the bus.
    handle.close();
    // Only a negative count is a failure here. Whether the bar acted on the report shows in the
    // wait that follows, when its bootloader appears or the time runs out.
    if (written < 0) {
        log(QStringLiteral("ERROR"), QStringLiteral("Failed to send HID command"));
        return false;
    }
    log(QStringLiteral("INFO"), QStringLiteral("✓ DFU command sent successfully (%1 bytes written)").arg(written));
    return true;
}

// ---------------------------------------------------------------------------
// The three waits for the bus

void DiagnosticFirmwareUpdater::pollForDFUDevice()
{
    // The three waits have a function each because after() takes a pointer to a member without
    // arguments, which leaves no way to pass the row.
    poll(waitFor(Phase::EnteringDFU));
}

void DiagnosticFirmwareUpdater::pollForDFUDisappearance()
{
    poll(waitFor(Phase::ApplyingFirmware));
}

void DiagnosticFirmwareUpdater::pollForDeviceReconnect()
{
    poll(waitFor(Phase::WaitingForReconnect));
}

void DiagnosticFirmwareUpdater::poll(const Wait& wait)
{
    // The first poll of a phase is called directly, after log and phase signals whose slots may
    // have stopped the update. The check in after() does not cover that call.
    if (!m_isRunning)
        return;
    // Read before the bus is checked, and used for the limit below. The time logged on success is
    // read again after the check.
    const int elapsed = phaseSeconds();
    ++m_pollAttempts;
    log(QStringLiteral("INFO"), QStringLiteral("  Poll attempt #%1 (%2s elapsed)...").arg(m_pollAttempts).arg(elapsed));
    emit phaseProgress(wait.phase, elapsed);

    // This has to come before the check, which looks at m_port and nowhere else. Otherwise a bar
    // back at another port would not be seen in this poll.
    if (wait.phase == Phase::WaitingForReconnect)
        followBarToItsNewPort();
    // A device list that cannot be read is neither answer: the wait goes on.
    if (checkDeviceExists(wait) == wait.awaited) {
        const int taken = phaseSeconds();
        const int expected = m_timing.*wait.expectedS;
        // Passing the expected time is only noted. The maximum is what fails a wait.
        if (taken > expected)
            log(QStringLiteral("NOTE"), QString::fromUtf8(wait.note).arg(taken).arg(expected));
        log(QStringLiteral("SUCCESS"), QString::fromUtf8(wait.success).arg(taken).arg(m_pollAttempts));
        emit phaseCompleted(wait.phase, taken);
        switch (wait.phase) {
        case Phase::EnteringDFU:
            emit progressChanged(25);
            after(m_timing.handOverMs, &DiagnosticFirmwareUpdater::transferFirmware);
            break;
        case Phase::ApplyingFirmware:
            emit progressChanged(85);
            after(m_timing.handOverMs, &DiagnosticFirmwareUpdater::waitForReconnect);
            break;
        // The reconnect wait is the last step, so complete() ends the run here instead of queueing
        // another.
        default:
            complete();
            break;
        }
        return;
    }
    const int longest = m_timing.*wait.maxS;
    // Tested after the bus, so each wait looks at least once and a device found by the last poll
    // still counts. With a limit of 30, a poll at 30.2 s checks the port first and fails only if
    // that finds nothing.
    if (elapsed < longest) {
        switch (wait.phase) {
        case Phase::EnteringDFU:
            after(m_timing.pollIntervalMs, &DiagnosticFirmwareUpdater::pollForDFUDevice);
            break;
        case Phase::ApplyingFirmware:
            after(m_timing.pollIntervalMs, &DiagnosticFirmwareUpdater::pollForDFUDisappearance);
            break;
        default:
            after(m_timing.pollIntervalMs, &DiagnosticFirmwareUpdater::pollForDeviceReconnect);
            break;
        }
        return;
    }
    log(QStringLiteral("TIMEOUT"), QString::fromUtf8(wait.timeout).arg(longest));
    fail(QString::fromUtf8(wait.failure));
}

usb::sysfs::Presence DiagnosticFirmwareUpdater::checkDeviceExists(const Wait& wait) const
{
    const usb::os::PortDevice device = usb::os::deviceAtPort(m_sysfsRoot, m_port);
    // Absent and an unreadable list are passed on as they are. Turning the second into Absent
    // would end the wait for the bootloader's departure on a mere read error.
    if (device.presence != usb::sysfs::Presence::Present)
        return device.presence;
    // Another device at the port counts as Absent. While DFU mode is awaited, the bar still there
    // as itself keeps the wait going. While the bootloader's departure is awaited, a bar that has
    // already restarted ends it.
    const bool awaited = wait.waitsForBootloader ? isBootloader(device) : isBarBack(device);
    return awaited ? usb::sysfs::Presence::Present : usb::sysfs::Presence::Absent;
}

// A run that began in the bootloader has neither a serial number nor ids to search by, so it waits
// at the original port alone.
void DiagnosticFirmwareUpdater::followBarToItsNewPort()
{
    // Known by the ids it was sent into its bootloader under and by its serial number, never by the ids alone:
    // another bar of the same model may be plugged. One that was there at the start is another bar, whatever its
    // serial number says.
    if (m_serialNumber.isEmpty() || (m_vendorId == 0 && m_productId == 0))
        return;
    // The known port goes first: a bar that is back there is not searched for elsewhere.
    if (isBarBack(usb::os::deviceAtPort(m_sysfsRoot, m_port)))
        return;
    for (const usb::os::PortDevice& candidate :
         usb::os::devicesWithSerialNumber(m_sysfsRoot, m_vendorId, m_productId, m_serialNumber)) {
        const QString port = QFileInfo(candidate.folder).fileName();
        const QString location = usb::sysfs::deviceLocation(candidate.folder);
        // A candidate still at m_port failed the test above, one without a location could not be
        // stored in m_location, and one seen at the start is another device. The first that passes
        // is taken.
        if (port == m_port || location.isEmpty() || m_othersWithSerial.contains(attachmentName(candidate)))
            continue;
        log(QStringLiteral("INFO"),
            QStringLiteral("The device is back at USB port %1 (it was at USB port %2)").arg(port, m_port));
        // Port and location move together: the polls go by the first, and bootloaderDeviceId() is
        // built from the second.
        m_port = port;
        m_location = location;
        return;
    }
}

bool DiagnosticFirmwareUpdater::hasBootloaderIds(quint16 vendorId, quint16 productId)
{
    // Compares the ids alone, so it also holds for a bootloader whose DFU interface is not listed
    // yet. isBootloader() asks for presence and DFU mode as well.
    return vendorId == bootloaderVendorId() && productId == bootloaderProductId();
}

bool DiagnosticFirmwareUpdater::isBootloader(const usb::os::PortDevice& device)
{
    // The ids are not enough: the kernel lists a device before its interfaces, and dfu-util
    // started in that gap would find no DFU interface.
    return device.presence == usb::sysfs::Presence::Present && device.inDfuMode && device.vendorId == bootloaderVendorId()
           && device.productId == bootloaderProductId();
}

bool DiagnosticFirmwareUpdater::isBarBack(const usb::os::PortDevice& device) const
{
    // A device in DFU mode is turned down before the ids are looked at. Otherwise a run without
    // ids would take the waiting bootloader for the returned bar.
    if (device.presence != usb::sysfs::Presence::Present || device.inDfuMode)
        return false;
    const bool anyIds = m_vendorId == 0 && m_productId == 0;
    return anyIds || (device.vendorId == m_vendorId && device.productId == m_productId);
}

QString DiagnosticFirmwareUpdater::bootloaderDeviceId() const
{
    // An id of "1234:abcd" and a location of "5" give "1234:abcd-5". The location outlives the
    // run, so this can still be asked after a failure.
    return m_location.isEmpty() ? QString() : bootloaderId() + QLatin1Char('-') + m_location;
}

QList<usb::os::DfuDevice> DiagnosticFirmwareUpdater::bootloaders() const
{
    // Searches the whole bus, unlike the checks of a run, which look at one port.
    return usb::os::devicesInDfuMode(m_sysfsRoot, bootloaderVendorId(), bootloaderProductId());
}

// ---------------------------------------------------------------------------
// Transfer

QString DiagnosticFirmwareUpdater::speedLabel(std::optional<usb::sysfs::LinkSpeed> speed)
{
    using usb::sysfs::LinkSpeed;
    // No speed and an unknown speed give the same label. transferFirmware() compares the returned
    // texts, so a change to "USB 3.x" or "USB 2.0" has to be made there too.
    switch (speed.value_or(LinkSpeed::Unknown)) {
    case LinkSpeed::Super:
    case LinkSpeed::SuperPlus:
        return QStringLiteral("USB 3.x");
    case LinkSpeed::High:
        return QStringLiteral("USB 2.0");
    case LinkSpeed::Full:
    case LinkSpeed::Low:
        return QStringLiteral("USB 1.x");
    case LinkSpeed::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

QString DiagnosticFirmwareUpdater::detectUSBSpeed(const QString& port) const
{
    const usb::os::PortDevice device = usb::os::deviceAtPort(m_sysfsRoot, port);
    if (device.presence != usb::sysfs::Presence::Present)
        return speedLabel(std::nullopt);
    return speedLabel(usb::sysfs::linkSpeed(device.folder));
}

void DiagnosticFirmwareUpdater::transferFirmware()
{
    beginPhase(Phase::TransferringFirmware, QStringLiteral("Transferring firmware via USB..."));
    const QFileInfo image(m_extractedFirmwarePath);
    const qint64 size = image.size();
    phaseBanner(QStringLiteral("PHASE 2: TRANSFER FIRMWARE VIA USB"), m_timing.transferExpectedS,
                m_timing.transferMaxS,
                {QStringLiteral("What happens: dfu-util uploads firmware to device via USB"),
                 QStringLiteral("Note: USB 3.0 is faster than USB 2.0")});
    log(QStringLiteral("INFO"), QStringLiteral("Firmware file: %1").arg(image.fileName()));
    log(QStringLiteral("INFO"), QStringLiteral("File size: %1 KB (%2 bytes)").arg(size / 1024).arg(size));

    QString usbSpeed = detectUSBSpeed(m_port);
    if (usbSpeed == QLatin1String("USB 3.x")) {
        log(QStringLiteral("INFO"), QStringLiteral("USB Speed: %1 (5-10 Gbps) - Fast transfer expected!").arg(usbSpeed));
    } else if (usbSpeed == QLatin1String("USB 2.0")) {
        log(QStringLiteral("INFO"), QStringLiteral("USB Speed: %1 (480 Mbps)").arg(usbSpeed));
    } else {
        // Both "USB 1.x" and "Unknown" end up here. The label is overwritten so that the estimate
        // and its log line speak of the same speed.
        log(QStringLiteral("INFO"), QStringLiteral("USB Speed: Could not detect (assuming USB 2.0 speeds)"));
        usbSpeed = QStringLiteral("USB 2.0");
    }
    const bool fast = usbSpeed == QLatin1String("USB 3.x");
    const double megabytes = double(size) / 1048576.0;
    // For 60 MiB over USB 2.0, 60 / 30 * 1.2 is 2.4, cut to 2, plus 15 and 5 makes 22 s. Over USB
    // 3.x, 0.72 is cut to 0 and leaves 15 s. The estimate is only logged: the watchdog goes by
    // transferMaxS.
    const int estimate = int(megabytes / (fast ? 100.0 : 30.0) * 1.2) + 15 + (fast ? 0 : 5);
    log(QStringLiteral("INFO"), QStringLiteral("Estimated transfer time: ~%1s based on file size and %2 connection")
                                    .arg(estimate)
                                    .arg(usbSpeed));

    log(QStringLiteral("INFO"), QStringLiteral("Starting DFU transfer (you will see real-time progress below)..."));
    log(QStringLiteral("INFO"),
        QStringLiteral("Transfer start time: %1").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    log(QStringLiteral("INFO"), QString());

    // dfu-util writes the bootloader at the bar's port only: another bar
    // waiting in its bootloader has the same ids.
    const QStringList arguments =
        DfuProcess::downloadArguments(bootloaderId(), kDfuAlternate, m_extractedFirmwarePath, m_port);
    // The process object of an earlier run is destroyed here, outside its own signals.
    m_dfuProcess = std::make_unique<DfuProcess>(m_dfuUtil);
    log(QStringLiteral("INFO"), QStringLiteral("Command: %1 %2").arg(m_dfuUtil.path, arguments.join(QLatin1Char(' '))));
    log(QStringLiteral("INFO"), QStringLiteral("--- dfu-util output ---"));

    // DfuProcess lives on this thread: its signals come from the event loop,
    // or from inside a stop's wait.
    const quint64 run = m_run;
    DfuProcess* process = m_dfuProcess.get();
    connect(process, &DfuProcess::standardOutputRead, this, [this, run](const QString& text) {
        if (run == m_run)
            onTransferOutput(text);
    }, Qt::DirectConnection);
    connect(process, &DfuProcess::standardErrorRead, this, [this, run](const QString& text) {
        if (run == m_run)
            onTransferOutput(text);
    }, Qt::DirectConnection);
    connect(process, &DfuProcess::progressChanged, this, [this, run](int percent) {
        // Maps 0 to 100 percent onto 25 to 75: 50 gives 50, and 33 gives 41 since the half is
        // rounded down. The top meets the 75 sent when the transfer ends.
        if (run == m_run)
            emit progressChanged(25 + percent / 2);
    }, Qt::DirectConnection);
    connect(process, &DfuProcess::ended, this, [this, run] {
        if (run == m_run)
            onTransferEnded();
    }, Qt::DirectConnection);

    // The slots are connected before the start, so early output is not lost. The four values are
    // those the logged command was built from, and have to stay the same in both calls.
    if (!process->startDownload(bootloaderId(), kDfuAlternate, m_extractedFirmwarePath, m_port)) {
        log(QStringLiteral("ERROR"), QStringLiteral("dfu-util could not be started: %1").arg(process->result().errorString));
        fail(QStringLiteral("Firmware transfer failed"));
        return;
    }
    // Armed only once dfu-util has started, and in milliseconds: a limit of 600 s becomes 600000.
    m_transferWatchdog.start(m_timing.transferMaxS * 1000);
}

// dfu-util's output, a line of the log for each of its lines.
void DiagnosticFirmwareUpdater::onTransferOutput(const QString& text)
{
    for (const QString& line : text.split(u'\n')) {
        // Trimming also takes off a trailing carriage return. Lines left empty are dropped, and
        // standard output and standard error share the one DFU level.
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            log(QStringLiteral("DFU"), trimmed);
    }
}

void DiagnosticFirmwareUpdater::onTransferEnded()
{
    // The watchdog stops first, so a transfer that has ended is not also reported as timed out.
    m_transferWatchdog.stop();
    const int taken = phaseSeconds();
    const DfuProcess::Result result = m_dfuProcess->result();
    logLines({QStringLiteral("--- end dfu-util output ---"), QString(),
              QStringLiteral("Transfer end time: %1").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))});
    if (result.outcome != DfuProcess::Outcome::Succeeded) {
        // A process ended by a signal has no valid exit code, so that case is told apart before
        // the code is logged. The outcome alone decides on failure.
        if (result.exitStatus == QProcess::CrashExit)
            log(QStringLiteral("ERROR"), QStringLiteral("DFU transfer failed: dfu-util was ended by a signal"));
        else
            log(QStringLiteral("ERROR"), QStringLiteral("DFU transfer failed with exit code %1").arg(result.exitCode));
        fail(QStringLiteral("Firmware transfer failed"));
        return;
    }
    if (taken > m_timing.transferExpectedS) {
        log(QStringLiteral("NOTE"),
            QStringLiteral("Transfer took %1s (expected <%2s for USB 2.0)").arg(taken).arg(m_timing.transferExpectedS));
        log(QStringLiteral("INFO"), QStringLiteral("This is still within acceptable range - may be USB 2.0 connection"));
    }
    log(QStringLiteral("SUCCESS"), QStringLiteral("Firmware transfer complete in %1s").arg(taken));
    log(QStringLiteral("INFO"), QStringLiteral("Device will now apply firmware internally..."));
    emit phaseCompleted(Phase::TransferringFirmware, taken);
    emit progressChanged(75);
    after(m_timing.handOverMs, &DiagnosticFirmwareUpdater::applyFirmware);
}

void DiagnosticFirmwareUpdater::onTransferTimeout()
{
    // If dfu-util has already ended, onTransferEnded() judges its result, and a timeout arriving
    // at the same moment must not turn a success into a failure.
    if (!m_isRunning || m_currentPhase != Phase::TransferringFirmware || !m_dfuProcess || !m_dfuProcess->isRunning())
        return;
    log(QStringLiteral("TIMEOUT"),
        QStringLiteral("Firmware transfer did not complete within %1s").arg(m_timing.transferMaxS));
    // The killed program's end comes later, to a run that has ended: no second failure.
    m_dfuProcess->kill();
    // Fails at once instead of waiting for the killed process as stopUpdate() does, so the event
    // loop is not held up.
    fail(QStringLiteral("Firmware transfer timeout"));
}

// ---------------------------------------------------------------------------
// Apply and reconnect

void DiagnosticFirmwareUpdater::applyFirmware()
{
    // Nothing is sent to the device in this phase. The bootloader leaving the port is the sign
    // that the image is being applied.
    beginPhase(Phase::ApplyingFirmware, QStringLiteral("Device applying firmware to flash..."));
    phaseBanner(QStringLiteral("PHASE 3: APPLY FIRMWARE INTERNALLY"), m_timing.applyExpectedS, m_timing.applyMaxS,
                {QStringLiteral("What happens: Device writes firmware to flash memory (LEDs pulse on/off)"),
                 QStringLiteral("Waiting for DFU device to disappear...")});
    pollForDFUDisappearance();
}

// The wait begins at the port the bootloader used, and poll() moves it if the bar shows up
// elsewhere under its serial number.
void DiagnosticFirmwareUpdater::waitForReconnect()
{
    beginPhase(Phase::WaitingForReconnect, QStringLiteral("Waiting for device to reboot and reconnect..."));
    phaseBanner(QStringLiteral("PHASE 4: DEVICE REBOOT AND RECONNECT"), m_timing.reconnectExpectedS,
                m_timing.reconnectMaxS,
                {QStringLiteral("What happens: Device reboots with new firmware and reconnects to USB"),
                 QStringLiteral("LED states: Solid orange (booting) -> Green pulsing (ready)")});
    pollForDeviceReconnect();
}

void DiagnosticFirmwareUpdater::complete()
{
    const int total = seconds(m_updateStartMs);
    // Ended before the signals, so a slot that calls stopUpdate() has no effect on the finished
    // update and one on updateComplete may start the next.
    endRun();
    setPhase(Phase::Complete, QStringLiteral("Update completed successfully!"));
    // A total of 125 reads "125s (2m 5s)".
    logLines({QString(), kRule, QStringLiteral("FIRMWARE UPDATE COMPLETE"), kRule,
              QStringLiteral("Total time: %1s (%2m %3s)").arg(total).arg(total / 60).arg(total % 60)});
    log(QStringLiteral("SUCCESS"), QStringLiteral("Device updated successfully and is operational!"));
    emit progressChanged(100);
    emit updateComplete(total);
}
