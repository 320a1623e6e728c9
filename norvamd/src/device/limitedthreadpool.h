// A thread pool whose maximum thread count is fixed. With one thread, the jobs
// of a pool run one at a time, in the order they were queued.
#pragma once

#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <utility>

// ThreadSanitizer's build, as GCC and clang tell it.
#if defined(__SANITIZE_THREAD__)
#define NORVA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVA_THREAD_SANITIZER 1
#endif
#endif

#if defined(NORVA_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace threadpool {

// The pool hands a job to its thread, and reports it done, through locks
// inside Qt that ThreadSanitizer cannot see; these two tell it about that order.
inline void handOver([[maybe_unused]] void* token)
{
#if defined(NORVA_THREAD_SANITIZER)
    __tsan_release(token);
#endif
}

inline void takeOver([[maybe_unused]] void* token)
{
#if defined(NORVA_THREAD_SANITIZER)
    __tsan_acquire(token);
#endif
}

} // namespace threadpool

template <int N>
class LimitedThreadPool : public QThreadPool
{
public:
    LimitedThreadPool()
        : QThreadPool(nullptr)
    {
        setMaxThreadCount(N);
    }

    void start(std::function<void()> job, int priority = 0)
    {
        auto* runnable = new Job(std::move(job), this);
        threadpool::handOver(runnable);
        QThreadPool::start(runnable, priority);
    }

    bool waitForDone(int msecs = -1)
    {
        const bool done = QThreadPool::waitForDone(msecs);
        if (done)
            threadpool::takeOver(this);
        return done;
    }

private:
    class Job : public QRunnable
    {
    public:
        Job(std::function<void()> work, LimitedThreadPool* pool)
            : m_work(std::move(work))
            , m_pool(pool)
        {
        }

        void run() override
        {
            threadpool::takeOver(this);
            m_work();
            threadpool::handOver(m_pool);
        }

    private:
        std::function<void()> m_work;
        LimitedThreadPool* m_pool;
    };
};
