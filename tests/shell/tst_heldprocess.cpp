// Whether a copy of the program is ending but held by the kernel, where no signal reaches it, as /proc tells it: its
// main thread ended (a zombie) while another thread is in uninterruptible sleep, or a thread in that sleep, the main
// thread too, has SIGKILL pending (the kernel ends the process, and the thread stays). A thread in that sleep beside a
// main thread that runs, with no SIGKILL, does not count (the program's signal thread takes a signal, and waits a
// thread is killed out of show the same state). Each thread's state follows its name, which may hold blanks and
// parentheses.
#include "os/linux/heldprocess.h"
#include "eventwait.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>


#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

extern "C" void onProbeInChild(int)
{
}

// Another program, stopped: a child that handles the probe or leaves it at its default (which ends the process),
// then stops itself. Stopped, it keeps a signal sent to it pending, where /proc shows it; the probe's default would
// end it at once. -1 when it could not be made.
pid_t stoppedProgram(bool handlesProbe)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (handlesProbe) {
            struct sigaction action {};
            action.sa_handler = onProbeInChild;
            sigemptyset(&action.sa_mask);
            ::sigaction(heldprocess::probeSignal(), &action, nullptr);
        }
        ::raise(SIGSTOP);
        for (;;)
            ::pause();
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status))
        return -1;
    return child;
}

void endProgram(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// What /proc shows of a stopped child: whether any signal was sent to it (pending for it or its group), and its state.
struct Received {
    bool anything = false;
    char state = 0;
};

Received receivedBy(pid_t child)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(child));
    Received received;
    if (!status.open(QIODevice::ReadOnly))
        return {true, 0}; // gone: the probe's default ended it
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
            received.anything = received.anything || line.mid(7).trimmed().toULongLong(nullptr, 16) != 0;
        if (line.startsWith("State:"))
            received.state = line.mid(6).trimmed().at(0);
    }
    return received;
}

