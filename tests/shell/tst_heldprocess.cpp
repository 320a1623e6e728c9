// Whether a copy of the program is ending but held by the kernel, where no signal reaches it, as /proc tells it: its
// main thread ended (a zombie) while another thread is in uninterruptible sleep, or a thread in that sleep, the main
// thread too, has SIGKILL pending (the kernel ends the process, and the thread stays). A thread in that sleep beside a
// main thread that runs, with no SIGKILL, does not count (the program's signal thread takes a signal, and waits a
// thread is killed out of show the same state). Each thread's state follows its name, which may hold blanks and
// parentheses.
#include "os/linux/heldprocess.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestHeldProcess : public QObject
{
    Q_OBJECT

private slots:
    void threadStates_data()
    {
        QTest::addColumn<QStringList>("statLines"); // one per thread
        QTest::addColumn<QStringList>("killed");    // the threads with SIGKILL pending
        QTest::addColumn<bool>("held");
        QTest::newRow("running and sleeping") << QStringList{"700 (norva-camera-c) S 1 700", "701 (QThread) R 1 700"}
                                              << QStringList{} << false;
        QTest::newRow("main thread ended, another in a hung mount's read")
            << QStringList{"700 (norva-camera-c) Z 1 700", "703 (pool) D 1 700"} << QStringList{} << true;
        QTest::newRow("main thread dead, another held") << QStringList{"700 (norva-camera-c) X 1 700",
                                                                       "703 (pool) D 1 700"}
                                                        << QStringList{} << true;
        QTest::newRow("main thread ended, none held") << QStringList{"700 (norva-camera-c) Z 1 700",
                                                                     "703 (pool) S 1 700"}
                                                      << QStringList{} << false;
        QTest::newRow("main thread runs, another held") << QStringList{"700 (norva-camera-c) S 1 700",
                                                                       "702 (QQmlThread) D 1 700"}
                                                        << QStringList{} << false;
        QTest::newRow("main thread ended alone") << QStringList{"700 (norva-camera-c) Z 1 700"} << QStringList{} << false;
        QTest::newRow("names with ') D' and ') Z' in them") << QStringList{"700 (x) Z (y) S 1 700",
                                                                           "704 (a) D (b) S 1 700"}
                                                            << QStringList{} << false;
        QTest::newRow("no thread readable") << QStringList{} << QStringList{} << false;
        // Ended by the kernel (an exit, kill -9): the thread that stays in its wait, the main thread too.
        QTest::newRow("main thread held with SIGKILL pending")
            << QStringList{"700 (norva-camera-c) D 1 700"} << QStringList{"700"} << true;
        QTest::newRow("another thread held with SIGKILL pending")
            << QStringList{"700 (norva-camera-c) S 1 700", "703 (pool) D 1 700"} << QStringList{"700", "703"} << true;
        QTest::newRow("SIGKILL pending, none in uninterruptible sleep")
            << QStringList{"700 (norva-camera-c) R 1 700", "703 (pool) S 1 700"} << QStringList{"700", "703"} << false;
    }

    void threadStates()
    {
        QFETCH(QStringList, statLines);
        QFETCH(QStringList, killed);
        QFETCH(bool, held);
        const QTemporaryDir proc;
        QVERIFY(proc.isValid());
        for (const QString& line : statLines) {
            const QString folder = proc.filePath(QStringLiteral("700/task/") + line.section(u' ', 0, 0));
            QVERIFY(QDir().mkpath(folder));
            QFile stat(folder + QStringLiteral("/stat"));
            QVERIFY(stat.open(QIODevice::WriteOnly));
            QVERIFY(stat.write(line.toUtf8() + '\n') > 0);
            QFile status(folder + QStringLiteral("/status"));
            QVERIFY(status.open(QIODevice::WriteOnly));
            const QByteArray pending = killed.contains(line.section(u' ', 0, 0)) ? "0000000000000100" : "0000000000000000";
            QVERIFY(status.write("Name:\tx\nSigQ:\t0/1\nSigPnd:\t" + pending + "\nShdPnd:\t0000000000000000\n") > 0);
        }
        QCOMPARE(heldprocess::heldInKernel(700, proc.path()), held);
        QVERIFY(!heldprocess::heldInKernel(701, proc.path()));
        QVERIFY(!heldprocess::heldInKernel(0, proc.path()));
    }

    // This process, as the kernel shows it: nothing of it waits uninterruptibly.
    void thisProcessIsNotHeld()
    {
        QVERIFY(!heldprocess::heldInKernel(::getpid()));
        // Asked, its threads take the probe and go on.
        heldprocess::handleProbes();
        QVERIFY(!heldprocess::probedHeld(heldprocess::ProcessHandle::own(), ::gettid()));
    }
};

NORVA_TEST_GUILESS_MAIN(TestHeldProcess)
#include "tst_heldprocess.moc"
