// Whether another process is ending but held by the kernel, where no signal reaches it.
#pragma once

#include <QString>

namespace heldprocess {

// True when process `pid` has begun to end (its main thread has ended: state Z or X in /proc/<pid>/task/<pid>/stat)
// while another of its threads is still in the kernel in uninterruptible sleep (state D): in an open or a read of a
// network mount that stopped answering, say. The process ends once that call returns; no signal ends it sooner,
// SIGKILL neither, so `kill` is no advice for it. A thread in state D of a process whose main thread still runs is
// not counted: the program's signal thread takes a signal sent to it, and the waits a thread is killed out of show D
// as well. False for a process that is not there or whose threads cannot be read. `procRoot` is the proc file
// system's mount ("/proc"; a test's folder).
bool heldInKernel(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

} // namespace heldprocess
