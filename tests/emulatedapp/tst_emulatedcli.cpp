// The command-line operations end to end: norva-emulated-app started with --list-devices or --update-firmware over
// an emulated machine whose devices are registered before the operation runs, asserting what the console (standard
// error) shows and the exit status.
#include "appprocess.h"

#include <QRegularExpression>

using namespace apptest;

namespace {

const QString kHostileName = QStringLiteral("Cam\x1b[2J\nComplete");

QJsonObject scenario(const QJsonArray& cameras, const QJsonArray& bars)
{
    return {{QStringLiteral("registeredAtStart"), true},
            {QStringLiteral("cameras"), cameras},
            {QStringLiteral("bars"), bars}};
}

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

// The messages of the console's log lines ("[time][level][category][thread]: message"), one per line, with the
// lines of a message that spans several; the device library's own lines ("[USB] ...", "[USB_SPEED] ...") left out.
QStringList messages(const QString& console)
{
    static const QRegularExpression logLine(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d [^\]]*\]\[[A-Z]{3}\]\[[^\]]*\]\[[^\]]*\]: )"));
    QStringList messages;
    for (const QString& line : console.split(u'\n')) {
        const QRegularExpressionMatch match = logLine.match(line);
        if (match.hasMatch())
            messages.append(line.mid(match.capturedLength()));
        else if (!line.startsWith(u'['))
            messages.append(line);
    }
    return messages;
}

} // namespace

class TestEmulatedCli : public QObject
{
    Q_OBJECT

private slots:
    void listsNoDevice();
    void listsDevices();
    void update_data();
    void update();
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
    // A firmware file given as well is not looked at.
    app.start({QStringLiteral("--update-firmware"), QStringLiteral("/no/such/file.pfa"),
               QStringLiteral("--list-devices")});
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
    QVERIFY(!app.errors().contains(QLatin1String("Firmware file")));
    // Standard output has only the test executable's own line.
    QCOMPARE(app.lines(), QStringList{QStringLiteral("ready")});
}

// The update's entry: the file test, then one selector, the first given of id, VID:PID, name and type.
void TestEmulatedCli::update_data()
{
    QTest::addColumn<bool>("withDevices");
    QTest::addColumn<QStringList>("arguments"); // after --update-firmware <file>
    QTest::addColumn<QString>("file");          // "" : an existing file
    QTest::addColumn<QStringList>("expected");  // consecutive messages
    QTest::addColumn<bool>("closingLines");

    const QStringList noManager{QStringLiteral("Error: Diagnostic updater manager not available")};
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
                              << QStringList{QStringLiteral("Found device by ID: \"01210000\"")} + noManager << false;
    QTest::newRow("id before name")
        << true
        << QStringList{QStringLiteral("--device-name"), QStringLiteral("bar"), QStringLiteral("--device-id"),
                       QStringLiteral("0121000")}
        << QString() << QStringList{QStringLiteral("Error: Device ID not found: \"0121000\"")} << true;
    QTest::newRow("second pair, upper case")
        << true << QStringList{QStringLiteral("--device-vidpid"), QStringLiteral("7C1A:407A")} << QString()
        << QStringList{QStringLiteral("Found device by VID:PID: \"7c1a:407a\" - \"Sorel QTX 2800\"")} + noManager
        << false;
    QTest::newRow("pair not found") << true << QStringList{QStringLiteral("--device-vidpid"), QStringLiteral("7c1a:407d")}
                                    << QString()
                                    << QStringList{QStringLiteral("Error: No device found with VID:PID: \"7c1a:407d\"")}
                                    << true;
    QTest::newRow("name, any case") << true << QStringList{QStringLiteral("--device-name"), QStringLiteral("qtx 2800")}
                                    << QString()
                                    << QStringList{QStringLiteral("Found device by name: \"Sorel QTX 2800\"")} + noManager
                                    << false;
    QTest::newRow("name not found") << true << QStringList{QStringLiteral("--device-name"), QStringLiteral("Nomad")}
                                    << QString()
                                    << QStringList{QStringLiteral("Error: No device found matching name: \"Nomad\"")}
                                    << true;
    QTest::newRow("type, any case")
        << true << QStringList{QStringLiteral("--device-type"), QStringLiteral("Camera")} << QString()
        << QStringList{QStringLiteral("Found first \"camera\" device: \"Cam\\u001B[2J\\nComplete\"")} + noManager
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
    const bool fileTested = !file.startsWith(QLatin1String("/no/"));
    if (fileTested)
        expected.prepend(QStringLiteral("Firmware file: \"%1\"").arg(file));
    const qsizetype first = lines.indexOf(expected.constFirst());
    QVERIFY2(first >= 0, qPrintable(app.errors()));
    QCOMPARE(lines.mid(first, expected.size()), expected);
    if (!fileTested)
        QVERIFY(!app.errors().contains(QLatin1String("Firmware file:")));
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

    // A normal second start still hands over quietly.
    App third(cameraAndBar(), &first);
    third.start({});
    QCOMPARE(third.finish(), 0);
    QCOMPARE(third.errors(), QString());

    first.send(QStringLiteral("quit"));
    QCOMPARE(first.finish(), 0);
}

QTEST_GUILESS_MAIN(TestEmulatedCli)
#include "tst_emulatedcli.moc"
