// Every way of quitting during a firmware update ends the program the same way, end to end over norva-emulated-app:
// the window's Exit and the tray's Quit (each through the quit question's "Stop Update and Quit"), -t from a later
// start, and SIGTERM. The update is stopped (a camera's install standing still no longer holds the program,
// a bar's camera stage never goes on to the bar's own, a bar stays in its DFU bootloader), the program says so, lets
// go of the sleep inhibitor and ends with 1 by itself, well within its bound: the bound's line never appears. What it
// says fits the stage: an update stopped before the device's own image is started again; a bar left in its
// bootloader is named with the command that updates it again; a device that has its whole image applies it by itself
// and is to be left plugged in (nothing is stopped, the outcome is not known: status 1 on the command line). -t
// returns once the copy has ended, saying the same; with no copy running it says so. The window's question before
// Exit says it too.
#include "appprocess.h"
#include "consolelines.h"
#include "fakelogind.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QRegularExpression>

#include <csignal>

using namespace apptest;

namespace {

const QByteArray kQuitImage = QByteArray("camera image 6.0 ").repeated(2000);

// What a bar left in its DFU bootloader at root port 2's first port is told with.
const QString kWaitsInBootloader = QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as \"Bar in "
                                                  "DFU bootloader mode (USB port 1-2.1)\") until it is updated again.");
const QString kAppliesItself = QStringLiteral("Sorel QTX 2800 has its new firmware and applies it by itself: leave "
                                              "it plugged in until it has restarted.");
// What a camera alone that installs its image, and a bar whose camera does, are told with.
const QString kCameraAppliesItself = QStringLiteral("Kato 280 has its new firmware and applies it by itself: leave it "
                                                    "plugged in until it has restarted.");
const QString kBarCameraAppliesItself =
    QStringLiteral("The camera of Sorel QTX 2800 has its new firmware and applies it by itself: leave the bar plugged "
                   "in until its camera has restarted. The bar's own firmware is not updated: start the update again "
                   "to update it.");

struct Stage
{
    const char* name;
    QJsonObject machine;
    QString type; // --device-type
    QString fileName;
    QByteArray content;
    QString reached;     // a line of standard error that shows the stage
    bool stops = true;   // a stop ends the update (else the device applies its image by itself)
    QStringList told;    // the lines after the first, "%1" the firmware file
    QString terminated;  // what -t says after "Norva Camera Controller ended; ", "%1" the firmware file
    QString reported;    // a line of the program's report once it has ended ("" none)
    int reachedTimes = 1; // how many times `reached` shows the stage (a camera's 40 % of its upload comes first)
};

QList<Stage> stages()
{
    const testkit::PfaBuilder bundle = testkit::exampleBundle();
    const QString startAgain = QStringLiteral("Start the update again to complete it.");
    // The program is on no PATH: named by its full path.
    const QString again = QStringLiteral("To update it again: " NORVA_EMULATED_APP " --update-firmware %1 --device-type "
                                         "bootloader");
    const QString stoppedBar = QStringLiteral("it stopped the update of Sorel QTX 2800 before it completed. ");
    return {
        {"camera's install standing still", stallableKato(true), QStringLiteral("camera"),
         QStringLiteral("camera.bin"), kQuitImage, QStringLiteral("INFO: Transfer progress: 40%"), false,
         {kCameraAppliesItself}, kCameraAppliesItself, QString(), 2},
        {"bar's camera install standing still", stallablePairedBar(true), QStringLiteral("bar"), QStringLiteral("bar.pfa"),
         bundle.archive(), QStringLiteral("Camera Phase 3: Installing firmware - 40%"), false,
         {kBarCameraAppliesItself}, kBarCameraAppliesItself, QStringLiteral("dfu-image -")},
        {"bar's pause before its own stage",
         withScenarioOptions(stallablePairedBar(false), {{QStringLiteral("barHidReadyMs"), 3600000}}),
         QStringLiteral("bar"), QStringLiteral("bar.pfa"), bundle.archive(),
         QStringLiteral("Waiting additional 3600 seconds for HID to be ready..."), true, {startAgain},
         stoppedBar + startAgain, QStringLiteral("dfu-image -")},
        // Sent to its bootloader, the bar takes the report and stays as it is: a stop leaves it so.
        {"bar's DFU entry, the bar staying as it is",
         withScenarioOptions(stallablePairedBar(false), {{QStringLiteral("dfuCommandIgnored"), true}}),
         QStringLiteral("bar"), QStringLiteral("bar.pfa"), bundle.archive(),
         QStringLiteral("Audio Phase 1: Entering DFU bootloader mode..."), true, {startAgain},
         stoppedBar + startAgain, QStringLiteral("dfu-image -")},
        {"bar's DFU stage, dfu-util hanging",
         withScenarioOptions(stallablePairedBar(false), {{QStringLiteral("dfuDownload"), QStringLiteral("hangs")}}),
         QStringLiteral("bar"), QStringLiteral("bar.pfa"), bundle.archive(),
         QStringLiteral("Audio Transfer Progress: 0%"), true, {kWaitsInBootloader, again},
         stoppedBar + kWaitsInBootloader + QStringLiteral(" ") + again,
         QStringLiteral("device bar bootloader")},
        {"bar applying its image",
         withScenarioOptions(stallablePairedBar(false), {{QStringLiteral("bootloaderStays"), true}}),
         QStringLiteral("bar"), QStringLiteral("bar.pfa"), bundle.archive(),
         QStringLiteral("Audio Phase 3: Device applying firmware to flash..."), false, {kAppliesItself}, kAppliesItself,
         QStringLiteral("device bar bootloader")},
    };
}

} // namespace

