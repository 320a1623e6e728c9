// The command-line operations end to end: norva-emulated-app started with --list-devices or --update-firmware over
// an emulated machine whose devices are registered before the operation runs, asserting what the console (standard
// error) shows and the exit status.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"

#include <QCryptographicHash>

using namespace apptest;

namespace {

const QString kHostileName = QStringLiteral("Cam\x1b[2J\nComplete");

// A camera on root port 1 whose product string, its name (its model has no name in the device table), holds an
// escape sequence and a line break, and a bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind the pairing
// hub on root port 2.
QJsonObject cameraAndPairedBar()
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("406c"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("product"), kHostileName);
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    return scenario({camera}, {bar});
}

// A camera of its own on root port 1; one that refuses the start of a firmware upload with `refuses`.
QJsonObject camera(bool refuses = false)
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    if (refuses)
        camera.insert(QStringLiteral("refusesUpgrade"), true);
    return scenario({camera}, {});
}

// A camera in recovery (7c1a:407d) reached through its HID interfaces alone: a device of no kind.
QJsonObject recoveryCamera()
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407d"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("hidOnly"), true);
    return scenario({camera}, {});
}

// The audio part of a bar (7c1a:4074) on its own on root port 2: a device of kind audio.
QJsonObject audioDevice()
{
    return scenario({}, {device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                QStringLiteral("QTX28B1"), QStringLiteral("2"))});
}

// Two bars of one model (7c1a:4074, "Sorel QTX 2800") on root ports 2 and 3.
QJsonObject twoBarsOfOneModel()
{
    return scenario({}, {device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                QStringLiteral("QTX28B1"), QStringLiteral("2")),
                         device(QStringLiteral("other"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                QStringLiteral("QTX28B2"), QStringLiteral("3"))});
}

// A bar on root port 2 that an earlier update left in its DFU bootloader.
QJsonObject barInItsBootloader()
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("inBootloader"), true);
    return scenario({}, {bar});
}

const QString kBootloaderName = QStringLiteral("Bar in DFU bootloader mode (USB port 1-2)");

// A bar of two parts (audio 7c1a:4074, camera 7c1a:407a) on root port 2 that an earlier update left in its DFU
// bootloader, its camera part off with it; and two bars of one part in theirs, on root ports 2 and 3.
QJsonObject pairedBarInItsBootloader()
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
    bar.insert(QStringLiteral("inBootloader"), true);
    return scenario({}, {bar});
}

QJsonObject twoBarsInTheirBootloaders()
{
    QJsonArray bars;
    for (const char* location : {"2", "3"}) {
        QJsonObject bar = device(QStringLiteral("bar") + QLatin1String(location), QStringLiteral("7c1a"),
                                 QStringLiteral("4074"), QStringLiteral("QTX28B") + QLatin1String(location),
                                 QLatin1String(location));
        bar.insert(QStringLiteral("inBootloader"), true);
        bars.append(bar);
    }
    return scenario({}, bars);
}

// The run's banner for a device.
QStringList banner(const QString& name, const QString& id)
{
    return {QString(), QStringLiteral("=== Starting Firmware Update ==="), QStringLiteral("  Device:      ") + name,
            QStringLiteral("  ID:          ") + id};
}

// A relayed log line of an updater: "[yyyy-MM-dd HH:mm:ss] LEVEL: message".
QString relayed(const QString& level, const QString& message)
{
    return QStringLiteral(R"(~\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )")
           + QRegularExpression::escape(level + QStringLiteral(": ") + message);
}

const QString kTotalTime = QStringLiteral(R"(~Total time: \d+ seconds)");

} // namespace

class TestEmulatedCli : public QObject
{
    Q_OBJECT

private slots:
    void listsNoDevice();
    void listsDevices();
    void update_data();
    void update();
    void updateRuns_data();
    void updateRuns();
    void identicalImages();
    void ambiguousSelector_data();
    void ambiguousSelector();
    void listsABarInItsBootloader();
    void barWaitsInItsBootloader_data();
    void barWaitsInItsBootloader();
    void cameraInRecovery_data();
    void cameraInRecovery();
    void secondInstanceFails();
};

void TestEmulatedCli::listsNoDevice()
{
    App app(scenario({}, {}));
    app.start({QStringLiteral("--list-devices")});
    QCOMPARE(app.finish(), 0);
    const QStringList lines = messages(app.errors());
    const qsizetype title = lines.indexOf(QStringLiteral("=== Connected Devices ==="));
    QVERIFY2(title > 0, qPrintable(app.errors()));
    QCOMPARE(lines.at(title + 1), QString());
    QCOMPARE(lines.at(title + 2), QStringLiteral("No devices connected."));
    QVERIFY(!app.errors().contains(QLatin1String("Found")));
}

