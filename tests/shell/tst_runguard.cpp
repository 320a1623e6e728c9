// One instance per user: presence, hand-over to the running instance, the terminate marker, locks left by a killed
// process, and runtime folders that do not see each other.
#include "app/runguard.h"

#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// The instance process of a runtime folder (runguardholder), read line by line.
class Holder
{
public:
    explicit Holder(const QString& folder)
    {
        m_process.setProgram(QStringLiteral(RUNGUARD_HOLDER));
        m_process.setArguments({folder});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The next line the process prints, waiting for it while the test's own events run.
    QByteArray nextLine()
    {
        QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && !deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning)
                break;
        }
        return m_process.readLine().trimmed();
    }

    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

class TestRunGuard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    int m_restores = 0;
    int m_quits = 0;

    std::unique_ptr<RunGuard> makeGuard(const QString& folder = {})
    {
        auto guard = std::make_unique<RunGuard>(nullptr, [this] { ++m_restores; },
                                                folder.isEmpty() ? m_folder->path() : folder);
        guard->setQuitFunction([this] { ++m_quits; });
        return guard;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
    }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_restores = 0;
        m_quits = 0;
    }

    void firstStartRunsAndListens()
    {
        auto guard = makeGuard();
        QVERIFY(guard->tryToRun());
        QVERIFY(guard->tryToRun()); // asked again: still the running instance
        QVERIFY(QFileInfo::exists(guard->lockFilePath()));
        QLocalSocket probe;
        probe.connectToServer(guard->serverPath());
        QVERIFY(probe.waitForConnected(1000));
        QTRY_COMPARE(m_restores, 1);

        const QString lockPath = guard->lockFilePath();
        const QString serverPath = guard->serverPath();
        guard.reset();
        QVERIFY(!QFileInfo::exists(lockPath));
        QVERIFY(!QFileInfo::exists(serverPath));
        auto next = makeGuard();
        QVERIFY(next->tryToRun());
    }

    // The names come from the application's identity, in hexadecimal: no raw digest bytes in a file name.
    void namesAreHexadecimal()
    {
        auto guard = makeGuard();
        const QString lockName = QFileInfo(guard->lockFilePath()).fileName();
        const QString socketName = QFileInfo(guard->serverPath()).fileName();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.lock$")).match(lockName).hasMatch(),
                 qPrintable(lockName));
        QCOMPARE(socketName, lockName.chopped(5) + QStringLiteral(".socket"));

        QCoreApplication::setOrganizationDomain(QStringLiteral("other"));
        const QString otherName = QFileInfo(makeGuard()->lockFilePath()).fileName();
        QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
        QVERIFY(otherName != lockName);
    }

    // A second start of another process is refused and brings the first instance forward; it writes nothing.
    void secondStartRestoresTheFirst()
    {
        Holder first(m_folder->path());
        QCOMPARE(first.nextLine(), QByteArray("running"));

        auto second = makeGuard();
        QVERIFY(!second->tryToRun());
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        QCOMPARE(first.process().state(), QProcess::Running);

        Holder third(m_folder->path());
        QCOMPARE(third.nextLine(), QByteArray("second"));
        QCOMPARE(first.nextLine(), QByteArray("restored"));
    }

    // The marker quits the running instance after bringing it forward; without one, nothing is sent.
    void terminateRequest()
    {
        auto nobody = makeGuard();
        nobody->tryToKill(); // nothing runs: nothing happens, and the lock stays free
        QVERIFY(!QFileInfo::exists(nobody->lockFilePath()));

        Holder first(m_folder->path());
        QCOMPARE(first.nextLine(), QByteArray("running"));
        auto killer = makeGuard();
        killer->tryToKill();
        QCOMPARE(first.nextLine(), QByteArray("restored"));
        QVERIFY(first.process().waitForFinished(5000));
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
        auto guard = makeGuard();
        QVERIFY(guard->tryToRun());
        QLocalSocket sender;
        sender.connectToServer(guard->serverPath());
        QVERIFY(sender.waitForConnected(1000));
        QTRY_COMPARE(m_restores, 1);

        // The instance's end of the connection, to see each write read before the next one is sent.
        const QList<QLocalSocket*> accepted = guard->findChildren<QLocalSocket*>();
        QCOMPARE(accepted.size(), 1);
        QSignalSpy reads(accepted.first(), &QLocalSocket::readyRead);
        for (const QByteArray& bytes : writes) {
            const int before = reads.count();
            sender.write(bytes);
            QVERIFY(sender.waitForBytesWritten(1000));
            QTRY_VERIFY(reads.count() > before);
        }
        QCOMPARE(m_quits, quits);
    }

    // The kernel drops the lock of a process that was killed; the next start takes over, its stale socket included.
    void lockOfAKilledProcessIsTakenOver()
    {
        {
            Holder crashed(m_folder->path());
            QCOMPARE(crashed.nextLine(), QByteArray("running"));
            crashed.process().kill();
            QVERIFY(crashed.process().waitForFinished(5000));
        }
        auto guard = makeGuard();
        QVERIFY(QFileInfo::exists(guard->lockFilePath()));
        QVERIFY(QFileInfo::exists(guard->serverPath()));
        QVERIFY(guard->tryToRun());

        Holder later(m_folder->path());
        QCOMPARE(later.nextLine(), QByteArray("second"));
        QTRY_COMPARE(m_restores, 1);
    }

    // Each user has a runtime folder of their own: instances in two folders never meet.
    void runtimeFoldersAreSeparate()
    {
        QTemporaryDir otherUser;
        Holder first(otherUser.path());
        QCOMPARE(first.nextLine(), QByteArray("running"));
        auto guard = makeGuard();
        QVERIFY(guard->tryToRun());
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    // A folder where no lock can be taken: presence cannot be told, and the start is refused with a warning.
    void unusableFolderRefusesTheStart()
    {
        auto guard = makeGuard(m_folder->filePath(QStringLiteral("missing")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot tell whether another instance")));
        QVERIFY(!guard->tryToRun());
    }
};

QTEST_GUILESS_MAIN(TestRunGuard)
#include "tst_runguard.moc"
