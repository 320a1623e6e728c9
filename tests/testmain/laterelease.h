// A teardown under test must not wait for what it was told to stop. Should it wait all the same, a LateRelease lets
// go of what it waits for (the camera answers, late) once the tests' event wait has passed: the teardown then ends
// and the test fails on released() instead of hanging.
#pragma once

#include "eventwait.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace norvatest {

class LateRelease
{
public:
    explicit LateRelease(std::function<void()> release)
        : m_thread([this, release = std::move(release)] {
            std::unique_lock lock(m_mutex);
            if (!m_ended.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [this] { return m_done; })) {
                m_released = true;
                release();
            }
        })
    {
    }
    ~LateRelease() { ended(); }
    LateRelease(const LateRelease&) = delete;
    LateRelease& operator=(const LateRelease&) = delete;

    // The teardown has ended: nothing is released from now on.
    void ended()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Whether the teardown waited for the release. Call after ended().
    bool released() const { return m_released; }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    bool m_released = false;
    std::thread m_thread; // last: it starts once the members above are there
};

} // namespace norvatest
