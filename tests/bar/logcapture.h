// The log lines ("category: message") written while a capture lives, from every thread, under the given filter
// rules; the rules in force before are not kept (none are set in these tests).
#pragma once

#include "logtap.h"

#include <QLoggingCategory>
#include <QStringList>

#include <optional>

namespace bartest {

class LogCapture
{
public:
    explicit LogCapture(const QString& filterRules)
    {
        QLoggingCategory::setFilterRules(filterRules);
        m_capture.emplace(norvatest::everyMessage, norvatest::noMessage);
    }
    ~LogCapture()
    {
        m_capture.reset();
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QStringList lines;
        for (const norvatest::LogCapture::Line& line : m_capture->lines())
            lines.append(line.category + QLatin1String(": ") + line.text);
        return lines;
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
    std::optional<norvatest::LogCapture> m_capture;
};

} // namespace bartest
