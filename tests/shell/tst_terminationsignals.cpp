// SIGTERM, SIGINT and SIGHUP as events of the event loop: the first comes as received() on the object's thread, the
// dispositions the object found are given back when it goes, and one object at a time holds them. (That a second
// signal ends the program at once is shown end to end by tst_emulatedsignals.)
#include "os/linux/terminationsignals.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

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

        // Whatever was in force before: ignored, so that a failing test does not end the test program.
        for (const int each : TerminationSignals::kSignals)
            std::signal(each, SIG_IGN);
        {
            TerminationSignals termination;
            QVERIFY(termination.isActive());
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
            QVERIFY(handlerOf(each) == SIG_IGN);
    }

    // A signal an earlier object took is not reported by the next one.
    void eachObjectStartsAfresh()
    {
        for (const int each : TerminationSignals::kSignals)
            std::signal(each, SIG_IGN);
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
