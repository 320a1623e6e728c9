/*
 * Reads the zones once, at construction, so the constant property returns a stored list.
 */
#include "app/timezonehelper.h"

#include <QTimeZone>

namespace utils {

TimezoneHelper::TimezoneHelper(QObject* parent)
    : QObject(parent)
    , m_timezoneIds(displayIds(QTimeZone::availableTimeZoneIds()))
{
}

QStringList TimezoneHelper::displayIds(const QList<QByteArray>& ids)
{
    QStringList names;
    names.reserve(ids.size());
    // "America/New_York" becomes "America/New York", which is no longer a zone id.
    for (const QByteArray& id : ids)
        names << QString::fromUtf8(id).replace(u'_', u' ');
    return names;
}

} // namespace utils
