#include "viewmodel/thumbnailscheduler.h"

#include "logging/applogcategories.h"

namespace {
constexpr int kPresets = 3;
}

ThumbnailScheduler::ThumbnailScheduler(std::function<void(int)> load, std::function<bool()> upgradeRunning,
                                       QObject* parent)
    : QObject(parent)
    , m_load(std::move(load))
    , m_upgradeRunning(std::move(upgradeRunning))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ThumbnailScheduler::step);
}

void ThumbnailScheduler::start()
{
    stop();
    m_running = true;
}

void ThumbnailScheduler::stop()
{
    m_running = false;
    m_timer.stop();
    m_nextPreset = -1;
}

void ThumbnailScheduler::request(uint spacingMs)
{
    qCDebug(dvm_) << "Thumbnail scheduler received fetch request with spacing:" << spacingMs;
    if (!m_running)
        return;
    m_spacingMs = spacingMs;
    if (passActive())
        return; // absorbed: the running pass uses the new spacing for its remaining waits
    if (m_upgradeRunning()) {
        qCDebug(dvm_) << "Skipping thumbnail fetch - firmware update in progress";
        return;
    }
    m_nextPreset = 0;
    step();
}

void ThumbnailScheduler::step()
{
    if (!m_running || m_nextPreset < 0)
        return;
    if (m_nextPreset >= kPresets) {
        m_nextPreset = -1; // the wait after the last download is over
        return;
    }
    if (m_upgradeRunning()) {
        qCDebug(dvm_) << "Breaking thumbnail fetch loop - firmware update started";
        m_nextPreset = -1;
        return;
    }
    const int preset = m_nextPreset++;
    m_load(preset);
    // The load may have stopped the scheduler (a selection made from within it).
    if (m_running && m_nextPreset >= 0)
        m_timer.start(static_cast<int>(qMin<uint>(m_spacingMs, INT_MAX)));
}
