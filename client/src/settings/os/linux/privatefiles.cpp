#include "settings/os/linux/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t size = static_cast<size_t>(bytes.size());
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool ensurePrivateFolder(const QString& path, QString* error)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(absolute);

    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (errno != ENOENT)
            return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
        // Create what is missing, the parents first; each new folder is private from its first moment.
        const QString parent = QFileInfo(absolute).path();
        if (parent != absolute && !QFileInfo::exists(parent)) {
            QString parentError;
            if (!ensurePrivateFolder(parent, &parentError))
                return fail(error, parentError);
        }
        if (::mkdir(native.constData(), kFolderMode) != 0 && errno != EEXIST)
            return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
        if (::lstat(native.constData(), &info) != 0)
            return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    }

    if (S_ISLNK(info.st_mode))
        return fail(error, QStringLiteral("it is a symbolic link"));
    if (!S_ISDIR(info.st_mode))
        return fail(error, QStringLiteral("it is not a folder"));
    if (info.st_uid != ::geteuid())
        return fail(error, QStringLiteral("it belongs to another user"));
    if ((info.st_mode & 07777) != kFolderMode && ::chmod(native.constData(), kFolderMode) != 0)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool isPrivateFolder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString userHome()
{
    constexpr size_t kLargestEntry = 1 << 20;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < kLargestEntry)
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && found->pw_dir[0] == '/')
        return QFile::decodeName(found->pw_dir);
    const QString home = qEnvironmentVariable("HOME");
    return QDir::isAbsolutePath(home) ? home : QString();
}

int openPrivateFile(const QString& path, OpenMode mode)
{
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    switch (mode) {
    case OpenMode::Append:
        flags |= O_APPEND;
        break;
    case OpenMode::Truncate:
        // Emptied only after the checks below, so that nothing but a regular file of ours is ever truncated.
        break;
    case OpenMode::Exclusive:
        flags |= O_EXCL;
        break;
    }
    const int fd = openRetrying(QFile::encodeName(path).constData(), flags | O_NONBLOCK, kFileMode);
    if (fd < 0)
        return -1;

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != kFileMode)
        ::fchmod(fd, kFileMode);
    if (mode == OpenMode::Truncate && ::ftruncate(fd, 0) != 0) {
        const int truncateError = errno;
        ::close(fd);
        errno = truncateError;
        return -1;
    }
    // Back to blocking writes; O_NONBLOCK only kept the open from waiting on a planted FIFO.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool appendToPrivateFile(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = openRetrying(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    ::close(fd);
    return written;
}

} // namespace os
