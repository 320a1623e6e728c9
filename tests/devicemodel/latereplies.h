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
        s_current = this;
        m_previousHandler = qInstallMessageHandler(&LateReplies::handle);
        s_previousFilter = QLoggingCategory::installFilter(&LateReplies::filter);
    }

    ~LateReplies()
    {
        if (m_windows <= 0)
            return;
        QLoggingCategory::installFilter(s_previousFilter);
        qInstallMessageHandler(m_previousHandler);
        s_current = nullptr;
        m_iface->setHeld(false);
    }

    LateReplies(const LateReplies&) = delete;
    LateReplies& operator=(const LateReplies&) = delete;

private:
    static void filter(QLoggingCategory* category)
    {
        if (s_previousFilter)
            s_previousFilter(category);
        if (qstrcmp(category->categoryName(), "cdev") == 0)
            category->setEnabled(QtDebugMsg, true);
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LateReplies* late = s_current;
        if (type == QtDebugMsg && qstrcmp(context.category, "cdev") == 0) {
            if (message == QLatin1String("Failed to read from device or device disconnected.")
                && ++late->m_failedReads == late->m_windows) {
                late->m_iface->setHeld(false);
                QThread::msleep(static_cast<unsigned long>(late->m_pauseMs));
            }
            return;
        }
        if (late->m_previousHandler)
            late->m_previousHandler(type, context, message);
    }

    static inline LateReplies* s_current = nullptr;
    static inline QLoggingCategory::CategoryFilter s_previousFilter = nullptr;

    std::shared_ptr<emu::HidInterface> m_iface;
    const int m_windows;
    const int m_pauseMs;
    std::atomic<int> m_failedReads{0};
    QtMessageHandler m_previousHandler = nullptr;
};
