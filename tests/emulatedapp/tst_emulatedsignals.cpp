// SIGTERM, SIGINT and SIGHUP end to end: norva-emulated-app updates a device from the command line, with a fake
// logind on a private bus and a temporary folder of its own, and gets the signal in one phase of the update. The
// update is stopped as the quit question stops it, the program says why on standard error and in its log, lets go
// of the sleep inhibitor, leaves no bundle folder and no child program and ends with 1; the device waits where a
// later update takes it from. A second signal ends the program at once; without an update it ends as Exit does; and
// the next start removes the bundle folder a program that ended at once left behind. A signal ignored at the start
// (nohup's SIGHUP, a parent's SIGINT or SIGTERM) stays ignored: the update goes on to its end. Once the outcome is
// printed, a signal ends the program with that outcome, while the camera that holds the whole image still restarts.
// Ctrl+C typed at the terminal the program runs in reaches the program alone, not dfu-util beside it.
#include "appprocess.h"
#include "consolelines.h"
#include "fakelogind.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QCryptographicHash>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

using namespace apptest;

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

QString signalName(int signalNumber)
{
    return signalNumber == SIGTERM ? QStringLiteral("SIGTERM")
           : signalNumber == SIGINT ? QStringLiteral("SIGINT")
                                    : QStringLiteral("SIGHUP");
}

// What the program says the signal means.
QString meaning(int signalNumber)
{
    return signalNumber == SIGTERM ? QStringLiteral("the program was asked to end")
           : signalNumber == SIGINT ? QStringLiteral("the program was interrupted")
                                    : QStringLiteral("the program's terminal or session ended");
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

const QByteArray kCameraImage = QByteArray("camera image 4.2 ").repeated(90);

// The bundle folders in `folder`.
QStringList bundleFolders(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("norva-camera-controller-bundle-*")},
                                  QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Sets the modification time of `path` `seconds` back.
bool age(const QString& path, qint64 seconds)
{
    const timespec then{std::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// One phase of an update in which the signal comes.
struct Phase
{
    const char* name;
    QJsonObject machine;
    QStringList selector;
    QString fileName;
    QByteArray content;
    QString reached;           // a line of standard error that shows the phase
    int bundleFolders;         // while it runs
    QStringList afterwards;    // lines of the program's report once it has ended
    QString told;              // what the program says after the stop's line
    bool stops = true;         // a stop ends the update (else the camera, which holds its image, applies it itself)
    int reachedTimes = 1;      // how many times `reached` shows the phase (a camera's 40 % of its upload comes first)
};

// What a camera alone that installs its image, and a bar whose camera does, are told with as the program ends.
const QString kCameraApplying = QStringLiteral("Kato 280 has its new firmware and applies it by itself: leave it plugged "
                                               "in until it has restarted.");
const QString kBarCameraApplying =
    QStringLiteral("The camera of Sorel QTX 2800 has its new firmware and applies it by itself: leave the bar plugged "
                   "in until its camera has restarted. The bar's own firmware is not updated: start the update again "
                   "to update it.");

QList<Phase> phases()
{
    const testkit::PfaBuilder bundle = testkit::exampleBundle();
    const QByteArray wideImage = bundle.entries().at(3).data; // camera-wide.bin, the QTX 2800's camera image
    const QString startAgain = QStringLiteral("Start the update again to complete it.");
    return {
        {"camera install", withScenarioOptions(stallableKato(true), {}), {QStringLiteral("--device-type"), QStringLiteral("camera")},
         QStringLiteral("camera.bin"), kCameraImage, QStringLiteral("INFO: Transfer progress: 40%"), 0,
         {QStringLiteral("device camera attached installs 1 image ") + sha256(kCameraImage)}, kCameraApplying, false, 2},
        {"bar camera install", stallablePairedBar(true), {QStringLiteral("--device-type"), QStringLiteral("bar")},
         QStringLiteral("bar.pfa"), bundle.archive(), QStringLiteral("Camera Phase 3: Installing firmware - 40%"), 1,
         {QStringLiteral("device bar/camera attached installs 1 image ") + sha256(wideImage),
          QStringLiteral("device bar attached"), QStringLiteral("dfu-image -")}, kBarCameraApplying, false},
        {"DFU transfer", withScenarioOptions(stallablePairedBar(false), {{QStringLiteral("dfuDownload"), QStringLiteral("hangs")}}),
         {QStringLiteral("--device-type"), QStringLiteral("bar")}, QStringLiteral("bar.pfa"), bundle.archive(),
         QStringLiteral("Audio Transfer Progress: 0%"), 1,
         {QStringLiteral("device bar bootloader"), QStringLiteral("dfu-util-end SIGTERM")},
         QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as \"Bar in DFU bootloader mode (USB "
                        "port 1-2.1)\") until it is updated again.")},
    };
}

} // namespace

Q_DECLARE_METATYPE(Phase)

class TestEmulatedSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_bus = std::make_unique<emu::PrivateBus>(); }
    void cleanupTestCase() { m_bus.reset(); }

    void duringAnUpdate_data();
    void duringAnUpdate();
    void withoutAnUpdate_data();
    void withoutAnUpdate();
    void secondSignalEndsAtOnce();
    void ignoredAtStartStaysIgnored_data();
    void ignoredAtStartStaysIgnored();
    void afterTheOutcome_data();
    void afterTheOutcome();
    void inTheBarsPause_data();
    void inTheBarsPause();
    void interruptTypedAtTheTerminal_data();
    void interruptTypedAtTheTerminal();
    void atTheBarsDfuEntry_data();
    void atTheBarsDfuEntry();

