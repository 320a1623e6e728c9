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
// reply is judged against: by answersRequest for a write in one report, by
// acknowledgesPacket for a packet of a transfer.
struct Outgoing
{
    QJsonObject message;
    QByteArray report;
};

struct WritePlan
{
    QList<Outgoing> reports; // in sending order; empty when nothing can be sent
    bool multiPacket = false;
    qsizetype packedSize = 0; // of the whole "set" message
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// A write of `settings` as "set" message number `seq`: one report when the
// packed message fits one, else the packets of a transfer when `version`
// carries transfers, else nothing and an error. Each packet is sent only after
// the previous one was acknowledged.
WritePlan prepareWrite(const QJsonObject& settings, quint32 seq, const QString& version);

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
