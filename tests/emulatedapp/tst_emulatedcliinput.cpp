// The command line does what it is told or says no, end to end: norva-emulated-app over a camera and a bar of two
// parts, or over no device at all, given selectors that agree or disagree, operations that exclude each other, and
// input that is wrong before any device is looked at. For each row: what the console (standard error) shows, the exit
// status, and what reached the devices: the images of the device updated, and nothing else; nothing at all where
// the command line is refused before the device library starts.
#include "appprocess.h"
#include "consolelines.h"
#include "filemodes.h"
#include "pfawriter.h"
#include "plantedfiles.h"
#include "testmain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace apptest;

namespace {

// A camera of its own on root port 1 (7c1a:407b, "Kato 280", id 01100000) and a bar of two parts behind the pairing
// hub on root port 2 (audio 7c1a:4074, camera 7c1a:407a, "Sorel QTX 2800", id 01210000); or no device. The program
// reports at its end what became of each device.
QJsonObject inputMachine(bool withDevices)
{
    QJsonArray cameras;
    QJsonArray bars;
    if (withDevices) {
        cameras.append(device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                              QStringLiteral("KT280A1"), QStringLiteral("1")));
        QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                 QStringLiteral("QTX28B1"), QStringLiteral("2"));
        bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                         {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
        bars.append(bar);
    }
    QJsonObject machine = scenario(cameras, bars);
    machine.insert(QStringLiteral("reportAtEnd"), true);
    return machine;
}

// The same for a run that opens the window, which finds its devices with its own first scan.
QJsonObject inputMachineForWindow()
{
    QJsonObject machine = inputMachine(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    return machine;
}

const QByteArray kInputCameraImage = QByteArray("camera image 4.2 ").repeated(90); // three data reports

// How far the program went with the devices.
enum class Reach {
    CommandLine, // refused with the command line's errors, before the log and the devices
    Input,       // refused once the log is chosen, before the device library starts
    Selection,   // the devices scanned, none chosen
    Camera,      // the camera updated
};

// What the firmware file of a row is.
enum class FirmwareFile { CameraImage, Bundle, Folder, Empty, Unreadable, Text, Missing, TooLarge };

} // namespace

Q_DECLARE_METATYPE(Reach)
Q_DECLARE_METATYPE(FirmwareFile)

class TestEmulatedCliInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void logFileOfTheRun_data();
    void logFileOfTheRun();
    void refusedLogFileIsTold_data();
    void refusedLogFileIsTold();

private:
    bool m_modesHonoured = false;
};

void TestEmulatedCliInput::initTestCase()
{
    // A file of mode 0000 is one the program cannot read, whoever runs the test.
    m_modesHonoured = norvatest::honourFileModes();
}

