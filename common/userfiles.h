// The files and folders the program keeps for the user (the settings, the log, the autostart entry, the thumbnail
// cache), all under one rule. A name may be a symbolic link, as dotfile managers make them: a link that leads to a
// regular file or a folder of the user's own is followed. Anything else in its place (a link to another user's file,
// a link that leads nowhere, a FIFO, a device, a socket) is refused, with a reason a person can read. Every check is
// made on the opened descriptor, never on the name before the open, and no open waits: a FIFO is opened with
// O_NONBLOCK and refused.
#pragma once

#include <QString>

namespace userfiles {

enum class Privacy {
    Keep,    // the permissions stay as they are
    Private, // a file of the user's own is made 0600, a folder 0700 (only where it is wider or different)
};

enum class FileMode {
    Read,      // read-only; a missing file is not created
    Append,    // write-only appending; created 0600 when missing, what it holds kept
    Truncate,  // write-only; created 0600 when missing, emptied once it has passed the checks
    Exclusive, // write-only; created 0600, failing with EEXIST when anything, a link included, holds the name
};

// Opens `path` under the rule, closed on exec and in blocking mode once accepted. Returns the descriptor, or -1 with
// errno set: ENOENT for a missing file (Read; `refusal` left empty), or a refusal, its reason in `refusal`
// ("it is a FIFO, not a regular file", "it belongs to another user", ...). Append and Truncate never create a file
// through a link: a link that leads nowhere is refused.
int openOwnFile(const QString& path, FileMode mode, Privacy privacy, QString* refusal = nullptr);

// Checks `path` without keeping it open: true when it is missing or a regular file of the user's own (through a
// link or not); false with the reason otherwise.
bool checkOwnFile(const QString& path, Privacy privacy, QString* refusal = nullptr);

enum class FolderMode {
    Existing, // checked only; a missing folder is accepted and not created
    Create,   // created when missing, with the folders above it, as the user's umask makes them
    CreatePrivate, // created 0700 when missing, the missing folders above it too
};

// Checks the folder `path` under the rule: true when it is (or, by `mode`, now is) a folder of the user's own,
// reached directly or through links; with Privacy::Private it is made 0700. False with the reason otherwise.
bool ensureOwnFolder(const QString& path, FolderMode mode, Privacy privacy, QString* refusal = nullptr);

} // namespace userfiles
