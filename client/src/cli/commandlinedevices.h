// What the command-line operations read from a logical device's details: its kind, its USB vendor and product ids,
// and its values made safe for one console line.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace cli {

// "bar" (both "uac" and "uvc" among the capabilities), "audio" ("uac" alone), "camera" ("uvc" alone), or "" for
// none; entries are compared whole and in their letter case.
QString deviceKind(const QStringList& caps);

// The checked "vvvv:pppp" pairs of the device's members: the first member's ("id"), then the second's
// ("attached_id") when there is one. A member id that holds no pair of four hexadecimal digits gives none.
QStringList vidPidPairs(const QVariantMap& details);

// A device's value for one console line: control characters, line breaks included, escaped.
QString printable(const QString& value);

} // namespace cli
