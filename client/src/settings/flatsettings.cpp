/*
 * Turns nested JSON into one-level keys by recursion and rebuilds objects from such keys; array
 * indexes come back as member names, so the round trip yields an object where an array was.
 */
#include "settings/flatsettings.h"

#include <QJsonArray>
#include <QQmlPropertyMap>
#include <QStringList>

namespace utils {

namespace {

const QString kSeparator = QStringLiteral("__");

// Stores `value` under the path `parts[index...]` inside `object`, creating or replacing the levels on the way.
void insertPath(QJsonObject& object, const QStringList& parts, qsizetype index, const QJsonValue& value)
{
    const QString& name = parts.at(index);
    if (index == parts.size() - 1) {
        object.insert(name, value);
        return;
    }
    QJsonObject level = object.value(name).toObject(); // a missing member or one that is no object: a new level
    insertPath(level, parts, index + 1, value);
    // `level` is a copy, so the change reaches the parent only through this insert.
    object.insert(name, level);
}

} // namespace

void flattenJsonObject(const QJsonObject& json, QQmlPropertyMap& map, const QString& prefix)
{
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + kSeparator + it.key();
        const QJsonValue value = it.value();
        if (value.isObject()) {
            flattenJsonObject(value.toObject(), map, key);
        } else if (value.isArray()) {
            // For zones = [{"x":5}, 7] only zones__0__x = 5 is written: toObject() gives an empty
            // object for 7, yet its index still counts.
            const QJsonArray elements = value.toArray();
            for (qsizetype i = 0; i < elements.size(); ++i)
                flattenJsonObject(elements.at(i).toObject(), map, key + kSeparator + QString::number(i));
        } else {
            // contains() also matches at a deeper level, such as device__audio__gain.
            if (key.contains(QLatin1String("audio__")))
                map.insert(QStringLiteral("supports_audio_settings"), true);
            if (key.contains(QLatin1String("network__")))
                map.insert(QStringLiteral("supports_network_settings"), true);
            map.insert(key, value.toVariant());
        }
    }
}

QJsonObject unflattenedJsonObject(const QMap<QString, QVariant>& map)
{
    QJsonObject result;
    // With a = 1 and a__b = 2, a comes first and its number gives way to the object {"b":2}.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        insertPath(result, it.key().split(kSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive), 0,
                   QJsonValue::fromVariant(it.value()));
    return result;
}

} // namespace utils
