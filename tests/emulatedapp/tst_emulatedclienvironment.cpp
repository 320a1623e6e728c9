// The command line in the user's environment, end to end: norva-emulated-app without a display (as over ssh, on a
// text console or as a service), from an environment that holds nothing of the user's (cron, a service, `env -i`)
// while the window runs, after the user's runtime folder went away under the running window, and over a camera whose
// device nodes this user may not open.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"

#include <QCryptographicHash>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace apptest;

namespace {

// An X display of this machine that nobody serves: a TCP port just freed, above X's first port 6000.
QString unreachableDisplay()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
                       && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0)
        ::close(fd);
    const int port = bound ? ntohs(address.sin_port) : 0;
    return port > 6000 ? QStringLiteral("127.0.0.1:%1").arg(port - 6000) : QString();
}

QJsonObject oneCamera()
{
    return scenario({device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                            QStringLiteral("KT280A1"), QStringLiteral("1"))},
                    {});
}

// The same camera for a run that opens the window, which finds it with its own first scan.
QJsonObject oneCameraForWindow()
{
    QJsonObject machine = oneCamera();
    machine.remove(QStringLiteral("registeredAtStart"));
    return machine;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What follows the refused nodes: the rule to install and apply, or where this machine has it, that it serves the
// seat only and how to apply it.
QStringList ruleAdvice()
{
    return {QStringLiteral("~(Install the udev rule and apply it, as root:"
                           "|The udev rule /.*/70-norva-camera-controller\\.rules lets only the user .*)"),
            QStringLiteral("sudo udevadm control --reload-rules"),
            QStringLiteral("sudo udevadm trigger --action=change --subsystem-match=usb --subsystem-match=hidraw")};
}

} // namespace

class TestEmulatedCliEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
    void oneInstanceWhateverTheEnvironment_data();
    void oneInstanceWhateverTheEnvironment();
    void accessRefused_data();
    void accessRefused();
    void runtimeFolderRemovedWhileRunning_data();
    void runtimeFolderRemovedWhileRunning();
};

// The window started where it cannot be shown says so and what works instead, with status 1, before it touches
// anything of the user's: no Qt abort, no log, no single-instance lock.
void TestEmulatedCliEnvironment::windowWithoutDisplay_data()
{
    QTest::addColumn<QString>("environment"); // "none", "bare" or "x": a display that cannot be reached
    QTest::addColumn<QString>("problem");     // %1: the display

    QTest::newRow("no display") << QStringLiteral("none")
                                << QStringLiteral("none is set (neither DISPLAY nor WAYLAND_DISPLAY)");
    QTest::newRow("bare environment") << QStringLiteral("bare")
                                      << QStringLiteral("none is set (neither DISPLAY nor WAYLAND_DISPLAY)");
    QTest::newRow("X server not reached") << QStringLiteral("x")
                                          << QStringLiteral("the X display \"%1\" cannot be reached");
}

void TestEmulatedCliEnvironment::windowWithoutDisplay()
{
    QFETCH(QString, environment);
    QFETCH(QString, problem);

    App app(oneCameraForWindow());
    if (environment == QLatin1String("none")) {
        app.startWithoutDisplay({});
    } else if (environment == QLatin1String("bare")) {
        app.startBare({});
    } else {
        const QString display = unreachableDisplay();
        QVERIFY(!display.isEmpty());
        problem = problem.arg(display);
        app.startWithDisplay({}, display);
    }
    QCOMPARE(app.finish(), 1);

    const QStringList lines = app.errors().split(u'\n');
    const QStringList expected{
        QStringLiteral("Error: The window needs a display, and %1.").arg(problem),
        QStringLiteral("Start the program on the desktop, or over ssh with X forwarding (ssh -X). Its command-line "
                       "options work without a display: --list-devices, --update-firmware (--help lists them).")};
    QCOMPARE(firstMissing(lines, expected), QString());
    QVERIFY2(!app.errors().contains(QLatin1String("platform plugin")), qPrintable(app.errors()));
    QVERIFY(!app.lines().contains(QStringLiteral("ready")));
    QVERIFY(!QFileInfo::exists(app.logFolder()));
    QVERIFY(QDir(app.runtimeFolder()).isEmpty());
}

