#include "app/runguard.h"

#include "settings/os/linux/privatefiles.h"

#include "textescape.h"
#include "userfiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSaveFile>
#include <QStringList>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace {

// The application's identity as a file name: hexadecimal digits of a digest of its name and organisation domain.
// Half of the digest keeps the socket path well inside the kernel's limit for socket addresses.
QString instanceKey()
{
    const QByteArray identity =
        QCoreApplication::applicationName().toUtf8() + QCoreApplication::organizationDomain().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(32));
}

// The socket's name takes a quarter of the digest: in the log folder, where the user's runtime folder is missing, its
// path must stay within the kernel's 107 bytes for homes up to 46 characters long.
constexpr int kSocketKeyLength = 16;

// How often a terminate request looks again at an instance that is starting.
constexpr int kStartingPollMs = 20;

// The first lines of a small file of the user's private folder, read under the files' rule (a regular file of the
// user's own, nothing waited on); empty when it is missing or refused.
QList<QByteArray> firstLinesOf(const QString& path)
{
    const int fd = userfiles::openOwnFile(path, userfiles::FileMode::Read, userfiles::Privacy::Keep);
    if (fd < 0)
        return {};
    QByteArray bytes;
    char buffer[1024];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        bytes = QByteArray(buffer, got);
    ::close(fd);
    return bytes.split('\n');
}

} // namespace

class RunGuard::Impl
{
public:
    Impl(RunGuard* owner, std::function<void()> restoreFunction, const QString& privateFolder, const QString& runUser)
        : q(owner)
        , folder(privateFolder)
        , runUserRoot(runUser)
        , restore(std::move(restoreFunction))
        , quit([] { QCoreApplication::quit(); })
        , lockPath(privateFolder + u'/' + instanceKey() + QStringLiteral(".lock"))
        , listeningPath(privateFolder + u'/' + instanceKey() + QStringLiteral(".listening"))
        , lock(lockPath)
    {
        // A lock whose holder still runs is never taken over, however old it is.
        lock.setStaleLockTime(0);
    }

    ~Impl()
    {
        // The server goes first: closing it removes the socket by its path, which must not hit the socket of an
        // instance that takes the lock after us.
        if (server) {
            server->close();
            delete server;
        }
        client.reset();
        if (lock.isLocked()) {
            if (holderListens(QCoreApplication::applicationPid()))
                QFile::remove(listeningPath);
            lock.unlock();
        }
    }

    enum class Presence { None, Other, Unknown };

    // Takes the lock when nobody holds it; the folder is made first when missing.
    Presence takeLock()
    {
        error.clear();
        unreachable = false;
        starting = false;
        otherProcessId = 0;
        otherHost.clear();
        QString reason;
        if (folder.isEmpty())
            reason = QStringLiteral("the user has no home folder");
        else if (!os::ensurePrivateFolder(folder, &reason))
            reason = QStringLiteral("the folder %1 cannot be used: %2").arg(folder, reason);
        else if (lock.tryLock(0))
            return Presence::None;
        else if (lock.error() == QLockFile::LockFailedError)
            return otherFound();
        else
            reason = QStringLiteral("the lock %1 cannot be made: %2").arg(lockPath, whyNoFileCanBeMade());
        error = QStringLiteral("Cannot tell whether another instance runs: ") + reason;
        qWarning().noquote() << error;
        return Presence::Unknown;
    }

    // QLockFile tells no error number: the folder's file system does.
    QString whyNoFileCanBeMade() const
    {
        struct statvfs room {};
        if (::statvfs(QFile::encodeName(folder).constData(), &room) == 0) {
            if (room.f_flag & ST_RDONLY)
                return QStringLiteral("its file system is read-only");
            if (room.f_favail == 0 && room.f_files != 0)
                return QStringLiteral("its file system has no free inodes");
            if (room.f_bavail == 0)
                return QStringLiteral("its file system is full");
        }
        if (lock.error() == QLockFile::PermissionError)
            return QStringLiteral("this user may not make files in %1").arg(folder);
        return QStringLiteral("it could not be written");
    }

    // Another instance holds the lock: its process id, or the other computer it runs on, as the lock tells it.
    // QLockFile writes the process id, the program's name, the host name and the machine's id, one a line; like
    // QLockFile, the machine's id decides where the lock has one.
    Presence otherFound()
    {
        const QList<QByteArray> lines = firstLinesOf(lockPath);
        bool numeric = false;
        const qint64 pid = lines.value(0).toLongLong(&numeric);
        const QString host = QString::fromUtf8(lines.value(2));
        const QByteArray hostId = lines.value(3);
        bool sameHost = host.isEmpty() || host == QSysInfo::machineHostName();
        if (const QByteArray ourId = QSysInfo::machineUniqueId(); !hostId.isEmpty() && !ourId.isEmpty())
            sameHost = hostId == ourId;
        if (!sameHost)
            otherHost = host.isEmpty() ? QString::fromLatin1(hostId) : host;
        else if (numeric && pid > 0)
            otherProcessId = pid;
        return Presence::Other;
    }

