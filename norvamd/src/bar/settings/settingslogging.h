// Logging of the bar's settings traffic. Settings objects reach the log only
// through `barsettings::redacted` (norvamd/settingsredaction.h); packed
// payloads only by their sizes and CRCs.
#pragma once

#include "norvamd/settingsredaction.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QString>

namespace barsettings {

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