// One block per device in id order; both pairs of the bar; the camera's name with its escape and line break shown
// as text; nothing of the listing on standard output.
void TestEmulatedCli::listsDevices()
{
    App app(cameraAndPairedBar());
    app.start({QStringLiteral("--list-devices")});
    QCOMPARE(app.finish(), 0);
    const QStringList lines = messages(app.errors());
    const qsizetype found = lines.indexOf(QStringLiteral("Found 2 device(s):"));
    QVERIFY2(found > 0, qPrintable(app.errors()));

    const QStringList report = lines.mid(found + 1);
    const QStringList expected{
        QString(),
        QStringLiteral("  Name:        Cam\\x1b[2J\\nComplete"),
        QStringLiteral("  ID:          01100000"),
        QStringLiteral("  Type:        camera"),
        QStringLiteral("  VID:PID:     7c1a:406c"),
        QStringLiteral("  Serial:      KT280A1"),
    };
    QCOMPARE(report.mid(0, expected.size()), expected);
    QVERIFY2(report.at(expected.size()).startsWith(QLatin1String("  Caps:        ")), qPrintable(report.join(u'\n')));
    QVERIFY(report.at(expected.size()).contains(QLatin1String("uvc")));
    QCOMPARE(report.at(expected.size() + 1), QString());

    const qsizetype bar = report.indexOf(QStringLiteral("  Name:        Sorel QTX 2800"));
    QVERIFY2(bar > 0, qPrintable(report.join(u'\n')));
    QCOMPARE(report.at(bar + 1), QStringLiteral("  ID:          01210000"));
    QCOMPARE(report.at(bar + 2), QStringLiteral("  Type:        bar"));
    QCOMPARE(report.at(bar + 3), QStringLiteral("  VID:PID:     7c1a:4074, 7c1a:407a"));
    QCOMPARE(report.at(bar + 4), QStringLiteral("  Serial:      QTX28B1"));

    QVERIFY(!app.errors().contains(QLatin1Char('\x1b')));
    QVERIFY(!lines.contains(QStringLiteral("Complete")));
    // Standard output has only the test executable's own line.
    QCOMPARE(app.lines(), QStringList{QStringLiteral("ready")});
}

// The update's entry: the file test, then the selectors (tst_emulatedcliinput has how several combine).
void TestEmulatedCli::update_data()
{
    QTest::addColumn<bool>("withDevices");
    QTest::addColumn<QStringList>("arguments"); // after --update-firmware <file>
    QTest::addColumn<QString>("file");          // "" : an existing file
    QTest::addColumn<QStringList>("expected");  // consecutive messages
    QTest::addColumn<bool>("closingLines");

    const QStringList bar = banner(QStringLiteral("Sorel QTX 2800"), QStringLiteral("01210000"));
    QTest::newRow("missing file") << true << QStringList{QStringLiteral("--device-id"), QStringLiteral("01100000")}
                                  << QStringLiteral("/no/such/file.pfa")
                                  << QStringList{QStringLiteral("Error: Firmware file not found: \"/no/such/file.pfa\"")}
                                  << false;
    QTest::newRow("no device") << false << QStringList{QStringLiteral("--device-type"), QStringLiteral("camera")}
                               << QString() << QStringList{QStringLiteral("Error: No devices connected")} << true;
    QTest::newRow("no selector")
        << true << QStringList() << QString()
        << QStringList{QStringLiteral(
               "Error: No target device specified. Use --device-name, --device-id, --device-type, or --device-vidpid")}
        << true;
    QTest::newRow("id found") << true << QStringList{QStringLiteral("--device-id"), QStringLiteral("01210000")}
                              << QString()
                              << QStringList{QStringLiteral("Found device by ID: \"01210000\"")} + bar << false;
    QTest::newRow("id and name, neither found")
        << true
        << QStringList{QStringLiteral("--device-name"), QStringLiteral("bar"), QStringLiteral("--device-id"),
                       QStringLiteral("0121000")}
        << QString()
        << QStringList{QStringLiteral("Error: Device ID not found: \"0121000\""),
                       QStringLiteral("Error: No device found matching name: \"bar\"")}
        << true;
    QTest::newRow("second pair, upper case")
        << true << QStringList{QStringLiteral("--device-vidpid"), QStringLiteral("7C1A:407A")} << QString()
        << QStringList{QStringLiteral("Found device by VID:PID: \"7c1a:407a\" - \"Sorel QTX 2800\"")} + bar
        << false;
    QTest::newRow("pair not found") << true << QStringList{QStringLiteral("--device-vidpid"), QStringLiteral("7c1a:407d")}
                                    << QString()
                                    << QStringList{QStringLiteral("Error: No device found with VID:PID: \"7c1a:407d\"")}
                                    << true;
    QTest::newRow("name, any case") << true << QStringList{QStringLiteral("--device-name"), QStringLiteral("qtx 2800")}
                                    << QString()
                                    << QStringList{QStringLiteral("Found device by name: \"Sorel QTX 2800\"")} + bar
                                    << false;
    QTest::newRow("name not found") << true << QStringList{QStringLiteral("--device-name"), QStringLiteral("Nomad")}
                                    << QString()
                                    << QStringList{QStringLiteral("Error: No device found matching name: \"Nomad\"")}
                                    << true;
    QTest::newRow("type, any case")
        << true << QStringList{QStringLiteral("--device-type"), QStringLiteral("Camera")} << QString()
        << QStringList{QStringLiteral("Found first \"camera\" device: \"Cam\\u001B[2J\\nComplete\"")}
               + banner(QStringLiteral("Cam\\x1b[2J\\nComplete"), QStringLiteral("01100000"))
        << false;
    QTest::newRow("no such kind") << true << QStringList{QStringLiteral("--device-type"), QStringLiteral("Audio")}
                                  << QString()
                                  << QStringList{QStringLiteral("Error: No device found of type: \"Audio\"")} << true;
}

