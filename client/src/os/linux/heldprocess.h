// Whether a process of the program is held by the kernel: a thread of it waits in the kernel for a file or a device
// that does not answer (an open() or a read() on a network mount that stopped answering, a file system whose server
// hangs), where no signal it handles reaches it, and the process cannot answer or end until that wait ends.
//
// What the kernel shows of such a thread, in /proc/<pid>/task/<tid>/: before anything asks it to end, a file
// system's wait may be an interruptible one (state S, as a thread that waits for its work looks), since the program
// blocks its termination signals in every thread but its signal thread. A signal that the thread handles ends an
// interruptible wait; a file system that has taken the request then keeps the thread in an uninterruptible wait
// (state D), and the signal stays pending. Once the process ends (its bound's exit, kill -9), every thread is sent
// SIGKILL: a thread whose request the server has taken stays in state D with SIGKILL pending, for good, the main thread
// too, and the process with it, holding its files (the lock, the socket) until that wait ends.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace heldprocess {

// The signal the program's threads are asked with (probedHeld()): every thread of the program handles it and goes on
// (the handler does nothing; a system call it interrupts goes on or fails with EINTR, as a thread of the program
// expects). Handled from handleProbes() on.
int probeSignal();
// Installs the probe's handler, once per process: called at the program's start, before another copy may ask it.
void handleProbes();

// True when process `pid` has begun to end while a thread of it stays in the kernel in uninterruptible sleep (state
// D): its main thread has ended (state Z or X), or the thread has SIGKILL pending (the kernel is ending the process,
// or kill -9 was sent). The process ends once that wait ends; no signal ends it sooner, kill -9 neither. A thread in
// state D of a process that is not ending is not counted (see probedHeld()). False for a process that is not there or
// whose threads cannot be read. `procRoot` is the proc file system's mount ("/proc"; a test's folder).
bool heldInKernel(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

// What tells one process from any other that has, or had, its process id: the id, the process's start (field 22 of
// /proc/<pid>/stat, clock ticks after the boot) and the boot's id. An id alone may name another program: a copy in a
// PID namespace of its own (a sandbox that shares the home folder) writes the id it has there, which on the host is
// another process's, and an id is taken again once its process has ended.
struct ProcessIdentity
{
    qint64 pid = 0;
    quint64 startTime = 0; // 0 where it is not known
    QByteArray bootId;

    // Whether it tells the process apart: all three known.
    bool isComplete() const { return pid > 0 && startTime > 0 && !bootId.isEmpty(); }
    bool operator==(const ProcessIdentity& other) const
    {
        return pid == other.pid && startTime == other.startTime && bootId == other.bootId;
    }
};

// This process's identity as `procRoot` (the proc file system's mount) shows it: in a PID namespace of its own whose
// /proc is the host's, the host's id, which other copies find there; incomplete where that /proc does not show it.
ProcessIdentity ownIdentity(const QString& procRoot = QStringLiteral("/proc"));
// The identity of the process that has `pid` now, as `procRoot` shows it; pid 0 where none has it.
ProcessIdentity identityOf(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

// A process held by a pidfd, which the kernel keeps on that process whatever later takes its id: a signal sent
// through it reaches that process or nothing. Opened only for the process that `identity` names: the process that
// had the id when the pidfd was taken must be the one named (its start and boot as recorded) and still be there once
// that was checked. An identity that is not complete (a lock written by an older copy) opens nothing.
class ProcessHandle
{
public:
    ProcessHandle() = default;
    explicit ProcessHandle(const ProcessIdentity& identity);
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // This process.
    static ProcessHandle own();

    bool isOpen() const { return m_fd >= 0; }
    // The process's id while it is open, 0 otherwise: the only id to name to a user.
    qint64 pid() const { return isOpen() ? m_pid : 0; }
    // Whether the process held has its id still (it runs, or has ended and is not reaped yet): what was read of
    // /proc/<pid> before a true answer was read of this process.
    bool hasItsId() const;
    // Sends `signalNumber` to the process through the pidfd: 0, or the errno (ESRCH once it has gone).
    int sendSignal(int signalNumber) const;

private:
    void close();

    int m_fd = -1;
    qint64 m_pid = 0;
};

// What the probe found of a process's threads.
enum class Probe {
    NotHeld, // every thread asked took the probe at once (or none could be asked)
    Slow,    // a thread waited in the kernel (state D) with the probe pending, and its wait ended within the window: a
             // file or a device that answers late, not one that does not answer
    Held,    // a thread still waits in the kernel with the probe pending when the window ends
};

// Asks the threads of the process held, which must handle the probe (it says so in /proc/<pid>/status: SigCgt;
// NotHeld for one that does not, as an older copy of the program): each of its threads that does not block the probe
// and is not in state Z is sent it, and watched for `waitMs` at most: one that sits in state D with the probe still
// pending for all of it is held; one whose wait there ends within it is slow. The thread `skipThread` (the caller's
// own) is not asked. What is read of /proc counts only while the process still has its id, and no thread is sent the
// probe once it may have lost it. A thread the scheduler has not run by the window's end counts as not held. NotHeld
// for a handle that is not open. `procRoot`: the proc file system's mount ("/proc"; a test's folder), where the
// threads are read; the probe goes to the process held whatever it says. `waitSeen`, where set, runs once, at the
// first look that finds a thread asked in state D with the probe pending.
Probe probe(const ProcessHandle& process, qint64 skipThread = 0, int waitMs = 3000,
            const QString& procRoot = QStringLiteral("/proc"), const std::function<void()>& waitSeen = {});
// probe() found the process held.
bool probedHeld(const ProcessHandle& process, qint64 skipThread = 0, int waitMs = 3000);

} // namespace heldprocess