// A listing or an update started while the window runs, from an environment that holds nothing of the user's, meets
// the running instance by its lock in the log folder, which every environment of the user finds: it ends with
// status 1 and says how to go on, and the running instance's log keeps what it holds. The running instance listens in
// logind's runtime folder, or in the log folder where its start found none; a later start reaches it in either place,
// also when logind made the runtime folder after that start (an update from cron, then the user logs in): a second
// window brings it forward and -t ends it. A listing then runs and writes the same log file.
void TestEmulatedCliEnvironment::oneInstanceWhateverTheEnvironment_data()
{
    QTest::addColumn<bool>("runtimeAtFirstStart");
    QTest::addColumn<bool>("runtimeAtLaterStarts");
    QTest::newRow("logind's runtime folder") << true << true;
    QTest::newRow("no runtime folder") << false << false;
    QTest::newRow("runtime folder made after the first start") << false << true;
}

void TestEmulatedCliEnvironment::oneInstanceWhateverTheEnvironment()
{
    QFETCH(bool, runtimeAtFirstStart);
    QFETCH(bool, runtimeAtLaterStarts);
    QJsonObject machine = oneCameraForWindow();
    // Closing the window leaves the program in its tray.
    machine.insert(QStringLiteral("systemTray"), true);
    App first(machine, nullptr, runtimeAtFirstStart ? App::RuntimeFolder::Private : App::RuntimeFolder::Missing);
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    const auto entries = [](const QString& folder, const QString& pattern) {
        return QDir(folder).entryList({pattern}, QDir::Files | QDir::System).size();
    };
    QCOMPARE(entries(first.logFolder(), QStringLiteral("*.lock")), 1);
    QCOMPARE(entries(runtimeAtFirstStart ? first.runtimeFolder() : first.logFolder(), QStringLiteral("*.socket")), 1);
    QCOMPARE(entries(first.runtimeFolder(), QStringLiteral("*.lock")), 0);
    if (runtimeAtLaterStarts && !runtimeAtFirstStart) {
        QVERIFY(QDir().mkpath(first.runtimeFolder()));
        QCOMPARE(::chmod(QFile::encodeName(first.runtimeFolder()).constData(), 0700), 0);
    }
    const QString logFile = first.logFolder() + QStringLiteral("/ncc.log");
    QFile log(logFile);
    QVERIFY(log.open(QIODevice::Append));
    log.write("the first instance's line\n");
    log.close();

    first.send(QStringLiteral("close"));
    QVERIFY(first.waitFor(QStringLiteral("ok close")));
    QCOMPARE(first.ask(QStringLiteral("window"), QStringLiteral("window ")), QStringLiteral("window hidden"));
    App window(machine, &first);
    window.start({});
    QCOMPARE(window.finish(), 0);
    QCOMPARE(window.errors(), QStringLiteral("Norva Camera Controller is running: its window comes to the front.\n"));
    QTRY_COMPARE(first.ask(QStringLiteral("window"), QStringLiteral("window ")), QStringLiteral("window visible"));

    const QString firmware = first.path(QStringLiteral("camera.bin"));
    QFile image(firmware);
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(1530, 'x'));
    image.close();
    const QList<QStringList> operations{
        {QStringLiteral("--list-devices")},
        {QStringLiteral("--update-firmware"), firmware, QStringLiteral("--device-id"), QStringLiteral("01100000")}};
    for (const QStringList& arguments : operations) {
        App second(machine, &first);
        second.startBare(arguments);
        QCOMPARE(second.finish(), 1);
        const QStringList expected{QStringLiteral("Error: Another instance is running"),
                                   QStringLiteral("~Quit the running Norva Camera Controller first \\(Exit in its "
                                                  "menu, or Quit in its tray icon's menu\\), or end it with: "
                                                  ".*norva-emulated-app -t")};
        QCOMPARE(firstMissing(messages(second.errors()), expected), QString());
        QVERIFY2(!second.errors().contains(QLatin1String("Connected Devices")), qPrintable(second.errors()));
        QVERIFY2(!second.errors().contains(QLatin1String("Starting Firmware Update")), qPrintable(second.errors()));
    }
    QByteArray text = contentOf(logFile);
    QVERIFY2(text.startsWith("=== Application Information ==="), text.left(200).constData());
    QVERIFY(text.contains("the first instance's line\n"));

    App terminate(machine, &first);
    terminate.startBare({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QCOMPARE(first.finish(), 0);

    App listing(machine, &first);
    listing.startBare({QStringLiteral("--list-devices")});
    QCOMPARE(listing.finish(), 0);
    QVERIFY2(messages(listing.errors()).contains(QStringLiteral("=== Connected Devices ===")),
             qPrintable(listing.errors()));
    text = contentOf(logFile);
    QVERIFY2(text.startsWith("=== Application Information ==="), text.left(200).constData());
    QVERIFY(!text.contains("the first instance's line"));
}

// A camera whose nodes this user may not open: both operations first say which nodes and what to do about them. Its
// update fails before anything is sent, naming its HID nodes, which the update opens, and the rule to install; a
// camera beside it whose nodes open is updated.
void TestEmulatedCliEnvironment::accessRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("then"); // after the notice, in this order
    QTest::addColumn<QString>("report");   // the line of the program's report for the camera updated

    const QStringList advice = ruleAdvice();
    const QString refused = QStringLiteral(R"(~Error: No permission to open /dev/hidraw\d+, /dev/hidraw\d+\.)");
    const QByteArray image = QCryptographicHash::hash(QByteArray(1530, 'x'), QCryptographicHash::Sha256).toHex();
    QTest::newRow("listing") << QStringList{QStringLiteral("--list-devices")} << 0
                             << QStringList{QStringLiteral("=== Connected Devices ==="),
                                            QStringLiteral("  ID:          01100000")}
                             << QString();
    QTest::newRow("update") << QStringList{QStringLiteral("--update-firmware"), QStringLiteral("%FILE%"),
                                           QStringLiteral("--device-id"), QStringLiteral("01100000")}
                            << 1
                            << QStringList{QStringLiteral("=== Starting Firmware Update ==="),
                                           QStringLiteral("=== Camera Firmware Update Failed ==="),
                                           refused}
                                           + advice
                            << QStringLiteral("device camera attached installs 0 image -");
    QTest::newRow("update of the camera beside it")
        << QStringList{QStringLiteral("--update-firmware"), QStringLiteral("%FILE%"), QStringLiteral("--device-id"),
                       QStringLiteral("01300000")}
        << 0 << QStringList{QStringLiteral("=== Starting Firmware Update ==="),
                            QStringLiteral("=== Camera Firmware Update Complete ===")}
        << QStringLiteral("~device open \\w+ installs 1 image ") + QString::fromLatin1(image);
}