    // Whether the instance of process `pid` has set up its channel: it writes its process id here once it listens,
    // so that a later start tells an instance that is starting from one that cannot be reached.
    bool holderListens(qint64 pid) const
    {
        bool numeric = false;
        return pid > 0 && firstLinesOf(listeningPath).value(0).toLongLong(&numeric) == pid && numeric;
    }

    void markListening()
    {
        QSaveFile marker(listeningPath);
        if (!marker.open(QIODevice::WriteOnly)
            || marker.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') < 0 || !marker.commit())
            qWarning().noquote() << "Later starts cannot tell that this instance listens:" << marker.errorString();
    }

    // The lock was written on another computer (a home folder on a network file system), whose instance cannot be
    // reached from here.
    void otherHostError()
    {
        unreachable = true;
        error = QStringLiteral("Another instance is running on the computer \"%1\", which this one cannot reach")
                    .arg(utils::escapeControlCharacters(otherHost, utils::LineBreaks::Escape));
    }

    // The running instance was not reached at `paths`: why, for errorString().
    void unreachableAt(const QStringList& paths)
    {
        unreachable = true;
        const QString who = otherProcessId > 0
                                ? QStringLiteral("Another instance is running (process %1)").arg(otherProcessId)
                                : QStringLiteral("Another instance is running");
        error = who + QStringLiteral(", but it cannot be reached: nothing answers at ")
                + paths.join(QStringLiteral(" or "));
    }

    static QString socketIn(const QString& socketFolder)
    {
        return socketFolder + u'/' + instanceKey().left(kSocketKeyLength) + QStringLiteral(".socket");
    }

    // The runtime folder where the user has one now, else the private folder.
    QString socketFolder() const { return RunGuard::runtimeFolderFor(runUserRoot, folder); }

    // The running instance listens where its own start found the user's runtime folder, or found none: its socket
    // is looked for in both places, the runtime folder only while it is a private folder of the user's own. Called
    // after takeLock(), which made sure that the private folder is one.
    // Where it cannot be reached, errorString() says so.
    bool connectToRunningInstance()
    {
        if (client && client->state() == QLocalSocket::ConnectedState)
            return true;
        QStringList paths{socketIn(socketFolder())};
        if (!paths.contains(socketIn(folder)))
            paths.append(socketIn(folder));
        for (const QString& path : std::as_const(paths)) {
            // A missing socket, or one that nobody listens on, refuses at once.
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(path, QIODevice::ReadWrite);
            if (socket->state() == QLocalSocket::ConnectingState)
                socket->waitForConnected(connectTimeoutMs);
            if (socket->state() == QLocalSocket::ConnectedState) {
                client = std::move(socket);
                return true;
            }
        }
        unreachableAt(paths);
        return false;
    }

    // Called while holding the lock: whatever socket is left at the path belongs to an instance that has ended.
    void listen()
    {
        if (beforeListening)
            beforeListening();
        socketPath = socketIn(socketFolder());
        QLocalServer::removeServer(socketPath);
        server = new QLocalServer(q);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(socketPath))
            qWarning() << "Later starts cannot reach this instance:" << server->errorString();
        QObject::connect(server, &QLocalServer::newConnection, q, [this] { acceptConnections(); });
        // Also when the server could not listen: later starts then say that this instance cannot be reached.
        markListening();
    }

    void acceptConnections()
    {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, q, [this, socket] { checkMarker(socket); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (restore)
                restore();
        }
    }

    // Only a read that holds the marker and nothing else asks this instance to quit.
    void checkMarker(QLocalSocket* socket)
    {
        if (socket->readAll() != terminateMarker())
            return;
        qDebug() << "Received terminate signal.";
        if (quit)
            quit();
    }

    RunGuard* q;
    const QString folder;
    const QString runUserRoot;
    QString error;
    bool unreachable = false;
    qint64 otherProcessId = 0;
    bool starting = false; // the other instance did not listen within the wait
    std::function<void()> restore;
    std::function<void()> quit;
    std::function<void()> beforeListening;
    QString otherHost; // where the lock was written on another computer
    const QString lockPath;
    const QString listeningPath;
    QString socketPath; // set when listening
    QLockFile lock;
    QLocalServer* server = nullptr; // a child of the guard, with the connections it accepted
    std::unique_ptr<QLocalSocket> client;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
};

RunGuard::RunGuard(QObject* parent, std::function<void()> restore, QString folder, QString runUserRoot)
    : QObject(parent)
    , d(std::make_unique<Impl>(this, std::move(restore), folder, runUserRoot))
{
}

