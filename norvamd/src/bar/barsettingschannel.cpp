// The bar's settings channel: the schema detection, the settings read in one
// report or as a packet transfer, and the settings write in one report or in
// acknowledged packets, all over the retrying request on the Settings
// collection; and the bar's hidSettings property.
#include "bar/bardevice.h"

#include "bar/settings/settingscodec.h"
#include "bar/settings/settingslogging.h"
#include "core/logging.h"
#include "qtutils.h"

#include <QRandomGenerator>

namespace {

// Every settings exchange waits for a report that starts with the settings reply byte.
const hid::command_t kSettingsAck{static_cast<uint8_t>(barsettings::ReplyReportId), 0x00};
// Bounds the attempts per packet in set_hidSettings_MultiPacket_. Each attempt is a whole
// hidGetWithRetry call, so repeats made inside that request come on top of it. The failure line
// there spells the number out as 3 and has to change with it.
constexpr int kPacketAttempts = 3;

hid::command_t toCommand(const QByteArray& report)
{
    return hid::command_t(report.cbegin(), report.cend());
}

// The key's presence decides, not its value: a network object with an empty auth_mode still
// counts. A missing network, or one that is not an object, turns into an empty object and gives
// false.
bool hasIeee8021x(const QJsonObject& settingsObject)
{
    return settingsObject.value(QLatin1String("network")).toObject().contains(QLatin1String("auth_mode"));
}

} // namespace

// ---- Schema and features ----------------------------------------------------

// The probes run as a job on the HID pool, after the settings exchanges queued
// before them and before those queued after.
void BarDevice::deferredInit()
{
    {
        // The flag goes up before the job is queued. A settings collection that arrives from here
        // on queues a probe of its own, and one that arrived earlier is left to the job queued
        // below.
        QMutexLocker locker(&m_stateMutex);
        m_deferredInitDone = true;
    }
    queueSchemaDetection();
}

// A settings collection that comes after the deferred start-up, on a bar that
// has not answered a probe yet, is probed at once.
void BarDevice::onUsageTypeAdded(usb::hid::UsageType usageType)
{
    {
        QMutexLocker locker(&m_stateMutex);
        // Returning before the deferred start-up loses nothing, since deferredInit queues the same
        // detection. After a confirmed schema there is nothing left to ask.
        if (usageType != usb::hid::Settings || !m_deferredInitDone || m_schemaConfirmed)
            return;
    }
    queueSchemaDetection();
}

void BarDevice::queueSchemaDetection()
{
    // Two of these jobs may be queued, one from each caller. The later one finds the schema
    // confirmed if the earlier got an answer, and then only logs the features. The empty
    // Publication is returned because the results already lie in members behind m_stateMutex.
    queueJob(Pool::Hid, [this] {
        confirmSchemaVersion();
        detectSupportedFeatures();
        return Publication();
    });
}

QString BarDevice::getSchemaVersion() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_schemaVersion;
}

bool BarDevice::schemaConfirmed() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_schemaConfirmed;
}

// Both settings directions come through here before they read the version. The mutex is not held
// across the detection, whose probes wait for the device; until one is answered, each request pays
// for the probes again.
void BarDevice::confirmSchemaVersion()
{
    if (!schemaConfirmed())
        detectSchemaVersion();
}

// The version is published when the detection ends: "1.1.0" or "1.0.0" as
// the bar answered, "1.0.0" when it answered neither probe. A bar that
// answered no probe (silent, restarting, or without its settings collection
// yet) is probed again by the next settings request. So is a bar whose 1.1.0
// probe could not be written (its settings collection came a moment later,
// while this thread ran late): an answer to the 1.0.0 probe says nothing of
// 1.1.0 then, and would make a 1.1.0 bar a 1.0.0 bar for good.
void BarDevice::detectSchemaVersion()
{
    const QString multiPacket = barsettings::multiPacketVersion();
    const QString singleReport = QStringLiteral("1.0.0");
    qCDebug(bar_) << "Initializing schema version detection for device" << id();
    qCDebug(bar_) << "Testing schema version 1.1.0 (single attempt)";
    QString version = multiPacket;
    const SchemaProbe first = testSchemaVersion_(multiPacket);
    // A refusal is an answer too: the bar spoke, so the outcome can be kept. If 1.1.0 is refused
    // and 1.0.0 then gets no reply, the version is 1.0.0 and confirmed.
    bool answered = first == SchemaProbe::Supported || first == SchemaProbe::Refused;
    if (first == SchemaProbe::Supported) {
        qCInfo(bar_) << "Device" << id() << "supports schema version 1.1.0";
    } else if (first == SchemaProbe::NotSent) {
        version = singleReport;
    } else {
        qCDebug(bar_) << "Schema 1.1.0 not supported, testing schema 1.0.0";
        version = singleReport;
        const SchemaProbe second = testSchemaVersion_(singleReport);
        answered = answered || second == SchemaProbe::Supported || second == SchemaProbe::Refused;
        if (second == SchemaProbe::Supported)
            qCInfo(bar_) << "Device" << id() << "supports schema version 1.0.0";
        else
            qCWarning(bar_) << "Both schema versions failed for device" << id();
    }
    {
        // Version and confirmation change under one lock, so a thread that sees schemaConfirmed()
        // turn true then reads the version that belongs to it. The probes are over by now, so no
        // device wait happens with the mutex held.
        QMutexLocker locker(&m_stateMutex);
        m_schemaVersion = version;
        m_schemaDetected = true;
        m_schemaConfirmed = answered;
    }
    qCInfo(bar_) << "Schema version detection completed for device" << id() << "- detected version:" << version;
    if (!answered)
        qCInfo(bar_) << "No schema probe answered by device" << id() << "- probing again with the next settings request";
}

