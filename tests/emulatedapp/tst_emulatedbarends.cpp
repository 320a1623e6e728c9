// A bar's update through the firmware update manager (the Settings tab's "Upgrade Firmware", the Firmware tab, the
// command line) that meets something a user meets, followed to its end: the bar's camera part that does not come
// back after its install. The outcome names what did not come back and what to do; nothing runs afterwards: Exit
// asks no question and ends with 0, -t tells of no stopped update, and the bar works again once it is plugged in
// again.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QRegularExpression>

#include <sys/stat.h>

using namespace apptest;

namespace {

// The bar of stallablePairedBar() whose camera part hangs in its restart after its install: it stays off the bus
// until the bar restarts it (bar/emulatedbar.h). `cameraSerial`: the serial number its camera part reports, where
// not the bar's own.
QJsonObject barWhoseCameraStaysAway(const QString& cameraSerial = {})
{
    QJsonObject machine = stallablePairedBar(false);
    QJsonObject bar = machine.value(QStringLiteral("bars")).toArray().first().toObject();
    QJsonObject camera = bar.value(QStringLiteral("camera")).toObject();
    camera.insert(QStringLiteral("staysAwayAfterRestart"), true);
    if (!cameraSerial.isEmpty())
        camera.insert(QStringLiteral("serial"), cameraSerial);
    bar.insert(QStringLiteral("camera"), camera);
    machine.insert(QStringLiteral("bars"), QJsonArray{bar});
    machine.insert(QStringLiteral("reportAtEnd"), true);
    // The manager looks for its return 250 times, 20 ms apart: 5 s, where the camera part's departure is seen within
    // about 100 ms.
    machine.insert(QStringLiteral("barReturnPolls"), 250);
    return machine;
}

const QString kCameraNotBack = QStringLiteral("The camera of Sorel QTX 2800 did not come back within 5 s of its "
                                              "update.");
// Where the bar is then: on the bus without its camera part, whatever the registry shows of it.
const QStringList kWithoutCamera{QStringLiteral("Sorel QTX 2800 is listed without its camera."),
                                 QStringLiteral("Unplug Sorel QTX 2800 and plug it in again."),
                                 QStringLiteral("Then start the update again.")};

// The end of the program's log, for a failure's message.
QString loggedTail(App& app)
{
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).right(6000) : QString();
}

// Waits until the program's log holds `text`.
bool waitForLogged(App& app, const QString& text)
{
    return norvatest::waitFor([&] {
        QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
        return log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(text);
    });
}

} // namespace

class TestEmulatedBarEnds : public QObject
{
    Q_OBJECT

private slots:
    void cameraStaysAwayInTheWindow_data();
    void cameraStaysAwayInTheWindow();
    void cameraStaysAwayOnTheCommandLine_data();
    void cameraStaysAwayOnTheCommandLine();
    void replugDuringTheUpdate_data();
    void replugDuringTheUpdate();
    void refusedBundleAfterAStoppedOne();
};

void TestEmulatedBarEnds::cameraStaysAwayInTheWindow_data()
{
    QTest::addColumn<QString>("end"); // "Exit", or "-t" from a later start
    QTest::addColumn<QString>("cameraSerial"); // its camera part's own, where not the bar's
    QTest::newRow("then Exit") << QStringLiteral("Exit") << QString();
    QTest::newRow("then -t") << QStringLiteral("-t") << QString();
    QTest::newRow("two serial numbers, then Exit") << QStringLiteral("Exit") << QStringLiteral("QTX28C9");
}

