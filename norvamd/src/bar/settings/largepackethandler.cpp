/*
 * Carries a settings message too large for one packet as a numbered set of packets, and puts such
 * a set back together. On the way out the packed bytes are cut into chunks, each with its own
 * CRC-32, its position and the set's shared number, count and full CRC, and each packet then
 * becomes a JSON object with its chunk in Base64. On the way back packets are parsed one by one,
 * and reassembly checks the set for consistency and gaps, orders it and verifies each chunk before
 * joining. Parsing itself rejects nothing: a bad field becomes a value for the later checks to
 * judge. No packets are kept between calls.
 */
#include "bar/settings/largepackethandler.h"

#include "bar/settings/settingscodec.h"
#include "core/logging.h"
#include "qtutils.h"

#include <QRandomGenerator>

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace {

// A CRC field: a number (truncated toward zero) or hexadecimal text.
uint32_t crcField(const QJsonValue& value, const char* warning, int idx)
{
    if (value.isDouble()) {
        const double number = std::trunc(value.toDouble());
        // The range is tested before the cast because converting an out-of-range double to an
        // unsigned integer is undefined in C++. 4294967295.7 truncates to 4294967295 and is kept,
        // while 4294967296, -1 and NaN give 0.
        return number >= 0 && number <= 4294967295.0 ? static_cast<uint32_t>(number) : 0;
    }
    // Text that is not hexadecimal, or exceeds 32 bits, makes toUInt return 0 without the warning
    // below, which is for other JSON types and a missing field.
    if (value.isString())
        return value.toString().toUInt(nullptr, 16);
    qCWarning(largePacket) << warning << idx;
    return 0;
}

} // namespace

QList<LargePacketHandler::PacketInfo> LargePacketHandler::splitMessage(const QJsonObject& settings)
{
    return splitPacked(barsettings::pack(settings));
}

QList<LargePacketHandler::PacketInfo> LargePacketHandler::splitPacked(const QByteArray& message)
{
    const qsizetype size = message.size();
    // Division rounded up: exactly PacketDataSize bytes give 1 packet, one byte more gives 2, and
    // an empty message gives 0 and so an empty list.
    const int total = static_cast<int>((size + PacketDataSize - 1) / PacketDataSize);
    // One random number for the whole set, cut to 32 bits; validatePacketSequence compares it to
    // keep packets of different messages apart.
    const uint32_t seqSet = QRandomGenerator64::global()->generate();
    const uint32_t crcSet = calculateCRC32(message);
    qCDebug(largePacket) << "Splitting message -" << "size:" << size << "packets:" << total << "seq_set:" << seqSet
                         << "full CRC:" << utils::hexNumber(crcSet);

    QList<PacketInfo> packets;
    packets.reserve(total);
    for (int i = 0; i < total; ++i) {
        PacketInfo packet;
        // Positions count from 1, and validatePacketSequence looks for 1 to total, so both must
        // change together.
        packet.idx = i + 1;
        packet.total = total;
        packet.seq_set = seqSet;
        packet.crc_set = crcSet;
        // mid() stops at the end of the message, so the last chunk may be shorter. The index is
        // widened first so that the offset is not computed in int.
        packet.data = message.mid(static_cast<qsizetype>(i) * PacketDataSize, PacketDataSize);
        packet.crc = calculateCRC32(packet.data);
        qCDebug(largePacket) << "Created packet" << packet.idx << "- size:" << packet.data.size() << "- CRC:" << utils::hexNumber(packet.crc);
        packets.append(packet);
    }
    return packets;
}

// The 32-bit fields are widened to qint64 so that values above 2147483647 stay positive numbers in
// the JSON. `seq` comes from the caller and is separate from seq_set, which the packets of one
// message share.
QJsonObject LargePacketHandler::packetToJson(const PacketInfo& packet, const QString& type, const QString& version, uint32_t seq)
{
    return QJsonObject{
        {QStringLiteral("ver"), version},
        {QStringLiteral("seq"), static_cast<qint64>(seq)},
        {QStringLiteral("type"), type},
        {QStringLiteral("idx"), packet.idx},
        {QStringLiteral("total"), packet.total},
        {QStringLiteral("seq_set"), static_cast<qint64>(packet.seq_set)},
        {QStringLiteral("crc"), static_cast<qint64>(packet.crc)},
        {QStringLiteral("crc_set"), static_cast<qint64>(packet.crc_set)},
        {QStringLiteral("msg"), encodeBase64(packet.data)},
    };
}

