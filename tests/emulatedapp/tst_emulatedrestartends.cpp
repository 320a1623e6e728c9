// A restart that is no update, asked in the window: the factory reset (Settings tab, "Reset Factory Parameters") and
// the Microphone switch, each confirmed as the user confirms it, with the camera that then stays away. Once the
// restart's bound has passed the window says which camera did not come back, that it is not on the bus and what to do;
// the list is empty, Exit asks nothing, and the way back (unplug, plug in again) brings the camera back. A camera that
// comes back ends its restart without a word (also at another port, beside another camera of its serial number); one
// that comes back in its recovery mode is told so, with its way back,
// and its recovery dialog opens once that is read. The next start tells nothing of the old restart.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"
#include "updatedevices.h"

using namespace apptest;

namespace {

// The restart's bound: far above the program's own steps on a busy machine, far below the tests' bound.
constexpr int kRestartBoundMs = 4000;

const QString kNoDevice = QStringLiteral("visible No device available\\n\\nConnect your Norva device to continue…");

// `restartsAs`: the product the camera comes back as from its restart ("4078": its recovery mode); "" itself.
QJsonObject kato(bool staysAway, const QString& restartsAs = {})
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("staysAwayAfterRestart"), staysAway);
    if (!restartsAs.isEmpty())
        camera.insert(QStringLiteral("restartsAs"), restartsAs);
    QJsonObject machine = scenario({camera}, {});
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("restartUnlockMs"), kRestartBoundMs);
    return machine;
}

// Starts the window and waits until it lists the camera and shows its picture.
bool startShowingTheCamera(App& app)
{
    app.start({});
    QStringList devices;
    return app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &devices)
           && norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); });
}

// Asks the camera's restart as the user does: the Settings tab, the control, Ok to the question.
bool askRestart(App& app, const QString& how)
{
    if (app.ask(QStringLiteral("press settingsTabButton"), QStringLiteral("ok press")).isEmpty())
        return false;
    if (how == QLatin1String("factory reset")) {
        if (!norvatest::waitFor([&] {
                return app.ask(QStringLiteral("press resetFactoryButton"), QStringLiteral("ok press"))
                       == QLatin1String("ok press resetFactoryButton");
            }))
            return false;
    } else {
        // Enabled once the camera has told its microphone's state.
        if (!norvatest::waitFor([&] {
                return app.ask(QStringLiteral("toggle microphoneSwitch"), QStringLiteral("ok toggle"))
                       == QLatin1String("ok toggle microphoneSwitch");
            }))
            return false;
    }
    return app.ask(QStringLiteral("press confirmationOkButton"), QStringLiteral("ok press"))
           == QLatin1String("ok press confirmationOkButton");
}

} // namespace

class TestEmulatedRestartEnds : public QObject
{
    Q_OBJECT

private slots:
    void aCameraThatStaysAway_data();
    void aCameraThatStaysAway();
    void aCameraThatComesBack();
    void aCameraOfASharedSerialBackAtAnotherPort();
    void aCameraBackInItsRecoveryMode_data() { aCameraThatStaysAway_data(); }
    void aCameraBackInItsRecoveryMode();
};

void TestEmulatedRestartEnds::aCameraThatStaysAway_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("notBack");
    QTest::newRow("factory reset") << QStringLiteral("factory reset")
                                   << QStringLiteral("Kato 280 did not come back after its factory reset.");
    QTest::newRow("microphone") << QStringLiteral("microphone")
                                << QStringLiteral("Kato 280 did not come back from the restart of its new setting.");
}

void TestEmulatedRestartEnds::aCameraThatStaysAway()
{
    QFETCH(QString, how);
    QFETCH(QString, notBack);
    App app(kato(true));
    QVERIFY2(startShowingTheCamera(app), qPrintable(app.errors().right(3000)));
    QStringList devices;
    QVERIFY2(askRestart(app, how), qPrintable(app.lines().join(u'\n')));
    // Restarting; gone from the list once the bound has passed, the window saying so.
    QVERIFY2(norvatest::waitFor([&] {
                 return app.text(QStringLiteral("waitText")) == QStringLiteral("visible Device rebooting…");
             }),
             qPrintable(app.text(QStringLiteral("waitText"))));
    const QString words = QStringLiteral("visible ") + notBack
                          + QStringLiteral("\\nKato 280 is not on the USB bus.\\nPlug Kato 280 in again.");
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("restartEndingText")) == words; }),
             qPrintable(app.text(QStringLiteral("restartEndingText")) + u'\n' + app.errors().right(3000)));
    QVERIFY2(app.waitForDevices(0, &devices), qPrintable(devices.join(u'\n')));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("videoStatusText")) == kNoDevice; }),
             qPrintable(app.text(QStringLiteral("videoStatusText"))));
    QVERIFY2(norvatest::waitFor([&] { return !app.text(QStringLiteral("waitText")).startsWith(u"visible"); }),
             qPrintable(app.text(QStringLiteral("waitText"))));

    // The way back as told: unplugged and plugged in again, the camera is listed and shows its picture.
    QCOMPARE(app.ask(QStringLiteral("press restartEndingOkButton"), QStringLiteral("ok press")),
             QStringLiteral("ok press restartEndingOkButton"));
    QVERIFY(norvatest::waitFor([&] { return app.text(QStringLiteral("restartEndingText")).startsWith(u"hidden"); }));
    QCOMPARE(app.ask(QStringLiteral("unplug camera"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug camera"));
    QCOMPARE(app.ask(QStringLiteral("plug camera"), QStringLiteral("ok plug")), QStringLiteral("ok plug camera"));
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors().right(3000)));
    QVERIFY2(norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); }),
             qPrintable(app.errors().right(3000)));

    // Exit asks nothing.
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);

    // The next start, the camera plugged: listed, nothing told of the old restart.
    App next(kato(false), &app);
    QVERIFY2(startShowingTheCamera(next), qPrintable(next.errors().right(3000)));
    QVERIFY(next.text(QStringLiteral("restartEndingText")).startsWith(QLatin1String("hidden")));
    QCOMPARE(next.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(next.finish(), 0);
}

