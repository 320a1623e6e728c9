// A bar's update end to end over norva-emulated-app: the camera stage, the bar through its DFU bootloader (its camera
// part off with it), and the end of the update once the bar and its camera are back. Through the upgrade dialog of a
// device in recovery (the device library's own upgrade and its session, with the library's own waits): within
// seconds, never the install's time-out of minutes (a session that did not end would outlast the test's wait);
// through the Settings tab's "Upgrade Firmware" (the firmware update manager) as well. The device is usable again:
// listed, Idle, its picture back; Exit then quits at once, with 0. The upgrade dialog's session ends before the bar's
// wait for its image to be applied (set longer than the test): the picture comes back once the device's details are
// no longer withheld, without that wait's end and the selection made again after it.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QRegularExpression>

using namespace apptest;

class TestEmulatedBarUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void updateEndsWhenTheBarIsBack_data();
    void updateEndsWhenTheBarIsBack();
    void twoBarsOfOneSerialNumber();
};

void TestEmulatedBarUpgrade::updateEndsWhenTheBarIsBack_data()
{
    QTest::addColumn<bool>("settingsTab"); // else the recovery dialog's upgrade
    QTest::addColumn<bool>("withCamera");
    QTest::newRow("recovery dialog, bar with its camera") << false << true;
    QTest::newRow("recovery dialog, bar alone") << false << false;
    QTest::newRow("Settings tab, bar with its camera") << true << true;
    QTest::newRow("Settings tab, bar alone") << true << false;
}

void TestEmulatedBarUpgrade::updateEndsWhenTheBarIsBack()
{
    QFETCH(bool, settingsTab);
    QFETCH(bool, withCamera);
    QJsonObject machine = stallablePairedBar(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    if (!withCamera) {
        // The audio-only model: a bar that has no camera.
        QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4060"),
                                 QStringLiteral("QSX25B1"), QStringLiteral("2"));
        machine.insert(QStringLiteral("bars"), QJsonArray{bar});
    }
    machine.insert(QStringLiteral("reportAtEnd"), true);
    if (!settingsTab)
        machine.insert(QStringLiteral("barApplyWaitMs"), 3600 * 1000);
    App app(machine);
    QString firmware;
    const QString id = startWindowWithABundle(app, &firmware);
    if (id.isEmpty())
        return;
    QCOMPARE(app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")), QStringLiteral("ok select ") + id);
    QString state;
    if (withCamera)
        QVERIFY2(app.waitForCameraState(QStringLiteral("Rendering"), &state), qPrintable(state));

    if (settingsTab) {
        QCOMPARE(app.ask(QStringLiteral("update bar %1 %2").arg(id, firmware), QStringLiteral("ok update")),
                 QStringLiteral("ok update"));
        QStringList taken;
        QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                 qPrintable(app.errors()));
        QCOMPARE(taken.constLast(), QStringLiteral("update complete"));
    } else {
        QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, firmware), QStringLiteral("ok upgrade")),
                 QStringLiteral("ok upgrade"));
        QStringList taken;
        QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 device Idle").arg(id), &taken), qPrintable(app.errors()));
        // The camera's install is no completion: the upgrade completes only after the device left its upgrading state.
        QCOMPARE(taken.filter(QStringLiteral("upgrade %1 completed").arg(id)), QStringList());
        if (withCamera)
            QVERIFY2(taken.contains(QStringLiteral("upgrade %1 installed").arg(id)), qPrintable(taken.join(u'\n')));
        // The session's end: the bar's own stage went through its bootloader, and it ended as completed, never
        // failed.
        QStringList ending;
        QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 completed").arg(id), &ending), qPrintable(ending.join(u'\n')));
        taken += ending;
        const QStringList upgrade = taken.filter(QRegularExpression(QStringLiteral("^upgrade ")));
        QCOMPARE(upgrade.filter(QStringLiteral(" failed")), QStringList());
        const qsizetype blackboxed = upgrade.indexOf(QStringLiteral("upgrade %1 state Blackboxed").arg(id));
        QVERIFY2(blackboxed > upgrade.indexOf(QStringLiteral("upgrade %1 state StartingDFUMode").arg(id)),
                 qPrintable(upgrade.join(u'\n')));
        QVERIFY2(blackboxed > 0 && upgrade.indexOf(QStringLiteral("upgrade %1 device Idle").arg(id)) > blackboxed,
                 qPrintable(upgrade.join(u'\n')));
    }

    // Usable again: listed with what it is, its picture back, and Exit asks nothing.
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors()));
    QCOMPARE(devices, QStringList{id + QStringLiteral(" bar")});
    if (withCamera)
        QVERIFY2(app.waitForCameraState(QStringLiteral("Rendering"), &state), qPrintable(state));
    QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press exitMenuItem"));
    QVERIFY2(app.waitForEnd(), "Exit did not end the program");
    QCOMPARE(app.exitCode(), 0);
    const QStringList report = app.lines();
    QVERIFY2(report.contains(QStringLiteral("device bar attached")), qPrintable(report.join(u'\n')));
    if (withCamera)
        QVERIFY2(report.contains(QStringLiteral("device bar/camera attached installs 1 image %1")
                                     .arg(QString::fromLatin1(testkit::sha256Hex(
                                         QByteArray("camera image, wide lens ").repeated(170))))),
                 qPrintable(report.join(u'\n')));
    QVERIFY2(!report.contains(QStringLiteral("dfu-image -")), qPrintable(report.join(u'\n')));
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY2(!logged.contains(QLatin1String("A device failed to connect after upgrade")), qPrintable(logged.right(3000)));
    QVERIFY2(messages(logged).contains(QStringLiteral("Quit: the user quit the program")), qPrintable(logged.right(3000)));
}

// Two bars whose parts all report one serial number, each behind its own hub: listed as two bars, each whole, and so
// again after the first one's update (the Settings tab's) has brought it back.
void TestEmulatedBarUpgrade::twoBarsOfOneSerialNumber()
{
    QJsonObject machine = stallablePairedBar(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    QJsonObject second = device(QStringLiteral("second"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                QStringLiteral("QTX28B1"), QStringLiteral("3"));
    second.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                        {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    QJsonArray bars = machine.value(QStringLiteral("bars")).toArray();
    bars.append(second);
    machine.insert(QStringLiteral("bars"), bars);
    App app(machine);
    QDir().mkpath(app.path(QStringLiteral("tmp")));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile bundle(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(bundle.open(QIODevice::WriteOnly) && bundle.write(testkit::exampleBundle().archive()) > 0);
    bundle.close();
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    const QStringList twoBars{QStringLiteral("01210000 bar"), QStringLiteral("01310000 bar")};
    QStringList devices;
    // Each bar whole: its camera part never listed on its own.
    const auto listedAsTwoBars = [&] {
        return norvatest::waitFor([&] {
            devices = app.devices();
            return devices == twoBars;
        });
    };
    QVERIFY2(listedAsTwoBars(), qPrintable(devices.join(u'\n')));

    QCOMPARE(app.ask(QStringLiteral("update bar 01210000 ") + bundle.fileName(), QStringLiteral("ok update")),
             QStringLiteral("ok update"));
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
             qPrintable(app.errors()));
    QCOMPARE(taken.constLast(), QStringLiteral("update complete"));
    QVERIFY2(listedAsTwoBars(), qPrintable(devices.join(u'\n')));
    QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press exitMenuItem"));
    QVERIFY2(app.waitForEnd(), "Exit did not end the program");
    QCOMPARE(app.exitCode(), 0);
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedBarUpgrade)
#include "tst_emulatedbarupgrade.moc"
