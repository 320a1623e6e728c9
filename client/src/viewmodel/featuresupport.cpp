/*
 * Answers from a device's details map whether its firmware is new enough for a feature, and builds
 * the info map shown for it. modelSupportsFeature() picks the firmware text by device type and
 * leaves the comparison to firmwareVersionAtLeast(). infoOfDetails() copies versions from the same
 * map and lets values from the settings lookup add to or replace them. The functions keep no state
 * between calls, and absent keys read as empty text or false.
 */
#include "viewmodel/featuresupport.h"

#include "buildinfo/version.h"
#include "logging/applogcategories.h"
#include "norvamd/productrules.h"

#include <QList>
#include <QRegularExpression>

namespace featuresupport {

namespace {

// The bound is inclusive: a device with exactly this version passes.
const QString kMinimumFeatureFirmware = QStringLiteral("1.2.0");

} // namespace

// Compares as numbers, not as text: 1.10.0 is at least 1.2.0 because 10 > 2, though as text it
// would sort lower.
bool firmwareVersionAtLeast(const QString& currentVersion, const QString& minimumVersion)
{
    // Not anchored, so the first three dotted numbers anywhere in the text count: "v1.4.2-rc3"
    // gives 1, 4, 2, while "1.4" does not match and gives an empty list.
    static const QRegularExpression threeNumbers(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    const auto parse = [](const QString& text) {
        QList<int> numbers;
        const QRegularExpressionMatch match = threeNumbers.match(text);
        if (match.hasMatch()) {
            for (int i = 1; i <= 3; ++i)
                numbers.append(match.captured(i).toInt()); // too long for an int: 0
        }
        return numbers;
    };
    const QList<int> current = parse(currentVersion);
    const QList<int> minimum = parse(minimumVersion);
    if (current.size() != 3 || minimum.size() != 3) {
        qCDebug(dvm_) << "Failed to parse version strings: current=" << currentVersion << "min=" << minimumVersion;
        return false;
    }
    // The first differing number decides: 2.0.0 against 1.2.0 ends at the first with true, and
    // later numbers are not looked at.
    for (int i = 0; i < 3; ++i) {
        if (current.at(i) != minimum.at(i))
            return current.at(i) > minimum.at(i);
    }
    return true;
}

// `feature` only goes into the log lines; the answer is the same for whatever feature is asked
// about.
bool modelSupportsFeature(const QVariantMap& details, nmd::DeviceType type, const char* feature)
{
    const QString name = details.value(QStringLiteral("name")).toString();
    if (!details.value(ProductRules::kPeopleCountKey).toBool()) {
        qCDebug(dvm_) << "Device" << name << "is not a supported" << feature << "device";
        return false;
    }
    QString firmware;
    const char* kind = nullptr;
    if (type == nmd::DeviceType::Camera) {
        firmware = details.value(QStringLiteral("fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
        kind = "Camera";
    } else if (type == nmd::DeviceType::Bar) {
        // For a bar the version of the attached camera counts, not the bar's own in fw_info.
        firmware =
            details.value(QStringLiteral("attached_fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
        kind = "Bar";
    }
    // Other device types leave `kind` null, and a version not yet known is empty: both mean
    // unsupported.
    if (!kind || firmware.isEmpty())
        return false;
    const bool supported = firmwareVersionAtLeast(firmware, kMinimumFeatureFirmware);
    qCDebug(dvm_) << kind << name << (type == nmd::DeviceType::Bar ? "attached camera firmware:" : "firmware:")
                  << firmware << "supports" << feature << ":" << supported;
    return supported;
}

QVariantMap infoOfDetails(const QVariantMap& details, const std::function<QVariant(const QString&)>& setting)
{
    QVariantMap info;
    const QVariantMap fwInfo = details.value(QStringLiteral("fw_info")).toMap();
    info.insert(QStringLiteral("git_sha"), fwInfo.value(QStringLiteral("git_sha")).toString());
    info.insert(QStringLiteral("name"), details.value(QStringLiteral("name")).toString());
    info.insert(QStringLiteral("fwv1"), fwInfo.value(QStringLiteral("fw_version")).toString());
    // The minor keys are inserted only when the details carry them, so a reader can tell absent
    // from empty.
    if (fwInfo.contains(QStringLiteral("fw_version_minor")))
        info.insert(QStringLiteral("fwv1_minor"), fwInfo.value(QStringLiteral("fw_version_minor")).toString());
    const QVariantMap fwInfo2 = details.value(QStringLiteral("attached_fw_info")).toMap();
    info.insert(QStringLiteral("fwv2"), fwInfo2.value(QStringLiteral("fw_version")).toString());
    if (fwInfo2.contains(QStringLiteral("fw_version_minor")))
        info.insert(QStringLiteral("fwv2_minor"), fwInfo2.value(QStringLiteral("fw_version_minor")).toString());
    // `setting` may be an empty function, so it is tested before being called; an invalid value
    // means the lookup has no such setting, and the details' values stand.
    if (setting && setting(QStringLiteral("device__info__eng_fw")).isValid()) {
        const QString fwField = BRANCH_NAME_STRING.contains(QLatin1String("FOC"))
            ? QStringLiteral("device__info__eng_fw")
            : QStringLiteral("device__info__fw");
        // Replaces the git_sha taken from fw_info above, since insert() overwrites an existing
        // key.
        info.insert(QStringLiteral("git_sha"), setting(QStringLiteral("device__info__sha")));
        static const QRegularExpression versionAndRest(QStringLiteral("(\\d+\\.\\d+\\.\\d+)(.*)"));
        const QRegularExpressionMatch match = versionAndRest.match(setting(fwField).toString());
        // "1.4.2 beta" gives fwv_hid "1.4.2" and fwv_info_hid "beta"; without a match neither key
        // is inserted.
        if (match.hasMatch()) {
            info.insert(QStringLiteral("fwv_hid"), match.captured(1));
            info.insert(QStringLiteral("fwv_info_hid"), match.captured(2).trimmed());
        }
    }
    // What the views decide by the product, as the product rules answered it.
    for (const QString& key : ProductRules::detailKeys())
        info.insert(key, details.value(key).toBool());
    // By now each product rule key is present, as false where the details lack it.
    return info;
}

} // namespace featuresupport
