#include "settings/appsettingsmanager.h"

#include "settings/os/linux/launchatlogin.h"
#include "userfiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include <array>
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

// The store's folder and file names, as QSettings makes them for the default store: the organisation's name or,
// without one, its domain; the user's configuration folder.
QString organisation()
{
    return QCoreApplication::organizationName().isEmpty() ? QCoreApplication::organizationDomain()
                                                          : QCoreApplication::organizationName();
}

QString configurationFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// The organisation's file beside the application's folder, which the store reads as its fallback.
QString organisationFile()
{
    return configurationFolder() + u'/' + organisation() + QStringLiteral(".conf");
}

enum class StoreUse {
    Read,  // nothing is created or changed
    Start, // what exists is made private
    Write, // made private, the folder and an empty file created when missing
};

// Why the store cannot be used, "" when it can. The store is the user's own, as the log is: its folder 0700, its
// file 0600, each reached directly or through a link to a file or folder of the user's; one made wider before is
// tightened. Nothing that could block (a FIFO) or belongs to someone else is ever handed to QSettings, which would
// open it by name and wait. The store writes its file anew through a temporary file that takes the old file's
// permissions, so the empty file made private before the first write keeps every later one private.
QString storeRefusal(StoreUse use)
{
    using namespace userfiles;
    const QString file = AppSettingsManager::storeFile();
    const QString folder = QFileInfo(file).path();
    const Privacy privacy = use == StoreUse::Read ? Privacy::Keep : Privacy::Private;
    QString reason;
    if (!ensureOwnFolder(folder, use == StoreUse::Write ? FolderMode::CreatePrivate : FolderMode::Existing, privacy,
                         &reason))
        return QStringLiteral("the settings folder %1: %2").arg(folder, reason);
    if (use == StoreUse::Write) {
        const int fd = openOwnFile(file, FileMode::Append, privacy, &reason);
        if (fd < 0)
            return QStringLiteral("the settings file %1: %2").arg(file, reason);
        ::close(fd);
    } else if (!checkOwnFile(file, privacy, &reason)) {
        return QStringLiteral("the settings file %1: %2").arg(file, reason);
    }
    const QString fallback = organisationFile();
    if (!checkOwnFile(fallback, Privacy::Keep, &reason))
        return QStringLiteral("the settings file %1: %2").arg(fallback, reason);
    return {};
}

QString storeProblem(const QString& refusal)
{
    return QStringLiteral("Settings cannot be read or saved: %1. Replace it with a file or folder of your own.")
        .arg(refusal);
}

// Every access opens the default store (the application's identity, user scope) and closes it before the caller
// emits anything, so a slot that reads the key sees the new value. A store that cannot be used reads as empty.
QVariant readKey(const QString& key, const QVariant& absent = {})
{
    if (!storeRefusal(StoreUse::Read).isEmpty())
        return absent;
    return QSettings().value(key, absent);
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
    const QString refusal = storeRefusal(StoreUse::Start);
    if (!refusal.isEmpty())
        reportFileProblem(storeProblem(refusal));
}

QString AppSettingsManager::storeFile()
{
    return configurationFolder() + u'/' + organisation() + u'/' + QCoreApplication::applicationName()
        + QStringLiteral(".conf");
}

void AppSettingsManager::reportFileProblem(const QString& problem)
{
    if (problem.isEmpty() || problem == m_fileProblem)
        return;
    qWarning().noquote() << problem;
    showFileProblem(problem);
}

void AppSettingsManager::showFileProblem(const QString& problem)
{
    if (problem.isEmpty() || problem == m_fileProblem)
        return;
    m_fileProblem = problem;
    emit fileProblemChanged();
}

// Written only into a store that can be used; false, told to the user, when the value did not reach the file.
bool AppSettingsManager::writeKey(const QString& key, const QVariant& value)
{
    QString refusal = storeRefusal(StoreUse::Write);
    if (refusal.isEmpty()) {
        QSettings store;
        store.setValue(key, value);
        store.sync();
        if (store.status() == QSettings::NoError)
            return true;
        refusal = QStringLiteral("the settings file %1 cannot be written").arg(storeFile());
    }
    reportFileProblem(storeProblem(refusal));
    return false;
}

bool AppSettingsManager::getLaunchOnStart()
{
    return utils::getLaunchOnStart();
}

void AppSettingsManager::setAppLaunchesOnStart(bool start)
{
    QString problem;
    if (utils::setLaunchOnStart(start, &problem))
        return;
    qWarning() << "Couldn't access launch on start attribute.";
    showFileProblem(problem); // logged by the entry itself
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
    if (writeKey(kLogLevel, level))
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
    if (!writeKey(loggingSwitchKey(which), enable)) {
        return;
    }
    emit(this->*row(which).changed)();
    emit loggingSettingsChanged();
}
