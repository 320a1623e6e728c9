/*
 * Makes temporary folders with a recognisable name and later sweeps up those an earlier run left
 * behind. makeFolder lets mkdtemp fill in a template, and isFolderName recognises the names this
 * gives. removeLeftovers lists the parent folder, passes over other names, and deletes a match
 * once isLeftover has accepted its owner, its age and its contents. The sweep works through open
 * descriptors, so the folder that was checked is the one whose files are unlinked, even if its
 * path changes meanwhile.
 */
#include "norvamd/bundlefolders.h"

#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bundlefolders {

namespace {

// A folder descriptor closed when it goes.
class Folder
{
public:
    explicit Folder(int fd) : m_fd(fd) {}
    ~Folder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, by then perhaps reused for something
    // else.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

    // The names in the folder, "." and ".." left out; nothing when it cannot be read.
    QList<QByteArray> names() const
    {
        QList<QByteArray> names;
        // fdopendir takes over the descriptor it gets and closedir closes it, so the listing works
        // on a duplicate and m_fd stays open for later fstatat and unlinkat calls. The duplicate
        // shares its read position with m_fd; list each Folder once.
        const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return names;
        DIR* listing = ::fdopendir(copy);
        if (!listing) {
            ::close(copy);
            return names;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(listing);
        return names;
    }

private:
    int m_fd;
};

// The limit itself counts as untouched: at time 10000 with a minimum age of 3600 the limit is
// 6400, so 6400 passes and 6401 does not.
bool untouchedSince(const struct stat& status, std::time_t limit)
{
    return status.st_mtime <= limit;
}

// Whether the open folder is a leftover of ours: this user's, untouched, and holding only this user's untouched
// regular files, which `files` then lists.
bool isLeftover(const Folder& folder, std::time_t limit, QList<QByteArray>* files)
{
    struct stat status {};
    if (::fstat(folder.fd(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()
        || !untouchedSince(status, limit))
        return false;
    // One subfolder, link, foreign file or recent file refuses the whole folder before anything is
    // deleted. AT_SYMLINK_NOFOLLOW makes a link show as itself, so it fails S_ISREG.
    for (const QByteArray& name : folder.names()) {
        struct stat file {};
        if (::fstatat(folder.fd(), name.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)
            || file.st_uid != ::geteuid() || !untouchedSince(file, limit))
            return false;
        files->append(name);
    }
    return true;
}

} // namespace

QString folderTemplate(const QString& folder)
{
    return (folder.isEmpty() ? QDir::tempPath() : folder) + QLatin1Char('/') + QLatin1String(kPrefix)
           + QStringLiteral("XXXXXX");
}

QString makeFolder(const QString& folder, int* error)
{
    // mkdtemp overwrites the six X at the end in place, so it needs this writable copy, which then
    // holds the real path.
    QByteArray path = QFile::encodeName(folderTemplate(folder));
    errno = 0;
    if (!::mkdtemp(path.data())) {
        *error = errno;
        return {};
    }
    *error = 0;
    return QFile::decodeName(path);
}

bool isFolderName(const QString& name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QLatin1String(kPrefix)) + QStringLiteral("[A-Za-z0-9]{6}")));
    return pattern.match(name).hasMatch();
}

QStringList removeLeftovers(const QString& folder, std::chrono::seconds minimumAge)
{
    const QString path = folder.isEmpty() ? QDir::tempPath() : folder;
    QStringList removed;
    const Folder temporary(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!temporary.isOpen())
        return removed;
    const std::time_t limit = std::time(nullptr) - std::time_t(minimumAge.count());

    for (const QByteArray& name : temporary.names()) {
        if (!isFolderName(QFile::decodeName(name)))
            continue;
        // Never through a link: the folder itself is opened without following one, and its entries are looked at
        // and removed through its descriptor.
        const Folder leftover(
            ::openat(temporary.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        QList<QByteArray> files;
        if (!leftover.isOpen() || !isLeftover(leftover, limit, &files))
            continue;
        for (const QByteArray& file : std::as_const(files))
            ::unlinkat(leftover.fd(), file.constData(), 0);
        // Removing the folder fails while anything is left in it, such as a file added since the
        // listing; its name is then not reported as removed.
        if (::unlinkat(temporary.fd(), name.constData(), AT_REMOVEDIR) != 0)
            continue;
        qCInfo(fwup) << "Removed the bundle folder an earlier run left behind:"
                     << path + u'/' + QFile::decodeName(name);
        removed.append(QFile::decodeName(name));
    }
    return removed;
}

void removeLeftoversInBackground()
{
    QThreadPool::globalInstance()->start([] { removeLeftovers(); });
}

} // namespace bundlefolders
