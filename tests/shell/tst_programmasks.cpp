// The program itself (norva-camera-controller, its own main()), not a test's program over the same application: its
// termination signals are blocked in every thread but the one that takes them, from the start of main() on, and
// SIGTERM ends a command-line operation with its line and status 1. Each look at the threads is taken with the
// process stopped, so that it sees one moment of all of them.
#include "childend.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

namespace {

constexpr quint64 kTerminationBits = (quint64(1) << (SIGHUP - 1)) | (quint64(1) << (SIGINT - 1))
                                     | (quint64(1) << (SIGTERM - 1));

// Each thread's blocked signals (SigBlk), by thread id; empty when the process is gone.
QMap<QString, quint64> threadMasks(qint64 pid)
{
    QMap<QString, quint64> masks;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(thread + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("SigBlk:"))
                masks.insert(thread, line.mid(7).trimmed().toULongLong(nullptr, 16));
        }
    }
    return masks;
}

} // namespace

class TestProgramMasks : public QObject
{
    Q_OBJECT

private slots:
    void everyThreadButOneBlocksTheSignals()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("disabled:"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProgram(QStringLiteral(NORVA_MASKS_PROGRAM));
        // A listing waits 2000 ms for the devices before it runs: the threads are there meanwhile.
        program.setArguments({QStringLiteral("--list-devices")});
        norvatest::endsWithTest(program);
        program.start();
        QVERIFY(program.waitForStarted(norvatest::kEventWaitMs));
        const qint64 pid = program.processId();

        // One look, the process stopped: the main thread and those it started block the three signals, one thread
        // (the signal thread) has them open. Taken once the program runs more than those two threads.
        QMap<QString, quint64> seen;
        const auto oneLook = [&] {
            ::kill(pid_t(pid), SIGSTOP);
            seen = threadMasks(pid);
            ::kill(pid_t(pid), SIGCONT);
            return seen.size() >= 4 || program.state() == QProcess::NotRunning;
        };
        QVERIFY(norvatest::waitFor(oneLook));
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
        int open = 0;
        QStringList described;
        for (auto thread = seen.cbegin(); thread != seen.cend(); ++thread) {
            const quint64 blocked = thread.value() & kTerminationBits;
            described << thread.key() + u':' + QString::number(thread.value(), 16);
            if (blocked == 0)
                ++open;
            else
                QVERIFY2(blocked == kTerminationBits, qPrintable(described.join(u' ')));
        }
        QVERIFY2(open == 1, qPrintable(described.join(u' ')));
        const QString mainThread = QString::number(pid);
        QVERIFY2(seen.contains(mainThread) && (seen.value(mainThread) & kTerminationBits) == kTerminationBits,
                 qPrintable(described.join(u' ')));

        // SIGTERM: a listing cut short has not done what it was asked to.
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY(program.waitForFinished(norvatest::kEventWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(program.readAllStandardError().contains("SIGTERM: the program was asked to end"));
    }
};

NORVA_TEST_GUILESS_MAIN(TestProgramMasks)
#include "tst_programmasks.moc"
