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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <optional>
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

// The first lines of a small file of the user's private folder (or, with Owner::Anyone, of /proc), read under the
// files' rule (a regular file of the user's own, nothing waited on); empty when it is missing or refused.
QList<QByteArray> firstLinesOf(const QString& path, userfiles::Owner owner = userfiles::Owner::User)
{
    const int fd = userfiles::openFile(path, userfiles::FileMode::Read, owner, userfiles::Privacy::Keep).fd;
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
        , lockFile(std::make_unique<QLockFile>(lockPath))
        , lock(*lockFile)
    {
        // A lock whose holder still runs is never taken over, however old it is.
        lock.setStaleLockTime(0);
    }

    ~Impl()
    {
        if (keptToTheEnd && lock.isLocked()) {
            keepToTheEnd();
            return;
        }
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

    // The lock, the server and its connections stay, kept where the leak checker sees them, until the process ends:
    // the kernel then lets go of the lock and closes the connections, which tells a -t waiting on one that this
    // process has ended. Its files are removed once the program's own teardown is over, at exit; a process ended by
    // its bound or killed leaves them to the next start, which takes them over.
    void keepToTheEnd()
    {
        static KeptInstance kept;
        kept.lock = lockFile.release();
        kept.files = {QFile::encodeName(listeningPath)};
        if (server) {
            server->setParent(nullptr);
            kept.server = server;
            if (server->isListening())
                kept.files.append(QFile::encodeName(socketPath));
        }
        kept.files.append(QFile::encodeName(lockPath));
        std::atexit([] {
            for (const QByteArray& file : std::as_const(kept.files))
                ::unlink(file.constData());
        });
    }

    struct KeptInstance
    {
        QLockFile* lock = nullptr;
        QLocalServer* server = nullptr;
        QList<QByteArray> files; // removed in this order
    };

    enum class Presence { None, Other, Unknown };

    // Takes the lock when nobody holds it; the folder is made first when missing. A lock that no living copy can have
    // written is taken over (see holderCannotBeAlive()). The lock and the marker are the user's alone.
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
        else if (lock.tryLock(0) || (lock.error() == QLockFile::LockFailedError && takeOverDeadLock()))
            return lockTaken();
        else if (lock.error() == QLockFile::LockFailedError)
            return otherFound();
        else
            reason = QStringLiteral("the lock %1 cannot be made: %2").arg(lockPath, whyNoFileCanBeMade());
        error = QStringLiteral("Cannot tell whether another instance runs: ") + reason;
        qWarning().noquote() << error;
        return Presence::Unknown;
    }

    Presence lockTaken()
    {
        ::chmod(QFile::encodeName(lockPath).constData(), 0600);
        // A marker left by a copy that was killed is not this one's, whatever process id it names.
        QFile::remove(listeningPath);
        return Presence::None;
    }

    // QLockFile passes a lock over while a process of its process id and program name runs. In a sandbox with a PID
    // namespace of its own every start gets the same process id, and a killed copy's lock then names this very
    // process, or a process that started after the lock was written: no living copy can hold such a lock. It is
    // removed only while no process holds its kernel lock, as QLockFile removes a stale one.
    bool takeOverDeadLock()
    {
        const qint64 pid = lockOwner().pid; // 0 for another computer's lock
        if (pid <= 0 || !holderCannotBeAlive(pid))
            return false;
        const QByteArray path = QFile::encodeName(lockPath);
        const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return lock.tryLock(0);
        // QLockFile's holder keeps a kernel lock on the file for its life: one that can be had now has no holder.
        const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (unheld)
            ::unlink(path.constData());
        ::close(fd);
        return unheld && lock.tryLock(0);
    }

    bool holderCannotBeAlive(qint64 pid) const
    {
        if (pid == QCoreApplication::applicationPid())
            return true;
        struct stat info {};
        if (::stat(QFile::encodeName(lockPath).constData(), &info) != 0)
            return false;
        const std::optional<qint64> started = processStartSeconds(pid);
        // The boot time is in whole seconds: a margin keeps a lock's own writer from looking younger than its lock.
        return started && *started > qint64(info.st_mtim.tv_sec) + 2;
    }

    // When the process `pid` started, in seconds since the epoch, from /proc; nothing when it cannot be told.
    static std::optional<qint64> processStartSeconds(qint64 pid)
    {
        const QList<QByteArray> stat = firstLinesOf(QStringLiteral("/proc/%1/stat").arg(pid), userfiles::Owner::Anyone);
        const QByteArray line = stat.value(0);
        // The fields after the command's name, which may hold spaces and parentheses itself.
        const qsizetype nameEnd = line.lastIndexOf(')');
        if (nameEnd < 0)
            return std::nullopt;
        const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
        bool ticksRead = false;
        const qint64 ticks = fields.value(19).toLongLong(&ticksRead); // starttime, field 22 of the whole line
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        if (!ticksRead || ticksPerSecond <= 0)
            return std::nullopt;
        struct timespec sinceBoot {};
        struct timespec now {};
        if (::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return std::nullopt;
        return qint64(now.tv_sec) - qint64(sinceBoot.tv_sec) + ticks / ticksPerSecond;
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

    // Who wrote the lock, as it tells it. QLockFile writes the process id, the program's name, the host name and the
    // machine's id, one a line; like QLockFile, the machine's id decides where the lock has one.
    struct LockOwner
    {
        qint64 pid = 0; // 0 when the lock does not tell
        QString otherHost; // the other computer's name (or id) where it was written on another one
    };

    LockOwner lockOwner() const
    {
        const QList<QByteArray> lines = firstLinesOf(lockPath);
        LockOwner owner;
        bool numeric = false;
        const qint64 pid = lines.value(0).toLongLong(&numeric);
        const QString host = QString::fromUtf8(lines.value(2));
        const QByteArray hostId = lines.value(3);
        bool sameHost = host.isEmpty() || host == QSysInfo::machineHostName();
        if (const QByteArray ourId = QSysInfo::machineUniqueId(); !hostId.isEmpty() && !ourId.isEmpty())
            sameHost = hostId == ourId;
        if (!sameHost)
            owner.otherHost = host.isEmpty() ? QString::fromLatin1(hostId) : host;
        else if (numeric && pid > 0)
            owner.pid = pid;
        return owner;
    }

    // Another instance holds the lock: its process id, or the other computer it runs on, as the lock tells it.
    Presence otherFound()
    {
        const LockOwner owner = lockOwner();
        otherHost = owner.otherHost;
        otherProcessId = owner.pid;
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
        if (!marker.open(QIODevice::WriteOnly) || !marker.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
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

    enum class Found { Nobody, Other, Refused };

    // Whether another instance holds the lock: Nobody (this one holds it now), Other, or Refused when presence cannot
    // be decided or the other one runs on another computer (errorString() says why).
    Found lookForOther()
    {
        switch (takeLock()) {
        case Presence::None:
            return Found::Nobody;
        case Presence::Unknown:
            return Found::Refused;
        case Presence::Other:
            break;
        }
        if (!otherHost.isEmpty()) {
            otherHostError();
            return Found::Refused;
        }
        return Found::Other;
    }

    // After the request to quit was sent: reads what the running instance stopped until its end closes the
    // connection, within the end's wait. False when it did not end by then.
    bool waitForEnd()
    {
        QByteArray reply;
        const QDeadlineTimer deadline(endWaitMs);
        while (client->state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
            client->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            reply += client->readAll();
        }
        reply += client->readAll();
        for (const QByteArray& line : reply.split('\n')) {
            if (line.startsWith("stopped "))
                stopped.append(QString::fromUtf8(line.mid(8)));
        }
        return client->state() == QLocalSocket::UnconnectedState;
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
        // What the request stopped, then nothing more: the connection stays open until this process ends, which is
        // how the requester learns that it has.
        QByteArray reply;
        if (quitReport) {
            for (const QString& name : quitReport())
                reply += "stopped " + name.toUtf8() + '\n';
        }
        socket->write(reply + "ending\n");
        socket->flush();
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
    std::function<QStringList()> quitReport;
    std::function<void()> beforeListening;
    bool noneRunning = false;   // the last tryToKill() found no instance
    bool didNotEnd = false;     // the last tryToKill() sent the request, and the instance did not end in time
    QStringList stopped;        // what the instance that ended said it stopped
    QString otherHost; // where the lock was written on another computer
    const QString lockPath;
    const QString listeningPath;
    QString socketPath; // set when listening
    std::unique_ptr<QLockFile> lockFile;
    QLockFile& lock;
    bool keptToTheEnd = false; // see keepToTheEnd()
    QLocalServer* server = nullptr; // a child of the guard, with the connections it accepted
    std::unique_ptr<QLocalSocket> client;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
    int endWaitMs = kDefaultEndWaitMs;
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
    switch (d->lookForOther()) {
    case Impl::Found::Nobody:
        d->listen();
        return true;
    case Impl::Found::Refused:
        return false;
    case Impl::Found::Other:
        break;
    }
    // Asked before the connection: an instance that did not listen then and is not reached now is starting.
    const bool listened = d->holderListens(d->otherProcessId);
    // The running instance comes forward when the connection is accepted; nothing is written.
    if (d->connectToRunningInstance())
        return false;
    // Nobody answered: the holder may have ended in the meantime. One that still runs and cannot be reached is not
    // passed over; one that is starting runs, and shows its window by itself.
    const QString unreached = d->error;
    switch (d->lookForOther()) {
    case Impl::Found::Nobody:
        d->listen();
        return true;
    case Impl::Found::Refused:
        return false;
    case Impl::Found::Other:
        if (listened) {
            d->error = unreached;
            d->unreachable = true;
        } else {
            d->error.clear();
            d->starting = true;
        }
        return false;
    }
    return false;
}

bool RunGuard::tryToKill()
{
    d->noneRunning = false;
    d->didNotEnd = false;
    d->stopped.clear();
    // Every instance holds its lock in the private folder: without the folder, none runs, and nothing is made. A
    // symbolic link in its place, even one that leads nowhere, is not the folder's absence.
    struct stat info {};
    if (d->lock.isLocked()
        || (!d->folder.isEmpty() && ::lstat(QFile::encodeName(d->folder).constData(), &info) != 0 && errno == ENOENT)) {
        d->noneRunning = !d->lock.isLocked();
        return true;
    }
    // An instance that is starting is asked once it listens, within the connection's wait; the lock is looked at again
    // each round, as its holder may have ended meanwhile.
    const QDeadlineTimer deadline(d->connectTimeoutMs);
    for (bool firstRound = true;; firstRound = false) {
        if (!firstRound)
            QThread::msleep(kStartingPollMs);
        switch (d->lookForOther()) {
        case Impl::Found::Nobody:
            d->lock.unlock();
            d->noneRunning = true;
            return true;
        case Impl::Found::Refused:
            return false;
        case Impl::Found::Other:
            break;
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
    if (!d->waitForEnd()) {
        d->didNotEnd = true;
        d->error = QStringLiteral("The running instance (process %1) was asked to quit and did not end within %2 "
                                  "seconds")
                       .arg(d->otherProcessId)
                       .arg(d->endWaitMs / 1000.0);
        return false;
    }
    d->client.reset();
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

void RunGuard::setQuitReport(std::function<QStringList()> report)
{
    d->quitReport = std::move(report);
}

void RunGuard::keepUntilProcessEnd()
{
    d->keptToTheEnd = true;
}

void RunGuard::setEndWait(int milliseconds)
{
    d->endWaitMs = milliseconds;
}

bool RunGuard::noInstanceRunning() const
{
    return d->noneRunning;
}

bool RunGuard::otherInstanceDidNotEnd() const
{
    return d->didNotEnd;
}

QStringList RunGuard::stoppedUpdates() const
{
    return d->stopped;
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
