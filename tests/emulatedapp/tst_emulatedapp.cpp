// The program end to end: norva-emulated-app as a process, offscreen, with the user's folders in a temporary folder.
#include "appprocess.h"
#include "testmain.h"

using namespace apptest;

class TestEmulatedApp : public QObject
{
    Q_OBJECT

private slots:
    void devicesComeAndGo();
    void earlyWaysOut_data();
    void earlyWaysOut();
    void vendorOnlyOnTheCommandLine();
    void secondStartHandsOver();
    void closingTheWindow_data();
    void closingTheWindow();
    void previewWithoutAccess();
    void pictureStaysBesideRefusedCameras();
    void refusedDeviceIsNeverListed();
    void logFileThatStopsTakingLines();
};

// A camera and a bar are listed with their types; an unplugged one goes, bar or camera; the normal run writes its
// log privately.
void TestEmulatedApp::devicesComeAndGo()
{
    App app(cameraAndBar());
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(2, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, (QStringList{QStringLiteral("01100000 camera"), QStringLiteral("01200000 bar")}));

    app.send(QStringLiteral("unplug camera"));
    QVERIFY(app.waitFor(QStringLiteral("ok unplug camera")));
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, QStringList{QStringLiteral("01200000 bar")});

    app.send(QStringLiteral("plug camera"));
    QVERIFY(app.waitFor(QStringLiteral("ok plug camera")));
    QVERIFY2(app.waitForDevices(2, &devices), qPrintable(devices.join(u',')));

    app.send(QStringLiteral("unplug bar"));
    QVERIFY(app.waitFor(QStringLiteral("ok unplug bar")));
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, QStringList{QStringLiteral("01100000 camera")});

    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().filter(QStringLiteral("qml-warning")).isEmpty(), qPrintable(app.lines().join(u'\n')));

    const QString logFile = app.logFolder() + QStringLiteral("/ncc.log");
    QCOMPARE(modeOf(app.logFolder()), 0700);
    QCOMPARE(modeOf(logFile), 0600);
    QFile file(logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    QVERIFY2(log.startsWith("=== Application Information ==="), log.left(200).constData());
}

// The ways out before the running instance: none writes a log file or starts the device library.
void TestEmulatedApp::earlyWaysOut_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");      // begins standard output
    QTest::addColumn<QString>("errorOutput"); // in standard error

    QTest::newRow("task") << QStringList{QStringLiteral("--exec"), QStringLiteral("enable_los")} << 0 << QString()
                          << QString();
    QTest::newRow("other task") << QStringList{QStringLiteral("-e"), QStringLiteral("x")} << 0 << QString()
                                << QString();
    // Two operations at once: neither is done.
    QTest::newRow("task and terminate")
        << QStringList{QStringLiteral("--term"), QStringLiteral("--exec"), QStringLiteral("enable_los")} << 1
        << QString() << QStringLiteral("--term and --exec exclude each other: give one of them.");
    QTest::newRow("terminate, nothing runs") << QStringList{QStringLiteral("--term")} << 0 << QString() << QString();
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Usage:") << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("Norva Camera Controller v") << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--no-such-option")} << 1 << QString()
                                    << QStringLiteral("Unknown option 'no-such-option'");
}

void TestEmulatedApp::earlyWaysOut()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);

    App app(cameraAndBar());
    app.start(arguments);
    QCOMPARE(app.finish(), exitCode);
    QVERIFY2(app.lines().join(u'\n').startsWith(output), qPrintable(app.lines().join(u'\n')));
    QVERIFY2(app.errors().contains(errorOutput), qPrintable(app.errors()));
    // Nothing but the answer: no log line reaches the console outside the command-line modes.
    QVERIFY2(!app.errors().contains(QLatin1String("Done")), qPrintable(app.errors()));
    QVERIFY(!app.lines().contains(QStringLiteral("ready")));
    QVERIFY(!QFileInfo::exists(app.logFolder()));
}

