#include "userfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace userfiles {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Creating a missing file races with whatever else makes that name; a few rounds settle it.
constexpr int kOpenRounds = 4;

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Sets `refusal` and errno; -1 and false for the callers' returns.
int refuse(QString* refusal, const QString& text, int error)
{
    if (refusal)
        *refusal = text;
    errno = error;
    return -1;
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// Why an open of `native` failed with `error`, looked at after the fact for the words only: the decision is the
// open's.
QString openFailure(const QByteArray& native, int error)
{
    struct stat info {};
    if (error == ENXIO || error == EISDIR || error == ENOTDIR || error == EWOULDBLOCK) {
        if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            return QStringLiteral("it is %1, not a regular file").arg(kindOf(info.st_mode));
    }
    if (error == EACCES || error == EPERM) {
        if (::stat(native.constData(), &info) == 0 && info.st_uid != ::geteuid())
            return QStringLiteral("it belongs to another user");
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

bool refusedFolder(QString* refusal, const QString& text, int error)
{
    refuse(refusal, text, error);
    return false;
}

// The refusal of a failed open, errno kept.
int openRefused(QString* refusal, const QByteArray& native)
{
    const int error = errno;
    return refuse(refusal, openFailure(native, error), error);
}

bool isLink(const QByteArray& native)
{
    struct stat info {};
    return ::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The checks made on the opened descriptor: a regular file of the user's own, private when asked.
int acceptFile(int fd, Privacy privacy, QString* refusal)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(refusal, QString::fromLocal8Bit(std::strerror(error)), error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(refusal, QStringLiteral("it is %1, not a regular file").arg(kindOf(info.st_mode)), EINVAL);
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse(refusal, QStringLiteral("it belongs to another user"), EPERM);
    }
    if (privacy == Privacy::Private && (info.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(refusal, QString::fromLocal8Bit(std::strerror(error)), error);
    }
    return fd;
}

} // namespace

int openOwnFile(const QString& path, FileMode mode, Privacy privacy, QString* refusal)
{
    const QByteArray native = QFile::encodeName(path);
    const int access = mode == FileMode::Read ? O_RDONLY : O_WRONLY;
    // O_NOCTTY: a terminal in the file's place never becomes the process's.
    const int common = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (mode == FileMode::Append ? O_APPEND : 0);
    // O_CREAT | O_EXCL never follows a link, so no file is ever made at the far end of one.
    const int create = common | O_CREAT | O_EXCL | O_NOFOLLOW;

    int fd = -1;
    if (mode == FileMode::Exclusive) {
        fd = openRetrying(native.constData(), create, kFileMode);
        if (fd < 0)
            return openRefused(refusal, native);
    }
    for (int round = 0; fd < 0 && round < kOpenRounds; ++round) {
        // What is there, followed through links; O_TRUNC waits for the checks.
        fd = openRetrying(native.constData(), common);
        if (fd >= 0)
            break;
        if (errno != ENOENT)
            return openRefused(refusal, native);
        if (isLink(native))
            return refuse(refusal, QStringLiteral("it is a symbolic link that leads nowhere"), ENOENT);
        if (mode == FileMode::Read) {
            if (refusal)
                refusal->clear();
            errno = ENOENT;
            return -1;
        }
        fd = openRetrying(native.constData(), create, kFileMode);
        if (fd < 0 && errno != EEXIST)
            return openRefused(refusal, native);
    }
    if (fd < 0)
        return refuse(refusal, QStringLiteral("it keeps changing"), EAGAIN);

    fd = acceptFile(fd, privacy, refusal);
    if (fd < 0)
        return -1;
    if (mode == FileMode::Truncate && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(refusal, QString::fromLocal8Bit(std::strerror(error)), error);
    }
    // Blocking again: O_NONBLOCK only kept the open from waiting on a FIFO.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool checkOwnFile(const QString& path, Privacy privacy, QString* refusal)
{
    QString reason;
    const int fd = openOwnFile(path, FileMode::Read, privacy, &reason);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (refusal)
        *refusal = reason;
    return reason.isEmpty();
}

bool ensureOwnFolder(const QString& path, FolderMode mode, Privacy privacy, QString* refusal)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(absolute);
    // O_DIRECTORY refuses anything else, a FIFO included, without waiting on it.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

    int fd = openRetrying(native.constData(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (isLink(native))
            return refusedFolder(refusal, QStringLiteral("it is a symbolic link that leads nowhere"), ENOENT);
        if (mode == FolderMode::Existing)
            return true;
        const QString parent = QFileInfo(absolute).path();
        if (parent != absolute && !QFileInfo::exists(parent) && !ensureOwnFolder(parent, mode, privacy, refusal))
            return false;
        const mode_t created = mode == FolderMode::CreatePrivate ? kFolderMode : 0777;
        if (::mkdir(native.constData(), created) != 0 && errno != EEXIST) {
            const int error = errno;
            return refusedFolder(refusal, QString::fromLocal8Bit(std::strerror(error)), error);
        }
        fd = openRetrying(native.constData(), kFlags);
    }
    if (fd < 0) {
        const int error = errno;
        const QString reason = error == ENOTDIR ? QStringLiteral("it is not a folder") : openFailure(native, error);
        return refusedFolder(refusal, reason, error);
    }

    struct stat info {};
    QString reason;
    if (::fstat(fd, &info) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISDIR(info.st_mode))
        reason = QStringLiteral("it is not a folder");
    else if (info.st_uid != ::geteuid())
        reason = QStringLiteral("it belongs to another user");
    else if (privacy == Privacy::Private && (info.st_mode & 07777) != kFolderMode && ::fchmod(fd, kFolderMode) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    if (!reason.isEmpty())
        return refusedFolder(refusal, reason, EPERM);
    return true;
}

} // namespace userfiles