// "%FILE%" is the firmware file's path, "%NOLOG%" a file in a folder that does not exist; each message of `expected`
// comes in this order, none of `absent` comes at all.
void TestEmulatedCliInput::commandLine_data()
{
    QTest::addColumn<bool>("withDevices");
    QTest::addColumn<FirmwareFile>("firmware");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<Reach>("reach");

    const QString fileLine = QStringLiteral("Firmware file: \"%FILE%\"");
    const QString usage = QStringLiteral("Norva Camera Controller: ");
    const QStringList noUpdate{QStringLiteral("=== Starting Firmware Update ===")};
    const QStringList closing{QStringLiteral("Error: Could not find target device"),
                              QStringLiteral("Hint: Use --list-devices to see all connected devices")};
    const auto banner = [](const QString& name, const QString& id) {
        return QStringList{QStringLiteral("=== Starting Firmware Update ==="), QStringLiteral("  Device:      ") + name,
                           QStringLiteral("  ID:          ") + id, QStringLiteral("  Firmware:    %FILE%")};
    };
    const QString kato = QStringLiteral("Kato 280 (ID: 01100000)");
    const QString sorel = QStringLiteral("Sorel QTX 2800 (ID: 01210000)");
    const QString selectorsHint =
        QStringLiteral("Hint: Give selectors that all name the device to update, or --device-id alone");

    // Every selector given names the device chosen; when they name different devices nothing is updated.
    QTest::newRow("type and another's VID:PID")
        << true << FirmwareFile::CameraImage
        << QStringList{"--update-firmware", "%FILE%", "--device-type", "bar", "--device-vidpid", "7c1a:407b"} << 1
        << QStringList{fileLine, "Error: --device-vidpid and --device-type name different devices:",
                       "  --device-vidpid \"7c1a:407b\": " + kato, "  --device-type \"bar\": " + sorel, selectorsHint}
        << noUpdate + closing << Reach::Selection;
    QTest::newRow("id and another's name")
        << true << FirmwareFile::CameraImage
        << QStringList{"--update-firmware", "%FILE%", "--device-id", "01100000", "--device-name", "Sorel"} << 1
        << QStringList{fileLine, "Error: --device-id and --device-name name different devices:",
                       "  --device-id \"01100000\": " + kato, "  --device-name \"Sorel\": " + sorel, selectorsHint}
        << noUpdate << Reach::Selection;
    QTest::newRow("kind and another's id")
        << true << FirmwareFile::Bundle
        << QStringList{"--update-firmware", "%FILE%", "--device-type", "camera", "--device-id", "01210000"} << 1
        << QStringList{fileLine, "Error: --device-id and --device-type name different devices:",
                       "  --device-id \"01210000\": " + sorel, "  --device-type \"camera\": " + kato, selectorsHint}
        << noUpdate << Reach::Selection;
    QTest::newRow("one of them names no device")
        << true << FirmwareFile::CameraImage
        << QStringList{"--update-firmware", "%FILE%", "--device-id", "01100000", "--device-name", "Nomad"} << 1
        << QStringList{fileLine, "Error: No device found matching name: \"Nomad\""} + closing
        << noUpdate + QStringList{"Found device by ID: \"01100000\""} << Reach::Selection;
    QTest::newRow("a selector given twice")
        << true << FirmwareFile::CameraImage
        << QStringList{"--update-firmware", "%FILE%", "--device-type", "camera", "--device-type", "bar"} << 1
        << QStringList{usage + "--device-type is given more than once ('camera', 'bar'): give each selector once."}
        << QStringList{fileLine} << Reach::CommandLine;
    QTest::newRow("id and its kind")
        << true << FirmwareFile::CameraImage
        << QStringList{"--update-firmware", "%FILE%", "--device-id", "01100000", "--device-type", "camera"} << 0
        << QStringList{fileLine, "Found device by ID: \"01100000\"", "Found first \"camera\" device: \"Kato 280\""}
               + banner(QStringLiteral("Kato 280"), QStringLiteral("01100000"))
               + QStringList{"=== Camera Firmware Update Complete ==="}
        << QStringList() << Reach::Camera;
    QTest::newRow("one selector alone")
        << true << FirmwareFile::CameraImage
        << QStringList{"--update-firmware", "%FILE%", "--device-vidpid", "7C1A:407B"} << 0
        << QStringList{fileLine, "Found device by VID:PID: \"7c1a:407b\" - \"Kato 280\""}
               + banner(QStringLiteral("Kato 280"), QStringLiteral("01100000"))
               + QStringList{"=== Camera Firmware Update Complete ==="}
        << QStringList() << Reach::Camera;

    // Operations that exclude each other, an argument no option takes, a log that cannot be written: refused at
    // once, as an unknown option is.
    QTest::newRow("listing and update")
        << true << FirmwareFile::Bundle << QStringList{"--list-devices", "--update-firmware", "%FILE%"} << 1
        << QStringList{usage + "--list-devices and --update-firmware exclude each other: give one of them."}
        << QStringList{"=== Connected Devices ==="} << Reach::CommandLine;
    QTest::newRow("terminate and listing")
        << true << FirmwareFile::Bundle << QStringList{"-t", "--list-devices"} << 1
        << QStringList{usage + "--list-devices and --term exclude each other: give one of them."}
        << QStringList{"=== Connected Devices ==="} << Reach::CommandLine;
    QTest::newRow("task and update")
        << true << FirmwareFile::CameraImage
        << QStringList{"--exec", "enable_los", "--update-firmware", "%FILE%", "--device-id", "01100000"} << 1
        << QStringList{usage + "--update-firmware and --exec exclude each other: give one of them."}
        << QStringList{fileLine} << Reach::CommandLine;
    QTest::newRow("a stray argument")
        << true << FirmwareFile::CameraImage
        << QStringList{"--update-firmware", "%FILE%", "--device-id", "01100000", "camera"} << 1
        << QStringList{usage + "Unexpected argument 'camera': every value follows its option (--help lists them)."}
        << QStringList{fileLine} << Reach::CommandLine;
    QTest::newRow("a selector without a firmware file")
        << true << FirmwareFile::CameraImage << QStringList{"--device-type", "camera"} << 1
        << QStringList{usage + "--device-type only chooses the device that --update-firmware <file> updates; "
                               "--list-devices lists every device."}
        << QStringList() << Reach::CommandLine;
    QTest::newRow("a log file that cannot be written")
        << true << FirmwareFile::CameraImage
        << QStringList{"-f", "%NOLOG%", "--update-firmware", "%FILE%", "--device-id", "01100000"} << 1
        << QStringList{usage + "Cannot write the log file '%NOLOG%': No such file or directory."}
        << QStringList{fileLine} << Reach::CommandLine;

    // An empty value, as a script's unset variable gives it, never counts as the option left out: refused by the
    // option's name before the window, the log or a device.
    const auto emptyValue = [&usage](const char* option, const char* value) {
        return QStringList{usage + QStringLiteral("--%1 is given an empty value: give its <%2>, or leave the option out.")
                                       .arg(QLatin1String(option), QLatin1String(value))};
    };
    QTest::newRow("an empty firmware file") << true << FirmwareFile::CameraImage
                                            << QStringList{"--update-firmware", ""} << 1
                                            << emptyValue("update-firmware", "file") << QStringList() << Reach::CommandLine;
    QTest::newRow("an empty firmware file, with a selector")
        << true << FirmwareFile::CameraImage << QStringList{"--update-firmware", "", "--device-type", "camera"} << 1
        << emptyValue("update-firmware", "file")
        << QStringList{usage + "--device-type only chooses the device that --update-firmware <file> updates; "
                               "--list-devices lists every device."}
        << Reach::CommandLine;
    QTest::newRow("an empty device name")
        << true << FirmwareFile::CameraImage << QStringList{"--update-firmware", "%FILE%", "--device-name", ""} << 1
        << emptyValue("device-name", "name") << QStringList{fileLine} << Reach::CommandLine;
    QTest::newRow("an empty device id")
        << true << FirmwareFile::CameraImage << QStringList{"--update-firmware", "%FILE%", "--device-id", ""} << 1
        << emptyValue("device-id", "id") << QStringList{fileLine} << Reach::CommandLine;
    QTest::newRow("an empty log file") << true << FirmwareFile::CameraImage << QStringList{"-f", "", "--list-devices"}
                                       << 1 << emptyValue("file", "file")
                                       << QStringList{"=== Connected Devices ==="} << Reach::CommandLine;

    // The firmware update's own input, told before any device is looked at, with no device and with devices alike.
    struct InputRow {
        const char* name;
        FirmwareFile firmware;
        QStringList selectors;
        QStringList expected;
    };
    const QList<InputRow> inputRows{
        {"missing file", FirmwareFile::Missing, {"--device-id", "01100000"},
         {"Error: Firmware file not found: \"%FILE%\""}},
        {"a folder", FirmwareFile::Folder, {"--device-id", "01100000"},
         {"Error: Firmware file is a directory: \"%FILE%\""}},
        {"an empty file", FirmwareFile::Empty, {"--device-type", "camera"},
         {"Error: Firmware file is empty: \"%FILE%\""}},
        {"an unreadable file", FirmwareFile::Unreadable, {"--device-type", "camera"},
         {"Error: Firmware file cannot be read: \"%FILE%\" (Permission denied)"}},
        {"a text file", FirmwareFile::Text, {"--device-name", "Kato"},
         {"Error: Firmware file is not a .pfa or .bin file: \"%FILE%\""}},
        {"not a device type", FirmwareFile::CameraImage, {"--device-type", "toaster"},
         {fileLine, "Error: --device-type takes audio, camera, bar or bootloader, not \"toaster\""}},
        {"not a VID:PID", FirmwareFile::CameraImage, {"--device-vidpid", "zzzz"},
         {fileLine, "Error: --device-vidpid takes four hexadecimal digits, a colon and four more, as --list-devices "
                    "shows them (7c1a:407b), not \"zzzz\""}},
        {"a file of 4 GiB", FirmwareFile::TooLarge, {"--device-type", "camera"},
         {"Error: Firmware file is too large (4 GiB or more): \"%FILE%\""}},
        {"no selector", FirmwareFile::CameraImage, {},
         QStringList{fileLine, "Error: No target device specified. Use --device-name, --device-id, --device-type, or "
                               "--device-vidpid"}
             + closing},
    };
    for (const InputRow& row : inputRows) {
        for (const bool withDevices : {false, true}) {
            QTest::addRow("%s, %s", row.name, withDevices ? "devices there" : "no device")
                << withDevices << row.firmware << QStringList{"--update-firmware", "%FILE%"} + row.selectors << 1
                << row.expected << QStringList{"Error: No devices connected"} + noUpdate << Reach::Input;
        }
    }
}

