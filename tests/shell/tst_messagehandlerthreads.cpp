// Threads logging while the GUI thread switches the log file: every line lands whole in one of the files.
#include "logging/messagehandler.h"
#include "testmain.h"

#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

// Puts the process-wide LogSinks under load from four plain std::threads that call messageHandler
// directly, while the test's own thread changes settings or waits. Both tests reset the sinks,
// point them at a file in a temporary folder, and install writers that count into atomics, since
// logging threads may run them. Results are judged only after the joins, and the sinks are reset
// before the locals their writers refer to go away.
class TestMessageHandlerThreads : public QObject
{
    Q_OBJECT

private slots:
    void loggingWhileThePathChanges()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList files = {dir.filePath(QStringLiteral("a.log")), dir.filePath(QStringLiteral("b.log"))};
        LogSinks& sinks = LogSinks::instance();
        sinks.reset();
        sinks.setLogFile(files.at(0));
        std::atomic<int> syslogLines{0};
        sinks.setSyslogWriter([&syslogLines](int, const QByteArray&) { ++syslogLines; });

        constexpr int kThreads = 4;
        constexpr int kMessages = 300;
        // Each worker takes one off after its last message, so the switching below goes on as long
        // as any of them still logs.
        std::atomic<int> running{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &running] {
                const QMessageLogContext context("worker.cpp", 10 + t, "work", "ctrl");
                for (int i = 0; i < kMessages; ++i)
                    messageHandler(QtInfoMsg, context, QStringLiteral("thread %1 message %2").arg(t).arg(i));
                --running;
            });
        }
        int switches = 0;
        while (running > 0) {
            // The file alternates, b.log first (1 % 2), while the system log is on at every third
            // switch, so the two settings change out of step and meet in all four combinations
            // over six switches.
            sinks.setLogFile(files.at(++switches % 2));
            sinks.setUseSyslog(switches % 3 == 0);
            QThread::yieldCurrentThread();
        }
        for (std::thread& thread : threads)
            thread.join();
        sinks.reset();

        // No clock is set here, so the stamp is matched by shape: "2026-03-01 14:05:09:007" has 23
        // characters.
        const QRegularExpression whole(QStringLiteral(
            "^\\[[0-9: -]{23}\\]\\[INF\\]\\[ctrl:1[0-3]\\]\\[0x[0-9a-f]+\\]: thread [0-3] message \\d+$"));
        int lines = 0;
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QStringList content = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            for (const QString& line : content)
                QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
            lines += content.size();
        }
        // 4 * 300 = 1200 lines over both files: a lost or doubled line changes the sum, and two
        // run together fail the pattern above.
        QCOMPARE(lines, kThreads * kMessages);
        // Only an upper bound, as timing decides how many lines find the system log on.
        QVERIFY(syslogLines <= kThreads * kMessages);
    }

    // Threads logging when the file turns into a FIFO: the stop is told once, on the notice writer and to the
    // receiver on this thread, whichever thread met it first.
    void aStopMetByManyThreadsIsToldOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ncc.log"));
        LogSinks& sinks = LogSinks::instance();
        sinks.reset();
        sinks.setLogFile(path);
        std::atomic<int> notices{0};
        sinks.setNoticeWriter([&notices](const QString&) { ++notices; });
        QObject window;
        // A plain int is enough: the receiver's call is queued to the thread of its context,
        // window, which is this one.
        int shown = 0;
        sinks.setFileStopReceiver(&window, [&shown](const QString&) { ++shown; });

        const QMessageLogContext context("worker.cpp", 10, "work", "ctrl");
        // Makes the regular file first, so the FIFO put in its place stops a log that was working.
        messageHandler(QtInfoMsg, context, QStringLiteral("before"));
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        constexpr int kThreads = 4;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&context] {
                for (int i = 0; i < 100; ++i)
                    messageHandler(QtInfoMsg, context, QStringLiteral("message %1").arg(i));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(notices.load(), 1);
        // Unlike the notice count, this one needs the event loop to run before the queued call
        // arrives.
        QTRY_COMPARE(shown, 1);
        sinks.setFileStopReceiver(nullptr, nullptr);
        sinks.reset();
    }
};

NORVA_TEST_GUILESS_MAIN(TestMessageHandlerThreads)
#include "tst_messagehandlerthreads.moc"
