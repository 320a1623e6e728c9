// The firmware-update tracking on its own, with its waits shortened: which
// devices hold back background work, when the scan for returning devices
// starts, that each upgrade counts on its own, and that the end of the pause
// is told once, when nothing holds it any more.
#include "registry/firmwareupdatetracker.h"
#include "testmain.h"

#include <QLoggingCategory>
#include <QTest>

#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kSettleMs = 30;
constexpr int kRescanMs = 30;

} // namespace

class TestFirmwareUpdateTracker : public QObject
{
    Q_OBJECT

    int m_scans = 0;
    QList<bool> m_busyAtScan;
    int m_settled = 0;
    bool m_busyWhenSettled = false;
    std::unique_ptr<FirmwareUpdateTracker> m_tracker;

    FirmwareUpdateTracker& tracker() { return *m_tracker; }

private slots:
    void init()
    {
        m_scans = 0;
        m_busyAtScan.clear();
        m_settled = 0;
        m_busyWhenSettled = false;
        m_tracker = std::make_unique<FirmwareUpdateTracker>(
            [this] {
                ++m_scans;
                m_busyAtScan.append(m_tracker->busy());
            },
            [this] {
                ++m_settled;
                m_busyWhenSettled = m_busyWhenSettled || m_tracker->busy();
            });
        tracker().setSettleDelayMs(kSettleMs);
        tracker().setRescanWaitMs(kRescanMs);
    }

    void cleanup() { m_tracker.reset(); }

    void defaultsAreTheDocumentedWaits()
    {
        QCOMPARE(FirmwareUpdateTracker::kDefaultSettleDelayMs, 3000);
        QCOMPARE(FirmwareUpdateTracker::kDefaultRescanWaitMs, 2000);
    }

    // Busy from the upgrading state on, through the device's return to idle,
    // until the rescan wait after the scan that follows the completion.
    void completedUpgrade()
    {
        QVERIFY(!tracker().busy());
        tracker().stateChanged("01100000", nmd::DeviceState::Busy);
        QVERIFY(!tracker().busy());
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        QVERIFY(tracker().busy());
        tracker().stateChanged("01100000", nmd::DeviceState::Idle);
        tracker().upgradeCompleted("01100000");
        QVERIFY(tracker().busy());
        QCOMPARE(m_scans, 0);
        QTRY_VERIFY(!tracker().busy());
        QCOMPARE(m_busyAtScan, QList<bool>{true});
        QCOMPARE(m_settled, 1);
        QVERIFY(!m_busyWhenSettled);
    }

    // A failure ends the pause at once, and no scan follows.
    void failedUpgrade()
    {
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        tracker().upgradeFailed("01100000");
        QVERIFY(!tracker().busy());
        QCOMPARE(m_settled, 1);
        QTest::qWait(kSettleMs + kRescanMs + 20);
        QCOMPARE(m_scans, 0);
        QCOMPARE(m_settled, 1);
    }

    // Back to idle without completion or failure: the pause stays.
    void idleWithoutAnEnd()
    {
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        tracker().stateChanged("01100000", nmd::DeviceState::Idle);
        QTest::qWait(kSettleMs + kRescanMs + 20);
        QVERIFY(tracker().busy());
        QCOMPARE(m_settled, 0);
    }

    // Two devices upgrading: the first one done does not end the other's pause.
    void overlappingUpgrades()
    {
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        tracker().stateChanged("01200000", nmd::DeviceState::Upgrading);
        tracker().upgradeCompleted("01100000");
        QTRY_VERIFY(!tracker().isTracked("01100000"));
        QVERIFY(tracker().busy());
        tracker().upgradeFailed("01300000"); // another device's failure
        QVERIFY(tracker().busy());
        QCOMPARE(m_settled, 0);
        tracker().upgradeCompleted("01200000");
        QTRY_VERIFY(!tracker().busy());
        QCOMPARE(m_scans, 2);
        QCOMPARE(m_settled, 1);
    }

    // A failure while the completion settles: at once; the scan still starts,
    // and a new upgrade of the device is not ended by the old completion.
    void failureWhileSettling()
    {
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        tracker().upgradeCompleted("01100000");
        tracker().upgradeFailed("01100000");
        QVERIFY(!tracker().busy());
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        QTRY_COMPARE(m_scans, 1);
        QTest::qWait(kRescanMs + 20);
        QVERIFY(tracker().busy());
    }

    // A device removed in the middle of its upgrade no longer holds the pause.
    void removedWhileUpgrading()
    {
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        tracker().deviceRemoved("01200000");
        QVERIFY(tracker().busy());
        tracker().deviceRemoved("01100000");
        QVERIFY(!tracker().busy());
        QCOMPARE(m_settled, 1);
    }

    // The restart protection is one more reason to pause, and ends on its own.
    void restartProtection()
    {
        tracker().setRestartProtection(true);
        QVERIFY(tracker().busy());
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        tracker().setRestartProtection(false);
        QVERIFY(tracker().busy());
        QCOMPARE(m_settled, 0);
        tracker().upgradeFailed("01100000");
        QVERIFY(!tracker().busy());
        QCOMPARE(m_settled, 1);
        tracker().setRestartProtection(false); // already off: no second end
        QCOMPARE(m_settled, 1);
    }

    // Destroyed during the settle wait: no scan, nothing runs afterwards.
    void destroyedWhileSettling()
    {
        tracker().stateChanged("01100000", nmd::DeviceState::Upgrading);
        tracker().upgradeCompleted("01100000");
        m_tracker.reset();
        QTest::qWait(kSettleMs + kRescanMs + 20);
        QCOMPARE(m_scans, 0);
    }

    // Every completion is announced on the standard error stream, whatever
    // the logging rules say.
    void completionOnStandardError()
    {
        QTemporaryFile capture;
        QVERIFY(capture.open());
        std::fflush(stderr);
        const int saved = dup(fileno(stderr));
        QVERIFY(saved >= 0);
        QVERIFY(dup2(capture.handle(), fileno(stderr)) >= 0);
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        tracker().upgradeCompleted("01100000");
        tracker().upgradeCompleted("01200000");
        QLoggingCategory::setFilterRules(QString());
        std::fflush(stderr);
        dup2(saved, fileno(stderr));
        close(saved);
        capture.seek(0);
        QCOMPARE(capture.readAll(), QByteArray("[FENCING] ====== FIRMWARE UPDATE COMPLETED for 01100000 ======\n"
                                               "[FENCING] ====== FIRMWARE UPDATE COMPLETED for 01200000 ======\n"));
    }
};

NORVA_TEST_GUILESS_MAIN(TestFirmwareUpdateTracker)
#include "tst_firmwareupdatetracker.moc"
