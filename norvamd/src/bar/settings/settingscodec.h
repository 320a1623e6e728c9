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

#include <cstdint>
#include <optional>
#include <vector>

struct msgpack_packer;
class QJsonArray;

namespace barsettings {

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
// The same rules appending to a msgpack-c packer, which they return: an
// object as a map, an array as an array, nested values in place.
msgpack_packer* packJsonObject(msgpack_packer* packer, const QJsonObject& object);
msgpack_packer* packJsonArray(msgpack_packer* packer, const QJsonArray& array);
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
// An envelope with a fresh random sequence number.
QJsonObject getSettingsCommandJson(const QString& type, const QString& version);
// The 1024-byte request report of `message`; empty (and logged) when the
// packed message does not fit one report. Nothing is ever cut.
QByteArray messageReport(const QJsonObject& message);
// The same report as the bytes the bar's exchanges write.
std::vector<uint8_t> getPreparedSettingsCommand(const QJsonObject& message);
// The object of a reply report, read from byte 1; empty when it does not decode.
QJsonObject decodeSettingsData(const QByteArray& report);

// The item at `path` of a settings object, its keys joined by "/"
// ("network/auth_mode"); each key is trimmed. A null value, with a warning,
// when a key is missing or the path goes on below a value that is no object.
QJsonValue findSettingsItem(const QJsonObject& settings, const QString& path);

// The host's acknowledgement of packet `idx` of the set `seqSet`; it asks the
// bar for packet idx + 1. Its "ver" is `version` as it stands.
QJsonObject ackMessage(quint32 seq, int idx, quint32 seqSet, const QString& version);

// The rules by which a reply is taken for what was sent. Each is the rule of
// one kind of exchange; the caller picks it. An empty message or reply is
// never taken. The packets of a write have a rule with a memory of its own
// (PacketAcknowledgements, settingstransfer.h).
//
// The reply's "seq" is the sent one's, 0, or absent (the reply then answers
// no other request).
bool sameSequence(const QJsonObject& sent, const QJsonObject& reply);
// A "get" or "set" of the settings: a reply of the same sequence, no "nack",
// a "resp" to a "get" and an "ack" to a "set" (any other sent type takes
// every reply but a "nack").
bool isValidSettingsData(const QJsonObject& request, const QJsonObject& reply);
// The host's ack of packet k of a read: packet k + 1 of the same set ("idx", "seq_set").
bool isRequestedPacket(const QJsonObject& ack, const QJsonObject& reply);

using ReplyRule = bool (*)(const QJsonObject& sent, const QJsonObject& reply);

// The reply object of `report` when `rule` takes it for `sent`, nothing
// otherwise. Only a taken reply may be used: a refused one is logged and dropped.
std::optional<QJsonObject> acceptReply(const QByteArray& report, const QJsonObject& sent, ReplyRule rule);

} // namespace barsettings
