// The bar's settings messages: JSON objects packed as MessagePack behind one
// report byte in 1024-byte HID reports, and the rule that accepts a reply.
//
// A request report is 0x30, the packed message (at most 1023 bytes) and 0xFF
// fill; a reply report is 0x31, one packed object and whatever follows it.
// Every message carries "ver", "seq" (an unsigned 32-bit number) and "type"
// ("get", "set", "resp", "ack" or "nack").
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace settings {

constexpr int ReportSize = 1024;
constexpr int MaxPackedSize = ReportSize - 1;
constexpr char RequestReportId = 0x30;
constexpr char ReplyReportId = 0x31;

// The schema version whose bars take and send settings as packet transfers.
QString multiPacketVersion();
bool carriesMultiPacket(const QString& version);

// MessagePack form of a JSON object: keys in the object's (sorted) order, whole
// numbers as the shortest integer, other numbers as float 64.
QByteArray pack(const QJsonObject& object);
// `object` packed with one more member whose value is packed already.
QByteArray packWith(const QJsonObject& object, const QString& key, const QByteArray& packedValue);

// The 1024-byte request report around a packed message; empty when it is
// longer than MaxPackedSize.
QByteArray requestReport(const QByteArray& packed);

// The first MessagePack object of some bytes, as a JSON value. What follows
// the object is ignored; `size` is the number of bytes it took.
struct Unpacked
{
    QJsonValue value;
    qsizetype size = 0;
    QString error; // empty on success
};
Unpacked unpack(const char* data, qsizetype length);
Unpacked unpack(const QByteArray& bytes);

// A number of a message as an unsigned 32-bit value; 0 when missing, not a
// whole number or out of range.
quint32 uint32Of(const QJsonValue& value);
quint32 sequenceOf(const QJsonObject& message);

// {"ver", "seq", "type"}; an empty version gives "1.0.0".
QJsonObject envelope(const QString& type, quint32 seq, const QString& version);

// The host's acknowledgement of packet `idx` of the set `seqSet`; it asks the
// bar for packet idx + 1. Its "ver" is `version` as it stands.
QJsonObject ackMessage(quint32 seq, int idx, quint32 seqSet, const QString& version);

// The reply object of `report` when it answers `sent`, nothing otherwise.
// Only an accepted reply may be used: a rejected one is logged and dropped.
std::optional<QJsonObject> acceptReply(const QJsonObject& sent, const QByteArray& report);

} // namespace settings

// An envelope with a fresh random sequence number.
QJsonObject getSettingsCommandJson(const QString& type, const QString& version);

// The 1024-byte request report of `message`; empty (and logged) when the packed
// message does not fit one report. Nothing is ever cut.
QByteArray getPreparedSettingsCommand(const QJsonObject& message);

// The object of a reply report, read from byte 1; empty when it does not decode.
QJsonObject decodeSettingsData(const QByteArray& report);

// Whether the reply `rx` answers the message `tx`:
// - a reply whose "seq" is neither `tx`'s nor 0 (or absent) is refused, and so is a "nack";
// - "get" wants "resp", "set" wants "ack";
// - a packet of a transfer ("set" with "idx") wants an "ack" naming no other packet;
// - a host "ack" of packet k wants packet k + 1 of the same set ("idx", "seq_set").
bool isValidSettingsData(const QJsonObject& tx, const QJsonObject& rx);
