// Logging of the bar's settings traffic. Settings objects reach the log only
// through `barsettings::redacted`; packed payloads only by their sizes and CRCs.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QString>

// Every line of the bar and of its settings channel.
Q_DECLARE_LOGGING_CATEGORY(bar_)
// Splitting, checking and joining of multi-packet transfers.
Q_DECLARE_LOGGING_CATEGORY(largePacket)

namespace barsettings {

// Whether a key names a secret by its name: it contains pass, secret, token,
// key, psk, private or cert, in any letter case.
bool isSecretKey(const QString& key);

// The one routine a settings object goes through before it is logged. A value
// is redacted by the role of its key, at any depth: every key of the 802.1X
// section (the "auth..." keys of "network", flattened "network__auth..."),
// whatever its name, and every key that isSecretKey names. Its value becomes
// "[REDACTED]", and the packed payload that a packet carries as text in "msg"
// shows as its length only.
QJsonValue redacted(const QJsonValue& value);

// `value` (an object or an array) redacted and written as indented JSON, one
// debug line per non-blank line.
void logJson(const QJsonValue& value);

// A summary of a settings object's top level under `label` ("GET", "SET"):
// sections by their sizes, other values as short text, secrets redacted.
void logSettingsContent(const QString& label, const QJsonObject& settings);

// A diagnostic dump of packed bytes: the first object as redacted JSON and,
// for a packet object, whether its slice matches its "crc".
void logMessagePackContent(const QString& operation, const QByteArray& packed);
// The dump above for a settings reply report (its MessagePack starts at byte 1).
void logReplyContent(const QString& operation, const QByteArray& report);

} // namespace barsettings
