#include "cli/commandlinedevices.h"

#include "textescape.h"

#include <norvamd/common.h>

namespace cli {

QString deviceKind(const QStringList& caps)
{
    const bool audio = caps.contains(QStringLiteral("uac"));
    const bool video = caps.contains(QStringLiteral("uvc"));
    if (audio && video)
        return QStringLiteral("bar");
    if (audio)
        return QStringLiteral("audio");
    if (video)
        return QStringLiteral("camera");
    return QString();
}

QStringList vidPidPairs(const QVariantMap& details)
{
    QStringList pairs;
    for (const QString& key : {QStringLiteral("id"), QStringLiteral("attached_id")}) {
        const QString id = details.value(key).toString();
        if (id.isEmpty())
            continue;
        const QString pair = DeviceId(id).checkedVidPid();
        if (!pair.isEmpty())
            pairs.append(pair);
    }
    return pairs;
}

QString printable(const QString& value)
{
    return utils::escapeControlCharacters(value, utils::LineBreaks::Escape);
}

} // namespace cli
