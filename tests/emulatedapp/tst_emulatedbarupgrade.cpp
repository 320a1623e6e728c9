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

namespace {

// The example bundle written as "bar.pfa" in `app`'s folder, its bundles unpacked into its own "tmp": its path ("" when
// it cannot be written).
QString writeBarBundle(App& app)
{
    QDir().mkpath(app.path(QStringLiteral("tmp")));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile bundle(app.path(QStringLiteral("bar.pfa")));
    if (!bundle.open(QIODevice::WriteOnly) || bundle.write(testkit::exampleBundle().archive()) <= 0)
        return {};
    return bundle.fileName();
}

} // namespace

class TestEmulatedBarUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void updateEndsWhenTheBarIsBack_data();
    void updateEndsWhenTheBarIsBack();
    void twoBarsOfOneSerialNumber();
    void onlyTheChosenBarIsWritten_data();
    void onlyTheChosenBarIsWritten();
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
    const QString bundle = writeBarBundle(app);
    QVERIFY(!bundle.isEmpty());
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

    QCOMPARE(app.ask(QStringLiteral("update bar 01210000 ") + bundle, QStringLiteral("ok update")),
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

namespace {

// Two bars whose parts all report one serial number: "bar" (listed first, 01210000) behind the hub at port 2 and
// "second" (01310000) at port 3. `awayCamera` names the bar whose camera part stays away after its install.
QJsonObject twoBarsOfOneSerial(const QString& awayCamera)
{
    QJsonArray bars;
    for (const auto& [name, location] : {std::pair{QStringLiteral("bar"), QStringLiteral("2")},
                                         std::pair{QStringLiteral("second"), QStringLiteral("3")}}) {
        QJsonObject bar = device(name, QStringLiteral("7c1a"), QStringLiteral("4074"), QStringLiteral("QTX28B1"),
                                 location);
        bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                         {QStringLiteral("serial"), QStringLiteral("QTX28B1")},
                                                         {QStringLiteral("staysAwayAfterRestart"), name == awayCamera}});
        bars.append(bar);
    }
    QJsonObject machine = scenario({}, {});
    machine.insert(QStringLiteral("bars"), bars);
    machine.insert(QStringLiteral("reportAtEnd"), true);
    return machine;
}

} // namespace

void TestEmulatedBarUpgrade::onlyTheChosenBarIsWritten_data()
{
    QTest::addColumn<bool>("commandLine"); // else the window's update (the Settings tab's, the Firmware tab's)
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("chosenId");
    QTest::addColumn<bool>("cameraStaysAway");
    const QString first = QStringLiteral("bar");
    const QString second = QStringLiteral("second");
    const QString firstId = QStringLiteral("01210000");
    const QString secondId = QStringLiteral("01310000");
    QTest::newRow("window, the bar listed second") << false << second << secondId << false;
    QTest::newRow("window, the bar listed first") << false << first << firstId << false;
    QTest::newRow("command line, the bar listed second") << true << second << secondId << false;
    QTest::newRow("window, the first bar's camera away") << false << first << firstId << true;
    QTest::newRow("command line, the first bar's camera away") << true << first << firstId << true;
    QTest::newRow("window, the second bar's camera away") << false << second << secondId << true;
}

// Whichever of two bars of one serial number is chosen takes the whole update, camera image and DFU stage, and the
// other takes nothing. A chosen bar whose camera part stays away fails its update, told as not back: the other bar,
// listed whole under the same serial number, is never taken for it.
void TestEmulatedBarUpgrade::onlyTheChosenBarIsWritten()
{
    QFETCH(bool, commandLine);
    QFETCH(QString, chosen);
    QFETCH(QString, chosenId);
    QFETCH(bool, cameraStaysAway);
    const QString other = chosen == QLatin1String("bar") ? QStringLiteral("second") : QStringLiteral("bar");
    QJsonObject machine = twoBarsOfOneSerial(cameraStaysAway ? chosen : QString());
    if (cameraStaysAway) {
        // The camera's return is waited for a second and a half, and the bar's as long: the camera part does not
        // come back within the hour.
        machine.insert(QStringLiteral("cameraReturnMs"), 1500);
        machine.insert(QStringLiteral("barReturnPolls"), 75);
    }
    machine.insert(QStringLiteral("registeredAtStart"), commandLine);
    App app(machine);
    const QString bundle = writeBarBundle(app);
    QVERIFY(!bundle.isEmpty());

    if (commandLine) {
        app.start({QStringLiteral("--update-firmware"), bundle, QStringLiteral("--device-id"), chosenId});
        QCOMPARE(app.finish(), cameraStaysAway ? 1 : 0);
    } else {
        app.start({});
        QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
        QStringList devices;
        QVERIFY2(norvatest::waitFor([&] {
                     devices = app.devices();
                     return devices == QStringList{QStringLiteral("01210000 bar"), QStringLiteral("01310000 bar")};
                 }),
                 qPrintable(devices.join(u'\n')));
        QCOMPARE(app.ask(QStringLiteral("update bar %1 %2").arg(chosenId, bundle), QStringLiteral("ok update")),
                 QStringLiteral("ok update"));
        QStringList taken;
        QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                 qPrintable(app.errors().right(3000)));
        QCOMPARE(taken.constLast().section(u' ', 0, 1),
                 cameraStaysAway ? QStringLiteral("update failed") : QStringLiteral("update complete"));
        QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
                 QStringLiteral("ok press exitMenuItem"));
        QVERIFY2(app.waitForEnd(), "Exit did not end the program");
        QCOMPARE(app.exitCode(), 0);
    }
    const QStringList report = app.lines();
    const QString image = QString::fromLatin1(testkit::sha256Hex(QByteArray("camera image, wide lens ").repeated(170)));
    // The other bar: as it was, its camera part never sent an image, the bar never sent to its bootloader.
    QCOMPARE(reportOf(report, other), (QStringList{QStringLiteral("device %1 attached").arg(other),
                                                   QStringLiteral("device %1/camera attached installs 0 image -").arg(other)}));
    // The chosen bar: its camera part's image, then (its camera back) its own stage, once.
    const QStringList mine = reportOf(report, chosen);
    QVERIFY2(mine.contains(QStringLiteral("device %1/camera %2 installs 1 image %3")
                               .arg(chosen, cameraStaysAway ? QStringLiteral("away") : QStringLiteral("attached"), image)),
             qPrintable(mine.join(u'\n')));
    QCOMPARE(mine.filter(QStringLiteral("write %1 upgrade 0301").arg(chosen)).size(), cameraStaysAway ? 0 : 1);
    if (cameraStaysAway) {
        // Told as not back, never as complete.
        const QString told = commandLine ? app.errors() : QString::fromUtf8([&] {
            QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        }());
        QVERIFY2(!told.contains(QLatin1String("Bar update completed successfully")), qPrintable(told.right(3000)));
        QVERIFY2(told.contains(QLatin1String("did not come back")) || told.contains(QLatin1String("did not restart")),
                 qPrintable(told.right(3000)));
    }
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedBarUpgrade)
#include "tst_emulatedbarupgrade.moc"
