// A bar's update that fails while the bar waits in its DFU bootloader, end to end over norva-emulated-app: dfu-util
// failing at once, and a transfer that outlives its time-out. The window, the log and the command line each say that
// the bar waits in its bootloader, in the words of a stop there, with the way back from where the user is; the
// window shows the bar in its bootloader on its notice whatever else it lists, and so does a window started with the
// bar already waiting there beside a camera. The way back, followed as told (the notice's button in the window that
// runs; at a command line the command, run exactly as it was printed by a user without an install, the program on no
// PATH, so printed by its full path), ends in the bar updated and back.
#include "appprocess.h"
#include "consolelines.h"
#include "eventwait.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QCryptographicHash>

using namespace apptest;

namespace {

// The bar of two parts on root port 2 (its audio part at 1-2.1) and how it is named while it waits.
const QString kBootloaderName = QStringLiteral("Bar in DFU bootloader mode (USB port 1-2.1)");
const QString kBootloaderId = QStringLiteral("7c1a:4061-01210000");
const QString kWaits = QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as \"Bar in DFU "
                                      "bootloader mode (USB port 1-2.1)\") until it is updated again.");
const QString kAgain = QStringLiteral("To update it again: ");

// The way to the bar from the window that runs: the button of its notice, which names its port.
const QString kInThisWindow = QStringLiteral("choose Update Bar (USB port 1-2.1) on the notice at the top of the window, "
                                             "then Browse for the bundle, and Start Upgrade.");

const QString kNotice = QStringLiteral("visible A bar waits in its DFU bootloader: \"Bar in DFU bootloader mode (USB "
                                       "port 1-2.1)\". An update did not complete: choose Update Bar (USB port 1-2.1) "
                                       "and the bundle to update it.");

// The bar whose update fails in its DFU stage, `how` as dfu-util fails; for the window, found by its own scan.
QJsonObject failingBar(const QString& how, bool window)
{
    QJsonObject machine = stallablePairedBar(false);
    machine.insert(QStringLiteral("reportAtEnd"), true);
    machine.insert(QStringLiteral("registeredAtStart"), !window);
    if (how == QLatin1String("at once")) {
        machine.insert(QStringLiteral("dfuDownload"), QStringLiteral("fails"));
    } else {
        // dfu-util stands still; the transfer's bound, cut to a second, ends it.
        machine.insert(QStringLiteral("dfuDownload"), QStringLiteral("hangs"));
        machine.insert(QStringLiteral("dfuTransferMaxS"), 1);
    }
    return machine;
}

// The same bar as a later start finds it: waiting in its bootloader, where the failure left it.
QJsonObject barInItsBootloader(bool window)
{
    QJsonObject machine = stallablePairedBar(false);
    QJsonArray bars = machine.value(QStringLiteral("bars")).toArray();
    QJsonObject bar = bars.at(0).toObject();
    bar.insert(QStringLiteral("inBootloader"), true);
    bars.replace(0, bar);
    machine.insert(QStringLiteral("bars"), bars);
    machine.insert(QStringLiteral("reportAtEnd"), true);
    machine.insert(QStringLiteral("registeredAtStart"), !window);
    return machine;
}

QString writeBundle(const App& app)
{
    QFile file(app.path(QStringLiteral("bar.pfa")));
    const QByteArray bundle = testkit::exampleBundle().archive();
    if (!file.open(QIODevice::WriteOnly) || file.write(bundle) != bundle.size())
        return {};
    return file.fileName();
}

