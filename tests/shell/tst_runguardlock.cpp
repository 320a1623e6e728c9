// The single-instance lock taken by one process only: a lock no process holds is taken over whatever it names, and
// kept by one whatever it names while held; starts that race for it after a kill, or meet its holder's end between
// their open of its file and its kernel lock; something that is no lock at its name, refused at once; a holder that
// ends (waited for) and one that hangs (not passed over).
#include "app/os/linux/instancelock.h"
#include "app/runguard.h"
#include "guardtesting.h"
#include "testmain.h"

#include <QByteArrayList>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using guardtest::Holder;
using guardtest::ReadWatch;

class TestRunGuardLock : public QObject
{
    Q_OBJECT

private:
    guardtest::GuardFolder m_folder;

private slots:
    void initTestCase() { QVERIFY(m_folder.setUp()); }
    void init() { QVERIFY(m_folder.renew()); }

    // A lock that no process holds is dead, whatever it names: this very process (every start in a sandbox with a PID
    // namespace of its own gets the same process id), a running process of the program's name started right before
    // the lock was written, one started after it, or whatever a lock written ahead of the clock names. It is taken
    // over and names the taker from then on. One that a living process holds stays, whatever it names. The taker's
    // lock and marker are its own alone, and a marker left beside the dead lock is gone before the taker listens.
    void deadLockIsTakenOver_data()
    {
        QTest::addColumn<QString>("names");    // whom the lock names: "this process", or a running "sleep"
        QTest::addColumn<qint64>("writtenAgo"); // seconds; negative: ahead of the clock
        QTest::addColumn<bool>("held");        // a living copy holds the lock's kernel lock
        QTest::newRow("this process") << "this process" << qint64(0) << false;
        QTest::newRow("this process, held by a living copy") << "this process" << qint64(0) << true;
        QTest::newRow("a process started right before the lock") << "sleep" << qint64(0) << false;
        QTest::newRow("a process started after the lock") << "sleep" << qint64(3600) << false;
        QTest::newRow("a lock ahead of the clock") << "sleep" << qint64(-3600) << false;
        QTest::newRow("a running process, held by a living copy") << "sleep" << qint64(0) << true;
    }

