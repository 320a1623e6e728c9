// The two facts about the maker's bars that the firmware front end needs, each in one place.
#pragma once

#include "norvamd/common.h"

#include <QString>
#include <QStringList>

namespace firmware {

// Whether `id` names the audio-only bar, which has no camera of its own: its update skips the camera stage.
inline bool isAudioOnlyBar(const DeviceId& id)
{
    return id.pid == QLatin1String("4060");
}

// Whether the bar picker lists a device: it plays audio and its name says it is a bar.
inline bool isBarByName(const QStringList& caps, const QString& name)
{
    return caps.contains(QLatin1String("uac")) && name.contains(QLatin1String("Sorel"), Qt::CaseInsensitive);
}

} // namespace firmware
