// The tests' taps on the log (logtap.h), while other threads log without pause: every message reaches either the
// taps that live when it is logged or the handler before them, once; a tap's receiver is never called once its end
// has returned; a hold holds the thread that logs until it is released.
#include "logtap.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcTapRace, "logtap.race")

// The handler under the taps: it counts the messages of the category above and drops them, and passes every other
// message on to Qt Test's. The test installs it itself, before its threads start and after they have ended: the one
// place where nothing else logs while a handler is installed.
std::atomic<int> g_reachedBelow{0};
QtMessageHandler g_qtTestHandler = nullptr;

void countBelow(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (qstrcmp(context.category, "logtap.race") == 0)
        ++g_reachedBelow;
    else
        g_qtTestHandler(type, context, text);
}

// Installs countBelow while it lives; nothing else may be logging.
struct BelowTheTaps
{
    BelowTheTaps()
    {
        g_reachedBelow = 0;
        g_qtTestHandler = qInstallMessageHandler(countBelow);
    }
    ~BelowTheTaps() { qInstallMessageHandler(g_qtTestHandler); }
};

// Threads that log in the category above until stopped, and count what they logged.
class Loggers
{
public:
    explicit Loggers(int count)
    {
        for (int index = 0; index < count; ++index) {
            m_threads.emplace_back([this] {
                while (!m_stop) {
                    qCDebug(lcTapRace, "a line");
                    ++m_logged;
                }
            });
        }
    }
    ~Loggers() { stop(); }

    int stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
        return m_logged;
    }
    int logged() const { return m_logged; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_logged{0};
    std::vector<std::thread> m_threads;
};

// The program's handler, as far as these tests go: every message to the handler it replaced.
QtMessageHandler g_programConsole = nullptr;

void programHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_programConsole(type, context, text);
}

bool isRaceLine(QtMsgType, const QMessageLogContext& context, const QString&)
{
    return qstrcmp(context.category, "logtap.race") == 0;
}

} // namespace

