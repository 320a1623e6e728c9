// The upgrade dialog of a device in recovery (the device library's own upgrade) meeting what a user meets, each
// followed to its end over norva-emulated-app: the failure's words keep the library's and say, below them, where the
// device is now and its way back; a "try again" as told never writes a bar's own image while its camera is away; a
// stall is a notice while the upgrade goes on, and a second start meanwhile is refused in words. Afterwards the way
// back works, and Exit asks nothing.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

using namespace apptest;

namespace {

const QByteArray kRecoveryCameraImage = QByteArray("camera image 7.2 ").repeated(900);
const QString kBar = QStringLiteral("Sorel QTX 2800");
const QString kBarGone = QStringLiteral("Sorel QTX 2800 is not on the USB bus.\\nPlug Sorel QTX 2800 in again.");
const QString kCameraGone = QStringLiteral("Kato 280 is not on the USB bus.\\nPlug Kato 280 in again.");
const QString kBarCameraGone = QStringLiteral("Sorel QTX 2800 is listed without its camera.\\nUnplug Sorel QTX 2800 and "
                                              "plug it in again.");
const QString kStallNotice = QStringLiteral("The firmware update has made no progress for over a minute. It goes on: "
                                            "leave the device plugged in and wait for its end here.");

// The device of `machine` with `entries` added to it (a bar's to its camera part when `cameraPart`).
QJsonObject withDeviceEntries(QJsonObject machine, const QJsonObject& entries, bool cameraPart)
{
    const QString kind = machine.contains(QStringLiteral("bars")) && !machine.value(QStringLiteral("bars")).toArray().isEmpty()
                             ? QStringLiteral("bars")
                             : QStringLiteral("cameras");
    QJsonObject device = machine.value(kind).toArray().first().toObject();
    QJsonObject target = cameraPart ? device.value(QStringLiteral("camera")).toObject() : device;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        target.insert(it.key(), it.value());
    if (cameraPart)
        device.insert(QStringLiteral("camera"), target);
    else
        device = target;
    machine.insert(kind, QJsonArray{device});
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    return machine;
}

// Starts the window over `machine` with the bar's bundle or the camera's image beside it, selects its one device and
// returns its id; `file` is the firmware's path.
QString startAndSelect(App& app, bool bar, QString* file)
{
    QString id;
    if (bar) {
        id = startWindowWithABundle(app, file);
    } else {
        QFile image(app.path(QStringLiteral("camera.bin")));
        if (!image.open(QIODevice::WriteOnly) || image.write(kRecoveryCameraImage) != kRecoveryCameraImage.size())
            return {};
        *file = image.fileName();
        image.close();
        app.start({});
        QStringList devices;
        if (!app.waitFor(QStringLiteral("ready")) || !app.waitForDevices(1, &devices))
            return {};
        id = devices.constFirst().section(u' ', 0, 0);
    }
    if (id.isEmpty())
        return {};
    const bool selected = norvatest::waitFor(
        [&] { return app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")) == QStringLiteral("ok select ") + id; });
    return selected ? id : QString();
}

// Starts the window as startAndSelect() does and its device's upgrade, whose command goes into `upgrade`; returns the
// device's id, empty when a step failed.
QString startUpgrade(App& app, bool bar, QString* upgrade)
{
    QString file;
    const QString id = startAndSelect(app, bar, &file);
    if (id.isEmpty())
        return {};
    *upgrade = QStringLiteral("upgrade %1 %2").arg(id, file);
    return app.ask(*upgrade, QStringLiteral("ok upgrade")) == QStringLiteral("ok upgrade") ? id : QString();
}

// The dialog's failure text once the upgrade has failed and the registry has caught up with the bus (a device unplugged
// as it failed leaves the list a moment after): `words` (any of the library's when empty), then `place`; else the
// last text shown.
QString failureShown(App& app, const QString& id, const QString& place, const QString& words = {})
{
    QStringList taken;
    if (!app.waitFor(QStringLiteral("upgrade %1 failed").arg(id), &taken))
        return QStringLiteral("(no failure) ") + app.errors().right(3000);
    const QString tail = QStringLiteral("\\n") + place;
    QString shown;
    const auto read = [&shown](const QStringList& lines) {
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("upgrade shown ")))
                shown = line.mid(14);
        }
    };
    const auto told = [&] {
        return shown.endsWith(tail) && shown.size() > tail.size() && (words.isEmpty() || shown == words + tail);
    };
    read(taken);
    // A bar's camera stage tells its camera's failure, then its own.
    while (!told() && app.waitFor(QStringLiteral("upgrade shown "), &taken))
        read(taken);
    return shown;
}

