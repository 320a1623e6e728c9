// A lone camera's update through the firmware update manager (the Settings tab's "Upgrade Firmware", the Firmware
// tab), the camera unplugged and plugged in again at a moment of its update: between the camera's start and its
// upload, during its upload, during its install. The update ends at once with its outcome in words that name the
// camera and say what to do, the same update runs to its end once the camera is back, and Exit asks nothing.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"
#include "updatedevices.h"

using namespace apptest;

namespace {

const QByteArray kReplugImage = QByteArray("camera image 7.2 ").repeated(900); // 30 data reports

const QString kUnplugged = QStringLiteral("Kato 280 did not take its new firmware (it was unplugged, or stopped "
                                          "answering).");
// Unplugged in its install, it held its whole image: the words do not say it did not take it.
const QString kCutInItsInstall = QStringLiteral("Kato 280 was cut off while it installed its new firmware (it was "
                                                "unplugged, or stopped answering).");
// Where it is once it has failed, read from the bus, and what to do.
const QStringList kUnpluggedPlace{
    QStringLiteral("Kato 280 is not on the USB bus."),
    QStringLiteral("Plug Kato 280 in again."),
    QStringLiteral("Then start the update again."),
};

} // namespace

class TestEmulatedCameraEnds : public QObject
{
    Q_OBJECT

private slots:
    void replugDuringTheUpdate_data();
    void replugDuringTheUpdate();
    void unplugOnTheCommandLine();
    void refusedStartInTheWindow();
    void backWithTheVersionItHolds_data();
    void backWithTheVersionItHolds();
};

// The moments are held: the first update's upload by the updater itself, or by the camera the first time it is
// plugged (its upload's second data report, its install at 40 %).
void TestEmulatedCameraEnds::replugDuringTheUpdate_data()
{
    QTest::addColumn<QString>("stallsOnce"); // the camera's switch; "send": the updater holds its upload
    QTest::addColumn<QString>("reached");    // the console's line that shows the moment
    QTest::addColumn<int>("times");          // its occurrence
    QTest::newRow("before the upload") << QStringLiteral("send") << QStringLiteral("update camera 2 Transferring") << 1;
    QTest::newRow("camera's upload") << QStringLiteral("upload") << QStringLiteral("update camera 2 Transferring") << 2;
    QTest::newRow("camera's install") << QStringLiteral("install") << QStringLiteral("update camera 3 Installing") << 1;
}

void TestEmulatedCameraEnds::replugDuringTheUpdate()
{
    QFETCH(QString, stallsOnce);
    QFETCH(QString, reached);
    QFETCH(int, times);
    QJsonObject machine = stallableKato(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    if (stallsOnce == QLatin1String("send")) {
        machine.insert(QStringLiteral("cameraSendHeldOnce"), true);
    } else {
        QJsonObject camera = machine.value(QStringLiteral("cameras")).toArray().first().toObject();
        camera.insert(QStringLiteral("stallsOnce"), stallsOnce);
        machine.insert(QStringLiteral("cameras"), QJsonArray{camera});
    }
    App app(machine);
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(kReplugImage), kReplugImage.size());
    firmware.close();
    app.start({});
    QStringList devices;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &devices), qPrintable(app.errors()));
    const QString id = devices.constFirst().section(u' ', 0, 0);
    const QString update = QStringLiteral("update camera %1 %2").arg(id, firmware.fileName());
    QCOMPARE(app.ask(update, QStringLiteral("ok update")), QStringLiteral("ok update"));
    for (int time = 0; time < times; ++time)
        QVERIFY2(app.waitFor(reached), qPrintable(app.errors().right(3000)));
    // Held there: a second start is refused with words the Firmware tab shows, and the first goes on.
    QCOMPARE(app.ask(update, QStringLiteral("ok update")), QStringLiteral("ok update"));
    const QString refused = QStringLiteral("The firmware update of Kato 280 is already running: wait for its end, then "
                                           "start the update again.");
    QVERIFY2(norvatest::waitFor([&] {
                 return app.text(QStringLiteral("cameraUpdateStatusText")).section(u' ', 1) == refused;
             }),
             qPrintable(app.text(QStringLiteral("cameraUpdateStatusText"))));

    // The outcome may come before the unplug's answer: every line is kept.
    QStringList taken;
    app.send(QStringLiteral("unplug camera"));
    QVERIFY(app.waitFor(QStringLiteral("ok unplug camera"), &taken));
    const auto ended = [](const QString& line) {
        return line.startsWith(QLatin1String("update complete")) || line.startsWith(QLatin1String("update failed"));
    };
    taken.removeIf([&ended](const QString& line) { return !ended(line); });
    if (taken.isEmpty())
        QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                 qPrintable(app.errors().right(3000)));
    taken.removeIf([&ended](const QString& line) { return !ended(line); });
    QCOMPARE(taken, QStringList{QStringLiteral("update failed Firmware transfer failed")});
    // What the firmware dialog shows below it: which camera, and what to do.
    QVERIFY2(app.waitFor(QStringLiteral("update reason "), &taken), qPrintable(app.errors().right(3000)));
    const QString reason = stallsOnce == QLatin1String("install") ? kCutInItsInstall : kUnplugged;
    QCOMPARE(taken.constLast(), QStringLiteral("update reason ") + reason);
    for (const QString& line : kUnpluggedPlace)
        QVERIFY2(app.waitFor(QStringLiteral("update reason ") + line), qPrintable(line));

    // Plugged in again, the same update runs to its end.
    QCOMPARE(app.ask(QStringLiteral("plug camera"), QStringLiteral("ok plug")), QStringLiteral("ok plug camera"));
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors().right(2000)));
    QCOMPARE(devices, QStringList{id + QStringLiteral(" camera")});
    updateAgainThenExit(app, update);
    if (QTest::currentTestFailed())
        return;
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY2(logged.contains(reason), qPrintable(logged.right(3000)));
    // Back, with the image the second update installed.
    const QStringList report = app.lines().filter(QStringLiteral("device camera "));
    QCOMPARE(report.size(), 1);
    QVERIFY2(report.constFirst().startsWith(QLatin1String("device camera attached installs "))
                 && report.constFirst().endsWith(QString::fromLatin1(testkit::sha256Hex(kReplugImage))),
             qPrintable(report.constFirst()));
}