private:
    // Writes the phase's firmware file, `file`, and has the program's bundles unpacked into the run's own "tmp".
    void prepareUpdate(App& app, const Phase& phase, QString* file)
    {
        QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
        app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
        QFile firmware(app.path(phase.fileName));
        QVERIFY(firmware.open(QIODevice::WriteOnly));
        QCOMPARE(firmware.write(phase.content), phase.content.size());
        *file = firmware.fileName();
    }

    // Starts an update of the phase's device from the command line.
    void startUpdate(App& app, const Phase& phase)
    {
        QString file;
        prepareUpdate(app, phase, &file);
        if (!QTest::currentTestFailed())
            app.start(QStringList{QStringLiteral("--update-firmware"), file} + phase.selector);
    }

    QJsonObject machineOf(const Phase& phase) const
    {
        return withScenarioOptions(phase.machine, {{QStringLiteral("systemBus"), m_bus->address()},
                                           {QStringLiteral("reportAtEnd"), true}});
    }

    std::unique_ptr<emu::PrivateBus> m_bus;
};

void TestEmulatedSignals::duringAnUpdate_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<int>("signalNumber");
    for (const Phase& phase : phases()) {
        for (const int signalNumber : kSignals)
            QTest::addRow("%s, %s", phase.name, qPrintable(signalName(signalNumber))) << phase << signalNumber;
    }
}

void TestEmulatedSignals::duringAnUpdate()
{
    QFETCH(Phase, phase);
    QFETCH(int, signalNumber);
    emu::FakeLogind logind(*m_bus);
    App app(machineOf(phase));
    startUpdate(app, phase);
    if (QTest::currentTestFailed())
        return;

    QVERIFY2(app.waitForErrorTimes(phase.reached, phase.reachedTimes), qPrintable(app.errors()));
    QTRY_COMPARE(logind.inhibitRequests().size(), 1);
    QVERIFY(logind.inhibitorHeld(0));
    QCOMPARE(bundleFolders(app.path(QStringLiteral("tmp"))).size(), phase.bundleFolders);

    QVERIFY(app.signal(signalNumber));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);

    // Why, on standard error; no outcome of the update. A camera that holds its image is not stopped.
    const QString why = QStringLiteral("%1: %2").arg(signalName(signalNumber), meaning(signalNumber))
                        + (phase.stops ? QStringLiteral(" - the firmware update is stopped before it completed")
                                       : QString());
    const QStringList lines = messages(app.errors());
    const qsizetype at = lines.indexOf(why);
    QVERIFY2(at >= 0, qPrintable(app.errors()));
    QCOMPARE(lines.value(at + 1), phase.told);
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^=== .* (Complete|Failed) ===$"))).isEmpty(),
             qPrintable(lines.join(u'\n')));
    // ...and in the log.
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(log.readAll().contains(why.toUtf8()), "the log does not tell why the program ended");

    // Nothing left behind, the system free to sleep, the device where a later update takes it from.
    QCOMPARE(bundleFolders(app.path(QStringLiteral("tmp"))), QStringList());
    QVERIFY(!logind.inhibitorHeld(0));
    // A helper that reads from the program (the sanitizers' symbolizer) ends at its end of input, a moment later.
    QTRY_VERIFY2(!app.groupAlive(), "a program the update started is still running");
    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 1")));
    QVERIFY2(!report.isEmpty(), qPrintable(output.join(u'\n')));
    for (const QString& line : std::as_const(phase.afterwards))
        QVERIFY2(report.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + report.join(u'\n')));
}

