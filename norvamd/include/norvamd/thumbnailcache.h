// The on-disk cache of preset thumbnails: one folder per camera under the
// application's local-data folder, one JPEG file per preset slot
// ("thumbpreset_<n>.jpg"). Files keep the bytes exactly as the camera sent them
// and are replaced atomically.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QString>

#include <functional>

class ThumbnailCache
{
public:
    // `root` empty: the default base (setDefaultBase), looked up anew by
    // every operation.
    explicit ThumbnailCache(const QString& root = {});

    // Where every cache without a root of its own keeps its folders, asked
    // anew by each of their operations, from any thread: the program gives
    // its own folder of the user's data (in the home the password database
    // names, whatever the environment says). Unset (or null): the
    // application's writable local-data folder as Qt finds it.
    static void setDefaultBase(std::function<QString()> base);

    void setRoot(const QString& root);
    QString root() const;

    // The camera's folder name. The serial number comes from the device, so it
    // is used as it stands only when it is a plain name (letters, digits, '_',
    // '-' and '.', not starting with '.', at most 64 characters); any other
    // serial is replaced by "@" and a hash of it, and an empty one by "@no-serial".
    static QString folderName(const QString& serialNumber);
    // The camera's folder, or an empty string when it would not lie directly
    // inside the cache root (or there is no root).
    QString cameraFolder(const QString& serialNumber) const;
    // The file of preset slot `index`, or an empty string as above.
    QString imagePath(const QString& serialNumber, qint32 index) const;
    // Removes the camera's folder, cameraFolder(serialNumber), with its files,
    // and nothing else: nothing for an empty serial number (that folder is
    // shared by every camera without one) or when the camera has no folder;
    // a link in the folder's place is removed, not followed. True when no
    // folder of the camera is left.
    bool removeCameraFolder(const QString& serialNumber) const;

    // Writes `bytes` (10 or more) as the slot's file through an atomic save,
    // creating the folders it needs (0700). A folder or file of the cache may
    // be a symbolic link to one of the user's own; anything else in its place
    // (a FIFO, a device, a link to another user's file or to nothing) is
    // refused and left as it is. `stopRequested` is asked before the write
    // and before the commit; when it answers true the save is cancelled and
    // the previous file stays as it was.
    bool store(const QString& path, const QByteArray& bytes, const std::function<bool()>& stopRequested) const;
    enum class LoadResult { Loaded, Unreadable, Undecodable };
    // Decodes the slot's file as a JPEG image into `image`; a file that does
    // not decode leaves a null image there, one that cannot be opened or is
    // refused as store() refuses leaves `image` alone. Never waits on a FIFO.
    LoadResult load(const QString& path, qint32 index, QImage& image) const;
    // Deletes the slot's file; true when no file remains. `existed` tells
    // whether there was one.
    bool remove(const QString& path, bool& existed) const;

    static constexpr int kMinimumImageBytes = 10;

private:
    QString baseFolder() const;

    mutable QMutex m_rootMutex;
    QString m_root;
};
