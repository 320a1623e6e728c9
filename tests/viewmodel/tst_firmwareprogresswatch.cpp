// The firmware progress and its stall watch: alone on a clock the test moves, and through the view model, which
// tells the firmware dialog. A stall is a notice: the upgrade goes on, and only its own end ends it.
#include "testmain.h"
#include "viewmodelrig.h"

#include "viewmodel/firmwareprogresswatch.h"

#include <QSignalSpy>
#include <QTest>

using namespace vmrig;
using UpgradeState = nmd::fw::UpgradeState;

namespace {

const QString kStallMessage = QStringLiteral("The firmware update has made no progress for over a minute. It goes on: "
                                             "leave the device plugged in and wait for its end here.");

// The watch alone, checking every millisecond against the test's clock.
struct WatchRig
{
    WatchRig()
    {
        ViewModelDelays delays = quietDelays();
        delays.stallCheckMs = 1;
        watch.setDelays(delays);
        watch.setMonotonicClock([this] { return now; });
    }

    FirmwareProgressWatch watch;
    QSignalSpy stalled{&watch, &FirmwareProgressWatch::stalled};
    qint64 now = 1000;
};

} // namespace

class TestFirmwareProgressWatch : public QObject
{
    Q_OBJECT

private slots:
    // A stall is progress that has not moved for longer than the limit, on a clock that never steps.
    void progressStall_data()
    {
        QTest::addColumn<qint64>("sinceLastChange");
        QTest::addColumn<bool>("stalled");

        QTest::newRow("exactly the limit") << qint64(60000) << false;
        QTest::newRow("one millisecond over") << qint64(60001) << true;
    }

    void progressStall()
    {
        QFETCH(qint64, sinceLastChange);
        QFETCH(bool, stalled);

        WatchRig rig;
        rig.now = 5000;
        rig.watch.reportState(UpgradeState::Uploading);
        rig.now = 6000;
        rig.watch.reportProgress(37);
        rig.now = 30000;
        rig.watch.reportProgress(37); // a repeated value is no progress
        rig.now = 6000 + sinceLastChange;
        if (!stalled) {
            QTest::qWait(20);
            QCOMPARE(rig.stalled.count(), 0);
            QCOMPARE(rig.watch.state(), UpgradeState::Uploading);
            return;
        }
        QTRY_COMPARE(rig.stalled.count(), 1);
        QCOMPARE(rig.stalled.first().first().toString(), kStallMessage);
        QCOMPARE(rig.watch.notice(), kStallMessage);
        // The upgrade goes on where it was.
        QCOMPARE(rig.watch.state(), UpgradeState::Uploading);
        QCOMPARE(rig.watch.progress(), 37);
        QTest::qWait(10);
        QCOMPARE(rig.stalled.count(), 1); // reported once
        rig.watch.reportProgress(37);     // still no progress
        QCOMPARE(rig.watch.notice(), kStallMessage);

        // Moving again, the notice goes; standing still again for longer than the limit, it is told again.
        rig.watch.reportProgress(38);
        QCOMPARE(rig.watch.notice(), QString());
        rig.now += 60001;
        QTRY_COMPARE(rig.stalled.count(), 2);
        QCOMPARE(rig.watch.notice(), kStallMessage);
    }

    // Each state the device reports starts the watch afresh: the time before it counts for nothing.
    void nextStateRearmsTheWatch()
    {
        WatchRig rig;
        rig.watch.reportState(UpgradeState::Uploading);
        rig.now += 50000;
        rig.watch.reportState(UpgradeState::Installing);
        rig.now += 50000;
        QTest::qWait(20);
        QCOMPARE(rig.stalled.count(), 0);
        rig.now += 10001;
        QTRY_COMPARE(rig.stalled.count(), 1);

        // Any state but uploading and installing ends the watch.
        rig.watch.reportState(UpgradeState::Installing);
        rig.watch.reportState(UpgradeState::Done);
        rig.now += 600000;
        QTest::qWait(20);
        QCOMPARE(rig.stalled.count(), 1);
    }

    // What the views see of a stall: the firmware dialog's notice, while the upgrade goes on; the upgrade's own end
    // (the device library's failure) ends it, and takes the notice away.
    void stallReachesTheViews()
    {
        DeviceViewModel::Delays delays = quietDelays();
        delays.stallCheckMs = 1;
        Rig rig(delays);
        rig.model->setFwUpgradeModeActive(true);
        rig.select(kCamera);
        QSignalSpy failed(rig.model.get(), &DeviceViewModel::fwUpgradeErrorOccured);
        QSignalSpy notices(rig.model.get(), &DeviceViewModel::upgradeNoticeChanged);

        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Uploading);
        emit rig.controller.fwUpgradeProgressChanged(kCamera, 37);
        QCOMPARE(rig.model->getUpgradeProgress(), 37);
        rig.now += 60001;
        QTRY_COMPARE(rig.model->getUpgradeNotice(), kStallMessage);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(rig.model->getLastErrorString(), QString());
        QCOMPARE(rig.model->getUpgradeState(), UpgradeState::Uploading);

        emit rig.controller.errorStringChanged(kCamera, QStringLiteral("Error during firmware upload"));
        emit rig.controller.fwUpgradeErrorOccured(kCamera);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(rig.model->getLastErrorString(), QStringLiteral("Error during firmware upload"));
        QCOMPARE(rig.model->getUpgradeNotice(), QString());
        QCOMPARE(notices.count(), 2);
        // Ended, with its state still Uploading: no stall is told after its end.
        rig.now += 600000;
        QTest::qWait(20);
        QCOMPARE(rig.model->getUpgradeNotice(), QString());
        QCOMPARE(notices.count(), 2);
    }

    // A start refused while the upgrade runs is told to the selected device's dialog until the upgrade moves on;
    // another device's refusal is not its.
    void refusalIsANotice()
    {
        Rig rig(quietDelays());
        rig.select(kCamera);
        rig.model->showUpgradeNotice(QStringLiteral("another"), QStringLiteral("not this one"));
        QCOMPARE(rig.model->getUpgradeNotice(), QString());
        rig.model->showUpgradeNotice(kCamera, QStringLiteral("already running"));
        QCOMPARE(rig.model->getUpgradeNotice(), QStringLiteral("already running"));
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Installing);
        QCOMPARE(rig.model->getUpgradeNotice(), QString());
    }
};

NORVA_TEST_MAIN(TestFirmwareProgressWatch)
#include "tst_firmwareprogresswatch.moc"
