// norva-emulated-app itself, run as a developer runs it by hand: no LSAN_OPTIONS, the developer's own environment,
// a scenario that names no folders. Its status, the files it leaves behind, and the scenarios it refuses.
#include "childend.h"
#include "eventwait.h"
#include "processend.h"
#include "testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QJsonObject scenarioDevice(const QString& name, const QString& pid, const QString& serial, const QString& location)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("vid"), QStringLiteral("7c1a")},
            {QStringLiteral("pid"), pid},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("location"), location}};
}

QStringList entriesOf(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Whether the program this test starts checks for leaks at its end. LeakSanitizer comes with AddressSanitizer (the
// build of scripts/test, with this test built alike) and runs unless ASAN_OPTIONS turns it off; the plain build and
// the ThreadSanitizer build have no leak checker, and a run there says nothing about leaks.
bool leakCheckerRuns()
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
    constexpr bool addressSanitizer = __has_feature(address_sanitizer);
#else
    constexpr bool addressSanitizer = false;
#endif
    static const QRegularExpression off(QStringLiteral("(^|[:,\\s])detect_leaks=(0|false|no)($|[:,\\s])"));
    return addressSanitizer && !off.match(QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS"))).hasMatch();
}

// One run by hand: the environment of the test with its own TMPDIR, HOME and XDG folders standing for the
// developer's, and no LSAN_OPTIONS.
struct HandRun {
    QTemporaryDir folder;
    QProcess process;
    int status = -1;
    QByteArray output;

    QString path(const QString& relative) const { return folder.filePath(relative); }

    void run(const QJsonObject& scenario, const QStringList& arguments)
    {
        for (const char* name : {"tmp", "desktop/home", "desktop/config", "desktop/state", "desktop/runtime"})
            QDir(folder.path()).mkpath(QLatin1String(name));
        QFile file(path(QStringLiteral("scenario.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
        file.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LSAN_OPTIONS"));
        environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("desktop/home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("desktop/config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("desktop/state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("desktop/runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        norvatest::endsWithTest(process);
        process.start(QStringLiteral(NORVA_EMULATED_APP),
                      QStringList{path(QStringLiteral("scenario.json")), QStringLiteral("--")} + arguments);
        process.closeWriteChannel();
        QVERIFY(norvatest::waitForEnd(process));
        output = process.readAll();
        status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

} // namespace

class TestEmulatedHarness : public QObject
{
    Q_OBJECT

private slots:
    void runByHand_data();
    void runByHand();
    void registeredAtStart_data();
    void registeredAtStart();
    void processEndReadAsEnded_data();
    void processEndReadAsEnded();
    void runningProcessNotReadAsEnded();
};

void TestEmulatedHarness::runByHand_data()
{
    QTest::addColumn<bool>("keepHome");
    QTest::newRow("private home removed") << false;
    QTest::newRow("private home kept") << true;
}

// Exit status 0 with the leak checker on and no suppressions named (where the build has a leak checker: see
// leakCheckerRuns()); nothing written to the developer's own folders (the environment's); the private home removed,
// or kept and named, with the run's log in it. The program keeps its log in one folder: the log found in the private
// home is the one the run wrote, and none went to the log folder under the password database's home, which is the
// developer's own and is not read here.
void TestEmulatedHarness::runByHand()
{
    QFETCH(bool, keepHome);
    HandRun run;
    QJsonObject scenario{{QStringLiteral("registeredAtStart"), true},
                         {QStringLiteral("cameras"), QJsonArray{scenarioDevice(QStringLiteral("camera"), QStringLiteral("407b"),
                                                                              QStringLiteral("KT280A1"), QStringLiteral("1"))}}};
    if (keepHome)
        scenario.insert(QStringLiteral("keepHome"), true);
    run.run(scenario, {QStringLiteral("--list-devices")});
    // A run that crashed (status -1) or failed says what it printed.
    QVERIFY2(run.status == 0, (QByteArray::number(run.status) + ": " + run.output).constData());
    QVERIFY2(run.output.contains("Serial:      KT280A1"), run.output.constData());
    // The program takes the leak checker's suppressions by itself; a report would also have made the status the
    // leak checker's 23. Only a build with the leak checker can tell either.
    if (leakCheckerRuns())
        QVERIFY2(!run.output.contains("LeakSanitizer"), run.output.constData());
    else
        qInfo("No leak checker in this build: the run's status says nothing about leaks, and no report is looked for");

    for (const char* folder : {"desktop/home", "desktop/config", "desktop/state", "desktop/runtime"})
        QVERIFY2(entriesOf(run.path(QLatin1String(folder))).isEmpty(), folder);

    const QStringList left = entriesOf(run.path(QStringLiteral("tmp")));
    if (!keepHome) {
        QCOMPARE(left, QStringList());
        return;
    }
    QCOMPARE(left.size(), 1);
    const QString home = run.path(QStringLiteral("tmp/") + left.constFirst());
    QVERIFY2(run.output.contains("norva-emulated-app: the private home " + QFile::encodeName(home) + " is kept"),
             run.output.constData());
    QFile log(home + QStringLiteral("/home/.local/state/norva-camera-controller/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The run's own: this run's operation, begun anew by its start.
    const QByteArray logged = log.readAll();
    QVERIFY2(logged.startsWith("=== Application Information ==="), logged.left(400).constData());
    QVERIFY2(logged.contains("Serial:      KT280A1"), logged.right(2000).constData());
}

void TestEmulatedHarness::registeredAtStart_data()
{
    QTest::addColumn<QJsonObject>("bar");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");

    const QJsonObject bar = scenarioDevice(QStringLiteral("bar"), QStringLiteral("4074"), QStringLiteral("QTX28B1"),
                                           QStringLiteral("2"));
    QJsonObject twoParts = bar;
    twoParts.insert(QStringLiteral("camera"),
                    QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")}, {QStringLiteral("serial"), QStringLiteral("QTX28C1")}});
    QJsonObject inBootloader = twoParts;
    inBootloader.insert(QStringLiteral("inBootloader"), true);
    const QByteArray refused = "norva-emulated-app: \"registeredAtStart\" goes with --list-devices or "
                               "--update-firmware only";

    QTest::newRow("window") << bar << QStringList() << 2 << refused;
    QTest::newRow("window, debug") << bar << QStringList{QStringLiteral("--debug")} << 2 << refused;
    QTest::newRow("listing") << bar << QStringList{QStringLiteral("--list-devices")} << 0
                               << QByteArray("Serial:      QTX28B1");
    QTest::newRow("listing, bar of two parts") << twoParts << QStringList{QStringLiteral("--list-devices")} << 0
                                               << QByteArray("VID:PID:     7c1a:4074, 7c1a:407a");
    // Its camera part is off while the bar is in its bootloader: the bootloader alone is listed.
    QTest::newRow("listing, bar of two parts in its bootloader")
        << inBootloader << QStringList{QStringLiteral("--list-devices")} << 0
        << QByteArray("Bar in DFU bootloader mode (USB port 1-2.1)");
    QTest::newRow("help") << bar << QStringList{QStringLiteral("--help")} << 0 << QByteArray("--list-devices");
}

// Devices registered before the device list is connected are a command-line operation's state only: a window's
// start is refused with the reason; the listings end without the harness's wait running out.
void TestEmulatedHarness::registeredAtStart()
{
    QFETCH(QJsonObject, bar);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);

    HandRun run;
    run.run({{QStringLiteral("registeredAtStart"), true}, {QStringLiteral("bars"), QJsonArray{bar}}}, arguments);
    QVERIFY2(run.output.contains(expected), run.output.constData());
    QVERIFY2(!run.output.contains("were not all registered"), run.output.constData());
    QCOMPARE(run.status, status);
}

// The tests' wait for a process's end (processend.h): an end that the test's events took before the wait, as a line
// read while the process exits takes it, is an end, as is one that comes during the wait; a process that never
// started has not ended.
void TestEmulatedHarness::processEndReadAsEnded_data()
{
    QTest::addColumn<QString>("script"); // for sh -c; "" for a program that is not there
    QTest::addColumn<bool>("takenBefore");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QProcess::ExitStatus>("exitStatus");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("ended, its end taken before") << "echo ending; exit 3" << true << true << QProcess::NormalExit << 3;
    QTest::newRow("crashed, its end taken before") << "kill -SEGV $$" << true << true << QProcess::CrashExit << 0;
    QTest::newRow("ends during the wait") << "read line; exit 4" << false << true << QProcess::NormalExit << 4;
    QTest::newRow("never started") << "" << false << false << QProcess::NormalExit << 0;
}

void TestEmulatedHarness::processEndReadAsEnded()
{
    QFETCH(QString, script);
    QFETCH(bool, takenBefore);
    QFETCH(bool, ends);
    QFETCH(QProcess::ExitStatus, exitStatus);
    QFETCH(int, exitCode);
    QProcess process;
    norvatest::endsWithTest(process);
    if (script.isEmpty())
        process.start(QStringLiteral("/nonexistent/norva-program"), QStringList());
    else
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    if (takenBefore) {
        QVERIFY(norvatest::waitFor([&process] { return process.state() == QProcess::NotRunning; }));
    } else if (ends) {
        process.write("go\n");
        process.closeWriteChannel();
    }
    QCOMPARE(norvatest::waitForEnd(process), ends);
    if (!ends)
        return;
    QCOMPARE(process.exitStatus(), exitStatus);
    if (exitStatus == QProcess::NormalExit)
        QCOMPARE(process.exitCode(), exitCode);
}

// A process still running at the end of the wait has not ended; its end then comes.
void TestEmulatedHarness::runningProcessNotReadAsEnded()
{
    QProcess process;
    norvatest::endsWithTest(process);
    process.start(QStringLiteral("/bin/cat"), QStringList());
    QVERIFY(process.waitForStarted(norvatest::kEventWaitMs));
    QVERIFY(!norvatest::waitForEnd(process, 0));
    process.closeWriteChannel();
    QVERIFY(norvatest::waitForEnd(process));
    QCOMPARE(process.exitCode(), 0);
}

NORVA_TEST_MAIN(TestEmulatedHarness)
#include "tst_emulatedharness.moc"
