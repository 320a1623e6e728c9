/*
 * Turns three timers into repeating signals for polls and picture refreshes. start() arms both
 * polls with the first delay and the refresh with its own; from then on each timeout emits its
 * signal and arms its timer again. Changes of the polling switch or the window go through
 * updatePollingTimers(), which touches the two polls alone.
 */
#include "viewmodel/devicepolling.h"

#include "logging/applogcategories.h"
#include "settings/appsettingsmanager.h"
#include "viewmodel/viewmodeldelays.h"

#include <QTimer>

DevicePolling::DevicePolling(AppSettingsManager* settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    setDelays(ViewModelDelays());
    if (m_settings)
        connect(m_settings, &AppSettingsManager::pollingEnabledChanged, this, &DevicePolling::updatePollingTimers);
    m_hidPollTimer = makeCycle(&DevicePolling::hidPollDue, &DevicePolling::m_pollMs);
    m_uvcPollTimer = makeCycle(&DevicePolling::uvcPollDue, &DevicePolling::m_pollMs);
    m_thumbnailTimer = makeCycle(&DevicePolling::thumbnailRefreshDue, &DevicePolling::m_thumbnailRefreshMs);
}

// The interval comes as a pointer to a member and is read at each tick: after setDelays() a wait
// already running keeps its length, and the next tick takes the new value.
QTimer* DevicePolling::makeCycle(void (DevicePolling::*due)(), const int DevicePolling::*intervalMs)
{
    // Single shot, started again after each tick: a tick that takes long does not make the next one come sooner.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, due, intervalMs] {
        emit(this->*due)();
        // With an interval of 1000 ms and directly connected slots taking 300 ms, ticks come about
        // 1300 ms apart.
        timer->start(this->*intervalMs);
    });
    return timer;
}

void DevicePolling::setDelays(const ViewModelDelays& delays)
{
    m_firstPollMs = delays.firstPollMs;
    m_pollMs = delays.pollMs;
    m_thumbnailRefreshMs = delays.thumbnailRefreshMs;
}

bool DevicePolling::pollingEnabled() const
{
    // The pointer is a QPointer: a settings object destroyed meanwhile also counts as polling on.
    return !m_settings || m_settings->getPollingEnabled();
}

void DevicePolling::setWindowFocused(bool focused)
{
    m_windowFocused = focused;
    // The earlier value is not compared: a repeated true restarts both waits and polls again at
    // once.
    updatePollingTimers();
}

void DevicePolling::start()
{
    m_hidPollTimer->start(m_firstPollMs);
    m_uvcPollTimer->start(m_firstPollMs);
    startThumbnailRefresh();
}

void DevicePolling::stop()
{
    m_hidPollTimer->stop();
    m_uvcPollTimer->stop();
    stopThumbnailRefresh();
}

void DevicePolling::startThumbnailRefresh()
{
    m_thumbnailTimer->start(m_thumbnailRefreshMs);
}

void DevicePolling::stopThumbnailRefresh()
{
    m_thumbnailTimer->stop();
}

bool DevicePolling::thumbnailRefreshActive() const
{
    return m_thumbnailTimer->isActive();
}

void DevicePolling::updatePollingTimers()
{
    const bool shouldPoll = pollingEnabled() && m_windowFocused;
    qCDebug(dvm_) << "Updating polling timers" << shouldPoll;
    if (!shouldPoll || !m_deviceSelected) {
        m_hidPollTimer->stop();
        m_uvcPollTimer->stop();
        return;
    }
    // With the interval each had last: the first polls' before any tick, the ticks' after one.
    m_hidPollTimer->start();
    m_uvcPollTimer->start();
    // Unlike in a tick, the next wait is already running while these slots work.
    emit hidPollDue();
    emit uvcPollDue();
}
