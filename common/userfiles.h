// The files and folders the program keeps for the user (the settings, the log, the autostart entry, the thumbnail
// cache), all under one rule. A name may be a symbolic link, as dotfile managers make them: a link that leads to a
// regular file or a folder of the user's own is followed. Anything else in its place (a link to another user's file,
// a link that leads nowhere, a FIFO, a device, a socket) is refused, with a reason a person can read. Every check is
// made on the opened descriptor, never on the name before the open, and no open waits: a FIFO is opened with
// O_NONBLOCK and refused. What is plainly no regular file by its name is refused before it is opened at all, since
// opening a device may do something; whatever takes the name's place in between is refused on the descriptor.
//
// The same rule opens the files the user names for the program to read whoever owns them (a firmware file, a
// bundle): Owner::Anyone leaves out the owner's check, and nothing else.
#pragma once

#include <QString>
#include <QtGlobal>

struct stat;

namespace userfiles {

enum class Privacy {
    Keep,    // the permissions stay as they are
    Private, // a file of the user's own is made 0600, a folder 0700 (only where it is wider or different)
};

enum class FileMode {
    Read,           // read-only; a missing file is not created
    AppendExisting, // write-only appending; a missing file is not created
    Append,         // write-only appending; created 0600 when missing, what it holds kept
    Truncate,       // write-only; created 0600 when missing, emptied once it has passed the checks
    Exclusive,      // write-only; created 0600, failing with EEXIST when anything, a link included, holds the name
};

enum class Owner {
    User,   // a file of the user's own: another user's is refused
    Anyone, // whoever owns it, for a file the user names to read (take Privacy::Keep)
};

// What the rule refused, for a caller that tells it in words of its own; `reason` says the same in the rule's words.
enum class Refusal {
    None,         // opened
    Missing,      // nothing has the name, or the name is empty, in a mode that creates nothing
    LeadsNowhere, // a symbolic link to nothing
    Folder,       // a folder
    NotRegular,   // a FIFO, a device, a socket
    OthersFile,   // a file of another user (Owner::User)
    Failed,       // the system refused the open or a check of it (errno in `error`: EACCES, ELOOP, EIO, ...)
};

struct OpenedFile {
    int fd = -1;                       // open, closed on exec and in blocking mode; -1 when refused
    Refusal refusal = Refusal::None;
    int error = 0;                     // the errno of a refusal: ENOENT for Missing and LeadsNowhere
    QString reason;                    // "it is a FIFO, not a regular file", ...; "" for Missing
    // What the descriptor's check found of the file opened.
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
};

// Opens `path` under the rule. Append and Truncate never create a file through a link: a link that leads nowhere is
// refused. An empty name is missing, and refused ("no file is named") in a mode that creates.
OpenedFile openFile(const QString& path, FileMode mode, Owner owner, Privacy privacy = Privacy::Keep);

// openFile() of a file of the user's own, as a descriptor: -1 with errno set: ENOENT for a missing file (Read,
// AppendExisting; `refusal` left empty), or a refusal, its reason in `refusal`.
int openOwnFile(const QString& path, FileMode mode, Privacy privacy, QString* refusal = nullptr);

// Writes all `size` bytes at `data` to `fd`, going on after an interrupted or a short write (a disk that takes part
// of a write, then refuses the rest). False with errno set once a write fails, or takes nothing (errno EIO then);
// `written`, when given, receives how many bytes went out before that.
bool writeAll(int fd, const char* data, qint64 size, qint64* written = nullptr);

// Checks `path` without keeping it open: true when it is missing or a regular file of the user's own (through a
// link or not); false with the reason otherwise, errno set as openOwnFile sets it.
bool checkOwnFile(const QString& path, Privacy privacy, QString* refusal = nullptr);

enum class FolderMode {
    Existing, // checked only; a missing folder is accepted and not created
    Create,   // created when missing, with the folders above it, as the user's umask makes them
    CreatePrivate, // created 0700 when missing, the missing folders above it too
};

// Checks the folder `path` under the rule: true when it is (or, by `mode`, now is) a folder of the user's own,
// reached directly or through links; with Privacy::Private it is made 0700. False with the reason otherwise.
bool ensureOwnFolder(const QString& path, FolderMode mode, Privacy privacy, QString* refusal = nullptr);

// Why writing a file into a folder failed, as the file system tells it.
enum class WriteFault {
    None,     // nothing shows: the write may go through when tried again
    Full,     // no free space (ENOSPC)
    NoInodes, // no room for another file (ENOSPC, no free inodes)
    Quota,    // the user's disk quota used up (EDQUOT)
    ReadOnly, // a read-only file system (EROFS)
    Io,       // an input/output error (EIO)
    Other,    // another errno, in `error`
};

struct WriteFailure {
    WriteFault fault = WriteFault::None;
    int error = 0;
};

// The fault of `error`, the errno of a failed write into `folder`: ENOSPC is told apart by the file system's free
// inodes.
WriteFailure writeFailureOf(const QString& folder, int error);

// Why a file of about `size` bytes cannot be written into `folder` now, when the writer did not say (QSettings does
// not): the file system's figures (read-only, no free space or inodes), or else a probe, a file of that size written
// beside and removed, whose errno tells (a quota, an I/O error).
WriteFailure writeFailureIn(const QString& folder, qint64 size);

// The fault in words, and what to do about it: {"the disk that holds it is full", "free some space on that disk"};
// the system's words and no remedy for Other, nothing for None.
struct FaultWords {
    QString cause;
    QString remedy;
};
FaultWords wordsOf(const WriteFailure& failure);

// The tests' seam: the fstat that the rule's checks call; nullptr puts back the system's.
using FstatFunction = int (*)(int fd, struct stat* info);
void setFstatFunction(FstatFunction function);

} // namespace userfiles
