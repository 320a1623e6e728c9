// A restart that is no update, asked in the window: the factory reset (Settings tab, "Reset Factory Parameters") and
// the Microphone switch, each confirmed as the user confirms it, with the camera that then stays away. Once the
// restart's bound has passed the window says which camera did not come back, that it is not on the bus and what to do;
// the list is empty, Exit asks nothing, and the way back (unplug, plug in again) brings the camera back. A camera that
// comes back ends its restart without a word (also at another port, beside another camera of its serial number); one
// that comes back in its recovery mode is told so, with its way back,
// and its recovery dialog opens once that is read. The next start tells nothing of the old restart. A camera held away
// past the bound and back later, as itself (at its port, at another, beside a camera of its serial number) or in its
// recovery mode, has the words shown follow it: gone once it is back as itself, told anew as what it is otherwise.
//
// A failed run prints the program's log, and copies it into the folder NORVA_RESTARTENDS_KEEP_LOG names.
#include "appprocess.h"
#include "consolelines.h"
#include "keptlog.h"
#include "testmain.h"
#include "updatedevices.h"

using namespace apptest;

namespace {

// The bound of a restart after which the camera stays away until the test brings it back: past it the words come,
// however slowly the machine runs.
constexpr int kRestartBoundMs = 4000;
// The bound of a restart the camera comes back from: never reached, however slowly the machine runs (the restart ends
// as the camera is back).
constexpr int kReturnBoundMs = 600000;

const QString kResetNotBack = QStringLiteral("visible Kato 280 did not come back after its factory reset.\\n");
const QString kGoneWords = kResetNotBack + QStringLiteral("Kato 280 is not on the USB bus.\\nPlug Kato 280 in again.");
const QString kUntoldWords =
    kResetNotBack
    + QStringLiteral("Kato 280 is not at USB port 1-1, and another device reports its serial number: which one is Kato "
                     "280 cannot be told.\\nPlug Kato 280 in again at USB port 1-1.");
const QString kRecoveryWords =
    kResetNotBack
    + QStringLiteral("Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware does not "
                     "start.\\nTo update it, choose \"Kato 280 (Recovery)\" in the device list and update it in the "
                     "dialog that opens.");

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
    // A camera that stays away is awaited past the bound; one that comes back never is.
    machine.insert(QStringLiteral("restartUnlockMs"), staysAway ? kRestartBoundMs : kReturnBoundMs);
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
    void aCameraBackPastTheBound_data();
    void aCameraBackPastTheBound();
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
    const KeptLog log(app, "NORVA_RESTARTENDS_KEEP_LOG", KeptLog::restartRules());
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
    const KeptLog nextLog(next, "NORVA_RESTARTENDS_KEEP_LOG", KeptLog::restartRules());
    QVERIFY2(startShowingTheCamera(next), qPrintable(next.errors().right(3000)));
    QVERIFY(next.text(QStringLiteral("restartEndingText")).startsWith(QLatin1String("hidden")));
    QCOMPARE(next.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(next.finish(), 0);
}

// Back from its factory reset within the bound (one far away: the restart ends as the camera is back): listed again
// with its picture, and nothing told.
void TestEmulatedRestartEnds::aCameraThatComesBack()
{
    App app(kato(false));
    const KeptLog log(app, "NORVA_RESTARTENDS_KEEP_LOG", KeptLog::restartRules());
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
// back, and both are listed, its picture shown. The restart's lock may be heard of only once the camera is back at
// the other port: the camera is looked for by what the bus held as it was listed.
void TestEmulatedRestartEnds::aCameraOfASharedSerialBackAtAnotherPort()
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("restartsAt"), QStringLiteral("4"));
    const QJsonObject other = device(QStringLiteral("other"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                     QStringLiteral("KT280A1"), QStringLiteral("3"));
    QJsonObject machine = scenario({camera, other}, {});
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("restartUnlockMs"), kReturnBoundMs);
    App app(machine);
    const KeptLog log(app, "NORVA_RESTARTENDS_KEEP_LOG", KeptLog::restartRules());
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
    const KeptLog log(app, "NORVA_RESTARTENDS_KEEP_LOG", KeptLog::restartRules());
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

void TestEmulatedRestartEnds::aCameraBackPastTheBound_data()
{
    // Each step: a console command, the devices listed then, whether the picture shows, the words then ("" none).
    QTest::addColumn<bool>("besideAnother");
    QTest::addColumn<QString>("firstWords");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QList<int>>("listed");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("at its port") << false << kGoneWords << QStringList{QStringLiteral("plug camera")} << QList<int>{1}
                                 << QStringList{QString()};
    QTest::newRow("at another port") << false << kGoneWords << QStringList{QStringLiteral("plug moved")}
                                     << QList<int>{1} << QStringList{QString()};
    QTest::newRow("beside a camera of its serial number")
        << true << kUntoldWords << QStringList{QStringLiteral("plug moved")} << QList<int>{2} << QStringList{QString()};
    QTest::newRow("in its recovery mode, gone, then at another port")
        << false << kGoneWords
        << QStringList{QStringLiteral("plug recovery"), QStringLiteral("unplug recovery"), QStringLiteral("plug moved")}
        << QList<int>{1, 0, 1} << QStringList{kRecoveryWords, kGoneWords, QString()};
    QTest::newRow("beside a camera of its serial number, in its recovery mode, then at its port")
        << true << kUntoldWords
        << QStringList{QStringLiteral("plug recovery"), QStringLiteral("unplug recovery"), QStringLiteral("plug camera")}
        << QList<int>{2, 1, 2} << QStringList{kRecoveryWords, kUntoldWords, QString()};
}

// The camera stays away from its factory reset until the bound has passed and the window says so; then the test
// brings it back, as itself or in its recovery mode, at its port or another, and after each change, once the device
// list holds what is plugged (and the camera's picture shows where it is back as itself), the words shown are those
// of where the camera is now: none once it is back as itself.
void TestEmulatedRestartEnds::aCameraBackPastTheBound()
{
    QFETCH(bool, besideAnother);
    QFETCH(QString, firstWords);
    QFETCH(QStringList, commands);
    QFETCH(QList<int>, listed);
    QFETCH(QStringList, words);
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("staysAwayAfterRestart"), true);
    // The same camera at port 4, and in its recovery mode at port 2 (one entry a port).
    QJsonObject moved = device(QStringLiteral("moved"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                               QStringLiteral("KT280A1"), QStringLiteral("4"));
    moved.insert(QStringLiteral("plugged"), false);
    QJsonObject recovery = device(QStringLiteral("recovery"), QStringLiteral("7c1a"), QStringLiteral("4078"),
                                  QStringLiteral("KT280A1"), QStringLiteral("2"));
    recovery.insert(QStringLiteral("hidOnly"), true);
    recovery.insert(QStringLiteral("plugged"), false);
    QJsonArray cameras{camera, moved, recovery};
    if (besideAnother)
        cameras.append(device(QStringLiteral("other"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                              QStringLiteral("KT280A1"), QStringLiteral("3")));
    QJsonObject machine = scenario(cameras, {});
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("restartUnlockMs"), kRestartBoundMs);
    App app(machine);
    const KeptLog log(app, "NORVA_RESTARTENDS_KEEP_LOG", KeptLog::restartRules());
    app.start({});
    QStringList devices;
    const int others = besideAnother ? 1 : 0;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1 + others, &devices),
             qPrintable(app.errors().right(3000)));
    // The camera reset is the one the window shows: the first listed, at port 1.
    QVERIFY2(norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); }),
             qPrintable(app.errors().right(3000)));
    QVERIFY2(askRestart(app, QStringLiteral("factory reset")), qPrintable(app.lines().join(u'\n')));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("restartEndingText")) == firstWords; }),
             qPrintable(app.text(QStringLiteral("restartEndingText")) + u'\n' + app.errors().right(3000)));
    QVERIFY2(app.waitForDevices(others, &devices), qPrintable(devices.join(u'\n')));
    // Away for good from the restart's point of view: the emulated camera's pending return goes with its unplug.
    QCOMPARE(app.ask(QStringLiteral("unplug camera"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug camera"));
    for (qsizetype step = 0; step < commands.size(); ++step) {
        const QString command = commands.at(step);
        QCOMPARE(app.ask(command, QStringLiteral("ok ")), QStringLiteral("ok ") + command);
        QVERIFY2(app.waitForDevices(listed.at(step), &devices),
                 qPrintable(command + u'\n' + devices.join(u'\n') + u'\n' + app.errors().right(3000)));
        const QString expected = words.at(step);
        if (expected.isEmpty()) {
            // Back as itself: its picture shows, and nothing is told.
            QVERIFY2(norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); }),
                     qPrintable(command + u'\n' + app.errors().right(3000)));
            QVERIFY2(norvatest::waitFor(
                         [&] { return app.text(QStringLiteral("restartEndingText")).startsWith(u"hidden"); }),
                     qPrintable(command + u'\n' + app.text(QStringLiteral("restartEndingText"))));
        } else {
            QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("restartEndingText")) == expected; }),
                     qPrintable(command + u'\n' + app.text(QStringLiteral("restartEndingText"))));
        }
    }
    // Gone with the camera back, the words no longer stand before the recovery dialog: it never opened.
    QVERIFY(!app.text(QStringLiteral("fwUpgradeDialog")).startsWith(u"visible"));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedRestartEnds)
#include "tst_emulatedrestartends.moc"
