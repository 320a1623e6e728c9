// The end of a restart that is no update, through the view model: the device library locks the selected device for
// the restart and ends the lock when the device is back or its bound has passed. The words say where the device is on
// the USB bus (a sysfs tree of the test's own) as the lock ends, whatever the registry lists then: gone, back in its
// recovery mode, a bar without its camera part; a device back as itself, whole, ends without a word. Until they are
// read the words follow the bus through the registry's and the bus's changes.
#include "shippeddevices.h"
#include "sysfsfixture.h"
#include "testmain.h"
#include "viewmodelrig.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vmrig;
using UpgradeState = nmd::fw::UpgradeState;
namespace shipped = emu::shipped;

namespace {

// The camera back at its port in its recovery mode, as the registry lists it.
QVariantMap recoveryDetails()
{
    return {{QStringLiteral("id"), QStringLiteral("7c1a:407d-01100000")},
            {QStringLiteral("name"), QStringLiteral("Kato 280 (Recovery)")},
            {QStringLiteral("is_recovery"), true}};
}

// A logical device left without its members, kept for their return.
QVariantMap keptPlaceDetails()
{
    return {{QStringLiteral("is_pairing"), false}, {QStringLiteral("is_incomplete"), false}};
}

// The bar with its camera part at 1-2.2.
QVariantMap twoPartBarDetails()
{
    QVariantMap details = barDetails();
    details.insert(QStringLiteral("attached_id"), QStringLiteral("7c1a:407a-01220000"));
    return details;
}

// The view model over its rig, the USB bus a sysfs tree of the test's own.
struct BusRig
{
    BusRig()
    {
        rig.model->setSysfsRoot(dir.path());
        rig.controller.details.insert(kBar, twoPartBarDetails());
    }
    QTemporaryDir dir;
    emu::SysfsFixture bus{dir.path()};
    Rig rig;
};

} // namespace

class TestRestartWatch : public QObject
{
    Q_OBJECT

private slots:
    void restartEnds_data()
    {
        using Specs = QList<emu::UsbDeviceSpec>;
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("factoryReset");    // the library tells the factory reset's state
        QTest::addColumn<Specs>("onTheBus");       // the bus as the lock ends
        QTest::addColumn<QVariantMap>("listedAs"); // how the registry lists the device then; empty: not listed
        QTest::addColumn<QString>("words");

        const QString settingGone = QStringLiteral("Kato 280 did not come back from the restart of its new setting.\n"
                                                   "Kato 280 is not on the USB bus.\n"
                                                   "Plug Kato 280 in again.");
        const QString inRecovery =
            QStringLiteral("Kato 280 did not come back after its factory reset.\n"
                           "Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware "
                           "does not start.\n"
                           "To update it, choose \"Kato 280 (Recovery)\" in the device list and update it in the "
                           "dialog that opens.");
        QTest::newRow("a camera gone after a setting's restart")
            << kCamera << false << Specs{} << QVariantMap() << settingGone;
        QTest::newRow("a camera gone, its place still kept")
            << kCamera << false << Specs{} << keptPlaceDetails() << settingGone;
        QTest::newRow("a camera gone after its factory reset")
            << kCamera << true << Specs{} << QVariantMap()
            << QStringLiteral("Kato 280 did not come back after its factory reset.\n"
                              "Kato 280 is not on the USB bus.\n"
                              "Plug Kato 280 in again.");
        // However far the registry has come with the camera's return, the bus tells.
        QTest::newRow("a camera back in its recovery mode, listed")
            << kCamera << true << Specs{shipped::recoverySpec("1")} << recoveryDetails() << inRecovery;
        QTest::newRow("a camera back in its recovery mode, not yet listed")
            << kCamera << true << Specs{shipped::recoverySpec("1")} << QVariantMap() << inRecovery;
        QTest::newRow("a camera back in its recovery mode, its place kept")
            << kCamera << true << Specs{shipped::recoverySpec("1")} << keptPlaceDetails() << inRecovery;
        QTest::newRow("a camera back in its recovery mode after a setting's restart")
            << kCamera << false << Specs{shipped::recoverySpec("1")} << QVariantMap()
            << QString(inRecovery).replace(QStringLiteral("after its factory reset"),
                                           QStringLiteral("from the restart of its new setting"));
        QTest::newRow("a camera back as itself") << kCamera << true << Specs{shipped::cameraSpec("1")}
                                                 << cameraDetails() << QString();
        QTest::newRow("a camera back as itself, its details held back")
            << kCamera << true << Specs{shipped::cameraSpec("1")} << QVariantMap() << QString();
        QTest::newRow("a bar back without its camera")
            << kBar << false << Specs{shipped::barSpec("2.1")} << twoPartBarDetails()
            << QStringLiteral("Sorel QTX 2800 did not come back from the restart of its new setting.\n"
                              "Sorel QTX 2800 is listed without its camera.\n"
                              "Unplug Sorel QTX 2800 and plug it in again.");
        QTest::newRow("a bar back whole") << kBar << false
                                          << Specs{shipped::barSpec("2.1"), shipped::barCameraSpec("2.2")}
                                          << twoPartBarDetails() << QString();
        // Its parts report serial numbers of their own, the listing its camera part's.
        QVariantMap twoSerials = twoPartBarDetails();
        twoSerials.insert(QStringLiteral("serial_number"), QStringLiteral("QTX28C9"));
        QTest::newRow("a bar of two serial numbers back whole")
            << kBar << false
            << Specs{shipped::barSpec("2.1", QStringLiteral("QTX28A7")),
                     shipped::barCameraSpec("2.2", QStringLiteral("QTX28C9"))}
            << twoSerials << QString();
        QTest::newRow("a bar of two serial numbers back without its camera")
            << kBar << false << Specs{shipped::barSpec("2.1", QStringLiteral("QTX28A7"))} << twoSerials
            << QStringLiteral("Sorel QTX 2800 did not come back from the restart of its new setting.\n"
                              "Sorel QTX 2800 is listed without its camera.\n"
                              "Unplug Sorel QTX 2800 and plug it in again.");
    }