void TestEmulatedCliEnvironment::accessRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, then);
    QFETCH(QString, report);

    QJsonObject refusing = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                  QStringLiteral("KT280A1"), QStringLiteral("1"));
    refusing.insert(QStringLiteral("refusesAccess"), true);
    const QJsonObject open = device(QStringLiteral("open"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                    QStringLiteral("KT280A2"), QStringLiteral("3"));
    QJsonObject machine = scenario({refusing, open}, {});
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    const QString file = app.path(QStringLiteral("camera.bin"));
    QFile firmware(file);
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(1530, 'x'));
    firmware.close();
    app.start(arguments.replaceInStrings(QStringLiteral("%FILE%"), file));
    QCOMPARE(app.finish(), exitCode);

    // The camera's two hidraw nodes and its capture node; the rule's line depends on this machine.
    const QStringList expected =
        QStringList{QStringLiteral(R"(~No permission to open /dev/hidraw\d+, /dev/hidraw\d+, /dev/video\d+\.)")}
        + ruleAdvice() + then;
    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, expected), QString());
    if (!report.isEmpty()) {
        const QStringList output = app.lines();
        QCOMPARE(firstMissing(output.mid(output.indexOf(QStringLiteral("ended %1").arg(exitCode))), {report}),
                 QString());
    }
}

// Without a display (ssh, a text console, a service) the command line does its work and ends normally: help and
// version on standard output, the device listing on the console.
void TestEmulatedCliEnvironment::withoutDisplay_data()
{
    QTest::addColumn<bool>("unreachable"); // a display that cannot be reached, or none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("onStandardOutput");
    QTest::addColumn<QStringList>("expected"); // in this order; "~" a regular expression

    const QStringList listing{QStringLiteral("=== Connected Devices ==="), QStringLiteral("Found 1 device(s):"),
                              QStringLiteral("  Name:        Kato 280"), QStringLiteral("  ID:          01100000"),
                              QStringLiteral("  Type:        camera")};
    QTest::newRow("help") << false << QStringList{QStringLiteral("--help")} << true
                          << QStringList{QStringLiteral("~Usage: .*norva-emulated-app \\[options\\]"),
                                         QStringLiteral("~ +--list-devices +List all connected devices and exit\\.")};
    QTest::newRow("version") << false << QStringList{QStringLiteral("--version")} << true
                             << QStringList{QStringLiteral("~Norva Camera Controller v\\d+\\.\\d+\\.\\d+.*")};
    QTest::newRow("device listing") << false << QStringList{QStringLiteral("--list-devices")} << false << listing;
    QTest::newRow("device listing, X server not reached")
        << true << QStringList{QStringLiteral("--list-devices")} << false << listing;
}

