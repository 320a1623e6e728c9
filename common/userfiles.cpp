/*
 * Opens files and folders under rules about kind, owner and permissions, and puts a failed write
 * into words. Opening goes by descriptor: a name is opened first, then the checks run on what was
 * opened, so a name that changes meanwhile cannot swap the object checked. A refusal travels as a
 * reason and an errno value, and the bool and int wrappers pass both on to their callers. For
 * write failures, the file system's figures are read first, and a trial write finds what they do
 * not tell.
 */
#include "userfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace userfiles {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Creating a missing file races with whatever else makes that name; a few rounds settle it.
constexpr int kOpenRounds = 4;

// Null stands for the system's fstat. Relaxed order is enough, as the pointer publishes no other
// data.
std::atomic<FstatFunction> fstatFunction{nullptr};

int describe(int fd, struct stat* info)
{
    const FstatFunction function = fstatFunction.load(std::memory_order_relaxed);
    return function ? function(fd, info) : ::fstat(fd, info);
}

// A signal can interrupt an open before it has done anything, so EINTR means try again and is
// never reported to the caller.
int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

// Leaves fd at its default, which the callers test as below zero; a refused result therefore holds
// no descriptor to close.
OpenedFile refused(Refusal refusal, int error, const QString& reason)
{
    OpenedFile result;
    result.refusal = refusal;
    result.error = error;
    result.reason = reason;
    return result;
}

OpenedFile failed(int error)
{
    return refused(Refusal::Failed, error, systemWords(error));
}

// Something other than a regular file, in the rule's words.
OpenedFile notRegular(mode_t mode)
{
    const bool folder = S_ISDIR(mode);
    return refused(folder ? Refusal::Folder : Refusal::NotRegular, folder ? EISDIR : EINVAL,
                   QStringLiteral("it is %1, not a regular file").arg(kindOf(mode)));
}

OpenedFile othersFile()
{
    return refused(Refusal::OthersFile, EPERM, QStringLiteral("it belongs to another user"));
}

// Why an open of `native` failed with `error`, looked at after the fact for the words only: the decision is the
// open's.
OpenedFile openFailure(const QByteArray& native, int error, Owner owner)
{
    // A non-blocking open for writing gives ENXIO on a FIFO without a reader, and EISDIR on a
    // folder. The second look turns such codes into what the object is; if it shows nothing
    // special, the system's own words remain.
    struct stat info {};
    if (error == ENXIO || error == EISDIR || error == EWOULDBLOCK) {
        if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            return notRegular(info.st_mode);
    }
    if (owner == Owner::User && (error == EACCES || error == EPERM)) {
        if (::stat(native.constData(), &info) == 0 && info.st_uid != ::geteuid())
            return othersFile();
    }
    return failed(error);
}

// Uses lstat, which looks at the link itself. After an open has failed with ENOENT, this tells a
// dangling link from a name that does not exist.
bool isLink(const QByteArray& native)
{
    struct stat info {};
    return ::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The checks made on the opened descriptor: a regular file, of the user's own where asked, private when asked. The
// descriptor is closed when it is refused.
OpenedFile acceptFile(int fd, Owner owner, Privacy privacy)
{
    // The order matters: kind and owner are settled before fchmod, so the mode of a file that will
    // be refused is not touched. With Owner::User and Privacy::Private a file of mode 0644 becomes
    // 0600; with another owner rule the privacy argument has no effect. The mask 07777 takes in
    // the set-id and sticky bits too. errno goes into the result before close can overwrite it.
    struct stat info {};
    OpenedFile result;
    if (describe(fd, &info) != 0)
        result = failed(errno);
    else if (!S_ISREG(info.st_mode))
        result = notRegular(info.st_mode);
    else if (owner == Owner::User && info.st_uid != ::geteuid())
        result = othersFile();
    else if (owner == Owner::User && privacy == Privacy::Private && (info.st_mode & 07777) != kFileMode
             && ::fchmod(fd, kFileMode) != 0)
        result = failed(errno);
    if (result.refusal != Refusal::None) {
        ::close(fd);
        return result;
    }
    result.fd = fd;
    result.size = qint64(info.st_size);
    result.device = quint64(info.st_dev);
    result.inode = quint64(info.st_ino);
    return result;
}

bool createsFile(FileMode mode)
{
    return mode != FileMode::Read && mode != FileMode::AppendExisting;
}

} // namespace

