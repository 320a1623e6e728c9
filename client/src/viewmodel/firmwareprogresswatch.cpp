/*
 * Keeps a firmware upgrade's state, percentage and notice, and raises a notice when the percentage
 * stands still for too long. State reports arm or end a repeating timer, and progress reports
 * record when the percentage last changed. Each tick compares that time with the clock; a stall
 * stops the ticks until the percentage changes or a new state report arms the watch again.
 */
#include "viewmodel/firmwareprogresswatch.h"

#include "logging/applogcategories.h"
#include "qtutils.h"
#include "viewmodel/viewmodeldelays.h"

#include <QMetaEnum>
#include <QTimer>

#include <utility>

namespace {

// The device library still runs the upgrade: its own end is told when it comes.
const QString kStallMessage = QStringLiteral("The firmware update has made no progress for over a minute. It goes on: "
                                             "leave the device plugged in and wait for its end here.");

} // namespace

FirmwareProgressWatch::FirmwareProgressWatch(QObject* parent)
    : QObject(parent)
    , m_clock(utils::steadyMilliseconds)
{
    // Gives the check interval and the limit their defaults, so that a watch armed before any
    // other call of setDelays does not run on two zeros.
    setDelays(ViewModelDelays());
}

void FirmwareProgressWatch::setDelays(const ViewModelDelays& delays)
{
    m_checkMs = delays.stallCheckMs;
    m_stallMs = delays.stallMs;
}

void FirmwareProgressWatch::setMonotonicClock(std::function<qint64()> clock)
{
    m_clock = clock ? std::move(clock) : std::function<qint64()>(utils::steadyMilliseconds);
}

void FirmwareProgressWatch::setState(UpgradeState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void FirmwareProgressWatch::setNotice(const QString& text)
{
    if (text == m_notice)
        return;
    m_notice = text;
    emit noticeChanged();
}

void FirmwareProgressWatch::reportState(UpgradeState state)
{
    setNotice({});
    m_state = state;
    emit stateChanged();
    // A repeated Uploading arms again too, so each such report restarts the time allowed without
    // progress.
    if (watching())
        arm();
    else
        disarm();
    if (state == UpgradeState::None) {
        m_progress = 0;
        emit progressChanged();
    }
}

void FirmwareProgressWatch::reportProgress(int percent)
{
    m_progress = percent;
    emit progressChanged();
    // Compared with m_lastProgress, as m_progress has just been overwritten. arm() sets
    // m_lastProgress to -1, so the first percentage after it counts as a change, even 0.
    if (percent == m_lastProgress)
        return;
    m_lastProgress = percent;
    m_lastProgressTime = m_clock();
    m_progressTimeKnown = true;
    // Moving again after a stall: its notice goes, and the watch looks on.
    if (std::exchange(m_stallReported, false)) {
        setNotice({});
        // The state is asked because reset() leaves the stall flag set: the flag may still stand
        // when the state is already None.
        if (m_progressStallTimer && watching())
            m_progressStallTimer->start();
    }
    qCDebug(dvm_) << "Firmware progress updated to" << percent << "%";
}

void FirmwareProgressWatch::ended()
{
    disarm();
    setNotice({});
}

void FirmwareProgressWatch::reset()
{
    setNotice({});
    m_state = UpgradeState::None;
    emit stateChanged();
    m_progress = 0;
    emit progressChanged();
}

bool FirmwareProgressWatch::watching() const
{
    return m_state == UpgradeState::Uploading || m_state == UpgradeState::Installing;
}

void FirmwareProgressWatch::arm()
{
    if (!m_progressStallTimer) {
        m_progressStallTimer = new QTimer(this);
        connect(m_progressStallTimer, &QTimer::timeout, this, &FirmwareProgressWatch::checkProgressStall);
    }
    m_progressStallTimer->setInterval(m_checkMs);
    m_lastProgress = -1;
    m_lastProgressTime = m_clock();
    m_progressTimeKnown = true;
    m_stallReported = false;
    m_progressStallTimer->start();
    qCDebug(dvm_) << "Started firmware progress monitoring for state:"
                  << QMetaEnum::fromType<UpgradeState>().valueToKey(static_cast<int>(m_state));
}

void FirmwareProgressWatch::disarm()
{
    if (m_progressStallTimer) {
        m_progressStallTimer->stop();
        // Deleted later because a slot of stalled() may lead here while the timer's own timeout is
        // still being delivered.
        m_progressStallTimer->deleteLater();
        m_progressStallTimer = nullptr;
    }
    m_stallReported = false;
}

void FirmwareProgressWatch::checkProgressStall()
{
    if (!watching())
        return;
    if (!m_progressTimeKnown) {
        qCDebug(dvm_) << "Progress monitoring not yet initialized, skipping stall check";
        return;
    }
    // With a limit of 60000 ms and a check every 5000, a last change 2000 ms after arming passes
    // the tick at 60000 (58000 elapsed) and is a stall at 65000 (63000 elapsed).
    const qint64 elapsed = m_clock() - m_lastProgressTime;
    if (elapsed <= m_stallMs || m_stallReported)
        return;
    // Told once; the percentage last seen stays, so that only a change of it counts as progress again.
    m_stallReported = true;
    m_progressStallTimer->stop();
    qCWarning(dvm_).noquote() << "Firmware update stalled at" << m_progress << "% for over 1 minute";
    setNotice(kStallMessage);
    emit stalled(kStallMessage);
}
