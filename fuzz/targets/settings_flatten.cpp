// A settings object from the bar as the views bind to it: flattened into one
// map of joined member names, and nested again from that map when the views
// write it back. Whatever names the bar gives its members.
// Input: the settings object as MessagePack (what a settings reply's "msg" holds).
#include "bar/settings/settingscodec.h"
#include "fuzzsupport.h"
#include "settings/flatsettings.h"

#include <QQmlPropertyMap>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const barsettings::Unpacked unpacked = barsettings::unpack(fuzz::bytes(data, size));
    if (!unpacked.value.isObject())
        return 0;

    QQmlPropertyMap map;
    utils::flattenJsonObject(unpacked.value.toObject(), map);
    QMap<QString, QVariant> values;
    for (const QString& key : map.keys()) {
        const QVariant value = map.value(key);
        FUZZ_CHECK(value.typeId() != QMetaType::QJsonObject && value.typeId() != QMetaType::QJsonArray
                   && value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantList);
        values.insert(key, value);
    }
    utils::unflattenedJsonObject(values);
    return 0;
}