void TestEmulatedCliInput::commandLine()
{
    QFETCH(bool, withDevices);
    QFETCH(FirmwareFile, firmware);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    QFETCH(Reach, reach);

    App app(inputMachine(withDevices));
    const QString folder = app.path(QStringLiteral("firmware"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray bundle = testkit::exampleBundle().archive();
    QString file;
    QByteArray content;
    switch (firmware) {
    case FirmwareFile::CameraImage:
        file = QStringLiteral("camera.bin");
        content = kInputCameraImage;
        break;
    case FirmwareFile::Bundle:
        file = QStringLiteral("bar.pfa");
        content = bundle;
        break;
    case FirmwareFile::Folder:
        file = QStringLiteral("folder.pfa");
        QVERIFY(QDir().mkpath(folder + u'/' + file));
        break;
    case FirmwareFile::Empty:
        file = QStringLiteral("empty.pfa");
        break;
    case FirmwareFile::Unreadable:
        if (!m_modesHonoured)
            QSKIP("the program may read any file");
        file = QStringLiteral("unreadable.pfa");
        content = bundle;
        break;
    case FirmwareFile::Text:
        file = QStringLiteral("notes.txt");
        content = "release notes\n";
        break;
    case FirmwareFile::Missing:
        file = QStringLiteral("missing.pfa");
        break;
    case FirmwareFile::TooLarge:
        file = QStringLiteral("huge.bin");
        break;
    }
    file = folder + u'/' + file;
    if (firmware == FirmwareFile::TooLarge) {
        // Sparse: only its size counts, and nothing of it is written.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const int sized = ::ftruncate(fd, qint64(1) << 32);
        ::close(fd);
        QCOMPARE(sized, 0);
    } else if (firmware != FirmwareFile::Folder && firmware != FirmwareFile::Missing) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(content), content.size());
        if (firmware == FirmwareFile::Unreadable)
            QVERIFY(out.setPermissions(QFileDevice::Permissions()));
    }

    const auto filled = [&](QStringList lines) {
        lines.replaceInStrings(QStringLiteral("%FILE%"), file);
        lines.replaceInStrings(QStringLiteral("%NOLOG%"), app.path(QStringLiteral("no/such/folder/cli.log")));
        return lines;
    };
    app.start(filled(arguments));
    QCOMPARE(app.finish(), exitCode);

    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, filled(expected)), QString());
    for (const QString& line : filled(absent))
        QVERIFY2(!lines.contains(line), qPrintable(line + QStringLiteral(" in:\n") + lines.join(u'\n')));
    QVERIFY(!app.errors().contains(QLatin1Char('\x1b')));

    // The views and the command-line step come up only once the input has passed.
    const QStringList output = app.lines();
    QCOMPARE(output.contains(QStringLiteral("ready")), reach >= Reach::Selection);
    // Refused with the command line's errors: no log is started. Once the log is chosen, it holds the reason too.
    const QString log = app.logFolder() + QStringLiteral("/ncc.log");
    if (reach == Reach::CommandLine) {
        QVERIFY(!QFileInfo::exists(app.logFolder()));
    } else if (reach == Reach::Input) {
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(logFile.readAll());
        QVERIFY2(logged.contains(filled(expected).constLast()), qPrintable(logged));
    }

    // What reached the devices.
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended %1").arg(exitCode)));
    QVERIFY2(!report.isEmpty(), qPrintable(output.join(u'\n')));
    if (!withDevices) {
        QVERIFY2(report.filter(QRegularExpression(QStringLiteral("^(device|hid) "))).isEmpty(),
                 qPrintable(report.join(u'\n')));
        return;
    }
    const QString untouchedCamera = QStringLiteral("device camera attached installs 0 image -");
    const QString untouchedBarCamera = QStringLiteral("device bar/camera attached installs 0 image -");
    QStringList holds;
    switch (reach) {
    case Reach::CommandLine:
    case Reach::Input:
        // Not a handle opened, not a report written.
        holds = QStringList{untouchedCamera, untouchedBarCamera, QStringLiteral("device bar attached"),
                            QStringLiteral("dfu-image -"), QStringLiteral("hid camera opens 0 writes 0"),
                            QStringLiteral("hid bar/camera opens 0 writes 0"),
                            QStringLiteral("hid bar opens 0 writes 0")};
        break;
    case Reach::Selection:
        holds = QStringList{untouchedCamera, untouchedBarCamera, QStringLiteral("device bar attached"),
                            QStringLiteral("dfu-image -")};
        // The devices were asked about themselves: what the report counts reaches them.
        QVERIFY2(report.filter(QRegularExpression(QStringLiteral("^hid camera opens [1-9]\\d* writes [1-9]\\d*$")))
                         .size()
                     == 1,
                 qPrintable(report.join(u'\n')));
        break;
    case Reach::Camera:
        holds = QStringList{QStringLiteral("device camera attached installs 1 image ")
                                + QString::fromLatin1(testkit::sha256Hex(kInputCameraImage)),
                            untouchedBarCamera, QStringLiteral("device bar attached"), QStringLiteral("dfu-image -")};
        break;
    }
    for (const QString& line : holds)
        QVERIFY2(report.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + report.join(u'\n')));
}