QByteArray logOf(const App& app)
{
    QFile file(app.logFolder() + QStringLiteral("/ncc.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bar back and updated: its audio image is the bundle's, byte for byte.
void checkUpdatedBar(const QStringList& report)
{
    if (QTest::currentTestFailed())
        return;
    const QByteArray barImage = QByteArray("bar image 7.3.0-118 ").repeated(200);
    QVERIFY2(report.contains(QStringLiteral("device bar attached")), qPrintable(report.join(u'\n')));
    QVERIFY2(report.contains(QStringLiteral("dfu-image ")
                             + QString::fromLatin1(QCryptographicHash::hash(barImage, QCryptographicHash::Sha256).toHex())),
             qPrintable(report.join(u'\n')));
}

// The way back the notice offers, followed in the window that runs: its button, the bundle, Start; the bar updated,
// listed, and the notice gone.
void updateFromTheNotice(App& app, const QString& bundle, qsizetype listed)
{
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("bootloaderNoticeText")) == kNotice; }),
             qPrintable(app.text(QStringLiteral("bootloaderNoticeText"))));
    QCOMPARE(app.text(QStringLiteral("bootloaderUpdateButton")), QStringLiteral("visible Update Bar (USB port 1-2.1)"));
    QCOMPARE(app.ask(QStringLiteral("press bootloaderUpdateButton"), QStringLiteral("ok press")),
             QStringLiteral("ok press bootloaderUpdateButton"));
    QCOMPARE(app.ask(QStringLiteral("choose ") + bundle, QStringLiteral("ok choose")), QStringLiteral("ok choose"));
    QCOMPARE(app.text(QStringLiteral("diagnosticFwUpgradeDialog/fwTargetFileName")), QStringLiteral("visible bar.pfa"));
    QCOMPARE(app.ask(QStringLiteral("press diagnosticFwUpgradeDialog/fwStartButton"), QStringLiteral("ok press")),
             QStringLiteral("ok press diagnosticFwUpgradeDialog/fwStartButton"));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("stateLabel")) == u"visible Update complete"; }),
             qPrintable(app.text(QStringLiteral("stateLabel")) + u'\n' + app.text(QStringLiteral("msgLabel"))));
    QStringList devices;
    QVERIFY2(app.waitForDevices(listed, &devices), qPrintable(devices.join(u'\n')));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("bootloaderNoticeText")).startsWith(u"hidden"); }),
             "the notice stayed after the bar came back");
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    checkUpdatedBar(app.lines());
}

} // namespace

class TestEmulatedBootloaderFailure : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void window_data();
    void window();
    void besideACamera();
    void twoBars();
    void recoveryUpgrade();
};

void TestEmulatedBootloaderFailure::commandLine_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("error");
    QTest::newRow("dfu-util fails at once") << "at once" << "Error: Audio update failed: Firmware transfer failed";
    QTest::newRow("the transfer times out") << "times out" << "Error: Audio update failed: Firmware transfer timeout";
}

// The failure's lines, then where the bar waits and the command that updates it again; that command, typed as
// printed, updates the bar.
void TestEmulatedBootloaderFailure::commandLine()
{
    QFETCH(QString, how);
    QFETCH(QString, error);

    App app(failingBar(how, false));
    const QString bundle = writeBundle(app);
    QVERIFY(!bundle.isEmpty());
    app.start({QStringLiteral("--update-firmware"), bundle, QStringLiteral("--device-type"), QStringLiteral("bar")});
    QCOMPARE(app.finish(), 1);
    const QStringList lines = messages(app.errors());
    const qsizetype failed = lines.indexOf(QStringLiteral("=== Bar Firmware Update Failed ==="));
    QVERIFY2(failed >= 0, qPrintable(app.errors().right(4000)));
    QCOMPARE(lines.value(failed + 1), error);
    const QString command = QStringLiteral(NORVA_EMULATED_APP " --update-firmware %1 --device-type bootloader")
                                .arg(bundle);
    const qsizetype waits = lines.indexOf(kWaits);
    QVERIFY2(waits > failed, qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.value(waits + 1), kAgain + command);
    // The log keeps them.
    const QByteArray log = logOf(app);
    QVERIFY2(log.contains(kWaits.toUtf8()) && log.contains((kAgain + command).toUtf8()), log.right(3000).constData());
    QVERIFY2(app.lines().contains(QStringLiteral("device bar bootloader")), qPrintable(app.lines().join(u'\n')));

    // The way back as printed, by this user, at a later start that finds the bar where the failure left it.
    App back(barInItsBootloader(false), &app);
    back.startTyped(command);
    QCOMPARE(back.finish(), 0);
    QVERIFY2(messages(back.errors()).contains(QStringLiteral("=== Firmware Update Complete ===")),
             qPrintable(back.errors().right(4000)));
    checkUpdatedBar(back.lines());
}

void TestEmulatedBootloaderFailure::window_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("error");
    QTest::newRow("dfu-util fails at once") << "at once" << "update failed Audio update failed: Firmware transfer failed";
    QTest::newRow("the transfer times out") << "times out"
                                            << "update failed Audio update failed: Firmware transfer timeout";
}

