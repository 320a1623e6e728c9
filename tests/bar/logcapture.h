// The log lines ("category: message") written while a capture lives, from every thread, under the given filter
// rules; the rules in force before are not kept (none are set in these tests).
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace bartest {

class LogCapture
{
public:
    explicit LogCapture(const QString& filterRules)
    {
        s_capture = this;
        QLoggingCategory::setFilterRules(filterRules);
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_capture = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

    QStringList linesStartingWith(const QString& start) const
    {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(start))
                found.append(line);
        }
        return found;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        QMutexLocker locker(&s_capture->m_mutex);
        s_capture->m_lines.append(QString::fromLatin1(context.category) + QLatin1String(": ") + message);
    }

    static inline LogCapture* s_capture = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace bartest
