#include "bar/bardevice.h"

#include "camera/cameradevice.h"
#include "bar/settings/largepackethandler.h"
#include "device/logicaldevice.h"
#include "bar/settings/settingscodec.h"
#include "bar/settings/settingslogging.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <climits>

Q_LOGGING_CATEGORY(fwup, "fwup")
Q_LOGGING_CATEGORY(audioLifecycle, "Audio.Lifecycle")
Q_LOGGING_CATEGORY(audioFirmware, "Audio.Firmware")
Q_LOGGING_CATEGORY(audioSettings, "Audio.Settings")

namespace {

// Every settings exchange waits for a report that starts with the settings reply byte.
const hid::command_t kSettingsAck{static_cast<uint8_t>(settings::ReplyReportId), 0x00};
const QString kSchema100 = QStringLiteral("1.0.0");
constexpr int kReadsPerWait = 3;
constexpr int kPacketAttempts = 3;

hid::command_t toCommand(const QByteArray& report)
{
    return hid::command_t(report.cbegin(), report.cend());
}

QByteArray toBytes(const hid::command_t& command)
{
    return QByteArray(reinterpret_cast<const char*>(command.data()), static_cast<qsizetype>(command.size()));
}

// Each byte as two hex digits and a space: "03 04 ".
QString spacedHex(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size() * 3);
    for (const char byte : bytes)
        text += QStringLiteral("%1 ").arg(static_cast<uchar>(byte), 2, 16, QLatin1Char('0'));
    return text;
}

// Settings reports carry settings, secrets included: they are logged by size and CRC only.
QString settingsReportSummary(const QByteArray& bytes)
{
    return QStringLiteral("%1 bytes, crc %2 ")
        .arg(bytes.size())
        .arg(LargePacketHandler::calculateCRC32(bytes), 8, 16, QLatin1Char('0'));
}

bool hasIeee8021x(const QJsonObject& settingsObject)
{
    return settingsObject.value(QLatin1String("network")).toObject().contains(QLatin1String("auth_mode"));
}

} // namespace

BarDevice::BarDevice(const QString& id, usb::hid::Controller* hidController, QObject* parent, const Timing& timing)
    : CompositeDevice(id, hidController, nullptr, parent)
    , m_timing(timing)
{
    m_usageTypePages = {
        {usb::hid::Command, {0xFF00}},
        {usb::hid::Auxiliary, {0xFF02}},
        {usb::hid::Settings, {0xFFAA}},
    };
    qRegisterMetaType<QProcess::ExitStatus>("ExitStatus");
    QTimer::singleShot(m_timing.deferredInitMs, Qt::PreciseTimer, this, &BarDevice::deferredInit);
}

BarDevice::~BarDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_restartMutex);
        m_restartWaitCancelled = true;
    }
    m_restartWait.notify_all();
    beginDestruction();
}

// The firmware upgrade of a bar comes with the bar's upgrade sequence.

void BarDevice::startFwUpgrade(const QString&)
{
}

void BarDevice::sendFwUpgrade()
{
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
        if (const auto* camera = dynamic_cast<const CameraDevice*>(member))
            return camera->getCameraFencing();
    }
    return nullptr;
}

// ---- Retrying request -------------------------------------------------------

bool BarDevice::mayTry() const
{
    if (m_destroying || m_fwUpgradeActive)
        return false;
    const LogicalDevice* logical = getLogicalDevice();
    return !logical || !logical->isLocked();
}