// Without an update the program ends as Exit ends it, saying why in its log.
void TestEmulatedSignals::withoutAnUpdate_data()
{
    QTest::addColumn<int>("signalNumber");
    for (const int signalNumber : kSignals)
        QTest::addRow("%s", qPrintable(signalName(signalNumber))) << signalNumber;
}

void TestEmulatedSignals::withoutAnUpdate()
{
    QFETCH(int, signalNumber);
    App app(cameraAndBar());
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    QVERIFY(app.signal(signalNumber));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.contains(QStringLiteral("]: %1: %2\n").arg(signalName(signalNumber), meaning(signalNumber)).toUtf8()),
             text.right(2000).constData());
}

// A second signal, of another kind, while the first one's stop waits for a dfu-util that ignores SIGTERM: the
// program ends by it at once, leaving its bundle folder. The next start removes that folder once it is a day old,
// and nothing younger.
void TestEmulatedSignals::secondSignalEndsAtOnce()
{
    Phase phase = phases().at(2);
    phase.machine.insert(QStringLiteral("dfuDownload"), QStringLiteral("hangsIgnoringTerm"));
    App app(machineOf(phase));
    startUpdate(app, phase);
    QVERIFY2(app.waitForError(phase.reached), qPrintable(app.errors()));

    QVERIFY(app.signal(SIGTERM));
    QVERIFY2(app.waitForError(QStringLiteral("SIGTERM: the program was asked to end - the firmware update is stopped")),
             qPrintable(app.errors()));
    QVERIFY(app.signal(SIGINT));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::CrashExit);
    QVERIFY(!app.lines().contains(QStringLiteral("ended 1")));
    // dfu-util's stand-in, in a group of its own, ends itself now that the program has gone.
    QTRY_VERIFY(!app.groupAlive());

    const QString tmp = app.path(QStringLiteral("tmp"));
    const QStringList left = bundleFolders(tmp);
    QCOMPARE(left.size(), 1);
    const QString leftFolder = tmp + u'/' + left.constFirst();
    for (const QString& file : QDir(leftFolder).entryList(QDir::Files))
        QVERIFY(age(leftFolder + u'/' + file, 2 * 86400));
    QVERIFY(age(leftFolder, 2 * 86400));
    const QString recent = tmp + QStringLiteral("/norva-camera-controller-bundle-Recent");
    QVERIFY(QDir().mkpath(recent));
    QVERIFY(age(recent, 86400 - 3600));

    App next(machineOf(phase), &app);
    next.setEnvironment(QStringLiteral("TMPDIR"), tmp);
    next.start({QStringLiteral("--list-devices")});
    QCOMPARE(next.finish(), 0);
    QCOMPARE(bundleFolders(tmp), QStringList{QStringLiteral("norva-camera-controller-bundle-Recent")});
}