// A vendor that only --vids names counts from the first scan on; its id is taken in any case.
void TestEmulatedApp::vendorOnlyOnTheCommandLine()
{
    App app({{QStringLiteral("cameras"),
              QJsonArray{device(QStringLiteral("camera"), QStringLiteral("abcd"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("3"))}}});
    // An entry with a terminal's control sequence and a line break of its own in it.
    app.start({QStringLiteral("--vids"), QStringLiteral(" ABCD ,x1,\x1b]0;title\x07\r\nForged: line")});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, QStringList{QStringLiteral("01300000 camera")});
    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);

    // Shown on standard error where it was typed as typed, its control characters escaped.
    const QString warning = QStringLiteral(R"(Ignoring --vids entries that are not USB vendor ids (up to four )"
                                           R"(hexadecimal digits): "x1", "\x1b]0;title\x07\r\nForged: line")");
    QVERIFY2(app.errors().contains(warning + u'\n'), qPrintable(app.errors()));
    QVERIFY2(!app.errors().contains(QLatin1Char('\x1b')) && !app.errors().contains(QLatin1String("\nForged")),
             qPrintable(app.errors()));
}

// A second start while one runs ends with 0 before it touches the first's log file; --term then ends the first.
void TestEmulatedApp::secondStartHandsOver()
{
    App first(cameraAndBar());
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    // A line that a second construction would wipe with the file.
    QFile log(first.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::Append));
    log.write("the first instance's line\n");
    log.close();

    App second(cameraAndBar(), &first);
    second.start({});
    QCOMPARE(second.finish(), 0);
    QVERIFY(!second.lines().contains(QStringLiteral("ready")));

    App terminate(cameraAndBar(), &first);
    terminate.start({QStringLiteral("--term")});
    QCOMPARE(terminate.finish(), 0);
    QCOMPARE(first.finish(), 0);

    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.startsWith("=== Application Information ==="), text.left(200).constData());
    QVERIFY(text.contains("the first instance's line\n"));
}

// Closing the main window hides it where a tray icon can bring it back; without a tray it ends the program as Exit
// does, its reason in the log, which frees the single-instance lock: a listing started next runs.
void TestEmulatedApp::closingTheWindow_data()
{
    QTest::addColumn<bool>("systemTray");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
}

void TestEmulatedApp::closingTheWindow()
{
    QFETCH(bool, systemTray);
    QJsonObject scenario = cameraAndBar();
    scenario.insert(QStringLiteral("systemTray"), systemTray);
    App app(scenario);
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("close"));
    QVERIFY(app.waitFor(QStringLiteral("ok close")));
    if (systemTray) {
        // Still running: it answers.
        QVERIFY(!app.devices().contains(QStringLiteral("no answer")));
        app.send(QStringLiteral("quit"));
    }
    QCOMPARE(app.finish(), 0);
    // Ended as Exit ends it, saying why in its log.
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray why = "]: Quit: the user quit the program\n";
    QVERIFY2(log.readAll().contains(why), why.constData());

    App next(scenario, &app);
    next.start({QStringLiteral("--list-devices")});
    QCOMPARE(next.finish(), 0);
    QVERIFY2(next.errors().contains(QLatin1String("=== Connected Devices ===")), qPrintable(next.errors()));
}

// A camera whose nodes this user may not open: the video area asks for the permission and says what to install.
void TestEmulatedApp::previewWithoutAccess()
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("refusesAccess"), true);
    App app({{QStringLiteral("cameras"), QJsonArray{camera}}});
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));

    const QString asked = QStringLiteral("visible This application needs\\npermission to access the Camera");
    QTRY_COMPARE_WITH_TIMEOUT(app.text(QStringLiteral("videoStatusText")), asked, kWaitMs);
    const QString notice = app.text(QStringLiteral("videoAccessNotice"));
    QVERIFY2(notice.startsWith(QLatin1String("visible No permission to open /dev/hidraw")), qPrintable(notice));
    QVERIFY2(notice.contains(QLatin1String("70-norva-camera-controller.rules")), qPrintable(notice));

    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().filter(QStringLiteral("qml-warning")).isEmpty(), qPrintable(app.lines().join(u'\n')));
}

