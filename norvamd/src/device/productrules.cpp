/*
 * Answers questions about products from one loaded device table: product ids are looked up in its
 * pid sets and names are searched for the parts it lists. shipped() builds the shared instance on
 * first use, and describe() writes a device's answers into its detail map under the keys that
 * detailKeys() returns. The diagnostics rules compare ids exactly as given, while the other id
 * rules lower-case them first.
 */
#include "norvamd/productrules.h"

#include "norvamd/common.h"

#include <QRegularExpression>

namespace {

bool nameContainsAny(const QString& name, const QStringList& parts, Qt::CaseSensitivity sensitivity)
{
    for (const QString& part : parts) {
        // An empty part is skipped because contains() finds an empty string in any name, so one
        // blank table entry would match all devices.
        if (!part.isEmpty() && name.contains(part, sensitivity))
            return true;
    }
    return false;
}

// The camera's product: the last four digits of a UVC path ("0x" + location +
// vid + pid); empty for any other text.
QString productOfUvcPath(const QString& uvcPath)
{
    // The greedy run of digits gives back just the four that the group needs, so
    // "0x14200007c1a0b12" yields "0b12". Fewer than four digits after "0x" do not match.
    static const QRegularExpression form(QStringLiteral("^0x[0-9a-f]*([0-9a-f]{4})$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(uvcPath);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

} // namespace

ProductRules::ProductRules(DeviceInfoTable table)
    : m_table(std::move(table))
{
}

const ProductRules& ProductRules::shipped()
{
    // A local static is built once, even when threads race to the first call. A table that fails
    // to load ends the program in qFatal(), so the dereference below it has a table to move from.
    static const ProductRules rules = [] {
        registerDeviceLibraryResources();
        DeviceInfoLoad loaded = DeviceInfoTable::load();
        if (!loaded.table)
            qFatal("%s", qUtf8Printable(loaded.fatal));
        return ProductRules(std::move(*loaded.table));
    }();
    return rules;
}

QString ProductRules::barFamily(const QString& productId) const
{
    const QString product = productId.toLower();
    // The first family whose list holds the product wins; a product listed under two families gets
    // the one that iteration reaches first.
    for (auto it = m_table.barFamilies.cbegin(); it != m_table.barFamilies.cend(); ++it) {
        if (it.value().contains(product))
            return it.key();
    }
    return {};
}

bool ProductRules::sameBarFamily(const QString& productId, const QString& otherProductId) const
{
    const QString family = barFamily(productId);
    // Without the empty check, two products outside the bar families would both give an empty
    // string and count as the same family.
    return !family.isEmpty() && family == barFamily(otherProductId);
}

bool ProductRules::isAudioOnlyBar(const QString& productId) const
{
    return m_table.audioOnlyBarPids.contains(productId.toLower());
}

QString ProductRules::cameraImageFamily(const QString& productId) const
{
    const QString family = barFamily(productId);
    return m_table.cameraImageFamilies.contains(family) ? family : QString();
}

bool ProductRules::fences(const QString& productId) const
{
    return m_table.fencingPids.contains(productId.toLower());
}

bool ProductRules::showsMinorVersion(const QString& productId) const
{
    return m_table.minorVersionPids.contains(productId.toLower());
}

// The rules by name keep the letter case each has always been matched with.
bool ProductRules::hasFixedAudioSource(const QString& cameraProductId, const QString& name) const
{
    // A known camera product decides alone. The name is tried just when the id is empty, so an
    // unlisted camera gives false even if its name would match.
    if (!cameraProductId.isEmpty())
        return m_table.fixedAudioSourcePids.contains(cameraProductId.toLower());
    return nameContainsAny(name, m_table.fixedAudioSourceNames, Qt::CaseSensitive);
}

bool ProductRules::countsPeople(const QString& name) const
{
    return nameContainsAny(name, m_table.peopleCountNames, Qt::CaseInsensitive);
}

bool ProductRules::takesBinFirmwareOnly(const QString& name) const
{
    return nameContainsAny(name, m_table.binFirmwareOnlyNames, Qt::CaseSensitive);
}

bool ProductRules::isBarByName(const QStringList& caps, const QString& name) const
{
    return caps.contains(QStringLiteral("uac")) && nameContainsAny(name, m_table.barNames, Qt::CaseInsensitive);
}

QString ProductRules::diagnosticsName(const QString& vendorId, const QString& productId) const
{
    const QString unknown = QStringLiteral("Unknown Device");
    // A foreign vendor and an unlisted product both end in the same "Unknown Device" text.
    if (vendorId != m_table.diagnosticsVendor)
        return unknown;
    return m_table.diagnosticsNames.value(productId, unknown);
}

bool ProductRules::isDiagnosticsCamera(const QString& vendorId, const QString& productId) const
{
    return vendorId == m_table.diagnosticsVendor && m_table.diagnosticsCameraPids.contains(productId);
}

bool ProductRules::isDiagnosticsAudioDevice(const QString& vendorId, const QString& productId) const
{
    return vendorId == m_table.diagnosticsVendor && m_table.diagnosticsAudioPids.contains(productId);
}

QStringList ProductRules::detailKeys()
{
    return {kAudioOnlyBarKey, kBarProductKey, kFixedAudioSourceKey, kPeopleCountKey, kBinFirmwareOnlyKey};
}

void ProductRules::describe(QVariantMap& details) const
{
    // Two product ids are in play: the one in "id" drives the bar rules, the one ending "uvc_path"
    // the audio source rule. A missing path leaves cameraProduct empty, which makes
    // hasFixedAudioSource() go by name.
    const QString product = DeviceId(details.value(QStringLiteral("id")).toString()).pid.toLower();
    const QString cameraProduct = productOfUvcPath(details.value(QStringLiteral("uvc_path")).toString());
    const QString name = details.value(QStringLiteral("name")).toString();
    details.insert(kAudioOnlyBarKey, isAudioOnlyBar(product));
    details.insert(kBarProductKey, isBarProduct(product));
    details.insert(kFixedAudioSourceKey, hasFixedAudioSource(cameraProduct, name));
    details.insert(kPeopleCountKey, countsPeople(name));
    details.insert(kBinFirmwareOnlyKey, takesBinFirmwareOnly(name));
}
