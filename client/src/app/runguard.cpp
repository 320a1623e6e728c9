#include "app/runguard.h"

#include "app/os/linux/instancelock.h"
#include "settings/os/linux/privatefiles.h"

#include "textescape.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

// How often a start looks again at an instance that is starting or ending.
constexpr int kStartingPollMs = 20;

// What the running instance answers each start that connects, once it has come forward.
constexpr char kAnswer[] = "running\n";

// What is left of a deadline, for Qt's waits (which take -1 as "for ever").
int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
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
        , marker(listeningPath)
    {
    }

    ~Impl()
    {
        if (keptToTheEnd && lock.isHeld()) {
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
        if (lock.isHeld()) {
            marker.remove();
            lock.release();
        }
    }

    // The lock, the marker, the server and its connections stay, kept where the leak checker sees them, until the
    // process ends: the kernel then lets go of the lock and the marker and closes the connections, which tells a -t
    // waiting on one that this process has ended. Their files are removed once the program's own teardown is over, at
    // exit, the lock's last, while it is still held; a process ended by its bound or killed leaves them to the next
    // start, which takes them over.
    void keepToTheEnd()
    {
        static KeptInstance kept;
        kept.lock = lock.keepUntilProcessEnd();
        kept.marker = marker.keepUntilProcessEnd();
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
        int lock = -1;
        int marker = -1;
        QLocalServer* server = nullptr;
        QList<QByteArray> files; // removed in this order
    };

    enum class Presence { None, Other, Unknown };

    // Takes the lock when nobody holds it; the folder is made first when missing.
    Presence takeLock()
    {
        error.clear();
        unreachable = false;
        starting = false;
        nameTaken = false;
        otherProcessId = 0;
        otherHost.clear();
        QString reason;
        if (folder.isEmpty()) {
            reason = QStringLiteral("the user has no home folder");
        } else if (!os::ensurePrivateFolder(folder, &reason)) {
            reason = QStringLiteral("the folder %1 cannot be used: %2").arg(folder, reason);
        } else {
            switch (lock.take()) {
            case InstanceLock::Outcome::Taken:
                return lockTaken();
            case InstanceLock::Outcome::Held:
                return otherFound();
            case InstanceLock::Outcome::Refused:
                nameTaken = lock.nameTaken();
                reason = lock.madeNoFile()
                             ? QStringLiteral("the lock %1 cannot be made: %2").arg(lockPath, whyNoFileCanBeMade())
                             : lock.reason();
                break;
            }
        }
        error = QStringLiteral("Cannot tell whether another instance runs: ") + reason;
        qWarning().noquote() << error;
        return Presence::Unknown;
    }

    Presence lockTaken()
    {
        // A lock written on another computer (a home folder on a network file system) is not this computer's kernel's
        // to decide, whose lock on a network file may not reach that computer: it names that computer.
        if (const InstanceLock::Writer writer = lock.writer(); !writer.otherHost.isEmpty()) {
            lock.letGo();
            otherHost = writer.otherHost;
            return Presence::Other;
        }
        // In place of whatever a copy that ended without letting go wrote, and of its marker.
        if (!lock.writeHolder())
            qWarning().noquote() << "Later starts cannot tell which process runs: the lock" << lockPath
                                 << "could not be written:" << QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(listeningPath);
        return Presence::None;
    }

    // The folder's file system tells why no file could be made there, where the error number does not.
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
        if (lock.error() == EACCES || lock.error() == EPERM)
            return QStringLiteral("this user may not make files in %1").arg(folder);
        return QString::fromLocal8Bit(std::strerror(lock.error()));
    }

    // Another instance holds the lock: its process id, or the other computer it runs on, as the lock tells it.
    Presence otherFound()
    {
        const InstanceLock::Writer writer = lock.writer();
        otherHost = writer.otherHost;
        otherProcessId = writer.pid;
        return Presence::Other;
    }

    // How far the instance that holds the lock is, as its marker tells it.
    HolderMarker::State holderState() const { return HolderMarker::read(listeningPath); }

    void markListening()
    {
        QString reason;
        if (!marker.mark(HolderMarker::State::Listening, &reason))
            qWarning().noquote() << "Later starts cannot tell that this instance listens:" << reason;
    }

    // The lock was written on another computer (a home folder on a network file system), whose instance cannot be
    // reached from here.
    void otherHostError()
    {
        unreachable = true;
        error = QStringLiteral("Another instance is running on the computer \"%1\", which this one cannot reach")
                    .arg(utils::oneLine(otherHost));
    }

    QString whoRuns() const
    {
        return otherProcessId > 0 ? QStringLiteral("Another instance is running (process %1)").arg(otherProcessId)
                                  : QStringLiteral("Another instance is running");
    }

    // The running instance was not reached at `paths`: why, for errorString().
    void unreachableAt(const QStringList& paths)
    {
        unreachable = true;
        error = whoRuns() + QStringLiteral(", but it cannot be reached: nothing answers at ")
                + paths.join(QStringLiteral(" or "));
    }

    // The running instance took the connection and did not answer it.
    void noAnswer()
    {
        unreachable = true;
        error = whoRuns() + QStringLiteral(", but it did not answer within %1 seconds").arg(connectTimeoutMs / 1000.0);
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

    // Waits, within the end's wait, while the instance that holds the lock is ending: Nobody once this process holds
    // the lock, Other once an instance that is not ending holds it (a start that came first), Refused when presence
    // cannot be decided or the wait ran out (errorString(), didNotEnd).
    Found waitWhileEnding()
    {
        const qint64 endingProcess = otherProcessId;
        const QDeadlineTimer deadline(endWaitMs);
        for (;;) {
            if (deadline.hasExpired()) {
                didNotEnd = true;
                otherProcessId = endingProcess;
                error = QStringLiteral("The running instance (process %1) is ending and did not end within %2 seconds")
                            .arg(endingProcess)
                            .arg(endWaitMs / 1000.0);
                return Found::Refused;
            }
            QThread::msleep(kStartingPollMs);
            const Found found = lookForOther();
            if (found != Found::Other || holderState() != HolderMarker::State::Ending)
                return found;
        }
    }

    enum class Answer { Answered, Gone, Silent };

    // The running instance's answer to the connection, within `deadline`: Answered, Gone when the connection closed
    // without it (the instance ended, or began to end), Silent when none came in time.
    Answer awaitAnswer(const QDeadlineTimer& deadline)
    {
        for (;;) {
            while (client->canReadLine()) {
                if (client->readLine() == kAnswer)
                    return Answer::Answered;
            }
            if (client->state() != QLocalSocket::ConnectedState)
                return Answer::Gone;
            if (deadline.hasExpired())
                return Answer::Silent;
            client->waitForReadyRead(std::max(1, remainingMs(deadline)));
        }
    }

    // After the request to quit was sent: reads what the running instance stopped until its end closes the
    // connection, within the end's wait. False when it did not end by then.
    bool waitForEnd()
    {
        QByteArray reply;
        const QDeadlineTimer deadline(endWaitMs);
        while (client->state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
            client->waitForReadyRead(std::max(1, remainingMs(deadline)));
            reply += client->readAll();
        }
        reply += client->readAll();
        for (const QByteArray& line : reply.split('\n')) {
            if (line.startsWith("stopped "))
                stopped.append(QString::fromUtf8(line.mid(8)));
        }
        return client->state() == QLocalSocket::UnconnectedState;
    }

    enum class Step { Run, Stop, Again };

    // tryToRun() found another instance: hands over to it. Run once this process holds the lock (the other one has
    // ended), Stop when tryToRun() ends false, Again when another instance took the lock while this one waited.
    Step handOver(const QDeadlineTimer& reach)
    {
        // Asked before the connection: an instance that did not listen then and is not reached now is starting.
        const HolderMarker::State before = holderState();
        if (before == HolderMarker::State::Ending)
            return afterItsEnd();
        bool silent = false;
        if (connectToRunningInstance(reach)) {
            // The running instance comes forward when it takes the connection; a command line asks nothing of it.
            if (!handsOver)
                return Step::Stop;
            const Answer answer = awaitAnswer(reach);
            if (answer == Answer::Answered)
                return Step::Stop;
            silent = true;
            client.reset();
        }
        // Nobody answered: the holder may have ended, or begun to end, in the meantime. One that still runs and cannot
        // be reached is not passed over; one that is starting runs, and shows its window by itself.
        const QString unreached = error;
        switch (lookForOther()) {
        case Found::Nobody:
            return Step::Run;
        case Found::Refused:
            return Step::Stop;
        case Found::Other:
            break;
        }
        if (holderState() == HolderMarker::State::Ending)
            return afterItsEnd();
        if (silent) {
            noAnswer();
        } else if (before == HolderMarker::State::Listening) {
            error = unreached;
            unreachable = true;
        } else {
            starting = true;
        }
        return Step::Stop;
    }

    // The instance that holds the lock is ending: a start that hands over waits for its end and then runs; a command
    // line is refused beside it, as beside any running instance.
    Step afterItsEnd()
    {
        if (!handsOver)
            return Step::Stop;
        emit q->waitingForEnd();
        switch (waitWhileEnding()) {
        case Found::Nobody:
            return Step::Run;
        case Found::Other:
            return Step::Again;
        case Found::Refused:
            break;
        }
        return Step::Stop;
    }

    static QString socketIn(const QString& socketFolder)
    {
        return socketFolder + u'/' + instanceKey().left(kSocketKeyLength) + QStringLiteral(".socket");
    }

    // The runtime folder where the user has one now, else the private folder.
    QString socketFolder() const { return RunGuard::runtimeFolderFor(runUserRoot, folder); }

    // The running instance listens where its own start found the user's runtime folder, or found none: its socket
    // is looked for in both places, the runtime folder only while it is a private folder of the user's own, each
    // within what is left of `deadline`. Called after takeLock(), which made sure that the private folder is one.
    // Where it cannot be reached, errorString() says so.
    bool connectToRunningInstance(const QDeadlineTimer& deadline)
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
                socket->waitForConnected(remainingMs(deadline));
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

    // Each start that connects brings the window forward and hears so.
    void acceptConnections()
    {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, q, [this, socket] { checkMarker(socket); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (restore)
                restore();
            socket->write(kAnswer);
            socket->flush();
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
    bool nameTaken = false; // something that is no lock has the lock's name
    std::function<void()> restore;
    std::function<void()> quit;
    std::function<QStringList()> quitReport;
    std::function<void()> beforeListening;
    bool handsOver = true;
    bool noneRunning = false; // the last tryToKill() found no instance
    bool didNotEnd = false;   // the instance asked to quit, or found ending, did not end in time
    bool markedEnding = false; // markEnding() was called
    QStringList stopped;      // what the instance that ended said it stopped
    QString otherHost; // where the lock was written on another computer
    const QString lockPath;
    const QString listeningPath;
    QString socketPath; // set when listening
    InstanceLock lock;
    HolderMarker marker;
    bool keptToTheEnd = false; // see keepToTheEnd()
    QLocalServer* server = nullptr; // a child of the guard, with the connections it accepted
    std::unique_ptr<QLocalSocket> client;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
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
    if (d->lock.isHeld())
        return true;
    d->didNotEnd = false;
    // A start that came first may take the lock while this one waits for an instance's end: this one then hands over
    // to that one, with a wait of its own.
    for (;;) {
        const QDeadlineTimer reach(d->connectTimeoutMs);
        switch (d->lookForOther()) {
        case Impl::Found::Nobody:
            d->listen();
            return true;
        case Impl::Found::Refused:
            return false;
        case Impl::Found::Other:
            break;
        }
        switch (d->handOver(reach)) {
        case Impl::Step::Run:
            d->listen();
            return true;
        case Impl::Step::Stop:
            return false;
        case Impl::Step::Again:
            break;
        }
    }
}

bool RunGuard::tryToKill()
{
    d->noneRunning = false;
    d->didNotEnd = false;
    d->stopped.clear();
    // Every instance holds its lock in the private folder: without the folder, none runs, and nothing is made. A
    // symbolic link in its place, even one that leads nowhere, is not the folder's absence.
    struct stat info {};
    if (d->lock.isHeld()
        || (!d->folder.isEmpty() && ::lstat(QFile::encodeName(d->folder).constData(), &info) != 0 && errno == ENOENT)) {
        d->noneRunning = !d->lock.isHeld();
        return true;
    }
    const auto ended = [this](Impl::Found found) {
        if (found == Impl::Found::Nobody)
            d->lock.release();
        // Another instance may have taken the lock once the one that was ending had ended.
        return found != Impl::Found::Refused;
    };
    // An instance that is starting is asked once it listens, and then answers, within the connection's wait; the lock
    // is looked at again each round, as its holder may have ended meanwhile.
    const QDeadlineTimer reach(d->connectTimeoutMs);
    for (bool firstRound = true;; firstRound = false) {
        if (!firstRound)
            QThread::msleep(kStartingPollMs);
        switch (d->lookForOther()) {
        case Impl::Found::Nobody:
            d->lock.release();
            d->noneRunning = true;
            return true;
        case Impl::Found::Refused:
            return false;
        case Impl::Found::Other:
            break;
        }
        const qint64 holder = d->otherProcessId;
        const HolderMarker::State state = d->holderState();
        if (state == HolderMarker::State::Ending)
            return ended(d->waitWhileEnding());
        if (d->connectToRunningInstance(reach))
            break;
        if (state == HolderMarker::State::Listening)
            return false;
        if (reach.hasExpired()) {
            d->unreachable = false;
            d->starting = true;
            d->error = QStringLiteral("Another instance is starting (process %1), and it did not take requests "
                                      "within %2 seconds")
                           .arg(holder)
                           .arg(d->connectTimeoutMs / 1000.0);
            return false;
        }
    }
    // Asked only once it has answered: one that hangs is not left a request that it would carry out whenever it goes
    // on.
    switch (d->awaitAnswer(reach)) {
    case Impl::Answer::Answered:
        break;
    case Impl::Answer::Gone:
        d->client.reset();
        switch (d->lookForOther()) {
        case Impl::Found::Nobody:
            return ended(Impl::Found::Nobody);
        case Impl::Found::Refused:
            return false;
        case Impl::Found::Other:
            break;
        }
        if (d->holderState() == HolderMarker::State::Ending)
            return ended(d->waitWhileEnding());
        d->noAnswer();
        return false;
    case Impl::Answer::Silent:
        d->noAnswer();
        return false;
    }
    d->client->write(terminateMarker());
    if (d->client->bytesToWrite() > 0 && !d->client->waitForBytesWritten(std::max(1, remainingMs(reach)))) {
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

void RunGuard::markEnding()
{
    if (!d->lock.isHeld() || std::exchange(d->markedEnding, true))
        return;
    // The marker first: a start that finds the socket gone then reads that this instance ends, not that it cannot be
    // reached. The connections taken stay: a -t waiting on one hears of the end when the process has ended.
    QString reason;
    if (!d->marker.mark(HolderMarker::State::Ending, &reason))
        qWarning().noquote() << "Later starts cannot tell that this instance ends:" << reason;
    if (d->server)
        d->server->close();
}

void RunGuard::setHandsOver(bool handsOver)
{
    d->handsOver = handsOver;
}

void RunGuard::setConnectTimeout(int milliseconds)
{
    d->connectTimeoutMs = milliseconds;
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

void RunGuard::setBeforeLocking(std::function<void()> hook)
{
    d->lock.setBeforeLocking(std::move(hook));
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

bool RunGuard::lockNameTaken() const
{
    return d->nameTaken;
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