// The command line meets the camera unplugged before its upload alike: the same words, and status 1.
void TestEmulatedCameraEnds::unplugOnTheCommandLine()
{
    QJsonObject machine = stallableKato(false);
    machine.insert(QStringLiteral("cameraSendHeldOnce"), true);
    App app(machine);
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(kReplugImage), kReplugImage.size());
    firmware.close();
    app.start({QStringLiteral("--update-firmware"), firmware.fileName(), QStringLiteral("--device-type"),
               QStringLiteral("camera")});
    QVERIFY2(app.waitForError(QStringLiteral("Starting HID firmware transfer...")), qPrintable(app.errors()));
    QCOMPARE(app.ask(QStringLiteral("unplug camera"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug camera"));
    QCOMPARE(app.finish(), 1);
    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, QStringList{QStringLiteral("~.*ERROR: ") + QRegularExpression::escape(kUnplugged),
                                             QStringLiteral("=== Camera Firmware Update Failed ==="),
                                             QStringLiteral("Error: Firmware transfer failed")}
                                     + kUnpluggedPlace),
             QString());
    QCOMPARE(lines.filter(QStringLiteral("Camera updated successfully!")), QStringList());
}

// A camera that refuses the start of its upload: the window tells the refusal and what to change, not an unplug, and
// nothing of the image reached the camera, so no place or "start again" lines follow. Exit then asks nothing.
void TestEmulatedCameraEnds::refusedStartInTheWindow()
{
    QJsonObject machine = stallableKato(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    QJsonObject camera = machine.value(QStringLiteral("cameras")).toArray().first().toObject();
    camera.insert(QStringLiteral("refusesUpgrade"), true);
    machine.insert(QStringLiteral("cameras"), QJsonArray{camera});
    App app(machine);
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(kReplugImage), kReplugImage.size());
    firmware.close();
    app.start({});
    QStringList devices;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &devices), qPrintable(app.errors()));
    const QString id = devices.constFirst().section(u' ', 0, 0);
    QCOMPARE(app.ask(QStringLiteral("update camera %1 %2").arg(id, firmware.fileName()), QStringLiteral("ok update")),
             QStringLiteral("ok update"));
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(), QStringLiteral("update failed Kato 280 refused its new firmware"));
    const QString reason = QStringLiteral("update reason It answered the start of the upload with status 1 and took "
                                          "nothing of the file, which may be for another model: start the update "
                                          "again with a firmware file made for Kato 280.");
    QVERIFY2(app.waitFor(reason), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press exitMenuItem"));
    QVERIFY2(app.waitForEnd(), "Exit asked, or did not end the program");
    QCOMPARE(app.exitCode(), 0);
    // The reason alone, told once: the camera is as the update found it.
    QCOMPARE(app.lines().filter(QRegularExpression(QStringLiteral("^update reason "))), QStringList{reason});
    const QStringList report = app.lines().filter(QStringLiteral("device camera "));
    QCOMPARE(report, QStringList{QStringLiteral("device camera attached installs 0 image -")});
}