bool BarDevice::hidGetWithRetry(hid::command_t request, hid::command_t ack, usb::hid::UsageType usageType,
                                std::function<bool(const QByteArray&)>&& onReply, int timeoutMs, const QString& label)
{
    const bool settingsTraffic = usageType == usb::hid::Settings;
    const QString suffix = label.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(label);
    const auto logCmd = [this, settingsTraffic, &suffix](const QString& format, const QByteArray& bytes) {
        if (bar_().isDebugEnabled()) {
            const QString content = settingsTraffic ? settingsReportSummary(bytes) : spacedHex(bytes);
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
                const QByteArray reply = settingsTraffic ? readSettingsReply(device, timeoutMs, label)
                                                         : hidWaitForAck(device, {ackByte}, timeoutMs, label);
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

QByteArray BarDevice::readSettingsReply(usb::hid::HIDDevice& device, int timeoutMs, const QString& label)
{
    for (int attempt = 0; attempt < kReadsPerWait; ++attempt) {
        if (m_destroying) {
            qCWarning(bar_) << "Device is being destroyed.";
            return {};
        }
        QByteArray report;
        if (hidRead(device, report, timeoutMs) && report.startsWith(settings::ReplyReportId))
            return report;
    }
    qCDebug(bar_).noquote() << QStringLiteral("No settings reply for %1 (tries: %2)").arg(label).arg(kReadsPerWait);
    return {};
}

bool BarDevice::writeReport(usb::hid::HIDDevice& device, const QByteArray& report)
{
    return hidWrite(device, reinterpret_cast<const uint8_t*>(report.constData()), static_cast<size_t>(report.size()));
}

// ---- Firmware information ---------------------------------------------------

QString BarDevice::readFirmwareVersion()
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

QString BarDevice::getFirmwareVersion() const
{
    // A device exchange, though the device model declares the query const.
    return const_cast<BarDevice*>(this)->readFirmwareVersion();
}

QVariantMap BarDevice::get_fwInfo_()
{
    QVariantMap info;
    qCDebug(bar_) << ">>> Getting FW version";
    const QString version = readFirmwareVersion();
    if (!version.isEmpty())
        info.insert(QStringLiteral("fw_version"), version);
    qCDebug(bar_) << "FW version:" << version;

    qCDebug(bar_) << ">>> Getting Git SHA";
    QString revision;
    hidGetWithRetry(
        barcmd::GET_SHA, barcmd::GET_SHA_ACK, usb::hid::Command,
        [&revision](const QByteArray& reply) {
            revision = QString::fromLatin1(reply.mid(1, 4).toHex());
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
    LogicalDevice* logical = getLogicalDevice();
    CompositeDevice* secondary = logical ? logical->getSecondaryDevice() : nullptr;
    if (!secondary) {
        qCDebug(bar_) << "No logical device or secondary device.";
        return false;
    }
    const int waitMs = estimate ? estimate(secondary) : m_timing.restartWaitMs;
    if (waitMs < 0) {
        qCDebug(bar_) << "Secondary device command execution not required.";
        return true;
    }
    if (waitMs == 0) {
        qCDebug(bar_) << "Excecuting command for secondary device. No restart required.";
        return command(secondary);
    }

    // Every lock the logical device releases from now on counts as the
    // device's return, also one released before the wait below begins.
    countReturnsOf(logical);
    quint64 returnsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_restartMutex);
        returnsBefore = m_restartReturns;
    }

    CompositeDevice* target = logical->getSecondaryDevice();
    if (!target || !command(target)) {
        qCDebug(bar_) << "Failed to execute command for secondary device. Moving on.";
        return false;
    }
    bool returned = false;
    {
        std::unique_lock<std::mutex> lock(m_restartMutex);
        qCDebug(bar_) << "Waiting for secondary device to restart.";
        m_restartWait.wait_for(lock, std::chrono::milliseconds(waitMs), [this, returnsBefore] {
            return m_restartReturns != returnsBefore || m_restartWaitCancelled;
        });
        returned = m_restartReturns != returnsBefore;
    }
    return returned;
}

void BarDevice::countReturnsOf(LogicalDevice* logical)
{
    std::lock_guard<std::mutex> guard(m_returnsSourceMutex);
    if (m_returnsSource == logical)
        return;
    disconnect(m_returnsConnection);
    m_returnsSource = logical;
    // The count is taken where the release happens, so that the wait does not
    // depend on the event loop of the bar's thread.
    m_returnsConnection = connect(
        logical, &LogicalDevice::lockDecremented, this,
        [this] {
            {
                std::lock_guard<std::mutex> lock(m_restartMutex);
                ++m_restartReturns;
            }
            m_restartWait.notify_all();
        },
        Qt::DirectConnection);
}

QString BarDevice::getSecondaryDeviceModelString() const
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const LogicalDevice* logical = getLogicalDevice();
    const CompositeDevice* secondary = logical ? logical->getSecondaryDevice() : nullptr;
    if (!secondary)
        return {};
    const QRegularExpressionMatch match = digits.match(secondary->name());
    return match.hasMatch() ? QStringLiteral("QTX") + match.captured() : QString();
}

// ---- Schema and features ----------------------------------------------------

void BarDevice::deferredInit()
{
    detectSchemaVersion();
    detectSupportedFeatures();
}

QString BarDevice::getSchemaVersion() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_schemaVersion;
}

void BarDevice::detectSchemaVersion()
{
    {
        QMutexLocker locker(&m_stateMutex);
        if (m_schemaDetected)
            return;
    }
    const auto setVersion = [this](const QString& version) {
        QMutexLocker locker(&m_stateMutex);
        m_schemaVersion = version;
    };
    const QString multiPacket = settings::multiPacketVersion();
    qCDebug(bar_) << "Initializing schema version detection for device" << id();
    setVersion(multiPacket);
    qCDebug(bar_) << "Testing schema version 1.1.0 (single attempt)";
    if (testSchemaVersion_(multiPacket)) {
        qCInfo(bar_) << "Device" << id() << "supports schema version 1.1.0";
    } else {
        qCDebug(bar_) << "Schema 1.1.0 not supported, testing schema 1.0.0";
        setVersion(kSchema100);
        if (testSchemaVersion_(kSchema100))
            qCInfo(bar_) << "Device" << id() << "supports schema version 1.0.0";
        else
            qCWarning(bar_) << "Both schema versions failed for device" << id();
    }
    {
        QMutexLocker locker(&m_stateMutex);
        m_schemaDetected = true;
    }
    qCInfo(bar_) << "Schema version detection completed for device" << id() << "- detected version:" << getSchemaVersion();
}

bool BarDevice::testSchemaVersion_(const QString& version)
{
    qCDebug(bar_) << "Testing schema version" << version << "with single quick attempt";
    const QByteArray report = getPreparedSettingsCommand(getSettingsCommandJson(QStringLiteral("get"), version));
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Settings));
    if (!writeReport(device, report)) {
        qCDebug(bar_) << "Schema" << version << "test failed to send command";
        return false;
    }
    const QByteArray reply = readSettingsReply(device, m_timing.probeReadMs, QStringLiteral("SCHEMA_TEST_%1").arg(version));
    if (reply.isEmpty()) {
        qCDebug(bar_) << "Schema" << version << "test got no response";
        return false;
    }
    const QString type = decodeSettingsData(reply).value(QLatin1String("type")).toString();
    if (type == QLatin1String("nack")) {
        qCDebug(bar_) << "Schema" << version << "not supported (received NACK)";
        return false;
    }
    if (type == QLatin1String("resp")) {
        qCDebug(bar_) << "Schema" << version << "supported (received valid response)";
        return true;
    }
    qCDebug(bar_) << "Schema" << version << "test got unexpected response:" << type;
    return false;
}

