/*
 * Turns the JSON of deviceinfo.json into a table of product rules and derives a short name for
 * products the table does not name. load() reads the file and passes its bytes to parse(), which
 * takes each key through a small typed reader. A reader gives nullopt for a missing key or another
 * JSON type, so the caller decides between failing and leaving the field as it was. Only
 * supported_vids is required; a problem with another key costs a log line.
 */
#include "norvamd/deviceinfotable.h"

#include "core/logging.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Each element as a string: anything else becomes an empty string.
std::optional<QStringList> stringList(const QJsonObject& root, const QString& key)
{
    const QJsonValue value = root.value(key);
    // A missing key gives an undefined value, so this one test covers both absence and a wrong
    // type. An empty array passes and gives an empty list, not nullopt.
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : value.toArray())
        list.append(element.toString());
    return list;
}

std::optional<QMap<QString, QString>> stringMap(const QJsonObject& root, const QString& key)
{
    const QJsonValue value = root.value(key);
    if (!value.isObject())
        return std::nullopt;
    // Kept in a local because begin() and end() must come from the same object, which two
    // toObject() calls would not give.
    const QJsonObject object = value.toObject();
    QMap<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toString());
    return map;
}

std::optional<QString> string(const QJsonObject& root, const QString& key)
{
    const QJsonValue value = root.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Family name to its products: a family that is not a list has none.
std::optional<QMap<QString, QStringList>> stringListMap(const QJsonObject& root, const QString& key)
{
    const QJsonValue value = root.value(key);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    QMap<QString, QStringList> map;
    // The inner object stands in for the root, so stringList() looks up the family as its key:
    // {"a": ["1"], "b": 5} gives a one product and b an empty list.
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), stringList(object, it.key()).value_or(QStringList()));
    return map;
}

// Reads the product rules, each optional: a missing one (or one of another
// JSON type) answers "no" for every product, with a warning.
template <typename Value>
void readRule(const QJsonObject& root, const char* key, Value& into,
              std::optional<Value> (*read)(const QJsonObject&, const QString&))
{
    if (auto value = read(root, QLatin1String(key)))
        into = std::move(*value);
    else
        qCWarning(ctrl).noquote() << "Couldn't find" << key << "in deviceinfo.json";
}

// readRule() deduces one Value type from both the field and the reader, so a reader that does not
// fit its field fails to compile.
void readProductRules(const QJsonObject& root, DeviceInfoTable& table)
{
    readRule(root, "blacklistedPids", table.blacklistedPids, stringList);
    readRule(root, "bar_families", table.barFamilies, stringListMap);
    readRule(root, "camera_image_families", table.cameraImageFamilies, stringList);
    readRule(root, "audio_only_bar_pids", table.audioOnlyBarPids, stringList);
    readRule(root, "fencing_pids", table.fencingPids, stringList);
    readRule(root, "minor_version_pids", table.minorVersionPids, stringList);
    readRule(root, "fixed_audio_source_pids", table.fixedAudioSourcePids, stringList);
    readRule(root, "fixed_audio_source_names", table.fixedAudioSourceNames, stringList);
    readRule(root, "people_count_names", table.peopleCountNames, stringList);
    readRule(root, "bin_firmware_only_names", table.binFirmwareOnlyNames, stringList);
    readRule(root, "bar_names", table.barNames, stringList);
    readRule(root, "bootloader_id", table.bootloaderId, string);
    readRule(root, "audio_update_vid_pid", table.audioUpdateVidPid, string);
    readRule(root, "diagnostics_vendor", table.diagnosticsVendor, string);
    readRule(root, "diagnostics_names", table.diagnosticsNames, stringMap);
    readRule(root, "diagnostics_camera_pids", table.diagnosticsCameraPids, stringList);
    readRule(root, "diagnostics_audio_pids", table.diagnosticsAudioPids, stringList);
}

} // namespace

