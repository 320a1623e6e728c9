/*
 * Answers each question about the shown device by asking the selection for its record at that
 * moment, so the answers follow a change of selection without any notice arriving here. The
 * getters test the record for null first and fall back to an empty, unknown or false value.
 */
#include "viewmodel/showndevice.h"

#include "viewmodel/barsettingsmap.h"
#include "viewmodel/devicerecord.h"
#include "viewmodel/deviceselection.h"
#include "viewmodel/featuresupport.h"

namespace {

const QString kHid = QStringLiteral("hid");

} // namespace

// The fallback map is made once and handed out whenever nothing is shown, so settings() needs no
// null map for that case.
ShownDevice::ShownDevice(const DeviceSelection* selection, AppSettingsManager* settings, QObject* owner)
    : m_selection(selection)
    , m_noSettings(new BarSettingsMap(nullptr, settings, owner))
{
}

const std::shared_ptr<DeviceRecord>& ShownDevice::record() const
{
    return m_selection->shown();
}

QVariantMap ShownDevice::details() const
{
    return record() ? record()->details() : QVariantMap();
}

QVariant ShownDevice::detail(const char* key) const
{
    return record() ? record()->details().value(QLatin1String(key)) : QVariant();
}

nmd::DeviceType ShownDevice::type() const
{
    return record() ? record()->type() : nmd::DeviceType::Unknown;
}

QStringList ShownDevice::caps() const
{
    // && binds tighter than ?:, so a null record and a restarting one both give the empty list,
    // and hasHid() is then false.
    return record() && record()->state() != DeviceRecord::State::Restarting ? record()->caps() : QStringList();
}

bool ShownDevice::hasHid() const
{
    return caps().contains(kHid);
}

QVariantMap ShownDevice::info() const
{
    return record() ? record()->info() : QVariantMap();
}

bool ShownDevice::supportsFeature(const char* feature) const
{
    return record() && featuresupport::modelSupportsFeature(record()->details(), type(), feature);
}

BarSettingsMap* ShownDevice::settings() const
{
    return record() ? record()->settings() : m_noSettings;
}

void ShownDevice::setDelays(const ViewModelDelays& delays)
{
    m_noSettings->setDelays(delays);
}
