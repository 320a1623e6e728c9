#include "app/runguard.h"

#include "app/os/linux/instancefiles.h"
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
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// What the running instance answers each start that connects, once it has come forward: its last line. Lines before
// it tell what the instance does: "command-line" for a command line, "updating <name>" for each device whose firmware
// update runs in it (the name on one line, its control characters escaped). An older copy sends none, and a start of
// an older copy reads past them.
constexpr char kAnswer[] = "running\n";
constexpr char kCommandLineLine[] = "command-line\n";
constexpr char kUpdatingPrefix[] = "updating ";

// What is left of a deadline, for Qt's waits (which take -1 as "for ever").
int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// Who holds the lock, as one look finds it: nobody (this process has taken it), another copy that is starting (it
// does not listen yet), listening or ending, as its marker tells it, a copy on another computer, or nothing can be
// told (the folder or the lock's name cannot be used).
enum class Holder { Nobody, Starting, Listening, Ending, Elsewhere, Unknown };

struct Look
{
    Holder holder = Holder::Unknown;
    qint64 pid = 0;         // the other copy's process id, where its lock tells it and that process is the copy
    QString host;           // Elsewhere: the other computer
    QString reason;         // Unknown: why nothing can be told
    bool nameTaken = false; // Unknown: something that is no lock has the lock's name
    heldprocess::ProcessIdentity written; // the holder as the lock tells it, checked or not
};

// What a start that hands over (a window's), a command line and -t do with what a look found, in one table.
enum class Operation { Start, CommandLine, Terminate };
enum class Act {
    Run,      // this process holds the lock: it runs, or (-t) nobody runs
    Refuse,   // ends false: nothing can be told, the copy runs elsewhere, or a command line meets one that ends
    AwaitEnd, // the copy is ending: its end is waited for
    Reach,    // the copy runs here: it is reached on its socket
};

constexpr Act kActs[6][3] = {
    //                Start          CommandLine    Terminate
    /* Nobody    */ {Act::Run,      Act::Run,      Act::Run},
    /* Starting  */ {Act::Reach,    Act::Reach,    Act::Reach},
    /* Listening */ {Act::Reach,    Act::Reach,    Act::Reach},
    /* Ending    */ {Act::AwaitEnd, Act::Refuse,   Act::AwaitEnd},
    /* Elsewhere */ {Act::Refuse,   Act::Refuse,   Act::Refuse},
    /* Unknown   */ {Act::Refuse,   Act::Refuse,   Act::Refuse},
};

Act actFor(Operation operation, Holder holder)
{
    return kActs[int(holder)][int(operation)];
}

// What the last tryToRun() or tryToKill() tells its caller; set where it decides, the other copy where it looked.
struct Outcome
{
    QString error;
    bool unreachable = false; // the other copy was not reached, or did not answer
    bool starting = false;    // the other copy did not listen within the wait
    bool nameTaken = false;   // something that is no lock has the lock's name
    bool noneRunning = false; // -t found no copy
    bool didNotEnd = false;   // the copy asked to quit, or found ending, did not end in time
    QStringList stopped;      // what the copy that ended said it stopped
    RunGuard::RunningCopy copy; // what the copy reached told in its answer
    qint64 otherProcessId = 0;
    heldprocess::ProcessIdentity otherProcess;
    QString otherHost;
};