// One request, one acknowledgement wait. The reply is judged as every
// settings reply is: only one of this probe's sequence counts, so that a late
// reply to an earlier request cannot stand for it; then a "resp" confirms the
// version and a "nack" refuses it.
BarDevice::SchemaProbe BarDevice::testSchemaVersion_(const QString& version)
{
    qCDebug(bar_) << "Testing schema version" << version << "with single quick attempt";
    const QJsonObject probe = barsettings::getSettingsCommandJson(QStringLiteral("get"), version);
    const QByteArray report = barsettings::messageReport(probe);
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Settings));
    // A failed write must stay apart from silence: detectSchemaVersion stops after NotSent but
    // goes on to 1.0.0 after Unanswered.
    if (!writeReport(device, report)) {
        qCDebug(bar_) << "Schema" << version << "test failed to send command";
        return SchemaProbe::NotSent;
    }
    const QByteArray reply = hidWaitForAck(
        device, {static_cast<uint8_t>(barsettings::ReplyReportId)}, m_timing.probeReadMs,
        QStringLiteral("SCHEMA_TEST_%1").arg(version), AckLog::SizeOnly,
        [&probe](const QByteArray& candidate) {
            const QJsonObject decoded = barsettings::decodeSettingsData(candidate);
            return !decoded.isEmpty() && barsettings::sameSequence(probe, decoded);
        });
    if (reply.isEmpty()) {
        qCDebug(bar_) << "Schema" << version << "test got no response";
        return SchemaProbe::Unanswered;
    }
    const QJsonObject answer = barsettings::decodeSettingsData(reply);
    if (barsettings::isValidSettingsData(probe, answer)) {
        qCDebug(bar_) << "Schema" << version << "supported (received valid response)";
        return SchemaProbe::Supported;
    }
    const QString type = answer.value(QLatin1String("type")).toString();
    if (type == QLatin1String("nack"))
        qCDebug(bar_) << "Schema" << version << "not supported (received NACK)";
    else
        qCDebug(bar_) << "Schema" << version << "test got unexpected response:" << type;
    // Any reply of this sequence that fails the check lands here, not just a nack. An unexpected
    // type is logged as such but still counts as an answer, so it can confirm the schema choice.
    return SchemaProbe::Refused;
}

// The answer comes from the last settings read, not from a question to the bar. With nothing
// cached it is false, which then means not seen yet rather than absent.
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
    confirmSchemaVersion();
    const QString version = getSchemaVersion();
    qCDebug(bar_) << "Getting HID settings using schema version" << version;
    const QJsonObject request = barsettings::getSettingsCommandJson(QStringLiteral("get"), version);
    // The two readers return different shapes. The multi-packet one hands back the settings
    // themselves, the single-packet one the whole reply, whose msg is taken out here; a reply
    // without msg becomes an empty object and so counts as a failed read.
    const QJsonObject result = barsettings::carriesMultiPacket(version)
        ? get_hidSettings_MultiPacket_(request)
        : get_hidSettings_SinglePacket_(request).value(QLatin1String("msg")).toObject();
    // A bar that is being destroyed keeps what it had.
    if (result.isEmpty() || !isAlive())
        return result;

    qCDebug(bar_) << "Successfully retrieved settings with" << result.size() << "top-level keys";
    logSettingsContent_(QStringLiteral("GET"), result);
    {
        // Reached with a non-empty result only, so a failed read leaves the earlier cache in
        // place. supportsFeature reads this cache, while the hidSettings property has its own copy
        // in m_hidSettings.
        QMutexLocker locker(&m_stateMutex);
        m_hidSettingsCache = result;
    }
    qCDebug(bar_) << "Settings cached for device" << id();
    return result;
}

