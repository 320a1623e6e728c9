#include "settings/appsettingsmanager.h"

#include "settings/os/linux/launchatlogin.h"
#include "settings/os/linux/privatefiles.h"
#include "userfiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

#include <array>
#include <cerrno>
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
// without one, its domain; the user's configuration folder, in the home folder as the password database names it,
// as every file of the user's is (not $HOME or $XDG_CONFIG_HOME, which QSettings would follow).
QString organisation()
{
    return QCoreApplication::organizationName().isEmpty() ? QCoreApplication::organizationDomain()
                                                          : QCoreApplication::organizationName();
}

QString configurationFolder()
{
    return os::userFolder(os::UserFolder::Config);
}

// The default store of QSettings, pointed at the configuration folder before each use: what storeFile() names.
void pointTheStore()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configurationFolder());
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

// Why the store cannot be used, "" when it can, and the errno of the step that refused it. The store is the user's
// own, as the log is: its folder 0700, its file 0600, each reached directly or through a link to a file or folder of
// the user's; one made wider before is tightened. Nothing that could block (a FIFO) or belongs to someone else is
// ever handed to QSettings, which would open it by name and wait. The store writes its file anew through a temporary
// file that takes the old file's permissions, so the empty file made private before the first write keeps every
// later one private.
QString storeRefusal(StoreUse use, int* error = nullptr)
{
    using namespace userfiles;
    if (configurationFolder().isEmpty()) {
        if (error)
            *error = ENOENT;
        return QStringLiteral("the settings have no folder: the user has no home folder");
    }
    pointTheStore();
    const QString file = AppSettingsManager::storeFile();
    const QString folder = QFileInfo(file).path();
    const Privacy privacy = use == StoreUse::Read ? Privacy::Keep : Privacy::Private;
    QString reason;
    const auto refused = [&reason, error](const QString& what, const QString& path) {
        if (error)
            *error = errno;
        return QStringLiteral("the settings %1 %2: %3").arg(what, path, reason);
    };
    if (!ensureOwnFolder(folder, use == StoreUse::Write ? FolderMode::CreatePrivate : FolderMode::Existing, privacy,
                         &reason))
        return refused(QStringLiteral("folder"), folder);
    if (use == StoreUse::Write) {
        const int fd = openOwnFile(file, FileMode::Append, privacy, &reason);
        if (fd < 0)
            return refused(QStringLiteral("file"), file);
        ::close(fd);
    } else if (!checkOwnFile(file, privacy, &reason)) {
        return refused(QStringLiteral("file"), file);
    }
    const QString fallback = organisationFile();
    if (!checkOwnFile(fallback, Privacy::Keep, &reason))
        return refused(QStringLiteral("file"), fallback);
    return {};
}

QString storeProblem(const QString& refusal)
{
    return QStringLiteral("Settings cannot be read or saved: %1. Replace it with a file or folder of your own.")
        .arg(refusal);
}

// A change the file system did not take, in words: its cause, and what to do before making it again.
QString saveProblem(const QString& file, const userfiles::WriteFailure& failure)
{
    const userfiles::FaultWords words = userfiles::wordsOf(failure);
    const QString cause = words.cause.isEmpty() ? QStringLiteral("it could not be written") : words.cause;
    const QString remedy = words.remedy.isEmpty() ? QString() : words.remedy + QStringLiteral(", then ");
    return QStringLiteral("Settings cannot be saved to %1: %2. The change was not kept; %3make it again.")
        .arg(file, cause, remedy);
}

bool isStorageFault(const userfiles::WriteFailure& failure)
{
    return failure.fault != userfiles::WriteFault::None && failure.fault != userfiles::WriteFault::Other;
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

// Written only into a store that can be used; false, told to the user, when the value did not reach the file. A
// value the file did not take is not kept either: the setting reads what the file holds.
bool AppSettingsManager::writeKey(const QString& key, const QVariant& value)
{
    const QString file = storeFile();
    const QString folder = QFileInfo(file).path();
    int error = 0;
    if (const QString refusal = storeRefusal(StoreUse::Write, &error); !refusal.isEmpty()) {
        // The file system's own refusal (full, read-only, ...) is no file to replace.
        const userfiles::WriteFailure failure = userfiles::writeFailureOf(folder, error);
        reportFileProblem(isStorageFault(failure) ? saveProblem(file, failure) : storeProblem(refusal));
        return false;
    }
    {
        QSettings store;
        // What the user's file holds, without the organisation's fallback: what the key goes back to when refused.
        store.setFallbacksEnabled(false);
        const bool held = store.contains(key);
        const QVariant before = store.value(key);
        // A store that could not write a change it holds back since has failed again at its start.
        if (store.status() != QSettings::AccessError) {
            store.setValue(key, value);
            store.sync();
            if (store.status() != QSettings::AccessError)
                return true;
        }
        // QSettings keeps a change it could not write in its one copy of the file, which every later QSettings of
        // the file reads, and writes it as soon as it can: the key is set back to what the file holds.
        if (held)
            store.setValue(key, before);
        else
            store.remove(key);
    }
    // QSettings does not say why; the file system does. The store's new file, and a block for QSettings' lock.
    constexpr qint64 kLockBlock = 4096;
    reportFileProblem(saveProblem(file, userfiles::writeFailureIn(folder, QFileInfo(file).size() + kLockBlock)));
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
