// A device slower than its reader: the interface's reports wait until the
// device's acknowledgement wait has given up `windows` reads, and come right
// after the last of them, before the next read starts. The reads are counted
// by the line the wait writes for each read that brought nothing; the debug
// lines of its category are let through for that while the object lives.
// With `pauseMs`, the waiting thread is then not scheduled for that long, as
// on a busy machine: the reports are there in time, the thread reads late.
#pragma once

#include "hidbus.h"

#include <QLoggingCategory>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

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
        {
            // A message from another thread waits here until the handler before this one is known.
            const std::lock_guard<std::mutex> lock(s_mutex);
            s_current = this;
            s_previousHandler = qInstallMessageHandler(&LateReplies::handle);
        }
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
        {
            // A message being handled keeps the lock: the object is no longer reached once it is released.
            const std::lock_guard<std::mutex> lock(s_mutex);
            qInstallMessageHandler(s_previousHandler);
            s_current = nullptr;
        }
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

    // A call that took this handler just before the destructor put the previous one back finds no object and
    // only passes the message on. The release and the pause run outside the lock: other threads' messages do not wait
    // for them.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler previous = nullptr;
        std::shared_ptr<emu::HidInterface> release; // the interface whose reports may come now
        int pauseMs = 0;
        {
            const std::lock_guard<std::mutex> lock(s_mutex);
            LateReplies* late = s_current;
            if (late && type == QtDebugMsg && qstrcmp(context.category, "cdev") == 0) {
                if (message == QLatin1String("Failed to read from device or device disconnected.")
                    && ++late->m_failedReads == late->m_windows) {
                    release = late->m_iface;
                    pauseMs = late->m_pauseMs;
                } else {
                    return;
                }
            }
            previous = s_previousHandler;
        }
        if (release) {
            release->setHeld(false);
            QThread::msleep(static_cast<unsigned long>(pauseMs));
            return;
        }
        if (previous)
            previous(type, context, message);
    }

    static inline std::mutex s_mutex;
    static inline LateReplies* s_current = nullptr;
    static inline QtMessageHandler s_previousHandler = nullptr;
    static inline std::atomic<QLoggingCategory::CategoryFilter> s_previousFilter{nullptr};

    std::shared_ptr<emu::HidInterface> m_iface;
    const int m_windows;
    const int m_pauseMs;
    int m_failedReads = 0; // under the lock
};
