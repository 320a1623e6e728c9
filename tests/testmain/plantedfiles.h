// What may stand in place of a file or folder the program keeps for the user, for the tests of their one rule: a link
// the user made to their own file or folder (followed), and what is refused: a link to nothing, a link to another
// user's file or folder, a FIFO, a link to a character device.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

enum class Planted { LinkToOwn, LinkToNothing, LinkToOthers, Fifo, LinkToDevice };
Q_DECLARE_METATYPE(Planted)

namespace planted {

// The user id the tests give "another user's" files to when they run as root; root's own files are the user's then.
constexpr uid_t kOtherUser = 65534;

inline bool accepted(Planted kind)
{
    return kind == Planted::LinkToOwn;
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

// A file or folder of someone else: as root, one made under `elsewhere` and given away; otherwise the system's own
// (/etc/hostname, /etc), which the test cannot own.
inline QString othersFile(const QString& elsewhere, const QByteArray& content)
{
    if (::geteuid() != 0)
        return QStringLiteral("/etc/hostname");
    const QString path = elsewhere + QStringLiteral("/others");
    writeFile(path, content);
    if (::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) != 0)
        qFatal("cannot give %s away", qPrintable(path));
    return path;
}

inline QString othersFolder(const QString& elsewhere)
{
    if (::geteuid() != 0)
        return QStringLiteral("/etc");
    const QString path = elsewhere + QStringLiteral("/others.d");
    QDir().mkpath(path);
    if (::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) != 0)
        qFatal("cannot give %s away", qPrintable(path));
    return path;
}

inline void link(const QString& target, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    QVERIFY2(QFile::link(target, path), qPrintable(path));
}

// Puts `kind` at the file name `path`; what it leads to lives under `elsewhere` (the user's dotfiles). Returns the
// file that a followed link leads to (holding `content`), or what a refused one leads to ("" for none).
inline QString plantFile(Planted kind, const QString& path, const QString& elsewhere, const QByteArray& content = {})
{
    QDir().mkpath(elsewhere);
    QString target;
    switch (kind) {
    case Planted::LinkToOwn:
        target = elsewhere + QStringLiteral("/mine");
        writeFile(target, content);
        break;
    case Planted::LinkToNothing:
        target = elsewhere + QStringLiteral("/missing");
        break;
    case Planted::LinkToOthers:
        target = othersFile(elsewhere, content);
        break;
    case Planted::Fifo:
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            qFatal("mkfifo %s failed", qPrintable(path));
        return {};
    case Planted::LinkToDevice:
        target = QStringLiteral("/dev/null");
        break;
    }
    link(target, path);
    return target;
}

// The same for a folder: a link at `path` to a folder of the user's, to someone else's, to nothing, to a device, or a
// FIFO in its place. Returns the folder a followed link leads to.
inline QString plantFolder(Planted kind, const QString& path, const QString& elsewhere)
{
    QDir().mkpath(elsewhere);
    QString target;
    switch (kind) {
    case Planted::LinkToOwn:
        target = elsewhere + QStringLiteral("/mine.d");
        QDir().mkpath(target);
        break;
    case Planted::LinkToNothing:
        target = elsewhere + QStringLiteral("/missing.d");
        break;
    case Planted::LinkToOthers:
        target = othersFolder(elsewhere);
        break;
    case Planted::Fifo:
        return plantFile(kind, path, elsewhere);
    case Planted::LinkToDevice:
        target = QStringLiteral("/dev/null");
        break;
    }
    link(target, path);
    return target;
}

// The rows every table of the rule takes, by name.
inline void addRows(const char* prefix, const std::function<void(const QByteArray&, Planted)>& row)
{
    const QByteArray stem(prefix);
    row(stem + "link to the user's own", Planted::LinkToOwn);
    row(stem + "link to nothing", Planted::LinkToNothing);
    row(stem + "link to another user's", Planted::LinkToOthers);
    row(stem + "FIFO", Planted::Fifo);
    row(stem + "link to /dev/null", Planted::LinkToDevice);
}

// The permission bits of `path`, following links; 0 when there is nothing there.
inline unsigned followedBits(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return unsigned(info.st_mode & 07777);
}

inline bool isFifo(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

} // namespace planted
