// Lets a worker thread call an object that another thread may delete.
//
// The object owns a Liveness and ends it first thing in its destruction. A
// worker reaches the object through a Liveness::Ref, which stays valid after
// the object is gone, and takes a hold for each call: a hold is refused once
// the end has begun, and the end waits until every hold given out before it
// is released. So a worker with a hold may use the object until it releases
// the hold, and a worker whose hold is refused knows that the object is gone
// and fails its call.
//
// A hold covers one call, such as one device exchange. It is never kept
// across a wait for the thread that deletes the object (a signal it emits, a
// queued call, a timer): that thread waits for the hold and would never come.
// Held<T> pairs an object pointer with its hold.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

class Liveness
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable released;
        int holds = 0;
        bool ended = false;
    };

public:
    // Keeps the object from being destroyed while it lives; empty when it was refused.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&& other) noexcept
        {
            if (this != &other) {
                release();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }

        explicit operator bool() const { return m_state != nullptr; }

        void release()
        {
            if (!m_state)
                return;
            {
                std::lock_guard<std::mutex> lock(m_state->mutex);
                --m_state->holds;
            }
            m_state->released.notify_all();
            m_state.reset();
        }

    private:
        friend class Liveness;
        explicit Hold(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }

        std::shared_ptr<State> m_state;
    };

    // A reference to the liveness of one object; it may outlive the object.
    // An empty reference names no object: every hold on it is refused.
    class Ref
    {
    public:
        Ref() = default;

        Hold tryHold() const
        {
            if (!m_state)
                return {};
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->ended)
                return {};
            ++m_state->holds;
            return Hold(m_state);
        }

        // True once the object's end has begun, and for an empty reference.
        bool hasEnded() const
        {
            if (!m_state)
                return true;
            std::lock_guard<std::mutex> lock(m_state->mutex);
            return m_state->ended;
        }

        bool operator==(const Ref& other) const { return m_state == other.m_state; }
        bool operator!=(const Ref& other) const { return m_state != other.m_state; }

    private:
        friend class Liveness;
        explicit Ref(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }

        std::shared_ptr<State> m_state;
    };

    Liveness() = default;
    ~Liveness() { end(); }
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Ref ref() const { return Ref(m_state); }

    // Refuses every hold from now on, then waits until the holds given out
    // before are released. Calling it again does nothing more.
    void end() { endWithin(-1); }
    // The same, waiting at most `ms` (negative: without a limit): true when
    // no hold is left. A later call waits again for the holds still out.
    bool endWithin(int ms)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->ended = true;
        const auto released = [this] { return m_state->holds == 0; };
        if (ms < 0) {
            m_state->released.wait(lock, released);
            return true;
        }
        return m_state->released.wait_for(lock, std::chrono::milliseconds(ms), released);
    }

private:
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

// An object and a hold on it: the object may be used while this lives. Empty
// when the object was gone when the hold was asked for, or when there was none.
template <typename T>
class Held
{
public:
    Held() = default;
    Held(T* object, Liveness::Hold hold)
        : m_object(object && hold ? object : nullptr)
        , m_hold(m_object ? std::move(hold) : Liveness::Hold())
    {
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Lets the object go before this goes out of scope.
    void release()
    {
        m_object = nullptr;
        m_hold.release();
    }

private:
    T* m_object = nullptr;
    Liveness::Hold m_hold;
};
