// The words of the program's end for the updates that run: several updates at once, names and paths that are data,
// and what each place (the command line, the window, -t) is told to update a bar in its bootloader again. The single
// updates, end to end, are tst_emulatedquit's.
#include "cli/commandlinedevices.h"
#include "eventwait.h"
#include "firmware/updateending.h"
#include "os/programcommand.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using firmware::UpdateStage;
using Update = FirmwareUpdateGuard::Update;

namespace {

// `bootloader`: as the lists name a bar's bootloader, "Bar in DFU bootloader mode (USB port <port>)".
Update told(const QString& name, UpdateStage stage, const QString& file = {}, const QString& bootloader = {})
{
    const QString port = bootloader.section(QStringLiteral("USB port "), 1).chopped(bootloader.isEmpty() ? 0 : 1);
    return Update{firmware::RunningUpdate{QStringLiteral("01210000"), stage, port, file}, name, bootloader};
}

} // namespace

class TestUpdateEnding : public QObject
{
    Q_OBJECT

    // Where the ending is told: at a command line or at the window, the program on the user's PATH.
    static firmware::FrontEnd commandLinePlace(bool commandLine)
    {
        firmware::FrontEnd place;
        place.commandLine = commandLine;
        place.program = QStringLiteral("norva-camera-controller");
        return place;
    }

private slots:
    // What each stage of one bar's update is told at the end, everywhere its words go: the lines logged (and printed
    // on the command line), the sentences a later start's -t hears, and the question Exit asks. One row a stage.
    void eachStage_data()
    {
        QTest::addColumn<int>("stage"); // firmware::UpdateStage
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<QStringList>("question"); // title, text, accept, reject

        const QString bootloader = QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)");
        const QString again = QStringLiteral("norva-camera-controller --update-firmware /fw/bar.pfa --device-type "
                                             "bootloader");
        const QString waits = QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as \"%1\") until "
                                             "it is updated again.")
                                  .arg(bootloader);
        const QString applies = QStringLiteral("Sorel QTX 2800 has its new firmware and applies it by itself: leave it "
                                               "plugged in until it has restarted.");
        const QString keepRunning = QStringLiteral("\n\nKeep the program running until the update has finished.");

        QTest::newRow("before its own image")
            << int(UpdateStage::Stoppable)
            << QStringList{"SIGTERM: the program was asked to end - the firmware update is stopped before it completed",
                           "Start the update again to complete it."}
            << QStringList{"it stopped the update of Sorel QTX 2800 before it completed. Start the update again to "
                           "complete it."}
            << QStringList{"Firmware Update in Progress",
                           "A firmware update is running. Quitting now stops it, and the device may not work until it "
                           "has been updated again." + keepRunning,
                           "Stop Update and Quit", "Keep Updating"};
        const QString cameraApplies = QStringLiteral(
            "The camera of Sorel QTX 2800 has its new firmware and applies it by itself: leave the bar plugged in until "
            "its camera has restarted. The bar's own firmware is not updated: start the update again to update it.");
        QTest::newRow("its camera's whole image on the camera")
            << int(UpdateStage::CameraImageOnDevice)
            << QStringList{"SIGTERM: the program was asked to end", cameraApplies} << QStringList{cameraApplies}
            << QStringList{"Firmware Update Finishing",
                           "The camera of Sorel QTX 2800 has its new firmware and is applying it: it restarts by "
                           "itself, whether or not the program runs. Quitting now leaves the bar's own firmware as it "
                           "was, until the bar is updated again.\n\nLeave it plugged in until it has restarted.",
                           "Stop Update and Quit", "Keep Updating"};
        QTest::newRow("in its bootloader")
            << int(UpdateStage::InBootloader)
            << QStringList{"SIGTERM: the program was asked to end - the firmware update is stopped before it completed",
                           waits, "To update it again: " + again}
            << QStringList{"it stopped the update of Sorel QTX 2800 before it completed. " + waits
                           + " To update it again: " + again}
            << QStringList{"Firmware Update in Progress",
                           "A firmware update is running: Sorel QTX 2800 waits in its DFU bootloader for its new "
                           "firmware. Quitting now stops the update and leaves it there, without firmware of its own, "
                           "until it is updated again." + keepRunning,
                           "Stop Update and Quit", "Keep Updating"};
        QTest::newRow("its whole image on the device")
            << int(UpdateStage::ImageOnDevice)
            << QStringList{"SIGTERM: the program was asked to end", applies} << QStringList{applies}
            << QStringList{"Firmware Update Finishing",
                           "Sorel QTX 2800 has its new firmware and is applying it: it restarts by itself, whether or "
                           "not the program runs.\n\nLeave it plugged in until it has restarted.",
                           "Quit", "Keep Running"};
    }

    void eachStage()
    {
        QFETCH(int, stage);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, report);
        QFETCH(QStringList, question);
        const QList<Update> updates{told(QStringLiteral("Sorel QTX 2800"), UpdateStage(stage),
                                         QStringLiteral("/fw/bar.pfa"),
                                         QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)"))};
        QCOMPARE(firmware::endingLines(QStringLiteral("SIGTERM: the program was asked to end"), updates,
                                       commandLinePlace(true)),
                 lines);
        QCOMPARE(firmware::endReport(updates, commandLinePlace(true)), report);
        const firmware::QuitQuestion asked = firmware::quitQuestion(updates);
        QCOMPARE((QStringList{asked.title, asked.text, asked.accept, asked.reject}), question);
    }

    // The file goes into a command the user may paste: one shell word that names exactly that file, from whatever
    // folder the command is typed in, control characters and all (bash's $'...', never quoted and then escaped).
    void updateAgainCommand_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("named"); // the file the word names, as bash reads it
        const QString here = QDir::currentPath();
        QTest::newRow("plain") << "/home/ann/fw-7.3.pfa" << "/home/ann/fw-7.3.pfa" << "/home/ann/fw-7.3.pfa";
        QTest::newRow("blank") << "/home/ann/my fw.pfa" << "'/home/ann/my fw.pfa'" << "/home/ann/my fw.pfa";
        QTest::newRow("quote") << "/tmp/ann's.pfa" << "'/tmp/ann'\\''s.pfa'" << "/tmp/ann's.pfa";
        QTest::newRow("command") << "/tmp/$(reboot).pfa" << "'/tmp/$(reboot).pfa'" << "/tmp/$(reboot).pfa";
        QTest::newRow("line feed") << "/tmp/a\nb.pfa" << "$'/tmp/a\\nb.pfa'" << "/tmp/a\nb.pfa";
        QTest::newRow("escape sequence") << "/tmp/\x1b[2Jfw.pfa" << "$'/tmp/\\x1b[2Jfw.pfa'" << "/tmp/\x1b[2Jfw.pfa";
        QTest::newRow("quote and tab") << "/tmp/ann's\tfw\\.pfa" << "$'/tmp/ann\\'s\\tfw\\\\.pfa'"
                                       << "/tmp/ann's\tfw\\.pfa";
        QTest::newRow("turned around") << QString::fromUtf8("/tmp/\u202efdp.exe") << "$'/tmp/\\u202efdp.exe'"
                                       << QString::fromUtf8("/tmp/\u202efdp.exe");
        QTest::newRow("relative") << "fw/bar 2.pfa" << "'" + here + "/fw/bar 2.pfa'" << here + "/fw/bar 2.pfa";
        QTest::newRow("not known") << "" << "FILE" << "FILE";
    }

    void updateAgainCommand()
    {
        QFETCH(QString, file);
        QFETCH(QString, word);
        QFETCH(QString, named);
        firmware::RunningUpdate update;
        update.firmwarePath = file;
        firmware::FrontEnd place;
        place.program = QStringLiteral("/opt/ncc/norva-camera-controller");
        const QString command = firmware::updateAgainCommand(update, place);
        QCOMPARE(command, QStringLiteral("/opt/ncc/norva-camera-controller --update-firmware %1 --device-type "
                                         "bootloader")
                              .arg(word));
        // The shell reads back the very file.
        QProcess bash;
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + word});
        QVERIFY(bash.waitForFinished(norvatest::kEventWaitMs));
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()), named);
    }

    // The command names the one bar: by its kind while it is the only bar in its bootloader, else by its id, as the
    // command line's selectors read them; a bar that went from the bus (a lost connection) still counts.
    void updateAgainSelector_data()
    {
        QTest::addColumn<QStringList>("waiting"); // the ids of the bootloaders on the bus
        QTest::addColumn<QString>("selector");
        const QString bar = QStringLiteral("7c1a:4061-01300000");
        const QString other = QStringLiteral("7c1a:4061-01200000");
        QTest::newRow("one bar") << QStringList{bar} << "--device-type bootloader";
        QTest::newRow("two bars") << QStringList{other, bar} << "--device-id 7c1a:4061-01300000";
        QTest::newRow("the bar away, another there") << QStringList{other} << "--device-id 7c1a:4061-01300000";
        QTest::newRow("the bar away, alone") << QStringList{} << "--device-type bootloader";
    }

    void updateAgainSelector()
    {
        QFETCH(QStringList, waiting);
        QFETCH(QString, selector);
        QList<cli::Device> devices{cli::fromDetails(QStringLiteral("01100000"),
                                                    {{QStringLiteral("name"), QStringLiteral("Kato 280")},
                                                     {QStringLiteral("caps"), QStringList{QStringLiteral("uvc")}}})};
        for (const QString& id : waiting) {
            usb::os::DfuDevice bootloader;
            bootloader.deviceId = id;
            bootloader.port = id.endsWith(QLatin1String("01300000")) ? QStringLiteral("1-3") : QStringLiteral("1-2");
            devices.append(cli::fromBootloader(bootloader));
        }
        const firmware::RunningUpdate update{QStringLiteral("01300000"), UpdateStage::InBootloader,
                                             QStringLiteral("1-3"), QStringLiteral("/fw/bar.pfa")};
        const QString bootloaderId = QStringLiteral("7c1a:4061-01300000");
        firmware::FrontEnd place;
        place.commandLine = true;
        place.program = QStringLiteral("norva-camera-controller");
        place.bootloaderSelector = [&devices, &bootloaderId](const firmware::RunningUpdate& running) {
            return cli::bootloaderSelector(running, bootloaderId, devices);
        };
        const QString command =
            QStringLiteral("norva-camera-controller --update-firmware /fw/bar.pfa ") + selector;
        QCOMPARE(firmware::updateAgainCommand(update, place), command);
        // What the command selects, read as the command line reads it: the bar alone.
        CommandLineOptions options;
        if (selector.startsWith(QLatin1String("--device-id")))
            options.targetDeviceId = selector.section(u' ', 1);
        else
            options.targetDeviceType = selector.section(u' ', 1);
        const QList<cli::Device> named = cli::namedByAll(cli::selectorsOf(options, devices));
        for (const cli::Device& device : named)
            QCOMPARE(device.id, bootloaderId);
        QCOMPARE(named.size(), waiting.contains(bootloaderId) ? 1 : 0);
    }

    // A failure that leaves the bar in its bootloader says so in the stop's words, with the way back from where the
    // user is: in the window that runs, the button of its notice, which the window shows whatever else it lists.
    void leftInBootloader()
    {
        Update bar = told(QStringLiteral("Sorel QTX 2800"), UpdateStage::InBootloader, QStringLiteral("/fw/b.pfa"),
                          QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)"));
        bar.update.port = QStringLiteral("1-3");
        firmware::FrontEnd place;
        place.program = QStringLiteral("/opt/ncc/norva-camera-controller");
        const QString waits = QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as \"Bar in DFU "
                                             "bootloader mode (USB port 1-3)\") until it is updated again.");
        // The notice's button of that bar, by the text it shows.
        const QString inThisWindow = QStringLiteral(
            "To update it again: choose Update Bar (USB port 1-3) on the notice at the top of the window, then Browse "
            "for the bundle, and Start Upgrade.");
        QCOMPARE(firmware::leftInBootloaderLines(bar, place), (QStringList{waits, inThisWindow}));
        // A bar whose port is not known: the button by its name alone.
        bar.update.port.clear();
        bar.bootloaderName.clear();
        QCOMPARE(firmware::leftInBootloaderLines(bar, place).constLast(),
                 QStringLiteral("To update it again: choose Update Bar for the bar in its DFU bootloader on the notice "
                                "at the top of the window, then Browse for the bundle, and Start Upgrade."));
        place.commandLine = true;
        bar.update.port = QStringLiteral("1-3");
        bar.bootloaderName = QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)");
        QCOMPARE(firmware::leftInBootloaderLines(bar, place),
                 (QStringList{waits, QStringLiteral("To update it again: /opt/ncc/norva-camera-controller "
                                                    "--update-firmware /fw/b.pfa --device-type bootloader")}));
    }

    // The window's notice of bars in their DFU bootloader names each as the device lists do, and sends the user to
    // each bar's own button by the text the button shows.
    void bootloaderNotice_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("none") << QStringList() << QString() << QStringList();
        QTest::newRow("one") << QStringList{QStringLiteral("1-3")}
                             << QStringLiteral("A bar waits in its DFU bootloader: \"Bar in DFU bootloader mode (USB "
                                               "port 1-3)\". An update did not complete: choose Update Bar (USB port "
                                               "1-3) and the bundle to update it.")
                             << QStringList{QStringLiteral("Update Bar (USB port 1-3)")};
        QTest::newRow("two") << QStringList{QStringLiteral("1-2"), QStringLiteral("1-3.4")}
                             << QStringLiteral("2 bars wait in their DFU bootloader: \"Bar in DFU bootloader mode (USB "
                                               "port 1-2)\", \"Bar in DFU bootloader mode (USB port 1-3.4)\". An update "
                                               "did not complete: choose Update Bar (USB port 1-2) or Update Bar (USB "
                                               "port 1-3.4), and the bundle, to update that bar.")
                             << QStringList{QStringLiteral("Update Bar (USB port 1-2)"),
                                            QStringLiteral("Update Bar (USB port 1-3.4)")};
        QTest::newRow("three") << QStringList{QStringLiteral("1-1"), QStringLiteral("1-2"), QStringLiteral("2-1")}
                               << QStringLiteral("3 bars wait in their DFU bootloader: \"Bar in DFU bootloader mode "
                                                 "(USB port 1-1)\", \"Bar in DFU bootloader mode (USB port 1-2)\", \"Bar "
                                                 "in DFU bootloader mode (USB port 2-1)\". An update did not complete: "
                                                 "choose Update Bar (USB port 1-1), Update Bar (USB port 1-2) or Update "
                                                 "Bar (USB port 2-1), and the bundle, to update that bar.")
                               << QStringList{QStringLiteral("Update Bar (USB port 1-1)"),
                                              QStringLiteral("Update Bar (USB port 1-2)"),
                                              QStringLiteral("Update Bar (USB port 2-1)")};
    }

    void bootloaderNotice()
    {
        QFETCH(QStringList, ports);
        QFETCH(QString, notice);
        QFETCH(QStringList, buttons);
        QCOMPARE(firmware::bootloaderNotice(ports, firmware::FrontEnd()), notice);
        QStringList shown;
        for (const QString& port : std::as_const(ports)) {
            shown.append(firmware::updateBarButton(port));
            // Each button is the one name the words use, followed by its bar's port.
            QVERIFY(shown.constLast().startsWith(firmware::kUpdateBarButton + QStringLiteral(" (")));
        }
        QCOMPARE(shown, buttons);
        QCOMPARE(firmware::updateBarButton({}), QStringLiteral("Update Bar"));
    }

    // The program as this user starts it: its name where PATH finds this very program (a link to it included),
    // else its full path.
    void programCommand()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("build dir")));
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("bin")));
        const QString program = folder.filePath(QStringLiteral("build dir/norva-camera-controller"));
        const QString other = folder.filePath(QStringLiteral("bin/norva-camera-controller"));
        for (const QString& path : {program, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString link = folder.filePath(QStringLiteral("bin/ncc-link"));
        QVERIFY(QFile::link(program, link));
        QCOMPARE(os::programCommand(program, program), QStringLiteral("norva-camera-controller"));
        QCOMPARE(os::programCommand(program, link), QStringLiteral("norva-camera-controller"));
        QCOMPARE(os::programCommand(program, other), "'" + program + "'");
        QCOMPARE(os::programCommand(program, QString()), "'" + program + "'");
    }

    // Updates of every stage at once: one stop line, each device told what became of it, in order; the window's user
    // is sent to the bar's notice in the program started again.
    void severalUpdates_data()
    {
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<QString>("again");
        QTest::newRow("command line") << true
                                      << "To update it again: norva-camera-controller --update-firmware /fw/bar.pfa "
                                         "--device-type bootloader";
        QTest::newRow("window") << false
                                << "To update it again: start Norva Camera Controller (norva-camera-controller), then "
                                   "choose Update Bar (USB port 1-3) on the notice at the top of the window, then "
                                   "Browse for the bundle, and Start Upgrade.";
    }

    void severalUpdates()
    {
        QFETCH(bool, commandLine);
        QFETCH(QString, again);
        const QList<Update> updates{
            told(QStringLiteral("Kato 280"), UpdateStage::Stoppable),
            told(QStringLiteral("Sorel QTX 2800"), UpdateStage::InBootloader, QStringLiteral("/fw/bar.pfa"),
                 QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)")),
            told(QStringLiteral("Sorel\x1b[2J QSX 2500"), UpdateStage::ImageOnDevice),
        };
        firmware::FrontEnd place;
        place.commandLine = commandLine;
        place.program = QStringLiteral("norva-camera-controller");
        QCOMPARE(firmware::endingLines(QStringLiteral("SIGTERM: the program was asked to end"), updates, place),
                 (QStringList{"SIGTERM: the program was asked to end - the firmware update is stopped before it "
                              "completed",
                              "Start the update again to complete it.",
                              "Sorel QTX 2800 now waits in its DFU bootloader (listed as \"Bar in DFU bootloader mode "
                              "(USB port 1-3)\") until it is updated again.",
                              again,
                              "Sorel\\x1b[2J QSX 2500 has its new firmware and applies it by itself: leave it "
                              "plugged in until it has restarted."}));
        QCOMPARE(firmware::quitQuestion(updates).accept, QStringLiteral("Stop Update and Quit"));
        QVERIFY(firmware::quitQuestion(updates).text.startsWith(
            QLatin1String("A firmware update is running: Sorel QTX 2800 waits in its DFU bootloader")));
    }

    // A bar sent to its bootloader whose port the bus showed empty is told as gone from the bus, with the way back,
    // everywhere: never as waiting in a bootloader, nor among the updates that are simply started again.
    void aBarAwayFromItsPort_data()
    {
        QTest::addColumn<bool>("beside"); // a camera's stopped update beside it
        QTest::newRow("alone") << false;
        QTest::newRow("beside a stopped camera") << true;
    }

    void aBarAwayFromItsPort()
    {
        QFETCH(bool, beside);
        Update bar = told(QStringLiteral("Sorel QTX 2800"), UpdateStage::Stoppable, QStringLiteral("/fw/bar.pfa"));
        bar.update.port = QStringLiteral("1-3");
        bar.update.sentToBootloader = true;
        bar.update.away = true;
        QList<Update> updates{bar};
        if (beside)
            updates.prepend(told(QStringLiteral("Kato 280"), UpdateStage::Stoppable));
        const QStringList gone{"Sorel QTX 2800 is not on the USB bus.", "Plug Sorel QTX 2800 in again.",
                               "Then start the update again."};
        for (const bool commandLine : {true, false}) {
            QStringList lines{"SIGTERM: the program was asked to end - the firmware update is stopped before it "
                              "completed"};
            if (beside)
                lines.append("Start the update again to complete it.");
            QCOMPARE(firmware::endingLines(QStringLiteral("SIGTERM: the program was asked to end"), updates,
                                           commandLinePlace(commandLine)),
                     lines + gone);
        }
        QStringList report;
        if (beside)
            report.append("it stopped the update of Kato 280 before it completed. Start the update again to complete "
                          "it.");
        report.append("it stopped the update of Sorel QTX 2800 before it completed. " + gone.join(u' '));
        QCOMPARE(firmware::endReport(updates, commandLinePlace(true)), report);
    }

    // -t hears one sentence an update, the stopped ones' names together first.
    void endReport()
    {
        const QList<Update> updates{
            told(QStringLiteral("Kato 280"), UpdateStage::Stoppable),
            told(QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)"), UpdateStage::InBootloader,
                 QStringLiteral("/fw/bar.pfa"), QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)")),
            told(QStringLiteral("Kato 250"), UpdateStage::Stoppable),
        };
        firmware::FrontEnd place;
        place.program = QStringLiteral("norva-camera-controller");
        QCOMPARE(firmware::endReport(updates, place),
                 (QStringList{"it stopped the update of Kato 280, Kato 250 before it completed. Start the update again "
                              "to complete it.",
                              "it stopped the update of Bar in DFU bootloader mode (USB port 1-3) before it completed. "
                              "\"Bar in DFU bootloader mode (USB port 1-3)\" stays in its DFU bootloader until it is "
                              "updated again. To update it again: norva-camera-controller --update-firmware "
                              "/fw/bar.pfa --device-type bootloader"}));
        QVERIFY(firmware::endReport({}).isEmpty());
        QVERIFY(firmware::endingLines(QStringLiteral("Quit"), {}, {}).isEmpty());
    }

    // A device that holds its whole image is never called stopped: a camera that installs it, and a bar whose camera
    // does (the bar's own firmware is what is left), are to be left plugged in until the camera has restarted; at
    // the window, the command line and -t alike.
    void holdsItsWholeImage_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("reject");
        QTest::newRow("a camera")
            << int(UpdateStage::ImageOnDevice) << "Kato 280"
            << "Kato 280 has its new firmware and applies it by itself: leave it plugged in until it has restarted."
            << "Kato 280 has its new firmware and is applying it: it restarts by itself, whether or not the program "
               "runs.\n\nLeave it plugged in until it has restarted."
            << "Quit" << "Keep Running";
        QTest::newRow("a bar's camera")
            << int(UpdateStage::CameraImageOnDevice) << "Sorel\x1b[2J QTX 2800"
            << "The camera of Sorel\\x1b[2J QTX 2800 has its new firmware and applies it by itself: leave the bar "
               "plugged in until its camera has restarted. The bar's own firmware is not updated: start the update "
               "again to update it."
            << "The camera of Sorel\\x1b[2J QTX 2800 has its new firmware and is applying it: it restarts by itself, "
               "whether or not the program runs. Quitting now leaves the bar's own firmware as it was, until the bar "
               "is updated again.\n\nLeave it plugged in until it has restarted."
            << "Stop Update and Quit" << "Keep Updating";
    }

    void holdsItsWholeImage()
    {
        QFETCH(int, stage);
        QFETCH(QString, name);
        QFETCH(QString, line);
        QFETCH(QString, question);
        QFETCH(QString, accept);
        QFETCH(QString, reject);
        const QList<Update> updates{told(name, UpdateStage(stage), QStringLiteral("/fw/bar.pfa"))};
        for (const bool commandLine : {true, false}) {
            QCOMPARE(firmware::endingLines(QStringLiteral("Quit: the user quit the program"), updates,
                                           commandLinePlace(commandLine)),
                     (QStringList{"Quit: the user quit the program", line}));
        }
        QCOMPARE(firmware::endReport(updates), QStringList{line});
        const firmware::QuitQuestion asked = firmware::quitQuestion(updates);
        QCOMPARE(asked.title, QStringLiteral("Firmware Update Finishing"));
        QCOMPARE(asked.text, question);
        QCOMPARE(asked.accept, accept);
        QCOMPARE(asked.reject, reject);
    }

    // The question follows the updates: an update that ended meanwhile is never said to run.
    void questionAfterTheEnd()
    {
        const firmware::QuitQuestion ended = firmware::quitQuestion({});
        QCOMPARE(ended.text, QStringLiteral("The firmware update has ended."));
        QCOMPARE(ended.accept, QStringLiteral("Quit"));
        QCOMPARE(ended.reject, QStringLiteral("Keep Running"));
    }
};

NORVA_TEST_GUILESS_MAIN(TestUpdateEnding)
#include "tst_updateending.moc"