    void restartEnds()
    {
        using Specs = QList<emu::UsbDeviceSpec>;
        QFETCH(QString, id);
        QFETCH(bool, factoryReset);
        QFETCH(Specs, onTheBus);
        QFETCH(QVariantMap, listedAs);
        QFETCH(QString, words);

        BusRig bus;
        Rig& rig = bus.rig;
        // A bar is listed before its restart as after it.
        if (id == kBar && !listedAs.isEmpty())
            rig.controller.details.insert(kBar, listedAs);
        rig.select(id);
        QSignalSpy told(rig.model.get(), &DeviceViewModel::restartEndingChanged);
        emit rig.controller.deviceLockChanged(id, true);
        if (factoryReset)
            emit rig.controller.deviceStateChanged(id, nmd::DeviceState::FactoryResetting);
        QCOMPARE(rig.model->getRestartEnding(), QString());

        // As the lock ends: the factory reset's state is back to Idle first, then the device is listed as it is.
        if (factoryReset)
            emit rig.controller.deviceStateChanged(id, nmd::DeviceState::Idle);
        for (const emu::UsbDeviceSpec& spec : onTheBus)
            bus.bus.addDevice(spec);
        rig.controller.details.remove(id);
        if (!listedAs.isEmpty()) {
            rig.controller.details.insert(id, listedAs);
            rig.controller.listed = {id};
        }
        emit rig.controller.deviceLockChanged(id, false);
        QCOMPARE(rig.model->getRestartEnding(), words);
        QCOMPARE(told.count(), words.isEmpty() ? 0 : 1);
        QVERIFY(!rig.model->getIsRestarting());

        // Read: gone; the next restart starts without them.
        rig.model->dismissRestartEnding();
        QCOMPARE(rig.model->getRestartEnding(), QString());
    }

