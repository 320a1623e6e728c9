#include "firmware/recoveryupgradewords.h"

#include "firmware/diagnosticupdatermanager.h"
#include "firmware/updateending.h"
#include "firmware/updateflow.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/diagnosticfirmwareupdater.h"
#include "textescape.h"

#include <QVariantMap>

namespace {

// The location part of a device id ("vvvv:pppp-<location>"); "" for another form.
QString locationPart(const QString& id)
{
    const qsizetype dash = id.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : id.mid(dash + 1);
}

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
                if (state == nmd::fw::UpgradeState::Pending || !m_traces.contains(id))
                    trace(id);
            });
}

void RecoveryUpgradeWords::trace(const QString& id)
{
    if (!m_controller)
        return;
    const QVariantMap details = m_controller->getVolatileDetails(id);
    if (details.isEmpty())
        return;
    Traced traced;
    traced.device.name = nameOf(details, id);
    traced.device.serialNumber = details.value(QStringLiteral("serial_number")).toString();
    traced.device.type = m_controller->getDeviceType(id);
    const QString primary = locationPart(details.value(QStringLiteral("id")).toString());
    if (!primary.isEmpty())
        traced.device.locations.append(primary);
    const QString attached = locationPart(details.value(QStringLiteral("attached_id")).toString());
    if (traced.device.type == nmd::DeviceType::Bar && !attached.isEmpty()) {
        // The camera part has the bar's serial number or none of its own: it is found again by its port alone.
        deviceplace::DeviceTrace camera;
        camera.name = QStringLiteral("The camera of %1").arg(traced.device.name);
        camera.partOf = traced.device.name;
        camera.type = nmd::DeviceType::Camera;
        camera.locations = {attached};
        traced.cameraPart = camera;
    } else if (const auto known = m_traces.constFind(id); known != m_traces.cend() && known->cameraPart
               && traced.device.type == nmd::DeviceType::Bar) {
        // Its camera part away (it has not come back from a restart): still the bar's.
        traced.cameraPart = known->cameraPart;
    }
    m_traces.insert(id, traced);
}

QStringList RecoveryUpgradeWords::failureLines(const QString& id) const
{
    const auto found = m_traces.constFind(id);
    if (found == m_traces.cend())
        return {};
    DeviceController* controller = m_controller.data();
    const QList<usb::os::DfuDevice> bootloaders =
        m_manager && m_manager->audioUpdater() ? m_manager->audioUpdater()->bootloaders() : QList<usb::os::DfuDevice>();
    const firmware::EndingPlace place = m_manager ? m_manager->endingPlace() : firmware::EndingPlace();
    const deviceplace::DevicePlace now = deviceplace::locateDevice(controller, bootloaders, found->device);
    if (found->cameraPart && now.where == deviceplace::DevicePlace::Where::Itself) {
        // The bar is back: its camera part is where the bar's own upgrade would leave it unknown.
        const deviceplace::DevicePlace camera = deviceplace::locateDevice(controller, {}, *found->cameraPart);
        if (camera.where != deviceplace::DevicePlace::Where::Itself)
            return firmware::placeLines(*found->cameraPart, camera, place);
    }
    return firmware::placeLines(found->device, now, place);
}

QString RecoveryUpgradeWords::refusal(const QString& id) const
{
    const auto found = m_traces.constFind(id);
    QString name = found != m_traces.cend() ? found->device.name : QString();
    if (name.isEmpty() && m_controller)
        name = nameOf(m_controller->getVolatileDetails(id), id);
    // A device's name is data: one line, its control characters escaped.
    return firmware::alreadyRunningMessage(utils::oneLine(name), true, QString());
}