// Started with the signal ignored (`nohup`, a service manager, `trap '' INT`), the program leaves it ignored: the
// signal in the middle of the update changes nothing, the update ends with its outcome and the device holds the whole
// image. The logout that nohup was meant to survive leaves no bar in its DFU bootloader.
void TestEmulatedSignals::ignoredAtStartStaysIgnored_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QJsonObject>("machine");
    QTest::addColumn<QStringList>("selector");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reached");     // a line of standard error that shows the update's stage
    QTest::addColumn<QString>("complete");
    QTest::addColumn<QStringList>("afterwards"); // lines of the program's report, "~" a regular expression

    const testkit::PfaBuilder bundle = testkit::exampleBundle();
    const QByteArray barImage = bundle.entries().at(1).data;  // bar-7.3.img
    const QByteArray wideImage = bundle.entries().at(3).data; // camera-wide.bin
    const QStringList bar{QStringLiteral("--device-type"), QStringLiteral("bar")};
    const QString barComplete = QStringLiteral("=== Bar Firmware Update Complete ===");
    QTest::newRow("SIGHUP under nohup, in a bar's DFU transfer")
        << SIGHUP << stallablePairedBar(false) << bar << QStringLiteral("bar.pfa") << bundle.archive()
        << QStringLiteral("Audio Transfer Progress: ") << barComplete
        << QStringList{QStringLiteral("~device bar/camera \\w+ installs 1 image ") + sha256(wideImage),
                       QStringLiteral("device bar attached"), QStringLiteral("dfu-image ") + sha256(barImage)};
    QTest::newRow("SIGINT ignored by the parent, in a camera upload")
        << SIGINT << stallableKato(false) << QStringList{QStringLiteral("--device-type"), QStringLiteral("camera")}
        << QStringLiteral("camera.bin") << kCameraImage << QStringLiteral("INFO: Transfer progress: ")
        << QStringLiteral("=== Camera Firmware Update Complete ===")
        << QStringList{QStringLiteral("~device camera \\w+ installs 1 image ") + sha256(kCameraImage)};
    QTest::newRow("SIGTERM ignored by the parent, in a bar's camera stage")
        << SIGTERM << stallablePairedBar(false) << bar << QStringLiteral("bar.pfa") << bundle.archive()
        << QStringLiteral("Camera Phase 2: Transferring to device - ") << barComplete
        << QStringList{QStringLiteral("~device bar/camera \\w+ installs 1 image ") + sha256(wideImage),
                       QStringLiteral("device bar attached"), QStringLiteral("dfu-image ") + sha256(barImage)};
}

void TestEmulatedSignals::ignoredAtStartStaysIgnored()
{
    QFETCH(int, signalNumber);
    QFETCH(QJsonObject, machine);
    QFETCH(QStringList, selector);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, reached);
    QFETCH(QString, complete);
    QFETCH(QStringList, afterwards);

    emu::FakeLogind logind(*m_bus);
    Phase phase{"", machine, selector, fileName, content, reached, 0, afterwards, {}};
    App app(machineOf(phase));
    app.ignoreAtStart({signalNumber});
    startUpdate(app, phase);
    if (QTest::currentTestFailed())
        return;

    QVERIFY2(app.waitForError(reached), qPrintable(app.errors()));
    QVERIFY(app.signal(signalNumber));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, qPrintable(app.errors()));

    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, {complete}), QString());
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString name = signalName(signalNumber) + u':';
    for (const QString& output : {app.errors(), QString::fromUtf8(log.readAll())})
        QVERIFY2(!output.contains(name), qPrintable(output.right(3000)));
    QVERIFY(!logind.inhibitorHeld(0));
    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 0")));
    QVERIFY2(!report.isEmpty(), qPrintable(output.join(u'\n')));
    QCOMPARE(firstMissing(report, afterwards), QString());
}

// A signal once the update's outcome is out: the camera installed its whole image, restarted and stayed away, and the
// update ended as failed once the bound for its return had passed, naming the camera. Nothing runs any more: the
// program ends with that outcome (1 on the command line, which would otherwise wait long after it; 0 in the window)
// and stops nothing, and the system is no longer kept up.
void TestEmulatedSignals::afterTheOutcome_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("window");
    for (const bool window : {false, true}) {
        for (const int signalNumber : kSignals)
            QTest::addRow("%s, %s", window ? "window" : "command line", qPrintable(signalName(signalNumber)))
                << signalNumber << window;
    }
}