bool BarDevice::supportsFeature(BarFeature feature) const
{
    if (feature != BarFeature::Ieee8021xAuthentication) {
        qCWarning(bar_) << "Unknown device feature requested:" << static_cast<qint32>(feature);
        return false;
    }
    QMutexLocker locker(&m_stateMutex);
    return hasIeee8021x(m_hidSettingsCache);
}

void BarDevice::detectSupportedFeatures()
{
    qCInfo(bar_) << "=== Feature Detection for Device" << id() << "===";
    qCDebug(bar_).noquote() << "IEEE 802.1x Authentication:"
                            << (supportsFeature(BarFeature::Ieee8021xAuthentication) ? "SUPPORTED" : "NOT SUPPORTED");
    qCInfo(bar_) << "=== End Feature Detection ===";
}

// ---- Settings read ----------------------------------------------------------

QJsonObject BarDevice::get_hidSettings_()
{
    const QString version = getSchemaVersion();
    qCDebug(bar_) << "Getting HID settings using schema version" << version;
    const QJsonObject request = getSettingsCommandJson(QStringLiteral("get"), version);
    const QJsonObject result = settings::carriesMultiPacket(version)
        ? get_hidSettings_MultiPacket_(request)
        : get_hidSettings_SinglePacket_(request).value(QLatin1String("msg")).toObject();
    if (result.isEmpty())
        return result;

    qCDebug(bar_) << "Successfully retrieved settings with" << result.size() << "top-level keys";
    settings::logSettingsContent(QStringLiteral("GET"), result);
    {
        QMutexLocker locker(&m_stateMutex);
        m_hidSettingsCache = result;
    }
    qCDebug(bar_) << "Settings cached for device" << id();
    return result;
}

QJsonObject BarDevice::get_hidSettings_SinglePacket_(const QJsonObject& request)
{
    const QString version = getSchemaVersion();
    qCDebug(bar_) << ">>> Single-packet GET settings (schema " << version << ")";
    QJsonObject result;
    hidGetWithRetry(
        toCommand(getPreparedSettingsCommand(request)), kSettingsAck, usb::hid::Settings,
        [this, &request, &result, &version](const QByteArray& report) {
            qCDebug(bar_) << "--- Single-packet GET settings ACK (schema " << version << ")";
            logMessagePackDataGlobal(this, QStringLiteral("RECEIVED_SETTINGS_PACKET"), report);
            // Only an accepted reply counts: a refused one never becomes the result.
            const std::optional<QJsonObject> reply = settings::acceptReply(request, report);
            if (reply)
                result = *reply;
            return reply.has_value();
        },
        m_timing.settingsGetReadMs, QStringLiteral("GET_SETTINGS_SINGLE_SCHEMA_%1").arg(version));
    return result;
}

