#include "norvamd/thumbnailcache.h"

#include "core/logging.h"

#include "userfiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <exception>
#include <unistd.h>

namespace {

constexpr int kMaxPlainNameLength = 64;
constexpr int kHashedNameDigits = 32;
// The cache is the user's own: its folders 0700, its pictures 0600.
constexpr QFileDevice::Permissions kPrivatePicture = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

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

// Cancels an atomic save that was not committed, however the caller leaves.
class SaveGuard
{
public:
    explicit SaveGuard(QSaveFile& file)
        : m_file(file)
    {
    }
    ~SaveGuard()
    {
        if (!committed && m_file.isOpen())
            m_file.cancelWriting();
    }
    SaveGuard(const SaveGuard&) = delete;
    SaveGuard& operator=(const SaveGuard&) = delete;

    bool committed = false;

private:
    QSaveFile& m_file;
};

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

QString ThumbnailCache::baseFolder() const
{
    const QString injected = root();
    return injected.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) : injected;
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
    QDir().mkpath(QFileInfo(cacheRoot).path());
    if (!makePrivateFolder(cacheRoot) || !makePrivateFolder(folder)) {
        qCCritical(thumb) << "Failed to create directory:" << folder;
        return false;
    }
    // The save replaces the picture by a rename and never opens what holds its name; anything there but a picture
    // of the user's own (a FIFO, a device, a link to another user's file or to nothing) stays as it is, refused.
    QString refusal;
    if (!userfiles::checkOwnFile(path, userfiles::Privacy::Keep, &refusal)) {
        qCCritical(thumb) << "Refusing to replace" << path << ":" << refusal;
        return false;
    }
    QSaveFile file(path);
    SaveGuard guard(file);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kPrivatePicture)) {
        qCCritical(thumb) << "Failed to open file for writing:" << path;
        return false;
    }
    if (stopRequested()) {
        qCDebug(thumb) << "Shutdown detected before file write, canceling";
        return false;
    }
    if (file.write(bytes) == -1) {
        qCCritical(thumb) << "Failed to write to file" << path;
        return false;
    }
    if (stopRequested()) {
        qCDebug(thumb) << "Shutdown detected before file commit, canceling";
        return false;
    }
    guard.committed = file.commit();
    if (!guard.committed) {
        qCCritical(thumb) << "Failed to save file" << path << "Error:" << file.errorString();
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
