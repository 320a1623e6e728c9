// Keeps the program's open of a file of one name on the thread that made it, as a network mount that stopped
// answering keeps it, until the test releases it; notes whether the test's own thread made one. Only an open made
// without blocking is held: the one the rule of the user's files makes (common/userfiles.h), not a test's own.
//
// The emulated capture nodes' library holds the process's open() (emulatedv4l2.h): a test program that uses this
// links norva_emulated_v4l2. One hold at a time; it is the process's open hook while it lives, and its end lets
// every held open go and waits until none is held.
#pragma once

#include "emulatedv4l2.h"
#include "eventwait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace emu::v4l2 {

class OpenHold
{
public:
    // Holds the opens of a file named `name` (its last path component) from now on.
    explicit OpenHold(std::string name)
        : m_name(std::move(name))
    {
        current().store(this);
        setOpenHook(&OpenHold::hook);
    }

    ~OpenHold()
    {
        setOpenHook(nullptr);
        release();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding == 0; });
        current().store(nullptr);
    }

    OpenHold(const OpenHold&) = delete;
    OpenHold& operator=(const OpenHold&) = delete;

    // An open is held now.
    bool held()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding > 0;
    }
    // How many opens were held so far.
    int opens()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_opens;
    }
    // The test's thread made an open that was held.
    bool onTestThread()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_onTestThread;
    }
    // Lets the held opens return, and every later one pass.
    void release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    static std::atomic<OpenHold*>& current()
    {
        static std::atomic<OpenHold*> hold{nullptr};
        return hold;
    }

    static void hook(const char* path, int result)
    {
        OpenHold* const hold = current().load();
        const char* slash = path ? std::strrchr(path, '/') : nullptr;
        if (!hold || result < 0 || !slash || hold->m_name != slash + 1
            || (::fcntl(result, F_GETFL) & O_NONBLOCK) == 0)
            return;
        std::unique_lock<std::mutex> lock(hold->m_mutex);
        hold->m_onTestThread = hold->m_onTestThread || std::this_thread::get_id() == hold->m_testThread;
        ++hold->m_opens;
        ++hold->m_holding;
        hold->m_changed.notify_all();
        // Bounded as every wait of the tests: a test that never releases fails rather than hangs.
        hold->m_changed.wait_for(lock, std::chrono::milliseconds(norvatest::kEventWaitMs),
                                 [hold] { return hold->m_released; });
        --hold->m_holding;
        hold->m_changed.notify_all();
    }

    const std::string m_name;
    const std::thread::id m_testThread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_onTestThread = false;
    int m_holding = 0;
    int m_opens = 0;
};

} // namespace emu::v4l2
