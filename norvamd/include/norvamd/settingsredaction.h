// The one redaction routine of the bar's settings: a settings object goes
// through it before it reaches a log, in the device library and in the program.
#pragma once

#include <QJsonValue>
#include <QString>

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

} // namespace barsettings
