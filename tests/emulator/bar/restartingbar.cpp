/*
 * Takes a hub, an audio part and a camera part through a shared restart as a chain of delayed
 * steps on m_life. restart() schedules leave(), whose last step schedules arrive() unless the bar
 * is held; then comeBack() does so. The flags m_away, m_gone and m_held, guarded by m_mutex, tell
 * these methods whether a step is due. With the default delays and a restart at 0 ms, the camera
 * part leaves at 5, the audio part at 10 and the hub at 15; the hub returns at 45, the audio part
 * at 50 and the camera part at 55.
 */
#include "restartingbar.h"

namespace emu {

RestartingBar::RestartingBar(Machine& machine, const UsbDeviceSpec& hub, const UsbDeviceSpec& audio,
                             const UsbDeviceSpec& camera)
    : m_machine(machine)
    , m_hubSpec(hub)
    , m_firstHubPath(hub.devpath)
    , m_audioPath(audio.devpath)
    , m_cameraPath(camera.devpath)
{
    m_hub = m_machine.plug(m_hubSpec);
    m_audio = std::make_unique<EmulatedBar>(machine, QStringLiteral("1.1.0"), audio);
    m_camera = std::make_unique<EmulatedCamera>(machine, camera);
    m_camera->setRestartHandler([this] { restart(); });
    // Its way through the bootloader takes the camera part along too.
    m_audio->setCameraPart(m_camera.get());
}

RestartingBar::~RestartingBar()
{
    // The pending steps use both parts, so they end first. The audio part then lets go of the
    // camera part, which is destroyed before it.
    m_life.end();
    m_audio->setCameraPart(nullptr);
    m_camera->setRestartHandler({});
}

void RestartingBar::setRestart(const BarRestart& restart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restart = restart;
}

void RestartingBar::restart()
{
    int leaveMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_restart.leaves || m_away)
            return;
        leaveMs = m_restart.leaveDelayMs;
    }
    // Two calls before the first leave() both get here; the second leave() finds m_away set and
    // returns, so one departure is counted.
    m_life.later(leaveMs, [this] { leave(); });
}

// The parts go one after the other, the camera part first and the hub last, each a USB departure of its own.
void RestartingBar::leave()
{
    int partMs = 0;
    bool cameraOnly = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_away)
            return;
        m_away = true;
        m_gone = false;
        ++m_departures;
        m_held = m_restart.awayMs < 0;
        partMs = m_restart.partDelayMs;
        cameraOnly = m_restart.cameraOnly;
    }
    m_camera->leave();
    if (cameraOnly) {
        int awayMs = 0;
        bool held = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gone = true;
            held = m_held;
            awayMs = qMax(m_restart.awayMs, 0);
        }
        if (!held)
            m_life.later(awayMs, [this] { arrive(); });
        return;
    }
    m_life.later(partMs, [this, partMs] {
        m_audio->leave();
        m_life.later(partMs, [this] {
            PluggedDevice hub;
            int awayMs = 0;
            bool held = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                hub = m_hub;
                m_gone = true;
                held = m_held;
                // qMax turns the -1 of a held bar into 0: if comeBack() came during the departure,
                // m_held is already false and the bar returns at once.
                awayMs = qMax(m_restart.awayMs, 0);
            }
            m_machine.unplug(hub);
            if (!held)
                m_life.later(awayMs, [this] { arrive(); });
        });
    });
}

void RestartingBar::comeBack()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_held)
            return;
        m_held = false;
        // Still leaving: it comes back once it is gone.
        if (!m_gone)
            return;
    }
    m_life.later(0, [this] { arrive(); });
}

void RestartingBar::arrive()
{
    BarRestart restart;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_away || !m_gone)
            return;
        restart = m_restart;
        if (restart.cameraOnly) {
            m_away = false;
            ++m_returns;
        } else if (!restart.returnHubPath.isEmpty()) {
            m_hubSpec.devpath = restart.returnHubPath;
        }
    }
    if (restart.cameraOnly) {
        m_camera->arrive({}, restart.hidrawDelayMs, restart.videoDelayMs);
        return;
    }
    const PluggedDevice hub = m_machine.plug(m_hubSpec);
    const QString hubPath = hub.spec.devpath;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hub = hub;
        // The bar counts as back once its hub is plugged; its audio and camera parts still arrive
        // later.
        m_away = false;
        ++m_returns;
    }
    m_life.later(restart.partDelayMs, [this, restart, hubPath] {
        m_audio->arrive(below(hubPath, m_audioPath), restart.hidrawDelayMs);
        if (!restart.cameraReturns)
            return;
        m_life.later(restart.partDelayMs, [this, restart, hubPath] {
            m_camera->arrive(below(hubPath, m_cameraPath), restart.hidrawDelayMs, restart.videoDelayMs);
        });
    });
}

// Puts what follows the first hub path in partPath after hubPath: with a first hub at "2", the
// part "2.1" below "3" gives "3.1". Only the length of the first path is used, so partPath has to
// be a port given at construction.
QString RestartingBar::below(const QString& hubPath, const QString& partPath) const
{
    return hubPath + partPath.mid(m_firstHubPath.size());
}

QString RestartingBar::hubPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hubSpec.devpath;
}

QString RestartingBar::audioPath(const QString& hubPath) const
{
    return below(hubPath, m_audioPath);
}

int RestartingBar::departures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_departures;
}

int RestartingBar::returns() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_returns;
}

bool RestartingBar::isAway() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_away;
}

} // namespace emu
