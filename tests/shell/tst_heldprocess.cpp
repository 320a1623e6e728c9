// Whether a copy of the program is ending but held by the kernel, where no signal reaches it, as /proc tells it: its
// main thread ended (a zombie) while another thread is in uninterruptible sleep. A thread in that sleep beside a main
// thread that runs does not count (the program's signal thread takes a signal, and waits a thread is killed out of
// show the same state). Each thread's state follows its name, which may hold blanks and parentheses.
#include "app/os/linux/heldprocess.h"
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
        QTest::addColumn<bool>("held");
        QTest::newRow("running and sleeping") << QStringList{"700 (norva-camera-c) S 1 700", "701 (QThread) R 1 700"}
                                              << false;
        QTest::newRow("main thread ended, another in a hung mount's read")
            << QStringList{"700 (norva-camera-c) Z 1 700", "703 (pool) D 1 700"} << true;
        QTest::newRow("main thread dead, another held") << QStringList{"700 (norva-camera-c) X 1 700",
                                                                       "703 (pool) D 1 700"}
                                                        << true;
        QTest::newRow("main thread ended, none held") << QStringList{"700 (norva-camera-c) Z 1 700",
                                                                     "703 (pool) S 1 700"}
                                                      << false;
        QTest::newRow("main thread runs, another held") << QStringList{"700 (norva-camera-c) S 1 700",
                                                                       "702 (QQmlThread) D 1 700"}
                                                        << false;
        QTest::newRow("main thread ended alone") << QStringList{"700 (norva-camera-c) Z 1 700"} << false;
        QTest::newRow("names with ') D' and ') Z' in them") << QStringList{"700 (x) Z (y) S 1 700",
                                                                           "704 (a) D (b) S 1 700"}
                                                            << false;
        QTest::newRow("no thread readable") << QStringList{} << false;
    }

    void threadStates()
    {
        QFETCH(QStringList, statLines);
        QFETCH(bool, held);
        const QTemporaryDir proc;
        QVERIFY(proc.isValid());
        for (const QString& line : statLines) {
            const QString folder = proc.filePath(QStringLiteral("700/task/") + line.section(u' ', 0, 0));
            QVERIFY(QDir().mkpath(folder));
            QFile stat(folder + QStringLiteral("/stat"));
            QVERIFY(stat.open(QIODevice::WriteOnly));
            QVERIFY(stat.write(line.toUtf8() + '\n') > 0);
        }
        QCOMPARE(heldprocess::heldInKernel(700, proc.path()), held);
        QVERIFY(!heldprocess::heldInKernel(701, proc.path()));
        QVERIFY(!heldprocess::heldInKernel(0, proc.path()));
    }

    // This process, as the kernel shows it: nothing of it waits uninterruptibly.
    void thisProcessIsNotHeld() { QVERIFY(!heldprocess::heldInKernel(::getpid())); }
};

NORVA_TEST_GUILESS_MAIN(TestHeldProcess)
#include "tst_heldprocess.moc"
