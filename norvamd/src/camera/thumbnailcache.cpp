#include "norvamd/thumbnailcache.h"

#include "core/logging.h"

#include "userfiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <exception>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kMaxPlainNameLength = 64;
constexpr int kHashedNameDigits = 32;

// Makes `folder` a folder of the cache: created 0700 when missing, an existing one of the user's tightened to 0700,
// reached through a link only when the link leads to a folder of the user's own. False, with a warning, otherwise.
bool makePrivateFolder(const QString& folder)
{
    QString refusal;
    if (userfiles::ensureOwnFolder(folder, userfiles::FolderMode::CreatePrivate, userfiles::Privacy::Private,
                                   &refusal))
        return true;
    qCWarning(thumb) << "The thumbnail folder" << folder << "cannot be used:" << refusal;
    return false;
}

// The folders above the cache's root, made where missing as the user's umask makes them, each one made checked under
// the files' rule; those there already are the system's or the user's and stay as they are.
bool makeFoldersAbove(const QString& folder)
{
    if (QFileInfo::exists(folder))
        return true;
    QString refusal;
    if (userfiles::ensureOwnFolder(folder, userfiles::FolderMode::Create, userfiles::Privacy::Keep, &refusal))
        return true;
    qCWarning(thumb) << "The folder" << folder << "cannot be made:" << refusal;
    return false;
}

// The picture a save at `path` replaces: `path` itself, or the picture of the user's own that a link there leads to,
// as the files' rule follows it. "" with the reason when the rule refuses what is there.
QString saveTarget(const QString& path, QString* refusal)
{
    if (!userfiles::checkOwnFile(path, userfiles::Privacy::Keep, refusal))
        return {};
    const QFileInfo named(path);
    if (!named.isSymLink())
        return path;
    const QString target = named.canonicalFilePath();
    if (target.isEmpty()) {
        *refusal = QStringLiteral("it keeps changing");
        return {};
    }
    return userfiles::checkOwnFile(target, userfiles::Privacy::Keep, refusal) ? target : QString();
}

// An atomic save through a file of its own made beside the picture under the files' rule (created 0600, never
// through a link, never opening what holds a name), renamed over the picture once written; removed, however the
// caller leaves, unless it was renamed.
class PictureSave
{
public:
    explicit PictureSave(const QString& target)
        : m_target(target)
        , m_temporary(target + QStringLiteral(".")
                      + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part"))
    {
        m_fd = userfiles::openOwnFile(m_temporary, userfiles::FileMode::Exclusive, userfiles::Privacy::Private,
                                      &m_refusal);
        m_made = m_fd >= 0;
    }
    ~PictureSave()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_made && !m_committed)
            ::unlink(QFile::encodeName(m_temporary).constData());
    }
    PictureSave(const PictureSave&) = delete;
    PictureSave& operator=(const PictureSave&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString refusal() const { return m_refusal; }

    bool write(const QByteArray& bytes)
    {
        return userfiles::writeAll(m_fd, bytes.constData(), bytes.size()) || fail();
    }

    bool commit()
    {
        if (::fdatasync(m_fd) != 0)
            return fail();
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR)
            return fail();
        if (::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0)
            return fail();
        m_committed = true;
        return true;
    }

private:
    bool fail()
    {
        m_refusal = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    const QString m_target;
    const QString m_temporary;
    int m_fd = -1;
    bool m_made = false;
    bool m_committed = false;
    QString m_refusal;
};

struct DefaultBase
{
    QMutex mutex;
    std::function<QString()> lookup;
};

DefaultBase& defaultBase()
{
    static DefaultBase base;
    return base;
}

bool isPlainName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return name.size() <= kMaxPlainNameLength && plain.match(name).hasMatch();
}

} // namespace

ThumbnailCache::ThumbnailCache(const QString& root)
    : m_root(root)
{
}

void ThumbnailCache::setRoot(const QString& root)
{
    QMutexLocker locker(&m_rootMutex);
    m_root = root;
}

QString ThumbnailCache::root() const
{
    QMutexLocker locker(&m_rootMutex);
    return m_root;
}

void ThumbnailCache::setDefaultBase(std::function<QString()> base)
{
    DefaultBase& known = defaultBase();
    QMutexLocker locker(&known.mutex);
    known.lookup = std::move(base);
}

