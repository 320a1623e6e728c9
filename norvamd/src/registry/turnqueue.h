// Work the registry takes a few pieces per turn of its thread's event loop: what discovery announces (each interface
// that came or went, each scan's start) and what waits behind it. A scan that finds many devices at once (a hub of
// them plugged in) announces all their interfaces together; taken in one turn, making them all, and everything that
// hears of each new device, would keep the thread from its event loop for as long as all of them take, in proportion
// to their number. A turn takes at most kStepsPerTurn of them: what a camera and a bar of two parts announce fits in
// one, as it did before, and the window answers between any two turns however many devices came.
//
// The steps run in the order they were added, on the context's thread; none runs once the context has gone.
#pragma once

#include <QObject>

#include <deque>
#include <functional>

class TurnQueue
{
public:
    using Step = std::function<void()>;
    static constexpr int kStepsPerTurn = 12;

    explicit TurnQueue(QObject* context)
        : m_context(context)
    {
    }

    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    // Runs `step` after every step added before it.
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
