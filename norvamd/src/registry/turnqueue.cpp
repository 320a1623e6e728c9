#include "registry/turnqueue.h"

#include <utility>

void TurnQueue::append(Step step)
{
    m_steps.push_back(std::move(step));
    scheduleNext();
}

void TurnQueue::scheduleNext()
{
    if (m_scheduled || m_steps.empty())
        return;
    m_scheduled = true;
    // Posted: it runs in the event loop's next pass over what was posted, after whatever came meanwhile.
    QMetaObject::invokeMethod(m_context, [this] { runNext(); }, Qt::QueuedConnection);
}

void TurnQueue::runNext()
{
    m_scheduled = false;
    for (int taken = 0; taken < kStepsPerTurn && !m_steps.empty() && !m_scheduled; ++taken) {
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        // The next turn is posted before the last step of this one: a step that opens an event loop of its own (a
        // wait) does not hold the rest up, and the steps after it wait for that turn.
        if (taken + 1 == kStepsPerTurn || m_steps.empty())
            scheduleNext();
        step();
    }
    scheduleNext();
}