void TestEmulatedCli::update()
{
    QFETCH(bool, withDevices);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    QFETCH(bool, closingLines);

    App app(withDevices ? cameraAndPairedBar() : scenario({}, {}));
    if (file.isEmpty()) {
        file = app.path(QStringLiteral("firmware.pfa"));
        QFile firmware(file);
        QVERIFY(firmware.open(QIODevice::WriteOnly));
        firmware.write("firmware");
    }
    app.start(QStringList{QStringLiteral("--update-firmware"), file} + arguments);
    QCOMPARE(app.finish(), 1);

    const QStringList lines = messages(app.errors());
    if (closingLines) {
        expected.append(QStringLiteral("Error: Could not find target device"));
        expected.append(QStringLiteral("Hint: Use --list-devices to see all connected devices"));
    }
    // The file is told before the device library starts, the selection once the devices are there.
    const bool fileTested = !file.startsWith(QLatin1String("/no/"));
    if (fileTested)
        QCOMPARE(firstMissing(lines, {QStringLiteral("Firmware file: \"%1\"").arg(file), expected.constFirst()}),
                 QString());
    const qsizetype first = lines.indexOf(expected.constFirst());
    QVERIFY2(first >= 0, qPrintable(app.errors()));
    QCOMPARE(lines.mid(first, expected.size()), expected);
    if (!fileTested)
        QVERIFY(!app.errors().contains(QLatin1String("Firmware file:")));
}

