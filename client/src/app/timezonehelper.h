// The system's time zones in a form fit for display, for the bar's time settings.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

namespace utils {

class TimezoneHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList timezoneIds READ timezoneIds CONSTANT)

public:
    // Asks the system for its time zones once.
    explicit TimezoneHelper(QObject* parent = nullptr);

    QStringList timezoneIds() const { return m_timezoneIds; }

    // Each id decoded from UTF-8 with every "_" made a blank, in the order given.
    static QStringList displayIds(const QList<QByteArray>& ids);

private:
    QStringList m_timezoneIds;
};

} // namespace utils
