// The preset pictures of the selected camera, fetched one after another with a pause between two: a pass asks for
// presets 0, 1 and 2, each request only queued with the device library, then waits the spacing. It runs on the GUI
// thread from one single-shot timer: no thread, nothing polled. A request that comes while a pass runs is absorbed
// by it (its spacing applies to the pass's remaining waits); a pass is skipped, or broken off, while a firmware
// upgrade runs; stop() ends everything at once.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class ThumbnailScheduler : public QObject
{
    Q_OBJECT

public:
    // `load(preset)` asks for one picture; `upgradeRunning()` tells whether a firmware upgrade runs now.
    ThumbnailScheduler(std::function<void(int)> load, std::function<bool()> upgradeRunning, QObject* parent = nullptr);

    // Requests are taken from start() until stop().
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    bool passActive() const { return m_nextPreset >= 0; }

    // A pass with `spacingMs` between two downloads.
    void request(uint spacingMs);

private:
    void step();

    std::function<void(int)> m_load;
    std::function<bool()> m_upgradeRunning;
    QTimer m_timer;
    bool m_running = false;
    uint m_spacingMs = 0;
    int m_nextPreset = -1; // -1: idle; 0..2: the next download; 3: the wait after the last
};