Q_DECLARE_METATYPE(Stage)

class TestEmulatedQuit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_bus = std::make_unique<emu::PrivateBus>(); }
    void cleanupTestCase() { m_bus.reset(); }

    void quitDuringAnUpdate_data();
    void quitDuringAnUpdate();
    void windowQuitDuringABarUpgrade_data();
    void windowQuitDuringABarUpgrade();
    void terminateWithNoCopyRunning();
    void signalWhileItStarts_data();
    void signalWhileItStarts();
    void listingDuringTheTeardown();

private:
    std::unique_ptr<emu::PrivateBus> m_bus;
};

void TestEmulatedQuit::quitDuringAnUpdate_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QString>("way"); // "-t", "SIGTERM": a command line has no Exit (the window's is below)
    for (const Stage& stage : stages()) {
        for (const char* way : {"-t", "SIGTERM"})
            QTest::addRow("%s, %s", stage.name, way) << stage << QString::fromLatin1(way);
    }
}

void TestEmulatedQuit::quitDuringAnUpdate()
{
    QFETCH(Stage, stage);
    QFETCH(QString, way);
    emu::FakeLogind logind(*m_bus);
    // A teardown that waited for good would meet the bound at a minute and say so.
    App app(withScenarioOptions(stage.machine, {{QStringLiteral("systemBus"), m_bus->address()},
                                            {QStringLiteral("reportAtEnd"), true},
                                            {QStringLiteral("exitBoundMs"), 60000}}));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile firmware(app.path(stage.fileName));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(stage.content), stage.content.size());
    firmware.close();
    app.start({QStringLiteral("--update-firmware"), firmware.fileName(), QStringLiteral("--device-type"), stage.type});
    QVERIFY2(app.waitForErrorTimes(stage.reached, stage.reachedTimes), qPrintable(app.errors()));
    QTRY_COMPARE(logind.inhibitRequests().size(), 1);

    QString why;
    std::unique_ptr<App> terminate;
    if (way == QLatin1String("-t")) {
        terminate = std::make_unique<App>(withScenarioOptions(stage.machine, {}), &app);
        terminate->start({QStringLiteral("-t")});
        why = QStringLiteral("-t: another start asked the program to end");
    } else {
        QVERIFY(app.signal(SIGTERM));
        why = QStringLiteral("SIGTERM: the program was asked to end");
    }
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    // A device that applies its image has no known outcome yet either.
    QCOMPARE(app.exitCode(), 1);
    const QStringList lines = messages(app.errors());
    const QString first = stage.stops ? why + QStringLiteral(" - the firmware update is stopped before it completed") : why;
    const qsizetype at = lines.indexOf(first);
    QVERIFY2(at >= 0, qPrintable(app.errors().right(4000)));
    QStringList told;
    for (const QString& line : stage.told)
        told.append(line.contains(QLatin1String("%1")) ? line.arg(firmware.fileName()) : line);
    QCOMPARE(lines.mid(at + 1, told.size()), told);
    if (!stage.stops) {
        QVERIFY2(!app.errors().contains(QLatin1String("Quitting now stops it")), qPrintable(app.errors()));
        QVERIFY2(!app.errors().contains(QLatin1String("stopped before it completed")), qPrintable(app.errors()));
        QVERIFY2(!app.errors().contains(QLatin1String("Start the update again")), qPrintable(app.errors()));
    }
    QVERIFY2(!app.errors().contains(QLatin1String("The program did not end within")), "the bound ended the program");
    QVERIFY(!logind.inhibitorHeld(0));

    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 1")));
    QVERIFY2(!report.isEmpty(), qPrintable(output.join(u'\n')));
    if (!stage.reported.isEmpty())
        QVERIFY2(report.contains(stage.reported), qPrintable(report.join(u'\n')));

    if (terminate) {
        QCOMPARE(terminate->finish(), 0);
        const QString terminated = stage.terminated.contains(QLatin1String("%1"))
                                       ? stage.terminated.arg(firmware.fileName())
                                       : stage.terminated;
        QCOMPARE(messages(terminate->errors()).filter(QStringLiteral("Norva Camera Controller ended")),
                 QStringList{QStringLiteral("Norva Camera Controller ended; ") + terminated});
    }
    app.endGroup();
}