void TestEmulatedSignals::afterTheOutcome()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, window);
    const QString notBack = QStringLiteral("Kato 280 did not restart with its new firmware.");
    QJsonObject machine = stallableKato(false);
    QJsonObject camera = machine.value(QStringLiteral("cameras")).toArray().first().toObject();
    camera.insert(QStringLiteral("staysAwayAfterRestart"), true);
    machine.insert(QStringLiteral("cameras"), QJsonArray{camera});
    machine.insert(QStringLiteral("cameraReturnMs"), 300);
    machine.insert(QStringLiteral("commandLineExitDelayMs"), 600000);
    // The window finds the camera with its own first scan.
    if (window)
        machine.remove(QStringLiteral("registeredAtStart"));
    emu::FakeLogind logind(*m_bus);
    App app(withScenarioOptions(machine, {{QStringLiteral("systemBus"), m_bus->address()},
                                  {QStringLiteral("reportAtEnd"), true}}));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(kCameraImage);
    firmware.close();

    if (window) {
        app.start({});
        QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
        QStringList devices;
        QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors()));
        app.send(QStringLiteral("update camera 01100000 ") + firmware.fileName());
        QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}),
                 qPrintable(app.errors()));
        QCOMPARE(app.lines().filter(QRegularExpression(QStringLiteral("^update (complete|failed)"))),
                 QStringList{QStringLiteral("update failed ") + notBack});
    } else {
        app.start({QStringLiteral("--update-firmware"), firmware.fileName(), QStringLiteral("--device-type"),
                   QStringLiteral("camera")});
        QVERIFY2(app.waitForError(QStringLiteral("Error: ") + notBack), qPrintable(app.errors()));
    }
    // The camera's upgrade has ended: the system is no longer kept up.
    QTRY_COMPARE(logind.inhibitRequests().size(), 1);
    QTRY_VERIFY(!logind.inhibitorHeld(0));

    QVERIFY(app.signal(signalNumber));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == (window ? 0 : 1), qPrintable(app.errors()));

    const QString why = QStringLiteral("%1: %2").arg(signalName(signalNumber), meaning(signalNumber));
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    QVERIFY2(logText.contains(QStringLiteral("]: ") + why + u'\n'), qPrintable(logText.right(3000)));
    for (const QString& output : {app.errors(), logText})
        QVERIFY2(!output.contains(QLatin1String("stopped before it completed")), qPrintable(output.right(3000)));
    if (!window)
        QCOMPARE(firstMissing(messages(app.errors()),
                              {QStringLiteral("=== Camera Firmware Update Failed ==="),
                               QStringLiteral("Error: ") + notBack, why}),
                 QString());
    const QStringList output = app.lines();
    const QStringList report =
        output.mid(output.indexOf(window ? QStringLiteral("ended 0") : QStringLiteral("ended 1")));
    QCOMPARE(firstMissing(report, {QStringLiteral("device camera away installs 1 image ") + sha256(kCameraImage)}),
             QString());
}

// A bar's upgrade started in the window as its Settings tab starts it, the signal in the pause between the camera's
// stage, whose completion the device library reports, and the bar's own: the update is unfinished. The program says
// in its log that the camera applies its image and the bar's own is left, ends with 1 and stops the upgrade there:
// the camera holds its new image, the bar never went to its bootloader.
void TestEmulatedSignals::inTheBarsPause_data()
{
    QTest::addColumn<int>("signalNumber");
    for (const int signalNumber : kSignals)
        QTest::addRow("%s", qPrintable(signalName(signalNumber))) << signalNumber;
}

void TestEmulatedSignals::inTheBarsPause()
{
    QFETCH(int, signalNumber);
    const testkit::PfaBuilder bundle = testkit::exampleBundle();
    emu::FakeLogind logind(*m_bus);
    // The window finds the bar with its own first scan; the pause lasts until the signal comes.
    QJsonObject machine = stallablePairedBar(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    App app(withScenarioOptions(machine, {{QStringLiteral("systemBus"), m_bus->address()},
                                  {QStringLiteral("reportAtEnd"), true},
                                  {QStringLiteral("barCameraSettleMs"), 600000}}));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile firmware(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QCOMPARE(firmware.write(bundle.archive()), bundle.archive().size());
    firmware.close();

    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors()));
    QVERIFY2(devices.constFirst().endsWith(QLatin1String(" bar")), qPrintable(devices.join(u'\n')));
    const QString id = devices.constFirst().section(u' ', 0, 0);
    QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, firmware.fileName()), QStringLiteral("ok upgrade")),
             QStringLiteral("ok upgrade"));
    // The camera has installed its image, the bar still upgrading: the pause.
    QStringList taken;
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 installed").arg(id), &taken), qPrintable(app.errors()));
    QVERIFY2(taken.contains(QStringLiteral("upgrade %1 device Upgrading").arg(id)), qPrintable(taken.join(u'\n')));
    const QRegularExpression endLine(QStringLiteral("^upgrade \\S+ (failed|completed|device Idle)$"));
    QVERIFY2(taken.filter(endLine).isEmpty(), qPrintable(taken.join(u'\n')));
    QTRY_COMPARE(logind.inhibitRequests().size(), 1);
    QVERIFY(logind.inhibitorHeld(0));

    QVERIFY(app.signal(signalNumber));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
    // A window's run tells it in its log: the camera has its image and restarts (the device library cannot tell
    // when it is back before the bar's own stage), the bar's own image is what is left.
    const QString why = QStringLiteral("]: %1: %2\n").arg(signalName(signalNumber), meaning(signalNumber));
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    QVERIFY2(logText.contains(why), qPrintable(logText.right(3000)));
    QVERIFY2(logText.contains(QStringLiteral("]: ") + kBarCameraApplying + u'\n'), qPrintable(logText.right(3000)));
    QVERIFY2(!logText.contains(QLatin1String("stopped before it completed")), qPrintable(logText.right(3000)));
    QVERIFY2(!logText.contains(QLatin1String("Starting DFU mode")), qPrintable(logText.right(3000)));

    QTRY_VERIFY(!logind.inhibitorHeld(0));
    QTRY_VERIFY2(!app.groupAlive(), "a program the update started is still running");
    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 1")));
    QCOMPARE(firstMissing(report, {QStringLiteral("~device bar/camera \\w+ installs 1 image ")
                                       + sha256(bundle.entries().at(3).data),
                                   QStringLiteral("device bar attached"), QStringLiteral("dfu-image -")}),
             QString());
}