QString ThumbnailCache::baseFolder() const
{
    const QString injected = root();
    if (!injected.isEmpty())
        return injected;
    std::function<QString()> lookup;
    {
        DefaultBase& known = defaultBase();
        QMutexLocker locker(&known.mutex);
        lookup = known.lookup;
    }
    return lookup ? lookup() : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString ThumbnailCache::folderName(const QString& serialNumber)
{
    if (serialNumber.isEmpty())
        return QStringLiteral("@no-serial");
    if (isPlainName(serialNumber))
        return serialNumber;
    const QByteArray digest = QCryptographicHash::hash(serialNumber.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QLatin1Char('@') + QString::fromLatin1(digest.left(kHashedNameDigits));
}

QString ThumbnailCache::cameraFolder(const QString& serialNumber) const
{
    const QString base = baseFolder();
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        qCWarning(thumb) << "No folder for the thumbnail cache";
        return {};
    }
    const QString cleanBase = QDir::cleanPath(base);
    const QString folder = QDir::cleanPath(cleanBase + QLatin1Char('/') + folderName(serialNumber));
    if (QFileInfo(folder).path() != cleanBase) {
        qCWarning(thumb) << "Refusing a thumbnail folder outside the cache:" << folder;
        return {};
    }
    return folder;
}

QString ThumbnailCache::imagePath(const QString& serialNumber, qint32 index) const
{
    const QString folder = cameraFolder(serialNumber);
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/thumbpreset_") + QString::number(index) + QStringLiteral(".jpg");
}

bool ThumbnailCache::removeCameraFolder(const QString& serialNumber) const
{
    if (serialNumber.isEmpty())
        return false;
    const QString folder = cameraFolder(serialNumber);
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    const bool removed = info.isSymLink() ? QFile::remove(folder) : QDir(folder).removeRecursively();
    if (removed)
        qCDebug(thumb) << folder << "removed from cache.";
    else
        qCCritical(thumb) << "Failed to remove thumbnail folder:" << folder;
    return removed;
}

bool ThumbnailCache::store(const QString& path, const QByteArray& bytes,
                           const std::function<bool()>& stopRequested) const
{
    if (bytes.size() < kMinimumImageBytes) {
        qCWarning(thumb) << "Invalid image data provided for caching (" << bytes.size() << " bytes)";
        return false;
    }
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).path();
    const QString cacheRoot = QFileInfo(folder).path();
    if (!makeFoldersAbove(QFileInfo(cacheRoot).path()) || !makePrivateFolder(cacheRoot)
        || !makePrivateFolder(folder)) {
        qCCritical(thumb) << "Failed to create directory:" << folder;
        return false;
    }
    // The save replaces the picture by a rename and never opens what holds its name; anything there but a picture
    // of the user's own (a FIFO, a device, a link to another user's file or to nothing) stays as it is, refused.
    QString refusal;
    const QString target = saveTarget(path, &refusal);
    if (target.isEmpty()) {
        qCCritical(thumb) << "Refusing to replace" << path << ":" << refusal;
        return false;
    }
    PictureSave file(target);
    if (!file.isOpen()) {
        qCCritical(thumb) << "Failed to open file for writing:" << path << file.refusal();
        return false;
    }
    if (stopRequested()) {
        qCDebug(thumb) << "Shutdown detected before file write, canceling";
        return false;
    }
    if (!file.write(bytes)) {
        qCCritical(thumb) << "Failed to write to file" << path << file.refusal();
        return false;
    }
    if (stopRequested()) {
        qCDebug(thumb) << "Shutdown detected before file commit, canceling";
        return false;
    }
    if (!file.commit()) {
        qCCritical(thumb) << "Failed to save file" << path << "Error:" << file.refusal();
        return false;
    }
    qCDebug(thumb) << path << " cached.";
    return true;
}

ThumbnailCache::LoadResult ThumbnailCache::load(const QString& path, qint32 index, QImage& image) const
{
    // Decoded from the descriptor that passed the checks; a FIFO in the picture's place never blocks the reader.
    QString refusal;
    const int fd = path.isEmpty()
        ? -1
        : userfiles::openOwnFile(path, userfiles::FileMode::Read, userfiles::Privacy::Keep, &refusal);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        qCCritical(thumb) << "Failed to open thumbnail from cache at: " << path << refusal;
        return LoadResult::Unreadable;
    }
    try {
        if (!image.load(&file, "JPG")) {
            qCCritical(thumb) << "Failed to load thumbnail from cache at: " << path;
            return LoadResult::Undecodable;
        }
    } catch (const std::exception& e) {
        qCWarning(thumb) << "Exception during JPEG loading from cache for preset" << index << ":" << e.what();
        image = QImage();
        return LoadResult::Undecodable;
    }
    return LoadResult::Loaded;
}

bool ThumbnailCache::remove(const QString& path, bool& existed) const
{
    existed = !path.isEmpty() && QFile::exists(path);
    if (!existed)
        return !path.isEmpty();
    if (!QFile::remove(path)) {
        qCCritical(thumb) << "Failed to remove image file:" << path;
        return false;
    }
    qCDebug(thumb) << path << " removed from cache.";
    return true;
}