OpenedFile openFile(const QString& path, FileMode mode, Owner owner, Privacy privacy)
{
    // Nothing to read counts as merely missing, with an empty reason, while a file to be made
    // without a name is a failure.
    if (path.isEmpty()) {
        return createsFile(mode) ? refused(Refusal::Failed, ENOENT, QStringLiteral("no file is named"))
                                 : refused(Refusal::Missing, ENOENT, QString());
    }
    const QByteArray native = QFile::encodeName(path);
    const int access = mode == FileMode::Read ? O_RDONLY : O_WRONLY;
    const bool appending = mode == FileMode::Append || mode == FileMode::AppendExisting;
    // O_NOCTTY: a terminal in the file's place never becomes the process's.
    const int common = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (appending ? O_APPEND : 0);
    // O_CREAT | O_EXCL never follows a link, so no file is ever made at the far end of one.
    const int create = common | O_CREAT | O_EXCL | O_NOFOLLOW;

    int fd = -1;
    // A single attempt: a name that exists already is a failure here, and the loop below is
    // skipped because fd is set.
    if (mode == FileMode::Exclusive) {
        fd = openRetrying(native.constData(), create, kFileMode);
        if (fd < 0)
            return openFailure(native, errno, owner);
    }
    // Each round tries to open what is there, then to create it. If the name appears between the
    // two steps, creation fails with EEXIST and the next round opens the newcomer; if it vanishes
    // again, the round after creates it.
    for (int round = 0; fd < 0 && round < kOpenRounds; ++round) {
        // Looking first avoids opening a device or FIFO at all in the usual case, as an open can
        // have effects of its own. The name may still change before the open, so acceptFile()
        // checks again on the descriptor.
        struct stat named {};
        if (::stat(native.constData(), &named) == 0 && !S_ISREG(named.st_mode))
            return notRegular(named.st_mode);
        // What is there, followed through links; O_TRUNC waits for the checks.
        fd = openRetrying(native.constData(), common);
        if (fd >= 0)
            break;
        // ENOENT alone leads on to creation; any other error is final.
        if (errno != ENOENT)
            return openFailure(native, errno, owner);
        // Creation would fail with EEXIST on such a link in round after round, so it is told apart
        // here.
        if (isLink(native))
            return refused(Refusal::LeadsNowhere, ENOENT, QStringLiteral("it is a symbolic link that leads nowhere"));
        if (!createsFile(mode))
            return refused(Refusal::Missing, ENOENT, QString());
        fd = openRetrying(native.constData(), create, kFileMode);
        if (fd < 0 && errno != EEXIST)
            return openFailure(native, errno, owner);
    }
    if (fd < 0)
        return refused(Refusal::Failed, EAGAIN, QStringLiteral("it keeps changing"));

    // From here on the descriptor belongs to acceptFile(), which closes it on refusal; on success
    // it is the caller's.
    OpenedFile opened = acceptFile(fd, owner, privacy);
    if (opened.fd < 0)
        return opened;
    // Emptying comes after the checks, so a refused file keeps its contents. errno is saved first
    // because close may change it.
    if (mode == FileMode::Truncate && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    // Blocking again: O_NONBLOCK only kept the open from waiting on a FIFO.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return opened;
}

// A write may take fewer bytes than it was given, so the loop goes on from where the last one
// ended. On failure errno tells why, and `written` still receives the count that got through; a
// size of 0 succeeds without a write.
bool writeAll(int fd, const char* data, qint64 size, qint64* written)
{
    qint64 done = 0;
    bool complete = true;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing of a non-empty buffer would be tried for ever.
            if (n == 0)
                errno = EIO;
            complete = false;
            break;
        }
        done += n;
    }
    if (written)
        *written = done;
    return complete;
}

int openOwnFile(const QString& path, FileMode mode, Privacy privacy, QString* refusal)
{
    // The reason can be empty although no file was opened: a missing file is reported by errno
    // ENOENT and a negative descriptor, not by words.
    const OpenedFile opened = openFile(path, mode, Owner::User, privacy);
    if (refusal)
        *refusal = opened.reason;
    if (opened.fd < 0)
        errno = opened.error;
    return opened.fd;
}

