/*
 * Defines fstatvfs() in the program itself, so that calls reach it before the C library's. Each
 * call takes the real answer first, then lowers its free counts if the descriptor's path lies in
 * the folder that limit() stored. Paths are compared as bytes, hence realpath() there. g_mutex
 * keeps folder and size a matching pair.
 */
#include "temproom.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <mutex>

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

std::mutex g_mutex;
QByteArray g_folder; // canonical, without a trailing slash
qint64 g_bytes = -1;

// The path the descriptor was opened at, as the kernel names it.
QByteArray pathOf(int fd)
{
    char buffer[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink() adds no terminator, so the length delimits the path.
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    return length > 0 ? QByteArray(buffer, int(length)) : QByteArray();
}

using Fstatvfs = int (*)(int, struct statvfs*);

Fstatvfs library()
{
    // RTLD_NEXT skips this program's own definition; a call by name would recurse.
    static const Fstatvfs real = reinterpret_cast<Fstatvfs>(::dlsym(RTLD_NEXT, "fstatvfs"));
    return real;
}

} // namespace

namespace temproom {

void limit(const QString& folder, qint64 bytes)
{
    const QByteArray canonical = QFile::encodeName(folder);
    char resolved[PATH_MAX];
    const std::lock_guard<std::mutex> lock(g_mutex);
    // A folder that cannot be resolved is kept as given.
    g_folder = ::realpath(canonical.constData(), resolved) ? QByteArray(resolved) : canonical;
    g_bytes = bytes;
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
    if (bytes < 0 || folder.isEmpty())
        return result;
    const QByteArray path = pathOf(fd);
    // The slash keeps siblings out: /tmp/a covers /tmp/a/b, not /tmp/ab.
    if (path != folder && !path.startsWith(folder + '/'))
        return result;
    const unsigned long block = status->f_frsize ? status->f_frsize : 1;
    // Rounds down: 10000 bytes in 4096-byte blocks make 2.
    const fsblkcnt_t blocks = fsblkcnt_t(bytes) / block;
    status->f_bavail = std::min(status->f_bavail, blocks);
    status->f_bfree = std::min(status->f_bfree, blocks);
    return result;
}
