// The permission bits of a file or folder, for the tests of the user's private files.
#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The bits of `path` (0600, 0700, ...), looked at without following a symbolic link; 0 when there is nothing there.
inline unsigned permissionBits(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return unsigned(info.st_mode & 07777);
}