bool checkOwnFile(const QString& path, Privacy privacy, QString* refusal)
{
    // More than a look: with Privacy::Private the open also sets a wider mode to 0600.
    const OpenedFile opened = openFile(path, FileMode::Read, Owner::User, privacy);
    if (opened.fd >= 0)
        ::close(opened.fd);
    else
        errno = opened.error;
    if (refusal)
        *refusal = opened.reason;
    // Judged by the reason, not by the descriptor, so a file that does not exist yet passes, with
    // errno set to ENOENT.
    return opened.reason.isEmpty();
}

namespace {

bool refusedFolder(QString* refusal, const QString& text, int error)
{
    if (refusal)
        *refusal = text;
    errno = error;
    return false;
}

} // namespace

bool ensureOwnFolder(const QString& path, FolderMode mode, Privacy privacy, QString* refusal)
{
    // Made absolute and cleaned so that cutting off the last part gives the true parent: "/a/b/"
    // becomes "/a/b", whose parent is "/a".
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(absolute);
    // O_DIRECTORY refuses anything else, a FIFO included, without waiting on it.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

    int fd = openRetrying(native.constData(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (isLink(native))
            return refusedFolder(refusal, QStringLiteral("it is a symbolic link that leads nowhere"), ENOENT);
        // A folder that is absent, and is not to be created, is no fault.
        if (mode == FolderMode::Existing)
            return true;
        const QString parent = QFileInfo(absolute).path();
        // Missing parents are made from the top down: for "/a/b/c" with only "/a" present, "/a/b"
        // comes first. A parent that exists is not checked, so "/a" may belong to another user.
        // The comparison with `absolute` ends the recursion at the root.
        if (parent != absolute && !QFileInfo::exists(parent) && !ensureOwnFolder(parent, mode, privacy, refusal))
            return false;
        // The umask narrows 0777 as for any new folder.
        const mode_t created = mode == FolderMode::CreatePrivate ? kFolderMode : 0777;
        // EEXIST means that something else made the name in the meantime; the open and the checks
        // below decide whether it will do.
        if (::mkdir(native.constData(), created) != 0 && errno != EEXIST) {
            const int error = errno;
            return refusedFolder(refusal, systemWords(error), error);
        }
        fd = openRetrying(native.constData(), kFlags);
    }
    if (fd < 0) {
        const int error = errno;
        const QString reason =
            error == ENOTDIR ? QStringLiteral("it is not a folder") : openFailure(native, error, Owner::User).reason;
        return refusedFolder(refusal, reason, error);
    }

    struct stat info {};
    QString reason;
    // Stands for the refusals that no system call reported; the branches with a failed call
    // replace it by errno.
    int error = EPERM;
    if (describe(fd, &info) != 0) {
        error = errno;
        reason = systemWords(error);
    } else if (!S_ISDIR(info.st_mode)) {
        reason = QStringLiteral("it is not a folder");
    } else if (info.st_uid != ::geteuid()) {
        reason = QStringLiteral("it belongs to another user");
    } else if (privacy == Privacy::Private && (info.st_mode & 07777) != kFolderMode
               && ::fchmod(fd, kFolderMode) != 0) {
        error = errno;
        reason = systemWords(error);
    }
    ::close(fd);
    // Reason and error were taken before the close above, which could change errno.
    if (!reason.isEmpty())
        return refusedFolder(refusal, reason, error);
    return true;
}

WriteFailure writeFailureOf(const QString& folder, int error)
{
    switch (error) {
    case 0:
        return {};
    case ENOSPC: {
        // ENOSPC covers both a lack of blocks and a lack of inodes, so the figures are asked which
        // it was. When they cannot be read, the answer is Full.
        struct statvfs figures {};
        const bool described = ::statvfs(QFile::encodeName(folder).constData(), &figures) == 0;
        // Root may use the reserve that f_favail leaves out.
        const fsfilcnt_t freeInodes = ::geteuid() == 0 ? figures.f_ffree : figures.f_favail;
        // Some file systems, such as btrfs, have no fixed number of inodes and report 0 in
        // f_files; a free count of 0 means nothing there.
        const bool noInodes = described && figures.f_files > 0 && freeInodes == 0;
        return {noInodes ? WriteFault::NoInodes : WriteFault::Full, error};
    }
    case EDQUOT:
        return {WriteFault::Quota, error};
    case EROFS:
        return {WriteFault::ReadOnly, error};
    case EIO:
        return {WriteFault::Io, error};
    default:
        return {WriteFault::Other, error};
    }
}

namespace {

// Writes `size` bytes into a new file in `folder` and removes it again: the errno of the first step that failed, 0
// when none did.
int probeWrite(const QString& folder, qint64 size)
{
    // A random name keeps two probes apart, and the exclusive open fails rather than touch a file
    // that has the name already.
    const QString name = folder + QStringLiteral("/.write-probe-")
        + QString::number(QRandomGenerator::global()->generate64(), 36);
    const int fd = openOwnFile(name, FileMode::Exclusive, Privacy::Private);
    if (fd < 0)
        return errno;
    int error = 0;
    const QByteArray block(4096, '\0');
    // The last block may be a part: 5000 bytes go out as 4096 and then 904. A size of 0 writes
    // nothing and tests only whether a file can be made.
    for (qint64 left = size; left > 0 && error == 0; left -= block.size()) {
        if (!writeAll(fd, block.constData(), std::min<qint64>(left, block.size())))
            error = errno;
    }
    // A file system may accept data into memory and find only on writing it out that space, quota
    // or the disk fails; fsync brings that error out now.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // An earlier error is kept, as it is nearer the cause. EINTR from close is not counted as a
    // failed write.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    ::unlink(QFile::encodeName(name).constData());
    return error;
}

} // namespace

WriteFailure writeFailureIn(const QString& folder, qint64 size)
{
    struct statvfs figures {};
    // The cheap checks come first and need no write. If statvfs fails, or its figures show no
    // obstacle, the probe decides, which can also meet a quota or an I/O error.
    if (::statvfs(QFile::encodeName(folder).constData(), &figures) == 0) {
        const bool privileged = ::geteuid() == 0;
        const fsblkcnt_t freeBlocks = privileged ? figures.f_bfree : figures.f_bavail;
        const fsfilcnt_t freeInodes = privileged ? figures.f_ffree : figures.f_favail;
        if (figures.f_flag & ST_RDONLY)
            return {WriteFault::ReadOnly, EROFS};
        if (figures.f_files > 0 && freeInodes == 0)
            return {WriteFault::NoInodes, ENOSPC};
        // With 100 free blocks of 4096 bytes, 409600 bytes are available, so a size of 500000 is
        // answered with Full.
        if (figures.f_blocks > 0 && qint64(freeBlocks) * qint64(figures.f_frsize) < size)
            return {WriteFault::Full, ENOSPC};
    }
    return writeFailureOf(folder, probeWrite(folder, size));
}

FaultWords wordsOf(const WriteFailure& failure)
{
    // Each answer pairs what is wrong with what the user can do. Other has only the system's words
    // and no advice; None leaves the switch and gives two empty strings.
    switch (failure.fault) {
    case WriteFault::None:
        break;
    case WriteFault::Full:
        return {QStringLiteral("the disk that holds it is full"), QStringLiteral("free some space on that disk")};
    case WriteFault::NoInodes:
        return {QStringLiteral("the file system that holds it has no room for another file (no free inodes)"),
                QStringLiteral("remove some files from that file system")};
    case WriteFault::Quota:
        return {QStringLiteral("your disk quota there is used up"), QStringLiteral("free some of your space there")};
    case WriteFault::ReadOnly:
        return {QStringLiteral("the file system that holds it is read-only"),
                QStringLiteral("make that file system writable")};
    case WriteFault::Io:
        return {QStringLiteral("the disk reported an input/output error"),
                QStringLiteral("check that disk (the system log tells more)")};
    case WriteFault::Other:
        return {systemWords(failure.error), QString()};
    }
    return {};
}

void setFstatFunction(FstatFunction function)
{
    // Takes effect from the next check of a descriptor, for the whole process; null brings back
    // the system's fstat.
    fstatFunction.store(function, std::memory_order_relaxed);
}

} // namespace userfiles
