// A device slower than its reader: the interface's reports wait until the
// device's acknowledgement wait has given up `windows` reads, and come right
// after the last of them, before the next read starts. The reads are counted
// by the line the wait writes for each read that brought nothing; the debug
// lines of its category are let through for that while the object lives.
// With `pauseMs`, the waiting thread is then not scheduled for that long, as
// on a busy machine: the reports are there in time, the thread reads late.
#pragma once

#include "hidbus.h"
#include "logtap.h"

#include <QLoggingCategory>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class LateReplies
{
public:
    LateReplies(std::shared_ptr<emu::HidInterface> iface, int windows, int pauseMs = 0)
        : m_iface(std::move(iface))
        , m_windows(windows)
        , m_pauseMs(pauseMs)
    {
        if (m_windows <= 0)
            return;
        m_iface->setHeld(true);
        m_tap.emplace([this](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            return take(type, context, message);
        });
        s_previousFilter = QLoggingCategory::installFilter(&LateReplies::filter);
        // Once more, now that the filter before this one is known: the first installation ran this filter over
        // every category before it was.
        QLoggingCategory::installFilter(&LateReplies::filter);
    }

    ~LateReplies()
    {
        if (m_windows <= 0)
            return;
        // Qt runs a filter under its registry's lock, which the installation takes too: none runs on.
        QLoggingCategory::installFilter(s_previousFilter);
        m_tap.reset();
        m_iface->setHeld(false);
    }

    LateReplies(const LateReplies&) = delete;
    LateReplies& operator=(const LateReplies&) = delete;

private:
    static void filter(QLoggingCategory* category)
    {
        if (const QLoggingCategory::CategoryFilter previous = s_previousFilter)
            previous(category);
        if (qstrcmp(category->categoryName(), "cdev") == 0)
            category->setEnabled(QtDebugMsg, true);
    }

    // The debug lines of "cdev" are counted and dropped. The release and the pause run outside the lock: other
    // threads' messages do not wait for them.
    norvatest::LogTap::Then take(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg || qstrcmp(context.category, "cdev") != 0)
            return norvatest::LogTap::Then::PassOn;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (message != QLatin1String("Failed to read from device or device disconnected.")
                || ++m_failedReads != m_windows)
                return norvatest::LogTap::Then::Drop;
        }
        m_iface->setHeld(false);
        QThread::msleep(static_cast<unsigned long>(m_pauseMs));
        return norvatest::LogTap::Then::Drop;
    }

    static inline std::atomic<QLoggingCategory::CategoryFilter> s_previousFilter{nullptr};

    std::shared_ptr<emu::HidInterface> m_iface;
    const int m_windows;
    const int m_pauseMs;
    std::mutex m_mutex;
    int m_failedReads = 0; // under the lock
    std::optional<norvatest::LogTap> m_tap; // last: it ends before what it reads
};