    void deadLockIsTakenOver()
    {
        QFETCH(QString, names);
        QFETCH(qint64, writtenAgo);
        QFETCH(bool, held);
        const QString folder = m_folder.filePath(QStringLiteral("state"));
        std::unique_ptr<Holder> living;
        if (held) {
            living = std::make_unique<Holder>(folder);
            QCOMPARE(living->nextLine(), QByteArray("running"));
        }
        // A process that QLockFile takes for the lock's writer while it runs: its program's name is in the lock.
        QProcess sleeper;
        qint64 pid = QCoreApplication::applicationPid();
        QString program = QCoreApplication::applicationFilePath();
        if (names != QLatin1String("this process")) {
            norvatest::endsWithTest(sleeper);
            sleeper.start(QStringLiteral("sleep"), {QStringLiteral("300")});
            QVERIFY(sleeper.waitForStarted(norvatest::kEventWaitMs));
            pid = sleeper.processId();
            program = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        }
        auto guard = m_folder.makeGuard(folder);
        QVERIFY(QDir().mkpath(folder));
        const QString marker = QFileInfo(guard->lockFilePath()).path() + u'/'
                               + QFileInfo(guard->lockFilePath()).completeBaseName() + QStringLiteral(".listening");
        {
            QFile lock(guard->lockFilePath());
            QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate)); // the holder's kernel lock stays
            lock.write(QByteArray::number(pid) + '\n' + QFile::encodeName(program) + '\n'
                       + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n');
            QFile left(marker);
            QVERIFY(left.open(QIODevice::WriteOnly));
            left.write(QByteArray::number(pid) + "\nlistening\n");
        }
        if (writtenAgo != 0) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - writtenAgo, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(guard->lockFilePath()).constData(), times, 0), 0);
        }
        bool markerLeftAtListening = true;
        guard->setBeforeListening([&] { markerLeftAtListening = QFileInfo::exists(marker); });

        const auto endSleeper = qScopeGuard([&sleeper] {
            sleeper.kill();
            [[maybe_unused]] const bool ended = norvatest::waitForEnd(sleeper);
        });
        QCOMPARE(guard->tryToRun(), !held);
        if (held) {
            // Written without its writer's start, as older copies wrote it, the lock names no process: the one with
            // its id may be another program.
            QCOMPARE(guard->otherProcessId(), 0);
            QCOMPARE(guard->otherProcess().pid, pid);
            return;
        }
        QVERIFY(!markerLeftAtListening);
        QFile lock(guard->lockFilePath());
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readLine(), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        for (const QString& path : {guard->lockFilePath(), marker}) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            QCOMPARE(info.st_mode & 07777, mode_t(0600));
        }
        // A later start finds this one, however the dead lock named another (a command line's: this thread does not
        // answer while it waits).
        auto later = m_folder.makeGuard(folder);
        later->setHandsOver(false);
        // It is refused whether or not the answer comes, and it cannot come: a short wait for it will do.
        later->setConnectTimeout(100);
        QVERIFY(!later->tryToRun());
        QCOMPARE(later->otherProcessId(), QCoreApplication::applicationPid());
    }

    // Something that is no lock at the lock's name (a FIFO, a folder, a link to a device or to nothing) is refused at
    // once, by a start and by -t alike, with the reason; nothing waits on it, and it is left as it is.
    void lockNameTakenIsRefused_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<bool>("terminate");
        QTest::addColumn<QString>("reason");
        for (const bool terminate : {false, true}) {
            const char* const how = terminate ? "-t" : "start";
            QTest::addRow("a FIFO, %s", how) << "fifo" << terminate << "it is a FIFO, not a regular file";
            QTest::addRow("a folder, %s", how) << "folder" << terminate << "it is a folder, not a regular file";
            QTest::addRow("a link to a device, %s", how)
                << "device" << terminate << "it is a character device, not a regular file";
            QTest::addRow("a link to nothing, %s", how)
                << "nowhere" << terminate << "it is a symbolic link that leads nowhere";
        }
    }

    void lockNameTakenIsRefused()
    {
        QFETCH(QString, made);
        QFETCH(bool, terminate);
        QFETCH(QString, reason);
        const QString lockPath = m_folder.makeGuard()->lockFilePath();
        const QByteArray lock = QFile::encodeName(lockPath);
        if (made == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(lock.constData(), 0600), 0);
        else if (made == QLatin1String("folder"))
            QCOMPARE(::mkdir(lock.constData(), 0700), 0);
        else if (made == QLatin1String("device"))
            QCOMPARE(::symlink("/dev/null", lock.constData()), 0);
        else
            QCOMPARE(::symlink(QFile::encodeName(m_folder.filePath(QStringLiteral("nothing"))).constData(),
                               lock.constData()),
                     0);

        // On a thread of its own, so that an open that waits is seen, and then let go, rather than hanging the test.
        std::atomic<bool> done{false};
        bool result = true;
        bool nameTaken = false;
        QString error;
        std::unique_ptr<QThread> start(QThread::create([&] {
            RunGuard guard(nullptr, {}, m_folder.path());
            result = terminate ? guard.tryToKill() : guard.tryToRun();
            nameTaken = guard.lockNameTaken();
            error = guard.errorString();
            done = true;
        }));
        start->start();
        const bool answered = norvatest::waitFor([&] { return done.load(); });
        if (!answered && made == QLatin1String("fifo")) {
            const int writer = ::open(lock.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            [[maybe_unused]] const bool letGo = norvatest::waitFor([&] { return done.load(); });
            ::close(writer);
        }
        QVERIFY(start->wait(norvatest::kEventWaitMs));
        QVERIFY2(answered, "the start waited on what has the lock's name");
        QVERIFY(!result);
        QVERIFY(nameTaken);
        QCOMPARE(error, QStringLiteral("Cannot tell whether another instance runs: the lock %1 cannot be used: %2")
                            .arg(lockPath, reason));
        struct stat info {};
        QCOMPARE(::lstat(lock.constData(), &info), 0);
        QCOMPARE(S_ISFIFO(info.st_mode) || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode), true);
    }

    // The holder removes its lock as it ends. A start that opened the lock's file before and takes its kernel lock
    // after (held in that gap here) finds that the name leads to another file now, the lock of a start that came in
    // meanwhile, and hands over to that one: never two instances.
    void startInTheGapWhileTheHolderEnds()
    {
        const QString folder = m_folder.filePath(QStringLiteral("state"));
        Holder first(folder);
        QCOMPARE(first.nextLine(), QByteArray("running"));
        Holder gap(folder, {}, Holder::Held::BeforeLocking);
        QCOMPARE(gap.nextLine(), QByteArray("opened"));

        auto terminate = m_folder.makeGuard(folder);
        QVERIFY2(terminate->tryToKill(), qPrintable(terminate->errorString()));
        QVERIFY(norvatest::waitForEnd(first.process()));
        Holder next(folder);
        QCOMPARE(next.nextLine(), QByteArray("running"));

        gap.release();
        QCOMPARE(gap.nextLine(), QByteArray("second"));
        QCOMPARE(next.nextLine(), QByteArray("restored"));
        QCOMPARE(next.process().state(), QProcess::Running);
    }

    // The holder removes the lock's file as it lets go, and only while the name still leads to the file it holds:
    // a file that took the name meanwhile (a start that found the name gone made its own, a user's file put in its
    // place) is another's, and stays as it is. Its own file, at the name, goes.
    void releaseLeavesAFileThatReplacedTheLock_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("another file renamed over it") << "renamed over";
        QTest::newRow("removed, and another made") << "made anew";
    }

    void releaseLeavesAFileThatReplacedTheLock()
    {
        QFETCH(QString, meanwhile);
        const QString path = m_folder.filePath(QStringLiteral("held.lock"));
        const QByteArray name = QFile::encodeName(path);
        InstanceLock lock(path);
        QCOMPARE(lock.take(), InstanceLock::Outcome::Taken);
        QVERIFY(lock.writeHolder());
        const QByteArray other = "4242\nanother\n";
        if (meanwhile != QLatin1String("nothing")) {
            const QString replacement = path + QStringLiteral(".new");
            QFile file(meanwhile == QLatin1String("made anew") ? path : replacement);
            if (meanwhile == QLatin1String("made anew"))
                QCOMPARE(::unlink(name.constData()), 0);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QCOMPARE(file.write(other), qint64(other.size()));
            file.close();
            if (meanwhile == QLatin1String("renamed over"))
                QCOMPARE(::rename(QFile::encodeName(replacement).constData(), name.constData()), 0);
        }

        lock.release();
        QVERIFY(!lock.isHeld());
        if (meanwhile == QLatin1String("nothing")) {
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        QFile left(path);
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), other);
    }

    // Starts that race for the lock of a copy that was killed, each held between the open of the lock's file and its
    // kernel lock until all have opened it: one runs, the others hand over to it, and so does a start after them.
    void startsRacingAfterAKill()
    {
        const QString folder = m_folder.filePath(QStringLiteral("state"));
        {
            Holder killed(folder);
            QCOMPARE(killed.nextLine(), QByteArray("running"));
            killed.process().kill();
            QVERIFY(norvatest::waitForEnd(killed.process()));
        }
        std::vector<std::unique_ptr<Holder>> starts;
        for (int index = 0; index < 4; ++index) {
            starts.push_back(std::make_unique<Holder>(folder, QString(), Holder::Held::BeforeLocking));
            QCOMPARE(starts.back()->nextLine(), QByteArray("opened"));
        }
        for (const auto& start : starts)
            start->release();
        QByteArrayList said;
        for (const auto& start : starts)
            said.append(start->nextLine());
        QCOMPARE(said.count("running"), 1);
        QCOMPARE(said.count("second"), 3);
        Holder later(folder);
        QCOMPARE(later.nextLine(), QByteArray("second"));
    }

    // An instance that ends (markEnding()) keeps its lock until its process has ended, and takes no more starts: a
    // command line is refused beside it, as beside any instance; a start that hands over waits for its end and then
    // runs, or says that it did not end within the wait; -t waits for its end alike.
    void startDuringTheTeardown_data()
    {
        QTest::addColumn<bool>("terminate");
        QTest::newRow("start") << false;
        QTest::newRow("-t") << true;
    }

    void startDuringTheTeardown()
    {
        QFETCH(bool, terminate);
        auto ending = m_folder.makeGuard();
        QVERIFY(ending->tryToRun());
        ending->markEnding();
        QVERIFY(!QFileInfo::exists(ending->serverPath()));

        auto commandLine = m_folder.makeGuard();
        commandLine->setHandsOver(false);
        QVERIFY(!commandLine->tryToRun());
        QCOMPARE(commandLine->errorString(), QString());
        QVERIFY(!commandLine->otherInstanceUnreachable());

        auto impatient = m_folder.makeGuard();
        impatient->setEndWait(0);
        QVERIFY(!(terminate ? impatient->tryToKill() : impatient->tryToRun()));
        QVERIFY(impatient->otherInstanceDidNotEnd());
        QCOMPARE(impatient->errorString(),
                 QStringLiteral("The running instance (process %1) is ending and did not end within 0 seconds")
                     .arg(QCoreApplication::applicationPid()));

        // It looks at the marker before it waits, then at each round of its wait: let go once it waits.
        const QString marker = QFileInfo(ending->lockFilePath()).completeBaseName() + QStringLiteral(".listening");
        ReadWatch markerReads(m_folder.path(), marker);
        std::atomic<bool> toldWaiting{false};
        bool result = false;
        bool noneRunning = true;
        QString error;
        std::unique_ptr<QThread> later(QThread::create([&] {
            RunGuard guard(nullptr, {}, m_folder.path());
            QObject::connect(&guard, &RunGuard::waitingForEnd, [&] { toldWaiting = true; });
            result = terminate ? guard.tryToKill() : guard.tryToRun();
            noneRunning = guard.noInstanceRunning();
            error = guard.errorString();
        }));
        later->start();
        const bool waited = markerReads.waitForReads(3, *later) && !later->isFinished();
        ending.reset();
        QVERIFY(later->wait(norvatest::kEventWaitMs));
        QVERIFY2(waited, "the later start did not wait for the end");
        QVERIFY2(result, qPrintable(error));
        QCOMPARE(toldWaiting.load(), !terminate);
        QCOMPARE(noneRunning, false);
    }

    // As a copy that ends is let go by the kernel, its files go one by one: a look may find its marker let go while
    // its lock is still held, as of a copy that is starting (stood in for here by an unlocked marker in place of its
    // own). A start that waits for its end waits on while the lock names that copy, and runs once it has gone.
    void endingCopysMarkerGoesBeforeItsLock()
    {
        auto ending = m_folder.makeGuard();
        QVERIFY(ending->tryToRun());
        ending->markEnding();
        const QString markerName = QFileInfo(ending->lockFilePath()).completeBaseName() + QStringLiteral(".listening");
        ReadWatch markerReads(m_folder.path(), markerName);
        std::atomic<bool> toldWaiting{false};
        bool result = false;
        bool starting = true;
        QString error;
        std::unique_ptr<QThread> later(QThread::create([&] {
            RunGuard guard(nullptr, {}, m_folder.path());
            QObject::connect(&guard, &RunGuard::waitingForEnd, [&] { toldWaiting = true; });
            result = guard.tryToRun();
            starting = guard.otherInstanceStarting();
            error = guard.errorString();
        }));
        later->start();
        const auto joinLater = qScopeGuard([&] {
            ending.reset();
            later->wait(norvatest::kEventWaitMs);
        });
        QVERIFY2(markerReads.waitForReads(2, *later), "the later start did not wait for the end");

        const QString marker = m_folder.filePath(markerName);
        QFile unlocked(marker + QStringLiteral(".unlocked"));
        QVERIFY(unlocked.open(QIODevice::WriteOnly));
        unlocked.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nending\n");
        unlocked.close();
        QCOMPARE(::rename(QFile::encodeName(unlocked.fileName()).constData(), QFile::encodeName(marker).constData()), 0);
        QVERIFY2(markerReads.waitForReads(6, *later), "the later start stopped waiting while the lock was held");

        ending.reset();
        QVERIFY(later->wait(norvatest::kEventWaitMs));
        QVERIFY2(result, qPrintable(error));
        QVERIFY(!starting);
        QVERIFY(toldWaiting.load());
    }

    // A copy that hangs (stopped here) takes no start, whose connection the kernel queues. A start that hands over and
    // -t wait for its answer within the connection's wait and fail, saying so with its process id; -t asks it nothing,
    // so that it goes on as it was once it runs again.
    void hungCopyIsNotPassedOver()
    {
        const QString folder = m_folder.filePath(QStringLiteral("state"));
        Holder first(folder);
        QCOMPARE(first.nextLine(), QByteArray("running"));
        const qint64 pid = first.process().processId();
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        for (const bool terminate : {false, true}) {
            auto later = m_folder.makeGuard(folder);
            later->setConnectTimeout(500);
            QVERIFY(!(terminate ? later->tryToKill() : later->tryToRun()));
            QVERIFY(later->otherInstanceUnreachable());
            QCOMPARE(later->otherProcessId(), pid);
            QCOMPARE(later->errorString(),
                     QStringLiteral("Another instance is running (process %1), but it did not answer within 0.5 seconds")
                         .arg(pid));
        }
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        // Going on, it takes the two starts that waited, each bringing it forward, and the next one, and stays.
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        Holder next(folder);
        QCOMPARE(next.nextLine(), QByteArray("second"));
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        QCOMPARE(first.process().state(), QProcess::Running);
    }
};

NORVA_TEST_GUILESS_MAIN(TestRunGuardLock)
#include "tst_runguardlock.moc"
