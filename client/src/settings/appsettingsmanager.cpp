#include "settings/appsettingsmanager.h"

#include "settings/os/linux/launchatlogin.h"
#include "settings/os/linux/privatefiles.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

struct SwitchRow {
    const char* key;
    bool absent;
    void (AppSettingsManager::*changed)();
};

const std::array<SwitchRow, kLoggingSwitchCount> kSwitches = {{
#define NORVA_SWITCH_ROW(key, signalStem, absent) {#key, absent, &AppSettingsManager::signalStem##Changed},
    NORVA_LOGGING_SWITCHES(NORVA_SWITCH_ROW)
#undef NORVA_SWITCH_ROW
}};

const SwitchRow& row(LoggingSwitch which)
{
    return kSwitches.at(static_cast<size_t>(which));
}

// The store is the user's own, as the log is: its folder 0700, its file 0600, neither reached through a symbolic link,
// and one made wider before is tightened. The store writes its file anew through a temporary file that takes the old
// file's permissions, so a file that exists, private, before a write stays private. False, with a warning, where the
// store cannot be made private.
bool makeStorePrivate()
{
    const QString path = QSettings().fileName();
    QString error;
    if (!os::ensurePrivateFolder(QFileInfo(path).path(), &error)) {
        qWarning() << "The settings folder" << QFileInfo(path).path() << "cannot be made private:" << error;
        return false;
    }
    const int fd = os::openPrivateFile(path, os::OpenMode::Append);
    if (fd < 0) {
        qWarning() << "The settings file" << path << "cannot be made private:" << std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Every access opens the default store (the application's identity, user scope) and closes it before the caller
// emits anything, so a slot that reads the key sees the new value. A value is written only into a private store.
QVariant readKey(const QString& key, const QVariant& absent = {})
{
    return QSettings().value(key, absent);
}

void writeKey(const QString& key, const QVariant& value)
{
    if (makeStorePrivate())
        QSettings().setValue(key, value);
}

const QString kLogDebugToFile = QStringLiteral("LogDebugToFile");
const QString kLogLevel = QStringLiteral("LogLevel");
const QString kDebugCategories = QStringLiteral("DebugCategories");
const QString kUseCustomCategories = QStringLiteral("UseCustomCategories");
const QString kPrettyPrintJson = QStringLiteral("PrettyPrintJson");

} // namespace

AppSettingsManager::AppSettingsManager(QObject* parent)
    : QObject(parent)
{
    // A store written before, by an earlier version or another program, is tightened at once.
    if (QFileInfo::exists(QSettings().fileName()))
        makeStorePrivate();
}

bool AppSettingsManager::getLaunchOnStart()
{
    return utils::getLaunchOnStart();
}

void AppSettingsManager::setAppLaunchesOnStart(bool start)
{
    if (!utils::setLaunchOnStart(start))
        qWarning() << "Couldn't access launch on start attribute.";
}

bool AppSettingsManager::getLogDebugToFile()
{
    return readKey(kLogDebugToFile).toBool();
}

void AppSettingsManager::setLogDebugToFile(bool log)
{
    writeKey(kLogDebugToFile, log);
}

int AppSettingsManager::getLogLevel() const
{
    return readKey(kLogLevel, 0).toInt();
}

void AppSettingsManager::setLogLevel(int level)
{
    if (level == getLogLevel())
        return;
    writeKey(kLogLevel, level);
    emit logLevelChanged();
}

QString AppSettingsManager::getDebugCategories() const
{
    return readKey(kDebugCategories).toString();
}

void AppSettingsManager::setDebugCategories(QString categories)
{
    writeKey(kDebugCategories, categories);
}

bool AppSettingsManager::getUseCustomCategories() const
{
    return readKey(kUseCustomCategories).toBool();
}

void AppSettingsManager::setUseCustomCategories(bool enable)
{
    writeKey(kUseCustomCategories, enable);
}

bool AppSettingsManager::getPrettyPrintJson() const
{
    return readKey(kPrettyPrintJson, false).toBool();
}

void AppSettingsManager::setPrettyPrintJson(bool prettyPrint)
{
    writeKey(kPrettyPrintJson, prettyPrint);
}

void AppSettingsManager::setPollingEnabled(bool enabled)
{
    if (pollingEnabled == enabled)
        return;
    pollingEnabled = enabled;
    emit pollingEnabledChanged();
}

void AppSettingsManager::setShowFaceLabels(bool show)
{
    if (showFaceLabels == show)
        return;
    showFaceLabels = show;
    emit showFaceLabelsChanged();
}

void AppSettingsManager::setShowDistance(bool show)
{
    if (showDistance == show)
        return;
    showDistance = show;
    emit showDistanceChanged();
}

void AppSettingsManager::setUsePercentageUnits(bool usePercentage)
{
    if (usePercentageUnits == usePercentage)
        return;
    usePercentageUnits = usePercentage;
    emit usePercentageUnitsChanged();
}

QString AppSettingsManager::loggingSwitchKey(LoggingSwitch which)
{
    return QString::fromLatin1(row(which).key);
}

bool AppSettingsManager::loggingSwitchDefault(LoggingSwitch which)
{
    return row(which).absent;
}

bool AppSettingsManager::loggingSwitch(LoggingSwitch which) const
{
    return readKey(loggingSwitchKey(which), row(which).absent).toBool();
}

void AppSettingsManager::setLoggingSwitch(LoggingSwitch which, bool enable)
{
    if (enable == loggingSwitch(which))
        return;
    writeKey(loggingSwitchKey(which), enable);
    emit(this->*row(which).changed)();
    emit loggingSettingsChanged();
}
