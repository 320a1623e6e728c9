// The bar: its fixed command set through the retrying request, the UC profile
// and firmware auto-update that it shares with its paired camera, and the
// commands it runs on that camera. The settings channel is barsettingschannel.cpp.
#include "bar/bardevice.h"

#include "bar/barupgradejob.h"
#include "bar/settings/largepackethandler.h"
#include "core/logging.h"
#include "device/logicaldevice.h"
#include "firmware/pfafile.h"
#include "qtutils.h"
#include "userfiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <climits>
#include <unistd.h>


namespace {

QByteArray toBytes(const hid::command_t& command)
{
    return QByteArray(reinterpret_cast<const char*>(command.data()), static_cast<qsizetype>(command.size()));
}

// Settings reports carry settings, secrets included: they are logged by size and CRC only.
QString settingsReportSummary(const QByteArray& bytes)
{
    return QStringLiteral("%1 bytes, crc %2 ")
        .arg(bytes.size())
        .arg(utils::hexNumber(LargePacketHandler::calculateCRC32(bytes), 8));
}

} // namespace

BarDevice::BarDevice(const QString& id, usb::hid::Controller* hidController, QObject* parent, const Timing& timing,
                     const DfuUtilLocator& dfuUtil)
    : CompositeDevice(id, hidController, nullptr, parent)
    , m_timing(timing)
    , m_dfuUtil(dfuUtil)
{
    m_usageTypePages = {
        {usb::hid::Command, {0xFF00}},
        {usb::hid::Auxiliary, {0xFF02}},
        {usb::hid::Settings, {0xFFAA}},
    };
    setPoolWaitTimeout(m_timing.poolWaitMs);
    qRegisterMetaType<QProcess::ExitStatus>("ExitStatus");
    connect(this, &CompositeDevice::usageTypeAdded, this, &BarDevice::onUsageTypeAdded);
    QTimer::singleShot(m_timing.deferredInitMs, Qt::PreciseTimer, this, &BarDevice::deferredInit);
}

BarDevice::~BarDevice()
{
    beginDestruction();
}

void BarDevice::stopOwnWork()
{
    {
        std::lock_guard<std::mutex> lock(m_restartMutex);
        m_restartWaitCancelled = true;
    }
    m_restartWait.notify_all();
}

void BarDevice::stopFwUpgradeWork()
{
    {
        std::lock_guard<std::mutex> lock(m_restartMutex);
        ++m_restartWaitStops;
    }
    m_restartWait.notify_all();
}

// ---- Firmware upgrade -------------------------------------------------------

namespace {

// The bundle as the start takes it: a regular file below 4 GiB that opens for reading, under the rule of the files
// the user names (a FIFO, a device, a folder refused without being waited on). Its look at the path and its open may
// still hold the thread in the kernel for good: a network mount that stopped answering. Refused: why, in the user's
// words, in `refusal`.
bool fwUpgradeFileAccepted(const QString& path, QString* refusal)
{
    const userfiles::OpenedFile opened = userfiles::openFile(path, userfiles::FileMode::Read, userfiles::Owner::Anyone);
    if (opened.fd < 0) {
        qCWarning(bar_) << "FW upgrade file can't be opened for read.";
        if (!opened.reason.isEmpty())
            qCWarning(bar_).noquote() << opened.reason;
        *refusal = QStringLiteral("The firmware file cannot be opened (%1): nothing was sent to the bar. Choose a "
                                  "bundle that can be read, then start the update again.")
                       .arg(opened.reason.isEmpty() ? QStringLiteral("it does not exist") : opened.reason);
        return false;
    }
    ::close(opened.fd);
    if (opened.size > ArchiveLimits::kFileLimit) {
        qCWarning(bar_) << "FW upgrade file is too large.";
        *refusal = QStringLiteral("The firmware file is too large (4 GiB or more): nothing was sent to the bar.");
        return false;
    }
    return true;
}

} // namespace

