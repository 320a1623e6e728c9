// The sleep and wake notifier against a fake logind on a private bus: its
// signals, the delay inhibitor it holds while awake, and senders it ignores.
#include "discovery/sleepwakenotifier.h"
#include "fakelogind.h"
#include "testmain.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include <QDBusMessage>
#include <QSignalSpy>

#include <memory>

// One private bus serves the whole run, while each test function gets a new fake logind, a new
// notifier on the connection named "program", and two spies that count its signals. A test drives
// the fake with prepareForSleep, true for going to sleep and false for waking, then reads the
// spies and the fake's list of inhibitor requests. What a bus signal causes comes later, so the
// tests wait for it with the QTRY macros.
class TestSleepWake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_bus = std::make_unique<emu::PrivateBus>(); }
    void cleanupTestCase() { m_bus.reset(); }

    void init()
    {
        m_logind = std::make_unique<emu::FakeLogind>(*m_bus);
        m_notifier = std::make_unique<SleepWakeNotifier>(m_bus->connect(QStringLiteral("program")));
        // Both spies are connected before a test calls start(), so no signal is missed.
        m_willSleep = std::make_unique<QSignalSpy>(m_notifier.get(), &SleepWakeNotifier::systemWillSleep);
        m_didWake = std::make_unique<QSignalSpy>(m_notifier.get(), &SleepWakeNotifier::systemDidWake);
    }

    void cleanup()
    {
        m_willSleep.reset();
        m_didWake.reset();
        m_notifier.reset();
        // Gives the name "program" up, so that the next init() opens a new connection under it.
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        m_logind.reset();
    }

    void oneSignalPerPrepareForSleep()
    {
        m_notifier->start();
        m_notifier->start(); // adds nothing
        for (int round = 1; round <= 2; ++round) {
            m_logind->prepareForSleep(true);
            QTRY_COMPARE(m_willSleep->count(), round);
            m_logind->prepareForSleep(false);
            QTRY_COMPARE(m_didWake->count(), round);
            // Counted again once the wake is in: a second subscription would have made this 2 in
            // round 1.
            QCOMPARE(m_willSleep->count(), round);
        }
    }

    void inhibitorHeldWhileAwake()
    {
        m_notifier->start();
        // Not awaited: the request has to have reached the fake by the time start() returns.
        QCOMPARE(m_logind->inhibitRequests().size(), 1);
        const emu::FakeLogind::InhibitRequest request = m_logind->inhibitRequests().first();
        QCOMPARE(request.what, QStringLiteral("sleep"));
        QCOMPARE(request.mode, QStringLiteral("delay"));
        QCOMPARE(request.who, QStringLiteral("Norva Camera Controller"));
        QVERIFY(m_logind->inhibitorHeld(0));

        // The receivers of will-sleep run while the system still waits.
        bool heldDuringWillSleep = false;
        // A direct connection runs the lambda inside the emission, so it sees the inhibitor as it
        // is before the notifier's emit returns.
        connect(m_notifier.get(), &SleepWakeNotifier::systemWillSleep, this,
                [&] { heldDuringWillSleep = m_logind->inhibitorHeld(0); }, Qt::DirectConnection);
        m_logind->prepareForSleep(true);
        QTRY_COMPARE(m_willSleep->count(), 1);
        QVERIFY(heldDuringWillSleep);
        QTRY_VERIFY(!m_logind->inhibitorHeld(0));

        m_logind->prepareForSleep(false);
        // Waking takes a new inhibitor instead of reviving the old one: the second request, at
        // index 1.
        QTRY_COMPARE(m_logind->inhibitRequests().size(), 2);
        QTRY_VERIFY(m_logind->inhibitorHeld(1));
        QCOMPARE(m_didWake->count(), 1);
    }

    void otherSendersAreIgnored()
    {
        m_notifier->start();
        QDBusConnection peer = m_bus->connect(QStringLiteral("peer"));
        emu::sendPrepareForSleep(peer, true);
        // logind's own signal comes after the peer's; once it is in, the peer's was dropped.
        m_logind->prepareForSleep(false);
        QTRY_COMPARE(m_didWake->count(), 1);
        QCOMPARE(m_willSleep->count(), 0);
        // Still the first inhibitor: the peer's signal did not make the notifier let go.
        QVERIFY(m_logind->inhibitorHeld(0));
        QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    }

    void stopLetsTheInhibitorGo()
    {
        m_notifier->start();
        m_notifier->stop();
        QTRY_VERIFY(!m_logind->inhibitorHeld(0));

        m_logind->prepareForSleep(true);
        m_logind->prepareForSleep(false);
        // Everything the program's connection received before its answer is delivered by now.
        QDBusConnection program = QDBusConnection(QStringLiteral("program"));
        // Only the round trip matters, so the answer is not read.
        program.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        // Runs what the connection has queued for the notifier; without it the counts would be 0
        // even if it still listened.
        QCoreApplication::processEvents();
        QCOMPARE(m_willSleep->count() + m_didWake->count(), 0);
        // A wake after stop() must not take a second inhibitor.
        QCOMPARE(m_logind->inhibitRequests().size(), 1);
    }

    void withoutLogindOrBus_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<QString>("warning");
        // No closing anchor, unlike the row below: more text may follow the message.
        QTest::newRow("no bus") << false << "^No D-Bus system bus - Linux sleep/wake notifications are not available";
        QTest::newRow("no logind")
            << true << "^systemd-logind is not on the system bus - Linux sleep/wake notifications are not available$";
    }

    void withoutLogindOrBus()
    {
        QFETCH(bool, bus);
        QFETCH(QString, warning);

        m_logind.reset();
        const QDBusConnection connection =
            bus ? m_bus->connect(QStringLiteral("lonely"))
                : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("lonely"));
        SleepWakeNotifier notifier(connection);
        QSignalSpy willSleep(&notifier, &SleepWakeNotifier::systemWillSleep);
        // The expected warning must come or the test fails, and the next line makes any other
        // warning fail it; both must be set before start().
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        notifier.start();
        if (bus)
            emu::sendPrepareForSleep(m_bus->connect(QStringLiteral("peer")), true);
        QCoreApplication::processEvents();
        QCOMPARE(willSleep.count(), 0);
        QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
        QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    }

private:
    // Declared first, so destroyed last, after everything that uses the bus.
    std::unique_ptr<emu::PrivateBus> m_bus;
    std::unique_ptr<emu::FakeLogind> m_logind;
    std::unique_ptr<SleepWakeNotifier> m_notifier;
    std::unique_ptr<QSignalSpy> m_willSleep;
    std::unique_ptr<QSignalSpy> m_didWake;
};

NORVA_TEST_GUILESS_MAIN(TestSleepWake)
#include "tst_sleepwake.moc"
