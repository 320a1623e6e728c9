// The emulated bar's settings side: the store behind the settings interface
// (usage page 0xFFAA), answering "get" and "set" messages. Written from the
// wire format with its own MessagePack and CRC-32 (zlib) code:
//
//   host -> bar   0x30, one MessagePack map, 0xFF fill to 1024 bytes
//   bar -> host   0x31, one MessagePack map, 0xFF fill to 1024 bytes
//
// A "set" carries the members it changes, nested as the settings are: the bar
// takes them into its store member by member and keeps the rest.
// A message of a later schema than the bar's ("ver") is refused with a "nack".
// Schema "1.0.0" answers in one report. Schema "1.1.0" sends a settings reply
// that does not fit one report as packets of 512 packed bytes ("idx", "total",
// "seq_set", "crc", "crc_set", Base64 "msg"), the next one for each host "ack"
// that names the one before, nothing for the ack of the last; it also takes a
// "set" as such packets, acknowledging each with its "idx" and "seq", or in
// one of the other ways bars number their acknowledgements (AckStyle).
#pragma once

#include "hidbus.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>

namespace emu {

class BarSettings
{
public:
    // Faults for one request each, taken in order by the next requests.
    struct ReplyFault
    {
        int delayMs = 0;      // on top of the reply delay
        bool nack = false;    // "nack" in place of the answer
        bool wrongSeq = false;
        bool silent = false;
        // A late answer, counted in the host's requests: it waits for this many
        // further requests and comes right after the answer to the last of them,
        // as from a bar so slow that the host gave up its wait and wrote again.
        int afterRequests = 0;
    };
    enum class PacketFault
    {
        None,
        RepeatPrevious, // answer the ack of packet n with packet n again
        Foreign,        // answer it with packet n + 1 of another set
    };

    // What the "ack" of a packet of a write carries.
    enum class AckStyle
    {
        Echo,         // the packet's "idx" and "seq"
        ZeroBased,    // the packet's "idx" counted from 0
        NextExpected, // the "idx" of the packet the bar expects next
        Total,        // the transfer's "total" as "idx"
        OwnSeq,       // the packet's "idx" and a "seq" of the bar's own
        NoIdx,        // the packet's "seq" and no "idx"
    };

    explicit BarSettings(const QString& schemaVersion = QStringLiteral("1.1.0"));

    // The reports the bar sends back for one written report.
    QList<Report> handle(const QByteArray& written);

    void setSettings(const QJsonObject& settings);
    QJsonObject settings() const;
    // A member sent as MessagePack bin beside the stored settings.
    void setBinaryMember(const QString& key, const QByteArray& bytes);

    // Every message the bar could read, in order of arrival.
    QList<QJsonObject> received() const;
    // Completed multi-packet writes taken into the store.
    int completedWrites() const;

    // Fault switches.
    void setSilent(bool silent);
    void setReplyDelay(int ms);
    void queueReplyFaults(const QList<ReplyFault>& faults);
    void nackNext(int count);
    void setPacketFaultOnce(PacketFault fault);
    // Packet `idx` of every settings reply carries a wrong "crc".
    void setCorruptPacketCrc(std::optional<int> idx);
    // Every reply ends with the integer -1, so its MessagePack ends with 0xFF.
    void setTrailingMinusOne(bool on);
    // Fractional numbers go as float 32.
    void setFloat32(bool on);
    // Packet replies announce this "total".
    void setAnnouncedTotal(std::optional<int> total);
    void setAckStyle(AckStyle style);

private:
    struct OutgoingTransfer
    {
        quint32 seq = 0;
        quint32 seqSet = 0;
        quint32 crcSet = 0;
        QList<QByteArray> slices;
    };
    struct IncomingTransfer
    {
        quint32 seqSet = 0;
        int total = 0;
        quint32 crcSet = 0;
        QList<QByteArray> slices;
    };

    QList<Report> answer(const QJsonObject& message, const ReplyFault& fault);
    QList<Report> answerGet(const QJsonObject& message, const ReplyFault& fault);
    QList<Report> answerSet(const QJsonObject& message, const ReplyFault& fault);
    QList<Report> answerSetPacket(const QJsonObject& message, const ReplyFault& fault);
    QList<Report> answerAck(const QJsonObject& message, const ReplyFault& fault);
    QByteArray packedSettings() const;
    QByteArray packetReply(const OutgoingTransfer& transfer, int idx, quint32 seqSet, const ReplyFault& fault) const;
    // A reply map: "msg" (already packed) first when given, then `fields`.
    QByteArray encode(const QList<QPair<QString, QJsonValue>>& fields, const QByteArray& packedMsg, const ReplyFault& fault) const;
    QList<Report> toReports(const QByteArray& packed, const ReplyFault& fault) const;
    QList<Report> shortReply(const QString& type, quint32 seq, const ReplyFault& fault, std::optional<int> idx = {}) const;
    QList<Report> packetAck(quint32 seq, int idx, const ReplyFault& fault);
    ReplyFault takeFault();

    mutable std::mutex m_mutex;
    QString m_version;
    QJsonObject m_settings;
    QList<QPair<QString, QByteArray>> m_binaryMembers;
    QList<QJsonObject> m_received;
    std::optional<OutgoingTransfer> m_outgoing;
    std::optional<IncomingTransfer> m_incoming;
    int m_completedWrites = 0;
    quint32 m_nextSeqSet = 0x5e70000;

    bool m_silent = false;
    int m_replyDelayMs = 0;
    std::deque<ReplyFault> m_faults;
    // Answers held back by ReplyFault::afterRequests: the requests each still waits for.
    QList<QPair<int, QList<Report>>> m_lateAnswers;
    PacketFault m_packetFault = PacketFault::None;
    std::optional<int> m_corruptCrcIdx;
    bool m_trailingMinusOne = false;
    bool m_float32 = false;
    std::optional<int> m_announcedTotal;
    AckStyle m_ackStyle = AckStyle::Echo;
    quint32 m_ownSeq = 0xb0000;
};

} // namespace emu