// How a start that tried to reach the copy that holds the lock went without its answer.
enum class Reached { NotReached, Silent };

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
            closeServer();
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
    // exit, the lock's last, while it is still held; a process that ends at once (a termination signal before the
    // program listens for it or after, the end's bound) removes them as it ends (app/os/linux/instancefiles.h); one
    // killed, or held in the kernel, leaves them to the next start, which takes them over.
    void keepToTheEnd()
    {
        static KeptInstance kept;
        kept.lock = lock.keepUntilProcessEnd();
        kept.marker = marker.keepUntilProcessEnd();
        if (server) {
            server->setParent(nullptr);
            kept.server = server;
        }
        std::atexit([] { instancefiles::removeOwned(); });
    }

    struct KeptInstance
    {
        int lock = -1;
        int marker = -1;
        QLocalServer* server = nullptr;
    };

    // Stops listening: closing the server removes its socket.
    void closeServer()
    {
        const instancefiles::Making making;
        server->close();
        instancefiles::disown(instancefiles::Kind::Socket);
    }

    // One look at the lock: it is taken when nobody holds it (the folder made first when missing); else the other
    // copy is told by its lock's words and its marker, each read once.
    Look look()
    {
        Look found;
        QString reason;
        if (folder.isEmpty()) {
            reason = QStringLiteral("the user has no home folder");
        } else if (!os::ensurePrivateFolder(folder, &reason)) {
            reason = QStringLiteral("the folder %1 cannot be used: %2").arg(folder, reason);
        } else {
            switch (lock.take()) {
            case InstanceLock::Outcome::Taken:
                found = lockTaken();
                break;
            case InstanceLock::Outcome::Held:
                found = otherFound();
                break;
            case InstanceLock::Outcome::Refused:
                found.nameTaken = lock.nameTaken();
                reason = lock.madeNoFile()
                             ? QStringLiteral("the lock %1 cannot be made: %2").arg(lockPath, whyNoFileCanBeMade())
                             : lock.reason();
                break;
            }
        }
        if (found.holder == Holder::Unknown) {
            found.reason = QStringLiteral("Cannot tell whether another instance runs: ") + reason;
            qWarning().noquote() << found.reason;
        }
        outcome.otherProcessId = found.pid;
        outcome.otherProcess = found.written;
        outcome.otherHost = found.host;
        return found;
    }

    Look lockTaken()
    {
        // A lock written on another computer (a home folder on a network file system) is not this computer's kernel's
        // to decide, whose lock on a network file may not reach that computer: it names that computer.
        if (const InstanceLock::Writer writer = lock.writer(); !writer.otherHost.isEmpty()) {
            lock.letGo();
            return {Holder::Elsewhere, 0, writer.otherHost, {}, false, {}};
        }
        // In place of whatever a copy that ended without letting go wrote, and of its marker.
        if (!lock.writeHolder())
            qWarning().noquote() << "Later starts cannot tell which process runs: the lock" << lockPath
                                 << "could not be written:" << QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(listeningPath);
        return {Holder::Nobody, 0, {}, {}, false, {}};
    }

    // Another copy holds the lock: its process id, or the other computer it runs on, as the lock tells it, and how far
    // it is, as its marker tells it. The id is named only where the process that has it now is the one that wrote the
    // lock: in a sandbox's PID namespace, or once that process has ended, it is another program's.
    Look otherFound() const
    {
        const InstanceLock::Writer writer = lock.writer();
        if (!writer.otherHost.isEmpty())
            return {Holder::Elsewhere, 0, writer.otherHost, {}, false, {}};
        Holder holder = Holder::Starting;
        switch (HolderMarker::read(listeningPath)) {
        case HolderMarker::State::None:
            break;
        case HolderMarker::State::Listening:
            holder = Holder::Listening;
            break;
        case HolderMarker::State::Ending:
            holder = Holder::Ending;
            break;
        }
        return {holder, heldprocess::ProcessHandle(writer.identity).pid(), {}, {}, false, writer.identity};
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

    void markListening()
    {
        QString reason;
        if (!marker.mark(HolderMarker::State::Listening, &reason))
            qWarning().noquote() << "Later starts cannot tell that this instance listens:" << reason;
    }

    // Why nothing is done beside what the look found: nothing could be told, or the copy runs on another computer,
    // whose instance cannot be reached from here. A command line beside a copy that ends is refused without a reason.
    bool refuse(const Look& found)
    {
        if (found.holder == Holder::Unknown) {
            outcome.error = found.reason;
            outcome.nameTaken = found.nameTaken;
        } else if (found.holder == Holder::Elsewhere) {
            outcome.unreachable = true;
            outcome.error = QStringLiteral("Another instance is running on the computer \"%1\", which this one cannot "
                                           "reach")
                                .arg(utils::oneLine(found.host));
        }
        return false;
    }

    // The copy that runs, named by its process id where that is known to be the copy's.
    static QString theRunningInstance(qint64 pid)
    {
        return pid > 0 ? QStringLiteral("The running instance (process %1)").arg(pid)
                       : QStringLiteral("The running instance");
    }

    QString whoRuns() const
    {
        return outcome.otherProcessId > 0
                   ? QStringLiteral("Another instance is running (process %1)").arg(outcome.otherProcessId)
                   : QStringLiteral("Another instance is running");
    }

    // The running instance was not reached at `paths`.
    bool unreachableAt(const QStringList& paths)
    {
        outcome.unreachable = true;
        outcome.error = whoRuns() + QStringLiteral(", but it cannot be reached: nothing answers at ")
                        + paths.join(QStringLiteral(" or "));
        return false;
    }

    // The running instance took the connection and did not answer it.
    bool noAnswer()
    {
        outcome.unreachable = true;
        outcome.error =
            whoRuns() + QStringLiteral(", but it did not answer within %1 seconds").arg(connectTimeoutMs / 1000.0);
        return false;
    }

    // Waits, within the end's wait, while the copy `ending` found ends: the first look that finds another holder, or
    // none when the wait ran out (the outcome says so).
    std::optional<Look> waitWhileEnding(const Look& ending)
    {
        const QDeadlineTimer deadline(endWaitMs);
        for (;;) {
            if (deadline.hasExpired()) {
                outcome.didNotEnd = true;
                outcome.otherProcessId = ending.pid;
                outcome.otherProcess = ending.written;
                outcome.error = theRunningInstance(ending.pid)
                                + QStringLiteral(" is ending and did not end within %1 seconds")
                                      .arg(endWaitMs / 1000.0);
                return std::nullopt;
            }
            QThread::msleep(kStartingPollMs);
            const Look now = look();
            // As the copy ends, the kernel lets go of its files one by one: a look between the marker and the lock
            // finds the lock held and no marker, as of a copy that is starting. The lock still names the copy that
            // ends (or a start that has just taken it and not written itself yet): its end is waited for still.
            const bool stillItsLock = now.holder == Holder::Starting && now.written.pid > 0
                                      && now.written == ending.written;
            if (now.holder != Holder::Ending && !stillItsLock)
                return now;
        }
    }

    enum class Answer { Answered, Gone, Silent };

    // The running instance's answer to the connection, within `deadline`: Answered, Gone when the connection closed
    // without it (the instance ended, or began to end), Silent when none came in time. What the instance tells before
    // "running" counts once that has come (outcome.copy).
    Answer awaitAnswer(const QDeadlineTimer& deadline)
    {
        outcome.copy = {};
        RunGuard::RunningCopy told;
        for (;;) {
            while (client->canReadLine()) {
                const QByteArray line = client->readLine();
                if (line == kAnswer) {
                    told.answered = true;
                    outcome.copy = told;
                    return Answer::Answered;
                }
                if (line == kCommandLineLine)
                    told.commandLine = true;
                else if (line.startsWith(kUpdatingPrefix) && line.endsWith('\n'))
                    told.updates.append(QString::fromUtf8(line.mid(qsizetype(sizeof kUpdatingPrefix) - 1).chopped(1)));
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
                outcome.stopped.append(QString::fromUtf8(line.mid(8)));
        }
        return client->state() == QLocalSocket::UnconnectedState;
    }

    // tryToRun(): a start that hands over to the copy that runs (it comes forward when it takes the connection), or
    // a command line, refused beside any copy that holds the lock. True once this process holds the lock: nobody held
    // it, or the copy ended.
    bool run(Operation operation)
    {
        QDeadlineTimer reach(connectTimeoutMs);
        Look found = look();
        std::optional<Reached> reached; // once the holder was tried and did not answer
        Holder before = Holder::Unknown; // how far the holder was then
        QStringList tried;
        for (;;) {
            switch (actFor(operation, found.holder)) {
            case Act::Run:
                listen();
                return true;
            case Act::Refuse:
                return refuse(found);
            case Act::AwaitEnd: {
                emit q->waitingForEnd();
                const std::optional<Look> after = waitWhileEnding(found);
                if (!after)
                    return false;
                // A start that came first may have taken the lock meanwhile: it is reached with a wait of its own.
                found = *after;
                reach = QDeadlineTimer(connectTimeoutMs);
                reached.reset();
                continue;
            }
            case Act::Reach:
                break;
            }
            // Reached and not answered, and still it holds the lock: one that runs and cannot be reached is not
            // passed over; one that was starting runs, and shows its window by itself.
            if (reached) {
                if (*reached == Reached::Silent)
                    return noAnswer();
                if (before == Holder::Listening)
                    return unreachableAt(tried);
                outcome.starting = true;
                return false;
            }
            before = found.holder;
            reached = Reached::NotReached;
            if (connectToRunningInstance(reach, &tried)) {
                // A command line asks nothing of it, and is refused whether it answers or not: its answer tells what
                // it does.
                if (awaitAnswer(reach) == Answer::Answered || operation == Operation::CommandLine)
                    return false;
                reached = Reached::Silent;
                client.reset();
            }
            // Nobody answered: the holder may have ended, or begun to end, in the meantime.
            found = look();
        }
    }

    // tryToKill(): asks the copy that runs to quit once it has answered, and waits for its end. One that is starting
    // is asked once it listens, within the connection's wait; the lock is looked at again each round, as its holder
    // may have ended meanwhile.
    bool terminate()
    {
        const QDeadlineTimer reach(connectTimeoutMs);
        Look found = look();
        bool gone = false; // the copy took the connection and closed it without an answer
        for (;;) {
            switch (actFor(Operation::Terminate, found.holder)) {
            case Act::Run:
                lock.release();
                outcome.noneRunning = !gone;
                return true;
            case Act::Refuse:
                return refuse(found);
            case Act::AwaitEnd: {
                const std::optional<Look> after = waitWhileEnding(found);
                if (!after)
                    return false;
                // Another copy may have taken the lock once the one that was ending had ended.
                if (after->holder == Holder::Nobody)
                    lock.release();
                return actFor(Operation::Terminate, after->holder) == Act::Refuse ? refuse(*after) : true;
            }
            case Act::Reach:
                break;
            }
            if (gone)
                return noAnswer();
            QStringList tried;
            if (!connectToRunningInstance(reach, &tried)) {
                if (found.holder == Holder::Listening)
                    return unreachableAt(tried);
                if (reach.hasExpired()) {
                    outcome.starting = true;
                    outcome.error = (found.pid > 0 ? QStringLiteral("Another instance is starting (process %1)")
                                                                       .arg(found.pid)
                                                   : QStringLiteral("Another instance is starting"))
                                    + QStringLiteral(", and it did not take requests within %1 seconds")
                                          .arg(connectTimeoutMs / 1000.0);
                    return false;
                }
                QThread::msleep(kStartingPollMs);
                found = look();
                continue;
            }
            // Asked only once it has answered: one that hangs is not left a request that it would carry out whenever
            // it goes on.
            switch (awaitAnswer(reach)) {
            case Answer::Answered:
                return askToQuit(reach);
            case Answer::Silent:
                return noAnswer();
            case Answer::Gone:
                break;
            }
            client.reset();
            gone = true;
            found = look();
        }
    }

    bool askToQuit(const QDeadlineTimer& reach)
    {
        client->write(terminateMarker());
        if (client->bytesToWrite() > 0 && !client->waitForBytesWritten(std::max(1, remainingMs(reach)))) {
            outcome.unreachable = true;
            outcome.error = QStringLiteral("The request to quit could not be sent to the running instance: ")
                            + client->errorString();
            return false;
        }
        if (!waitForEnd()) {
            outcome.didNotEnd = true;
            outcome.error = theRunningInstance(outcome.otherProcessId)
                            + QStringLiteral(" was asked to quit and did not end within %1 seconds")
                                  .arg(endWaitMs / 1000.0);
            return false;
        }
        client.reset();
        return true;
    }

    static QString socketIn(const QString& socketFolder)
    {
        return socketFolder + u'/' + instanceKey().left(kSocketKeyLength) + QStringLiteral(".socket");
    }

    // The runtime folder where the user has one now, else the private folder.
    QString socketFolder() const { return RunGuard::runtimeFolderFor(runUserRoot, folder); }

    // The running instance listens where its own start found the user's runtime folder, or found none: its socket
    // is looked for in both places, the runtime folder only while it is a private folder of the user's own, each
    // within what is left of `deadline`. Called after look(), which made sure that the private folder is one. The
    // places looked at go to `paths`.
    bool connectToRunningInstance(const QDeadlineTimer& deadline, QStringList* paths)
    {
        if (client && client->state() == QLocalSocket::ConnectedState)
            return true;
        *paths = QStringList{socketIn(socketFolder())};
        if (!paths->contains(socketIn(folder)))
            paths->append(socketIn(folder));
        for (const QString& path : std::as_const(*paths)) {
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
        return false;
    }

    // Called while holding the lock: whatever socket is left at the path belongs to an instance that has ended.
    void listen()
    {
        if (beforeListening)
            beforeListening();
        socketPath = socketIn(socketFolder());
        server = new QLocalServer(q);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        bool listening = false;
        {
            // Made and recorded as one; each end removes it.
            const instancefiles::Making making;
            QLocalServer::removeServer(socketPath);
            listening = server->listen(socketPath);
            const QByteArray native = QFile::encodeName(socketPath);
            struct stat made {};
            if (listening && ::stat(native.constData(), &made) == 0)
                instancefiles::own(instancefiles::Kind::Socket, native, quint64(made.st_dev), quint64(made.st_ino));
        }
        if (!listening)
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
            QByteArray answer;
            if (!handsOver)
                answer += kCommandLineLine;
            for (const QString& name : runningUpdates ? runningUpdates() : QStringList())
                answer += kUpdatingPrefix + utils::oneLine(name).toUtf8() + '\n';
            socket->write(answer + kAnswer);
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
        const auto answer = [socket = QPointer<QLocalSocket>(socket)](const QStringList& sentences) {
            if (!socket)
                return;
            QByteArray reply;
            for (const QString& name : sentences)
                reply += "stopped " + name.toUtf8() + '\n';
            socket->write(reply + "ending\n");
            socket->flush();
        };
        if (quitReport)
            quitReport(answer);
        else
            answer({});
    }

    RunGuard* q;
    const QString folder;
    const QString runUserRoot;
    Outcome outcome;
    std::function<void()> restore;
    std::function<void()> quit;
    RunGuard::QuitReport quitReport;
    std::function<QStringList()> runningUpdates;
    std::function<void()> beforeListening;
    bool handsOver = true;
    bool markedEnding = false; // markEnding() was called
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
    d->outcome = {};
    return d->run(d->handsOver ? Operation::Start : Operation::CommandLine);
}

bool RunGuard::tryToKill()
{
    d->outcome = {};
    // Every instance holds its lock in the private folder: without the folder, none runs, and nothing is made. A
    // symbolic link in its place, even one that leads nowhere, is not the folder's absence.
    struct stat info {};
    if (d->lock.isHeld()
        || (!d->folder.isEmpty() && ::lstat(QFile::encodeName(d->folder).constData(), &info) != 0 && errno == ENOENT)) {
        d->outcome.noneRunning = !d->lock.isHeld();
        return true;
    }
    return d->terminate();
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
        d->closeServer();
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

void RunGuard::setQuitReport(QuitReport report)
{
    d->quitReport = std::move(report);
}

void RunGuard::setRunningUpdates(std::function<QStringList()> names)
{
    d->runningUpdates = std::move(names);
}

RunGuard::RunningCopy RunGuard::runningCopy() const
{
    return d->outcome.copy;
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
    return d->outcome.noneRunning;
}

bool RunGuard::otherInstanceDidNotEnd() const
{
    return d->outcome.didNotEnd;
}

QStringList RunGuard::stoppedUpdates() const
{
    return d->outcome.stopped;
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
    return d->outcome.error;
}

bool RunGuard::otherInstanceUnreachable() const
{
    return d->outcome.unreachable;
}

bool RunGuard::lockNameTaken() const
{
    return d->outcome.nameTaken;
}

qint64 RunGuard::otherProcessId() const
{
    return d->outcome.otherProcessId;
}

heldprocess::ProcessIdentity RunGuard::otherProcess() const
{
    return d->outcome.otherProcess;
}

bool RunGuard::otherInstanceStarting() const
{
    return d->outcome.starting;
}

QString RunGuard::otherHostName() const
{
    return d->outcome.otherHost;
}
