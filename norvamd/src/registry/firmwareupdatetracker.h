// Which logical devices are being upgraded, or settling after an upgrade, so
// that background work (the details the client polls) pauses meanwhile.
//
// A logical device joins when it enters the upgrading state. After its
// upgrade completed it stays while it settles: a scan for its returning
// devices starts once the settle delay (3000 ms) has passed, and it leaves
// once the rescan wait (2000 ms) has passed after that. It leaves at once when
// its upgrade fails or when it is removed. Each device counts on its own: one
// upgrade that ends does not end another's pause. A device restart keeps
// details withheld as well, through the registry's restart protection. When
// the pause ends, `settled` is called: details read meanwhile came back empty,
// and whoever read them is to read them again.
//
// Runs on the registry's thread; busy() may be read from any thread.
#pragma once

#include "norvamd/common.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class FirmwareUpdateTracker : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultSettleDelayMs = 3000; // from a completed upgrade to its scan
    static constexpr int kDefaultRescanWaitMs = 2000;  // from that scan to the device's leave

    // `scan` starts a device scan and returns at once; `settled` is called
    // each time the pause ends (it may be empty).
    explicit FirmwareUpdateTracker(std::function<void()> scan, std::function<void()> settled = {},
                                   QObject* parent = nullptr);

    void setSettleDelayMs(int ms) { m_settleDelayMs = ms; }
    void setRescanWaitMs(int ms) { m_rescanWaitMs = ms; }

    // The logical device's firmware signals, and its removal.
    void stateChanged(const QString& id, nmd::DeviceState state);
    void upgradeCompleted(const QString& id);
    void upgradeFailed(const QString& id);
    void deviceRemoved(const QString& id);
    // A device announced a restart (on), or the protection ran out (off).
    void setRestartProtection(bool on);

    // A device is upgrading or settling, or the restart protection is on.
    bool busy() const { return m_busy; }
    bool isTracked(const QString& id) const { return m_devices.contains(id); }

private:
    void updateBusy();

    std::function<void()> m_scan;
    std::function<void()> m_settled;
    // Each tracked device with the number of its current upgrade, which a
    // completion's timers compare before they let the device leave: a device
    // that failed, went or began again meanwhile is not theirs any more.
    QMap<QString, quint64> m_devices;
    quint64 m_nextUpgrade = 0;
    bool m_restartProtection = false;
    std::atomic<bool> m_busy{false};
    int m_settleDelayMs = kDefaultSettleDelayMs;
    int m_rescanWaitMs = kDefaultRescanWaitMs;
};
