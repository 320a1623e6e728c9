// Work the registry takes in one piece per turn of its thread's event loop: what discovery announces (each interface
// that came or went, each scan's start) and what waits behind it. A scan that finds many devices at once (a hub of
// them plugged in) announces all their interfaces together; taken in one turn, making them all, and everything that
// hears of each new device, would keep the thread from its event loop for as long as all of them take, in proportion
// to their number. One a turn, the window answers between any two.
//
// The steps run in the order they were added, each in a turn of its own, on the context's thread; none runs once the
// context has gone.
#pragma once

#include <QObject>

#include <deque>
#include <functional>

class TurnQueue
{
public:
    using Step = std::function<void()>;

    explicit TurnQueue(QObject* context)
        : m_context(context)
    {
    }

    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    // Runs `step` after every step added before it, in a turn of its own.
    void append(Step step);
    // The steps not run yet.
    int pending() const { return int(m_steps.size()); }

private:
    void runNext();
    void scheduleNext();

    QObject* const m_context;
    std::deque<Step> m_steps;
    bool m_scheduled = false;
};
