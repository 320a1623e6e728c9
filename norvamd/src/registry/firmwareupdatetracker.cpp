/*
 * Keeps a map of upgrading devices and folds it, with the restart protection, into one busy flag.
 * Every change of either is followed by updateBusy(), which alone writes the flag and reports the
 * end of a pause. A completion removes nothing itself: two chained timers do, 5000 ms later by
 * default.
 */
#include "registry/firmwareupdatetracker.h"

#include "core/logging.h"


#include <QDebug>
#include <QTimer>

#include <cstdio>

FirmwareUpdateTracker::FirmwareUpdateTracker(std::function<void()> scan, std::function<void()> settled,
                                             QObject* parent)
    : QObject(parent)
    , m_scan(std::move(scan))
    , m_settled(std::move(settled))
{
}

void FirmwareUpdateTracker::stateChanged(const QString& id, nmd::DeviceState state)
{
    // Other states do not end tracking; only completion, failure or removal does.
    if (state != nmd::DeviceState::Upgrading)
        return;
    // Upgrading again replaces the number: if upgrade 1 completed and 2 has begun, the timers of 1
    // find 2 and leave the device tracked.
    m_devices.insert(id, ++m_nextUpgrade);
    updateBusy();
    qCDebug(ctrl) << "Firmware update started for" << id << "- background work disabled";
}

void FirmwareUpdateTracker::upgradeCompleted(const QString& id)
{
    // Straight to the standard error stream, whatever the logging settings.
    std::fprintf(stderr, "[FENCING] ====== FIRMWARE UPDATE COMPLETED for %s ======\n", qUtf8Printable(id));
    qCDebug(ctrl) << "Firmware update completed for" << id;
    qCDebug(ctrl) << "Waiting" << m_settleDelayMs << "ms for device stabilization before refresh";
    const auto found = m_devices.constFind(id);
    // Numbers start at 1, so 0 matches no tracked upgrade: an untracked device still gets its
    // scan, but clears nothing.
    const quint64 upgrade = found == m_devices.constEnd() ? 0 : found.value();
    QTimer::singleShot(m_settleDelayMs, Qt::CoarseTimer, this, [this, id, upgrade] {
        qCDebug(ctrl) << "Device stabilization period elapsed for" << id;
        qCInfo(ctrl) << "Starting device re-enumeration after firmware update completion";
        m_scan();
        QTimer::singleShot(m_rescanWaitMs, Qt::CoarseTimer, this, [this, id, upgrade] {
            const auto tracked = m_devices.constFind(id);
            if (tracked == m_devices.constEnd() || tracked.value() != upgrade)
                return;
            m_devices.remove(id);
            updateBusy();
            qCDebug(ctrl) << "Firmware update flag cleared - device re-enumeration complete";
        });
    });
}

void FirmwareUpdateTracker::upgradeFailed(const QString& id)
{
    qCDebug(ctrl) << "Firmware update failed/timed out for" << id << "- clearing flag immediately";
    m_devices.remove(id);
    updateBusy();
}

void FirmwareUpdateTracker::deviceRemoved(const QString& id)
{
    if (m_devices.remove(id) == 0)
        return;
    qCDebug(ctrl) << "Firmware update of" << id << "no longer tracked - the device was removed";
    updateBusy();
}

void FirmwareUpdateTracker::setRestartProtection(bool on)
{
    m_restartProtection = on;
    updateBusy();
}

void FirmwareUpdateTracker::updateBusy()
{
    const bool busy = m_restartProtection || !m_devices.isEmpty();
    // exchange() returns the previous value, so only a change from busy to idle calls m_settled,
    // and busy() already reads false inside it.
    if (m_busy.exchange(busy) && !busy && m_settled)
        m_settled();
}