// The window's Exit during a bar's update, through the Settings tab's "Upgrade Firmware" (the firmware update
// manager) and through the upgrade dialog of a device in recovery (the device library's own upgrade): the question
// names what quitting would leave, its answer ends the program with the same words in the log, and with 0 when
// nothing was stopped.
void TestEmulatedQuit::windowQuitDuringABarUpgrade_data()
{
    QTest::addColumn<bool>("settingsTab"); // else the recovery dialog's upgrade
    QTest::addColumn<bool>("byTray");      // the tray's Quit, else Exit
    QTest::addColumn<QJsonObject>("options");
    QTest::addColumn<QString>("reached"); // the console's line that shows the stage
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("told"); // the log's lines after the first
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stopped"); // the log's first line says the update is stopped
    QTest::addColumn<bool>("camera");  // a camera alone (its install stands still), else a bar of two parts
    const QString running = QStringLiteral("A firmware update is running. Quitting now stops it, and the device may "
                                           "not work until it has been updated again.\\n\\nKeep the program running "
                                           "until the update has finished.");
    const QString inBootloader = QStringLiteral("A firmware update is running: Sorel QTX 2800 waits in its DFU "
                                                "bootloader for its new firmware. Quitting now stops the update and "
                                                "leaves it there, without firmware of its own, until it is updated "
                                                "again.\\n\\nKeep the program running until the update has finished.");
    const QString applying = QStringLiteral("Sorel QTX 2800 has its new firmware and is applying it: it restarts by "
                                            "itself, whether or not the program runs.\\n\\nLeave it plugged in until "
                                            "it has restarted.");
    const QStringList startAgain{QStringLiteral("Start the update again to complete it.")};
    const QStringList bootloader{kWaitsInBootloader,
                                 QStringLiteral("To update it again: start Norva Camera Controller ("
                                                NORVA_EMULATED_APP "), then choose Update Bar (USB port 1-2.1) on the "
                                                "notice at the top of the window, then Browse for the bundle, and "
                                                "Start Upgrade.")};
    const QString barCameraApplying =
        QStringLiteral("The camera of Sorel QTX 2800 has its new firmware and is applying it: it restarts by itself, "
                       "whether or not the program runs. Quitting now leaves the bar's own firmware as it was, until "
                       "the bar is updated again.\\n\\nLeave it plugged in until it has restarted.");
    const QString cameraApplying = QStringLiteral("Kato 280 has its new firmware and is applying it: it restarts by "
                                                  "itself, whether or not the program runs.\\n\\nLeave it plugged in "
                                                  "until it has restarted.");
    const QString stop = QStringLiteral("Stop Update and Quit");
    const QJsonObject stalls{{QStringLiteral("cameraStalls"), true}};
    const QJsonObject hangs{{QStringLiteral("dfuDownload"), QStringLiteral("hangs")}};
    const QJsonObject stays{{QStringLiteral("bootloaderStays"), true}};

    // A camera that installs its image, alone or as a bar's, is never stopped: it is to be left plugged in; for the
    // bar, its own firmware is what is left.
    QTest::newRow("Settings tab, a camera's install")
        << true << false << QJsonObject() << QStringLiteral("update camera 3 ") << cameraApplying
        << QStringLiteral("Quit") << QStringList{kCameraAppliesItself} << 0 << false << true;
    QTest::newRow("Settings tab, camera install")
        << true << false << stalls << QStringLiteral("update bar-camera 3 ") << barCameraApplying << stop
        << QStringList{kBarCameraAppliesItself} << 1 << false << false;
    QTest::newRow("Settings tab, pause")
        << true << false << QJsonObject{{QStringLiteral("barHidReadyMs"), 3600000}}
        << QStringLiteral("update status Device found, waiting 3600s for HID readiness...") << running << stop
        << startAgain << 1 << true << false;
    QTest::newRow("Settings tab, DFU")
        << true << false << hangs << QStringLiteral("update bar-audio 2 ") << inBootloader << stop << bootloader << 1
        << true << false;
    const QJsonObject ignored{{QStringLiteral("dfuCommandIgnored"), true}};
    QTest::newRow("Settings tab, DFU entry, the bar staying as it is")
        << true << false << ignored << QStringLiteral("update bar-audio 1 ") << running << stop << startAgain << 1
        << true << false;
    // Unplugged as its DFU entry shows ("unplugBar", the test's own option): not on the bus, never in a bootloader.
    const QJsonObject unplugged{{QStringLiteral("dfuLeaveHeld"), true}, {QStringLiteral("unplugBar"), true},
                                {QStringLiteral("bootloaderLookMs"), 300}};
    const QStringList gone{QStringLiteral("Sorel QTX 2800 is not on the USB bus."),
                           QStringLiteral("Plug Sorel QTX 2800 in again."), QStringLiteral("Then start the update again.")};
    QTest::newRow("Settings tab, DFU entry, the bar unplugged")
        << true << false << unplugged << QStringLiteral("update bar-audio 1 ") << running << stop << gone << 1 << true
        << false;
    QTest::newRow("Settings tab, applying")
        << true << false << stays << QStringLiteral("update bar-audio 3 ") << applying << QStringLiteral("Quit")
        << QStringList{kAppliesItself} << 0 << false << false;

    QTest::newRow("Settings tab, DFU, the tray's Quit")
        << true << true << hangs << QStringLiteral("update bar-audio 2 ") << inBootloader << stop << bootloader << 1
        << true << false;

    QTest::newRow("recovery dialog, camera install")
        << false << false << stalls << QStringLiteral("upgrade %1 state Installing") << barCameraApplying << stop
        << QStringList{kBarCameraAppliesItself} << 1 << false << false;
    // The camera has installed its image and restarts (the device library cannot tell when it is back before the
    // bar's own stage): told as applying it.
    QTest::newRow("recovery dialog, pause")
        << false << false << QJsonObject{{QStringLiteral("barCameraSettleMs"), 600000}}
        << QStringLiteral("upgrade %1 installed") << barCameraApplying << stop << QStringList{kBarCameraAppliesItself}
        << 1 << false << false;
    QTest::newRow("recovery dialog, DFU") << false << false << hangs << QStringLiteral("upgrade %1 state Uploading")
                                          << inBootloader << stop << bootloader << 1 << true << false;
    QTest::newRow("recovery dialog, DFU entry, the bar staying as it is")
        << false << false << QJsonObject{{QStringLiteral("dfuCommandIgnored"), true}}
        << QStringLiteral("upgrade %1 state StartingDFUMode") << running << stop << startAgain << 1 << true << false;
    QTest::newRow("recovery dialog, DFU entry, the bar unplugged")
        << false << false << unplugged << QStringLiteral("upgrade %1 state StartingDFUMode") << running << stop << gone
        << 1 << true << false;
    QTest::newRow("recovery dialog, applying")
        << false << false << stays << QStringLiteral("upgrade %1 state Blackboxed") << applying << QStringLiteral("Quit")
        << QStringList{kAppliesItself} << 0 << false << false;
}