class TestLogTap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("logtap.race.debug=true")); }

    // Taps begin and end, alone (the handler installed and put back each time) or two at once, while four threads
    // log. Each message went once either to the tap that lived (which drops it) or to the handler before the taps;
    // none reached a tap after its end had returned.
    void tapsComeAndGoWhileThreadsLog_data()
    {
        QTest::addColumn<bool>("two");
        QTest::newRow("one tap at a time") << false;
        QTest::newRow("two taps at once") << true;
    }
    void tapsComeAndGoWhileThreadsLog()
    {
        QFETCH(bool, two);
        constexpr int kRounds = 300;
        std::vector<std::atomic<int>> taken(kRounds);
        std::vector<int> takenAtItsEnd(kRounds, 0);
        std::atomic<int> takenBySecond{0};
        int logged = 0;
        {
            BelowTheTaps below;
            Loggers loggers(4);
            for (int round = 0; round < kRounds; ++round) {
                {
                    norvatest::LogTap tap([&taken, round](QtMsgType type, const QMessageLogContext& context,
                                                          const QString& text) {
                        if (!isRaceLine(type, context, text))
                            return norvatest::LogTap::Then::PassOn;
                        ++taken[size_t(round)];
                        return norvatest::LogTap::Then::Drop;
                    });
                    std::optional<norvatest::LogTap> second;
                    if (two) {
                        // Begun after the first and ended before it: it sees a part of what the first sees.
                        second.emplace([&takenBySecond](QtMsgType type, const QMessageLogContext& context,
                                                        const QString& text) {
                            if (isRaceLine(type, context, text))
                                ++takenBySecond;
                            return norvatest::LogTap::Then::PassOn;
                        });
                    }
                    const int before = loggers.logged();
                    // Some lines while it lives.
                    while (loggers.logged() < before + 20)
                        std::this_thread::yield();
                    second.reset();
                }
                takenAtItsEnd[size_t(round)] = taken[size_t(round)];
            }
            // With no tap, the lines go below.
            const QDeadlineTimer deadline(norvatest::kEventWaitMs);
            while (g_reachedBelow.load() == 0 && !deadline.hasExpired())
                std::this_thread::yield();
            logged = loggers.stop();
        }

        int tookAll = 0;
        for (int round = 0; round < kRounds; ++round) {
            QCOMPARE(taken[size_t(round)].load(), takenAtItsEnd[size_t(round)]);
            QVERIFY(takenAtItsEnd[size_t(round)] > 0);
            tookAll += takenAtItsEnd[size_t(round)];
        }
        QCOMPARE(tookAll + g_reachedBelow.load(), logged);
        QVERIFY(g_reachedBelow.load() > 0);
        if (two) {
            QVERIFY(takenBySecond.load() > 0);
            QVERIFY(takenBySecond.load() <= tookAll);
        }
    }

    // A capture keeps the lines it takes, from any thread, with their type and category, and passes on what it is
    // told to.
    void aCaptureKeepsWhatItTakes()
    {
        BelowTheTaps below;
        norvatest::LogCapture capture(isRaceLine, [](QtMsgType type, const QMessageLogContext&, const QString&) {
            return type == QtWarningMsg;
        });
        std::thread([] {
            qCDebug(lcTapRace, "first");
            qCWarning(lcTapRace, "second");
        }).join();

        QCOMPARE(capture.texts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(capture.texts(QtWarningMsg), QStringList{QStringLiteral("second")});
        QCOMPARE(capture.lines().constFirst().category, QStringLiteral("logtap.race"));
        QCOMPARE(capture.count(QStringLiteral("sec")), 1);
        QCOMPARE(g_reachedBelow.load(), 1);
    }

    // The program installs its handler over the one in force and writes its console lines to that one. Installed
    // again inside a tap whose handler before is the program's, it writes to the taps, which pass on to it: each
    // message reaches the taps once, with no loop.
    void aHandlerThatWritesBackToTheTapsMakesNoLoop()
    {
        BelowTheTaps below;
        g_programConsole = qInstallMessageHandler(programHandler);
        {
            norvatest::LogCapture capture(isRaceLine);
            g_programConsole = qInstallMessageHandler(programHandler);
            qCDebug(lcTapRace, "once");
            QCOMPARE(capture.texts(), QStringList{QStringLiteral("once")});
        }
    }

    // The handler before the first tap is back after the last, whichever ends first; one installed over the taps
    // meanwhile (as the program installs its own) is replaced.
    void theHandlerBeforeIsBackAfterTheLastTap()
    {
        BelowTheTaps below;
        auto first = std::make_unique<norvatest::LogCapture>(isRaceLine, norvatest::noMessage);
        auto second = std::make_unique<norvatest::LogCapture>(isRaceLine, norvatest::noMessage);
        qCDebug(lcTapRace, "to both");
        QCOMPARE(first->texts(), QStringList{QStringLiteral("to both")});
        QCOMPARE(second->texts(), QStringList{QStringLiteral("to both")});
        first.reset();
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        second.reset();
        qCDebug(lcTapRace, "below");
        QCOMPARE(g_reachedBelow.load(), 1);
    }

    // A hold keeps the thread that logs its message inside the log call until it is released, or until its
    // condition holds; its end releases a thread it holds. The held message then goes on.
    void aHoldHoldsTheThreadThatLogs_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("released") << QStringLiteral("released");
        QTest::newRow("its condition") << QStringLiteral("condition");
        QTest::newRow("its end") << QStringLiteral("end");
    }
    void aHoldHoldsTheThreadThatLogs()
    {
        QFETCH(QString, how);
        BelowTheTaps below;
        std::atomic<bool> over{false};
        auto hold = std::make_unique<norvatest::LogHold>(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                return isRaceLine(type, context, text) && text == QLatin1String("hold here");
            },
            how == QLatin1String("condition") ? std::function<bool()>([&over] { return over.load(); })
                                              : std::function<bool()>());
        std::atomic<bool> past{false};
        std::thread logger([&past] {
            qCDebug(lcTapRace, "before");
            qCDebug(lcTapRace, "hold here");
            past = true;
            qCDebug(lcTapRace, "after");
        });
        QVERIFY(hold->waitUntilHeld());
        QCOMPARE(hold->held(), 1);
        // Held inside its log call: the message has not gone on, nor has the thread.
        QVERIFY(!past);
        QCOMPARE(g_reachedBelow.load(), 1);
        if (how == QLatin1String("released"))
            hold->release();
        else if (how == QLatin1String("condition"))
            over = true;
        else
            hold.reset();
        logger.join();
        QVERIFY(past);
        QCOMPARE(g_reachedBelow.load(), 3);
    }
};

NORVA_TEST_GUILESS_MAIN(TestLogTap)
#include "tst_logtap.moc"
