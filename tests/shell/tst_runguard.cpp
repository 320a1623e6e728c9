// One instance per user: presence, hand-over to the running instance, the terminate marker, locks left by a killed
// process, private folders that do not see each other, and a running instance reached wherever it listens, whether
// logind made the user's runtime folder before or after its start; what the running instance's answer tells a later
// command line.
#include "app/runguard.h"
#include "guardtesting.h"
#include "logging/logfile.h"
#include "testmain.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QThread>

#include <QStandardPaths>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Makes "<root>/<uid>" what logind, or someone else, left there: "missing", "private" (as logind makes it), "open"
// (to others), "group" (open to the group), "link" (a symbolic link to the private folder `elsewhere`), "file" or
// "other user". Whatever was there goes first. False when it cannot be made; "other user" needs root.
bool makeRuntimeFolder(const QString& root, const QString& made, const QString& elsewhere)
{
    const QString userFolder = root + u'/' + QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(userFolder);
    if (!QFile::remove(userFolder))
        QDir(userFolder).removeRecursively();
    if (!QDir().mkpath(root) || !QDir().mkpath(elsewhere) || ::chmod(QFile::encodeName(elsewhere).constData(), 0700))
        return false;
    if (made == QLatin1String("missing"))
        return true;
    if (made == QLatin1String("link"))
        return QFile::link(elsewhere, userFolder);
    if (made == QLatin1String("file")) {
        QFile file(userFolder);
        return file.open(QIODevice::WriteOnly);
    }
    const mode_t mode = made == QLatin1String("open") ? 0755 : made == QLatin1String("group") ? 0750 : 0700;
    if (!QDir().mkpath(userFolder) || ::chmod(native.constData(), mode) != 0)
        return false;
    return made != QLatin1String("other user") || ::chown(native.constData(), ::geteuid() + 1, ::getegid()) == 0;
}

QStringList entriesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden);
}

} // namespace

using guardtest::Holder;
using guardtest::ReadWatch;

class TestRunGuard : public QObject
{
    Q_OBJECT

private:
    guardtest::GuardFolder m_folder;

private slots:
    void initTestCase() { QVERIFY(m_folder.setUp()); }
    void init() { QVERIFY(m_folder.renew()); }

    void firstStartRunsAndListens()
    {
        auto guard = m_folder.makeGuard();
        QVERIFY(guard->tryToRun());
        QVERIFY(guard->tryToRun()); // asked again: still the running instance
        QVERIFY(QFileInfo::exists(guard->lockFilePath()));
        QLocalSocket probe;
        probe.connectToServer(guard->serverPath());
        QVERIFY(probe.waitForConnected(norvatest::kEventWaitMs));
        QTRY_COMPARE(m_folder.restores, 1);

        const QString lockPath = guard->lockFilePath();
        const QString serverPath = guard->serverPath();
        QCOMPARE(entriesIn(m_folder.path(), QStringLiteral("*.listening")).size(), 1);
        guard.reset();
        QVERIFY(!QFileInfo::exists(lockPath));
        QVERIFY(!QFileInfo::exists(serverPath));
        QCOMPARE(entriesIn(m_folder.path(), QStringLiteral("*.listening")), QStringList());
        auto next = m_folder.makeGuard();
        QVERIFY(next->tryToRun());
    }

    // The names come from the application's identity, in hexadecimal: no raw digest bytes in a file name.
    void namesAreHexadecimal()
    {
        auto guard = m_folder.makeGuard();
        const QString lockName = QFileInfo(guard->lockFilePath()).fileName();
        const QString socketName = QFileInfo(guard->serverPath()).fileName();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.lock$")).match(lockName).hasMatch(),
                 qPrintable(lockName));
        QCOMPARE(socketName, lockName.left(16) + QStringLiteral(".socket"));