// The file of --file is made, or an existing one made private, only by the run that writes its log there: not by -t,
// nor by a start that finds the program running and hands over to it.
void TestEmulatedCliInput::logFileOfTheRun_data()
{
    QTest::addColumn<bool>("running");        // the window runs when the row's command line starts
    QTest::addColumn<QStringList>("arguments"); // "%LOG%" is the log file's path
    QTest::addColumn<bool>("existing");       // the file holds a line and is 0644 before
    QTest::addColumn<bool>("written");        // this run writes its log there

    for (const bool existing : {false, true}) {
        const char* file = existing ? "an existing file" : "a new file";
        QTest::addRow("-t, nothing running, %s", file) << false << QStringList{"-t", "-f", "%LOG%"} << existing << false;
        QTest::addRow("-t, the window running, %s", file)
            << true << QStringList{"-t", "-f", "%LOG%"} << existing << false;
        QTest::addRow("a second window, %s", file) << true << QStringList{"-f", "%LOG%"} << existing << false;
        QTest::addRow("the listing, %s", file) << false << QStringList{"--list-devices", "-f", "%LOG%"} << existing
                                               << true;
    }
}

void TestEmulatedCliInput::logFileOfTheRun()
{
    QFETCH(bool, running);
    QFETCH(QStringList, arguments);
    QFETCH(bool, existing);
    QFETCH(bool, written);

    App first(inputMachineForWindow());
    const QString log = first.path(QStringLiteral("cli.log"));
    const QByteArray earlier("an earlier line\n");
    if (existing) {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(log).constData(), 0644), 0);
    }
    if (running) {
        first.start({});
        QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    }

    const bool window =
        !arguments.contains(QStringLiteral("-t")) && !arguments.contains(QStringLiteral("--list-devices"));
    App run(window ? inputMachineForWindow() : inputMachine(false), &first);
    run.start(arguments.replaceInStrings(QStringLiteral("%LOG%"), log));
    QCOMPARE(run.finish(), 0);
    if (running && arguments.contains(QStringLiteral("-t"))) {
        QCOMPARE(first.finish(), 0);
    } else if (running) {
        first.send(QStringLiteral("quit"));
        QCOMPARE(first.finish(), 0);
    }

    QCOMPARE(QFileInfo::exists(log), existing || written);
    if (!QFileInfo::exists(log))
        return;
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(log).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, written ? 0600u : 0644u);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.startsWith(existing ? earlier : QByteArray()), content.constData());
    QCOMPARE(content.contains("=== Connected Devices ==="), written);
}