// A camera shows its picture; two cameras whose nodes this user may not open are plugged beside it. Once the device
// library has given up opening their HID nodes, the picture still runs; each refused camera, selected, names its own
// nodes, and only those, with the commands that install and apply the rule; the first selected again shows its
// picture.
void TestEmulatedApp::pictureStaysBesideRefusedCameras()
{
    QJsonArray cameras{device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                              QStringLiteral("KT280A1"), QStringLiteral("1"))};
    for (const char* location : {"2", "3"}) {
        QJsonObject refused = device(QStringLiteral("refused") + QLatin1String(location), QStringLiteral("7c1a"),
                                     QStringLiteral("407b"), QStringLiteral("KT280R") + QLatin1String(location),
                                     QLatin1String(location));
        refused.insert(QStringLiteral("refusesAccess"), true);
        refused.insert(QStringLiteral("plugged"), false);
        cameras.append(refused);
    }
    App app({{QStringLiteral("cameras"), cameras}});
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));
    QTRY_COMPARE_WITH_TIMEOUT(app.cameraState(), QStringLiteral("Rendering"), kWaitMs);

    // The machine hands out hidraw nodes in turn and video nodes from the lowest free one: the first camera has
    // hidraw0, hidraw1 and video0 (its capture node) and video1, the refused ones hidraw2, hidraw3 and video2, and
    // hidraw4, hidraw5 and video4.
    for (const char* name : {"plug refused2", "plug refused3"}) {
        app.send(QLatin1String(name));
        QVERIFY(app.waitFor(QStringLiteral("ok ") + QLatin1String(name)));
    }
    QVERIFY2(app.waitForDevices(3, &devices), qPrintable(devices.join(u',')));
    // The device library gives up on each HID node a while after its camera came; the log tells when.
    const QString log = app.logFolder() + QStringLiteral("/ncc.log");
    const auto logged = [&log](const QString& text) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text);
    };
    for (int node = 2; node <= 5; ++node) {
        const QString told = QStringLiteral("No permission to open /dev/hidraw%1.").arg(node);
        QVERIFY2(QTest::qWaitFor([&] { return logged(told); }, kWaitMs), qPrintable(told));
    }
    QCOMPARE(app.cameraState(), QStringLiteral("Rendering"));
    QVERIFY2(app.text(QStringLiteral("videoAccessNotice")).startsWith(QLatin1String("hidden")),
             qPrintable(app.text(QStringLiteral("videoAccessNotice"))));

    const QString asked = QStringLiteral("visible This application needs\\npermission to access the Camera");
    // The rule's line depends on this machine (installed or not); the commands that apply it do not.
    const QString apply = QStringLiteral("\\nsudo udevadm control --reload-rules"
                                         "\\nsudo udevadm trigger --action=change --subsystem-match=usb "
                                         "--subsystem-match=hidraw");
    const QList<std::pair<QString, QString>> refused{
        {QStringLiteral("01200000"), QStringLiteral("/dev/hidraw2, /dev/hidraw3, /dev/video2")},
        {QStringLiteral("01300000"), QStringLiteral("/dev/hidraw4, /dev/hidraw5, /dev/video4")}};
    for (const auto& [id, nodes] : refused) {
        QCOMPARE(app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")),
                 QStringLiteral("ok select ") + id);
        QTRY_COMPARE_WITH_TIMEOUT(app.text(QStringLiteral("videoStatusText")), asked, kWaitMs);
        QCOMPARE(app.cameraState(), QStringLiteral("AccessDenied"));
        const QString notice = app.text(QStringLiteral("videoAccessNotice"));
        QVERIFY2(notice.startsWith(QStringLiteral("visible No permission to open %1.\\n").arg(nodes)),
                 qPrintable(notice));
        QVERIFY2(notice.endsWith(apply), qPrintable(notice));
    }

    QCOMPARE(app.ask(QStringLiteral("select 01100000"), QStringLiteral("ok select ")),
             QStringLiteral("ok select 01100000"));
    QTRY_COMPARE_WITH_TIMEOUT(app.cameraState(), QStringLiteral("Rendering"), kWaitMs);
    QVERIFY(app.text(QStringLiteral("videoAccessNotice")).startsWith(QLatin1String("hidden")));

    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().filter(QStringLiteral("qml-warning")).isEmpty(), qPrintable(app.lines().join(u'\n')));
}