// Exit asks nothing and ends the program with 0; what became of the devices, as the machine reports it.
QStringList exitAndReport(App& app)
{
    if (app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")) != QLatin1String("ok press exitMenuItem"))
        return {QStringLiteral("(Exit not pressed)")};
    if (!app.waitForEnd() || app.exitCode() != 0)
        return {QStringLiteral("(Exit did not end the program with 0)")};
    return app.lines();
}

} // namespace

class TestEmulatedRecoveryEnds : public QObject
{
    Q_OBJECT

private slots:
    void replugDuringTheUpgrade_data();
    void replugDuringTheUpgrade();
    void barCameraStaysAway();
    void dfuUtilHangs();
};

void TestEmulatedRecoveryEnds::replugDuringTheUpgrade_data()
{
    QTest::addColumn<bool>("bar");           // a bar of two parts, else a lone camera
    QTest::addColumn<QString>("stallsOnce"); // the camera's (a bar's camera part's) moment, held until it is unplugged
    QTest::addColumn<QString>("words");      // the library's words, first in the dialog's failure ("": its own)
    QTest::addColumn<QString>("place");      // what follows them
    // A bar's words are its camera's, or the bar's own after them ("Couldn't complete camera upgrade. Please try
    // again."), as the unplug reaches the bar's part before or after its camera's failure; the camera's own words for
    // an upload cut short depend on where it was cut.
    QTest::newRow("bar, camera's upload") << true << QStringLiteral("upload") << QString() << kBarGone;
    QTest::newRow("bar, camera's install") << true << QStringLiteral("install") << QString() << kBarGone;
    QTest::newRow("camera, upload") << false << QStringLiteral("upload") << QString() << kCameraGone;
    QTest::newRow("camera, install") << false << QStringLiteral("install")
                                     << QStringLiteral("Error during firmware install") << kCameraGone;
}

// Unplugged while its (camera's) image goes in: the failure names the device, not on the bus, and its replug; plugged
// in again, the same upgrade runs to its end, and Exit asks nothing.
void TestEmulatedRecoveryEnds::replugDuringTheUpgrade()
{
    QFETCH(bool, bar);
    QFETCH(QString, stallsOnce);
    QFETCH(QString, words);
    QFETCH(QString, place);
    const QJsonObject machine = withDeviceEntries(bar ? stallablePairedBar(false) : stallableKato(false),
                                                  {{QStringLiteral("stallsOnce"), stallsOnce}}, bar);
    App app(machine);
    QString upgrade;
    const QString id = startUpgrade(app, bar, &upgrade);
    QVERIFY2(!id.isEmpty(), qPrintable(app.errors().right(3000)));
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 state %2")
                             .arg(id, stallsOnce == QLatin1String("upload") ? "Uploading" : "Installing")),
             qPrintable(app.errors().right(3000)));
    const QString unplugged = bar ? QStringLiteral("bar") : QStringLiteral("camera");
    QCOMPARE(app.ask(QStringLiteral("unplug ") + unplugged, QStringLiteral("ok unplug")),
             QStringLiteral("ok unplug ") + unplugged);
    const QString shown = failureShown(app, id, place, words);
    QVERIFY2(shown.endsWith(QStringLiteral("\\n") + place) && !shown.startsWith(place)
                 && (words.isEmpty() || shown == words + QStringLiteral("\\n") + place),
             qPrintable(shown));

    // The way back: plugged in again, the same upgrade runs to its end.
    QCOMPARE(app.ask(QStringLiteral("plug ") + unplugged, QStringLiteral("ok plug")), QStringLiteral("ok plug ") + unplugged);
    QStringList devices;
    QVERIFY2(norvatest::waitFor([&] {
                 return app.devices().size() == 1
                        && app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")) == QStringLiteral("ok select ") + id
                        && app.cameraState() == QStringLiteral("Rendering");
             }),
             qPrintable(app.errors().right(2000)));
    QCOMPARE(app.ask(upgrade, QStringLiteral("ok upgrade")), QStringLiteral("ok upgrade"));
    QStringList ending;
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 device Idle").arg(id), &ending), qPrintable(app.errors().right(3000)));
    QVERIFY2(app.waitForAny({QStringLiteral("upgrade %1 completed").arg(id), QStringLiteral("upgrade %1 failed").arg(id)},
                            &ending),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(ending.constLast(), QStringLiteral("upgrade %1 completed").arg(id));
    const QStringList report = exitAndReport(app);
    QVERIFY2(report.filter(QRegularExpression(QStringLiteral("^device (bar/)?camera attached"))).size() == 1,
             qPrintable(report.join(u'\n')));
}