// The reply handler writes into locals captured by reference, so this works only while
// hidGetWithRetry finishes before it returns. If no reply is accepted, the result stays empty and
// the caller sees an object without msg.
QJsonObject BarDevice::get_hidSettings_SinglePacket_(const QJsonObject& request)
{
    const QString version = getSchemaVersion();
    qCDebug(bar_) << ">>> Single-packet GET settings (schema " << version << ")";
    QJsonObject result;
    hidGetWithRetry(
        barsettings::getPreparedSettingsCommand(request), kSettingsAck, usb::hid::Settings,
        [this, &request, &result, &version](const QByteArray& report) {
            qCDebug(bar_) << "--- Single-packet GET settings ACK (schema " << version << ")";
            logMessagePackDataGlobal(this, QStringLiteral("RECEIVED_SETTINGS_PACKET"), report);
            // Only an accepted reply counts: a refused one never becomes the result.
            const std::optional<QJsonObject> reply =
                barsettings::acceptReply(report, request, barsettings::isValidSettingsData);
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
        barsettings::getPreparedSettingsCommand(request), kSettingsAck, usb::hid::Settings,
        [this, &request, &firstResponse](const QByteArray& report) {
            qCDebug(bar_) << "--- Received initial GET response";
            logMessagePackDataGlobal(this, QStringLiteral("RECEIVED_MULTIPACKET_FIRST"), report);
            const std::optional<QJsonObject> reply =
                barsettings::acceptReply(report, request, barsettings::isValidSettingsData);
            if (!reply)
                return false;
            firstResponse = *reply;
            if (firstResponse.contains(QLatin1String("crc")))
                qCDebug(bar_) << "Packet 1 received and validated - CRC:"
                              << QString::number(barsettings::uint32Of(firstResponse.value(QLatin1String("crc"))));
            return true;
        },
        m_timing.settingsGetReadMs, QStringLiteral("GET_SETTINGS_MULTIPACKET"));
    if (firstResponse.isEmpty())
        return {};

    // toInt gives 0 when total is missing or not a number, so a plain reply takes the short path.
    // A total of 1 does so too, and from 2 on the remaining packets are fetched.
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
    // Packet 1 is already in hand, and the ACK of one packet is what asks for the next. With a
    // total of 3, the ACK for 1 brings packet 2, the ACK for 2 brings packet 3, and the ACK for 3
    // is left to the step after the loop.
    barsettings::PacketReception reception(firstPacket, getSchemaVersion());
    // The reception ends at the first packet that does not come.
    while (reception.wantsMore()) {
        const int idx = reception.nextIndex();
        qCDebug(bar_) << "Sending ACK for packet" << idx - 1 << "and expecting packet" << idx << "in response";
        const bool came = hidGetWithRetry(
            createAckCommand_(reception.sequence(), idx - 1, reception.seqSet()), kSettingsAck, usb::hid::Settings,
            [this, &reception, idx](const QByteArray& report) {
                logMessagePackDataGlobal(this, QStringLiteral("RECEIVED_MULTIPACKET_%1").arg(idx), report);
                return reception.accept(report);
            },
            m_timing.settingsSetReadMs, QStringLiteral("ACK_PACKET_%1_GET_PACKET_%2").arg(idx - 1).arg(idx));
        if (!came)
            break;
    }
    // No packet follows the last one, so this ACK is written without waiting for a reply. A failed
    // write is logged and does not touch the settings already received.
    if (reception.finalAck())
        sendFinalPacketAck_(reception.sequence(), reception.total(), reception.seqSet());
    return reception.result().settings;
}

// ---- Settings write ---------------------------------------------------------

bool BarDevice::set_hidSettings_(const QJsonObject& settingsObject)
{
    confirmSchemaVersion();
    const QString version = getSchemaVersion();
    const bool ieee8021x = hasIeee8021x(settingsObject);
    if (ieee8021x)
        qCInfo(bar_) << "=== Sending 802.1x settings to device" << id() << "using schema version" << version << "===";
    else
        qCDebug(bar_) << "Setting HID settings using schema version" << version;

    // One sequence serves both the logged message and the reports made by prepareWrite, so the log
    // can be matched with what went out.
    const quint32 seq = QRandomGenerator::global()->generate();
    QJsonObject message = barsettings::envelope(QStringLiteral("set"), seq, version);
    message.insert(QStringLiteral("msg"), settingsObject);
    qCDebug(bar_) << "out variable content:";
    barsettings::logJson(message);

    // The path follows the message's size as compact JSON (prepareWrite).
    const barsettings::WritePlan plan = barsettings::prepareWrite(settingsObject, seq, version);
    qCDebug(bar_) << "SET message size:" << plan.messageSize << "bytes";
    if (ieee8021x)
        qCInfo(bar_) << "802.1x message size:" << plan.messageSize << "bytes";
    logSettingsContent_(QStringLiteral("SET"), settingsObject);

    // Stays false when the plan is neither multi-packet nor ok(): nothing is sent then, and the
    // caller gets a failure.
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

// An Outgoing pairs the bytes to send with the JSON they stand for. The report is written, and the
// message is what the reply is checked against.
bool BarDevice::set_hidSettings_SinglePacket_(const barsettings::Outgoing& message)
{
    const QString version = getSchemaVersion();
    qCDebug(bar_) << ">>> Single-packet SET settings (schema " << version << ")";
    bool success = false;
    hidGetWithRetry(
        toCommand(message.report), kSettingsAck, usb::hid::Settings,
        [&message, &success, &version](const QByteArray& report) {
            qCDebug(bar_) << "--- Single-packet SET settings ACK (schema " << version << ")";
            success = barsettings::acceptReply(report, message.message, barsettings::isValidSettingsData).has_value();
            return success;
        },
        m_timing.settingsSetReadMs, QStringLiteral("SET_SETTINGS_SINGLE_SCHEMA_%1").arg(version));
    return success;
}

// Sends the packets strictly in order, each one acknowledged before the next goes out. The first
// packet that uses up its attempts ends the write with false; packets accepted before it are not
// taken back by any message.
bool BarDevice::set_hidSettings_MultiPacket_(const QList<barsettings::Outgoing>& packets)
{
    qCDebug(bar_) << ">>> Multi-packet SET settings transmission initiated";
    qCDebug(bar_) << "Message split into" << packets.size() << "packets";
    // Declared outside both loops so that one object judges the replies of the whole transfer,
    // retries included.
    barsettings::PacketAcknowledgements acknowledgements;
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const barsettings::Outgoing& packet = packets.at(i);
        const qsizetype number = i + 1;
        bool packetSuccess = false;
        for (int attempt = 1; attempt <= kPacketAttempts && !packetSuccess; ++attempt) {
            if (attempt > 1)
                qCDebug(bar_) << "Retrying packet" << number << "attempt" << attempt;
            qCDebug(bar_) << "Sending packet" << number << "of" << packets.size() << "- CRC:"
                          << utils::hexNumber(barsettings::uint32Of(packet.message.value(QLatin1String("crc"))));
            qCDebug(bar_) << "Packet" << number << "JSON content:";
            barsettings::logJson(packet.message);
            packetSuccess = hidGetWithRetry(
                toCommand(packet.report), kSettingsAck, usb::hid::Settings,
                [&packet, &acknowledgements](const QByteArray& report) {
                    return acknowledgements.accept(report, packet.message);
                },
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
        // Equal settings end here without a signal, so writing back an unchanged value causes no
        // round of notifications.
        if (m_hidSettings == settingsObject)
            return;
        m_hidSettings = settingsObject;
    }
    // Emitted after the lock is released, since a directly connected slot may call hidSettings(),
    // which takes the same mutex.
    emit hidSettingsChanged(settingsObject);
}

// Unlike setHidSettings it has no equality check: the signal also tells listeners that a queued
// read or write has ended, even if the settings came out the same.
void BarDevice::storeHidSettings(const QJsonObject& settingsObject)
{
    {
        QMutexLocker locker(&m_stateMutex);
        m_hidSettings = settingsObject;
    }
    emit hidSettingsChanged(settingsObject);
}

void BarDevice::get_hidSettings()
{
    queueJob(Pool::Hid, [this]() -> Publication {
        const QJsonObject settingsObject = get_hidSettings_();
        return [this, settingsObject] { storeHidSettings(settingsObject); };
    });
}

void BarDevice::set_hidSettings(const QJsonObject& settingsObject)
{
    // The settings are captured by value, because the caller's object may be gone when the job
    // runs. A failed write returns an empty Publication, which leaves the property and its
    // listeners alone.
    queueJob(Pool::Hid, [this, settingsObject]() -> Publication {
        if (!set_hidSettings_(settingsObject))
            return {};
        return [this, settingsObject] { storeHidSettings(settingsObject); };
    });
}