// The failure's dialog and the log say where the bar waits and how to reach it in the window; the video area shows
// the bar in its bootloader. Exit then asks nothing. The way back (-d as printed, then the Firmware tab's audio update
// of the bootloader with the bundle) updates the bar, and the notice goes with the bootloader.
void TestEmulatedBootloaderFailure::window()
{
    QFETCH(QString, how);
    QFETCH(QString, error);

    App app(failingBar(how, true));
    QString bundle;
    const QString id = startWindowWithABundle(app, &bundle);
    QVERIFY(!id.isEmpty());
    QCOMPARE(app.ask(QStringLiteral("update bar %1 %2").arg(id, bundle), QStringLiteral("ok update")),
             QStringLiteral("ok update"));
    QStringList taken;
    QVERIFY2(app.waitFor(QStringLiteral("update failed"), &taken), qPrintable(app.errors().right(4000)));
    QCOMPARE(taken.constLast(), error);
    const QString again = kAgain + kInThisWindow;
    QVERIFY2(norvatest::waitFor([&] {
                 const QStringList lines = app.lines();
                 return lines.contains(QStringLiteral("update reason ") + again);
             }),
             qPrintable(app.lines().join(u'\n')));
    const QStringList lines = app.lines();
    QCOMPARE(lines.mid(lines.indexOf(error) + 1, 2),
             (QStringList{QStringLiteral("update reason ") + kWaits, QStringLiteral("update reason ") + again}));
    // The log takes the same lines just after the dialog has them: waited for, not read at once.
    QVERIFY2(norvatest::waitFor([&] {
                 const QByteArray log = logOf(app);
                 return log.contains(kWaits.toUtf8()) && log.contains(again.toUtf8());
             }),
             logOf(app).right(1500).constData());
    // No device to list: the bar in its bootloader on the notice, where it is and how to update it from here.
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("bootloaderNoticeText")) == kNotice; }),
             qPrintable(app.text(QStringLiteral("bootloaderNoticeText"))));
    QCOMPARE(app.text(QStringLiteral("bootloaderUpdateButton")), QStringLiteral("visible Update Bar (USB port 1-2.1)"));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().contains(QStringLiteral("device bar bootloader")), qPrintable(app.lines().join(u'\n')));
}

// A later start finds the bar waiting beside a camera, with and without -d: the notice shows over the camera's
// picture, and its button updates the bar while the window runs; the camera stays listed.
void TestEmulatedBootloaderFailure::besideACamera()
{
    for (const bool debugMode : {false, true}) {
        QJsonObject machine = barInItsBootloader(true);
        machine.insert(QStringLiteral("cameras"),
                       QJsonArray{device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                         QStringLiteral("KT280A1"), QStringLiteral("1"))});
        App app(machine);
        const QString bundle = writeBundle(app);
        QVERIFY(!bundle.isEmpty());
        QDir().mkpath(app.path(QStringLiteral("tmp")));
        app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
        app.start(debugMode ? QStringList{QStringLiteral("-d")} : QStringList());
        QStringList devices;
        QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &devices), qPrintable(app.errors()));
        QVERIFY2(norvatest::waitFor([&] { return app.cameraState() == QLatin1String("Rendering"); }),
                 qPrintable(app.errors().right(3000)));
        QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("bootloaderNoticeText")) == kNotice; }),
                 qPrintable(app.text(QStringLiteral("bootloaderNoticeText"))));
        updateFromTheNotice(app, bundle, 2);
        if (QTest::currentTestFailed())
            return;
    }
}

