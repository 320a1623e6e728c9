// The call journal of the views' stand-ins: each call a map {name, arguments}, in order.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace recordedcalls {

inline void append(QVariantList& calls, const char* name, const QVariantList& arguments)
{
    calls.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)},
                             {QStringLiteral("arguments"), arguments}});
}

inline QStringList names(const QVariantList& calls)
{
    QStringList found;
    for (const QVariant& call : calls)
        found.append(call.toMap().value(QStringLiteral("name")).toString());
    return found;
}

} // namespace recordedcalls