// The bar's camera part stays away after its install: the failure says so, naming the bar to plug in again. Tried
// again as told, without that, the upgrade is refused with the same way back, and nothing reaches the bar's own side:
// no DFU command, no dfu-util. Plugged in again, the bar is back with its camera.
void TestEmulatedRecoveryEnds::barCameraStaysAway()
{
    QJsonObject machine =
        withDeviceEntries(stallablePairedBar(false), {{QStringLiteral("staysAwayAfterRestart"), true}}, true);
    App app(machine);
    QString upgrade;
    const QString id = startUpgrade(app, true, &upgrade);
    QVERIFY2(!id.isEmpty(), qPrintable(app.errors().right(3000)));
    const QString cameraStage = QStringLiteral("Couldn't complete camera upgrade. Please try again.");
    QCOMPARE(failureShown(app, id, kBarCameraGone, cameraStage), cameraStage + QStringLiteral("\\n") + kBarCameraGone);

    QCOMPARE(app.ask(upgrade, QStringLiteral("ok upgrade")), QStringLiteral("ok upgrade"));
    const QString refused =
        QStringLiteral("The camera of the bar has not come back since it restarted: nothing was sent to the bar.");
    QCOMPARE(failureShown(app, id, kBarCameraGone, refused), refused + QStringLiteral("\\n") + kBarCameraGone);

    QCOMPARE(app.ask(QStringLiteral("unplug bar"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug bar"));
    QCOMPARE(app.ask(QStringLiteral("plug bar"), QStringLiteral("ok plug")), QStringLiteral("ok plug bar"));
    QVERIFY2(norvatest::waitFor([&] {
                 return app.devices() == QStringList{id + QStringLiteral(" bar")}
                        && app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")) == QStringLiteral("ok select ") + id
                        && app.cameraState() == QStringLiteral("Rendering");
             }),
             qPrintable(app.errors().right(2000)));
    const QStringList report = exitAndReport(app);
    QVERIFY2(report.contains(QStringLiteral("dfu-image -")) && report.contains(QStringLiteral("dfu-util-end -"))
                 && report.contains(QStringLiteral("device bar attached")),
             qPrintable(report.join(u'\n')));
}

// dfu-util stands still with the bar in its bootloader: the dialog tells a stall as a notice while the upgrade goes
// on, a second start is refused in words, and the upgrade's own end (its transfer bound) tells where the bar waits
// and its way back.
void TestEmulatedRecoveryEnds::dfuUtilHangs()
{
    QJsonObject machine = withDeviceEntries(stallablePairedBar(false), {}, false);
    machine.insert(QStringLiteral("dfuDownload"), QStringLiteral("hangs"));
    machine.insert(QStringLiteral("upgradeStallMs"), 1500);
    machine.insert(QStringLiteral("barTransferWaitMs"), 12000);
    App app(machine);
    QString upgrade;
    const QString id = startUpgrade(app, true, &upgrade);
    QVERIFY2(!id.isEmpty(), qPrintable(app.errors().right(3000)));
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("upgrade notice ") + kStallNotice, QStringLiteral("upgrade %1 failed").arg(id)},
                            &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(), QStringLiteral("upgrade notice ") + kStallNotice);
    QStringList running = taken;

    // A second start meanwhile: refused, in words the dialog shows.
    app.send(upgrade);
    QVERIFY2(app.waitForAny({QStringLiteral("upgrade %1 refused").arg(id), QStringLiteral("upgrade %1 failed").arg(id)},
                            &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(), QStringLiteral("upgrade %1 refused").arg(id));
    // Neither the stall nor the refusal is an end: nothing failed, nothing shown as a failure.
    running += taken;
    QCOMPARE(running.filter(QRegularExpression(QStringLiteral("^upgrade (shown|%1 failed)").arg(id))), QStringList());
    QVERIFY2(taken.contains(QStringLiteral("upgrade notice The firmware update of %1 is already running: wait for its "
                                           "end, then start the update again.")
                                .arg(kBar)),
             qPrintable(taken.join(u'\n')));

    // The end comes from the upgrade: where the bar waits, and its way back from the window.
    const QString waits =
        QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as \"Bar in DFU bootloader mode (USB "
                       "port 1-2.1)\") until it is updated again.\\nTo update it again: choose Update Bar (USB port "
                       "1-2.1) on the notice at the top of the window, then Browse for the bundle, and Start Upgrade.");
    const QString timedOut =
        QStringLiteral("Firmware upload timed out after 12 seconds. Please power cycle the device and try again.");
    QCOMPARE(failureShown(app, id, waits, timedOut), timedOut + QStringLiteral("\\n") + waits);
    const QStringList report = exitAndReport(app);
    QVERIFY2(report.contains(QStringLiteral("device bar bootloader")), qPrintable(report.join(u'\n')));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedRecoveryEnds)
#include "tst_emulatedrecoveryends.moc"
