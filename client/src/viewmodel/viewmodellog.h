// The view model's log lines beyond its category ("dvm_", logging/applogcategories.h): settings objects as JSON, and
// the few diagnostic traces that go to standard error whatever the logging rules say.
#pragma once

#include <QJsonObject>
#include <QString>

class AppSettingsManager;

// One debug line to "dvm_": `label`, ":" and `json` with its secrets (passwords, keys, certificates) redacted,
// indented when the user asked for pretty-printed JSON (`settings` null: compact).
void logPrettyPrintedJson(const QString& label, const QJsonObject& json, const AppSettingsManager* settings);

// `line` and a line break on standard error.
void traceLine(const QString& line);