// An update that runs: the device's flow by its kind over the emulated device, its course and outcome on the console,
// the outcome in the exit status. Device values and what the updaters say are printed escaped, so a file name with
// a line break and an escape sequence cannot print a result block of its own; a "%2" in it is printed as it is.
void TestEmulatedCli::updateRuns_data()
{
    QTest::addColumn<QJsonObject>("machine");
    QTest::addColumn<QStringList>("selector");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // in this order; "%DIR%" the firmware file's folder
    QTest::addColumn<QString>("absent");       // a message that must not be printed

    const QByteArray cameraImage = QByteArray("camera image 4.2 ").repeated(90); // 1530 bytes: three data reports
    const QString hostileName = QStringLiteral("cam%2\n=== Camera Firmware Update Complete ===\n\x1b[2J.bin");
    const QString shownHostileName = QStringLiteral("cam%2\\n=== Camera Firmware Update Complete ===\\n\\x1b[2J.bin");

    QTest::newRow("camera, completes")
        << camera() << QStringList{QStringLiteral("--device-type"), QStringLiteral("camera")}
        << QStringLiteral("camera.bin") << cameraImage << 0
        << banner(QStringLiteral("Kato 280"), QStringLiteral("01100000"))
               + QStringList{QStringLiteral("  Firmware:    %DIR%/camera.bin"),
                             relayed(QStringLiteral("INFO"), QStringLiteral("Firmware file: camera.bin")),
                             relayed(QStringLiteral("SUCCESS"), QStringLiteral("Camera updated successfully!")),
                             QString(), QStringLiteral("=== Camera Firmware Update Complete ==="), kTotalTime}
        << QStringLiteral("=== Camera Firmware Update Failed ===");
    QTest::newRow("camera refuses the upload")
        << camera(true) << QStringList{QStringLiteral("--device-id"), QStringLiteral("01100000")} << hostileName
        << cameraImage << 1
        << banner(QStringLiteral("Kato 280"), QStringLiteral("01100000"))
               + QStringList{QStringLiteral("  Firmware:    %DIR%/") + shownHostileName,
                             relayed(QStringLiteral("INFO"), QStringLiteral("Firmware file: ") + shownHostileName),
                             QString(), QStringLiteral("=== Camera Firmware Update Failed ==="),
                             QStringLiteral("Error: Kato 280 refused its new firmware"),
                             QStringLiteral("It answered the start of the upload with status 1 and took nothing of "
                                            "the file, which may be for another model: start the update again with "
                                            "a firmware file made for Kato 280.")}
        << QStringLiteral("unplugged, or stopped answering");
    // Back from its install at its port without its video interfaces (its new image did not start whole): not
    // listed as itself, and a way forward.
    QJsonObject withoutVideo = camera();
    {
        QJsonObject entry = withoutVideo.value(QStringLiteral("cameras")).toArray().first().toObject();
        entry.insert(QStringLiteral("restartsAs"), QStringLiteral("407b"));
        withoutVideo.insert(QStringLiteral("cameras"), QJsonArray{entry});
        withoutVideo.insert(QStringLiteral("cameraReturnMs"), 1500);
    }
    QTest::newRow("camera back without its video interfaces")
        << withoutVideo << QStringList{QStringLiteral("--device-type"), QStringLiteral("camera")}
        << QStringLiteral("camera.bin") << cameraImage << 1
        << QStringList{QStringLiteral("=== Camera Firmware Update Failed ==="),
                       QStringLiteral("Error: Kato 280 did not restart with its new firmware."),
                       QStringLiteral("Kato 280 is on the USB bus without its video interfaces: its firmware did not "
                                      "start whole."),
                       QStringLiteral("Unplug Kato 280 and plug it in again."),
                       QStringLiteral("Then start the update again.")}
        << QStringLiteral("Kato 280 is listed as itself.");
    QTest::newRow("bar refuses a .bin file")
        << cameraAndPairedBar() << QStringList{QStringLiteral("--device-type"), QStringLiteral("bar")}
        << QStringLiteral("bar.bin") << cameraImage << 1
        << banner(QStringLiteral("Sorel QTX 2800"), QStringLiteral("01210000"))
               + QStringList{QStringLiteral("  Firmware:    %DIR%/bar.bin"), QString(), QString(),
                             QStringLiteral("=== Bar Firmware Update Failed ==="),
                             QStringLiteral("Error: Bar firmware updates require .pfa files")}
        << QStringLiteral("Camera Phase 1: Extracting firmware... - 0%");
    QTest::newRow("audio, through dfu-util")
        << audioDevice() << QStringList{QStringLiteral("--device-vidpid"), QStringLiteral("7c1a:4074")}
        << QStringLiteral("audio.pfa")
        << testkit::PfaBuilder()
               .member("audio.bin", QByteArray("audio image 7.3 ").repeated(96))
               .metadata("IMAGE=audio.bin\nBUILD_ID=7.3.0\n")
               .archive()
        << 0
        << banner(QStringLiteral("Sorel QTX 2800"), QStringLiteral("01200000"))
               + QStringList{QStringLiteral("  Firmware:    %DIR%/audio.pfa"),
                             relayed(QStringLiteral("INFO"), QStringLiteral("Firmware file: audio.pfa")),
                             relayed(QStringLiteral("SUCCESS"),
                                     QStringLiteral("Device updated successfully and is operational!")),
                             QString(), QStringLiteral("=== Firmware Update Complete ==="), kTotalTime}
        << QStringLiteral("=== Firmware Update Failed ===");
    // The bar's camera takes its image and restarts alone, its audio part staying on the bus: the camera stage in
    // both line forms, the camera part's return, then the audio stage through dfu-util.
    QTest::newRow("bar whose camera part restarts alone")
        << cameraAndPairedBar() << QStringList{QStringLiteral("--device-type"), QStringLiteral("bar")}
        << QStringLiteral("bar.pfa") << testkit::exampleBundle().archive() << 0
        << banner(QStringLiteral("Sorel QTX 2800"), QStringLiteral("01210000"))
               + QStringList{QStringLiteral("  Firmware:    %DIR%/bar.pfa"),
                             QStringLiteral("Camera Phase 1: Extracting firmware... - 0%"),
                             QStringLiteral("Camera Phase 1: Complete"),
                             QStringLiteral("Camera Phase 2: Transferring to device - 0%"),
                             QStringLiteral(R"(~Camera Phase 2: Transferring to device - [1-9]\d*%)"),
                             QStringLiteral("Camera Phase 2: Complete"),
                             QStringLiteral(R"(~Camera Phase 3: Installing firmware - \d+%)"),
                             QStringLiteral("Audio Phase 0: Extracting firmware from PFA file..."),
                             QStringLiteral("Audio Phase 1: Entering DFU bootloader mode..."),
                             QStringLiteral("Audio Phase 2: Transferring firmware via USB..."),
                             QStringLiteral(R"(~Audio Transfer Progress: \d+%)"),
                             QStringLiteral("Audio Phase 3: Device applying firmware to flash..."),
                             QStringLiteral("Audio Phase 4: Waiting for device to reboot and reconnect..."),
                             QStringLiteral("Audio Phase 5: Update completed successfully!"), QString(),
                             QStringLiteral("=== Bar Firmware Update Complete ==="), kTotalTime}
        << QStringLiteral("=== Bar Firmware Update Failed ===");
    // A refused bundle says why on the line after "Invalid PFA file".
    const testkit::PfaBuilder example = testkit::exampleBundle();
    QTest::newRow("bar, a member listed twice")
        << cameraAndPairedBar() << QStringList{QStringLiteral("--device-type"), QStringLiteral("bar")}
        << QStringLiteral("bar.pfa")
        << testkit::PfaBuilder(example).manifest(example.manifestText() + example.manifestText().split('\n').at(2)
                                                 + '\n').archive()
        << 1
        << QStringList{relayed(QStringLiteral("ERROR"), QStringLiteral("Invalid PFA file")),
                       relayed(QStringLiteral("ERROR"),
                               QStringLiteral("FILES lists the member \"camera-wide.bin\" twice")),
                       QString(), QStringLiteral("=== Bar Firmware Update Failed ==="),
                       QStringLiteral("Error: Camera update failed: Invalid PFA file")}
        << QStringLiteral("Audio Phase 1: Entering DFU bootloader mode...");
    // A temporary folder with too little room: told as that, where and how much, and what to do, on the last lines;
    // nothing reached the bar.
    QJsonObject fullFolder = cameraAndPairedBar();
    fullFolder.insert(QStringLiteral("tempRoom"), 8192);
    QTest::newRow("bar, the temporary folder full")
        << fullFolder << QStringList{QStringLiteral("--device-type"), QStringLiteral("bar")}
        << QStringLiteral("bar.pfa") << example.archive() << 1
        << QStringList{QString(), QStringLiteral("=== Bar Firmware Update Failed ==="),
                       QStringLiteral("Error: Camera update failed: Not enough room to unpack the firmware bundle"),
                       QStringLiteral(R"(~The bundle needs at least \d+ KB in ".+", which has \d+ KB free: free \d+ KB )"
                                      R"(there, or start Norva Camera Controller with TMPDIR set to a folder with )"
                                      R"(room; then start the update again\.)")}
        << QStringLiteral("Invalid PFA file");
    // Listed by its own id, it takes the audio image through dfu-util from the transfer on.
    QTest::newRow("bar left in its bootloader")
        << barInItsBootloader() << QStringList{QStringLiteral("--device-id"), QStringLiteral("7c1a:4061-01200000")}
        << QStringLiteral("audio.pfa")
        << testkit::PfaBuilder()
               .member("audio.bin", QByteArray("audio image 7.3 ").repeated(96))
               .metadata("IMAGE=audio.bin\nBUILD_ID=7.3.0\n")
               .archive()
        << 0
        << banner(kBootloaderName, QStringLiteral("7c1a:4061-01200000"))
               + QStringList{QStringLiteral("  Firmware:    %DIR%/audio.pfa"),
                             relayed(QStringLiteral("INFO"), QStringLiteral("Target device: 7c1a:4061-01200000 (in its DFU "
                                                                            "bootloader at USB port 1-2)")),
                             relayed(QStringLiteral("SUCCESS"),
                                     QStringLiteral("Device updated successfully and is operational!")),
                             QString(), QStringLiteral("=== Firmware Update Complete ==="), kTotalTime}
        << QStringLiteral("=== Firmware Update Failed ===");
    QTest::newRow("device of no kind")
        << recoveryCamera() << QStringList{QStringLiteral("--device-id"), QStringLiteral("01100000")}
        << QStringLiteral("camera.bin") << cameraImage << 1
        << banner(QStringLiteral("Kato 280 (Recovery)"), QStringLiteral("01100000"))
               + QStringList{QStringLiteral("  Firmware:    %DIR%/camera.bin"), QString(),
                             QStringLiteral("Error: Device type not supported for firmware update")}
        << QStringLiteral("=== Camera Firmware Update Failed ===");
}

