#include "viewmodel/featuresupport.h"

#include "logging/applogcategories.h"
#include "norvamd/productrules.h"

#include <QList>
#include <QRegularExpression>

namespace featuresupport {

namespace {

const QString kMinimumFeatureFirmware = QStringLiteral("1.2.0");

} // namespace

bool firmwareVersionAtLeast(const QString& currentVersion, const QString& minimumVersion)
{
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
    for (int i = 0; i < 3; ++i) {
        if (current.at(i) != minimum.at(i))
            return current.at(i) > minimum.at(i);
    }
    return true;
}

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
        firmware =
            details.value(QStringLiteral("attached_fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
        kind = "Bar";
    }
    if (!kind || firmware.isEmpty())
        return false;
    const bool supported = firmwareVersionAtLeast(firmware, kMinimumFeatureFirmware);
    qCDebug(dvm_) << kind << name << (type == nmd::DeviceType::Bar ? "attached camera firmware:" : "firmware:")
                  << firmware << "supports" << feature << ":" << supported;
    return supported;
}

} // namespace featuresupport