void BarDevice::startFwUpgrade(const QString& path)
{
    qCDebug(bar_) << "Starting upgrade to image:" << path;
    const Held<LogicalDevice> logical = holdLogicalDevice();
    if (!logical) {
        qCWarning(bar_) << "No logical device to run the firmware upgrade on.";
        return;
    }
    // The file is checked off the caller's thread, the GUI thread for the views: on the logical device's pool, where
    // it comes before the upgrade job that a later sendFwUpgrade queues, which reads the path accepted here. The
    // bar and its logical device are held for the calls after the open only, never across it: an open that never
    // returns then keeps no teardown waiting but the pool's own, which is bounded.
    logical->execute([path, bar = this, barLife = livenessRef(), logicalDevice = logical.get(),
                      logicalLife = logical->livenessRef(), run = logical->currentUpgradeRun()] {
        QString refusal;
        const bool accepted = fwUpgradeFileAccepted(path, &refusal);
        if (const Held<BarDevice> held{bar, barLife.tryHold()}) {
            // A refused file also takes back what an earlier start accepted: no job sends that one instead.
            held->setFwFilePath(accepted ? path : QString());
            held->m_fwFileRefused = !accepted;
        } else {
            return;
        }
        const Held<LogicalDevice> heldLogical{logicalDevice, logicalLife.tryHold()};
        if (!accepted) {
            if (heldLogical && heldLogical->isCurrentUpgradeRun(run))
                heldLogical->setFwUpgradeError(refusal);
            return;
        }
        // A stop that came while the file was opened ends this start too, as it would have once the start was over.
        if (heldLogical && heldLogical->isCurrentUpgradeRun(run))
            heldLogical->setFwUpgradeState(nmd::fw::UpgradeState::Pending);
    });
}

QString BarDevice::takeAcceptedFwFile(bool* refused)
{
    *refused = m_fwFileRefused.exchange(false);
    const QString path = fwFilePath();
    setFwFilePath(QString());
    return path;
}

void BarDevice::sendFwUpgrade()
{
    const Held<LogicalDevice> logical = holdLogicalDevice();
    if (!logical) {
        qCWarning(bar_) << "No logical device to run the firmware upgrade on.";
        return;
    }
    BarUpgradeJob job(this, logical.get(), m_timing.upgrade, m_dfuUtil);
    logical->execute([job]() mutable { job.run(); });
}

// ---- Device model answers ---------------------------------------------------

bool BarDevice::ucProfileChangeNeedsRestart(int ucProfile)
{
    if (static_cast<unsigned>(ucProfile) > 3)
        return false;
    const int cached = m_ucProfile;
    if (ucProfile == cached)
        return false;
    if (ucProfile == 3 || cached == 3)
        return true;
    if ((ucProfile == 0) != (cached == 0))
        return true;
    return ucProfile == 2 && m_fwAutoUpdate <= 0;
}

bool BarDevice::supportsPeopleCount() const
{
    return true;
}

CameraFencing* BarDevice::getCameraFencing() const
{
    LogicalDevice* logical = getLogicalDevice();
    if (!logical)
        return nullptr;
    for (CompositeDevice* member : {logical->getPrimaryDevice(), logical->getSecondaryDevice()}) {
        if (member && member->deviceType() == nmd::DeviceType::Camera)
            return member->getCameraFencing();
    }
    return nullptr;
}

// ---- Retrying request -------------------------------------------------------

bool BarDevice::mayTry() const
{
    if (m_destroying)
        return false;
    const Held<LogicalDevice> logical = holdLogicalDevice();
    return !logical || !logical->isLocked();
}

