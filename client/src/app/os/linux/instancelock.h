// The single-instance lock in the user's private folder, and the marker its holder keeps beside it.
//
// The lock is a regular file of the user's own, opened under the files' rule (common/userfiles.h), whose kernel lock
// (flock) its holder keeps for as long as its process lives: on this computer's file system that kernel lock alone
// decides. A lock that no process holds is dead, whatever its file says and whatever process has the process id it
// names now (in a sandbox with a PID namespace of its own every start has the same one): the next start takes the file
// over as it is, without removing it. Only the holder removes the file, as it lets go and while it still holds it; a
// start that took the kernel lock of a file removed meanwhile finds that the name leads elsewhere now (or nowhere) and
// tries again. So no two processes ever hold the lock, however their starts interleave.
//
// The marker tells later starts how far the holder is: it listens for them, or it is ending. Its writer holds a
// kernel lock on it too: a marker that no process holds is a dead copy's leftover and tells nothing.
//
// Nothing here waits: a FIFO, a device or anything else that is no regular file at either name is refused, never
// opened for good.
#pragma once

#include "os/linux/heldprocess.h"
#include "userfiles.h"

#include <QString>

#include <functional>

class InstanceLock
{
public:
    explicit InstanceLock(QString path);
    // Lets go, as release() does, while held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Outcome {
        Taken,   // this process holds the lock now
        Held,    // another process holds it
        Refused, // it cannot be taken: reason()
    };
    // Takes the lock when no process holds it, the file made (0600) when missing; a file of another mode is made
    // private. What the file holds stays until writeHolder().
    Outcome take();
    bool isHeld() const { return m_fd >= 0; }

    // Who wrote the file, as it told it at the last take(): the process id, the program's name, the host's name and
    // the machine's and the boot's ids, one a line, as QLockFile writes them, then the process's start (clock ticks
    // after the boot), which copies before it did not write. Like QLockFile, the machine's id decides where the file
    // has one. Read before the kernel lock is taken: on a network file system that lock is a lock of the process,
    // which it would lose by closing any other descriptor of the file.
    struct Writer {
        qint64 pid = 0;    // 0 when the file does not tell
        QString otherHost; // the other computer's name (or id) where it was written on another one
        // The writing process as it told itself on this computer; not complete where it did not tell its start.
        heldprocess::ProcessIdentity identity;
    };
    Writer writer() const { return m_writer; }
    // Writes this process into the file it holds, in place of what the file held. False when it could not be written.
    bool writeHolder();
    // Removes the file, while its name still leads to the lock this process holds, then lets go of the lock.
    void release();
    // Lets go of the lock and leaves the file as it is.
    void letGo();
    // The descriptor of the lock that this process holds, from now on kept open until the process ends, when the
    // kernel lets go of it; -1 when it holds none.
    int keepUntilProcessEnd();

    QString path() const { return m_path; }
    // Why take() refused: what the name holds in place of a lock, or why no lock could be made there.
    QString reason() const { return m_reason; }
    // Whether take() refused something at the lock's name that is no lock (a FIFO, a device, a folder, a link that leads
    // nowhere, another user's file): only its removal mends that.
    bool nameTaken() const { return m_nameTaken; }
    // Whether take() found no file to lock: none could be opened or made at the name (error() tells why).
    bool madeNoFile() const { return m_madeNoFile; }
    int error() const { return m_error; }

    // Runs in take() between the open of the file and the kernel lock (tests hold a start there).
    void setBeforeLocking(std::function<void()> hook) { m_beforeLocking = std::move(hook); }

private:
    Outcome refuse(const userfiles::OpenedFile& opened);
    // Closes the lock and forgets that this process owns its file; within an instancefiles::Making.
    void closeLock();
    static Writer writerOf(const QString& path);

    const QString m_path;
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    QString m_reason;
    bool m_nameTaken = false;
    bool m_madeNoFile = false;
    int m_error = 0;
    Writer m_writer;
    std::function<void()> m_beforeLocking;
};

// The marker beside the lock: its holder's process id and state, written by the holder alone.
class HolderMarker
{
public:
    enum class State {
        None,      // no process holds a marker: the holder is starting, or none runs
        Listening, // the holder takes later starts
        Ending,    // the holder ends: it takes no more starts, and lets go of the lock once it has ended
    };

    explicit HolderMarker(QString path);
    // Closes the marker this process wrote; its file stays.
    ~HolderMarker();
    HolderMarker(const HolderMarker&) = delete;
    HolderMarker& operator=(const HolderMarker&) = delete;

    // Writes `state` (by the lock's holder): a new file, locked before it takes the marker's name, in place of the one
    // written before. False, with the reason in `error`, when it could not be written.
    bool mark(State state, QString* error);
    // Removes the marker this process wrote and closes it; nothing when it wrote none.
    void remove();
    // The descriptor of the marker this process wrote, from now on kept open until the process ends; -1 for none.
    int keepUntilProcessEnd();

    // The state of the marker at `path` as the process that holds it wrote it; None when no process holds it.
    static State read(const QString& path);

private:
    const QString m_path;
    int m_fd = -1;
};