void TestEmulatedCli::updateRuns()
{
    QFETCH(QJsonObject, machine);
    QFETCH(QStringList, selector);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QFETCH(QString, absent);

    App app(machine);
    const QString folder = app.path(QStringLiteral("firmware"));
    QVERIFY(QDir().mkpath(folder));
    QFile firmware(folder + u'/' + fileName);
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(content), content.size());
    firmware.close();

    app.start(QStringList{QStringLiteral("--update-firmware"), firmware.fileName()} + selector);
    QCOMPARE(app.finish(), exitCode);
    const QStringList lines = messages(app.errors());
    expected.replaceInStrings(QStringLiteral("%DIR%"), folder);
    QCOMPARE(firstMissing(lines, expected), QString());
    QVERIFY2(absent.isEmpty() || !lines.contains(absent), qPrintable(lines.join(u'\n')));
    QVERIFY(!app.errors().contains(QLatin1Char('\x1b')));
}

// A bundle whose two camera images are the same bytes is a bundle like any other: the bar's camera takes its image
// and the bar its own, byte for byte.
void TestEmulatedCli::identicalImages()
{
    const QByteArray barImage = QByteArray("bar image 7.4.1 ").repeated(250);
    const QByteArray cameraImage = QByteArray("camera image 4.3, either lens ").repeated(60);
    const QByteArray bundle = testkit::PfaBuilder()
                                  .member("bar-7.4.img", barImage)
                                  .member("camera-std.bin", cameraImage)
                                  .member("camera-wide.bin", cameraImage)
                                  .metadata("BUILD_ID=7.4.1\nIMAGE=bar-7.4.img\nCAMERAIMAGE=camera-std.bin\n"
                                            "CAMERAIMAGE_QTX2800=camera-wide.bin\n")
                                  .archive();
    QJsonObject machine = cameraAndPairedBar();
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QFile firmware(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(bundle), bundle.size());
    firmware.close();

    app.start({QStringLiteral("--update-firmware"), firmware.fileName(), QStringLiteral("--device-type"),
               QStringLiteral("bar")});
    QCOMPARE(app.finish(), 0);
    QVERIFY2(messages(app.errors()).contains(QStringLiteral("=== Bar Firmware Update Complete ===")),
             qPrintable(app.errors()));
    const auto sha256 = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    const QStringList report = app.lines();
    QVERIFY2(report.contains(QStringLiteral("device bar/camera attached installs 1 image ") + sha256(cameraImage)),
             qPrintable(report.join(u'\n')));
    QVERIFY2(report.contains(QStringLiteral("dfu-image ") + sha256(barImage)), qPrintable(report.join(u'\n')));
    QVERIFY(report.contains(QStringLiteral("device bar attached")));
}

