// The selected device's firmware upgrade as the views follow it: its state and progress, and the watch that calls
// an upgrade stalled when, while the device uploads or installs, its progress has not moved for longer than the
// limit. Every check tick (from arming, progress does not move the ticks) compares a monotonic clock with the time
// of the last change of the percentage; a percentage reported again unchanged is no progress. A stall is a notice,
// not the upgrade's end: the device library goes on with its work, and its own completion or failure ends the
// upgrade. The notice is told once per stretch without progress, and goes once the device reports progress or
// another state (a refused start's notice alike).
//
// Part of the view model (FollowedUpgrade's, behind DeviceViewModel's upgradeState and upgradeProgress); everything runs
// on the GUI thread.
#pragma once

#include "norvamd/common.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;
struct ViewModelDelays;

class FirmwareProgressWatch : public QObject
{
    Q_OBJECT

public:
    using UpgradeState = nmd::fw::UpgradeState;

    explicit FirmwareProgressWatch(QObject* parent = nullptr);

    // stallCheckMs and stallMs.
    void setDelays(const ViewModelDelays& delays);
    // Milliseconds of a clock that never steps back; null: the process's steady clock.
    void setMonotonicClock(std::function<qint64()> clock);

    UpgradeState state() const { return m_state; }
    int progress() const { return m_progress; }
    // What the user is told beside the upgrade's state while it runs ("" for nothing): a stall, a refused start.
    QString notice() const { return m_notice; }
    // Tells `text` until the device reports its next state or progress.
    void setNotice(const QString& text);

    // A plain write: a changed state is stored and announced; the watch is left as it is.
    void setState(UpgradeState state);
    // The device library's state, always announced: Uploading and Installing arm a fresh watch, any other state
    // ends it; None also sets the progress to 0.
    void reportState(UpgradeState state);
    // The device library's percentage (255: no measurable progress in this step), always announced.
    void reportProgress(int percent);
    // The device library told the upgrade's end (failed or completed) while its state may still read Uploading or
    // Installing: the watch ends, and the notice goes.
    void ended();
    // A new selection: None and 0, both announced, and no notice; a running watch ticks on and finds nothing to
    // watch.
    void reset();

signals:
    void stateChanged();
    void progressChanged();
    void noticeChanged();
    // The upgrade has not moved for longer than the limit: `message` is the notice the user is told. The upgrade
    // goes on.
    void stalled(const QString& message);

private:
    void arm();
    void disarm();
    void checkProgressStall();
    bool watching() const;

    std::function<qint64()> m_clock;
    int m_checkMs = 0;
    qint64 m_stallMs = 0;
    UpgradeState m_state = UpgradeState::None;
    int m_progress = 0;
    QString m_notice;

    QTimer* m_progressStallTimer = nullptr; // exists while a watch is armed, and after a stall stopped it
    int m_lastProgress = -1;                // the last percentage seen while armed; -1: none yet
    qint64 m_lastProgressTime = 0;          // monotonic milliseconds of its last change
    bool m_progressTimeKnown = false;
    bool m_stallReported = false;
};
