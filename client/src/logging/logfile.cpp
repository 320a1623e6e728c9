#include "logging/logfile.h"

#include "logging/applogcategories.h"
#include "settings/os/linux/privatefiles.h"
#include "logging/systeminfo.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

const QString kFolderName = QStringLiteral("norva-camera-controller");

// Opens `path` in `mode`, closes it at once and starts it with the system block.
bool startFile(const QString& path, os::OpenMode mode)
{
    const int fd = os::openPrivateFile(path, mode);
    if (fd < 0)
        return false;
    ::close(fd);
    writeSystemInfoToLog(path);
    return true;
}

} // namespace

QString LogFile::defaultFolder()
{
    return folderFor(os::userHome());
}

QString LogFile::folderFor(const QString& home)
{
    if (!QDir::isAbsolutePath(home))
        return QString();
    return QDir::cleanPath(home + QStringLiteral("/.local/state/") + kFolderName);
}

LogFile::LogFile(QString folder, Clock clock)
    : m_folder(std::move(folder))
    , m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTime))
{
}

void LogFile::setCommandLineFile(const QString& path)
{
    m_commandLineFile = path;
    m_commandLineFileStarted = false;
}

QString LogFile::plainFile() const
{
    return m_folder + QStringLiteral("/ncc.log");
}

QString LogFile::debugFolder() const
{
    return m_folder + QStringLiteral("/ncc-logs");
}

QString LogFile::update(bool debugToFile)
{
    if (!m_commandLineFile.isEmpty()) {
        if (m_commandLineFileStarted) {
            qCInfo(app_) << "The log file given on the command line stays in use:" << m_commandLineFile;
            return m_commandLineFile;
        }
        m_commandLineFileStarted = true;
        if (startFile(m_commandLineFile, os::OpenMode::Append))
            return m_commandLineFile;
        qCWarning(app_) << "Failed to open log file:" << m_commandLineFile;
        return {};
    }

    QString reason;
    if (m_folder.isEmpty()) {
        qCWarning(app_) << "No log file is written: the user has no home folder";
        return {};
    }
    if (!os::ensurePrivateFolder(m_folder, &reason)) {
        qCWarning(app_) << "No log file is written: the log folder" << m_folder << "cannot be used:" << reason;
        return {};
    }
    return debugToFile ? startDebugFile() : startPlainFile();
}

QString LogFile::startPlainFile()
{
    const QString path = plainFile();
    if (startFile(path, os::OpenMode::Truncate))
        return path;
    qCWarning(app_) << "Failed to open log file:" << path;
    return {};
}

QString LogFile::appendToPlainFile()
{
    const QString path = plainFile();
    qCInfo(app_) << "Falling back to:" << path;
    if (startFile(path, os::OpenMode::Append))
        return path;
    qCWarning(app_) << "Failed to open log file:" << path;
    return {};
}

QString LogFile::startDebugFile()
{
    QString reason;
    if (!os::ensurePrivateFolder(debugFolder(), &reason)) {
        qCWarning(app_) << "The debug log folder" << debugFolder() << "cannot be used:" << reason;
        return appendToPlainFile();
    }
    rotateDebugFiles();

    const QString stem = debugFolder() + u'/' + m_clock().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));

    // A name already taken (two switches within one second) gets the next free "-N"; no file is ever emptied.
    constexpr int kMaxSuffix = 1000;
    QString path;
    int fd = -1;
    for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
        path = suffix == 0 ? stem + QStringLiteral(".log") : stem + QStringLiteral("-%1.log").arg(suffix);
        fd = os::openPrivateFile(path, os::OpenMode::Exclusive);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        qCWarning(app_) << "Failed to open log file:" << path;
        return appendToPlainFile();
    }
    ::close(fd);
    qCInfo(app_) << "Debug logging enabled to:" << path;
    writeSystemInfoToLog(path);
    return path;
}

void LogFile::rotateDebugFiles() const
{
    QDir dir(debugFolder());
    QStringList logs = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time);
    while (logs.size() >= kKeptDebugFiles)
        dir.remove(logs.takeLast());
}