// A selector that names two devices chooses neither: the matches are listed and the run ends with 1, nothing
// started.
void TestEmulatedCli::ambiguousSelector_data()
{
    QTest::addColumn<QStringList>("selector");
    QTest::addColumn<QString>("error");
    QTest::newRow("name") << QStringList{QStringLiteral("--device-name"), QStringLiteral("qtx 2800")}
                          << QStringLiteral("Error: 2 devices match name: \"qtx 2800\"");
    QTest::newRow("VID:PID") << QStringList{QStringLiteral("--device-vidpid"), QStringLiteral("7c1a:4074")}
                             << QStringLiteral("Error: 2 devices match VID:PID: \"7c1a:4074\"");
    QTest::newRow("type") << QStringList{QStringLiteral("--device-type"), QStringLiteral("audio")}
                          << QStringLiteral("Error: 2 devices match type: \"audio\"");
}

void TestEmulatedCli::ambiguousSelector()
{
    QFETCH(QStringList, selector);
    QFETCH(QString, error);
    App app(twoBarsOfOneModel());
    const QString file = app.path(QStringLiteral("audio.pfa"));
    QFile firmware(file);
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write("firmware");
    firmware.close();

    app.start(QStringList{QStringLiteral("--update-firmware"), file} + selector);
    QCOMPARE(app.finish(), 1);
    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, {error, QStringLiteral("  Sorel QTX 2800 (ID: 01200000)"),
                                  QStringLiteral("  Sorel QTX 2800 (ID: 01300000)"),
                                  QStringLiteral("Hint: Use --device-id with the ID of the device to update")}),
             QString());
    QVERIFY2(!lines.contains(QStringLiteral("=== Starting Firmware Update ===")), qPrintable(lines.join(u'\n')));
    QVERIFY(!lines.contains(QStringLiteral("Error: Could not find target device")));
    QVERIFY(lines.filter(QStringLiteral("Found ")).isEmpty());
}

// A bar that an earlier update left in its DFU bootloader is listed by its own id, as a bootloader.
void TestEmulatedCli::listsABarInItsBootloader()
{
    App app(barInItsBootloader());
    app.start({QStringLiteral("--list-devices")});
    QCOMPARE(app.finish(), 0);
    const QStringList lines = messages(app.errors());
    const qsizetype found = lines.indexOf(QStringLiteral("Found 1 device(s):"));
    QVERIFY2(found > 0, qPrintable(app.errors()));
    QCOMPARE(lines.mid(found + 1, 7),
             (QStringList{QString(), QStringLiteral("  Name:        ") + kBootloaderName,
                          QStringLiteral("  ID:          7c1a:4061-01200000"), QStringLiteral("  Type:        bootloader"),
                          QStringLiteral("  VID:PID:     7c1a:4061"), QStringLiteral("  Serial:      "),
                          QStringLiteral("  Caps:        ")}));
}

