/*
 * Splits an id of the form vid:pid-location into its parts and joins them again.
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

QString DeviceId::toString() const
{
    // The dash stays when location is empty, so "12ab:34cd" becomes "12ab:34cd-".
    return vidPid() + QLatin1Char('-') + location;
}
