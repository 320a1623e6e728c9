// Every way of quitting during a firmware update ends the program the same way, end to end over norva-emulated-app:
// Exit (and the quit question's "Stop Update and Quit", the tray's Quit: the console's quit stands for them), -t from
// a later start, and SIGTERM. The update is stopped (a camera's install standing still no longer holds the program,
// a bar's camera stage never goes on to the bar's own, a bar stays in its DFU bootloader), the program says so, lets go of the sleep inhibitor and ends with 1 by itself, well within its bound:
// the bound's line never appears. -t returns once the copy has ended, naming the device whose update it stopped; with
// no copy running it says so.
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

struct Stage
{
    const char* name;
    QJsonObject machine;
    QString type; // --device-type
    QString fileName;
    QByteArray content;
    QString reached;       // a line of standard error that shows the stage
    QString notReported;   // a line of the program's report once it has ended that must not be there ("" none)
    QString reported;      // one that must ("" none)
};

QList<Stage> stages()
{
    const testkit::PfaBuilder bundle = testkit::exampleBundle();
    return {
        {"camera upload, its install standing still", stallableKato(true), QStringLiteral("camera"),
         QStringLiteral("camera.bin"), kQuitImage, QStringLiteral("INFO: Transfer progress: 40%"), QString(), QString()},
        {"bar's camera install standing still", stallablePairedBar(true), QStringLiteral("bar"), QStringLiteral("bar.pfa"),
         bundle.archive(), QStringLiteral("Camera Phase 3: Installing firmware - 40%"), QString(),
         QStringLiteral("dfu-image -")},
        {"bar's DFU stage, dfu-util hanging",
         withScenarioOptions(stallablePairedBar(false), {{QStringLiteral("dfuDownload"), QStringLiteral("hangs")}}),
         QStringLiteral("bar"), QStringLiteral("bar.pfa"), bundle.archive(),
         QStringLiteral("Audio Transfer Progress: 0%"), QString(), QStringLiteral("device bar bootloader")},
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
    QTest::addColumn<QString>("way"); // "quit", "-t", "SIGTERM"
    for (const Stage& stage : stages()) {
        for (const char* way : {"quit", "-t", "SIGTERM"})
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
    QVERIFY2(app.waitForError(stage.reached), qPrintable(app.errors()));
    QTRY_COMPARE(logind.inhibitRequests().size(), 1);

    QString why;
    std::unique_ptr<App> terminate;
    if (way == QLatin1String("quit")) {
        app.send(QStringLiteral("quit"));
        why = QStringLiteral("Quit: the program was asked to end");
    } else if (way == QLatin1String("-t")) {
        terminate = std::make_unique<App>(withScenarioOptions(stage.machine, {}), &app);
        terminate->start({QStringLiteral("-t")});
        why = QStringLiteral("-t: another start asked the program to end");
    } else {
        QVERIFY(app.signal(SIGTERM));
        why = QStringLiteral("SIGTERM: the program was asked to end");
    }
    QVERIFY2(app.waitForEnd(), "the program did not end");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
    const QStringList lines = messages(app.errors());
    const qsizetype at = lines.indexOf(why + QStringLiteral(" - the firmware update is stopped before it completed"));
    QVERIFY2(at >= 0, qPrintable(app.errors().right(4000)));
    QCOMPARE(lines.value(at + 1), QStringLiteral("Start the update again to complete it."));
    QVERIFY2(!app.errors().contains(QLatin1String("The program did not end within")), "the bound ended the program");
    QVERIFY(!logind.inhibitorHeld(0));

    const QStringList output = app.lines();
    const QStringList report = output.mid(output.indexOf(QStringLiteral("ended 1")));
    QVERIFY2(!report.isEmpty(), qPrintable(output.join(u'\n')));
    if (!stage.notReported.isEmpty())
        QVERIFY2(!report.contains(stage.notReported), qPrintable(report.join(u'\n')));
    if (!stage.reported.isEmpty())
        QVERIFY2(report.contains(stage.reported), qPrintable(report.join(u'\n')));

    if (terminate) {
        QCOMPARE(terminate->finish(), 0);
        const QString said = terminate->errors();
        QVERIFY2(said.contains(QRegularExpression(QStringLiteral(
                     "Norva Camera Controller ended; it stopped the update of \\S.* before it completed"))),
                 qPrintable(said));
    }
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
    QJsonObject machine = stallablePairedBar(false);
    machine.insert(QStringLiteral("registeredAtStart"), false);
    // The bound lies far beyond the listing: the copy stays in its teardown until the test ends it.
    machine.insert(QStringLiteral("exitBoundMs"), 600000);
    machine.insert(QStringLiteral("fileSwap"), QJsonObject{{QStringLiteral("name"), QStringLiteral("bar.pfa")},
                                                           {QStringLiteral("afterOpen"), 1},
                                                           {QStringLiteral("becomes"), QStringLiteral("hang")}});
    App app(machine);
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile bundle(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    bundle.write(testkit::exampleBundle().archive());
    bundle.close();
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u'\n')));
    app.send(QStringLiteral("update bar %1 %2").arg(devices.constFirst().section(u' ', 0, 0), bundle.fileName()));
    QVERIFY2(app.waitForError(QStringLiteral("fileSwap: a thread stays in the kernel")), qPrintable(app.errors()));

    app.send(QStringLiteral("quit"));
    const QString log = app.logFolder() + QStringLiteral("/ncc.log");
    const QByteArray stopped = "Quit: the program was asked to end - the firmware update is stopped before it completed";
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(stopped);
        }(),
        norvatest::kEventWaitMs);

    qWarning() << QDir(app.logFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System) << app.processId();
    for (const QString& name : QDir(app.logFolder()).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden)) {
        QFile f(app.logFolder() + u'/' + name);
        f.open(QIODevice::ReadOnly);
        qWarning() << f.readAll();
    }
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