void TestEmulatedQuit::windowQuitDuringABarUpgrade()
{
    QFETCH(bool, settingsTab);
    QFETCH(bool, byTray);
    QFETCH(QJsonObject, options);
    QFETCH(QString, reached);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    QFETCH(QStringList, told);
    QFETCH(int, status);
    QFETCH(bool, stopped);
    QFETCH(bool, camera);
    QJsonObject machine =
        camera ? stallableKato(true) : stallablePairedBar(options.value(QStringLiteral("cameraStalls")).toBool());
    options.remove(QStringLiteral("cameraStalls"));
    const bool unplugBar = options.take(QStringLiteral("unplugBar")).toBool();
    machine.remove(QStringLiteral("registeredAtStart"));
    App app(withScenarioOptions(machine, options));
    QString firmware;
    const QString id = startWindowWithABundle(app, &firmware);
    if (id.isEmpty())
        return;
    if (camera) {
        QFile image(app.path(QStringLiteral("camera.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        QCOMPARE(image.write(kQuitImage), kQuitImage.size());
        image.close();
        QCOMPARE(app.ask(QStringLiteral("update camera %1 %2").arg(id, image.fileName()), QStringLiteral("ok update")),
                 QStringLiteral("ok update"));
    } else if (settingsTab) {
        QCOMPARE(app.ask(QStringLiteral("update bar %1 %2").arg(id, firmware), QStringLiteral("ok update")),
                 QStringLiteral("ok update"));
    } else {
        QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, firmware), QStringLiteral("ok upgrade")),
                 QStringLiteral("ok upgrade"));
    }
    QVERIFY2(app.waitFor(reached.contains(QLatin1String("%1")) ? reached.arg(id) : reached), qPrintable(app.errors()));
    if (unplugBar)
        QCOMPARE(app.ask(QStringLiteral("unplug bar"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug bar"));

    if (byTray) {
        // The console chooses the tray's Quit and answers the question as the user does.
        QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit asked"));
    } else {
        QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
                 QStringLiteral("ok press exitMenuItem"));
        const QString shown = QStringLiteral("text quitDuringUpdateText visible ") + question;
        QTRY_COMPARE_WITH_TIMEOUT(app.ask(QStringLiteral("text quitDuringUpdateText"), QStringLiteral("text ")), shown,
                                  norvatest::kEventWaitMs);
        QCOMPARE(app.ask(QStringLiteral("text quitAnywayButton"), QStringLiteral("text ")),
                 QStringLiteral("text quitAnywayButton visible ") + answer);
        app.send(QStringLiteral("press quitAnywayButton"));
    }
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitCode(), status);

    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = messages(QString::fromUtf8(log.readAll()));
    const QString why = QStringLiteral("Stop Update and Quit: the user quit the program");
    const qsizetype at = lines.indexOf(
        stopped ? why + QStringLiteral(" - the firmware update is stopped before it completed") : why);
    QVERIFY2(at >= 0, qPrintable(lines.join(u'\n').right(4000)));
    QCOMPARE(lines.mid(at + 1, told.size()), told);
    app.endGroup();
}

// -t with no copy running says so, and ends with 0.
void TestEmulatedQuit::terminateWithNoCopyRunning()
{
    App app(stallableKato(false));
    app.start({QStringLiteral("-t")});
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.errors().contains(QLatin1String("No copy of the program is running.")), qPrintable(app.errors()));
}

