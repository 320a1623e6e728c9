#include "app/os/linux/instancelock.h"

#include "app/os/linux/instancefiles.h"
#include "settings/os/linux/privatefiles.h"
#include "userfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A name that keeps leading to another file while a start takes the lock: a few rounds settle it.
constexpr int kTakeRounds = 8;

// The kernel lock of `fd`, not waited for: 0, or the errno.
int lockWithoutWaiting(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The first lines of the small file open at `fd`.
QList<QByteArray> firstLinesAt(int fd)
{
    char buffer[1024];
    ssize_t got;
    do {
        got = ::pread(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? QByteArray(buffer, got).split('\n') : QList<QByteArray>();
}

// The first lines of a small file of the user's own, read under the files' rule; empty when it is missing or refused.
QList<QByteArray> firstLinesOf(const QString& path)
{
    const userfiles::OpenedFile opened =
        userfiles::openFile(path, userfiles::FileMode::Read, userfiles::Owner::User, userfiles::Privacy::Keep);
    if (opened.fd < 0)
        return {};
    QList<QByteArray> lines = firstLinesAt(opened.fd);
    ::close(opened.fd);
    return lines;
}

// Whether `path` leads (through links, as the files' rule follows them) to the file of `device` and `inode`.
bool leadsTo(const QByteArray& path, quint64 device, quint64 inode)
{
    struct stat named {};
    return ::stat(path.constData(), &named) == 0 && quint64(named.st_dev) == device && quint64(named.st_ino) == inode;
}

} // namespace

InstanceLock::InstanceLock(QString path)
    : m_path(std::move(path))
{
}

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Outcome InstanceLock::take()
{
    m_reason.clear();
    m_nameTaken = false;
    m_madeNoFile = false;
    m_error = 0;
    if (m_fd >= 0)
        return Outcome::Taken;
    const QByteArray native = QFile::encodeName(m_path);
    for (int round = 0; round < kTakeRounds; ++round) {
        // Never made through a link, and nothing opened that is no regular file: the rule refuses without waiting.
        const userfiles::OpenedFile file = userfiles::openFile(m_path, userfiles::FileMode::Append,
                                                               userfiles::Owner::User, userfiles::Privacy::Private);
        if (file.fd < 0)
            return refuse(file);
        m_writer = writerOf(m_path);
        if (m_beforeLocking)
            m_beforeLocking();
        // Locked and recorded as one: an end at once in between would leave the lock's file to the next start.
        const instancefiles::Making making;
        if (const int error = lockWithoutWaiting(file.fd, LOCK_EX); error != 0) {
            ::close(file.fd);
            if (error == EWOULDBLOCK)
                return Outcome::Held;
            m_error = error;
            m_reason = QStringLiteral("the lock %1 cannot be taken: %2").arg(m_path, systemWords(error));
            return Outcome::Refused;
        }
        // The holder removes its file as it lets go, and another start may have made a new one since: the file locked
        // is the lock only while its name still leads to it.
        if (leadsTo(native, file.device, file.inode)) {
            m_fd = file.fd;
            m_device = file.device;
            m_inode = file.inode;
            instancefiles::own(instancefiles::Kind::Lock, native, m_device, m_inode);
            return Outcome::Taken;
        }
        ::close(file.fd);
    }
    m_error = EAGAIN;
    m_reason = QStringLiteral("the lock %1 keeps changing").arg(m_path);
    return Outcome::Refused;
}

InstanceLock::Outcome InstanceLock::refuse(const userfiles::OpenedFile& opened)
{
    using userfiles::Refusal;
    m_error = opened.error;
    m_nameTaken = opened.refusal == Refusal::LeadsNowhere || opened.refusal == Refusal::Folder
                  || opened.refusal == Refusal::NotRegular || opened.refusal == Refusal::OthersFile;
    m_madeNoFile = !m_nameTaken;
    m_reason = QStringLiteral("the lock %1 cannot be used: %2").arg(m_path, opened.reason);
    return Outcome::Refused;
}

InstanceLock::Writer InstanceLock::writerOf(const QString& path)
{
    const QList<QByteArray> lines = firstLinesOf(path);
    Writer writer;
    bool numeric = false;
    const qint64 pid = lines.value(0).toLongLong(&numeric);
    const QString host = QString::fromUtf8(lines.value(2));
    const QByteArray hostId = lines.value(3);
    bool sameHost = host.isEmpty() || host == QSysInfo::machineHostName();
    if (const QByteArray ourId = QSysInfo::machineUniqueId(); !hostId.isEmpty() && !ourId.isEmpty())
        sameHost = hostId == ourId;
    if (!sameHost) {
        writer.otherHost = host.isEmpty() ? QString::fromLatin1(hostId) : host;
    } else if (numeric && pid > 0) {
        writer.pid = pid;
        writer.identity.pid = pid;
        writer.identity.bootId = lines.value(4);
        writer.identity.startTime = lines.value(5).toULongLong();
    }
    return writer;
}

bool InstanceLock::writeHolder()
{
    if (m_fd < 0)
        return false;
    // The lines QLockFile writes, then what tells this process from another that has its id: its start. The boot's
    // id is the one the start is counted from.
    // The id as the mounted /proc shows it, where others look for this process; the start with it, or none where that
    // /proc does not show this process (then the record names no process to probe or signal).
    const heldprocess::ProcessIdentity own = heldprocess::ownIdentity();
    const qint64 pid = own.isComplete() ? own.pid : QCoreApplication::applicationPid();
    const QByteArray holder = QByteArray::number(pid) + '\n'
                              + QCoreApplication::applicationName().toUtf8() + '\n'
                              + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
                              + own.bootId + '\n' + QByteArray::number(own.startTime) + '\n';
    // Opened for appending: once emptied, the file takes the holder from its start. On the disk too where it can be,
    // as QLockFile does it: a file system that syncs nothing is no failure.
    const bool written = ::ftruncate(m_fd, 0) == 0 && userfiles::writeAll(m_fd, holder.constData(), holder.size());
    if (written)
        ::fdatasync(m_fd);
    return written;
}

void InstanceLock::release()
{
    if (m_fd < 0)
        return;
    // Removed while still held: a start that opened the file meanwhile and locks it once it is let go finds that its
    // name leads elsewhere. A name that leads elsewhere already is another's file: it stays.
    const QByteArray native = QFile::encodeName(m_path);
    const instancefiles::Making making;
    if (leadsTo(native, m_device, m_inode))
        ::unlink(native.constData());
    closeLock();
}

void InstanceLock::letGo()
{
    if (m_fd < 0)
        return;
    const instancefiles::Making making;
    closeLock();
}

void InstanceLock::closeLock()
{
    instancefiles::disown(instancefiles::Kind::Lock);
    ::close(m_fd);
    m_fd = -1;
}

int InstanceLock::keepUntilProcessEnd()
{
    return std::exchange(m_fd, -1);
}

HolderMarker::HolderMarker(QString path)
    : m_path(std::move(path))
{
}

HolderMarker::~HolderMarker()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HolderMarker::mark(State state, QString* error)
{
    const QString fresh = m_path + u'.' + QString::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray freshName = QFile::encodeName(fresh);
    // The new file is made, renamed and recorded as one: an end at once never leaves it under its passing name.
    const instancefiles::Making making;
    const userfiles::OpenedFile opened = userfiles::openFile(fresh, userfiles::FileMode::Exclusive,
                                                             userfiles::Owner::User, userfiles::Privacy::Private);
    if (opened.fd < 0) {
        *error = opened.reason;
        return false;
    }
    const QByteArray content = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                               + (state == State::Ending ? "ending" : "listening") + '\n';
    // Locked before it takes the marker's name, so that no start ever finds the marker of a living holder unlocked.
    int failure = lockWithoutWaiting(opened.fd, LOCK_EX);
    if (failure == 0 && !userfiles::writeAll(opened.fd, content.constData(), content.size()))
        failure = errno;
    if (failure == 0 && ::rename(freshName.constData(), QFile::encodeName(m_path).constData()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(freshName.constData());
        ::close(opened.fd);
        *error = systemWords(failure);
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = opened.fd;
    instancefiles::own(instancefiles::Kind::Marker, QFile::encodeName(m_path), opened.device, opened.inode);
    return true;
}

void HolderMarker::remove()
{
    if (m_fd < 0)
        return;
    const instancefiles::Making making;
    ::unlink(QFile::encodeName(m_path).constData());
    instancefiles::disown(instancefiles::Kind::Marker);
    ::close(m_fd);
    m_fd = -1;
}

int HolderMarker::keepUntilProcessEnd()
{
    return std::exchange(m_fd, -1);
}

HolderMarker::State HolderMarker::read(const QString& path)
{
    const userfiles::OpenedFile opened =
        userfiles::openFile(path, userfiles::FileMode::Read, userfiles::Owner::User, userfiles::Privacy::Keep);
    if (opened.fd < 0)
        return State::None;
    State state = State::None;
    // The writer holds its marker for its life: one that can be locked now is a dead copy's.
    if (lockWithoutWaiting(opened.fd, LOCK_SH) == EWOULDBLOCK)
        state = firstLinesAt(opened.fd).value(1) == "ending" ? State::Ending : State::Listening;
    ::close(opened.fd);
    return state;
}
