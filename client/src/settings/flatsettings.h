// Device settings as the views bind to them: nested JSON objects flattened into one-level maps whose keys join the
// member names with "__" ("network__ip"; an array element adds its index as a level), and back.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

class QQmlPropertyMap;

namespace utils {

// Writes every leaf of `json` into `map` under its joined key (below `prefix`, empty at the top). Entries of `map`
// that `json` does not name keep their values. Arrays contribute only their object elements. A leaf whose key holds
// "audio__" or "network__" also sets "supports_audio_settings" or "supports_network_settings" to true.
void flattenJsonObject(const QJsonObject& json, QQmlPropertyMap& map, const QString& prefix = {});

// The nested object that the joined keys of `map` describe; keys are taken in ascending order, later paths
// overwriting earlier ones where they meet.
QJsonObject unflattenedJsonObject(const QMap<QString, QVariant>& map);

} // namespace utils