// Ctrl+C typed at the terminal the program was started in, during a bar's DFU stage: the terminal sends SIGINT to its
// whole foreground process group, which the program leads. dfu-util runs in a group of its own, so the program alone
// hears it: it stops the update, as any SIGINT does, and ends dfu-util itself; the stop is the one outcome, with no
// failure of the transfer. The command line's bar update and the window's (its Settings tab's upgrade) alike.
void TestEmulatedSignals::interruptTypedAtTheTerminal_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("dfuUtilEnd"); // how the stop ended dfu-util's stand-in, which never ends by itself
    QTest::newRow("command line") << false << QStringLiteral("SIGTERM");
    QTest::newRow("window") << true << QStringLiteral("ended"); // SIGKILL leaves no record
}

void TestEmulatedSignals::interruptTypedAtTheTerminal()
{
    QFETCH(bool, window);
    QFETCH(QString, dfuUtilEnd);
    Phase phase = phases().at(2);
    QCOMPARE(phase.name, "DFU transfer");
    if (window) // the window finds the bar with its own first scan
        phase.machine.remove(QStringLiteral("registeredAtStart"));
    emu::FakeLogind logind(*m_bus);
    Terminal terminal;
    QVERIFY(terminal.isOpen());
    App app(machineOf(phase));
    app.runOnTerminal(terminal);
    if (window) {
        QString file;
        prepareUpdate(app, phase, &file);
        if (QTest::currentTestFailed())
            return;
        app.start({});
        QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
        QStringList devices;
        QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors()));
        const QString id = devices.constFirst().section(u' ', 0, 0);
        QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, file), QStringLiteral("ok upgrade")),
                 QStringLiteral("ok upgrade"));
        // dfu-util's stand-in has printed its first quarter: the progress after the bar's DFU entry that it alone
        // reports.
        QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 state StartingDFUMode").arg(id)), qPrintable(app.errors()));
        const QString quarter = QStringLiteral("upgrade %1 progress 25").arg(id);
        QStringList taken{QString()};
        while (taken.constLast() != quarter)
            QVERIFY2(app.waitFor(quarter, &taken), qPrintable(app.errors()));
    } else {
        startUpdate(app, phase);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitForError(phase.reached), qPrintable(app.errors()));
    }
    // The program leads the terminal's foreground process group, as a command typed at a shell's prompt does.
    QCOMPARE(qint64(terminal.foregroundGroup()), app.processId());

    QVERIFY(terminal.type(QByteArray(1, Terminal::kInterrupt)));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);

    // The stop's words (the command line's on the terminal, the window's in its log), and no other outcome: no
    // failure of the transfer, no dfu-util ended by a signal behind the program's back.
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString told = window ? QString::fromUtf8(log.readAll()) : app.errors();
    const QStringList lines = messages(told);
    QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^SIGINT: "))).isEmpty(), qPrintable(told.right(4000)));
    for (const char* failure : {"DFU transfer failed", "Firmware transfer failed", "An error occurred during download",
                                "Firmware Update Failed", "Firmware Update Complete"})
        QVERIFY2(!told.contains(QLatin1String(failure)), qPrintable(told.right(4000)));

    // dfu-util's stand-in ended by the program's stop, not by the terminal's SIGINT; the bar waits in its bootloader.
    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 1")));
    QVERIFY2(!report.isEmpty(), qPrintable(output.join(u'\n')));
    QCOMPARE(report.filter(QStringLiteral("dfu-util-end ")), QStringList{QStringLiteral("dfu-util-end ") + dfuUtilEnd});
    QVERIFY2(report.contains(QStringLiteral("device bar bootloader")), qPrintable(report.join(u'\n')));
    QVERIFY(!logind.inhibitorHeld(0));
}

