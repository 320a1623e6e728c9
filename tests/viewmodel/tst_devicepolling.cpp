// The poll cycles: alone, their ticks as the user's polling switch, the selection and the main window have them;
// through the view model, what each poll asks of the device and the preset pictures' refresh around an upgrade.
#include "testmain.h"
#include "viewmodelrig.h"

#include "viewmodel/devicepolling.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace vmrig;
using UpgradeState = nmd::fw::UpgradeState;

namespace {

// The cycles alone, every interval a millisecond, the refresh an hour.
struct PollingRig
{
    PollingRig()
    {
        store.clear();
        ViewModelDelays delays = quietDelays();
        delays.firstPollMs = 1;
        delays.pollMs = 1;
        polling.setDelays(delays);
    }

    TemporarySettingsStore store;
    AppSettingsManager settings;
    DevicePolling polling{&settings};
    QSignalSpy hidPolls{&polling, &DevicePolling::hidPollDue};
    QSignalSpy uvcPolls{&polling, &DevicePolling::uvcPollDue};
};

} // namespace

class TestDevicePolling : public QObject
{
    Q_OBJECT

private slots:
    // One HID and one UVC poll tick per kind of device and state.
    void pollTicks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("writePending");
        QTest::addColumn<bool>("pollingEnabled");
        QTest::addColumn<bool>("firmwareDialog");
        QTest::addColumn<QStringList>("expected");

        const QString ucProfile = QStringLiteral("getUcProfile %1");
        QTest::newRow("camera: values, profile, image settings")
            << kCamera << false << true << false
            << volatileQueries(kCamera) + QStringList{ucProfile.arg(kCamera), QStringLiteral("getUvcSettings ") + kCamera};
        QTest::newRow("bar: settings, values, profile")
            << kBar << false << true << false
            << QStringList{QStringLiteral("getHidSettings ") + kBar} + volatileQueries(kBar)
                   + QStringList{ucProfile.arg(kBar)};
        QTest::newRow("bar with a write pending: profile only") << kBar << true << true << false
                                                                << QStringList{ucProfile.arg(kBar)};
        QTest::newRow("polling off: nothing") << kCamera << false << false << false << QStringList();
        QTest::newRow("firmware dialog open: nothing") << kBar << false << true << true << QStringList();
    }

    void pollTicks()
    {
        QFETCH(QString, id);
        QFETCH(bool, writePending);
        QFETCH(bool, pollingEnabled);
        QFETCH(bool, firmwareDialog);
        QFETCH(QStringList, expected);

        Rig rig;
        rig.select(id);
        rig.model->setHidSettingsWritePending(writePending);
        rig.settings.setPollingEnabled(pollingEnabled);
        rig.model->setFwUpgradeModeActive(firmwareDialog);
        rig.controller.clearCalls();

        rig.model->updateHidSettings();
        rig.model->updateUvcSettings();
        QCOMPARE(rig.controller.calls, expected);
    }

    void pollCyclesFollowThePollingSwitch()
    {
        DeviceViewModel::Delays delays = quietDelays();
        delays.firstPollMs = 1;
        delays.pollMs = 1;
        Rig rig(delays);
        rig.select(kBar);
        QTRY_VERIFY(rig.controller.callsOf(QStringLiteral("getUcProfile")).size() >= 3);

        rig.settings.setPollingEnabled(false);
        rig.controller.clearCalls();
        QTest::qWait(20);
        QVERIFY(rig.controller.calls.isEmpty());

        // Switched on again: one poll at once, then the cycle.
        rig.settings.setPollingEnabled(true);
        QCOMPARE(rig.controller.callsOf(QStringLiteral("getUcProfile")).size(), 1);
        QTRY_VERIFY(rig.controller.callsOf(QStringLiteral("getUcProfile")).size() >= 3);

        // Nothing selected: nothing polled.
        rig.model->selectDevice(QString(), false);
        rig.controller.clearCalls();
        QTest::qWait(20);
        QVERIFY(rig.controller.calls.isEmpty());
    }

    // Without a selected device the switch starts nothing; hidden, the window stops the polls, shown again it polls
    // at once; the preset pictures' refresh goes on meanwhile.
    void cyclesNeedADeviceAndTheWindow()
    {
        PollingRig rig;
        rig.settings.setPollingEnabled(false);
        rig.settings.setPollingEnabled(true);
        QTest::qWait(10);
        QCOMPARE(rig.hidPolls.count() + rig.uvcPolls.count(), 0);

        rig.polling.setDeviceSelected(true);
        rig.polling.start();
        QTRY_VERIFY(rig.hidPolls.count() >= 3 && rig.uvcPolls.count() >= 3);
        QVERIFY(rig.polling.thumbnailRefreshActive());

        rig.polling.setWindowFocused(false);
        rig.hidPolls.clear();
        rig.uvcPolls.clear();
        QTest::qWait(20);
        QCOMPARE(rig.hidPolls.count() + rig.uvcPolls.count(), 0);
        QVERIFY(rig.polling.thumbnailRefreshActive());

        rig.polling.setWindowFocused(true);
        QCOMPARE(rig.hidPolls.count(), 1);
        QCOMPARE(rig.uvcPolls.count(), 1);
        QTRY_VERIFY(rig.hidPolls.count() >= 3);
    }

    // The main window, hidden, stops the polls of the selected device; restored, it polls at once.
    void hiddenWindowStopsThePolls()
    {
        DeviceViewModel::Delays delays = quietDelays();
        delays.firstPollMs = 1;
        delays.pollMs = 1;
        Rig rig(delays);
        QWindow window;
        window.show();
        rig.model->setRootWindow(&window);
        rig.select(kBar);
        QTRY_VERIFY(rig.controller.callsOf(QStringLiteral("getUcProfile")).size() >= 3);

        window.hide();
        QTRY_VERIFY(!window.isVisible());
        rig.controller.clearCalls();
        QTest::qWait(20);
        QVERIFY(rig.controller.calls.isEmpty());

        window.show();
        QTRY_VERIFY(rig.controller.callsOf(QStringLiteral("getUcProfile")).size() >= 3);
    }

    void thumbnailRefreshComesAgain()
    {
        DeviceViewModel::Delays delays = quietDelays();
        delays.thumbnailRefreshMs = 5;
        delays.thumbnailSpacingMs = 0;
        Rig rig(delays);
        QSignalSpy fetches(rig.model.get(), &DeviceViewModel::fetchThumbnails);
        rig.model->selectDevice(kCamera, false);
        QTRY_VERIFY(fetches.count() >= 3);
        QCOMPARE(fetches.first().first().toUInt(), 0u);
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Pending);
        const auto paused = fetches.count();
        QTest::qWait(30);
        QCOMPARE(fetches.count(), paused);
    }
};

NORVA_TEST_MAIN(TestDevicePolling)
#include "tst_devicepolling.moc"