bool BarDevice::hidGetWithRetry(hid::command_t request, hid::command_t ack, usb::hid::UsageType usageType,
                                std::function<bool(const QByteArray&)>&& onReply, int timeoutMs, const QString& label)
{
    const bool settingsTraffic = usageType == usb::hid::Settings;
    const QString suffix = label.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(label);
    const auto logCmd = [this, settingsTraffic, &suffix](const QString& format, const QByteArray& bytes) {
        if (bar_().isDebugEnabled()) {
            const QString content = settingsTraffic ? settingsReportSummary(bytes) : utils::hexString(bytes, QLatin1Char(' '));
            qCDebug(bar_).noquote() << format.arg(content, id(), suffix);
        }
    };
    const uint8_t ackByte = ack.at(0);
    const int valueLength = ack.at(1);
    const QByteArray requestBytes = toBytes(request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timing.requestDeadlineMs);

    while (mayTry()) {
        {
            usb::hid::HIDDevice device(getHidInterface(usageType));
            logCmd(QStringLiteral("tx [ %1] to %2%3"), requestBytes);
            if (hidWrite(device, request.data(), request.size())) {
                const QByteArray reply = hidWaitForAck(device, {ackByte}, timeoutMs, label,
                                                       settingsTraffic ? AckLog::SizeOnly : AckLog::Bytes);
                if (reply.size() > valueLength) {
                    logCmd(QStringLiteral("rx [ %1] from %2%3"), reply);
                    if (onReply(reply))
                        return true;
                }
            }
            QThread::msleep(static_cast<unsigned long>(m_timing.retryPauseMs));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return false;
}

bool BarDevice::writeReport(usb::hid::HIDDevice& device, const QByteArray& report)
{
    return hidWrite(device, reinterpret_cast<const uint8_t*>(report.constData()), static_cast<size_t>(report.size()));
}

// ---- Firmware information ---------------------------------------------------

QString BarDevice::getFirmwareVersion()
{
    QString version;
    hidGetWithRetry(
        barcmd::GET_FW_VERSION, barcmd::GET_FW_VERSION_ACK, usb::hid::Command,
        [&version](const QByteArray& reply) {
            version = QStringLiteral("%1.%2.%3")
                          .arg(static_cast<uchar>(reply.at(1)))
                          .arg(static_cast<uchar>(reply.at(2)))
                          .arg(static_cast<uchar>(reply.at(3)));
            return true;
        },
        m_timing.commandReadMs, barcmd::GET_FW_VERSION_STR);
    return version;
}

QVariantMap BarDevice::get_fwInfo_()
{
    QVariantMap info;
    qCDebug(bar_) << ">>> Getting FW version";
    const QString version = getFirmwareVersion();
    if (!version.isEmpty())
        info.insert(QStringLiteral("fw_version"), version);
    qCDebug(bar_) << "FW version:" << version;

    qCDebug(bar_) << ">>> Getting Git SHA";
    QString revision;
    hidGetWithRetry(
        barcmd::GET_SHA, barcmd::GET_SHA_ACK, usb::hid::Command,
        [&revision](const QByteArray& reply) {
            revision = utils::hexString(reply.mid(1, 4));
            return true;
        },
        m_timing.commandReadMs, QStringLiteral("GET_GIT_SHA"));
    if (!revision.isEmpty())
        info.insert(QStringLiteral("git_sha"), revision);
    qCDebug(bar_) << "Git SHA:" << revision;
    return info;
}

// ---- UC profile and firmware auto-update -------------------------------------

qint32 BarDevice::readAuxiliaryValue(const hid::command_t& request, const hid::command_t& ack, const QString& name,
                                     const char* signature)
{
    qint32 value = INT32_MIN;
    qCDebug(bar_) << ">>> Getting" << name;
    // Every value is taken as the bar reports it; a UC profile of 4 or more is
    // one the user made on the bar ("Custom").
    hidGetWithRetry(
        request, ack, usb::hid::Auxiliary,
        [&value](const QByteArray& reply) {
            value = static_cast<uchar>(reply.at(1));
            return true;
        },
        m_timing.commandReadMs, name);
    if (value == INT32_MIN)
        qCWarning(bar_) << signature << "not implemented.";
    return value;
}

qint32 BarDevice::get_ucProfile_()
{
    return readAuxiliaryValue(barcmd::GET_UC_PROFILE, barcmd::GET_UC_PROFILE_ACK, barcmd::GET_UC_PROFILE_STR,
                              "virtual qint32 BarDevice::get_ucProfile_()");
}

qint32 BarDevice::get_fwAutoUpdate_()
{
    return readAuxiliaryValue(barcmd::GET_WU_STATUS, barcmd::GET_WU_STATUS_ACK, barcmd::GET_WU_STATUS_STR,
                              "virtual qint32 BarDevice::get_fwAutoUpdate_()");
}

bool BarDevice::writeAuxiliarySetting(const hid::command_t& report, uint8_t ackByte, bool& written, const QString& label)
{
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Auxiliary));
    written = hidWrite(device, report.data(), report.size());
    return written && hidWaitForAck(device, {ackByte}, m_timing.setterAckReadMs, label).size() >= 2;
}

bool BarDevice::set_ucProfile_(const qint32& value)
{
    qCDebug(bar_) << ">>> Setting" << barcmd::SET_UC_PROFILE_STR << value;
    const int restartWaitMs = m_timing.restartWaitMs;
    invokeForSecondaryDevice([value](CompositeDevice* camera) { return camera->set_ucProfile_blocking(value); },
                             [value, restartWaitMs](CompositeDevice* camera) {
                                 if (camera->get_ucProfile_blocking() == value)
                                     return -1;
                                 return camera->ucProfileChangeNeedsRestart(value) ? restartWaitMs : 0;
                             });

    hid::command_t report = barcmd::SET_UC_PROFILE;
    report[1] = static_cast<uint8_t>(value & 0xFF);
    bool written = false;
    if (!writeAuxiliarySetting(report, barcmd::SET_UC_PROFILE_ACK.at(0), written,
                               QStringLiteral("SET_UC_PROFILE_%1").arg(value)))
        return false;
    // The cache still holds the values from before this write.
    if (ucProfileChangeNeedsRestart(value))
        emit deviceWillRestart(true);
    return true;
}