// A camera that the update loses after it has taken its whole image, plugged in again: what the window then tells
// below the failure comes from the version it is back with, the one its new image names (7.2) where it installed
// it and restarted, the one it had (1.2.3) where it was cut in its install; the way forward only for the latter.
void TestEmulatedCameraEnds::backWithTheVersionItHolds_data()
{
    QTest::addColumn<bool>("installed"); // it installed its image and restarted, staying away; else cut at 40 %
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("back"); // the reason's lines once it is back
    QTest::addColumn<QString>("messageBack"); // the failure's message then: it agrees with where the camera is
    QTest::newRow("installed, back with its new version")
        << true << QStringLiteral("Kato 280 did not restart with its new firmware.")
        << QStringList{QStringLiteral("Kato 280 is listed as itself, with firmware 7.2.")}
        << QStringLiteral("Kato 280 came back with its new firmware after its update had ended: it is updated.");
    QTest::newRow("cut in its install, back with its old version")
        << false << QStringLiteral("Firmware transfer failed")
        << QStringList{kCutInItsInstall, QStringLiteral("Kato 280 is listed as itself, with firmware 1.2.3."),
                       QStringLiteral("Its firmware is not updated: start the update again.")}
        << QStringLiteral("Firmware transfer failed");
}

void TestEmulatedCameraEnds::backWithTheVersionItHolds()
{
    QFETCH(bool, installed);
    QFETCH(QString, failure);
    QFETCH(QStringList, back);
    QFETCH(QString, messageBack);
    QJsonObject machine = stallableKato(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    QJsonObject camera = machine.value(QStringLiteral("cameras")).toArray().first().toObject();
    if (installed) {
        camera.insert(QStringLiteral("staysAwayAfterRestart"), true);
        machine.insert(QStringLiteral("cameraReturnMs"), 500);
    } else {
        camera.insert(QStringLiteral("stallsOnce"), QStringLiteral("install"));
    }
    machine.insert(QStringLiteral("cameras"), QJsonArray{camera});
    App app(machine);
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(kReplugImage), kReplugImage.size());
    firmware.close();
    app.start({});
    QStringList devices;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &devices), qPrintable(app.errors()));
    const QString id = devices.constFirst().section(u' ', 0, 0);
    QCOMPARE(app.ask(QStringLiteral("update camera %1 %2").arg(id, firmware.fileName()), QStringLiteral("ok update")),
             QStringLiteral("ok update"));
    if (!installed) {
        QVERIFY2(app.waitFor(QStringLiteral("update camera 3 Installing")), qPrintable(app.errors().right(3000)));
        app.send(QStringLiteral("unplug camera"));
    }
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(), QStringLiteral("update failed ") + failure);
    QVERIFY2(app.waitFor(QStringLiteral("update reason Then start the update again.")),
             qPrintable(app.errors().right(3000)));
    // Away: unplugged (where it stayed away after its restart, from where it stays), and plugged in again.
    if (installed)
        QCOMPARE(app.ask(QStringLiteral("unplug camera"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug camera"));
    else
        QVERIFY(norvatest::waitFor([&] { return app.lines().contains(QStringLiteral("ok unplug camera")); }));
    QCOMPARE(app.ask(QStringLiteral("plug camera"), QStringLiteral("ok plug")), QStringLiteral("ok plug camera"));
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors().right(2000)));
    // The reason follows the bus, and the details the camera gives once back: its last lines then.
    const auto lastReason = [&app, &back] {
        QStringList reason = app.lines().filter(QRegularExpression(QStringLiteral("^update reason ")));
        reason.replaceInStrings(QRegularExpression(QStringLiteral("^update reason ")), QString());
        return reason.mid(reason.size() - back.size());
    };
    QVERIFY2(norvatest::waitFor([&] { return lastReason() == back; }), qPrintable(lastReason().join(u'|')));
    const QStringList messages = app.lines().filter(QRegularExpression(QStringLiteral("^update message ")));
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.constLast(), QStringLiteral("update message ") + messageBack);
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedCameraEnds)
#include "tst_emulatedcameraends.moc"