void TestEmulatedCliEnvironment::withoutDisplay()
{
    QFETCH(bool, unreachable);
    QFETCH(QStringList, arguments);
    QFETCH(bool, onStandardOutput);
    QFETCH(QStringList, expected);

    App app(oneCamera());
    if (unreachable)
        app.startWithDisplay(arguments, unreachableDisplay());
    else
        app.startWithoutDisplay(arguments);
    const int exitCode = app.finish();
    const QStringList lines = onStandardOutput ? app.lines() : messages(app.errors());
    QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("exit code %1: %2").arg(exitCode).arg(app.errors())));
    QCOMPARE(firstMissing(lines, expected), QString());
}

// The user's runtime folder, where the running window listens, is removed (logind removes it when the user's last
// session ends) and perhaps made again: a later start cannot reach the window. -t, a second window and a listing each
// say so, with the running window's process id and what to do, and end with 1; the window runs on, and ends as told.
void TestEmulatedCliEnvironment::runtimeFolderRemovedWhileRunning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("madeAgain");
    for (const bool madeAgain : {false, true}) {
        const char* const folder = madeAgain ? "removed and made again" : "removed";
        QTest::addRow("-t, %s", folder) << QStringList{QStringLiteral("-t")} << madeAgain;
        QTest::addRow("a second window, %s", folder) << QStringList() << madeAgain;
        QTest::addRow("a listing, %s", folder) << QStringList{QStringLiteral("--list-devices")} << madeAgain;
    }
}

void TestEmulatedCliEnvironment::runtimeFolderRemovedWhileRunning()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, madeAgain);
    QJsonObject machine = oneCameraForWindow();
    machine.insert(QStringLiteral("systemTray"), true);
    App first(machine);
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    QCOMPARE(QDir(first.runtimeFolder()).entryList({QStringLiteral("*.socket")}, QDir::System).size(), 1);
    QVERIFY(QDir(first.runtimeFolder()).removeRecursively());
    if (madeAgain) {
        QVERIFY(QDir().mkpath(first.runtimeFolder()));
        QCOMPARE(::chmod(QFile::encodeName(first.runtimeFolder()).constData(), 0700), 0);
    }

    App later(machine, &first);
    later.start(arguments);
    QCOMPARE(later.finish(), 1);
    const QString pid = QString::number(first.processId());
    const QString socket = QStringLiteral("/[0-9a-f]{16}\\.socket");
    const QString looked = (madeAgain ? QRegularExpression::escape(first.runtimeFolder()) + socket + " or " : QString())
                           + QRegularExpression::escape(first.logFolder()) + socket;
    const QStringList expected{
        QStringLiteral("~Error: Another instance is running \\(process %1\\), but it cannot be reached: nothing "
                       "answers at %2")
            .arg(pid, looked),
        QStringLiteral("Quit it from its menu or its tray icon's menu, or end it with: kill %1").arg(pid)};
    const QStringList lines = arguments.contains(QStringLiteral("--list-devices")) ? messages(later.errors())
                                                                                   : later.errors().split(u'\n');
    QCOMPARE(firstMissing(lines, expected), QString());
    QVERIFY(!later.lines().contains(QStringLiteral("ready")));
    QVERIFY2(!later.errors().contains(QLatin1String("Connected Devices")), qPrintable(later.errors()));

    // The window runs on, untouched, and ends as the advice says.
    QCOMPARE(first.ask(QStringLiteral("window"), QStringLiteral("window ")), QStringLiteral("window visible"));
    QVERIFY(first.signal(SIGTERM));
    QCOMPARE(first.finish(), 0);
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedCliEnvironment)
#include "tst_emulatedclienvironment.moc"