// A camera in recovery whose node this user may not open cannot be listed: once the device library has given up
// opening it, the video area says so and what to install, where it would say that no device is there.
void TestEmulatedApp::refusedDeviceIsNeverListed()
{
    QJsonObject recovery = device(QStringLiteral("recovery"), QStringLiteral("7c1a"), QStringLiteral("407d"),
                                  QStringLiteral("KT280R1"), QStringLiteral("1"));
    recovery.insert(QStringLiteral("hidOnly"), true);
    recovery.insert(QStringLiteral("refusesAccess"), true);
    App app({{QStringLiteral("cameras"), QJsonArray{recovery}}});
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));

    const QString asked = QStringLiteral("visible This application needs\\npermission to access the Camera");
    QTRY_COMPARE_WITH_TIMEOUT(app.text(QStringLiteral("videoStatusText")), asked, kWaitMs);
    const QString notice = app.text(QStringLiteral("videoAccessNotice"));
    QVERIFY2(notice.startsWith(QLatin1String("visible No permission to open /dev/hidraw")), qPrintable(notice));
    QStringList devices;
    QVERIFY2(app.waitForDevices(0, &devices), qPrintable(devices.join(u',')));

    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().filter(QStringLiteral("qml-warning")).isEmpty(), qPrintable(app.lines().join(u'\n')));
}

// The log file replaced by a FIFO while the window runs: the program tells it once, in the window and on standard
// error, with what to do; the lines that keep coming tell nothing more, and nothing waits on the FIFO.
void TestEmulatedApp::logFileThatStopsTakingLines()
{
    App app(cameraAndBar());
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(2, &devices), qPrintable(devices.join(u',')));
    const QString file = app.logFolder() + QStringLiteral("/ncc.log");
    QVERIFY(QFile::rename(file, app.path(QStringLiteral("moved.log"))));
    QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

    // A failed update logs its critical lines whatever the logging settings.
    const QString refusedUpdate = QStringLiteral("update camera 01100000 ") + app.path(QStringLiteral("missing.bin"));
    const QString refused = QStringLiteral("update failed Firmware file does not exist");
    QCOMPARE(app.ask(refusedUpdate, QStringLiteral("update failed")), refused);
    const QString notice = QStringLiteral("The log cannot be written to %1 any more: it is a FIFO, not a regular file. "
                                          "Remove it, or put a file of your own in its place: the log goes on there.")
                               .arg(file);
    QString shown;
    QVERIFY2(norvatest::waitFor([&] {
                 shown = app.ask(QStringLiteral("text fileProblemText"), QStringLiteral("text fileProblemText "));
                 return shown == QStringLiteral("text fileProblemText visible ") + notice;
             }),
             qPrintable(shown));
    QCOMPARE(app.ask(refusedUpdate, QStringLiteral("update failed")), refused);
    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    QCOMPARE(app.errors().count(notice + u'\n'), 1);
    QVERIFY(QFileInfo(file).exists() && !QFileInfo(file).isFile());
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedApp)
#include "tst_emulatedapp.moc"