// SIGINT once the bar's update has sent it the DFU-mode command, while it is still at its port as itself (the
// emulated bar holds its leave until the test lets it go): the program stops the update and reads the bus again
// before it tells the stop. A bar that goes on into its bootloader meanwhile is told to wait there, with the way to
// update it from where the user is: the command line's command, or the window's notice; one that stays as it is (it
// ignored the command) is told to start the update again; one unplugged before the stop, whose port stays empty, is
// not on the USB bus: to be plugged in again, never sent to a bootloader that is not there. The command line's
// update and the window's Firmware tab; and a later start's -t in place of the signal, which hears the same words
// once they are told.
void TestEmulatedSignals::atTheBarsDfuEntry_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("terminate"); // a later start's -t, else SIGINT
    QTest::addColumn<QString>("bar"); // "leaves" into its bootloader, "stays" (it ignored the command), "unplugged"
    QTest::addColumn<QStringList>("told"); // the lines after the stop's, "%1" the firmware file
    QTest::addColumn<QString>("reported"); // the bar in the program's report once it has ended
    const QString waits = phases().at(2).told;
    const QStringList commandLine{waits, QStringLiteral("To update it again: " NORVA_EMULATED_APP " --update-firmware %1 "
                                                        "--device-type bootloader")};
    const QStringList window{waits, QStringLiteral("To update it again: start Norva Camera Controller (" NORVA_EMULATED_APP
                                                   "), then choose Update Bar (USB port 1-2.1) on the notice at the top "
                                                   "of the window, then Browse for the bundle, and Start Upgrade.")};
    const QStringList startAgain{QStringLiteral("Start the update again to complete it.")};
    const QString bootloader = QStringLiteral("device bar bootloader");
    const QString attached = QStringLiteral("device bar attached");
    const QStringList gone{QStringLiteral("Sorel QTX 2800 is not on the USB bus."),
                           QStringLiteral("Plug Sorel QTX 2800 in again."), QStringLiteral("Then start the update again.")};
    const QString leaves = QStringLiteral("leaves");
    const QString stays = QStringLiteral("stays");
    const QString unplugged = QStringLiteral("unplugged");
    QTest::newRow("command line, into its bootloader") << false << false << leaves << commandLine << bootloader;
    QTest::newRow("command line, staying as it is") << false << false << stays << startAgain << attached;
    QTest::newRow("command line, unplugged") << false << false << unplugged << gone << QString();
    QTest::newRow("window, into its bootloader") << true << false << leaves << window << bootloader;
    QTest::newRow("window, staying as it is") << true << false << stays << startAgain << attached;
    QTest::newRow("window, unplugged") << true << false << unplugged << gone << QString();
    QTest::newRow("-t, into its bootloader") << false << true << leaves << commandLine << bootloader;
    QTest::newRow("-t, staying as it is") << false << true << stays << startAgain << attached;
    QTest::newRow("-t, unplugged") << false << true << unplugged << gone << QString();
}