void TestEmulatedCliInput::refusedLogFileIsTold_data()
{
    QTest::addColumn<Planted>("kind");             // in the place of the log file, ncc.log
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("arguments");   // "%FILE%": a firmware file that does not exist
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");         // a message of the run's own, told after the log's refusal

    const QList<std::tuple<const char*, Planted, QString>> kinds{
        {"FIFO", Planted::Fifo, QStringLiteral("it is a FIFO, not a regular file")},
        {"link to /dev/null", Planted::LinkToDevice, QStringLiteral("it is a character device, not a regular file")},
        {"link to another user's file", Planted::LinkToOthers, QStringLiteral("it belongs to another user")},
    };
    for (const auto& [name, kind, reason] : kinds) {
        QTest::addRow("%s, the listing", name) << kind << reason << QStringList{"--list-devices"} << 0
                                               << QStringLiteral("No devices connected.");
        QTest::addRow("%s, a firmware update", name)
            << kind << reason << QStringList{"--update-firmware", "%FILE%", "--device-type", "camera"} << 1
            << QStringLiteral("Error: Firmware file not found: \"%FILE%\"");
    }
}

// The command-line modes have no window to show a refused log file in: they print the refusal on standard error,
// once, and go on as they would have; what stands in the log's place is left as it is.
void TestEmulatedCliInput::refusedLogFileIsTold()
{
    QFETCH(Planted, kind);
    QFETCH(QString, reason);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);

    App app(inputMachine(false));
    QVERIFY(QDir().mkpath(app.logFolder()));
    QCOMPARE(::chmod(QFile::encodeName(app.logFolder()).constData(), 0700), 0);
    const QString log = app.logFolder() + QStringLiteral("/ncc.log");
    const QString target = planted::plantFile(kind, log, app.path(QStringLiteral("elsewhere")), "their lines\n");
    const QString firmware = app.path(QStringLiteral("missing.bin"));
    app.start(arguments.replaceInStrings(QStringLiteral("%FILE%"), firmware));
    QCOMPARE(app.finish(), exitCode);

    const QString told =
        QStringLiteral("The log cannot be written to %1: %2. Replace it with a file or folder of your own.")
            .arg(log, reason);
    const QStringList lines = messages(app.errors());
    QVERIFY2(lines.count(told) == 1, qPrintable(told + QStringLiteral(" not once in:\n") + lines.join(u'\n')));
    QCOMPARE(firstMissing(lines, {told, QString(outcome).replace(QStringLiteral("%FILE%"), firmware)}), QString());
    if (kind == Planted::Fifo) {
        QVERIFY(planted::isFifo(log));
    } else {
        QVERIFY(QFileInfo(log).isSymLink());
        if (QFileInfo(target).isFile()) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains("Connected Devices"));
        }
    }
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedCliInput)
#include "tst_emulatedcliinput.moc"