RunGuard::~RunGuard() = default;

QString RunGuard::defaultRunUserRoot()
{
    return QStringLiteral("/run/user");
}

QString RunGuard::runtimeFolderFor(const QString& runUserRoot, const QString& fallback)
{
    if (runUserRoot.isEmpty())
        return fallback;
    const QString userFolder = runUserRoot + u'/' + QString::number(::geteuid());
    return os::isPrivateFolder(userFolder) ? userFolder : fallback;
}

QByteArray RunGuard::terminateMarker()
{
    return QByteArray::fromHex("deadbeef");
}

bool RunGuard::tryToRun()
{
    if (d->lock.isLocked())
        return true;
    switch (d->takeLock()) {
    case Impl::Presence::None:
        d->listen();
        return true;
    case Impl::Presence::Unknown:
        return false;
    case Impl::Presence::Other:
        break;
    }
    if (!d->otherHost.isEmpty()) {
        d->otherHostError();
        return false;
    }
    // Asked before the connection: an instance that did not listen then and is not reached now is starting.
    const bool listened = d->holderListens(d->otherProcessId);
    // The running instance comes forward when the connection is accepted; nothing is written.
    if (d->connectToRunningInstance())
        return false;
    // Nobody answered: the holder may have ended in the meantime. One that still runs and cannot be reached is not
    // passed over; one that is starting runs, and shows its window by itself.
    const QString unreached = d->error;
    switch (d->takeLock()) {
    case Impl::Presence::None:
        d->listen();
        return true;
    case Impl::Presence::Other:
        if (!d->otherHost.isEmpty()) {
            d->otherHostError();
        } else if (listened) {
            d->error = unreached;
            d->unreachable = true;
        }
        return false;
    case Impl::Presence::Unknown:
        return false;
    }
    return false;
}

bool RunGuard::tryToKill()
{
    // Every instance holds its lock in the private folder: without the folder, none runs, and nothing is made. A
    // symbolic link in its place, even one that leads nowhere, is not the folder's absence.
    struct stat info {};
    if (d->lock.isLocked()
        || (!d->folder.isEmpty() && ::lstat(QFile::encodeName(d->folder).constData(), &info) != 0 && errno == ENOENT))
        return true;
    // An instance that is starting is asked once it listens, within the connection's wait; the lock is looked at again
    // each round, as its holder may have ended meanwhile.
    const QDeadlineTimer deadline(d->connectTimeoutMs);
    for (bool firstRound = true;; firstRound = false) {
        if (!firstRound)
            QThread::msleep(kStartingPollMs);
        switch (d->takeLock()) {
        case Impl::Presence::None:
            d->lock.unlock();
            return true;
        case Impl::Presence::Unknown:
            return false;
        case Impl::Presence::Other:
            break;
        }
        if (!d->otherHost.isEmpty()) {
            d->otherHostError();
            return false;
        }
        const qint64 holder = d->otherProcessId;
        const bool listened = d->holderListens(holder);
        if (d->connectToRunningInstance())
            break;
        if (listened)
            return false;
        if (deadline.hasExpired()) {
            d->unreachable = false;
            d->starting = true;
            d->error = QStringLiteral("Another instance is starting (process %1), and it did not take requests "
                                      "within %2 seconds")
                           .arg(holder)
                           .arg(d->connectTimeoutMs / 1000.0);
            return false;
        }
    }
    d->client->write(terminateMarker());
    if (d->client->bytesToWrite() > 0 && !d->client->waitForBytesWritten(d->writeTimeoutMs)) {
        d->unreachable = true;
        d->error = QStringLiteral("The request to quit could not be sent to the running instance: ")
                   + d->client->errorString();
        return false;
    }
    return true;
}

void RunGuard::setConnectTimeout(int milliseconds)
{
    d->connectTimeoutMs = milliseconds;
}

void RunGuard::setWriteTimeout(int milliseconds)
{
    d->writeTimeoutMs = milliseconds;
}

void RunGuard::setQuitFunction(std::function<void()> quit)
{
    d->quit = std::move(quit);
}

void RunGuard::setBeforeListening(std::function<void()> hook)
{
    d->beforeListening = std::move(hook);
}

QString RunGuard::lockFilePath() const
{
    return d->lockPath;
}

QString RunGuard::serverPath() const
{
    return d->server ? d->socketPath : Impl::socketIn(d->socketFolder());
}

QString RunGuard::errorString() const
{
    return d->error;
}

bool RunGuard::otherInstanceUnreachable() const
{
    return d->unreachable;
}

qint64 RunGuard::otherProcessId() const
{
    return d->otherProcessId;
}

bool RunGuard::otherInstanceStarting() const
{
    return d->starting;
}

QString RunGuard::otherHostName() const
{
    return d->otherHost;
}
