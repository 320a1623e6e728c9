// The end of a restart that is no update, through the view model: the device library locks the selected device for
// the restart, may tell that a part of it did not come back within the restart's bound, and ends the lock. The words
// say where the device is as the lock ends (the registry's devices as listed then): gone, back in its recovery mode,
// a bar's camera gone beside its bar; a device back as itself ends without a word.
#include "testmain.h"
#include "viewmodelrig.h"

#include <QSignalSpy>
#include <QTest>

using namespace vmrig;
using UpgradeState = nmd::fw::UpgradeState;

namespace {

const QString kCameraUsbId = QStringLiteral("7c1a:407b-01100000");
const QString kBarCameraUsbId = QStringLiteral("7c1a:407a-01220000");

// The camera back at its port in its recovery mode: its boot loader's product, its serial number.
QVariantMap recoveryDetails()
{
    return {{QStringLiteral("id"), QStringLiteral("7c1a:40a0-01100000")},
            {QStringLiteral("name"), QStringLiteral("Kato 280 (Recovery)")},
            {QStringLiteral("serial_number"), QStringLiteral("KT280A1")},
            {QStringLiteral("is_recovery"), true}};
}

// A logical device left without its members, kept for their return: no device on the bus.
QVariantMap keptPlaceDetails()
{
    return {{QStringLiteral("is_pairing"), false}, {QStringLiteral("is_incomplete"), false}};
}

QVariantMap barWithoutItsCamera()
{
    QVariantMap details = barDetails(QString());
    return details;
}

} // namespace

class TestRestartWatch : public QObject
{
    Q_OBJECT

private slots:
    void restartEnds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("factoryReset");    // the library tells the factory reset's state
        QTest::addColumn<QString>("notBack");      // the part the library tells not back; "" none
        QTest::addColumn<QVariantMap>("listedAs"); // how the device is listed as its lock ends; empty: not listed
        QTest::addColumn<QString>("words");

        const QString settingGone = QStringLiteral("Kato 280 did not come back from the restart of its new setting.\n"
                                                   "Kato 280 is not on the USB bus.\n"
                                                   "Unplug Kato 280 and plug it in again.");
        QTest::newRow("a camera gone after a setting's restart")
            << kCamera << false << kCameraUsbId << QVariantMap() << settingGone;
        QTest::newRow("a camera gone, its place still kept")
            << kCamera << false << kCameraUsbId << keptPlaceDetails() << settingGone;
        QTest::newRow("a camera gone after its factory reset")
            << kCamera << true << kCameraUsbId << QVariantMap()
            << QStringLiteral("Kato 280 did not come back after its factory reset.\n"
                              "Kato 280 is not on the USB bus.\n"
                              "Unplug Kato 280 and plug it in again.");
        QTest::newRow("a camera back in its recovery mode")
            << kCamera << true << QString() << recoveryDetails()
            << QStringLiteral("Kato 280 did not come back after its factory reset.\n"
                              "Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its "
                              "firmware does not start.\n"
                              "To update it, choose \"Kato 280 (Recovery)\" in the device list and update it in "
                              "the dialog that opens.");
        QTest::newRow("a camera back as itself") << kCamera << true << QString() << cameraDetails() << QString();
        QTest::newRow("a bar's camera gone beside its bar")
            << kBar << false << kBarCameraUsbId << barWithoutItsCamera()
            << QStringLiteral("The camera of Sorel QTX 2800 did not come back from the restart of its new setting.\n"
                              "The camera of Sorel QTX 2800 is not on the USB bus.\n"
                              "Unplug Sorel QTX 2800 and plug it in again.");
        QTest::newRow("a bar back whole") << kBar << false << QString() << barDetails() << QString();
    }

    void restartEnds()
    {
        QFETCH(QString, id);
        QFETCH(bool, factoryReset);
        QFETCH(QString, notBack);
        QFETCH(QVariantMap, listedAs);
        QFETCH(QString, words);

        Rig rig;
        rig.select(id);
        QSignalSpy told(rig.model.get(), &DeviceViewModel::restartEndingChanged);
        emit rig.controller.deviceLockChanged(id, true);
        if (factoryReset)
            emit rig.controller.deviceStateChanged(id, nmd::DeviceState::FactoryResetting);
        if (!notBack.isEmpty())
            emit rig.controller.restartNotBack(id, notBack);
        // Another device's news is not this one's.
        emit rig.controller.restartNotBack(id == kBar ? kCamera : kBar, QStringLiteral("7c1a:4074-01300000"));
        QCOMPARE(rig.model->getRestartEnding(), QString());

        // As the lock ends: the factory reset's state is back to Idle first, then the device is listed as it is.
        if (factoryReset)
            emit rig.controller.deviceStateChanged(id, nmd::DeviceState::Idle);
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

    // A lock during a firmware upgrade is the upgrade's, and its end is the upgrade's to tell; a new restart takes the
    // words of an earlier one away.
    void onlyARestartIsTold()
    {
        Rig rig;
        rig.select(kCamera);
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Uploading);
        emit rig.controller.deviceLockChanged(kCamera, true);
        emit rig.controller.restartNotBack(kCamera, kCameraUsbId);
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
