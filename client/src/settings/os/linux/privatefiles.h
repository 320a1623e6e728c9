// Private folders and files of the user (the log, the settings): folders 0700 owned by the user, files 0600, never
// reached through a symbolic link, never inherited by child programs.
#pragma once

#include <QByteArray>
#include <QString>

namespace os {

// Makes `path` a private folder of the user: missing folders on the way are created 0700; an existing folder of
// ours with wider permissions is tightened to 0700. Refused (false, with the reason in `error`) when `path` is a
// symbolic link, is not a folder, belongs to another user or cannot be made private.
bool ensurePrivateFolder(const QString& path, QString* error = nullptr);

// Whether `path` is a folder of the user's own that nobody else may enter (no access for group and others), looked
// at without following a symbolic link: a link, whatever it points at, is not.
bool isPrivateFolder(const QString& path);

// The user's home folder as the password database has it, so that every process of the user finds the same one
// whatever its environment holds; HOME only where the database has no entry for the user; "" without either.
QString userHome();

enum class OpenMode {
    Append,    // create when missing, keep what the file holds
    Truncate,  // create when missing, empty it
    Exclusive, // create; fails when the name is taken
};

// Opens `path` write-only: created 0600, the last component never followed when it is a symbolic link,
// closed on exec. Append, Truncate and Exclusive also require a regular file and tighten an existing file of ours
// to 0600. Returns the descriptor, or -1 with errno set (ELOOP for a symbolic link).
int openPrivateFile(const QString& path, OpenMode mode);

// Writes all of `bytes` to `fd`, going on after interrupted and partial writes. False on an error.
bool writeAll(int fd, const QByteArray& bytes);

// Appends `bytes` to the file at `path` with one write (created 0600 when missing, a symbolic link refused) and
// closes it again. False when the file cannot be opened or written.
bool appendToPrivateFile(const QByteArray& path, const QByteArray& bytes);

} // namespace os
