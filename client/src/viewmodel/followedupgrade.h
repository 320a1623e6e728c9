// The firmware upgrade the views follow, and whose device's: the shown device's, or the one a view started through its
// hold (the recovery dialog's), whatever the window shows, until the firmware-upgrade mode ends. Its state and
// progress with their stall watch (FirmwareProgressWatch), the state and component of its device, its words (the
// failure as the dialog shows it, UpgradeFailureText, and a refused start's notice) and its end.
//
// Part of the view model (DeviceViewModel's upgrade properties); on the GUI thread.
#pragma once

#include "norvamd/common.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DeviceController;
class DeviceRecord;
class DeviceSelection;
class FirmwareProgressWatch;
class UpgradeFailureText;
struct ViewModelDelays;

class FollowedUpgrade : public QObject
{
    Q_OBJECT

public:
    using UpgradeState = nmd::fw::UpgradeState;

    // `selection`: which device is selected, and shown; it outlives this.
    FollowedUpgrade(DeviceController* controller, const DeviceSelection* selection, QObject* parent = nullptr);

    void setDelays(const ViewModelDelays& delays);
    // Milliseconds of a clock that never steps back, for the stall watch.
    void setMonotonicClock(std::function<qint64()> clock);
    // The lines a failure tells below the device library's own words, asked with the device's id (UpgradeFailureText).
    void setFailureLines(std::function<QStringList(const QString&)> lines);

    // ---- The upgrade ------------------------------------------------------------------------------------------------

    UpgradeState state() const;
    // A plain write: a changed state is stored and announced.
    void setState(UpgradeState state);
    int progress() const;
    // Whether an upgrade runs (neither None nor Done).
    bool running() const;
    // What the dialog tells beside the state while it runs: a stall, a refused start; "" for nothing.
    QString notice() const;
    // Tells `text` as the notice of the device `id` when it is the selected one, until the device reports its
    // upgrade's next state or progress.
    void showNotice(const QString& id, const QString& text);
    // A new selection: None and 0, no notice.
    void resetProgress();
    // The component being updated, as the device last told it.
    QString component() const { return m_component; }
    // The failure's words as the dialog shows them; a view may write them too.
    QString lastError() const { return m_lastError; }
    void setLastError(const QString& text);

    // ---- Its device -------------------------------------------------------------------------------------------------

    nmd::DeviceState deviceState() const { return m_deviceState; }
    // The shown device's state was written: the followed device's is that one unless a hold's upgrade is followed.
    void setShownDeviceState(nmd::DeviceState state);
    // The registry's state of the device listed as `id`.
    void reportDeviceState(const QString& id, nmd::DeviceState state);
    // Upgrades started through `record` (a view's hold) are followed from then on.
    void followStartsThrough(const std::shared_ptr<DeviceRecord>& record);

    // ---- The firmware-upgrade mode (the dialog is open) -------------------------------------------------------------

    bool modeActive() const { return m_modeActive; }
    // Its end freezes the failure's words and turns back to the shown device's upgrade.
    void setModeActive(bool active);

    // Connects the device library's upgrade reports.
    void connectReports(DeviceController* controller);

signals:
    void stateChanged();
    void progressChanged();
    void noticeChanged();
    void componentChanged();
    void lastErrorChanged();
    void deviceStateChanged();
    void modeActiveChanged();
    // The device library told the followed upgrade's state (after the watch took it).
    void stateReported(nmd::fw::UpgradeState state);
    // The followed upgrade failed, or completed, while the mode is active.
    void failed();
    void completed();

private:
    bool isSelected(const QString& id) const;
    // Whether the upgrade reports of the listed device `id` are the ones followed (m_upgradeOf).
    bool followedFor(const QString& id) const;
    void follow(const std::shared_ptr<DeviceRecord>& device);
    void setDeviceState(nmd::DeviceState state);

    const DeviceSelection* m_selection;
    FirmwareProgressWatch* m_watch = nullptr;
    UpgradeFailureText* m_failure = nullptr;
    // The device whose upgrade the dialog follows, the last selected one to report an upgrade state: its end is told
    // also once the device has left the list.
    QString m_lastReporting;
    // The device whose upgrade a view started through its hold: its reports are the ones followed, whatever the
    // window shows, until the mode ends. Empty: the shown device's.
    std::weak_ptr<DeviceRecord> m_upgradeOf;
    nmd::DeviceState m_deviceState = nmd::DeviceState::Idle;
    QString m_component;
    QString m_lastError;
    bool m_modeActive = false;
};
