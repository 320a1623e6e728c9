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

#include <QString>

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

// True when a thread of process `pid`, which must handle the probe (it says so in /proc/<pid>/status: SigCgt; false
// for one that does not), is held in the kernel: each of its threads that does not block the probe and is not in
// state D or Z is sent it, and one that then sits in state D with the probe still pending is held. The thread
// `skipThread` (the caller's own) is not asked. Waits while a thread asked has not taken the probe yet, within
// `waitMs`: a thread the scheduler has not run by then counts as not held.
bool probedHeld(qint64 pid, qint64 skipThread = 0, int waitMs = 3000, const QString& procRoot = QStringLiteral("/proc"));

} // namespace heldprocess
