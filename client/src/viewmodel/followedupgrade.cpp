#include "viewmodel/followedupgrade.h"

#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "viewmodel/deviceselection.h"
#include "viewmodel/firmwareprogresswatch.h"
#include "viewmodel/upgradefailuretext.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>

FollowedUpgrade::FollowedUpgrade(DeviceController* controller, const DeviceSelection* selection, QObject* parent)
    : QObject(parent)
    , m_selection(selection)
    , m_watch(new FirmwareProgressWatch(this))
    , m_failure(new UpgradeFailureText(controller, this))
{
    connect(m_watch, &FirmwareProgressWatch::stateChanged, this, &FollowedUpgrade::stateChanged);
    connect(m_watch, &FirmwareProgressWatch::progressChanged, this, &FollowedUpgrade::progressChanged);
    // A stall is told as the upgrade's notice (FirmwareProgressWatch::notice): the upgrade goes on, and its own end
    // ends it.
    connect(m_watch, &FirmwareProgressWatch::noticeChanged, this, &FollowedUpgrade::noticeChanged);
}

void FollowedUpgrade::setDelays(const ViewModelDelays& delays)
{
    m_watch->setDelays(delays);
}

void FollowedUpgrade::setMonotonicClock(std::function<qint64()> clock)
{
    m_watch->setMonotonicClock(std::move(clock));
}

void FollowedUpgrade::setFailureLines(std::function<QStringList(const QString&)> lines)
{
    m_failure->setLines(std::move(lines));
}

FollowedUpgrade::UpgradeState FollowedUpgrade::state() const
{
    return m_watch->state();
}

void FollowedUpgrade::setState(UpgradeState state)
{
    m_watch->setState(state);
}

int FollowedUpgrade::progress() const
{
    return m_watch->progress();
}

bool FollowedUpgrade::running() const
{
    const UpgradeState state = m_watch->state();
    return state != UpgradeState::None && state != UpgradeState::Done;
}

QString FollowedUpgrade::notice() const
{
    return m_watch->notice();
}

void FollowedUpgrade::showNotice(const QString& id, const QString& text)
{
    if (isSelected(id))
        m_watch->setNotice(text);
}

void FollowedUpgrade::resetProgress()
{
    m_watch->reset();
}

void FollowedUpgrade::setLastError(const QString& text)
{
    if (text == m_lastError)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}

void FollowedUpgrade::setShownDeviceState(nmd::DeviceState state)
{
    if (!m_upgradeOf.lock())
        setDeviceState(state);
}

void FollowedUpgrade::reportDeviceState(const QString& id, nmd::DeviceState state)
{
    if (followedFor(id))
        setDeviceState(state);
}

void FollowedUpgrade::setDeviceState(nmd::DeviceState state)
{
    if (state == m_deviceState)
        return;
    m_deviceState = state;
    emit deviceStateChanged();
}

void FollowedUpgrade::setModeActive(bool active)
{
    if (active == m_modeActive)
        return;
    m_modeActive = active;
    if (!active) {
        m_failure->freeze();
        // The upgrade's end has been read: the window follows the device it shows again.
        m_upgradeOf.reset();
    }
    emit modeActiveChanged();
}

bool FollowedUpgrade::isSelected(const QString& id) const
{
    return m_selection->isSelected(id);
}

bool FollowedUpgrade::followedFor(const QString& id) const
{
    if (const std::shared_ptr<DeviceRecord> device = m_upgradeOf.lock())
        return id == device->id();
    return isSelected(id);
}

void FollowedUpgrade::followStartsThrough(const std::shared_ptr<DeviceRecord>& record)
{
    // An upgrade started through a hold is that device's, followed wherever the window turns.
    const std::weak_ptr<DeviceRecord> weak = record;
    connect(record.get(), &DeviceRecord::wrote, this, [this, weak](const QString& what) {
        if (what != QLatin1String("startFwUpgrade") && what != QLatin1String("sendFwUpgrade"))
            return;
        if (const std::shared_ptr<DeviceRecord> started = weak.lock())
            follow(started);
    });
}

void FollowedUpgrade::follow(const std::shared_ptr<DeviceRecord>& device)
{
    if (m_upgradeOf.lock() == device)
        return;
    m_upgradeOf = device;
    m_lastReporting.clear();
    // What the window followed so far was another device's.
    if (!isSelected(device->id())) {
        m_watch->reset();
        setDeviceState(nmd::DeviceState::Idle);
    }
}

// ---- The device library's reports -----------------------------------------------------------------------------------

void FollowedUpgrade::connectReports(DeviceController* controller)
{
    using DC = DeviceController;

    connect(controller, &DC::fwUpgradeStateChanged, this, [this](const QString& id, UpgradeState state) {
        if (!followedFor(id))
            return;
        m_lastReporting = id;
        m_watch->reportState(state);
        emit stateReported(state);
    });
    connect(controller, &DC::fwUpgradeProgressChanged, this, [this](const QString& id, uchar progress) {
        if (followedFor(id))
            m_watch->reportProgress(progress);
    });
    // The followed upgrade's end is told also once its device has left the list (unplugged as it failed), its last
    // words too (a bar's camera stage tells its camera's failure, then its own).
    const auto followed = [this](const QString& id) { return followedFor(id) || id == m_lastReporting; };
    // The library's words as it gives them, then what the program knows beside them (UpgradeFailureText).
    connect(controller, &DC::errorStringChanged, this, [this, followed](const QString& id, const QString& error) {
        if (followed(id))
            m_failure->setError(id, error);
    });
    connect(m_failure, &UpgradeFailureText::textChanged, this, [this] {
        m_lastError = m_failure->text();
        emit lastErrorChanged();
    });
    connect(controller, &DC::fwUpgradeErrorOccured, this, [this, followed](const QString& id) {
        if (!followed(id))
            return;
        m_watch->ended();
        if (m_modeActive)
            emit failed();
    });
    // The camera has installed its image and restarts; the upgrade goes on: until the camera is back, or through a
    // bar's own stage.
    connect(controller, &DC::fwImageInstalled, this, [this, followed](const QString& id) {
        if (!followed(id) || !m_modeActive)
            return;
        const std::shared_ptr<DeviceRecord>& shown = m_selection->shown();
        if (shown && shown->type() == nmd::DeviceType::Bar)
            qCInfo(dvm_) << "The camera stage of the bar's firmware update completed; the bar's own stage follows";
        else
            qCInfo(dvm_) << "The camera installed its firmware; its update ends once it is back from its restart";
    });
    connect(controller, &DC::fwUpgradeCompleted, this, [this, followed](const QString& id) {
        traceLine(QStringLiteral("[FENCING] fwUpgradeCompleted received from controller for: %1 (my id: %2, "
                                 "fwUpgradeModeActive: %3)")
                      .arg(id, m_selection->id())
                      .arg(m_modeActive ? 1 : 0));
        if (!followed(id) || !m_modeActive)
            return;
        traceLine(QStringLiteral("[FENCING] Emitting fwUpgradeCompleted signal to QML"));
        m_watch->ended();
        emit completed();
    });
    connect(controller, &DC::fwUpdateComponentChanged, this, [this](const QString& id, const QString& component) {
        if (!followedFor(id))
            return;
        m_component = component;
        emit componentChanged();
    });
}