// Writes `text` to `path` whole, as the kernel's files are read: a reader sees the old content or the new one.
bool writeWhole(const QString& path, const QByteArray& text)
{
    QFile file(path + QStringLiteral(".new"));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush()
           && ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

// The /proc of a program whose one thread waits in the kernel (state D) or sleeps (S), with the probe pending or not,
// as a test writes it: the probe itself goes to the real program of that id.
struct FakeProc
{
    explicit FakeProc(pid_t pid)
        : pid(pid)
        , thread(dir.filePath(QStringLiteral("%1/task/%1").arg(pid)))
    {
    }
    bool write(char state, bool probePending) const
    {
        const QByteArray probe = QByteArray::number(quint64(1) << (heldprocess::probeSignal() - 1), 16).rightJustified(16, '0');
        return QDir().mkpath(thread)
               && writeWhole(dir.filePath(QStringLiteral("%1/status").arg(pid)),
                             "Name:\tnorva-camera-c\nSigCgt:\t" + probe + "\n")
               && writeWhole(thread + QStringLiteral("/stat"),
                             QByteArray::number(pid) + " (norva-camera-c) " + state + " 1 " + QByteArray::number(pid) + "\n")
               && writeWhole(thread + QStringLiteral("/status"),
                             "SigPnd:\t" + (probePending ? probe : QByteArray(16, '0')) + "\nSigBlk:\t" + QByteArray(16, '0')
                                 + "\n");
    }
    QTemporaryDir dir;
    const pid_t pid;
    const QString thread;
};

} // namespace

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

    // The probe goes only to the process a lock names with its start, and only where that process handles it: a
    // process that has the id with another start (another program, in a sandbox's PID namespace or once the writer
    // has ended), or one named without a start (a lock of an older copy), is sent nothing; nor is the process named
    // with its start that does not handle the probe, as an older copy of the program, whose default would end it.
    // Stopped, each shows what was sent to it as pending.
    void probeReachesOnlyTheNamedCopy_data()
    {
        QTest::addColumn<bool>("handlesProbe");
        QTest::addColumn<int>("named"); // 0: its own start; 1: another start; -1: no start
        QTest::addColumn<bool>("sent");
        QTest::newRow("another program, handling the probe") << true << 1 << false;
        QTest::newRow("another program, not handling it") << false << 1 << false;
        QTest::newRow("named without a start") << true << -1 << false;
        QTest::newRow("the copy, not handling it") << false << 0 << false;
        QTest::newRow("the copy, handling it") << true << 0 << true;
    }

    void probeReachesOnlyTheNamedCopy()
    {
        QFETCH(bool, handlesProbe);
        QFETCH(int, named);
        QFETCH(bool, sent);
        const pid_t child = stoppedProgram(handlesProbe);
        QVERIFY(child > 0);
        const auto end = qScopeGuard([child] { endProgram(child); });
        heldprocess::ProcessIdentity identity = heldprocess::identityOf(child);
        QVERIFY(identity.isComplete());
        QCOMPARE(identity.pid, qint64(child));
        if (named == 1)
            identity.startTime += 1;
        else if (named == -1)
            identity.startTime = 0;

        const heldprocess::ProcessHandle process(identity);
        QCOMPARE(process.isOpen(), named == 0);
        QCOMPARE(process.pid(), named == 0 ? qint64(child) : 0);
        // Stopped, it takes nothing: not held, however long asked.
        QVERIFY(!heldprocess::probedHeld(process, 0, 50));
        const Received received = receivedBy(child);
        QCOMPARE(received.anything, sent);
        QCOMPARE(received.state, 'T');
    }

    // The id taken by another process between the look and the send: the handle holds the process that was looked
    // at, which has gone; the one with its id now is sent nothing, though it handles the probe, and the lock's record
    // no longer opens. The id is given again as the kernel's next one (root only).
    void processThatTookTheIdIsSentNothing()
    {
        if (::geteuid() != 0)
            QSKIP("only root sets the next process id of the kernel");
        const pid_t first = stoppedProgram(true);
        QVERIFY(first > 0);
        const heldprocess::ProcessIdentity recorded = heldprocess::identityOf(first);
        const heldprocess::ProcessHandle process(recorded);
        QVERIFY(process.isOpen());
        endProgram(first);
        // A start is told in clock ticks: the one that takes the id starts in a later tick, as any process that takes
        // a copy's id does (the copy lived longer than a tick).
        const quint64 perSecond = quint64(::sysconf(_SC_CLK_TCK));
        QVERIFY(norvatest::waitFor([&recorded, perSecond] {
            struct timespec now {};
            ::clock_gettime(CLOCK_BOOTTIME, &now);
            return quint64(now.tv_sec) * perSecond + quint64(now.tv_nsec) * perSecond / 1000000000U
                   > recorded.startTime;
        }));

        pid_t next = -1;
        for (int attempt = 0; attempt < 200 && next != first; ++attempt) {
            QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
            if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(first - 1)) <= 0)
                QSKIP("the kernel's next process id cannot be set here");
            last.close();
            if (next > 0)
                endProgram(next);
            next = stoppedProgram(true);
            QVERIFY(next > 0);
        }
        const auto end = qScopeGuard([next] { endProgram(next); });
        if (next != first)
            QSKIP("other processes kept taking the id");

        QVERIFY(!process.hasItsId());
        QCOMPARE(process.sendSignal(heldprocess::probeSignal()), ESRCH);
        QVERIFY(!heldprocess::probedHeld(process, 0, 50));
        QVERIFY(!heldprocess::ProcessHandle(recorded).isOpen());
        const Received received = receivedBy(next);
        QVERIFY(!received.anything);
        QCOMPARE(received.state, 'T');
    }

    // A thread asked by the probe that waits in the kernel is held only while its wait does not end: one whose wait
    // ends while it is watched (a file on a mount that answers late) is a slow answer, however long it took; one
    // that stays there all the window long is held; one that takes the probe at once is neither. The threads are
    // read from a /proc the test writes, of a real program (stopped) that handles the probe and is sent it.
    void probeTellsASlowAnswerFromAHeldOne_data()
    {
        QTest::addColumn<QString>("wait"); // "none", "ends" (once the probe has seen it), "stays"
        QTest::addColumn<int>("probe");    // heldprocess::Probe
        QTest::newRow("no wait") << "none" << int(heldprocess::Probe::NotHeld);
        QTest::newRow("a wait that ends") << "ends" << int(heldprocess::Probe::Slow);
        QTest::newRow("a wait that does not end") << "stays" << int(heldprocess::Probe::Held);
    }

    void probeTellsASlowAnswerFromAHeldOne()
    {
        QFETCH(QString, wait);
        QFETCH(int, probe);
        const pid_t child = stoppedProgram(true);
        QVERIFY(child > 0);
        const auto end = qScopeGuard([child] { endProgram(child); });
        const FakeProc proc(child);
        QVERIFY(proc.dir.isValid());
        QVERIFY(proc.write(wait == QLatin1String("none") ? 'S' : 'D', wait != QLatin1String("none")));
        const heldprocess::ProcessHandle process(heldprocess::identityOf(child));
        QVERIFY(process.isOpen());

        // The wait ends right after the probe's first look has found it: the probe must look again, and tell it. The
        // probe says when it has seen a wait, once.
        int seen = 0;
        bool ended = false;
        const auto waitSeen = [&] {
            ++seen;
            if (wait == QLatin1String("ends"))
                ended = proc.write('S', false);
        };
        const heldprocess::Probe found =
            heldprocess::probe(process, 0, wait == QLatin1String("stays") ? 300 : norvatest::kEventWaitMs,
                               proc.dir.path(), waitSeen);
        QCOMPARE(int(found), probe);
        QCOMPARE(seen, wait == QLatin1String("none") ? 0 : 1);
        QVERIFY(receivedBy(child).anything);
        if (wait == QLatin1String("ends"))
            QVERIFY(ended);
    }

    // A copy in a PID namespace of its own whose /proc is the host's (a sandbox that shares it) is known there by the
    // host's id, never by the id it has in its namespace, which on that /proc names another process: the identity it
    // records is the one other copies find.
    void ownIdentityInAPidNamespace()
    {
        int pipes[2];
        QCOMPARE(::pipe(pipes), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipes[0]);
            // The namespace's first process, and what it finds of itself.
            qint64 answer[3] = {-1, 0, 0};
            if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0) {
                const pid_t inside = ::fork();
                if (inside == 0) {
                    const heldprocess::ProcessIdentity own = heldprocess::ownIdentity();
                    const qint64 found[2] = {qint64(::getpid()), own.isComplete() ? own.pid : 0};
                    ::_exit(::write(pipes[1], found, sizeof found) == sizeof found ? 0 : 1);
                }
                answer[0] = inside;
                int status = 0;
                ::waitpid(inside, &status, 0);
            }
            ::_exit(::write(pipes[1], answer, sizeof(qint64)) == sizeof(qint64) ? 0 : 1);
        }
        ::close(pipes[1]);
        QVERIFY(child > 0);
        // The namespace's process answers first (its parent waits for its end), then its parent: three numbers,
        // or the parent's -1 alone.
        QByteArray answers;
        char buffer[64];
        for (ssize_t got = 0; (got = ::read(pipes[0], buffer, sizeof buffer)) > 0;)
            answers.append(buffer, got);
        ::close(pipes[0]);
        ::waitpid(child, nullptr, 0);
        QList<qint64> numbers(answers.size() / qsizetype(sizeof(qint64)));
        std::memcpy(numbers.data(), answers.constData(), size_t(numbers.size()) * sizeof(qint64));
        if (numbers == QList<qint64>{-1})
            QSKIP("no PID namespace can be made here");
        QCOMPARE(numbers.size(), 3);
        QCOMPARE(numbers.at(0), qint64(1));
        QVERIFY(numbers.at(2) > 1);
        QCOMPARE(numbers.at(1), numbers.at(2));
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
