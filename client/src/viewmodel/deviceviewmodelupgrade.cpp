// The device view model: the reports of the selected device's firmware upgrade (the device library's own upgrade,
// the recovery dialog's), its end and its words.
#include "viewmodel/deviceviewmodel.h"

#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "viewmodel/firmwareprogresswatch.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>

void DeviceViewModel::connectUpgradeReports(DeviceController* controller)
{
    using DC = DeviceController;
    using UpgradeState = nmd::fw::UpgradeState;

    connect(controller, &DC::fwUpgradeStateChanged, this, [this](const QString& id, UpgradeState state) {
        if (!upgradeFollowedFor(id))
            return;
        m_followedUpgrade = id;
        onUpgradeStateReported(state);
    });
    connect(controller, &DC::fwUpgradeProgressChanged, this, [this](const QString& id, uchar progress) {
        if (upgradeFollowedFor(id))
            m_firmware->reportProgress(progress);
    });
    // The followed upgrade's end is told also once its device has left the list (unplugged as it failed), its last
    // words too (a bar's camera stage tells its camera's failure, then its own).
    const auto followed = [this](const QString& id) { return upgradeFollowedFor(id) || id == m_followedUpgrade; };
    // The library's words as it gives them, then what the program knows beside them (UpgradeFailureText).
    connect(controller, &DC::errorStringChanged, this, [this, followed](const QString& id, const QString& error) {
        if (followed(id))
            m_failure->setError(id, error);
    });
    connect(m_failure, &UpgradeFailureText::textChanged, this, [this] {
        m_lastErrorString = m_failure->text();
        emit lastErrorStringChanged();
    });
    connect(controller, &DC::fwUpgradeErrorOccured, this, [this, followed](const QString& id) {
        if (!followed(id))
            return;
        m_firmware->ended();
        if (m_fwUpgradeModeActive)
            emit fwUpgradeErrorOccured();
    });
    // The camera has installed its image and restarts; the upgrade goes on: until the camera is back, or through a
    // bar's own stage.
    connect(controller, &DC::fwImageInstalled, this, [this, followed](const QString& id) {
        if (!followed(id) || !m_fwUpgradeModeActive)
            return;
        if (getType() == nmd::DeviceType::Bar)
            qCInfo(dvm_) << "The camera stage of the bar's firmware update completed; the bar's own stage follows";
        else
            qCInfo(dvm_) << "The camera installed its firmware; its update ends once it is back from its restart";
    });
    connect(controller, &DC::fwUpgradeCompleted, this, [this, followed](const QString& id) {
        traceLine(QStringLiteral("[FENCING] fwUpgradeCompleted received from controller for: %1 (my id: %2, "
                             "fwUpgradeModeActive: %3)")
                  .arg(id, getId())
                  .arg(m_fwUpgradeModeActive ? 1 : 0));
        if (!followed(id) || !m_fwUpgradeModeActive)
            return;
        traceLine(QStringLiteral("[FENCING] Emitting fwUpgradeCompleted signal to QML"));
        m_firmware->ended();
        emit fwUpgradeCompleted();
    });
    connect(controller, &DC::fwUpdateComponentChanged, this, [this](const QString& id, const QString& component) {
        if (!upgradeFollowedFor(id))
            return;
        m_fwUpdateComponent = component;
        emit fwUpdateComponentChanged();
    });
}

bool DeviceViewModel::upgradeFollowedFor(const QString& id) const
{
    if (const std::shared_ptr<DeviceRecord> device = m_upgradeOf.lock())
        return id == device->id();
    return isSelected(id);
}

void DeviceViewModel::followUpgradeOf(const std::shared_ptr<DeviceRecord>& device)
{
    if (m_upgradeOf.lock() == device)
        return;
    m_upgradeOf = device;
    m_followedUpgrade.clear();
    // What the window followed so far was another device's.
    if (!isSelected(device->id())) {
        m_firmware->reset();
        setUpgradeDeviceState(nmd::DeviceState::Idle);
    }
}
