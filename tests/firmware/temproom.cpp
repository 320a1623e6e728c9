/*
 * Defines fstatvfs() and mkdtemp() in the program itself, so that calls to them arrive here before
 * the C library. limit() and failFolders() store a folder and a setting under one mutex; the two
 * replacements read them on each call and compare canonical paths. Where no setting applies, the
 * call goes on to the library's function, found through dlsym().
 */
#include "temproom.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <mutex>

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

std::mutex g_mutex;
QByteArray g_folder; // canonical, without a trailing slash
qint64 g_bytes = -1;
QByteArray g_failingFolder; // canonical
int g_folderError = 0;

// A path that cannot be resolved stays as given. The folder should therefore exist when it is set,
// or a link in its path keeps it from matching the resolved paths compared later.
QByteArray canonicalPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : path;
}

// The added slash keeps /tmp/ab from counting as inside /tmp/a. An empty folder, the state before
// any setting, matches nothing.
bool isIn(const QByteArray& path, const QByteArray& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + '/'));
}

// The path the descriptor was opened at, as the kernel names it.
QByteArray pathOf(int fd)
{
    char buffer[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink() writes no NUL, so the length it returns ends the path. On failure the empty
    // result lies in no folder and no limit applies.
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    return length > 0 ? QByteArray(buffer, int(length)) : QByteArray();
}

using Fstatvfs = int (*)(int, struct statvfs*);
using Mkdtemp = char* (*)(char*);

Fstatvfs library()
{
    // RTLD_NEXT searches behind this program's own definition; a plain lookup could find the
    // replacement again and recurse without end.
    static const Fstatvfs real = reinterpret_cast<Fstatvfs>(::dlsym(RTLD_NEXT, "fstatvfs"));
    return real;
}

Mkdtemp libraryMkdtemp()
{
    static const Mkdtemp real = reinterpret_cast<Mkdtemp>(::dlsym(RTLD_NEXT, "mkdtemp"));
    return real;
}

} // namespace

namespace temproom {

void limit(const QString& folder, qint64 bytes)
{
    const QByteArray canonical = canonicalPath(QFile::encodeName(folder));
    // Folder and bytes change under one lock, so a call on another thread cannot pair a new folder
    // with an old limit.
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = canonical;
    g_bytes = bytes;
}

void failFolders(const QString& folder, int error)
{
    const QByteArray canonical = canonicalPath(QFile::encodeName(folder));
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_failingFolder = canonical;
    g_folderError = error;
}

} // namespace temproom

// Replaces the C library's for this program, the device library's calls included.
extern "C" int fstatvfs(int fd, struct statvfs* status)
{
    const Fstatvfs real = library();
    if (!real)
        return -1;
    const int result = real(fd, status);
    if (result != 0)
        return result;
    QByteArray folder;
    qint64 bytes = -1;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        folder = g_folder;
        bytes = g_bytes;
    }
    if (bytes < 0 || !isIn(pathOf(fd), folder))
        return result;
    const unsigned long block = status->f_frsize ? status->f_frsize : 1;
    // Free space is counted in units of f_frsize: 10000 bytes at 4096 each make 2 blocks. The
    // minimum below only ever lowers what the file system reports.
    const fsblkcnt_t blocks = fsblkcnt_t(bytes) / block;
    status->f_bavail = std::min(status->f_bavail, blocks);
    status->f_bfree = std::min(status->f_bfree, blocks);
    return result;
}

// Replaces the C library's for this program: the extraction folders of bundles are made through it.
extern "C" char* mkdtemp(char* pathTemplate)
{
    const Mkdtemp real = libraryMkdtemp();
    if (!real) {
        errno = EINVAL;
        return nullptr;
    }
    // The new folder does not exist yet, so its parent is what gets compared; a template without a
    // slash means the current folder.
    const char* slash = std::strrchr(pathTemplate, '/');
    const QByteArray parent =
        canonicalPath(slash ? QByteArray(pathTemplate, int(slash - pathTemplate)) : QByteArray("."));
    int error = 0;
    qint64 bytes = -1;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        // A set error wins over the room limit when both cover the parent.
        if (g_folderError != 0 && isIn(parent, g_failingFolder))
            error = g_folderError;
        else if (isIn(parent, g_folder))
            bytes = g_bytes;
    }
    if (error == 0 && bytes >= 0) {
        struct statvfs status {};
        // Less than one block is no room: with blocks of 4096, a limit of 4095 fails and 4096
        // still makes the folder.
        if (::statvfs(parent.constData(), &status) == 0 && bytes < qint64(status.f_frsize ? status.f_frsize : 1))
            error = ENOSPC;
    }
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    return real(pathTemplate);
}
