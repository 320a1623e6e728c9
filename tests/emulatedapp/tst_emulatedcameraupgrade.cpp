// A camera's update end to end over norva-emulated-app, followed to its end: through the Settings tab's "Upgrade
// Firmware" and the Firmware tab (the firmware update manager), through the upgrade dialog of a device in recovery
// (the device library's own upgrade) and on the command line. The update ends once the camera is back as itself from
// the restart that follows its install; a camera that stays away ends it as failed once the device library's bound
// for its return has passed, and one that comes back in its recovery mode (its new image does not start) at once:
// both name the camera, where it is now and what to do (status 1 on the command line). Afterwards nothing says an
// update runs: Exit asks nothing and ends with 0, a later start finds no copy and nothing stopped.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"
#include "updatedevices.h"

using namespace apptest;

namespace {

const QByteArray kCameraUpgradeImage = QByteArray("camera image 7.1 ").repeated(900);
const QString kNotBack = QStringLiteral("Kato 280 did not restart with its new firmware.");
// Where the camera is, read from the bus as the update ends, and what to do: away, or back in its recovery mode.
const QStringList kAwayLines{
    QStringLiteral("Kato 280 is not on the USB bus."),
    QStringLiteral("Plug Kato 280 in again."),
};
const QStringList kInRecoveryLines{
    QStringLiteral("Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware does not "
                   "start."),
    QStringLiteral("To update it, choose \"Kato 280 (Recovery)\" in the device list and update it in the dialog that "
                   "opens."),
};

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
    QTest::addColumn<QString>("back"); // "itself", "away" or "in recovery"
    for (const char* way : {"manager", "recovery dialog", "command line"}) {
        for (const char* back : {"itself", "away", "in recovery"})
            QTest::addRow("%s, %s", way, back) << QString::fromLatin1(way) << QString::fromLatin1(back);
    }
}

void TestEmulatedCameraUpgrade::updateEndsWhenTheCameraIsBack()
{
    QFETCH(QString, way);
    QFETCH(QString, back);
    const bool staysAway = back == QLatin1String("away");
    const bool inRecovery = back == QLatin1String("in recovery");
    const bool failed = staysAway || inRecovery;
    const bool commandLine = way == QLatin1String("command line");
    QStringList placeLines = staysAway ? kAwayLines : inRecovery ? kInRecoveryLines : QStringList();
    // The command line has no device list: it sends the user to the window's.
    if (inRecovery && commandLine)
        placeLines.last() = QStringLiteral("Update it in the window: start Norva Camera Controller (" NORVA_EMULATED_APP
                                           "), choose \"Kato 280 (Recovery)\" in its device list and update it in "
                                           "the dialog that opens.");
    QJsonObject machine = stallableKato(false);
    QJsonObject camera = machine.value(QStringLiteral("cameras")).toArray().first().toObject();
    camera.insert(QStringLiteral("staysAwayAfterRestart"), staysAway);
    if (inRecovery)
        camera.insert(QStringLiteral("restartsAs"), QStringLiteral("4078"));
    machine.insert(QStringLiteral("cameras"), QJsonArray{camera});
    machine.insert(QStringLiteral("reportAtEnd"), true);
    // Away for an hour: the bound is shortened so that it passes, long enough for the registry to have seen the camera
    // leave (which names it). A camera that comes back does so at once, within the program's own bound.
    if (staysAway)
        machine.insert(QStringLiteral("cameraReturnMs"), 3000);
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
        QCOMPARE(app.exitCode(), failed ? 1 : 0);
        const QStringList lines = messages(app.errors());
        if (failed) {
            QCOMPARE(firstMissing(lines, QStringList{QStringLiteral("=== Camera Firmware Update Failed ==="),
                                                     QStringLiteral("Error: ") + kNotBack}
                                             + placeLines),
                     QString());
        } else {
            QCOMPARE(firstMissing(lines, {QStringLiteral("Kato 280 is listed as itself."),
                                          QStringLiteral("=== Camera Firmware Update Complete ===")}),
                     QString());
        }
        // Done with the camera, or failed without a word of success.
        QCOMPARE(lines.filter(QStringLiteral("Camera updated successfully!")).isEmpty(), failed);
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
                     failed ? QStringLiteral("update failed ") + kNotBack : QStringLiteral("update complete"));
            // Where the camera is now, below the failure, as the dialog shows it.
            for (const QString& line : placeLines)
                QVERIFY2(app.waitFor(QStringLiteral("update reason ") + line), qPrintable(line));
            // The camera's restart was shown before the end.
            QVERIFY2(taken.contains(QStringLiteral("update camera 4 Device rebooting...")),
                     qPrintable(taken.join(u'\n')));
        } else {
            QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, firmware.fileName()),
                             QStringLiteral("ok upgrade")),
                     QStringLiteral("ok upgrade"));
            // The session's end, once the device has left its upgrading state; the camera's install before it is
            // no completion.
            QStringList taken;
            QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 device Idle").arg(id), &taken), qPrintable(app.errors()));
            QVERIFY2(taken.contains(QStringLiteral("upgrade %1 installed").arg(id)), qPrintable(taken.join(u'\n')));
            QCOMPARE(taken.filter(QStringLiteral("upgrade %1 completed").arg(id)), QStringList());
            QStringList ending;
            QVERIFY2(app.waitForAny({QStringLiteral("upgrade %1 completed").arg(id),
                                     QStringLiteral("upgrade %1 failed").arg(id)},
                                    &ending),
                     qPrintable(app.errors()));
            QCOMPARE(ending.constLast(), QStringLiteral("upgrade %1 %2").arg(id, failed ? "failed" : "completed"));
            // What the dialog shows: which device did not come back as itself.
            const QString told = staysAway ? QStringLiteral("Kato 280 did not come back after the update.")
                                           : QStringLiteral("Kato 280 came back in its recovery mode: its new "
                                                            "firmware does not start.");
            if (failed)
                QVERIFY2((taken + ending)
                             .contains(QStringLiteral("upgrade %1 error A device failed to connect after upgrade.\\n")
                                           .arg(id)
                                       + told),
                         qPrintable((taken + ending).join(u'\n')));
        }
        // Back and listed (itself, or in its recovery mode), or gone from the list.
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
        if (failed && way == QLatin1String("manager"))
            QCOMPARE(firstMissing(messages(logged), placeLines), QString());
    }
    const QStringList report = app.lines();
    QCOMPARE(firstMissing(report, {QStringLiteral("device camera %1 installs 1 image ")
                                       .arg(staysAway ? "away" : "attached")
                                   + QString::fromLatin1(testkit::sha256Hex(kCameraUpgradeImage))}),
             QString());
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedCameraUpgrade)
#include "tst_emulatedcameraupgrade.moc"