        QCoreApplication::setOrganizationDomain(QStringLiteral("other"));
        const QString otherName = QFileInfo(m_folder.makeGuard()->lockFilePath()).fileName();
        QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
        QVERIFY(otherName != lockName);
    }

    // A second start of another process is refused and brings the first instance forward; it writes nothing.
    void secondStartRestoresTheFirst()
    {
        Holder first(m_folder.path());
        QCOMPARE(first.nextLine(), QByteArray("running"));

        auto second = m_folder.makeGuard();
        QVERIFY(!second->tryToRun());
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        QCOMPARE(first.process().state(), QProcess::Running);

        Holder third(m_folder.path());
        QCOMPARE(third.nextLine(), QByteArray("second"));
        QCOMPARE(first.nextLine(), QByteArray("restored"));
    }

    // An instance that holds the lock and does not listen yet is starting, not unreachable: a later start gives way
    // to it without an error, and a terminate request waits for it to listen within the connection's wait, then
    // ends it. Wherever it would listen.
    void startingInstanceIsRunning_data()
    {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("no runtime folder") << false;
        QTest::newRow("runtime folder") << true;
    }

    void startingInstanceIsRunning()
    {
        QFETCH(bool, runtimeFolder);
        const QString root = m_folder.filePath(QStringLiteral("run/user"));
        QVERIFY(makeRuntimeFolder(root, runtimeFolder ? QStringLiteral("private") : QStringLiteral("missing"),
                                  m_folder.filePath(QStringLiteral("elsewhere"))));
        const QString folder = m_folder.filePath(QStringLiteral("state"));
        Holder first(folder, root, Holder::Held::BeforeListening);
        QCOMPARE(first.nextLine(), QByteArray("locked"));
        const qint64 pid = first.process().processId();

        auto second = m_folder.makeGuard(folder, root);
        QVERIFY(!second->tryToRun());
        QCOMPARE(second->errorString(), QString());
        QVERIFY(!second->otherInstanceUnreachable());
        QCOMPARE(second->otherProcessId(), pid);

        // Asked to quit while it stays starting: no process id to kill, the start's wait named.
        auto impatient = m_folder.makeGuard(folder, root);
        impatient->setConnectTimeout(0);
        QVERIFY(!impatient->tryToKill());
        QVERIFY(!impatient->otherInstanceUnreachable());
        QCOMPARE(impatient->errorString(),
                 QStringLiteral("Another instance is starting (process %1), and it did not take requests within 0 "
                                "seconds")
                     .arg(pid));

        // Asked while it starts, and ended once it listens. The request reads the starting instance's marker (here
        // one that an ended instance left) each round before it tries to connect: it is let listen only once the
        // request has read it twice, so that one round at least found it starting.
        const QString marker = QFileInfo(second->lockFilePath()).completeBaseName() + QStringLiteral(".listening");
        {
            QFile left(folder + u'/' + marker);
            QVERIFY(left.open(QIODevice::WriteOnly));
            left.write("999999999\n");
        }
        ReadWatch markerReads(folder, marker);
        bool killed = false;
        QString killError;
        std::unique_ptr<QThread> killer(QThread::create([&] {
            RunGuard guard(nullptr, {}, folder, root);
            killed = guard.tryToKill();
            killError = guard.errorString();
        }));
        killer->start();
        const bool foundStarting = markerReads.waitForReads(2, *killer) && !killer->isFinished();
        first.release();
        QCOMPARE(first.nextLine(), QByteArray("running"));
        QVERIFY(killer->wait(norvatest::kEventWaitMs));
        QVERIFY2(foundStarting, "the request did not look at the starting instance before it listened");
        QVERIFY2(killed, qPrintable(killError));
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        QVERIFY(norvatest::waitForEnd(first.process()));
        QCOMPARE(first.process().exitCode(), 0);
    }

    // A lock written on another computer (a home folder on a network file system): the start and the terminate
    // request fail naming that computer, with no process id of this one to end. The machine's id in the lock
    // decides, as QLockFile decides, before the host name; a lock of this machine under an old name, left by a
    // process that has ended, is taken over.
    void lockOfAnotherComputer_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("machineId");
        QTest::addColumn<QString>("named"); // the computer named; empty: this one, the lock taken over
        const QByteArray ours = QSysInfo::machineUniqueId();
        const QByteArray otherId = ours.isEmpty() ? QByteArray("0123456789abcdef0123456789abcdef")
                                                  : QByteArray(ours).replace(0, 1, ours.startsWith('0') ? "1" : "0");
        QTest::newRow("another host name, no machine id") << QByteArray("lab-7") << QByteArray() << "lab-7";
        QTest::newRow("another host name and machine id") << QByteArray("lab-7") << otherId << "lab-7";
        QTest::newRow("a control character in the name")
            << QByteArray("lab\x1b[2J") << otherId << "lab\\x1b[2J";
        if (!ours.isEmpty())
            QTest::newRow("this machine's id under an old name") << QByteArray("old-name") << ours << QString();
    }

    void lockOfAnotherComputer()
    {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, machineId);
        QFETCH(QString, named);
        auto guard = m_folder.makeGuard();
        {
            // Another computer's process id may run here too; on this machine, above the kernel's largest one.
            const QByteArray pid = named.isEmpty() ? QByteArray("999999999")
                                                   : QByteArray::number(QCoreApplication::applicationPid());
            QFile lock(guard->lockFilePath());
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(pid + "\nnorva-camera-controller\n" + host + '\n' + machineId + '\n'
                       + QSysInfo::bootUniqueId() + '\n');
        }
        if (named.isEmpty()) {
            QVERIFY(guard->tryToRun());
            QCOMPARE(guard->otherHostName(), QString());
            return;
        }
        const QString expected =
            QStringLiteral("Another instance is running on the computer \"%1\", which this one cannot reach").arg(named);
        QVERIFY(!guard->tryToRun());
        QCOMPARE(guard->errorString(), expected);
        QVERIFY(guard->otherInstanceUnreachable());
        QCOMPARE(guard->otherProcessId(), 0);
        QCOMPARE(guard->otherHostName(), QString::fromUtf8(host));
        QVERIFY(!guard->tryToKill());
        QCOMPARE(guard->errorString(), expected);
        QCOMPARE(guard->otherProcessId(), 0);
    }

    // The marker quits the running instance after bringing it forward; without one, nothing is sent.
    void terminateRequest()
    {
        auto nobody = m_folder.makeGuard();
        QVERIFY(nobody->tryToKill()); // nothing runs: nothing happens, and the lock stays free
        QVERIFY(!QFileInfo::exists(nobody->lockFilePath()));
        QCOMPARE(nobody->errorString(), QString());
        // Without its folder no instance runs: nothing is made.
        const QString missing = m_folder.filePath(QStringLiteral("state/norva-camera-controller"));
        auto nowhere = m_folder.makeGuard(missing);
        QVERIFY(nowhere->tryToKill());
        QCOMPARE(nowhere->errorString(), QString());
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("state"))));

        Holder first(m_folder.path());
        QCOMPARE(first.nextLine(), QByteArray("running"));
        auto killer = m_folder.makeGuard();
        QVERIFY(killer->tryToKill());
        QCOMPARE(killer->errorString(), QString());
        QCOMPARE(killer->otherProcessId(), first.process().processId());
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        QVERIFY(norvatest::waitForEnd(first.process()));
        QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process().exitCode(), 0);
    }

    // Only a read holding the four bytes and nothing else quits.
    void markerMustArriveWhole_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<int>("quits");
        QTest::newRow("whole") << QList<QByteArray>{QByteArray::fromHex("deadbeef")} << 1;
        QTest::newRow("split") << QList<QByteArray>{QByteArray::fromHex("dead"), QByteArray::fromHex("beef")} << 0;
        QTest::newRow("with more") << QList<QByteArray>{QByteArray::fromHex("deadbeef00")} << 0;
        QTest::newRow("other bytes") << QList<QByteArray>{QByteArray("quit")} << 0;
    }

    void markerMustArriveWhole()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(int, quits);
        auto guard = m_folder.makeGuard();
        QVERIFY(guard->tryToRun());
        QLocalSocket sender;
        sender.connectToServer(guard->serverPath());
        QVERIFY(sender.waitForConnected(norvatest::kEventWaitMs));
        QTRY_COMPARE(m_folder.restores, 1);

        // The instance's end of the connection, to see each write read before the next one is sent.
        const QList<QLocalSocket*> accepted = guard->findChildren<QLocalSocket*>();
        QCOMPARE(accepted.size(), 1);
        QSignalSpy reads(accepted.first(), &QLocalSocket::readyRead);
        for (const QByteArray& bytes : writes) {
            const int before = reads.count();
            sender.write(bytes);
            QVERIFY(sender.waitForBytesWritten(norvatest::kEventWaitMs));
            QTRY_VERIFY(reads.count() > before);
        }
        QCOMPARE(m_folder.quits, quits);
    }

    // The kernel drops the lock of a process that was killed; the next start takes over, its stale socket included,
    // in the runtime folder as in the private folder.
    void lockOfAKilledProcessIsTakenOver_data()
    {
        QTest::addColumn<QString>("runtimeFolder"); // as makeRuntimeFolder() makes it
        QTest::newRow("no runtime folder") << QStringLiteral("missing");
        QTest::newRow("runtime folder") << QStringLiteral("private");
    }

    void lockOfAKilledProcessIsTakenOver()
    {
        QFETCH(QString, runtimeFolder);
        const QString folder = m_folder.filePath(QStringLiteral("state"));
        const QString root = m_folder.filePath(QStringLiteral("run/user"));
        QVERIFY(makeRuntimeFolder(root, runtimeFolder, m_folder.filePath(QStringLiteral("elsewhere"))));
        {
            Holder crashed(folder, root);
            QCOMPARE(crashed.nextLine(), QByteArray("running"));
            crashed.process().kill();
            QVERIFY(norvatest::waitForEnd(crashed.process()));
        }
        auto guard = m_folder.makeGuard(folder, root);
        QVERIFY(QFileInfo::exists(guard->lockFilePath()));
        QVERIFY(QFileInfo::exists(guard->serverPath()));
        QVERIFY(guard->tryToRun());

        Holder later(folder, root);
        QCOMPARE(later.nextLine(), QByteArray("second"));
        QTRY_COMPARE(m_folder.restores, 1);
    }

    // The lock is in the private folder, which every environment of the user finds; the running instance listens
    // where its start found the user's runtime folder, or found none. A later start reaches it in either place, so
    // an instance started before logind made the runtime folder (from cron or a service) meets the window opened
    // after the user logged in, and the other way round. A runtime folder that is not the user's own is never
    // connected to; one that went away with its socket (and was perhaps made again) leaves the instance unreachable,
    // but still the only one: a later start and -t fail, saying so with its process id.
    void runningInstanceIsReachedWhereverItListens_data()
    {
        QTest::addColumn<QString>("atFirstStart"); // the runtime folder, as makeRuntimeFolder() makes it
        QTest::addColumn<QString>("atLaterStart");
        QTest::addColumn<bool>("terminate"); // -t, or a second start
        QTest::addColumn<bool>("reached");

        const QString missing = QStringLiteral("missing");
        const QString usable = QStringLiteral("private");
        for (const bool terminate : {false, true}) {
            const char* const how = terminate ? "-t" : "second start";
            QTest::addRow("runtime folder made after the first start, %s", how)
                << missing << usable << terminate << true;
            QTest::addRow("runtime folder throughout, %s", how) << usable << usable << terminate << true;
        }
        QTest::newRow("no runtime folder") << missing << missing << false << true;
        QTest::newRow("open runtime folder made after the first start")
            << missing << QStringLiteral("open") << false << true;
        QTest::newRow("linked runtime folder made after the first start")
            << missing << QStringLiteral("link") << false << true;
        for (const bool terminate : {false, true}) {
            const char* const how = terminate ? "-t" : "second start";
            QTest::addRow("runtime folder gone after the first start, %s", how)
                << usable << missing << terminate << false;
            QTest::addRow("runtime folder gone and made again after the first start, %s", how)
                << usable << QStringLiteral("made again") << terminate << false;
        }
    }

    void runningInstanceIsReachedWhereverItListens()
    {
        QFETCH(QString, atFirstStart);
        QFETCH(QString, atLaterStart);
        QFETCH(bool, terminate);
        QFETCH(bool, reached);
        const QString folder = m_folder.filePath(QStringLiteral("state"));
        const QString root = m_folder.filePath(QStringLiteral("run/user"));
        const QString runtime = root + u'/' + QString::number(::geteuid());
        const QString elsewhere = m_folder.filePath(QStringLiteral("elsewhere"));
        QVERIFY(makeRuntimeFolder(root, atFirstStart, elsewhere));

        Holder first(folder, root);
        QCOMPARE(first.nextLine(), QByteArray("running"));
        auto later = m_folder.makeGuard(folder, root);
        const QString lockName = QFileInfo(later->lockFilePath()).fileName();
        const QString socketName = QFileInfo(later->serverPath()).fileName();
        const QString listening = atFirstStart == QLatin1String("private") ? runtime : folder;
        QCOMPARE(entriesIn(folder, QStringLiteral("*.lock")), QStringList{lockName});
        QCOMPARE(entriesIn(listening, QStringLiteral("*.socket")), QStringList{socketName});
        QCOMPARE(entriesIn(runtime, QStringLiteral("*.lock")), QStringList());

        if (atLaterStart == QLatin1String("made again")) {
            QVERIFY(makeRuntimeFolder(root, QStringLiteral("missing"), elsewhere));
            QVERIFY(makeRuntimeFolder(root, QStringLiteral("private"), elsewhere));
        } else if (atLaterStart != atFirstStart) {
            QVERIFY(makeRuntimeFolder(root, atLaterStart, elsewhere));
        }
        // Where the runtime folder is not the user's own, someone else may listen at the socket's path.
        QLocalServer impostor;
        if (atLaterStart == QLatin1String("open") || atLaterStart == QLatin1String("link"))
            QVERIFY(impostor.listen(runtime + u'/' + socketName));

        if (terminate)
            QCOMPARE(later->tryToKill(), reached);
        else
            QVERIFY(!later->tryToRun());
        QVERIFY(!impostor.waitForNewConnection(0));
        QCOMPARE(later->otherInstanceUnreachable(), !reached);
        QCOMPARE(later->otherProcessId(), first.process().processId());
        if (reached) {
            QCOMPARE(later->errorString(), QString());
            QCOMPARE(first.nextLine(), QByteArray("restored"));
        } else {
            QStringList looked{folder + u'/' + socketName};
            if (atLaterStart == QLatin1String("made again"))
                looked.prepend(runtime + u'/' + socketName);
            QCOMPARE(later->errorString(), QStringLiteral("Another instance is running (process %1), but it cannot "
                                                          "be reached: nothing answers at %2")
                                               .arg(first.process().processId())
                                               .arg(looked.join(QStringLiteral(" or "))));
        }
        if (terminate && reached) {
            QVERIFY(norvatest::waitForEnd(first.process()));
            QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(first.process().exitCode(), 0);
        } else {
            QCOMPARE(first.process().state(), QProcess::Running);
        }
    }

    // What the running instance answers each start that reaches it, byte for byte: a command line says so, each update
    // that runs names its device on a line of its own (its control characters escaped, so that no name makes a line
    // of its own), then "running".
    void answerTellsWhatRuns_data()
    {
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("window, idle") << false << QStringList() << QByteArray("running\n");
        QTest::newRow("command line, updating")
            << true << QStringList{QStringLiteral("Kato 280")} << QByteArray("command-line\nupdating Kato 280\nrunning\n");
        QTest::newRow("window, two updates, a name of two lines")
            << false << QStringList{QStringLiteral("Kato 280"), QStringLiteral("bar\nready")}
            << QByteArray("updating Kato 280\nupdating bar\\nready\nrunning\n");
    }

    void answerTellsWhatRuns()
    {
        QFETCH(bool, commandLine);
        QFETCH(QStringList, updates);
        QFETCH(QByteArray, answer);
        auto guard = m_folder.makeGuard();
        guard->setHandsOver(!commandLine);
        guard->setRunningUpdates([updates] { return updates; });
        QVERIFY(guard->tryToRun());
        QLocalSocket probe;
        probe.connectToServer(guard->serverPath());
        QVERIFY(probe.waitForConnected(norvatest::kEventWaitMs));
        QByteArray read;
        // Written at once, read until its last line.
        QVERIFY2(norvatest::waitFor([&] {
                     read += probe.readAll();
                     return read == "running\n" || read.endsWith("\nrunning\n");
                 }),
                 read.constData());
        QCOMPARE(read, answer);
        QCOMPARE(m_folder.restores, 1);
    }

    // What a later command line reads of the running instance's answer (a stand-in that listens where the instance,
    // held before it listens, would): an older copy's "running" alone tells a window that updates nothing, and no
    // answer tells nothing; the lines before "running" tell a command line and the devices updated, one of another
    // kind is passed over. The command line is refused whatever it reads, without an error.
    void laterCommandLineReadsTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<QStringList>("updates");
        QTest::newRow("older copy") << QByteArray("running\n") << true << false << QStringList();
        QTest::newRow("command line, updating") << QByteArray("command-line\nupdating Kato 280\nrunning\n") << true
                                                << true << QStringList{QStringLiteral("Kato 280")};
        QTest::newRow("window, two updates, a line of another kind")
            << QByteArray("updating Kato 280\nmode tray\nupdating Bar \\x1b\nrunning\n") << true << false
            << QStringList{QStringLiteral("Kato 280"), QStringLiteral("Bar \\x1b")};
        QTest::newRow("no answer") << QByteArray("updating Kato 280\n") << false << false << QStringList();
    }

    void laterCommandLineReadsTheAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, answered);
        QFETCH(bool, commandLine);
        QFETCH(QStringList, updates);
        Holder first(m_folder.path(), {}, Holder::Held::BeforeListening);
        QCOMPARE(first.nextLine(), QByteArray("locked"));
        auto later = m_folder.makeGuard();
        later->setHandsOver(false);
        // Without an answer the wait runs out, whatever its length.
        later->setConnectTimeout(answered ? norvatest::kEventWaitMs : 300);

        // The stand-in answers on a thread of its own: the start waits on this one.
        const QByteArray path = QFile::encodeName(later->serverPath());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listening >= 0);
        auto closeListening = qScopeGuard([&] {
            ::close(listening);
            ::unlink(path.constData());
        });
        QVERIFY(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listening, 1) == 0);
        int accepted = -1;
        std::thread standIn([&] {
            accepted = ::accept(listening, nullptr, nullptr);
            if (accepted >= 0)
                [[maybe_unused]] const ssize_t written = ::write(accepted, answer.constData(), size_t(answer.size()));
        });
        const bool ran = later->tryToRun();
        standIn.join();
        if (accepted >= 0)
            ::close(accepted);
        QVERIFY(!ran);
        QCOMPARE(later->errorString(), QString());
        const RunGuard::RunningCopy copy = later->runningCopy();
        QCOMPARE(copy.answered, answered);
        QCOMPARE(copy.commandLine, commandLine);
        QCOMPARE(copy.updates, updates);
    }

    // Each user has a private folder of their own: instances in two folders never meet.
    void runtimeFoldersAreSeparate()
    {
        QTemporaryDir otherUser;
        Holder first(otherUser.path());
        QCOMPARE(first.nextLine(), QByteArray("running"));
        auto guard = m_folder.makeGuard();
        QVERIFY(guard->tryToRun());
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    // A folder where no lock can be taken: presence cannot be told, and the start is refused with a warning. So is
    // -t where something other than a folder stands in the folder's place, a link that leads nowhere included: that
    // is no folder's absence.
    void unusableFolderRefusesTheStart_data()
    {
        QTest::addColumn<bool>("terminate"); // -t, or a start
        QTest::addColumn<QString>("folder"); // in the test's folder, which holds a file "file"
        QTest::addColumn<QString>("reason");
        QTest::newRow("under a file") << false << QStringLiteral("file/runtime") << QStringLiteral("cannot be used: ");
        QTest::newRow("a file") << false << QStringLiteral("file") << QStringLiteral("it is not a folder");
        QTest::newRow("a link to nothing") << false << QStringLiteral("link") << QStringLiteral("leads nowhere");
        QTest::newRow("no home folder") << false << QString() << QStringLiteral("the user has no home folder");
        QTest::newRow("-t, a file") << true << QStringLiteral("file") << QStringLiteral("it is not a folder");
        QTest::newRow("-t, a link to nothing") << true << QStringLiteral("link") << QStringLiteral("leads nowhere");
    }

    void unusableFolderRefusesTheStart()
    {
        QFETCH(bool, terminate);
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        QFile file(m_folder.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(m_folder.filePath(QStringLiteral("missing")), m_folder.filePath(QStringLiteral("link"))));

        auto guard = std::make_unique<RunGuard>(nullptr, [] {}, folder.isEmpty() ? QString() : m_folder.filePath(folder));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot tell whether another instance")));
        QVERIFY(!(terminate ? guard->tryToKill() : guard->tryToRun()));
        QVERIFY2(guard->errorString().startsWith(QLatin1String("Cannot tell whether another instance runs: ")),
                 qPrintable(guard->errorString()));
        QVERIFY2(guard->errorString().contains(reason), qPrintable(guard->errorString()));
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("missing")))); // nothing made through the link
    }

    // What XDG_RUNTIME_DIR holds does not move the socket: logind's folder of the user, or the log folder, which
    // holds the lock. Nothing is made or taken.
    void defaultFoldersIgnoreTheEnvironment()
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder.path()));
        const RunGuard guard(nullptr, {}, LogFile::defaultFolder(), RunGuard::defaultRunUserRoot());
        const QString socketFolder = QFileInfo(guard.serverPath()).path();
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(QFileInfo(guard.lockFilePath()).path(), LogFile::defaultFolder());
        const QString logind = QStringLiteral("/run/user/%1").arg(::geteuid());
        QVERIFY2(socketFolder == logind || socketFolder == LogFile::defaultFolder(), qPrintable(socketFolder));
        QVERIFY(QDir(m_folder.path()).isEmpty());
    }

    // A missing folder (the log folder where logind makes no runtime folder) is made private on the first start.
    void missingFolderIsMadePrivate()
    {
        const QString folder = m_folder.filePath(QStringLiteral("state/norva-camera-controller"));
        auto guard = m_folder.makeGuard(folder);
        QVERIFY(guard->tryToRun());
        QCOMPARE(guard->errorString(), QString());
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QVERIFY(QFileInfo::exists(guard->lockFilePath()));
    }

    // The folder depends on the user alone: "<root>/<uid>" where it is a private folder of the user's own, as logind
    // makes it, else the fallback. Nothing of the environment counts.
    void runtimeFolderOfTheUser_data()
    {
        QTest::addColumn<QString>("made"); // what <root>/<uid> is
        QTest::addColumn<bool>("chosen");
        QTest::newRow("private folder") << QStringLiteral("private") << true;
        QTest::newRow("missing") << QStringLiteral("missing") << false;
        QTest::newRow("open to others") << QStringLiteral("open") << false;
        QTest::newRow("open to the group") << QStringLiteral("group") << false;
        QTest::newRow("symbolic link to a private folder") << QStringLiteral("link") << false;
        QTest::newRow("a file") << QStringLiteral("file") << false;
        QTest::newRow("another user's") << QStringLiteral("other user") << false;
    }

    void runtimeFolderOfTheUser()
    {
        QFETCH(QString, made);
        QFETCH(bool, chosen);
        const QString root = m_folder.filePath(QStringLiteral("run/user"));
        const QString userFolder = root + u'/' + QString::number(::geteuid());
        const QString privateElsewhere = m_folder.filePath(QStringLiteral("elsewhere"));
        if (!makeRuntimeFolder(root, made, privateElsewhere)) {
            if (made == QLatin1String("other user"))
                QSKIP("only root can give a folder to another user");
            QFAIL("the runtime folder cannot be made");
        }

        const QString fallback = m_folder.filePath(QStringLiteral("state/norva-camera-controller"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(privateElsewhere));
        const QString folder = RunGuard::runtimeFolderFor(root, fallback);
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(folder, chosen ? userFolder : fallback);
    }

    // -t waits for the copy it asked to quit to end, and hears what it stopped; with no copy running it says so, and
    // a copy that takes the request and stays is not reported as ended.
    void terminateWaitsForTheEnd()
    {
        auto nobody = m_folder.makeGuard();
        QVERIFY(nobody->tryToKill());
        QVERIFY(nobody->noInstanceRunning());

        {
            QProcess reporting;
            reporting.setProgram(QStringLiteral(RUNGUARD_HOLDER));
            reporting.setArguments({m_folder.path(), QString(), QStringLiteral("-"), QStringLiteral("report")});
            norvatest::endsWithTest(reporting);
            reporting.start();
            QVERIFY(reporting.waitForReadyRead(norvatest::kEventWaitMs));
            QCOMPARE(reporting.readLine().trimmed(), QByteArray("running"));
            auto killer = m_folder.makeGuard();
            QVERIFY2(killer->tryToKill(), qPrintable(killer->errorString()));
            QVERIFY(!killer->noInstanceRunning());
            QCOMPARE(killer->stoppedUpdates(), QStringList{QStringLiteral("Kato 280")});
            // Its end closed the connection: the process has ended, or is past everything but its exit.
            QVERIFY(norvatest::waitForEnd(reporting));
            QCOMPARE(reporting.exitCode(), 0);
        }

        // This process's guard takes the request, counts it and stays.
        auto staying = m_folder.makeGuard();
        QVERIFY(staying->tryToRun());
        std::atomic<bool> done{false};
        bool ended = true;
        bool didNotEnd = false;
        QString error;
        std::unique_ptr<QThread> killer(QThread::create([&] {
            RunGuard guard(nullptr, {}, m_folder.path());
            guard.setEndWait(300);
            ended = guard.tryToKill();
            didNotEnd = guard.otherInstanceDidNotEnd();
            error = guard.errorString();
            done = true;
        }));
        killer->start();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), norvatest::kEventWaitMs);
        QVERIFY(killer->wait(norvatest::kEventWaitMs));
        QCOMPARE(m_folder.quits, 1);
        QVERIFY(!ended);
        QVERIFY(didNotEnd);
        QCOMPARE(error, QStringLiteral("The running instance (process %1) was asked to quit and did not end within "
                                       "0.3 seconds")
                            .arg(QCoreApplication::applicationPid()));
    }

};

NORVA_TEST_GUILESS_MAIN(TestRunGuard)
#include "tst_runguard.moc"
