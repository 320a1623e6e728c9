/*
 * Keeps one trace per device id, taken as the controller reports an upgrade state, and words a
 * failure or a refused start from it. The constructor's connection is what calls trace(), which
 * fills m_traces; failureLines() and refusal() just read it. failureLines() sets the kept trace
 * against a fresh reading of where the device is, so it has to be asked as the failure is told,
 * not earlier.
 */
#include "firmware/recoveryupgradewords.h"

#include "firmware/diagnosticupdatermanager.h"
#include "firmware/updateending.h"
#include "firmware/updateflow.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/diagnosticfirmwareupdater.h"
#include "textescape.h"

#include <QVariantMap>

namespace {

QString nameOf(const QVariantMap& details, const QString& id)
{
    const QString name = details.value(QStringLiteral("name")).toString();
    return name.isEmpty() ? id : name;
}

} // namespace

RecoveryUpgradeWords::RecoveryUpgradeWords(DeviceController* controller, DiagnosticUpdaterManager* manager,
                                           QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_manager(manager)
{
    if (!controller)
        return;
    // Prepared: the file is accepted and the device still gives its details (it holds them back while it upgrades).
    connect(controller, &DeviceController::fwUpgradeStateChanged, this,
            [this](const QString& id, nmd::fw::UpgradeState state) {
                // Pending replaces the trace of an earlier upgrade of this id, so that old names
                // and versions are not carried over. Any other state only fills a gap, and must
                // not overwrite what the device was before its upgrade.
                if (state == nmd::fw::UpgradeState::Pending || !m_traces.contains(id))
                    trace(id);
            });
}

void RecoveryUpgradeWords::trace(const QString& id)
{
    if (!m_controller)
        return;
    const QVariantMap details = m_controller->getVolatileDetails(id);
    // Nothing to trace from: an earlier trace of this id, if there is one, stays.
    if (details.isEmpty())
        return;
    const usb::os::Bus bus = usb::os::readBus(sysfsRoot());
    deviceplace::DeviceTrace trace = deviceplace::traceOfDetails(details, m_controller->getDeviceType(id), id, {}, &bus);
    // A bar whose camera part is away (it has not come back from a restart) keeps the camera part it had.
    if (const auto known = m_traces.constFind(id);
        known != m_traces.cend() && trace.type == nmd::DeviceType::Bar && trace.parts.size() < known->parts.size())
        trace.parts = known->parts;
    m_traces.insert(id, trace);
}

QStringList RecoveryUpgradeWords::failureLines(const QString& id) const
{
    const auto found = m_traces.constFind(id);
    if (found == m_traces.cend())
        return {};
    // Without a manager the default FrontEnd words the lines for the window.
    const firmware::FrontEnd front = m_manager ? m_manager->frontEnd() : firmware::FrontEnd();
    const deviceplace::DevicePlace now = deviceplace::locateDevice(sysfsRoot(), m_controller.data(), *found);
    return firmware::placeLines(*found, now, front);
}

QString RecoveryUpgradeWords::sysfsRoot() const
{
    return m_manager && m_manager->audioUpdater() ? m_manager->audioUpdater()->sysfsRoot()
                                                  : QString::fromLatin1(usb::sysfs::kDefaultRoot);
}

QString RecoveryUpgradeWords::refusal(const QString& id) const
{
    const auto found = m_traces.constFind(id);
    QString name = found != m_traces.cend() ? found->name : QString();
    // A device without a trace is named from its current details, else by its bare id.
    if (name.isEmpty() && m_controller)
        name = nameOf(m_controller->getVolatileDetails(id), id);
    // A device's name is data: one line, its control characters escaped.
    return firmware::alreadyRunningMessage(utils::oneLine(name), true, QString());
}