// A selector that finds no bar, for the bar waits in its DFU bootloader, is told so, with the bootloader as the listing
// names it and the selector that updates it there; nothing is updated. A selector that would not have named the bar
// is not.
void TestEmulatedCli::barWaitsInItsBootloader_data()
{
    QTest::addColumn<QJsonObject>("machine");
    QTest::addColumn<QStringList>("selector");
    QTest::addColumn<QStringList>("notFound"); // the selectors' own lines, in their order
    QTest::addColumn<QStringList>("told");     // after the closing lines; none: not a word of a bootloader

    const auto selector = [](const char* option, const char* value) {
        return QStringList{QLatin1String(option), QLatin1String(value)};
    };
    const QString waits = QStringLiteral("A bar waits in its DFU bootloader, where an update that did not complete "
                                         "leaves it: %1 (ID: %2)");
    // The command as this user can type it: the program (on no PATH here) by its full path, the file given ("%1",
    // absolute), and the selector that names that bar alone.
    const QString updateIt =
        QStringLiteral("Hint: Update it with: " NORVA_EMULATED_APP " --update-firmware %1 --device-type bootloader");
    const QString updateById =
        QStringLiteral("Hint: Update it with: " NORVA_EMULATED_APP " --update-firmware %1 --device-id %2");
    const QStringList atPort2{waits.arg(kBootloaderName, QStringLiteral("7c1a:4061-01200000")), updateIt};
    const QStringList pairedAtPort2{waits.arg(QStringLiteral("Bar in DFU bootloader mode (USB port 1-2.1)"),
                                              QStringLiteral("7c1a:4061-01210000")),
                                    updateIt};

    QTest::newRow("its kind") << barInItsBootloader() << selector("--device-type", "bar")
                              << QStringList{QStringLiteral("Error: No device found of type: \"bar\"")} << atPort2;
    QTest::newRow("the kind of a bar without a camera, any case")
        << barInItsBootloader() << selector("--device-type", "Audio")
        << QStringList{QStringLiteral("Error: No device found of type: \"Audio\"")} << atPort2;
    QTest::newRow("its model's name")
        << barInItsBootloader() << selector("--device-name", "qtx 2800")
        << QStringList{QStringLiteral("Error: No device found matching name: \"qtx 2800\"")} << atPort2;
    QTest::newRow("the id it had") << barInItsBootloader() << selector("--device-id", "01200000")
                                   << QStringList{QStringLiteral("Error: Device ID not found: \"01200000\"")}
                                   << atPort2;
    QTest::newRow("its VID:PID") << barInItsBootloader() << selector("--device-vidpid", "7c1a:4074")
                                 << QStringList{QStringLiteral("Error: No device found with VID:PID: \"7c1a:4074\"")}
                                 << atPort2;
    QTest::newRow("two parts, the camera part's VID:PID")
        << pairedBarInItsBootloader() << selector("--device-vidpid", "7C1A:407A")
        << QStringList{QStringLiteral("Error: No device found with VID:PID: \"7C1A:407A\"")} << pairedAtPort2;
    QTest::newRow("two parts, the id it had") << pairedBarInItsBootloader() << selector("--device-id", "01210000")
                                              << QStringList{QStringLiteral("Error: Device ID not found: \"01210000\"")}
                                              << pairedAtPort2;
    QTest::newRow("its maker's name and its kind")
        << barInItsBootloader() << selector("--device-type", "bar") + selector("--device-name", "Sorel")
        << QStringList{QStringLiteral("Error: No device found matching name: \"Sorel\""),
                       QStringLiteral("Error: No device found of type: \"bar\"")}
        << atPort2;
    QTest::newRow("two bars, by kind")
        << twoBarsInTheirBootloaders() << selector("--device-type", "bar")
        << QStringList{QStringLiteral("Error: No device found of type: \"bar\"")}
        << QStringList{QStringLiteral("2 bars wait in their DFU bootloader, where an update that did not complete "
                                      "leaves a bar: %1 (ID: 7c1a:4061-01200000), %2 (ID: 7c1a:4061-01300000)")
                           .arg(kBootloaderName, QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)")),
                       QStringLiteral("Hint: Update each with its own command:"),
                       QStringLiteral("  " NORVA_EMULATED_APP " --update-firmware %1 --device-id 7c1a:4061-01200000"),
                       QStringLiteral("  " NORVA_EMULATED_APP " --update-firmware %1 --device-id 7c1a:4061-01300000")};
    QTest::newRow("two bars, the id one had")
        << twoBarsInTheirBootloaders() << selector("--device-id", "01300000")
        << QStringList{QStringLiteral("Error: Device ID not found: \"01300000\"")}
        << QStringList{waits.arg(QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)"),
                                 QStringLiteral("7c1a:4061-01300000")),
                       updateById.arg(QStringLiteral("%1"), QStringLiteral("7c1a:4061-01300000"))};
    QTest::newRow("a camera's kind") << barInItsBootloader() << selector("--device-type", "camera")
                                     << QStringList{QStringLiteral("Error: No device found of type: \"camera\"")}
                                     << QStringList();
    QTest::newRow("a camera's name") << barInItsBootloader() << selector("--device-name", "Kato")
                                     << QStringList{QStringLiteral("Error: No device found matching name: \"Kato\"")}
                                     << QStringList();
    QTest::newRow("a camera's VID:PID")
        << barInItsBootloader() << selector("--device-vidpid", "7c1a:407b")
        << QStringList{QStringLiteral("Error: No device found with VID:PID: \"7c1a:407b\"")} << QStringList();
    QTest::newRow("an id at another port") << barInItsBootloader() << selector("--device-id", "01100000")
                                           << QStringList{QStringLiteral("Error: Device ID not found: \"01100000\"")}
                                           << QStringList();
}

void TestEmulatedCli::barWaitsInItsBootloader()
{
    QFETCH(QJsonObject, machine);
    QFETCH(QStringList, selector);
    QFETCH(QStringList, notFound);
    QFETCH(QStringList, told);

    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QFile firmware(app.path(QStringLiteral("bar.pfa")));
    for (QString& line : told)
        line.replace(QLatin1String("%1"), firmware.fileName());
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    const QByteArray bundle = testkit::exampleBundle().archive();
    QCOMPARE(firmware.write(bundle), bundle.size());
    firmware.close();

    app.start(QStringList{QStringLiteral("--update-firmware"), firmware.fileName()} + selector);
    QCOMPARE(app.finish(), 1);
    const QStringList lines = messages(app.errors());
    const QStringList expected = notFound
                                 + QStringList{QStringLiteral("Error: Could not find target device"),
                                               QStringLiteral("Hint: Use --list-devices to see all connected devices")}
                                 + told;
    const qsizetype first = lines.indexOf(expected.constFirst());
    QVERIFY2(first >= 0, qPrintable(app.errors()));
    QCOMPARE(lines.mid(first, expected.size()), expected);
    QCOMPARE(lines.filter(QStringLiteral("DFU bootloader, where")).size(), told.isEmpty() ? 0 : 1);

    // Nothing updated: no update began, dfu-util never wrote, the bars wait where they were.
    QVERIFY(!lines.contains(QStringLiteral("=== Starting Firmware Update ===")));
    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 1")));
    QCOMPARE(firstMissing(report, {QStringLiteral("~device bar\\d? bootloader( .*)?"), QStringLiteral("dfu-image -"),
                                   QStringLiteral("dfu-util-end -")}),
             QString());
}