// Two bars wait in their bootloaders: the notice names both and sends the user to each one's own button, which names
// its port; the first button updates the bar at its port, and the notice then holds the other alone.
void TestEmulatedBootloaderFailure::twoBars()
{
    QJsonArray bars;
    for (const char* location : {"2", "3"}) {
        QJsonObject bar = device(QStringLiteral("bar") + QLatin1String(location), QStringLiteral("7c1a"),
                                 QStringLiteral("4074"), QStringLiteral("QTX28B") + QLatin1String(location),
                                 QLatin1String(location));
        bar.insert(QStringLiteral("inBootloader"), true);
        bars.append(bar);
    }
    App app(QJsonObject{{QStringLiteral("bars"), bars}, {QStringLiteral("reportAtEnd"), true}});
    const QString bundle = writeBundle(app);
    QVERIFY(!bundle.isEmpty());
    QDir().mkpath(app.path(QStringLiteral("tmp")));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    const QString both = QStringLiteral(
        "visible 2 bars wait in their DFU bootloader: \"Bar in DFU bootloader mode (USB port 1-2)\", \"Bar in DFU "
        "bootloader mode (USB port 1-3)\". An update did not complete: choose Update Bar (USB port 1-2) or Update Bar "
        "(USB port 1-3), and the bundle, to update that bar.");
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("bootloaderNoticeText")) == both; }),
             qPrintable(app.text(QStringLiteral("bootloaderNoticeText"))));
    // The first of the two buttons, as the words name them.
    QCOMPARE(app.text(QStringLiteral("bootloaderUpdateButton")), QStringLiteral("visible Update Bar (USB port 1-2)"));
    QCOMPARE(app.ask(QStringLiteral("press bootloaderUpdateButton"), QStringLiteral("ok press")),
             QStringLiteral("ok press bootloaderUpdateButton"));
    QCOMPARE(app.ask(QStringLiteral("choose ") + bundle, QStringLiteral("ok choose")), QStringLiteral("ok choose"));
    QCOMPARE(app.ask(QStringLiteral("press diagnosticFwUpgradeDialog/fwStartButton"), QStringLiteral("ok press")),
             QStringLiteral("ok press diagnosticFwUpgradeDialog/fwStartButton"));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("stateLabel")) == u"visible Update complete"; }),
             qPrintable(app.text(QStringLiteral("stateLabel")) + u'\n' + app.text(QStringLiteral("msgLabel"))));
    const QString other = QStringLiteral(
        "visible A bar waits in its DFU bootloader: \"Bar in DFU bootloader mode (USB port 1-3)\". An update did not "
        "complete: choose Update Bar (USB port 1-3) and the bundle to update it.");
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("bootloaderNoticeText")) == other; }),
             qPrintable(app.text(QStringLiteral("bootloaderNoticeText"))));
    QCOMPARE(app.text(QStringLiteral("bootloaderUpdateButton")), QStringLiteral("visible Update Bar (USB port 1-3)"));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    const QStringList report = app.lines();
    QVERIFY2(report.contains(QStringLiteral("device bar2 attached"))
                 && report.contains(QStringLiteral("device bar3 bootloader")),
             qPrintable(report.join(u'\n')));
}

// The device library's own upgrade of the bar (the upgrade dialog of the recovery firmware upgrade) that dfu-util
// fails: the dialog's failure text keeps the library's words and tells, below them, that the bar waits in its
// bootloader and the way back, as the log does (in the words of a stop there); nothing runs afterwards.
void TestEmulatedBootloaderFailure::recoveryUpgrade()
{
    App app(failingBar(QStringLiteral("at once"), true));
    QString bundle;
    const QString id = startWindowWithABundle(app, &bundle);
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")),
                              QStringLiteral("ok select ") + id, kWaitMs);
    QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, bundle), QStringLiteral("ok upgrade")),
             QStringLiteral("ok upgrade"));
    QStringList taken;
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 failed").arg(id), &taken), qPrintable(app.errors().right(4000)));
    const QStringList shown = taken.filter(QRegularExpression(QStringLiteral("^upgrade shown ")));
    QVERIFY2(!shown.isEmpty(), qPrintable(taken.join(u'\n')));
    const QString again = kAgain + kInThisWindow;
    // Where the bar is as the failure is told, read from the bus.
    const QString waits = QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as \"%1\") until it is "
                                         "updated again.")
                              .arg(kBootloaderName);
    QVERIFY2(shown.constLast().startsWith(QLatin1String("upgrade shown An error occurred during download"))
                 && shown.constLast().endsWith(QStringLiteral("\\n") + waits + QStringLiteral("\\n") + again),
             qPrintable(shown.constLast()));
    QVERIFY2(norvatest::waitFor([&] {
                 const QByteArray log = logOf(app);
                 return log.contains(kWaits.toUtf8()) && log.contains(again.toUtf8());
             }),
             logOf(app).right(1500).constData());
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().contains(QStringLiteral("device bar bootloader")), qPrintable(app.lines().join(u'\n')));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedBootloaderFailure)
#include "tst_emulatedbootloaderfailure.moc"