// Back from its factory reset within the bound: listed again with its picture, and nothing told.
void TestEmulatedRestartEnds::aCameraThatComesBack()
{
    App app(kato(false));
    QVERIFY2(startShowingTheCamera(app), qPrintable(app.errors().right(3000)));
    QStringList devices;
    QVERIFY2(askRestart(app, QStringLiteral("factory reset")), qPrintable(app.lines().join(u'\n')));
    QVERIFY2(norvatest::waitFor([&] {
                 return app.text(QStringLiteral("waitText")) == QStringLiteral("visible Device rebooting…");
             }),
             qPrintable(app.text(QStringLiteral("waitText"))));
    QVERIFY2(norvatest::waitFor([&] { return !app.text(QStringLiteral("waitText")).startsWith(u"visible"); }),
             qPrintable(app.errors().right(3000)));
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors().right(3000)));
    QVERIFY2(norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); }),
             qPrintable(app.errors().right(3000)));
    QVERIFY(app.text(QStringLiteral("restartEndingText")).startsWith(QLatin1String("hidden")));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}


// Two cameras report one serial number; the one reset comes back at another port while the other stays at its own:
// the one past the other is the camera, back as itself. Its restart ends without a word, as any camera's that comes
// back, and both are listed, its picture shown.
void TestEmulatedRestartEnds::aCameraOfASharedSerialBackAtAnotherPort()
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("restartsAt"), QStringLiteral("4"));
    const QJsonObject other = device(QStringLiteral("other"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                     QStringLiteral("KT280A1"), QStringLiteral("3"));
    QJsonObject machine = scenario({camera, other}, {});
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("restartUnlockMs"), kRestartBoundMs);
    App app(machine);
    app.start({});
    QStringList devices;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(2, &devices), qPrintable(app.errors().right(3000)));
    QVERIFY2(norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); }),
             qPrintable(app.errors().right(3000)));
    QVERIFY2(askRestart(app, QStringLiteral("factory reset")), qPrintable(app.lines().join(u'\n')));
    QVERIFY2(norvatest::waitFor([&] {
                 return app.text(QStringLiteral("waitText")) == QStringLiteral("visible Device rebooting…");
             }),
             qPrintable(app.text(QStringLiteral("waitText"))));
    QVERIFY2(norvatest::waitFor([&] { return !app.text(QStringLiteral("waitText")).startsWith(u"visible"); }),
             qPrintable(app.errors().right(3000)));
    QVERIFY2(app.waitForDevices(2, &devices), qPrintable(devices.join(u'\n')));
    QVERIFY2(norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); }),
             qPrintable(app.errors().right(3000)));
    QVERIFY2(app.text(QStringLiteral("restartEndingText")).startsWith(QLatin1String("hidden")),
             qPrintable(app.text(QStringLiteral("restartEndingText"))));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}

// Back from its restart in its recovery mode, whatever the registry has seen of its return when the restart ends: the
// window says so and what to do; once that is read, the recovery dialog opens for the camera.
void TestEmulatedRestartEnds::aCameraBackInItsRecoveryMode()
{
    QFETCH(QString, how);
    QFETCH(QString, notBack);
    App app(kato(false, QStringLiteral("4078")));
    QVERIFY2(startShowingTheCamera(app), qPrintable(app.errors().right(3000)));
    QVERIFY2(askRestart(app, how), qPrintable(app.lines().join(u'\n')));
    const QString words =
        QStringLiteral("visible ") + notBack
        + QStringLiteral("\\nKato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware "
                         "does not start.\\nTo update it, choose \"Kato 280 (Recovery)\" in the device list and update "
                         "it in the dialog that opens.");
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("restartEndingText")) == words; }),
             qPrintable(app.text(QStringLiteral("restartEndingText")) + u'\n' + app.errors().right(3000)));
    // Read, the recovery dialog is there.
    QCOMPARE(app.ask(QStringLiteral("press restartEndingOkButton"), QStringLiteral("ok press")),
             QStringLiteral("ok press restartEndingOkButton"));
    QVERIFY(norvatest::waitFor([&] { return app.text(QStringLiteral("restartEndingText")).startsWith(u"hidden"); }));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("fwUpgradeDialog")).startsWith(u"visible"); }),
             qPrintable(app.text(QStringLiteral("fwUpgradeDialog"))));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedRestartEnds)
#include "tst_emulatedrestartends.moc"