// A camera in its recovery mode, which the command line does not update, is named as such with where its update is
// (the window's upgrade dialog): chosen by its id or its name, after the refusal of its kind; asked for by the camera
// kind, which it is not listed as, after the closing lines. The status stays 1, the first error line what it was, and
// nothing reaches the camera.
void TestEmulatedCli::cameraInRecovery_data()
{
    QTest::addColumn<QStringList>("selector");
    QTest::addColumn<QStringList>("expected"); // in this order, other lines between them
    QTest::addColumn<bool>("told");
    const QStringList recovery{
        QStringLiteral("Kato 280 (Recovery) (ID: 01100000) is a camera in its recovery mode: its firmware does not "
                       "start, and the command line does not update it."),
        QStringLiteral("Hint: Update it in the window: start Norva Camera Controller (" NORVA_EMULATED_APP "), choose "
                       "\"Kato 280 (Recovery)\" in its device list and update it in the dialog that opens.")};
    const QStringList refused = banner(QStringLiteral("Kato 280 (Recovery)"), QStringLiteral("01100000"))
                                + QStringList{QStringLiteral("Error: Device type not supported for firmware update")};
    const QStringList closing{QStringLiteral("Error: Could not find target device"),
                              QStringLiteral("Hint: Use --list-devices to see all connected devices")};
    QTest::newRow("its id") << QStringList{QStringLiteral("--device-id"), QStringLiteral("01100000")}
                            << refused + recovery << true;
    QTest::newRow("its name") << QStringList{QStringLiteral("--device-name"), QStringLiteral("kato 280")}
                              << refused + recovery << true;
    // One way on: the recovery's, not the device list's too.
    QTest::newRow("the camera kind") << QStringList{QStringLiteral("--device-type"), QStringLiteral("Camera")}
                                     << QStringList{QStringLiteral("Error: No device found of type: \"Camera\"")}
                                            + recovery
                                     << true;
    QTest::newRow("the bar kind") << QStringList{QStringLiteral("--device-type"), QStringLiteral("bar")}
                                  << QStringList{QStringLiteral("Error: No device found of type: \"bar\"")} + closing
                                  << false;
}

void TestEmulatedCli::cameraInRecovery()
{
    QFETCH(QStringList, selector);
    QFETCH(QStringList, expected);
    QFETCH(bool, told);

    QJsonObject machine = recoveryCamera();
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QVERIFY(firmware.write(QByteArray("camera image 7.2 ").repeated(900)) > 0);
    firmware.close();
    app.start(QStringList{QStringLiteral("--update-firmware"), firmware.fileName()} + selector);
    QCOMPARE(app.finish(), 1);
    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, expected), QString());
    QCOMPARE(lines.filter(QStringLiteral("recovery mode")).size(), told ? 1 : 0);
    // Never two ways: the device list's hint only where no recovery is told.
    QCOMPARE(lines.filter(QStringLiteral("Hint: ")).size(), 1);
    QCOMPARE(lines.contains(QStringLiteral("Hint: Use --list-devices to see all connected devices")), !told);
    // The first error line is the one it always was; the camera took nothing.
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Error: "))).constFirst() == expected.filter(
                QRegularExpression(QStringLiteral("^Error: "))).constFirst());
    QVERIFY2(app.lines().contains(QStringLiteral("device camera attached installs 0 image -")),
             qPrintable(app.lines().join(u'\n')));
}

// A listing started while the program runs does not pass for done.
void TestEmulatedCli::secondInstanceFails()
{
    App first(cameraAndBar());
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));

    App second(cameraAndBar(), &first);
    second.start({QStringLiteral("--list-devices")});
    QCOMPARE(second.finish(), 1);
    QVERIFY2(messages(second.errors()).contains(QStringLiteral("Error: Another instance is running")),
             qPrintable(second.errors()));
    QVERIFY(!second.errors().contains(QLatin1String("Connected Devices")));

    // A normal second start hands over, saying only that.
    App third(cameraAndBar(), &first);
    third.start({});
    QCOMPARE(third.finish(), 0);
    QCOMPARE(third.errors(), QStringLiteral("Norva Camera Controller is running: its window comes to the front.\n"));

    first.send(QStringLiteral("quit"));
    QCOMPARE(first.finish(), 0);
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedCli)
#include "tst_emulatedcli.moc"
