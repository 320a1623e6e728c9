// Calls handed from other threads to the thread an object lives in, in the
// order they were handed over, under a mutex of our own. A queued call that
// carries data crosses under Qt's post-event lock, which ThreadSanitizer cannot
// see; these calls cross under this mutex, and the queued call that tells the
// object to run them carries nothing. The object invokes its runner slot by
// name, queued, once after every put(), and the runner runs the call next()
// gives: one a run, so that the calls of two objects living on one thread
// run in the order they were made.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

class HandOver
{
public:
    using Call = std::function<void()>;

    void put(Call call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    // The oldest call not yet run; empty when there is none.
    Call next()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_calls.empty())
            return {};
        Call call = std::move(m_calls.front());
        m_calls.pop_front();
        return call;
    }

private:
    std::mutex m_mutex;
    std::deque<Call> m_calls;
};
