// The single-instance guard's files that this process made and owns: the lock it holds, its holder's marker and the
// socket it listens on. They stay as long as the process runs; whatever ends it, they go with it, so that the next
// start finds nothing of this one, or a lock that no process holds, which it takes over:
// - a normal end removes them, once the program's own teardown is over (RunGuard);
// - a termination signal that ends the process at once, before the program listens for signals or once it has
//   stopped, or the end's bound (TerminationSignals::endProcessNow()), removes them on its own thread right before the
//   process ends. Where a thread of the process is held in the kernel (a network mount that stopped answering, which
//   may be the very folder of these files), nothing is touched: the process stays, the lock held, and later starts
//   tell the user of the held copy.
//
// Each file is recorded with its device and inode, and removed only while its name still leads to it: never a file
// that another, newer instance made. Making, removing and recording take one lock (Making), which the removal waits
// for, so that it never comes between a file's making and its record, nor leaves a marker's new file behind.
#pragma once

#include <QByteArray>

#include <mutex>

namespace instancefiles {

// In the order they are removed: the marker first (a start that then finds no socket reads no "listening"), the lock
// last, while still held.
enum class Kind { Marker, Socket, Lock };

// While one lives, this thread makes, removes or records the instance files, and no removal comes in between. Not
// to be held around anything that waits for another process or for the user.
class Making
{
public:
    Making();
    ~Making();
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;

private:
    std::unique_lock<std::timed_mutex> m_lock;
};

// Records, within a Making, that this process owns the file of `kind` at `path`, of `device` and `inode`.
void own(Kind kind, const QByteArray& path, quint64 device, quint64 inode);
// Records, within a Making, that this process owns no file of `kind` any more (it removed it, or let go of it).
void disown(Kind kind);

// Removes each file that the process owns, while its name still leads to the file recorded, and forgets it. Waits
// for a Making of another thread for kMakingWaitMs at most: one that takes longer is held in the kernel, and the files
// stay. On any thread; called at the process's end (exit handler, TerminationSignals::endProcessNow()).
void removeOwned();
constexpr int kMakingWaitMs = 2000;

} // namespace instancefiles