void TestEmulatedBarEnds::cameraStaysAwayInTheWindow()
{
    QFETCH(QString, end);
    QFETCH(QString, cameraSerial);
    QJsonObject machine = barWhoseCameraStaysAway(cameraSerial);
    machine.remove(QStringLiteral("registeredAtStart"));
    App app(machine);
    QString firmware;
    const QString id = startWindowWithABundle(app, &firmware);
    if (id.isEmpty())
        return;
    QCOMPARE(app.ask(QStringLiteral("update bar %1 %2").arg(id, firmware), QStringLiteral("ok update")),
             QStringLiteral("ok update"));
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(), QStringLiteral("update failed ") + kCameraNotBack);
    for (const QString& line : kWithoutCamera)
        QVERIFY2(app.waitFor(QStringLiteral("update reason ") + line), qPrintable(line));

    // The advice works: plugged in again, the bar is back with its camera.
    QCOMPARE(app.ask(QStringLiteral("unplug bar"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug bar"));
    QCOMPARE(app.ask(QStringLiteral("plug bar"), QStringLiteral("ok plug")), QStringLiteral("ok plug bar"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors().right(2000)));
    QCOMPARE(devices, QStringList{id + QStringLiteral(" bar")});
    QTRY_COMPARE_WITH_TIMEOUT(app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")),
                              QStringLiteral("ok select ") + id, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(app.cameraState(), QStringLiteral("Rendering"), kWaitMs);

    if (end == QLatin1String("Exit")) {
        // Nothing runs: no question, and the status of a program that had nothing left to do.
        QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
                 QStringLiteral("ok press exitMenuItem"));
        QVERIFY2(app.waitForEnd(), "Exit asked, or did not end the program");
        QCOMPARE(app.exitCode(), 0);
    } else {
        App terminate(withScenarioOptions(machine, {}), &app);
        terminate.start({QStringLiteral("-t")});
        QCOMPARE(terminate.finish(), 0);
        QCOMPARE(messages(terminate.errors()).filter(QStringLiteral("Norva Camera Controller ended")),
                 QStringList{QStringLiteral("Norva Camera Controller ended.")});
        QVERIFY2(app.waitForEnd(), "-t did not end the program");
        QCOMPARE(app.exitCode(), 0);
    }
    const QStringList report = app.lines();
    // Nothing reached the bar's own side: dfu-util never ran.
    QVERIFY2(report.contains(QStringLiteral("dfu-image -")), qPrintable(report.join(u'\n')));
    QFile log(app.logFolder() + QStringLiteral("/ncc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY2(!logged.contains(QLatin1String("stopped before it completed")), qPrintable(logged.right(3000)));
}

// The command line meets the same bar alike: the same words, status 1, and nothing written to the bar's own side.
void TestEmulatedBarEnds::cameraStaysAwayOnTheCommandLine_data()
{
    QTest::addColumn<QString>("cameraSerial");
    QTest::newRow("one serial number") << QString();
    QTest::newRow("two serial numbers") << QStringLiteral("QTX28C9");
}

void TestEmulatedBarEnds::cameraStaysAwayOnTheCommandLine()
{
    QFETCH(QString, cameraSerial);
    App app(barWhoseCameraStaysAway(cameraSerial));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile firmware(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QVERIFY(firmware.write(testkit::exampleBundle().archive()) > 0);
    firmware.close();
    app.start({QStringLiteral("--update-firmware"), firmware.fileName(), QStringLiteral("--device-type"),
               QStringLiteral("bar")});
    QCOMPARE(app.finish(), 1);
    const QStringList lines = messages(app.errors());
    QCOMPARE(firstMissing(lines, QStringList{QStringLiteral("=== Bar Firmware Update Failed ==="),
                                             QStringLiteral("Error: ") + kCameraNotBack}
                                     + kWithoutCamera),
             QString());
    QVERIFY2(!app.errors().contains(QLatin1String("stopped")), qPrintable(app.errors().right(3000)));
    const QStringList report = app.lines();
    QVERIFY2(report.contains(QStringLiteral("dfu-image -")), qPrintable(report.join(u'\n')));
    QVERIFY2(report.contains(QStringLiteral("device bar attached")), qPrintable(report.join(u'\n')));
    // As the words said: the bar on the bus, its camera part away.
    QVERIFY2(!report.filter(QRegularExpression(QStringLiteral("^device bar/camera away "))).isEmpty(),
             qPrintable(report.join(u'\n')));
}

// The bar unplugged and plugged in again at a moment of its update: the update ends with its outcome in words within
// its bound (the camera stage's wait for news of its camera, cut to seconds), a start meanwhile is refused with words,
// and the same update runs to its end afterwards. The moments are held by the emulated camera part, the first time
// the bar is plugged: its upload's second data report, its install at 40 %; or taken as the camera stage begins.
void TestEmulatedBarEnds::replugDuringTheUpdate_data()
{
    QTest::addColumn<QString>("stallsOnce");
    QTest::addColumn<QString>("reached"); // the console's line (or, with "log:", the log's) that shows the moment
    QTest::addColumn<QString>("outcome"); // the start of the "update ..." line that ends the first update
    // The camera's update ends with its own failure, or, where its device library's upgrade went with the bar and
    // tells nothing more, once the camera stage has heard nothing of it for its wait.
    const QString failed = QStringLiteral("update failed Camera update failed: ");
    QTest::newRow("camera stage begins") << QString() << QStringLiteral("update bar-camera 1 ") << QStringLiteral("update ");
    QTest::newRow("camera's upload") << QStringLiteral("upload") << QStringLiteral("log:  State: 4 (0=None") << failed;
    QTest::newRow("camera's install") << QStringLiteral("install") << QStringLiteral("update bar-camera 3 Installing")
                                      << failed;
}

void TestEmulatedBarEnds::replugDuringTheUpdate()
{
    QFETCH(QString, stallsOnce);
    QFETCH(QString, reached);
    QFETCH(QString, outcome);
    QJsonObject machine = stallablePairedBar(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    QJsonObject bar = machine.value(QStringLiteral("bars")).toArray().first().toObject();
    QJsonObject camera = bar.value(QStringLiteral("camera")).toObject();
    camera.insert(QStringLiteral("stallsOnce"), stallsOnce);
    bar.insert(QStringLiteral("camera"), camera);
    machine.insert(QStringLiteral("bars"), QJsonArray{bar});
    machine.insert(QStringLiteral("barCameraQuietMs"), 5000);
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QString firmware;
    const QString id = startWindowWithABundle(app, &firmware);
    if (id.isEmpty())
        return;
    const QString update = QStringLiteral("update bar %1 %2").arg(id, firmware);
    QCOMPARE(app.ask(update, QStringLiteral("ok update")), QStringLiteral("ok update"));
    if (reached.startsWith(QLatin1String("log:")))
        QVERIFY2(waitForLogged(app, reached.mid(4)), qPrintable(app.errors().right(3000)));
    else
        QVERIFY2(app.waitFor(reached), qPrintable(app.errors().right(3000)));
    if (!stallsOnce.isEmpty()) {
        // Held there: a second start is refused with words, and the first goes on.
        QCOMPARE(app.ask(update, QStringLiteral("update status The firmware update")),
                 QStringLiteral("update status The firmware update of Sorel QTX 2800 is already running: wait for its "
                                "end, then start the update again."));
    }

    // The outcome may come before the plug's answer: every line is kept.
    QStringList taken;
    app.send(QStringLiteral("unplug bar"));
    QVERIFY(app.waitFor(QStringLiteral("ok unplug bar"), &taken));
    QStringList plugged;
    app.send(QStringLiteral("plug bar"));
    QVERIFY(app.waitFor(QStringLiteral("ok plug bar"), &plugged));
    taken += plugged;
    const auto ended = [](const QString& line) {
        return line.startsWith(QLatin1String("update complete")) || line.startsWith(QLatin1String("update failed"));
    };
    taken.removeIf([&ended](const QString& line) { return !ended(line); });
    if (taken.isEmpty() && !app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken)) {
        qInfo().noquote() << loggedTail(app);
        QFAIL("the update told no outcome");
    }
    taken.removeIf([&ended](const QString& line) { return !ended(line); });
    QCOMPARE(taken.size(), 1);
    QVERIFY2(taken.constLast().startsWith(outcome), qPrintable(taken.constLast()));
    qInfo().noquote() << "the first update's outcome:" << taken.constLast();

    // The same update runs again, to its end, once the bar is back.
    QStringList devices;
    QVERIFY2(norvatest::waitFor([&] {
                 return app.devices() == QStringList{id + QStringLiteral(" bar")}
                        && app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")) == QStringLiteral("ok select ") + id
                        && app.cameraState() == QStringLiteral("Rendering");
             }),
             qPrintable(app.errors().right(2000)));
    updateAgainThenExit(app, update);
}

// The upgrade dialog of the device library's upgrade: an upgrade with one bundle stopped while the bar's camera
// installs, then a start with another bundle that exists but cannot be opened (a FIFO named *.pfa) and its Start:
// the start is refused, the upgrade sends nothing, and never the first bundle again: the camera takes no second
// upload, the bar is never sent to its bootloader, dfu-util never runs.
void TestEmulatedBarEnds::refusedBundleAfterAStoppedOne()
{
    QJsonObject machine = stallablePairedBar(true);
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QString first;
    const QString id = startWindowWithABundle(app, &first);
    if (id.isEmpty())
        return;
    QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, first), QStringLiteral("ok upgrade")),
             QStringLiteral("ok upgrade"));
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 state Installing").arg(id)), qPrintable(app.errors().right(2000)));
    QCOMPARE(app.ask(QStringLiteral("cancel ") + id, QStringLiteral("ok cancel")), QStringLiteral("ok cancel ") + id);
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 failed").arg(id)), qPrintable(app.errors().right(2000)));

    const QString refused = app.path(QStringLiteral("bar-7.5.pfa"));
    QCOMPARE(::mkfifo(QFile::encodeName(refused).constData(), 0600), 0);
    QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, refused), QStringLiteral("ok upgrade")),
             QStringLiteral("ok upgrade"));
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 failed").arg(id)), qPrintable(app.errors().right(2000)));
    // Its words are the device's error (the upgrade dialog shows them; tst_barupgrade has them).
    QCOMPARE(app.ask(QStringLiteral("send ") + id, QStringLiteral("ok send")), QStringLiteral("ok send ") + id);
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 failed").arg(id)), qPrintable(app.errors().right(2000)));

    QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press exitMenuItem"));
    QVERIFY2(app.waitForEnd(), "Exit asked, or did not end the program");
    const QStringList report = app.lines();
    // The first bundle's one install, the one stopped: no second upload, nothing of the bar's own image.
    QVERIFY2(report.contains(QStringLiteral("device bar/camera attached installs 1 image %1")
                                 .arg(QString::fromLatin1(
                                     testkit::sha256Hex(QByteArray("camera image, wide lens ").repeated(170))))),
             qPrintable(report.join(u'\n')));
    QVERIFY2(report.contains(QStringLiteral("dfu-image -")), qPrintable(report.join(u'\n')));
    QVERIFY2(report.contains(QStringLiteral("dfu-util-end -")), qPrintable(report.join(u'\n')));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedBarEnds)
#include "tst_emulatedbarends.moc"
