/*
 * Splits a device id of the form vid:pid-location into its parts and joins them again, as the bare
 * pair or with the location.
 */
#include "norvamd/common.h"

#include <QDebug>
#include <QStringList>

DeviceId::DeviceId(const QString& id)
{
    const QStringList parts = id.split(QLatin1Char(':'));
    if (parts.size() < 2) {
        qWarning() << "Malformed device Id";
        return;
    }
    // "1234:abcd-7" gives vid 1234, pid abcd and location 7; without a dash, location is left
    // unset.
    vid = parts.at(0);
    const QStringList rest = parts.at(1).split(QLatin1Char('-'));
    pid = rest.at(0);
    if (rest.size() >= 2)
        location = rest.at(1);
}

QString DeviceId::vidPid() const
{
    return vid + QLatin1Char(':') + pid;
}

QString DeviceId::checkedVidPid() const
{
    const auto isHexId = [](const QString& part) {
        if (part.size() != 4)
            return false;
        for (const QChar c : part) {
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            const bool lower = c >= QLatin1Char('a') && c <= QLatin1Char('f');
            const bool upper = c >= QLatin1Char('A') && c <= QLatin1Char('F');
            if (!digit && !lower && !upper)
                return false;
        }
        return true;
    };
    // One bad part empties the whole answer: "12:abcd" gives an empty string, as its vid has two
    // characters.
    return isHexId(vid) && isHexId(pid) ? vidPid() : QString();
}

QString DeviceId::toString() const
{
    return vidPid() + QLatin1Char('-') + location;
}