    // Past the bound the camera turns up in its recovery mode (the bus tells it before the registry lists it), leaves
    // again, and comes back as itself at another port: each change of the device list or of the USB devices has the
    // words read the bus again, and the camera back takes them away for good.
    void wordsFollowTheBus()
    {
        BusRig bus;
        Rig& rig = bus.rig;
        const emu::UsbDeviceSpec camera = shipped::cameraSpec("1");
        bus.bus.addDevice(camera);
        rig.select(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, true);
        emit rig.controller.deviceStateChanged(kCamera, nmd::DeviceState::FactoryResetting);
        bus.bus.removeDevice(camera);
        rig.controller.details.remove(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, false);
        const QString notBack = QStringLiteral("Kato 280 did not come back after its factory reset.\n");
        const QString gone = notBack + QStringLiteral("Kato 280 is not on the USB bus.\nPlug Kato 280 in again.");
        QCOMPARE(rig.model->getRestartEnding(), gone);
        QSignalSpy told(rig.model.get(), &DeviceViewModel::restartEndingChanged);

        const emu::UsbDeviceSpec recovery = shipped::recoverySpec("1");
        bus.bus.addDevice(recovery);
        emit rig.controller.usbDevicesChanged();
        QCOMPARE(rig.model->getRestartEnding(),
                 notBack
                     + QStringLiteral("Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its "
                                      "firmware does not start.\nTo update it, choose \"Kato 280 (Recovery)\" in the "
                                      "device list and update it in the dialog that opens."));
        // The registry listing it changes nothing more.
        emit rig.controller.deviceAdded(QStringLiteral("01400000"));
        QCOMPARE(told.count(), 1);

        bus.bus.removeDevice(recovery);
        emit rig.controller.deviceRemoved(QStringLiteral("01400000"), QStringLiteral("Kato 280 (Recovery)"));
        QCOMPARE(rig.model->getRestartEnding(), gone);

        const emu::UsbDeviceSpec moved = shipped::cameraSpec("4");
        bus.bus.addDevice(moved);
        emit rig.controller.deviceDetailsChanged(QStringLiteral("01400000"));
        QCOMPARE(rig.model->getRestartEnding(), QString());
        QCOMPARE(told.count(), 3);
        // Gone again later: the restart has ended with the camera back; nothing more is told of it.
        bus.bus.removeDevice(moved);
        emit rig.controller.deviceRemoved(QStringLiteral("01400000"), QStringLiteral("Kato 280"));
        QCOMPARE(rig.model->getRestartEnding(), QString());
        QCOMPARE(told.count(), 3);
    }

    // Read, the words no longer follow: the camera turning up in its recovery mode later brings none back.
    void wordsReadStayRead()
    {
        BusRig bus;
        Rig& rig = bus.rig;
        const emu::UsbDeviceSpec camera = shipped::cameraSpec("1");
        bus.bus.addDevice(camera);
        rig.select(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, true);
        bus.bus.removeDevice(camera);
        rig.controller.details.remove(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, false);
        QVERIFY(rig.model->getRestartEnding().startsWith(QLatin1String("Kato 280 did not come back")));
        rig.model->dismissRestartEnding();
        bus.bus.addDevice(shipped::recoverySpec("1"));
        emit rig.controller.usbDevicesChanged();
        emit rig.controller.deviceAdded(QStringLiteral("01400000"));
        QCOMPARE(rig.model->getRestartEnding(), QString());
    }

    // Two cameras report one serial number. The one shown restarts and is back at another port before the window
    // hears of the restart's lock: it is looked for by what the bus held as it was listed (the other camera, at port
    // 3, reporting its serial number), so the camera past the other is it, back as itself.
    void lockHeardAfterTheCameraMoved()
    {
        BusRig bus;
        Rig& rig = bus.rig;
        const emu::UsbDeviceSpec camera = shipped::cameraSpec("1");
        bus.bus.addDevice(camera);
        bus.bus.addDevice(shipped::cameraSpec("3"));
        rig.select(kCamera);
        bus.bus.removeDevice(camera);
        bus.bus.addDevice(shipped::cameraSpec("4"));
        emit rig.controller.deviceLockChanged(kCamera, true);
        rig.controller.details.remove(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, false);
        QCOMPARE(rig.model->getRestartEnding(), QString());
    }

    // A lock during a firmware upgrade is the upgrade's, and its end is the upgrade's to tell; a new restart takes the
    // words of an earlier one away.
    void onlyARestartIsTold()
    {
        BusRig bus;
        Rig& rig = bus.rig;
        rig.select(kCamera);
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Uploading);
        emit rig.controller.deviceLockChanged(kCamera, true);
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Done);
        rig.controller.details.remove(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, false);
        QCOMPARE(rig.model->getRestartEnding(), QString());

        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::None);
        rig.controller.details.insert(kCamera, cameraDetails());
        rig.model->selectDevice(kCamera, true);
        emit rig.controller.deviceLockChanged(kCamera, true);
        rig.controller.details.remove(kCamera);
        emit rig.controller.deviceLockChanged(kCamera, false);
        QVERIFY(rig.model->getRestartEnding().startsWith(QLatin1String("Kato 280 did not come back")));
        bus.bus.addDevice(shipped::cameraSpec("1"));
        rig.controller.details.insert(kCamera, cameraDetails());
        rig.controller.listed = {kCamera};
        rig.model->selectDevice(kCamera, true);
        emit rig.controller.deviceLockChanged(kCamera, true);
        QCOMPARE(rig.model->getRestartEnding(), QString());
        emit rig.controller.deviceLockChanged(kCamera, false);
        QCOMPARE(rig.model->getRestartEnding(), QString());
    }
};

NORVA_TEST_GUILESS_MAIN(TestRestartWatch)
#include "tst_restartwatch.moc"
