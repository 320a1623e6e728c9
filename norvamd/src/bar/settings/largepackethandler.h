// Multi-packet settings transfers: a packed settings message cut into slices of
// at most 512 bytes, each sent as a packet object guarded by the CRC-32 of its
// slice and of the whole message, and the checks that put them back together.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

class LargePacketHandler
{
public:
    static constexpr int PacketDataSize = 512;

    struct PacketInfo
    {
        int idx = 0;          // 1 to total
        int total = 0;
        uint32_t seq_set = 0; // shared by every packet of one transfer
        uint32_t crc = 0;     // of `data`
        uint32_t crc_set = 0; // of the whole message
        QByteArray data;
    };

    LargePacketHandler() = delete;

    // Packs `settings` and cuts it into packets with a fresh random seq_set.
    static QList<PacketInfo> splitMessage(const QJsonObject& settings);
    // Cuts an already packed message.
    static QList<PacketInfo> splitPacked(const QByteArray& message);

    // The packet object: "ver", "seq", "type", "idx", "total", "seq_set",
    // "crc", "crc_set" and "msg" (the slice in Base64).
    static QJsonObject packetToJson(const PacketInfo& packet, const QString& type, const QString& version, uint32_t seq);
    // Reads a packet object; a field that is missing or unreadable stays 0 (or empty).
    static PacketInfo packetFromJson(const QJsonObject& object);

    // CRC-32 as zlib and IEEE 802.3 define it; 0 for no bytes.
    static uint32_t calculateCRC32(const QByteArray& data);
    // Readies the CRC-32 table (zlib's) once per process; calculateCRC32
    // calls it first.
    static void initializeCRC32Table();
    static QString encodeBase64(const QByteArray& data);
    // Lenient: characters outside the alphabet are skipped.
    static QByteArray decodeBase64(const QString& text);

    // Same total, seq_set and crc_set throughout, and every index from 1 to total present.
    static bool validatePacketSequence(const QList<PacketInfo>& packets);
    static bool validatePacketCRC(const PacketInfo& packet);
    static bool validateMessageCRC(const QByteArray& message, uint32_t expectedCrc);
    // The slices joined in index order; empty when the set or a slice is unsound.
    static QByteArray reassembleMessage(const QList<PacketInfo>& packets);
};
