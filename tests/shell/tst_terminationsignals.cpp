// SIGTERM, SIGINT and SIGHUP as events of the event loop: the first comes as received() on the object's thread, the
// dispositions the object found are given back when it goes, a signal ignored before stays ignored, and one object at
// a time holds them. (That a second signal ends the program at once, and that an update started with SIGHUP ignored
// outlives it, is shown end to end by tst_emulatedsignals.)
#include "os/linux/terminationsignals.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

// What was in force before the object came, in place of the default: a failing test does not end the test program.
extern "C" void noticeSignal(int) {}

void noticeEach()
{
    for (const int each : TerminationSignals::kSignals)
        std::signal(each, noticeSignal);
}

// The handler in force for `signalNumber`.
void (*handlerOf(int signalNumber))(int)
{
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void firstSignalIsAnEvent_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << SIGTERM << "SIGTERM";
        QTest::newRow("SIGINT") << SIGINT << "SIGINT";
        QTest::newRow("SIGHUP") << SIGHUP << "SIGHUP";
    }

    void firstSignalIsAnEvent()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        QCOMPARE(TerminationSignals::name(signalNumber), name);

        noticeEach();
        {
            TerminationSignals termination;
            QVERIFY(termination.isActive());
            QVERIFY(termination.takes(signalNumber));
            QSignalSpy received(&termination, &TerminationSignals::received);
            QVERIFY(::raise(signalNumber) == 0);
            // Not within the handler: on the event loop.
            QCOMPARE(received.size(), 0);
            QTRY_COMPARE(received.size(), 1);
            QCOMPARE(received.first().first().toInt(), signalNumber);
            // One object at a time.
            TerminationSignals second;
            QVERIFY(!second.isActive());
        }
        for (const int each : TerminationSignals::kSignals)
            QVERIFY(handlerOf(each) == noticeSignal);
    }

    // A signal ignored when the object comes (nohup's SIGHUP, a service manager's SIGINT) stays ignored and is never
    // reported; the others are taken, and each gets back what it had.
    void ignoredSignalsStayIgnored_data()
    {
        QTest::addColumn<int>("ignored");
        QTest::addColumn<int>("taken");
        QTest::newRow("SIGHUP, as nohup leaves it") << SIGHUP << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT << SIGHUP;
        QTest::newRow("SIGTERM") << SIGTERM << SIGINT;
    }

    void ignoredSignalsStayIgnored()
    {
        QFETCH(int, ignored);
        QFETCH(int, taken);
        noticeEach();
        std::signal(ignored, SIG_IGN);
        {
            TerminationSignals termination;
            QVERIFY(termination.isActive());
            QVERIFY(!termination.takes(ignored));
            QVERIFY(handlerOf(ignored) == SIG_IGN);
            for (const int each : TerminationSignals::kSignals) {
                if (each != ignored) {
                    QVERIFY(termination.takes(each));
                    QVERIFY(handlerOf(each) != noticeSignal && handlerOf(each) != SIG_IGN);
                }
            }
            QSignalSpy received(&termination, &TerminationSignals::received);
            // The ignored one first: had it been taken, it would be the one reported.
            QVERIFY(::raise(ignored) == 0);
            QVERIFY(::raise(taken) == 0);
            QTRY_COMPARE(received.size(), 1);
            QCOMPARE(received.first().first().toInt(), taken);
        }
        QVERIFY(handlerOf(ignored) == SIG_IGN);
        for (const int each : TerminationSignals::kSignals) {
            if (each != ignored)
                QVERIFY(handlerOf(each) == noticeSignal);
        }
    }

    // A signal an earlier object took is not reported by the next one.
    void eachObjectStartsAfresh()
    {
        noticeEach();
        {
            TerminationSignals first;
            QVERIFY(::raise(SIGHUP) == 0);
        }
        TerminationSignals next;
        QSignalSpy received(&next, &TerminationSignals::received);
        QTest::qWait(50);
        QCOMPARE(received.size(), 0);
        QVERIFY(::raise(SIGTERM) == 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), SIGTERM);
    }
};

NORVA_TEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
