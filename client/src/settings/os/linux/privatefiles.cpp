/*
 * Works out where the user's folders are and opens private files, leaving the ownership and mode
 * rules to the userfiles functions it calls. userFolder builds on userHome, and both first look at
 * overrides kept in one mutex-guarded static, so an override affects later calls in the whole
 * process. PrivateFileAppender keeps a descriptor open between appends: append takes the lock,
 * write checks that the path still leads to the open file and reopens it if not, and the outcome
 * of one append decides how the next one starts and what it reports.
 */
#include "settings/os/linux/privatefiles.h"

#include "userfiles.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace os {

bool ensurePrivateFolder(const QString& path, QString* error)
{
    return userfiles::ensureOwnFolder(path, userfiles::FolderMode::CreatePrivate, userfiles::Privacy::Private, error);
}

bool isPrivateFolder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The mask 077 covers group and others: 0700 passes, while 0750 leaves 050 and fails. Since
    // lstat looked at the name itself, a link fails S_ISDIR.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

namespace {

struct FolderSeams
{
    QMutex mutex;
    QString home;
    QString config;
    QString data;
};

FolderSeams& folderSeams()
{
    static FolderSeams seams;
    return seams;
}

} // namespace

void setUserHome(const QString& home)
{
    FolderSeams& seams = folderSeams();
    const QMutexLocker locker(&seams.mutex);
    seams.home = home;
}

void setUserFolder(UserFolder folder, const QString& path)
{
    FolderSeams& seams = folderSeams();
    const QMutexLocker locker(&seams.mutex);
    (folder == UserFolder::Config ? seams.config : seams.data) = path;
}

QString userFolder(UserFolder folder)
{
    {
        // The lock must end with this block: userHome() below takes the same mutex, which is not
        // recursive, and would deadlock. The returned string is copied before the locker is
        // released.
        FolderSeams& seams = folderSeams();
        const QMutexLocker locker(&seams.mutex);
        const QString& chosen = folder == UserFolder::Config ? seams.config : seams.data;
        if (!chosen.isEmpty())
            return chosen;
    }
    if (QStandardPaths::isTestModeEnabled())
        return QStandardPaths::writableLocation(folder == UserFolder::Config ? QStandardPaths::GenericConfigLocation
                                                                             : QStandardPaths::GenericDataLocation);
    const QString home = userHome();
    if (home.isEmpty())
        return QString();
    return QDir::cleanPath(home + (folder == UserFolder::Config ? QStringLiteral("/.config")
                                                                : QStringLiteral("/.local/share")));
}

QString userHome()
{
    {
        FolderSeams& seams = folderSeams();
        const QMutexLocker locker(&seams.mutex);
        if (!seams.home.isEmpty())
            return seams.home;
    }
    constexpr size_t kLargestEntry = 1 << 20;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles, for example from 16384 in six
    // steps to the limit of 1048576. The call comes before the size check, so a buffer of the full
    // limit is still tried once before giving up.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < kLargestEntry)
        buffer.resize(buffer.size() * 2);
    // An entry without an absolute directory is treated like no entry. HOME must be absolute as
    // well, otherwise the result would depend on the working directory.
    if (found && found->pw_dir && found->pw_dir[0] == '/')
        return QFile::decodeName(found->pw_dir);
    const QString home = qEnvironmentVariable("HOME");
    return QDir::isAbsolutePath(home) ? home : QString();
}

int openPrivateFile(const QString& path, OpenMode mode, QString* refusal)
{
    userfiles::FileMode fileMode = userfiles::FileMode::Append;
    switch (mode) {
    case OpenMode::Append:
        break;
    case OpenMode::Truncate:
        fileMode = userfiles::FileMode::Truncate;
        break;
    case OpenMode::Exclusive:
        fileMode = userfiles::FileMode::Exclusive;
        break;
    }
    return userfiles::openOwnFile(path, fileMode, userfiles::Privacy::Private, refusal);
}

PrivateFileAppender::PrivateFileAppender(QByteArray path)
    : m_path(std::move(path))
{
}

PrivateFileAppender::~PrivateFileAppender()
{
    closeKept();
}

void PrivateFileAppender::closeKept()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool PrivateFileAppender::stillLeadsToKept() const
{
    // What the rule would find at the path now: the kept file itself, a regular file of ours, 0600.
    struct stat named {};
    // Device and inode together identify the file, so a new file under the old name does not
    // match. The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be
    // exactly 0600.
    return ::stat(m_path.constData(), &named) == 0 && quint64(named.st_dev) == m_device
        && quint64(named.st_ino) == m_inode && S_ISREG(named.st_mode) && named.st_uid == ::geteuid()
        && (named.st_mode & 07777) == 0600;
}

bool PrivateFileAppender::append(const QByteArray& bytes, std::optional<AppendStop>* stopped)
{
    QMutexLocker lock(&m_mutex);
    AppendStop stop;
    if (write(bytes, &stop)) {
        m_taking = true;
        return true;
    }
    // Clearing the flag while reading it makes only the first failure of a run fill `stopped`; the
    // next successful append arms it again.
    if (std::exchange(m_taking, false) && stopped)
        *stopped = stop;
    return false;
}

bool PrivateFileAppender::write(const QByteArray& bytes, AppendStop* stop)
{
    // Closing keeps m_device and m_inode, so the reopening below can tell whether it got the same
    // file back and must still finish a cut record.
    if (m_fd >= 0 && !stillLeadsToKept())
        closeKept();
    if (m_fd < 0) {
        const userfiles::OpenedFile opened = userfiles::openFile(QFile::decodeName(m_path), userfiles::FileMode::Append,
                                                                 userfiles::Owner::User, userfiles::Privacy::Private);
        if (opened.fd < 0) {
            // What the system refused (a read-only or full file system, an I/O error) is told by its errno.
            *stop = {opened.refusal == userfiles::Refusal::Failed ? QString() : opened.reason, opened.error};
            return false;
        }
        // A record cut short belongs to the file it was cut short in.
        if (opened.device != m_device || opened.inode != m_inode)
            m_endsInsideRecord = false;
        m_fd = opened.fd;
        m_device = opened.device;
        m_inode = opened.inode;
    }
    // If the disk took only "ab" of "abc\n", the next append of "def\n" is written as "\ndef\n",
    // still in one call.
    const QByteArray ended = m_endsInsideRecord ? '\n' + bytes : QByteArray();
    const QByteArray& out = m_endsInsideRecord ? ended : bytes;
    qint64 written = 0;
    const bool complete = userfiles::writeAll(m_fd, out.constData(), out.size(), &written);
    // Saved at once, before a later call can change errno.
    const int error = errno;
    // Judged by the last byte that reached the file, even after a failure. When nothing was
    // written the file's end is unchanged, and so is the flag.
    if (written > 0)
        m_endsInsideRecord = out.at(written - 1) != '\n';
    if (!complete) {
        *stop = {QString(), error};
        return false;
    }
    return true;
}

} // namespace os
