#include "os/linux/heldprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/syscall.h>
#include <utility>
#include <unistd.h>

namespace heldprocess {

namespace {

// A thread as /proc tells it: its state letter (0 when it cannot be read) and its signal masks, bit n-1 for signal n.
struct ThreadLook
{
    qint64 tid = 0;
    char state = 0;
    quint64 pending = 0; // SigPnd: sent to this thread
    quint64 blocked = 0; // SigBlk
};

quint64 bitOf(int signalNumber)
{
    return quint64(1) << (signalNumber - 1);
}

// The state letter of a stat line, "<tid> (<name>) <state> ...": the name may hold blanks and parentheses, the state
// follows the last ')'. 0 when the line cannot be read.
char stateOf(const QString& statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || line.size() <= nameEnd + 2 || line.at(nameEnd + 1) != ' ')
        return 0;
    return line.at(nameEnd + 2);
}

// The fields of a stat line after the name, from the state on (field 3): empty when the line cannot be read.
QList<QByteArray> fieldsAfterName(const QString& statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.read(4096);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    return line.mid(nameEnd + 1).simplified().split(' ');
}

// The boot's id, as the kernel makes it anew at each boot.
QByteArray bootIdIn(const QString& procRoot)
{
    QFile file(procRoot + QStringLiteral("/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.read(64).trimmed() : QByteArray();
}

int pidfdOpen(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0U));
}

int pidfdSendSignal(int fd, int signalNumber)
{
    return int(::syscall(SYS_pidfd_send_signal, fd, signalNumber, nullptr, 0U));
}

// The hexadecimal mask of the status line that begins with `key` ("SigPnd:"); 0 when there is none.
quint64 maskOf(const QByteArray& status, const QByteArray& key)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

QByteArray statusOf(const QString& path)
{
    QFile status(path);
    return status.open(QIODevice::ReadOnly) ? status.read(16384) : QByteArray();
}

QString processFolder(qint64 pid, const QString& procRoot)
{
    return procRoot + QStringLiteral("/%1").arg(pid);
}

ThreadLook lookAt(qint64 pid, qint64 tid, const QString& procRoot)
{
    const QString folder = processFolder(pid, procRoot) + QStringLiteral("/task/%1/").arg(tid);
    ThreadLook look;
    look.tid = tid;
    look.state = stateOf(folder + QStringLiteral("stat"));
    const QByteArray status = statusOf(folder + QStringLiteral("status"));
    look.pending = maskOf(status, "SigPnd:");
    look.blocked = maskOf(status, "SigBlk:");
    return look;
}

QList<ThreadLook> threadsOf(qint64 pid, const QString& procRoot)
{
    QList<ThreadLook> threads;
    const QStringList names =
        QDir(processFolder(pid, procRoot) + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool number = false;
        const qint64 tid = name.toLongLong(&number);
        if (number && tid > 0)
            threads.append(lookAt(pid, tid, procRoot));
    }
    return threads;
}

// Whether the process of pidfd `fd` is process `pid` as /proc shows it: the "Pid:" line of the pidfd's fdinfo, which
// the kernel writes in the /proc mount's PID namespace (0 or -1 where that namespace does not hold the process). A
// kernel that writes no such line tells nothing against it.
bool namesInProc(int fd, qint64 pid)
{
    const QByteArray info = statusOf(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    for (const QByteArray& line : info.split('\n')) {
        if (line.startsWith("Pid:"))
            return line.mid(4).trimmed().toLongLong() == pid;
    }
    return true;
}

extern "C" void onProbe(int)
{
}

} // namespace

int probeSignal()
{
    return SIGRTMIN + 10;
}

void handleProbes()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = onProbe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(probeSignal(), &action, nullptr);
    });
}

bool heldInKernel(qint64 pid, const QString& procRoot)
{
    if (pid <= 0)
        return false;
    const QList<ThreadLook> threads = threadsOf(pid, procRoot);
    const QByteArray status = statusOf(processFolder(pid, procRoot) + QStringLiteral("/status"));
    const bool killed = maskOf(status, "ShdPnd:") & bitOf(SIGKILL);
    char mainState = 0;
    for (const ThreadLook& thread : threads) {
        if (thread.tid == pid)
            mainState = thread.state;
    }
    const bool mainEnded = mainState == 'Z' || mainState == 'X';
    for (const ThreadLook& thread : threads) {
        if (thread.state != 'D')
            continue;
        if ((thread.pending & bitOf(SIGKILL)) || killed)
            return true;
        if (mainEnded && thread.tid != pid)
            return true;
    }
    return false;
}

