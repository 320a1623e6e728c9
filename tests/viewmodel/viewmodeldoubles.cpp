/*
 * Turns each device operation into one line of text appended to a shared list, so a test can
 * compare what was asked, with which arguments and in what order. Most overrides end in one of the
 * record() overloads, which join the operation name, the id and an optional argument with single
 * spaces. Nothing here emits a signal or keeps a written value, so a set call has no effect on a
 * later get call. Lookups that must return a value at once read tables or flags filled beforehand,
 * and some of them leave no line in the list.
 */
#include "viewmodeldoubles.h"

#include <QJsonDocument>

RecordingController::RecordingController(QObject* parent)
    : DeviceController(NoDeviceLibrary(), parent)
{
}

QStringList RecordingController::callsOf(const QString& prefix) const
{
    QStringList matching;
    for (const QString& call : calls) {
        // The prefix has to end at a space or at the end of the line, so whole words match:
        // "setUcProfile 01100000" finds "setUcProfile 01100000 1", while "setUcProfile 0110" finds
        // nothing. The equality test covers lines without arguments, such as "enumerateDevices".
        if (call == prefix || call.startsWith(prefix + QLatin1Char(' ')))
            matching.append(call);
    }
    return matching;
}

void RecordingController::record(const char* operation, const QString& id, int value)
{
    // The first arg() fills %1 and %2 together, leaving %3 for the number, as in "setUcProfile
    // 01100000 2".
    record(QStringLiteral("%1 %2 %3").arg(QLatin1String(operation), id).arg(value));
}

void RecordingController::enumerateDevices()
{
    record(QStringLiteral("enumerateDevices"));
}

void RecordingController::reconnectDevice(const QString& id)
{
    record("reconnectDevice", id);
}

void RecordingController::disconnectDevice(const QString& id)
{
    record("disconnectDevice", id);
}

QVariantMap RecordingController::getVolatileDetails(const QString& id)
{
    // Reads are counted apart from the call list, so tests that compare the exact list are not
    // disturbed by them. An id missing from the table gives an empty map.
    ++detailsReads;
    return details.value(id);
}

QString RecordingController::getSerialNumber(const QString& id)
{
    return serials.value(id);
}

bool RecordingController::resetFactoryParameters(const QString& id)
{
    record("resetFactoryParameters", id);
    // Reports success for any id, and the tables keep their contents.
    return true;
}

nmd::DeviceType RecordingController::getDeviceType(const QString& id)
{
    // The explicit fallback matters: without it, a missing id would give the enum's zero value,
    // whatever that names.
    return types.value(id, nmd::DeviceType::Unknown);
}

void RecordingController::getHidSettings(const QString& id)
{
    record("getHidSettings", id);
}

void RecordingController::setHidSettings(const QString& id, const QJsonObject& settings)
{
    // Compact JSON keeps the record on a single line, and QJsonObject orders its keys, so
    // insertion order does not change the text. Both values go through one arg() call, which
    // leaves a percent sign inside the JSON untouched.
    record(QStringLiteral("setHidSettings %1 %2")
               .arg(id, QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))));
}

void RecordingController::getUvcSettings(const QString& id)
{
    record("getUvcSettings", id);
}

void RecordingController::setUvcSettings(const QString& id, const QJsonObject& settings)
{
    record(QStringLiteral("setUvcSettings %1 %2")
               .arg(id, QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))));
}

void RecordingController::setUvcImageSettingsToDefault(const QString& id)
{
    record("setUvcImageSettingsToDefault", id);
}

void RecordingController::getEPtzAutoFraming(const QString& id)
{
    record("getEPtzAutoFraming", id);
}

void RecordingController::setEPtzAutoFraming(const QString& id, int value)
{
    record("setEPtzAutoFraming", id, value);
}

void RecordingController::getEPtzTiling(const QString& id)
{
    record("getEPtzTiling", id);
}

void RecordingController::setEPtzTiling(const QString& id, int value)
{
    record("setEPtzTiling", id, value);
}

void RecordingController::getEPtzMaxZoom(const QString& id)
{
    record("getEPtzMaxZoom", id);
}

void RecordingController::setEPtzMaxZoom(const QString& id, int value)
{
    record("setEPtzMaxZoom", id, value);
}

void RecordingController::getEPtzMirroring(const QString& id)
{
    record("getEPtzMirroring", id);
}

void RecordingController::setEPtzHMirroring(const QString& id, int value)
{
    record("setEPtzHMirroring", id, value);
}

void RecordingController::setEPtzRotate180(const QString& id, int value)
{
    record("setEPtzRotate180", id, value);
}

void RecordingController::goToEPtzPosition(const QString& id, int position)
{
    record("goToEPtzPosition", id, position);
}

void RecordingController::saveToEPtzPosition(const QString& id, int position)
{
    record("saveToEPtzPosition", id, position);
}

void RecordingController::loadEPtzThumbnail(const QString& id, int value)
{
    record("loadEPtzThumbnail", id, value);
}

void RecordingController::getMicrophoneActive(const QString& id)
{
    record("getMicrophoneActive", id);
}

void RecordingController::setMicrophoneActive(const QString& id, int value)
{
    record("setMicrophoneActive", id, value);
}

void RecordingController::getUcProfile(const QString& id)
{
    record("getUcProfile", id);
}

void RecordingController::setUcProfile(const QString& id, int value)
{
    record("setUcProfile", id, value);
}

void RecordingController::getFwAutoUpdate(const QString& id)
{
    record("getFwAutoUpdate", id);
}

void RecordingController::setFwAutoUpdate(const QString& id, int value)
{
    record("setFwAutoUpdate", id, value);
}

void RecordingController::getMaxMaxZoom(const QString& id)
{
    record("getMaxMaxZoom", id);
}

void RecordingController::getLensOptions(const QString& id)
{
    record("getLensOptions", id);
}

void RecordingController::getLensPosition(const QString& id)
{
    record("getLensPosition", id);
}

void RecordingController::setLensPosition(const QString& id, int value)
{
    record("setLensPosition", id, value);
}

void RecordingController::getPeopleCount(const QString& id)
{
    record("getPeopleCount", id);
}

bool RecordingController::ucProfileChangeNeedsRestart(const QString& id, int profile)
{
    record("ucProfileChangeNeedsRestart", id, profile);
    // The answer is the same for every id and profile until the test changes the flag.
    return needsRestart;
}

bool RecordingController::ucProfileCanToggleAutoUpdate(const QString& id, int profile)
{
    record("ucProfileCanToggleAutoUpdate", id, profile);
    return canToggleAutoUpdate;
}

bool RecordingController::loadThumbnailFromCache(const QString& id, int index)
{
    record("loadThumbnailFromCache", id, index);
    // False on each call, with the attempt still recorded.
    return false;
}

QImage RecordingController::getThumbnail(const QString&, int)
{
    // A null image, and no line in the call list.
    return {};
}

void RecordingController::startFwUpgrade(const QString& id, const QString& path)
{
    // Id and path are substituted in one pass, so a path containing "%1" is recorded as it stands.
    record(QStringLiteral("startFwUpgrade %1 %2").arg(id, path));
}

void RecordingController::sendFwUpgrade(const QString& id)
{
    record("sendFwUpgrade", id);
}

CameraFencing* RecordingController::getCameraFencing(const QString& id)
{
    // Gives null for an id without an entry. The table holds plain pointers that this class does
    // not delete, so they must outlive their use here.
    return fencing.value(id);
}
