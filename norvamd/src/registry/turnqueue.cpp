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
    if (m_steps.empty())
        return;
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    // The next one is posted first: a step that opens an event loop of its own (a wait) does not hold the rest up.
    scheduleNext();
    step();
}