LargePacketHandler::PacketInfo LargePacketHandler::packetFromJson(const QJsonObject& object)
{
    PacketInfo packet;
    // Read first because the CRC warnings below name the packet by it. A missing or non-numeric
    // idx becomes 0, which matches no position of a set.
    packet.idx = object.value(QLatin1String("idx")).toInt();
    packet.total = object.value(QLatin1String("total")).toInt();
    packet.seq_set = barsettings::uint32Of(object.value(QLatin1String("seq_set")));
    packet.crc = crcField(object.value(QLatin1String("crc")), "Invalid CRC value type in JSON for packet", packet.idx);
    packet.crc_set = crcField(object.value(QLatin1String("crc_set")), "Invalid CRC_SET value type in JSON for packet", packet.idx);
    packet.data = decodeBase64(object.value(QLatin1String("msg")).toString());
    qCDebug(largePacket) << "Parsed packet" << packet.idx << "- CRC:" << utils::hexNumber(packet.crc) << "- CRC_SET:" << utils::hexNumber(packet.crc_set);
    return packet;
}

void LargePacketHandler::initializeCRC32Table()
{
    // A static local is initialized once, even with several threads calling, so the table request
    // and its log line happen on the first CRC and later calls pass straight through.
    static const bool initialized = [] {
        get_crc_table();
        qCDebug(largePacket) << "CRC32 table initialized";
        return true;
    }();
    Q_UNUSED(initialized);
}

// As a reference value, the nine ASCII bytes "123456789" give 0xCBF43926; empty data gives 0.
uint32_t LargePacketHandler::calculateCRC32(const QByteArray& data)
{
    initializeCRC32Table();
    // zlib's CRC-32 is the same function (reflected 0xEDB88320, all ones in and out).
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

QString LargePacketHandler::encodeBase64(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

QByteArray LargePacketHandler::decodeBase64(const QString& text)
{
    // By default fromBase64 skips characters outside the alphabet instead of failing, so damaged
    // text yields other bytes, left for the packet's CRC check to notice.
    return QByteArray::fromBase64(text.toUtf8());
}

bool LargePacketHandler::validatePacketSequence(const QList<PacketInfo>& packets)
{
    if (packets.isEmpty())
        return false;
    // The first packet serves as the yardstick; the list may be in any order, since these three
    // fields are equal throughout a set.
    const PacketInfo& reference = packets.first();
    for (const PacketInfo& packet : packets) {
        if (packet.total != reference.total || packet.seq_set != reference.seq_set || packet.crc_set != reference.crc_set) {
            qCWarning(largePacket) << "Packet sequence validation failed -" << "packet" << packet.idx << "has inconsistent metadata";
            return false;
        }
    }
    // Looks for each position in turn, so with total 3 and packets 3 and 1 the search stops at 2
    // and the set is refused.
    for (int idx = 1; idx <= reference.total; ++idx) {
        const bool present = std::any_of(packets.cbegin(), packets.cend(), [idx](const PacketInfo& p) { return p.idx == idx; });
        if (!present) {
            qCWarning(largePacket) << "Missing packet" << idx << "in sequence";
            return false;
        }
    }
    qCDebug(largePacket) << "Packet sequence validated -" << packets.size() << "packets, seq_set:" << reference.seq_set;
    return true;
}

bool LargePacketHandler::validatePacketCRC(const PacketInfo& packet)
{
    const uint32_t actual = calculateCRC32(packet.data);
    if (actual == packet.crc)
        return true;
    qCWarning(largePacket) << "Packet" << packet.idx << "CRC validation failed -" << "expected:" << utils::hexNumber(packet.crc)
                           << "actual:" << utils::hexNumber(actual);
    return false;
}

bool LargePacketHandler::validateMessageCRC(const QByteArray& message, uint32_t expectedCrc)
{
    const uint32_t actual = calculateCRC32(message);
    const bool match = actual == expectedCrc;
    qCDebug(largePacket) << "Message CRC validation -" << "expected:" << utils::hexNumber(expectedCrc) << "actual:" << utils::hexNumber(actual)
                         << "result:" << (match ? "PASS" : "FAIL");
    return match;
}

// Failure is reported as an empty array, with nothing of a partly joined message returned. Each
// chunk is checked against its own CRC here; comparing the joined bytes with crc_set is the
// separate step validateMessageCRC.
QByteArray LargePacketHandler::reassembleMessage(const QList<PacketInfo>& packets)
{
    if (packets.isEmpty()) {
        qCWarning(largePacket) << "Cannot reassemble - no packets provided";
        return {};
    }
    if (!validatePacketSequence(packets)) {
        qCWarning(largePacket) << "Cannot reassemble - invalid packet sequence";
        return {};
    }
    // Sorts a copy, since the caller's list is const and may hold the packets in order of arrival:
    // 3, 1, 2 is joined as 1, 2, 3.
    QList<PacketInfo> sortedPackets = packets;
    std::sort(sortedPackets.begin(), sortedPackets.end(), [](const PacketInfo& a, const PacketInfo& b) { return a.idx < b.idx; });

    QByteArray fullMessage;
    for (const PacketInfo& packet : sortedPackets) {
        if (!validatePacketCRC(packet)) {
            qCWarning(largePacket) << "Packet" << packet.idx << "failed CRC validation";
            return {};
        }
        fullMessage.append(packet.data);
    }
    qCDebug(largePacket) << "Reassembled message -" << "total size:" << fullMessage.size() << "from" << packets.size() << "packets";
    return fullMessage;
}
