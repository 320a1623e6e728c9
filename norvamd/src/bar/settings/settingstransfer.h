// Settings reads and writes as sequences of reports, for the device code that
// writes them and waits for the replies: what a write sends, and the reception
// of a read whose reply spans several packets. Nothing here keeps time or
// touches a device.
#pragma once

#include "bar/settings/largepackethandler.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace barsettings {

// One message and the 1024-byte report that carries it. `message` is what a
// reply is judged against: by isValidSettingsData for a write in one report, by
// PacketAcknowledgements for a packet of a transfer.
struct Outgoing
{
    QJsonObject message;
    QByteArray report;
};

struct WritePlan
{
    QList<Outgoing> reports; // in sending order; empty when nothing can be sent
    bool multiPacket = false;
    qsizetype messageSize = 0; // the whole "set" message as compact JSON, in bytes
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// A "set" message of this many bytes of compact JSON or more goes as packets
// to a bar whose schema carries them.
constexpr qsizetype MultiPacketThreshold = 1024;

// A write of `settings` as "set" message number `seq`. A bar whose `version`
// carries transfers gets packets when the message is MultiPacketThreshold
// bytes of compact JSON or more, or when its packed form does not fit one
// report; otherwise the message goes in one report. A message that fits no
// report of a bar without transfers is not sent at all: it is never cut. Each
// packet is sent only after the previous one was acknowledged.
WritePlan prepareWrite(const QJsonObject& settings, quint32 seq, const QString& version);

// The acknowledgements of one multi-packet write, packet after packet. Any
// "ack" ends its packet whatever "seq" and "idx" it carries: bars number their
// acknowledgements in their own ways (the packet's idx, counted from 0, the
// next packet expected, the total) or give them a sequence number of their
// own. Only an "ack" that is provably a late one is refused: once the bar has
// acknowledged every packet so far with that packet's own "idx", an "ack"
// naming one of those packets again answers an earlier copy of it.
class PacketAcknowledgements
{
public:
    // Whether `report` acknowledges `packet`, the next packet of the write.
    bool accept(const QByteArray& report, const QJsonObject& packet);

private:
    int m_acknowledged = 0;   // packets acknowledged so far
    bool m_echoesIdx = false; // each of them by an "ack" that named its own "idx"
};

struct ReadResult
{
    QJsonObject settings;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The reply of a settings read, from its accepted first reply on. A reply with
// a "total" of 2 or more is packet 1 of a set: each further packet is asked for
// by acknowledging the one before it (`nextAck`), and the reception ends at
// the first packet that does not come. Otherwise the reply's "msg" is the result.
class PacketReception
{
public:
    static constexpr int DefaultMaxPackets = 128;

    PacketReception(const QJsonObject& firstReply, const QString& version, int maxPackets = DefaultMaxPackets);

    bool spansPackets() const;
    // What every acknowledgement of this reception carries: the read's
    // sequence number as the bar repeats it, and the packet set.
    quint32 sequence() const { return m_seq; }
    quint32 seqSet() const { return m_seqSet; }
    int total() const { return m_total; }
    // Whether a packet is still to be fetched with `nextAck`.
    bool wantsMore() const;
    int nextIndex() const;
    // Acknowledges packet nextIndex() - 1, which asks for packet nextIndex().
    QJsonObject nextAck() const;
    // Takes a reply report; true when it is packet nextIndex() of this set.
    bool accept(const QByteArray& report);
    // The acknowledgement of the last packet, which nothing answers; there is
    // none before every packet came.
    std::optional<QJsonObject> finalAck() const;
    // The settings object, once every packet came.
    ReadResult result() const;

private:
    ReadResult reassembled() const;

    QJsonObject m_first;
    QString m_version;
    quint32 m_seq = 0;
    quint32 m_seqSet = 0;
    quint32 m_crcSet = 0;
    int m_total = 0;
    QList<LargePacketHandler::PacketInfo> m_packets;
    QString m_error;
};

} // namespace barsettings