QJsonObject BarDevice::get_hidSettings_MultiPacket_(const QJsonObject& request)
{
    qCDebug(bar_) << ">>> Multi-packet GET settings request initiated";
    QJsonObject firstResponse;
    hidGetWithRetry(
        toCommand(getPreparedSettingsCommand(request)), kSettingsAck, usb::hid::Settings,
        [this, &request, &firstResponse](const QByteArray& report) {
            qCDebug(bar_) << "--- Received initial GET response";
            logMessagePackDataGlobal(this, QStringLiteral("RECEIVED_MULTIPACKET_FIRST"), report);
            const std::optional<QJsonObject> reply = settings::acceptReply(request, report);
            if (!reply)
                return false;
            firstResponse = *reply;
            if (firstResponse.contains(QLatin1String("crc")))
                qCDebug(bar_) << "Packet 1 received and validated - CRC:"
                              << QString::number(settings::uint32Of(firstResponse.value(QLatin1String("crc"))));
            return true;
        },
        m_timing.settingsGetReadMs, QStringLiteral("GET_SETTINGS_MULTIPACKET"));
    if (firstResponse.isEmpty())
        return {};

    const int total = firstResponse.value(QLatin1String("total")).toInt();
    if (total < 2) {
        qCDebug(bar_) << "Single packet response received in multi-packet mode";
        return firstResponse.value(QLatin1String("msg")).toObject();
    }
    qCDebug(bar_) << "Multi-packet response detected - total packets:" << total;
    return receiveMultiPacketResponse_(firstResponse);
}

QJsonObject BarDevice::receiveMultiPacketResponse_(const QJsonObject& firstPacket)
{
    settings::PacketReception reception(firstPacket, getSchemaVersion());
    // The reception ends at the first packet that does not come.
    while (reception.wantsMore()) {
        const int idx = reception.nextIndex();
        qCDebug(bar_) << "Sending ACK for packet" << idx - 1 << "and expecting packet" << idx << "in response";
        const bool came = hidGetWithRetry(
            toCommand(getPreparedSettingsCommand(reception.nextAck())), kSettingsAck, usb::hid::Settings,
            [this, &reception, idx](const QByteArray& report) {
                logMessagePackDataGlobal(this, QStringLiteral("RECEIVED_MULTIPACKET_%1").arg(idx), report);
                return reception.accept(report);
            },
            m_timing.settingsSetReadMs, QStringLiteral("ACK_PACKET_%1_GET_PACKET_%2").arg(idx - 1).arg(idx));
        if (!came)
            break;
    }
    if (const std::optional<QJsonObject> finalAck = reception.finalAck())
        sendFinalPacketAck_(*finalAck);
    return reception.result().settings;
}

void BarDevice::sendFinalPacketAck_(const QJsonObject& ack)
{
    const int idx = ack.value(QLatin1String("idx")).toInt();
    qCDebug(bar_) << "Sending final ACK for last packet" << idx;
    const QByteArray report = getPreparedSettingsCommand(ack);
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Settings));
    if (writeReport(device, report))
        qCDebug(bar_) << "Sent final ACK for packet" << idx << "seq_set:"
                      << settings::uint32Of(ack.value(QLatin1String("seq_set")));
    else
        qCWarning(bar_) << "Failed to send final ACK for packet" << idx;
}

// ---- Settings write ---------------------------------------------------------

