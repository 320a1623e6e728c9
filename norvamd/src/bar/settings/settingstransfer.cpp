/*
 * Plans a settings write as ready-made reports and rebuilds a settings read from its replies. A
 * write passes through prepareWrite; when it goes out as packets, PacketAcknowledgements judges
 * the reply to each one. A read is held by PacketReception, built from the first reply: the caller
 * alternates nextAck and accept while wantsMore holds, then uses finalAck and result. The packets
 * collected so far are the only progress kept, and both the next index and the next
 * acknowledgement derive from their number.
 */
#include "bar/settings/settingstransfer.h"

#include "bar/settings/settingscodec.h"
#include "bar/settings/settingslogging.h"
#include "core/logging.h"

#include <QJsonDocument>

namespace barsettings {

namespace {

// Pairs the critical log line with an empty settings object, so a failed reassembly never hands
// out partial data.
ReadResult failure(const QString& error)
{
    qCCritical(bar_).noquote() << error;
    return {{}, error};
}

} // namespace

WritePlan prepareWrite(const QJsonObject& settings, quint32 seq, const QString& version)
{
    WritePlan plan;
    const QString msgKey = QStringLiteral("msg");
    const QJsonObject setEnvelope = envelope(QStringLiteral("set"), seq, version);
    QJsonObject message = setEnvelope;
    message.insert(msgKey, settings);
    plan.messageSize = QJsonDocument(message).toJson(QJsonDocument::Compact).size();
    // Packed once for both routes: placed under "msg" for a single report, or split on its own
    // into packets, which therefore carry the settings without the envelope.
    const QByteArray packedSettings = pack(settings);
    const QByteArray packedMessage = packWith(setEnvelope, msgKey, packedSettings);
    const bool fitsOneReport = packedMessage.size() <= MaxPackedSize;

    // The JSON size counts only for versions that carry transfers. There, 1024 bytes go as packets
    // even if the packed form would fit one report, while 1023 bytes do so only if it would not.
    plan.multiPacket = carriesMultiPacket(version) && (plan.messageSize >= MultiPacketThreshold || !fitsOneReport);
    if (!plan.multiPacket) {
        if (fitsOneReport) {
            plan.reports.append({message, requestReport(packedMessage)});
        } else {
            plan.error = QStringLiteral("Settings message of %1 bytes does not fit one report, and schema version "
                                        "\"%2\" takes no multi-packet transfer")
                             .arg(packedMessage.size())
                             .arg(version);
            qCCritical(bar_).noquote() << plan.error;
        }
        return plan;
    }
    // Read back from the envelope, so that packets and a single message cannot differ in their
    // type.
    const QString type = setEnvelope.value(QLatin1String("type")).toString();
    for (const LargePacketHandler::PacketInfo& packet : LargePacketHandler::splitPacked(packedSettings)) {
        const QJsonObject packetMessage = LargePacketHandler::packetToJson(packet, type, version, seq);
        plan.reports.append({packetMessage, messageReport(packetMessage)});
    }
    return plan;
}

bool PacketAcknowledgements::accept(const QByteArray& report, const QJsonObject& packet)
{
    const QJsonObject reply = decodeSettingsData(report);
    const int idx = packet.value(QLatin1String("idx")).toInt();
    const QString type = reply.value(QLatin1String("type")).toString();
    if (type == QLatin1String("nack")) {
        qCWarning(bar_) << "Packet" << idx << "rejected - will retry";
        return false;
    }
    if (type != QLatin1String("ack")) {
        qCWarning(bar_) << "Unexpected response type:" << type;
        return false;
    }
    const QJsonValue named = reply.value(QLatin1String("idx"));
    // A missing or non-numeric "idx" becomes -1, which neither matches a packet nor counts as a
    // late one.
    const double namedIdx = named.isDouble() ? named.toDouble() : -1;
    // With packets 1 and 2 acknowledged as 1 and 2, an "ack" naming 2 while packet 3 waits is
    // refused; one naming 3, 4 or 0 is taken.
    if (m_echoesIdx && namedIdx >= 1 && namedIdx < idx) {
        qCWarning(bar_) << "Packet" << idx << "- ignoring a late ack of packet" << named.toInt();
        return false;
    }
    // Only the first acknowledgement can set the flag, and one mismatch clears it for the rest of
    // the write. A bar that answers packet 1 with 0 leaves it false, so its later "ack" 1 for
    // packet 2 is accepted.
    m_echoesIdx = namedIdx == idx && (m_echoesIdx || m_acknowledged == 0);
    ++m_acknowledged;
    qCDebug(bar_) << "Packet" << idx << "acknowledged";
    return true;
}

PacketReception::PacketReception(const QJsonObject& firstReply, const QString& version, int maxPackets)
    : m_first(firstReply)
    , m_version(version)
    , m_seq(sequenceOf(firstReply))
    , m_seqSet(uint32Of(firstReply.value(QLatin1String("seq_set"))))
    , m_crcSet(uint32Of(firstReply.value(QLatin1String("crc_set"))))
    , m_total(firstReply.value(QLatin1String("total")).toInt())
{
    if (!spansPackets())
        return;
    // Refused before a packet is stored; the error also makes wantsMore false, so no further
    // packet is requested.
    if (m_total > maxPackets) {
        m_error = QStringLiteral("Multi-packet response announces %1 packets, more than the %2 a settings message can take")
                      .arg(m_total)
                      .arg(maxPackets);
        qCCritical(bar_).noquote() << m_error;
        return;
    }
    qCDebug(bar_) << "=== Multi-Packet Reassembly Process ===";
    qCDebug(bar_) << "Receiving multi-packet response - seq_set:" << m_seqSet;
    qCDebug(bar_) << "total packets:" << m_total << "original seq:" << m_seq;
    qCDebug(bar_) << "Expected final CRC_SET:" << m_crcSet;
    // The first reply is itself packet 1, so nextIndex starts at 2.
    m_packets.append(LargePacketHandler::packetFromJson(firstReply));
}

bool PacketReception::spansPackets() const
{
    return m_total >= 2;
}

bool PacketReception::wantsMore() const
{
    return m_error.isEmpty() && spansPackets() && m_packets.size() < m_total;
}

int PacketReception::nextIndex() const
{
    return static_cast<int>(m_packets.size()) + 1;
}

QJsonObject PacketReception::nextAck() const
{
    return ackMessage(m_seq, nextIndex() - 1, m_seqSet, m_version);
}

bool PacketReception::accept(const QByteArray& report)
{
    if (!wantsMore())
        return false;
    // Judged against the same acknowledgement that asked for the packet, since nextAck changes
    // only when a packet is appended. A refused report changes nothing, and the caller may go on
    // waiting.
    const std::optional<QJsonObject> packet = acceptReply(report, nextAck(), isRequestedPacket);
    if (!packet)
        return false;
    m_packets.append(LargePacketHandler::packetFromJson(*packet));
    return true;
}

std::optional<QJsonObject> PacketReception::finalAck() const
{
    if (!m_error.isEmpty() || !spansPackets() || wantsMore())
        return std::nullopt;
    return ackMessage(m_seq, m_total, m_seqSet, m_version);
}

ReadResult PacketReception::result() const
{
    // Must come first: an error makes wantsMore false, so a refused total would otherwise go on to
    // reassembly with no packets.
    if (!m_error.isEmpty())
        return {{}, m_error};
    if (!spansPackets()) {
        const QJsonValue msg = m_first.value(QLatin1String("msg"));
        if (!msg.isObject())
            return {{}, QStringLiteral("The reply carries no settings object")};
        return {msg.toObject(), {}};
    }
    if (wantsMore())
        return failure(QStringLiteral("Multi-packet response incomplete: packet %1 of %2 never came").arg(nextIndex()).arg(m_total));
    return reassembled();
}

ReadResult PacketReception::reassembled() const
{
    const QByteArray fullMessage = LargePacketHandler::reassembleMessage(m_packets);
    // The CRC covers the joined packed bytes and is checked before unpacking, so damaged data is
    // not parsed.
    if (!LargePacketHandler::validateMessageCRC(fullMessage, m_crcSet))
        return failure(QStringLiteral("Multi-packet message CRC validation failed"));
    qCDebug(bar_) << "Multi-packet GET response successfully reassembled -" << fullMessage.size() << "bytes total";

    const Unpacked unpacked = unpack(fullMessage);
    if (!unpacked.error.isEmpty())
        return failure(QStringLiteral("Failed to unpack MessagePack data: ") + unpacked.error);
    if (!unpacked.value.isObject())
        return failure(QStringLiteral("Reassembled message is not a settings object"));

    qCDebug(bar_) << "=== Final Reassembled JSON Content ===";
    logJson(unpacked.value);
    qCDebug(bar_) << "=== End Final JSON Content ===";
    qCDebug(bar_) << "=== Multi-Packet Reassembly Complete ===";
    return {unpacked.value.toObject(), {}};
}

} // namespace barsettings
