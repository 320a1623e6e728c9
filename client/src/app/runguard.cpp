#include "app/runguard.h"

#include "settings/os/linux/privatefiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStringList>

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
        if (lock.isLocked())
            lock.unlock();
    }

    enum class Presence { None, Other, Unknown };

    // Takes the lock when nobody holds it; the folder is made first when missing.
    Presence takeLock()
    {
        error.clear();
        unreachable = false;
        otherProcessId = 0;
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
            reason = QStringLiteral("the lock %1 cannot be taken").arg(lockPath);
        error = QStringLiteral("Cannot tell whether another instance runs: ") + reason;
        qWarning().noquote() << error;
        return Presence::Unknown;
    }

    // Another instance holds the lock: its process id, as the lock tells it.
    Presence otherFound()
    {
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock.getLockInfo(&pid, &host, &application))
            otherProcessId = pid;
        return Presence::Other;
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
        socketPath = socketIn(socketFolder());
        QLocalServer::removeServer(socketPath);
        server = new QLocalServer(q);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(socketPath))
            qWarning() << "Later starts cannot reach this instance:" << server->errorString();
        QObject::connect(server, &QLocalServer::newConnection, q, [this] { acceptConnections(); });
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
    std::function<void()> restore;
    std::function<void()> quit;
    const QString lockPath;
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
    // The running instance comes forward when the connection is accepted; nothing is written.
    if (d->connectToRunningInstance())
        return false;
    // Nobody answered: the holder may have ended in the meantime. One that still runs and cannot be reached is not
    // passed over.
    const QString unreached = d->error;
    switch (d->takeLock()) {
    case Impl::Presence::None:
        d->listen();
        return true;
    case Impl::Presence::Other:
        d->error = unreached;
        d->unreachable = true;
        return false;
    case Impl::Presence::Unknown:
        return false;
    }
    return false;
}

bool RunGuard::tryToKill()
{
    // Every instance holds its lock in the private folder: without the folder, none runs, and nothing is made.
    if (d->lock.isLocked() || (!d->folder.isEmpty() && !QFileInfo::exists(d->folder)))
        return true;
    switch (d->takeLock()) {
    case Impl::Presence::None:
        d->lock.unlock();
        return true;
    case Impl::Presence::Unknown:
        return false;
    case Impl::Presence::Other:
        break;
    }
    if (!d->connectToRunningInstance())
        return false;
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
