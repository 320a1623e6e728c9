#include "os/linux/heldprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QThread>

#include <csignal>
#include <mutex>
#include <sys/syscall.h>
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

// How long a thread stays in state D with the probe pending before it counts as held.
constexpr qint64 kHeldForMs = 200;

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

bool probedHeld(qint64 pid, qint64 skipThread, int waitMs, const QString& procRoot)
{
    if (pid <= 0)
        return false;
    const quint64 probe = bitOf(probeSignal());
    if (!(maskOf(statusOf(processFolder(pid, procRoot) + QStringLiteral("/status")), "SigCgt:") & probe))
        return false;
    QList<qint64> asked;
    for (const ThreadLook& thread : threadsOf(pid, procRoot)) {
        if (thread.tid == skipThread || (thread.blocked & probe) || thread.state == 'Z' || thread.state == 'X')
            continue;
        // One already in state D is asked too: it shows the probe pending for as long as it stays there.
        if (::syscall(SYS_tgkill, pid_t(pid), pid_t(thread.tid), probeSignal()) == 0)
            asked.append(thread.tid);
    }
    // A thread asked either takes the probe (it goes on), or sits in state D with it pending. One that stays runnable
    // with it pending has not been run yet: it is looked at again. A thread in a short wait of the kernel (a page read
    // from a disk) shows state D a moment and then takes the probe: held is what stays so for a while.
    const QDeadlineTimer deadline(waitMs);
    QElapsedTimer heldFor;
    for (;;) {
        bool undecided = false;
        bool held = false;
        for (const qint64 tid : std::as_const(asked)) {
            const ThreadLook thread = lookAt(pid, tid, procRoot);
            if (!(thread.pending & probe) || thread.state == 0 || thread.state == 'Z' || thread.state == 'X')
                continue;
            if (thread.state == 'D')
                held = true;
            else
                undecided = true;
        }
        if (!held)
            heldFor.invalidate();
        else if (!heldFor.isValid())
            heldFor.start();
        if (held && !undecided && heldFor.hasExpired(kHeldForMs))
            return true;
        if ((!held && !undecided) || deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

} // namespace heldprocess