void TestEmulatedSignals::atTheBarsDfuEntry()
{
    QFETCH(bool, window);
    QFETCH(bool, terminate);
    QFETCH(QString, bar);
    const bool leaves = bar == QLatin1String("leaves");
    const bool unplugged = bar == QLatin1String("unplugged");
    QFETCH(QStringList, told);
    QFETCH(QString, reported);
    Phase phase = phases().at(2);
    QCOMPARE(phase.name, "DFU transfer");
    // The bar that leaves does so once the program reads the bus again, within a bound far away; the one that stays
    // is told once a short bound has passed, which nothing can shorten.
    phase.machine = withScenarioOptions(stallablePairedBar(false),
                                        {{leaves || unplugged ? QStringLiteral("dfuLeaveHeld")
                                                              : QStringLiteral("dfuCommandIgnored"),
                                          true},
                                         {QStringLiteral("bootloaderLookMs"), leaves ? 60000 : 300}});
    if (window)
        phase.machine.remove(QStringLiteral("registeredAtStart"));
    App app(machineOf(phase));
    QString file;
    prepareUpdate(app, phase, &file);
    if (QTest::currentTestFailed())
        return;
    if (window) {
        app.start({});
        QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
        QStringList devices;
        QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors()));
        const QString id = devices.constFirst().section(u' ', 0, 0);
        QCOMPARE(app.ask(QStringLiteral("update bar %1 %2").arg(id, file), QStringLiteral("ok update")),
                 QStringLiteral("ok update"));
        // The DFU-mode command goes out as the phase begins, before the phase is told.
        QVERIFY2(app.waitFor(QStringLiteral("update bar-audio 1 Entering DFU bootloader mode...")),
                 qPrintable(app.errors()));
    } else {
        app.start({QStringLiteral("--update-firmware"), file, QStringLiteral("--device-type"), QStringLiteral("bar")});
        QVERIFY2(app.waitForError(QStringLiteral("Audio Phase 1: Entering DFU bootloader mode...")),
                 qPrintable(app.errors()));
    }

    // Unplugged as the DFU entry shows, before it has left for its bootloader.
    if (unplugged)
        QCOMPARE(app.ask(QStringLiteral("unplug bar"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug bar"));

    std::unique_ptr<App> terminating;
    QString why = QStringLiteral("SIGINT: the program was interrupted");
    if (terminate) {
        terminating = std::make_unique<App>(withScenarioOptions(phase.machine, {}), &app);
        terminating->start({QStringLiteral("-t")});
        why = QStringLiteral("-t: another start asked the program to end");
    } else {
        QVERIFY(app.signal(SIGINT));
    }
    const QString log = app.logFolder() + QStringLiteral("/ncc.log");
    const QByteArray looking =
        (why + QStringLiteral(": Sorel QTX 2800 was sent to its DFU bootloader - looking on the USB bus for where it "
                              "went"))
            .toUtf8();
    QVERIFY2(norvatest::waitFor([&] {
                 QFile logSoFar(log);
                 return logSoFar.open(QIODevice::ReadOnly) && logSoFar.readAll().contains(looking);
             }),
             qPrintable(app.errors().right(3000)));
    if (leaves)
        QCOMPARE(app.ask(QStringLiteral("release bar"), QStringLiteral("ok release")), QStringLiteral("ok release bar"));
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);

    // The command line's words on its console, the window's in its log; nothing else after the stop's line.
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QStringList lines = messages(window ? QString::fromUtf8(logFile.readAll()) : app.errors());
    const qsizetype at = lines.indexOf(why + QStringLiteral(" - the firmware update is stopped before it completed"));
    QVERIFY2(at >= 0, qPrintable(lines.join(u'\n')));
    QStringList expected;
    for (const QString& line : std::as_const(told))
        expected.append(line.contains(QLatin1String("%1")) ? line.arg(file) : line);
    QCOMPARE(lines.mid(at + 1, expected.size()), expected);
    QVERIFY2(lines.filter(QStringLiteral("waits in its DFU bootloader")).size() == (leaves ? 1 : 0),
             qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.filter(QStringLiteral("Start the update again")).size() == (bar == QLatin1String("stays") ? 1 : 0),
             qPrintable(lines.join(u'\n')));

    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 1")));
    if (reported.isEmpty())
        QVERIFY2(report.filter(QStringLiteral("device bar")).isEmpty(), qPrintable(report.join(u'\n')));
    else
        QVERIFY2(report.contains(reported), qPrintable(report.join(u'\n')));

    // -t hears what the program told.
    if (terminating) {
        QCOMPARE(terminating->finish(), 0);
        const QString stopped = QStringLiteral("Norva Camera Controller ended; it stopped the update of Sorel QTX 2800 "
                                               "before it completed. ");
        const QString heard = leaves || unplugged ? stopped + expected.join(u' ') : stopped + expected.constFirst();
        QCOMPARE(messages(terminating->errors()).filter(QStringLiteral("Norva Camera Controller ended")),
                 QStringList{heard});
    }
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedSignals)
#include "tst_emulatedsignals.moc"
