// The command line in the user's environment, end to end: norva-emulated-app without a display (as over ssh, on a
// text console or as a service), and over a camera whose device nodes this user may not open.
#include "appprocess.h"
#include "consolelines.h"

using namespace apptest;

class TestEmulatedCliEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void accessRefused_data();
    void accessRefused();
};

// A camera whose nodes this user may not open: both operations first say which nodes and what to do about them.
void TestEmulatedCliEnvironment::accessRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("then"); // after the notice, in this order

    QTest::newRow("listing") << QStringList{QStringLiteral("--list-devices")} << 0
                             << QStringList{QStringLiteral("=== Connected Devices ==="),
                                            QStringLiteral("  ID:          01100000")};
    QTest::newRow("update") << QStringList{QStringLiteral("--update-firmware"), QStringLiteral("%FILE%"),
                                           QStringLiteral("--device-id"), QStringLiteral("01100000")}
                            << 1 << QStringList{QStringLiteral("=== Starting Firmware Update ===")};
}

void TestEmulatedCliEnvironment::accessRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, then);

    QJsonObject refusing = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                  QStringLiteral("KT280A1"), QStringLiteral("1"));
    refusing.insert(QStringLiteral("refusesAccess"), true);
    App app(scenario({refusing}, {}));
    const QString file = app.path(QStringLiteral("camera.bin"));
    QFile firmware(file);
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(1530, 'x'));
    firmware.close();
    app.start(arguments.replaceInStrings(QStringLiteral("%FILE%"), file));
    QCOMPARE(app.finish(), exitCode);

    // The camera's two hidraw nodes and its capture node; the rule's line depends on this machine.
    const QStringList expected =
        QStringList{QStringLiteral(R"(~No permission to open /dev/hidraw\d+, /dev/hidraw\d+, /dev/video0\.)"),
                    QStringLiteral("~(Install the udev rule as root, then plug the device in again:"
                                   "|The udev rule /.*/70-norva-camera-controller\\.rules lets only the user .*)")}
        + then;
    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, expected), QString());
}

// Without a display (ssh, a text console, a service) the command line does its work and ends normally: help and
// version on standard output, the device listing on the console.
void TestEmulatedCliEnvironment::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("onStandardOutput");
    QTest::addColumn<QStringList>("expected"); // in this order; "~" a regular expression

    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << true
                          << QStringList{QStringLiteral("~Usage: .*norva-emulated-app \\[options\\]"),
                                         QStringLiteral("~ +--list-devices +List all connected devices and exit\\.")};
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << true
                             << QStringList{QStringLiteral("~Norva Camera Controller v\\d+\\.\\d+\\.\\d+.*")};
    QTest::newRow("device listing")
        << QStringList{QStringLiteral("--list-devices")} << false
        << QStringList{QStringLiteral("=== Connected Devices ==="), QStringLiteral("Found 1 device(s):"),
                       QStringLiteral("  Name:        Kato 280"), QStringLiteral("  ID:          01100000"),
                       QStringLiteral("  Type:        camera")};
}

void TestEmulatedCliEnvironment::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, onStandardOutput);
    QFETCH(QStringList, expected);

    App app(scenario({device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                   QStringLiteral("KT280A1"), QStringLiteral("1"))},
                            {}));
    app.startWithoutDisplay(arguments);
    const int exitCode = app.finish();
    const QStringList lines = onStandardOutput ? app.lines() : messages(app.errors());
    QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("exit code %1: %2").arg(exitCode).arg(app.errors())));
    QCOMPARE(firstMissing(lines, expected), QString());
}

QTEST_GUILESS_MAIN(TestEmulatedCliEnvironment)
#include "tst_emulatedclienvironment.moc"