// A signal while the program starts, before it listens for signals in its event loop (here: held once it has taken
// the single-instance lock): it ends with its line and the status of an operation not done, never by the signal.
void TestEmulatedQuit::signalWhileItStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("--list-devices") << QStringList{QStringLiteral("--list-devices")} << 1;
    QTest::newRow("--update-firmware")
        << QStringList{QStringLiteral("--update-firmware"), QStringLiteral("camera.bin"), QStringLiteral("--device-type"),
                       QStringLiteral("camera")}
        << 1;
    QTest::newRow("window") << QStringList() << 0;
}

void TestEmulatedQuit::signalWhileItStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QJsonObject machine = stallableKato(false);
    machine.insert(QStringLiteral("holdBeforeListening"), true);
    // A window finds its devices with its own first scan.
    machine.insert(QStringLiteral("registeredAtStart"), !arguments.isEmpty());
    App app(machine);
    if (const qsizetype file = arguments.indexOf(QStringLiteral("camera.bin")); file >= 0) {
        QFile image(app.path(QStringLiteral("camera.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(kQuitImage);
        image.close();
        arguments[file] = image.fileName();
    }
    app.start(arguments);
    QVERIFY2(app.waitFor(QStringLiteral("holding before listening")), qPrintable(app.errors()));
    QVERIFY(app.signal(SIGTERM));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), status);
    QVERIFY2(app.errors().contains(QLatin1String("SIGTERM: the program was asked to end\n")), qPrintable(app.errors()));
}

// A teardown held up by a thread stuck in the kernel (a bundle's open on a dead network mount): the ended copy holds
// its lock until the process is gone, so a listing meanwhile is refused as beside any running copy, never run beside
// what is left of it.
void TestEmulatedQuit::listingDuringTheTeardown()
{
    const QJsonObject machine = teardownMachine();
    App app(machine);
    holdInItsTeardown(app);
    if (QTest::currentTestFailed())
        return;

    App listing(machine, &app);
    listing.start({QStringLiteral("--list-devices")});
    const int listed = listing.finish();
    QVERIFY2(listed == 1, qPrintable(QStringLiteral("running %1\n").arg(app.isRunning()) + listing.errors().left(3000)));
    QVERIFY2(messages(listing.errors()).contains(QStringLiteral("Error: Another instance is running")),
             qPrintable(listing.errors()));
    QVERIFY(app.isRunning());
    app.endGroup();
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedQuit)
#include "tst_emulatedquit.moc"