ProcessIdentity ownIdentity(const QString& procRoot)
{
    // As the mounted /proc knows this process ("self"): in a PID namespace of its own whose /proc is the host's, by
    // the host's id, never getpid()'s, which on that /proc names another process. The id and the start come from one
    // read of one line, the id first ("<pid> (<name>) <state> ..."). No "self" (a /proc of a namespace this process
    // is not in): not known.
    ProcessIdentity identity;
    QFile stat(procRoot + QStringLiteral("/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return identity;
    const QByteArray line = stat.read(4096);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return identity;
    bool number = false;
    const qint64 pid = line.left(line.indexOf(' ')).toLongLong(&number);
    // Field 22, the 20th after the name.
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    bool startNumber = false;
    const quint64 startTime = fields.value(19).toULongLong(&startNumber);
    if (!number || pid <= 0 || !startNumber)
        return identity;
    identity.pid = pid;
    identity.startTime = startTime;
    identity.bootId = bootIdIn(procRoot);
    return identity;
}

ProcessIdentity identityOf(qint64 pid, const QString& procRoot)
{
    ProcessIdentity identity;
    if (pid <= 0)
        return identity;
    // Field 22, the 20th after the name.
    const QList<QByteArray> fields = fieldsAfterName(processFolder(pid, procRoot) + QStringLiteral("/stat"));
    bool number = false;
    const quint64 startTime = fields.value(19).toULongLong(&number);
    if (!number)
        return identity;
    identity.pid = pid;
    identity.startTime = startTime;
    identity.bootId = bootIdIn(procRoot);
    return identity;
}

ProcessHandle::ProcessHandle(const ProcessIdentity& identity)
{
    if (!identity.isComplete())
        return;
    m_fd = pidfdOpen(identity.pid);
    m_pid = identity.pid;
    // The process the pidfd holds had the id when it was taken; the one /proc shows now is it while it has the id
    // still after the look. The pidfd is taken in this process's PID namespace, /proc read in its mount's: the kernel
    // tells the pidfd's process by the mount's id ("Pid:" of its fdinfo), which must be the one looked at.
    if (m_fd >= 0 && (!(identityOf(identity.pid) == identity) || !hasItsId() || !namesInProc(m_fd, identity.pid)))
        close();
}

ProcessHandle::~ProcessHandle()
{
    close();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_pid(std::exchange(other.m_pid, 0))
{
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_pid = std::exchange(other.m_pid, 0);
    }
    return *this;
}

ProcessHandle ProcessHandle::own()
{
    ProcessHandle handle;
    handle.m_fd = pidfdOpen(::getpid());
    handle.m_pid = ::getpid();
    return handle;
}

void ProcessHandle::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ProcessHandle::hasItsId() const
{
    return sendSignal(0) == 0;
}

int ProcessHandle::sendSignal(int signalNumber) const
{
    if (m_fd < 0)
        return ESRCH;
    return pidfdSendSignal(m_fd, signalNumber) == 0 ? 0 : errno;
}

Probe probe(const ProcessHandle& process, qint64 skipThread, int waitMs, const QString& procRoot,
            const std::function<void()>& waitSeen)
{
    if (!process.isOpen())
        return Probe::NotHeld;
    const qint64 pid = process.pid();
    const quint64 probeBit = bitOf(probeSignal());
    // An older copy of the program, or whatever else does not handle the probe, is never sent it: its default ends
    // the process.
    const quint64 caught = maskOf(statusOf(processFolder(pid, procRoot) + QStringLiteral("/status")), "SigCgt:");
    if (!(caught & probeBit) || !process.hasItsId())
        return Probe::NotHeld;
    QList<qint64> asked;
    for (const ThreadLook& thread : threadsOf(pid, procRoot)) {
        if (thread.tid == skipThread || (thread.blocked & probeBit) || thread.state == 'Z' || thread.state == 'X')
            continue;
        // A thread is sent the probe on its own (no pidfd names a thread on this kernel), within the thread group of
        // the process held: while that has its id, no other process has that group, nor a thread of it.
        if (!process.hasItsId())
            return Probe::NotHeld;
        // One already in state D is asked too: it shows the probe pending for as long as it stays there.
        if (::syscall(SYS_tgkill, pid_t(pid), pid_t(thread.tid), probeSignal()) == 0)
            asked.append(thread.tid);
    }
    // A thread asked either takes the probe (it goes on), or sits in state D with it pending. One that stays runnable
    // with it pending has not been run yet: it is looked at again. A thread in a wait of the kernel that ends (a page
    // read from a disk, a file on a mount that answers late) shows state D with the probe pending until the answer
    // comes, then takes it: a slow answer. Held is a wait that has not ended when the window ends.
    const QDeadlineTimer deadline(waitMs);
    bool waited = false;
    for (;;) {
        bool undecided = false;
        bool held = false;
        for (const qint64 tid : std::as_const(asked)) {
            const ThreadLook thread = lookAt(pid, tid, procRoot);
            if (!(thread.pending & probeBit) || thread.state == 0 || thread.state == 'Z' || thread.state == 'X')
                continue;
            if (thread.state == 'D')
                held = true;
            else
                undecided = true;
        }
        if (!process.hasItsId())
            return Probe::NotHeld;
        if (held && !waited && waitSeen)
            waitSeen();
        waited = waited || held;
        if (!held && !undecided)
            return waited ? Probe::Slow : Probe::NotHeld;
        if (deadline.hasExpired())
            return held ? Probe::Held : waited ? Probe::Slow : Probe::NotHeld;
        QThread::msleep(5);
    }
}

bool probedHeld(const ProcessHandle& process, qint64 skipThread, int waitMs)
{
    return probe(process, skipThread, waitMs) == Probe::Held;
}

} // namespace heldprocess