bool BarDevice::set_fwAutoUpdate_(const qint32& value)
{
    qCDebug(bar_) << ">>> Setting" << barcmd::SET_WU_STATUS_STR << value;
    const int restartWaitMs = m_timing.restartWaitMs;
    invokeForSecondaryDevice([value](CompositeDevice* camera) { return camera->set_fwAutoUpdate_blocking(value); },
                             [value, restartWaitMs](CompositeDevice* camera) {
                                 return camera->get_fwAutoUpdate_blocking() == value ? -1 : restartWaitMs;
                             });

    hid::command_t report = barcmd::SET_WU_STATUS;
    report[1] = value != 0 ? 1 : 0;
    bool written = false;
    const bool acknowledged = writeAuxiliarySetting(report, barcmd::SET_WU_STATUS_ACK.at(0), written,
                                                    QStringLiteral("SET_WU_STATUS_%1").arg(value != 0 ? "ON" : "OFF"));
    if (acknowledged)
        emit deviceWillRestart(true);
    return written;
}

// ---- The paired camera ------------------------------------------------------

bool BarDevice::invokeForSecondaryDevice(const std::function<bool(CompositeDevice*)>& command,
                                         const std::function<int(CompositeDevice*)>& estimate)
{
    Held<CompositeDevice> secondary;
    if (const Held<LogicalDevice> logical = holdLogicalDevice())
        secondary = logical->holdSecondaryDevice();
    if (!secondary) {
        qCDebug(bar_) << "No logical device or secondary device.";
        return false;
    }
    const int waitMs = estimate ? estimate(secondary.get()) : m_timing.restartWaitMs;
    if (waitMs < 0) {
        qCDebug(bar_) << "Secondary device command execution not required.";
        return true;
    }
    if (waitMs == 0) {
        qCDebug(bar_) << "Excecuting command for secondary device. No restart required.";
        return command(secondary.get());
    }

    // Every lock the logical device releases from now on counts as the
    // device's return, also one released before the wait below begins. The
    // logical device is held for the connection only, never across the wait.
    {
        const Held<LogicalDevice> logical = holdLogicalDevice();
        if (!logical) {
            qCDebug(bar_) << "No logical device or secondary device.";
            return false;
        }
        countReturnsOf(logical);
    }
    quint64 returnsBefore = 0;
    quint64 departuresBefore = 0;
    quint64 stopsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_restartMutex);
        returnsBefore = m_restartReturns;
        departuresBefore = m_restartDepartures;
        stopsBefore = m_restartWaitStops;
    }
    const bool done = command(secondary.get());
    secondary.release();
    if (!done) {
        qCDebug(bar_) << "Failed to execute command for secondary device. Moving on.";
        return false;
    }
    bool returned = false;
    {
        std::unique_lock<std::mutex> lock(m_restartMutex);
        qCDebug(bar_) << "Waiting for secondary device to restart.";
        m_restartWait.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
            return m_restartReturns != returnsBefore || m_restartDepartures != departuresBefore
                   || m_restartWaitStops != stopsBefore || m_restartWaitCancelled;
        });
        returned = m_restartReturns != returnsBefore;
    }
    return returned;
}

void BarDevice::countReturnsOf(const Held<LogicalDevice>& logical)
{
    std::lock_guard<std::mutex> guard(m_returnsSourceMutex);
    const Liveness::Ref source = logical->livenessRef();
    if (m_returnsSource == source)
        return;
    m_returnsSource = source;
    // The count is taken where the release happens, so that the wait does not
    // depend on the event loop of the bar's thread. Both connections go with
    // the logical device; the bar is their context, so they go with it too.
    const auto count = [this](quint64 BarDevice::*counter) {
        {
            std::lock_guard<std::mutex> lock(m_restartMutex);
            ++(this->*counter);
        }
        m_restartWait.notify_all();
    };
    connect(
        logical.get(), &LogicalDevice::lockDecremented, this, [count] { count(&BarDevice::m_restartReturns); },
        Qt::DirectConnection);
    connect(
        logical.get(), &QObject::destroyed, this, [count] { count(&BarDevice::m_restartDepartures); },
        Qt::DirectConnection);
}

bool BarDevice::startDFUMode()
{
    qCDebug(bar_) << ">>> Starting DFU mode";
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
    return hidWrite(device, barcmd::START_DFU_MODE.data(), barcmd::START_DFU_MODE.size());
}

QString BarDevice::getSecondaryDeviceModelString() const
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    Held<CompositeDevice> secondary;
    if (const Held<LogicalDevice> logical = holdLogicalDevice())
        secondary = logical->holdSecondaryDevice();
    if (!secondary)
        return {};
    const QRegularExpressionMatch match = digits.match(secondary->name());
    return match.hasMatch() ? QStringLiteral("QTX") + match.captured() : QString();
}