bool BarDevice::set_hidSettings_(const QJsonObject& settingsObject)
{
    const QString version = getSchemaVersion();
    const bool ieee8021x = hasIeee8021x(settingsObject);
    if (ieee8021x)
        qCInfo(bar_) << "=== Sending 802.1x settings to device" << id() << "using schema version" << version << "===";
    else
        qCDebug(bar_) << "Setting HID settings using schema version" << version;

    const quint32 seq = QRandomGenerator::global()->generate();
    QJsonObject message = settings::envelope(QStringLiteral("set"), seq, version);
    message.insert(QStringLiteral("msg"), settingsObject);
    qCDebug(bar_) << "out variable content:";
    settings::logJson(message);

    // The path follows the packed size: what fits one report goes in one.
    const settings::WritePlan plan = settings::prepareWrite(settingsObject, seq, version);
    qCDebug(bar_) << "SET message size:" << plan.packedSize << "bytes";
    if (ieee8021x)
        qCInfo(bar_) << "802.1x message size:" << plan.packedSize << "bytes";
    settings::logSettingsContent(QStringLiteral("SET"), settingsObject);

    bool result = false;
    if (plan.multiPacket) {
        qCDebug(bar_) << "Large SET message detected - using multi-packet transmission";
        if (ieee8021x)
            qCInfo(bar_) << "Using multi-packet transmission for 802.1x settings";
        result = set_hidSettings_MultiPacket_(plan.reports);
    } else if (plan.ok()) {
        qCDebug(bar_) << "Standard SET message - using single packet";
        if (ieee8021x)
            qCInfo(bar_) << "Using single-packet transmission for 802.1x settings";
        result = set_hidSettings_SinglePacket_(plan.reports.first());
    }

    const char* outcome = result ? "completed successfully" : "failed";
    if (ieee8021x)
        qCInfo(bar_).noquote() << "=== 802.1x SET operation" << outcome << "===";
    else
        qCDebug(bar_).noquote() << "SET operation" << outcome;
    return result;
}

bool BarDevice::set_hidSettings_SinglePacket_(const settings::Outgoing& message)
{
    const QString version = getSchemaVersion();
    qCDebug(bar_) << ">>> Single-packet SET settings (schema " << version << ")";
    bool success = false;
    hidGetWithRetry(
        toCommand(message.report), kSettingsAck, usb::hid::Settings,
        [&message, &success, &version](const QByteArray& report) {
            qCDebug(bar_) << "--- Single-packet SET settings ACK (schema " << version << ")";
            success = settings::acceptReply(message.message, report).has_value();
            return success;
        },
        m_timing.settingsSetReadMs, QStringLiteral("SET_SETTINGS_SINGLE_SCHEMA_%1").arg(version));
    return success;
}

bool BarDevice::set_hidSettings_MultiPacket_(const QList<settings::Outgoing>& packets)
{
    qCDebug(bar_) << ">>> Multi-packet SET settings transmission initiated";
    qCDebug(bar_) << "Message split into" << packets.size() << "packets";
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const settings::Outgoing& packet = packets.at(i);
        const qsizetype number = i + 1;
        bool packetSuccess = false;
        for (int attempt = 1; attempt <= kPacketAttempts && !packetSuccess; ++attempt) {
            if (attempt > 1)
                qCDebug(bar_) << "Retrying packet" << number << "attempt" << attempt;
            qCDebug(bar_) << "Sending packet" << number << "of" << packets.size() << "- CRC:"
                          << QString::number(settings::uint32Of(packet.message.value(QLatin1String("crc"))), 16);
            qCDebug(bar_) << "Packet" << number << "JSON content:";
            settings::logJson(packet.message);
            packetSuccess = hidGetWithRetry(
                toCommand(packet.report), kSettingsAck, usb::hid::Settings,
                [&packet](const QByteArray& report) { return settings::acceptReply(packet.message, report).has_value(); },
                m_timing.settingsSetReadMs, QStringLiteral("SET_SETTINGS_PACKET_%1_RETRY_%2").arg(number).arg(attempt));
        }
        if (!packetSuccess) {
            qCCritical(bar_) << "Failed to send packet" << number << "after 3 attempts";
            return false;
        }
    }
    qCInfo(bar_) << "Multi-packet SET operation completed successfully";
    return true;
}

// ---- The hidSettings property and the queued twins ---------------------------

QJsonObject BarDevice::hidSettings() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_hidSettings;
}

void BarDevice::setHidSettings(const QJsonObject& settingsObject)
{
    {
        QMutexLocker locker(&m_stateMutex);
        if (m_hidSettings == settingsObject)
            return;
        m_hidSettings = settingsObject;
    }
    emit hidSettingsChanged(settingsObject);
}

void BarDevice::storeHidSettings(const QJsonObject& settingsObject)
{
    {
        QMutexLocker locker(&m_stateMutex);
        m_hidSettings = settingsObject;
    }
    emit hidSettingsChanged(settingsObject);
}

template <>
void BarDevice::get_hidSettings<true>()
{
    hidPool().start([this] {
        if (isAlive())
            storeHidSettings(get_hidSettings_());
    });
}

template <>
void BarDevice::set_hidSettings<true>(const QJsonObject& settingsObject)
{
    hidPool().start([this, settingsObject] {
        if (isAlive() && set_hidSettings_(settingsObject))
            storeHidSettings(settingsObject);
    });
}
