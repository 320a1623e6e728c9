/*
 * Picks the log file, makes sure it can be opened and puts the system block into it; the caller
 * gets only a path, as no descriptor is kept here. update() is the entry: a command-line file
 * comes before the folder, and the debug switch then picks the plain or a dated file. A debug
 * start that fails falls back to appending to the plain file. m_problem carries the first reason
 * through these steps.
 */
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

// Opens `path` in `mode` and closes it at once; the reason in `refusal` when it cannot be opened.
bool openAndClose(const QString& path, os::OpenMode mode, QString* refusal)
{
    const int fd = os::openPrivateFile(path, mode, refusal);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

QString LogFile::defaultFolder()
{
    return folderFor(os::userHome());
}

QString LogFile::folderFor(const QString& home)
{
    // An empty or relative home gives no folder, which update() takes as no log file.
    if (!QDir::isAbsolutePath(home))
        return QString();
    // cleanPath drops a doubled slash: the homes "/home/u" and "/home/u/" give the same folder.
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
    // A newly named file has not been opened yet, so the next update() must open it and write its
    // system block.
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
    // Must come first: tell() keeps a reason already there, so one left from an earlier call would
    // hide the new one.
    m_problem.clear();
    if (!m_commandLineFile.isEmpty()) {
        // A later change of the debug switch leaves this file alone and writes no second system
        // block.
        if (m_commandLineFileStarted) {
            qCInfo(app_) << "The log file given on the command line stays in use:" << m_commandLineFile;
            return m_commandLineFile;
        }
        m_commandLineFileStarted = true;
        QString refusal;
        if (openAndClose(m_commandLineFile, os::OpenMode::Append, &refusal))
            return startWithSystemInfo(m_commandLineFile);
        qCWarning(app_) << "Failed to open log file:" << m_commandLineFile << refusal;
        tell(m_commandLineFile, refusal);
        return {};
    }

    QString reason;
    if (m_folder.isEmpty()) {
        qCWarning(app_) << "No log file is written: the user has no home folder";
        return {};
    }
    if (!os::ensurePrivateFolder(m_folder, &reason)) {
        qCWarning(app_) << "No log file is written: the log folder" << m_folder << "cannot be used:" << reason;
        tell(m_folder, reason);
        return {};
    }
    return debugToFile ? startDebugFile() : startPlainFile();
}

QString LogFile::startPlainFile()
{
    const QString path = plainFile();
    QString refusal;
    // Truncate: each start with the debug switch off begins the plain file afresh.
    if (openAndClose(path, os::OpenMode::Truncate, &refusal))
        return startWithSystemInfo(path);
    qCWarning(app_) << "Failed to open log file:" << path << refusal;
    tell(path, refusal);
    return {};
}

QString LogFile::appendToPlainFile()
{
    const QString path = plainFile();
    qCInfo(app_) << "Falling back to:" << path;
    QString refusal;
    // Append, unlike startPlainFile(): a failed debug start keeps what the plain file already
    // holds.
    if (openAndClose(path, os::OpenMode::Append, &refusal))
        return startWithSystemInfo(path);
    qCWarning(app_) << "Failed to open log file:" << path << refusal;
    tell(path, refusal);
    return {};
}

QString LogFile::startDebugFile()
{
    QString reason;
    if (!os::ensurePrivateFolder(debugFolder(), &reason)) {
        qCWarning(app_) << "The debug log folder" << debugFolder() << "cannot be used:" << reason;
        tell(debugFolder(), reason);
        return appendToPlainFile();
    }
    // Runs before the new file exists, so that the file about to be written is not among those
    // counted or removed.
    rotateDebugFiles();

    const QString stem = debugFolder() + u'/' + m_clock().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));

    // A name already taken (two switches within one second) gets the next free "-N"; no file is ever emptied.
    constexpr int kMaxSuffix = 1000;
    QString path;
    QString refusal;
    int fd = -1;
    // The first try has no suffix, then come "-1", "-2" and so on up to "-1000". If all are taken,
    // fd stays negative and the plain file is used.
    for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
        path = suffix == 0 ? stem + QStringLiteral(".log") : stem + QStringLiteral("-%1.log").arg(suffix);
        fd = os::openPrivateFile(path, os::OpenMode::Exclusive, &refusal);
        // errno must still be that of the failed open, so nothing may come between the two lines.
        // Only a taken name is worth another try; any other error would meet the next name as
        // well.
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        qCWarning(app_) << "Failed to open log file:" << path << refusal;
        tell(path, refusal);
        return appendToPlainFile();
    }
    ::close(fd);
    qCInfo(app_) << "Debug logging enabled to:" << path;
    return startWithSystemInfo(path);
}

QString LogFile::startWithSystemInfo(const QString& path)
{
    // A block the file did not take is told as a line it did not take would be; the file stays the log file.
    const QString notice = writeSystemInfoToLog(path);
    // After a fallback m_problem already tells why the debug file failed, and that reason stays.
    if (!notice.isEmpty() && m_problem.isEmpty())
        m_problem = notice;
    return path;
}

void LogFile::tell(const QString& path, const QString& reason)
{
    // The first refusal of a call is the one to mend; a fallback's own comes after it.
    if (m_problem.isEmpty())
        m_problem = QStringLiteral("The log cannot be written to %1: %2. Replace it with a file or folder of your own.")
                        .arg(path, reason);
}

void LogFile::rotateDebugFiles() const
{
    QDir dir(debugFolder());
    // QDir::Time puts the newest first, so takeLast() below gives the oldest.
    QStringList logs = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time);
    // Leaves room for the new file: of 7 logs, 3 go and 4 stay, and the new one makes 5. The list
    // shrinks even when a removal fails, so the loop ends.
    while (logs.size() >= kKeptDebugFiles)
        dir.remove(logs.takeLast());
}
