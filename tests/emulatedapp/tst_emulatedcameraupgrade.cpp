// A camera's update end to end over norva-emulated-app, followed to its end: through the Settings tab's "Upgrade
// Firmware" and the Firmware tab (the firmware update manager), through the upgrade dialog of a device in recovery
// (the device library's own upgrade) and on the command line. The update ends once the camera is back from the
// restart that follows its install; a camera that stays away ends it as failed once the device library's bound for
// its return has passed, naming the camera and what to do (status 1 on the command line). Afterwards nothing says an
// update runs: Exit asks nothing and ends with 0, a later start finds no copy and nothing stopped.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"
#include "updatedevices.h"

using namespace apptest;

namespace {

const QByteArray kCameraUpgradeImage = QByteArray("camera image 7.1 ").repeated(900);
const QString kNotBack = QStringLiteral("Kato 280 did not come back after the update. Unplug it and plug it in again; "
                                        "if it does not show its new firmware then, update it again.");

} // namespace

class TestEmulatedCameraUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void updateEndsWhenTheCameraIsBack_data();
    void updateEndsWhenTheCameraIsBack();
};

void TestEmulatedCameraUpgrade::updateEndsWhenTheCameraIsBack_data()
{
    QTest::addColumn<QString>("way"); // "manager", "recovery dialog" or "command line"
    QTest::addColumn<bool>("staysAway");
    for (const char* way : {"manager", "recovery dialog", "command line"}) {
        QTest::addRow("%s, back", way) << QString::fromLatin1(way) << false;
        QTest::addRow("%s, stays away", way) << QString::fromLatin1(way) << true;
    }
}

void TestEmulatedCameraUpgrade::updateEndsWhenTheCameraIsBack()
{
    QFETCH(QString, way);
    QFETCH(bool, staysAway);
    QJsonObject machine = stallableKato(false);
    QJsonObject camera = machine.value(QStringLiteral("cameras")).toArray().first().toObject();
    camera.insert(QStringLiteral("staysAwayAfterRestart"), staysAway);
    machine.insert(QStringLiteral("cameras"), QJsonArray{camera});
    machine.insert(QStringLiteral("reportAtEnd"), true);
    // Away for an hour: the bound is shortened so that it passes, long enough for the registry to have seen the camera
    // leave (which names it). A camera that comes back does so at once, within the program's own bound.
    if (staysAway)
        machine.insert(QStringLiteral("cameraReturnMs"), 3000);
    const bool commandLine = way == QLatin1String("command line");
    if (!commandLine)
        machine.remove(QStringLiteral("registeredAtStart"));
    App app(machine);
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(kCameraUpgradeImage), kCameraUpgradeImage.size());
    firmware.close();

    if (commandLine) {
        app.start({QStringLiteral("--update-firmware"), firmware.fileName(), QStringLiteral("--device-type"),
                   QStringLiteral("camera")});
        QVERIFY2(app.waitForEnd(), "the program did not end");
        QCOMPARE(app.exitCode(), staysAway ? 1 : 0);
        const QStringList lines = messages(app.errors());
        if (staysAway) {
            QCOMPARE(firstMissing(lines, {QStringLiteral("=== Camera Firmware Update Failed ==="),
                                          QStringLiteral("Error: ") + kNotBack}),
                     QString());
        } else {
            QCOMPARE(firstMissing(lines, {QStringLiteral("=== Camera Firmware Update Complete ===")}), QString());
        }
        // Done with the camera, or failed without a word of success.
        QCOMPARE(lines.filter(QStringLiteral("Camera updated successfully!")).isEmpty(), staysAway);
        QVERIFY2(!app.errors().contains(QLatin1String("stopped before it completed")), qPrintable(app.errors()));
        // The next start finds no copy and nothing left running.
        App next(withScenarioOptions(machine, {}), &app);
        next.start({QStringLiteral("--list-devices")});
        QCOMPARE(next.finish(), 0);
    } else {
        app.start({});
        QStringList devices;
        QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &devices), qPrintable(app.errors()));
        const QString id = devices.constFirst().section(u' ', 0, 0);
        if (way == QLatin1String("manager")) {
            QCOMPARE(app.ask(QStringLiteral("update camera %1 %2").arg(id, firmware.fileName()),
                             QStringLiteral("ok update")),
                     QStringLiteral("ok update"));
            QStringList taken;
            QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                     qPrintable(app.errors()));
            QCOMPARE(taken.constLast(),
                     staysAway ? QStringLiteral("update failed ") + kNotBack : QStringLiteral("update complete"));
            // The camera's restart was shown before the end.
            QVERIFY2(taken.contains(QStringLiteral("update camera 4 Device rebooting...")),
                     qPrintable(taken.join(u'\n')));
        } else {
            QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, firmware.fileName()),
                             QStringLiteral("ok upgrade")),
                     QStringLiteral("ok upgrade"));
            // The session's end, once the device has left its upgrading state: the completion at the camera's Done
            // is its own.
            QStringList taken;
            QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 device Idle").arg(id), &taken), qPrintable(app.errors()));
            QStringList ending;
            QVERIFY2(app.waitForAny({QStringLiteral("upgrade %1 completed").arg(id),
                                     QStringLiteral("upgrade %1 failed").arg(id)},
                                    &ending),
                     qPrintable(app.errors()));
            QCOMPARE(ending.constLast(), QStringLiteral("upgrade %1 %2").arg(id, staysAway ? "failed" : "completed"));
            // What the dialog shows: which device did not come back, and what to do.
            if (staysAway)
                QVERIFY2((taken + ending)
                             .contains(QStringLiteral("upgrade %1 error A device failed to connect after upgrade.\\n")
                                           .arg(id)
                                       + kNotBack),
                         qPrintable((taken + ending).join(u'\n')));
        }
        // Back and listed, or gone from the list.
        QVERIFY2(app.waitForDevices(staysAway ? 0 : 1, &devices), qPrintable(devices.join(u'\n')));
        // Nothing runs: Exit asks nothing and ends with 0.
        QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
                 QStringLiteral("ok press exitMenuItem"));
        QVERIFY2(app.waitForEnd(), "Exit did not end the program");
        QCOMPARE(app.exitCode(), 0);
        QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QVERIFY2(messages(logged).contains(QStringLiteral("Quit: the user quit the program")),
                 qPrintable(logged.right(3000)));
        QVERIFY2(!logged.contains(QLatin1String("stopped before it completed")), qPrintable(logged.right(3000)));
        if (staysAway && way == QLatin1String("manager"))
            QVERIFY2(logged.contains(QLatin1String("Kato 280 did not come back after the update")),
                     qPrintable(logged.right(3000)));
    }
    const QStringList report = app.lines();
    QCOMPARE(firstMissing(report, {QStringLiteral("device camera %1 installs 1 image ")
                                       .arg(staysAway ? "away" : "attached")
                                   + QString::fromLatin1(testkit::sha256Hex(kCameraUpgradeImage))}),
             QString());
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedCameraUpgrade)
#include "tst_emulatedcameraupgrade.moc"