DeviceInfoLoad DeviceInfoTable::parse(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Valid JSON whose top level is an array is refused too, since the keys are looked up in an
    // object.
    if (document.isNull() || !document.isObject())
        return {std::nullopt, QStringLiteral("Error parsing deviceinfo.json")};
    const QJsonObject root = document.object();

    DeviceInfoTable table;
    // An empty list is accepted here; only a missing or non-array value ends the parse.
    if (const auto vids = stringList(root, QStringLiteral("supported_vids")))
        table.supportedVids = *vids;
    else
        return {std::nullopt, QStringLiteral("Couldn't find supported VIDs in deviceinfo.json")};

    if (const auto pids = stringList(root, QStringLiteral("supported_pids")))
        table.supportedPids = *pids;
    else
        qCWarning(ctrl) << "Couldn't find supported PIDs in deviceinfo.json - allowing all PIDs";

    if (const auto recovery = stringMap(root, QStringLiteral("recovery_pids")))
        table.recoveryPids = *recovery;
    else
        qCWarning(ctrl) << "Couldn't find recovery PIDs in deviceinfo.json";

    if (const auto names = stringMap(root, QStringLiteral("display_names"))) {
        table.displayNames = *names;
        qCInfo(ctrl) << "Loaded" << table.displayNames.size() << "display name mappings";
    } else {
        qCWarning(ctrl) << "Couldn't find display_names in deviceinfo.json";
    }

    if (const auto pairing = stringList(root, QStringLiteral("pairing_pids")))
        table.pairingPids = *pairing;
    else
        qCWarning(ctrl) << "Couldn't find pairing PIDs in deviceinfo.json";

    if (const auto cameraOnly = stringList(root, QStringLiteral("camera_only_pids")))
        table.cameraOnlyPids = *cameraOnly;
    else
        qCWarning(ctrl) << "Couldn't find camera_only PIDs in deviceinfo.json";

    if (const auto ignoreUac = stringList(root, QStringLiteral("ignore_uac_pids"))) {
        table.ignoreUacPids = *ignoreUac;
        qCInfo(ctrl) << "Loaded" << table.ignoreUacPids.size() << "PIDs to ignore UAC interfaces";
    } else {
        qCInfo(ctrl) << "No ignore_uac_pids list found in deviceinfo.json";
    }
    readProductRules(root, table);
    // The caller gets either a table with an empty error text or an error text without a table.
    return {table, QString()};
}

DeviceInfoLoad DeviceInfoTable::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("Couldn't open deviceinfo.json")};
    // A file that opens but yields no bytes fails in parse(), as empty input is no JSON document.
    return parse(file.readAll());
}

QString DeviceInfoTable::displayName(const QString& vendorId, const QString& productId,
                                     const QString& productName) const
{
    // The lookup is case-sensitive, so the ids must be in the case the file uses. An entry with an
    // empty name still counts as found and does not fall back to productName.
    const auto found = displayNames.constFind(vendorId + QLatin1Char(':') + productId);
    return found != displayNames.constEnd() ? found.value() : shortProductName(productName);
}

QString DeviceInfoTable::shortProductName(const QString& productName)
{
    static const QString kPrefix = QStringLiteral("Norva ");
    static const QString kSuffixes[] = {QStringLiteral(" Camera"), QStringLiteral(" Audio"), QStringLiteral(" Mic")};
    QString name = productName;
    if (name.startsWith(kPrefix, Qt::CaseInsensitive))
        name.remove(0, kPrefix.size());
    // Outer spaces go first, as a trailing one would hide a suffix from endsWith().
    name = name.trimmed();
    // "Kato Mic Camera" loses both; "Kato Mic Microphone" keeps its name.
    for (bool removed = true; removed;) {
        // Another pass follows each removal, because a suffix may uncover one tested earlier:
        // "Kato Camera Mic" loses " Mic" in the first pass and " Camera" in the second, and the
        // third finds nothing and ends the loop.
        removed = false;
        for (const QString& suffix : kSuffixes) {
            // Each suffix starts with a space and the name is trimmed, so a match leaves at least
            // one character: a product called just "Camera" keeps its name.
            if (name.endsWith(suffix, Qt::CaseInsensitive)) {
                name.chop(suffix.size());
                name = name.trimmed();
                removed = true;
            }
        }
    }
    return name;
}

// Outside any namespace, as the resource's registration function is.
void registerDeviceLibraryResources()
{
    // In a static library the linker may drop a resource's registration when nothing refers to it;
    // this call refers to it, and must come before load() is given a path inside that resource.
    Q_INIT_RESOURCE(deviceinfo);
}
