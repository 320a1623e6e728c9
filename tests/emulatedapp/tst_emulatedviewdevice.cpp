// Every view stays with the device it was opened for, end to end over norva-emulated-app (under the sanitizers in
// the suite's build): a camera's update from the Settings tab that ends in its recovery mode, with the Settings tab
// shown; a camera that does not come back from its update, its failure shown and closable; the fencing dialog and the
// 802.1X form open while their device is unplugged (and plugged in again), the other devices' records read from the
// emulated machine afterwards; the order of the dialogs after a restart into recovery, and the name its words give;
// and a seeded random run of what users and devices do, checked after every step.
//
// The random run takes its seed from NORVA_VIEWDEVICE_SEED and its number of steps from NORVA_VIEWDEVICE_STEPS
// (default: a fixed seed, 40 steps); a failure names the seed and the steps that led to it.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QRandomGenerator>
#include <QSet>

using namespace apptest;

namespace {

const QByteArray kViewDeviceImage = QByteArray("camera image 7.2 ").repeated(900);
const QString kKatoNotRestarted = QStringLiteral("Kato 280 did not restart with its new firmware.");
const QStringList kKatoInRecoveryLines{
    QStringLiteral("Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware does not "
                   "start."),
    QStringLiteral("To update it, choose \"Kato 280 (Recovery)\" in the device list and update it in the dialog that "
                   "opens."),
};
// The restart's bound of the restart tests: far above the program's own steps on a busy machine.
constexpr int kViewDeviceRestartBoundMs = 4000;
// A busy overlay, not a dialog the user answers: it may stand over one.
const QString kWaitOverlay = QStringLiteral("waitDialog");

// The settings a bar reports that make the Network section and its 802.1X form appear.
QJsonObject networkedBarSettings(const QString& identity)
{
    return {{QStringLiteral("network"),
             QJsonObject{{QStringLiteral("enabled"), true},
                         {QStringLiteral("auth_mode"), QStringLiteral("EAP-MD5")},
                         {QStringLiteral("auth_identity"), identity},
                         {QStringLiteral("auth_anonymous_identity"), QString()},
                         {QStringLiteral("auth_password"), QString()},
                         {QStringLiteral("auth_prov_mode"), false}}}};
}

QJsonObject katoEntry(const QString& name, const QString& location, const QJsonObject& extra = {})
{
    return withScenarioOptions(device(name, QStringLiteral("7c1a"), QStringLiteral("407b"), QStringLiteral("KT280A1"),
                                      location),
                               extra);
}

// A window's machine (nothing registered before the window starts).
QJsonObject windowMachine(const QJsonArray& cameras, const QJsonArray& bars, const QJsonObject& options = {})
{
    QJsonObject machine = withScenarioOptions(scenario(cameras, bars), options);
    machine.remove(QStringLiteral("registeredAtStart"));
    return machine;
}

// What the sanitizers said on standard error so far: "" when nothing.
QString sanitizerReport(App& app)
{
    const QString errors = app.currentErrors();
    for (const char* marker : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                               "UndefinedBehaviorSanitizer", "free(): invalid pointer"}) {
        if (const qsizetype at = errors.indexOf(QLatin1String(marker)); at >= 0)
            return errors.mid(qMax<qsizetype>(0, at - 200), 4000);
    }
    return QString();
}

// The modal dialogs of a "popups ..." line of watch popups, the busy overlay left out.
QStringList modalDialogsOf(const QString& line)
{
    QStringList shown = line.mid(7).split(u',', Qt::SkipEmptyParts);
    shown.removeAll(QStringLiteral("-"));
    shown.removeAll(kWaitOverlay);
    return shown;
}

// The first line of watch popups that shows two modal dialogs at once; "" when none does.
QString twoModalDialogs(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("popups ")) && modalDialogsOf(line).size() > 1)
            return line;
    }
    return QString();
}

// The index of the first (or last) line of watch popups that shows `dialog`; -1 when none.
qsizetype popupsLineWith(const QStringList& lines, const QString& dialog, bool last)
{
    qsizetype found = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1String("popups ")) && modalDialogsOf(lines.at(i)).contains(dialog)) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

// Starts the window and waits until it lists `count` devices.
bool startListing(App& app, qsizetype count)
{
    app.start({});
    QStringList devices;
    return app.waitFor(QStringLiteral("ready")) && app.waitForDevices(count, &devices);
}

bool pressed(App& app, const QString& name)
{
    return app.ask(QStringLiteral("press ") + name, QStringLiteral("ok press")) == QStringLiteral("ok press ") + name;
}

// Waits until the item is shown (or the program has ended).
bool waitShown(App& app, const QString& name)
{
    return norvatest::waitFor([&] { return !app.isRunning() || app.text(name).startsWith(u"visible"); })
           && app.isRunning();
}

// Waits until the item is hidden or gone (a dialog that destroys itself as it closes).
bool waitHidden(App& app, const QString& name)
{
    return norvatest::waitFor([&] { return !app.isRunning() || !app.text(name).startsWith(u"visible"); })
           && app.isRunning();
}

// Whether the user can press the item now: shown and enabled.
bool usable(App& app, const QString& name)
{
    return app.ask(QStringLiteral("state ") + name, QStringLiteral("state ")) == QStringLiteral("state ") + name
                                                                                    + QStringLiteral(" visible enabled");
}

// The firmware file of the camera updates, in the run's folder.
QString writeCameraImage(App& app)
{
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    if (!firmware.open(QIODevice::WriteOnly) || firmware.write(kViewDeviceImage) != kViewDeviceImage.size())
        return QString();
    return firmware.fileName();
}

// The update as the user starts it: the Settings tab's "Upgrade Firmware", the file, Start.
void startUpdateFromSettings(App& app, const QString& firmware)
{
    QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
    QVERIFY2(waitShown(app, QStringLiteral("upgradeFirmwareButton")), qPrintable(app.errors().right(3000)));
    QVERIFY(pressed(app, QStringLiteral("upgradeFirmwareButton")));
    QVERIFY2(waitShown(app, QStringLiteral("diagnosticFwUpgradeDialog")), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("choose ") + firmware, QStringLiteral("ok choose")), QStringLiteral("ok choose"));
    QVERIFY(pressed(app, QStringLiteral("diagnosticFwUpgradeDialog/fwStartButton")));
}

// Starts the window over its one camera, follows its dialogs, and starts the camera's update as the user does.
void startWindowAndUpdate(App& app)
{
    const QString firmware = writeCameraImage(app);
    QVERIFY(!firmware.isEmpty());
    QVERIFY2(startListing(app, 1), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")),
             QStringLiteral("ok watch popups"));
    startUpdateFromSettings(app, firmware);
}

// The writes the emulated device of that name took since the start.
QStringList writesTo(App& app, const QString& name)
{
    app.send(QStringLiteral("writes ") + name);
    QStringList taken;
    if (!app.waitFor(QStringLiteral("end writes ") + name, &taken))
        return {QStringLiteral("no answer")};
    return taken.filter(QRegularExpression(QStringLiteral("^write ")));
}

// Asks the camera's restart as the user does: the Settings tab, the control, Ok to the question.
bool askRestartOf(App& app, const QString& how)
{
    if (!pressed(app, QStringLiteral("settingsTabButton")))
        return false;
    const QString control = how == QLatin1String("factory reset") ? QStringLiteral("press resetFactoryButton")
                                                                   : QStringLiteral("toggle microphoneSwitch");
    // Enabled once the camera has told its state.
    if (!norvatest::waitFor([&] { return app.ask(control, QStringLiteral("ok ")) == QStringLiteral("ok ") + control; }))
        return false;
    return pressed(app, QStringLiteral("confirmationOkButton"));
}

// The writes the report at the end of the run gives for the device of that name (its camera part's too).
QStringList writesAtEnd(const QStringList& lines, const QString& name)
{
    QStringList writes;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("write ") + name + u' ') || line.startsWith(QStringLiteral("write ") + name + u'/'))
            writes.append(line);
    }
    return writes;
}

} // namespace

class TestEmulatedViewDevice : public QObject
{
    Q_OBJECT

private slots:
    void updateIntoRecoveryWithSettingsShown_data();
    void updateIntoRecoveryWithSettingsShown();
    void cameraAwayAfterItsUpdate();
    void dialogWhoseDeviceLeft_data();
    void dialogWhoseDeviceLeft();
    void restartIntoRecoveryTellsFirst_data();
    void restartIntoRecoveryTellsFirst();
    void seededRun();
};

void TestEmulatedViewDevice::updateIntoRecoveryWithSettingsShown_data()
{
    QTest::addColumn<int>("run");
    // Several runs: the fault it guards against (a view reading a device object the registry destroyed) was seen in
    // one run of three.
    for (int run = 1; run <= 4; ++run)
        QTest::addRow("run %d", run) << run;
}

// A camera's update from the Settings tab, with the Settings tab shown, whose new firmware does not start: the camera
// comes back as its recovery product. The program lives on with nothing for the sanitizers, the failure's words come
// first, and the recovery dialog opens once they are read, never over them.
void TestEmulatedViewDevice::updateIntoRecoveryWithSettingsShown()
{
    App app(windowMachine({katoEntry(QStringLiteral("camera"), QStringLiteral("1"),
                                     {{QStringLiteral("restartsAs"), QStringLiteral("4078")}})},
                          {}));
    startWindowAndUpdate(app);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(norvatest::waitFor([&] {
                 return !app.isRunning() || app.text(QStringLiteral("stateLabel")) == u"visible Camera update failed";
             }),
             qPrintable(app.text(QStringLiteral("stateLabel"))));
    QVERIFY2(app.isRunning(), qPrintable(QStringLiteral("the program ended: ") + app.currentErrors().right(6000)));
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
    const QString message = app.text(QStringLiteral("msgLabel"));
    QCOMPARE(firstMissing(message.mid(8).split(QStringLiteral("\\n")), QStringList{kKatoNotRestarted} + kKatoInRecoveryLines),
             QString());
    // Read: the recovery dialog opens, alone.
    QCOMPARE(app.ask(QStringLiteral("click fwUpgradeStatusDialog OK"), QStringLiteral("ok click")),
             QStringLiteral("ok click fwUpgradeStatusDialog OK"));
    QVERIFY2(waitShown(app, QStringLiteral("fwUpgradeDialog")), qPrintable(app.currentErrors().right(3000)));
    QVERIFY2(waitHidden(app, QStringLiteral("stateLabel")), "the status dialog stayed");
    // The watch's line of it comes as the window next waits for events, which may be after the answers above.
    QStringList lines;
    QVERIFY(norvatest::waitFor([&] {
        lines = app.lines();
        return popupsLineWith(lines, QStringLiteral("fwUpgradeDialog"), false) >= 0;
    }));
    QCOMPARE(twoModalDialogs(lines), QString());
    const qsizetype lastWords = popupsLineWith(lines, QStringLiteral("fwUpgradeStatusDialog"), true);
    const qsizetype firstRecovery = popupsLineWith(lines, QStringLiteral("fwUpgradeDialog"), false);
    QVERIFY2(lastWords >= 0 && firstRecovery > lastWords, qPrintable(lines.filter(QStringLiteral("popups ")).join(u'\n')));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
}

// A camera that does not come back after its update, the firmware dialog open over the Settings tab: once the bound
// of its return has passed the failure is shown with where the camera is and what to do, and OK closes it. Plugged in
// again, the camera is listed and nothing stands open.
void TestEmulatedViewDevice::cameraAwayAfterItsUpdate()
{
    App app(windowMachine({katoEntry(QStringLiteral("camera"), QStringLiteral("1"),
                                     {{QStringLiteral("staysAwayAfterRestart"), true}})},
                          {}, {{QStringLiteral("cameraReturnMs"), 3000}}));
    startWindowAndUpdate(app);
    if (QTest::currentTestFailed())
        return;
    // The manager's failure, as its log has it: the window must show the same.
    const QString log = app.logFolder() + QStringLiteral("/ncc.log");
    QVERIFY2(norvatest::waitFor([&] {
                 QFile file(log);
                 return file.open(QIODevice::ReadOnly) && file.readAll().contains("Kato 280 is not on the USB bus.");
             }),
             "the update did not end");
    QVERIFY2(norvatest::waitFor([&] {
                 return !app.isRunning() || app.text(QStringLiteral("stateLabel")) == u"visible Camera update failed";
             }),
             qPrintable(app.text(QStringLiteral("stateLabel")) + u'\n'
                        + app.text(QStringLiteral("diagnosticFwUpgradeDialog/fwStatusLine"))));
    const QString message = app.text(QStringLiteral("msgLabel"));
    QCOMPARE(firstMissing(message.mid(8).split(QStringLiteral("\\n")),
                          {kKatoNotRestarted, QStringLiteral("Kato 280 is not on the USB bus."),
                           QStringLiteral("Plug Kato 280 in again."), QStringLiteral("Then start the update again.")}),
             QString());
    QCOMPARE(app.ask(QStringLiteral("click fwUpgradeStatusDialog OK"), QStringLiteral("ok click")),
             QStringLiteral("ok click fwUpgradeStatusDialog OK"));
    QVERIFY2(norvatest::waitFor([&] { return app.lines().constLast() == QLatin1String("popups -")
                                             || modalDialogsOf(app.lines().filter(QStringLiteral("popups ")).constLast())
                                                    .isEmpty(); }),
             qPrintable(app.lines().filter(QStringLiteral("popups ")).join(u'\n')));
    QCOMPARE(twoModalDialogs(app.lines()), QString());
    // The way back as told.
    QCOMPARE(app.ask(QStringLiteral("unplug camera"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug camera"));
    QCOMPARE(app.ask(QStringLiteral("plug camera"), QStringLiteral("ok plug")), QStringLiteral("ok plug camera"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u'\n')));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
}

void TestEmulatedViewDevice::dialogWhoseDeviceLeft_data()
{
    QTest::addColumn<QString>("view");   // "fencing" or "802.1X"
    QTest::addColumn<bool>("replugged"); // its device plugged in again before the button
    QTest::addColumn<QString>("button");
    for (const bool replugged : {false, true}) {
        const char* how = replugged ? "unplugged and plugged in again" : "unplugged";
        QTest::addRow("fencing, %s, Cancel", how) << QStringLiteral("fencing") << replugged
                                                  << QStringLiteral("fencingCancelButton");
        QTest::addRow("fencing, %s, Save", how) << QStringLiteral("fencing") << replugged
                                                << QStringLiteral("fencingSaveButton");
        QTest::addRow("802.1X, %s, Save", how) << QStringLiteral("802.1X") << replugged
                                               << QStringLiteral("authSaveButton");
        QTest::addRow("802.1X, %s, Cancel", how) << QStringLiteral("802.1X") << replugged
                                                 << QStringLiteral("authCancelButton");
    }
}

// A dialog open for one device while that device is unplugged (and plugged in again): the device beside it, which the
// window shows meanwhile, gets nothing from the dialog, whichever button ends it; while its device is away the dialog
// says so by its name, and what cannot be done without it (the form's Save, the fence's Cancel) leaves the dialog open
// with the words that nothing was done.
void TestEmulatedViewDevice::dialogWhoseDeviceLeft()
{
    QFETCH(QString, view);
    QFETCH(bool, replugged);
    QFETCH(QString, button);
    const bool fencing = view == QLatin1String("fencing");
    // The fencing dialog: a Kato 280 with its fence on, a bar of two parts (its camera fences too) beside it. The
    // 802.1X form: two bars.
    QJsonObject barA = device(QStringLiteral("barA"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                              QStringLiteral("QTX28A1"), QStringLiteral("2"));
    barA.insert(QStringLiteral("settings"), networkedBarSettings(QStringLiteral("alice")));
    QJsonObject machine;
    QString mine; // the device the dialog is opened for
    QString beside;
    QString selectId;
    QString dialog;
    QString gone;
    if (fencing) {
        barA.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                          {QStringLiteral("serial"), QStringLiteral("QTX28A1")}});
        machine = windowMachine({katoEntry(QStringLiteral("camera"), QStringLiteral("1"),
                                           {{QStringLiteral("fenceOn"), true}})},
                                {barA});
        mine = QStringLiteral("camera");
        beside = QStringLiteral("barA");
        selectId = QStringLiteral("01100000");
        dialog = QStringLiteral("cameraFencingDialog");
        gone = QStringLiteral("Kato 280 is no longer connected.");
    } else {
        QJsonObject barB = device(QStringLiteral("barB"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                  QStringLiteral("QTX28B1"), QStringLiteral("3"));
        barB.insert(QStringLiteral("settings"), networkedBarSettings(QStringLiteral("bob")));
        machine = windowMachine({}, {barA, barB});
        mine = QStringLiteral("barA");
        beside = QStringLiteral("barB");
        selectId = QStringLiteral("01200000");
        dialog = QStringLiteral("settings802_1xForm");
        gone = QStringLiteral("Sorel QTX 2800 is no longer connected.");
    }
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QVERIFY2(startListing(app, 2), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("select ") + selectId, QStringLiteral("ok select")),
             QStringLiteral("ok select ") + selectId);
    QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
    const QString opener = fencing ? QStringLiteral("fencingConfigurationButton")
                                   : QStringLiteral("authConfigurationButton");
    QVERIFY2(waitShown(app, opener), qPrintable(app.text(opener)));
    QVERIFY(pressed(app, opener));
    QVERIFY2(waitShown(app, dialog), qPrintable(app.errors().right(3000)));
    if (!fencing) {
        // Typed for this bar.
        QCOMPARE(app.ask(QStringLiteral("set identityField text carol"), QStringLiteral("ok set")),
                 QStringLiteral("ok set identityField text"));
    }
    const QStringList besideBefore = writesTo(app, beside);
    QCOMPARE(besideBefore, QStringList());

    QCOMPARE(app.ask(QStringLiteral("unplug ") + mine, QStringLiteral("ok unplug")),
             QStringLiteral("ok unplug ") + mine);
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u'\n')));
    // By the time the window no longer lists it, the dialog tells that its device left (read now, checked at the end:
    // the writes come first).
    const QString goneShown = app.text(dialog + QStringLiteral("/deviceGoneText"));
    const bool goneTold = goneShown == QStringLiteral("visible ") + gone;
    if (replugged) {
        QCOMPARE(app.ask(QStringLiteral("plug ") + mine, QStringLiteral("ok plug")), QStringLiteral("ok plug ") + mine);
        QVERIFY2(app.waitForDevices(2, &devices), qPrintable(devices.join(u'\n')));
    }
    QVERIFY2(app.text(dialog).startsWith(u"visible"), "the dialog closed by itself");
    QVERIFY(pressed(app, button));
    const bool refused = !replugged
                         && (button == QLatin1String("fencingCancelButton") || button == QLatin1String("authSaveButton"));
    if (refused) {
        const QString nothing = fencing ? QStringLiteral("Nothing was put back: ") : QStringLiteral("Nothing was saved: ");
        QVERIFY(norvatest::waitFor([&] {
            return app.text(dialog + QStringLiteral("/deviceGoneText")) == QStringLiteral("visible ") + nothing + gone;
        }));
        QVERIFY2(app.text(dialog).startsWith(u"visible"), "the dialog closed with nothing done");
        QVERIFY(pressed(app, fencing ? QStringLiteral("fencingSaveButton") : QStringLiteral("authCancelButton")));
    }
    QVERIFY2(waitHidden(app, dialog), "the dialog did not close");
    // Once the program has ended, everything it did for the button has been done: nothing reached the device beside.
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    const QStringList besideAfter = writesAtEnd(app.lines(), beside);
    QVERIFY2(besideAfter.isEmpty(), qPrintable(besideAfter.join(u'\n')));
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
    // Told while away (the view that holds its device).
    QVERIFY2(goneTold, qPrintable(QStringLiteral("deviceGoneText: ") + goneShown));
}

void TestEmulatedViewDevice::restartIntoRecoveryTellsFirst_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("notBack");
    for (int run = 1; run <= 3; ++run) {
        QTest::addRow("factory reset, run %d", run)
            << QStringLiteral("factory reset") << QStringLiteral("Kato 280 did not come back after its factory reset.");
        QTest::addRow("microphone, run %d", run)
            << QStringLiteral("microphone")
            << QStringLiteral("Kato 280 did not come back from the restart of its new setting.");
    }
}

// A restart that is no update (the factory reset, the Microphone switch) after which the camera comes back in its
// recovery mode: the words that explain it come first, named by the name the user knew, and the recovery dialog
// opens only once they are read; never two dialogs at once.
void TestEmulatedViewDevice::restartIntoRecoveryTellsFirst()
{
    QFETCH(QString, how);
    QFETCH(QString, notBack);
    App app(windowMachine({katoEntry(QStringLiteral("camera"), QStringLiteral("1"),
                                     {{QStringLiteral("restartsAs"), QStringLiteral("4078")}})},
                          {}, {{QStringLiteral("restartUnlockMs"), kViewDeviceRestartBoundMs}}));
    QVERIFY2(startListing(app, 1), qPrintable(app.errors().right(3000)));
    QVERIFY2(app.waitForCameraState(QStringLiteral("Rendering")), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")),
             QStringLiteral("ok watch popups"));
    QCOMPARE(app.ask(QStringLiteral("watch restartEndingText"), QStringLiteral("ok watch")),
             QStringLiteral("ok watch restartEndingText"));
    QVERIFY2(askRestartOf(app, how), qPrintable(app.lines().join(u'\n')));
    QString words;
    QVERIFY2(norvatest::waitFor([&] {
                 return !app.isRunning()
                        || (words = app.text(QStringLiteral("restartEndingText"))).startsWith(u"visible ");
             }),
             qPrintable(app.currentErrors().right(3000)));
    // Named as the user knew the camera.
    QVERIFY2(words.startsWith(QStringLiteral("visible ") + notBack), qPrintable(words));
    // The words stand alone: the recovery dialog has not been shown yet.
    QStringList lines = app.lines();
    QCOMPARE(popupsLineWith(lines, QStringLiteral("fwUpgradeDialog"), false), qsizetype(-1));
    QVERIFY(pressed(app, QStringLiteral("restartEndingOkButton")));
    QVERIFY2(waitShown(app, QStringLiteral("fwUpgradeDialog")), qPrintable(app.currentErrors().right(3000)));
    // The watch's line of it comes as the window next waits for events, which may be after the answer above.
    QVERIFY(norvatest::waitFor([&] {
        lines = app.lines();
        return popupsLineWith(lines, QStringLiteral("fwUpgradeDialog"), false) >= 0;
    }));
    QCOMPARE(twoModalDialogs(lines), QString());
    QVERIFY2(popupsLineWith(lines, QStringLiteral("fwUpgradeDialog"), false)
                 > popupsLineWith(lines, QStringLiteral("restartEndingDialog"), true),
             qPrintable(lines.filter(QStringLiteral("popups ")).join(u'\n')));
    // The subject is the camera as the user knew it, never its recovery listing.
    for (const QString& line : lines.filter(QStringLiteral("watch restartEndingText visible")))
        QVERIFY2(!line.contains(QLatin1String("(Recovery) did not")), qPrintable(line));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
}

namespace {

// The dialogs whose writes belong to the device they are open for, by the kind of write.
const QMap<QString, QString> kDialogOfKind{{QStringLiteral("fence"), QStringLiteral("cameraFencingDialog")},
                                           {QStringLiteral("settings"), QStringLiteral("settings802_1xForm")}};
// How many looks after its dialog closed a device's last writes may come.
constexpr int kLateLooks = 5;

// The seeded random run: the machine, what the driver knows of it, and the checks after every step.
class RandomRun
{
public:
    RandomRun(quint32 seed, App& app) : m_random(seed), m_seed(seed), m_app(app) {}

    // The scenario: a Kato 280 with its fence on that comes back from a restart in its recovery mode, the same
    // camera at another port, a bar of two parts, a second bar and a bar in its bootloader beside them.
    static QJsonObject machine()
    {
        QJsonObject barA = device(QStringLiteral("barA"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                  QStringLiteral("QTX28A1"), QStringLiteral("2"));
        barA.insert(QStringLiteral("settings"), networkedBarSettings(QStringLiteral("alice")));
        barA.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                          {QStringLiteral("serial"), QStringLiteral("QTX28A1")}});
        QJsonObject barB = device(QStringLiteral("barB"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                  QStringLiteral("QTX28B1"), QStringLiteral("4"));
        barB.insert(QStringLiteral("settings"), networkedBarSettings(QStringLiteral("bob")));
        barB.insert(QStringLiteral("plugged"), false);
        QJsonObject bootloader = device(QStringLiteral("barBoot"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                        QStringLiteral("QTX28C1"), QStringLiteral("5"));
        bootloader.insert(QStringLiteral("inBootloader"), true);
        bootloader.insert(QStringLiteral("plugged"), false);
        return windowMachine({katoEntry(QStringLiteral("kato"), QStringLiteral("1"),
                                        {{QStringLiteral("fenceOn"), true},
                                         {QStringLiteral("restartsAs"), QStringLiteral("4078")}}),
                              katoEntry(QStringLiteral("katoMoved"), QStringLiteral("3"),
                                        {{QStringLiteral("plugged"), false}})},
                             {barA, barB, bootloader},
                             {{QStringLiteral("cameraReturnMs"), 3000},
                              {QStringLiteral("restartUnlockMs"), kViewDeviceRestartBoundMs},
                              {QStringLiteral("reportAtEnd"), true}});
    }

    // One step, then the checks; false once a check failed (the reason in failure()).
    bool step(int number)
    {
        const QStringList shown = modalDialogs();
        if (!shown.isEmpty() && !shown.contains(kWaitOverlay) && m_random.bounded(2) > 0)
            actInDialog(shown.constFirst());
        else if (m_random.bounded(2) == 0)
            actOnDevices();
        else if (shown.isEmpty())
            actInWindow();
        else
            m_trail.append(QStringLiteral("(waits)"));
        m_trail.last().prepend(QStringLiteral("step %1: ").arg(number));
        return check();
    }

    // The end: every device back as itself, every dialog closed through its own buttons once its work has ended.
    bool closeEverything()
    {
        m_trail.append(QStringLiteral("end: devices back, dialogs closed"));
        for (const QString& name : {QStringLiteral("katoMoved"), QStringLiteral("barBoot")})
            setPlugged(name, false);
        setPlugged(QStringLiteral("kato"), false);
        setPlugged(QStringLiteral("kato"), true);
        setPlugged(QStringLiteral("barA"), true);
        QStringList last;
        const bool closed = norvatest::waitFor([&] {
            last = modalDialogs();
            last.removeAll(kWaitOverlay);
            if (last.isEmpty() || !m_app.isRunning())
                return true;
            actInDialog(last.constFirst(), true);
            return false;
        });
        if (!closed || !last.isEmpty())
            return fail(QStringLiteral("a dialog cannot be closed: ") + last.join(u','));
        return check();
    }

    // After the program's end: what each device took, against what the views opened for it asked.
    bool checkWritesAtEnd()
    {
        for (const QString& line : m_app.lines().filter(QRegularExpression(QStringLiteral("^write "))))
            if (!writeAllowed(line))
                return fail(QStringLiteral("a write no view opened for that device asked for: ") + line);
        return true;
    }

    QStringList trail() const { return m_trail; }

    QString failure() const
    {
        return QStringLiteral("seed %1 (NORVA_VIEWDEVICE_SEED=%1 replays it): %2\n%3")
            .arg(m_seed)
            .arg(m_failure, m_trail.mid(qMax<qsizetype>(0, m_trail.size() - 25)).join(u'\n'));
    }

private:
    // The devices of one physical device: a view may follow its device to another port.
    static QString physical(const QString& name)
    {
        return name.startsWith(QLatin1String("kato")) ? QStringLiteral("kato") : name.section(u'/', 0, 0);
    }

    // The scenario's device that holds the program's id (a location id: the bus, then one port per digit).
    static QString nameOf(const QString& id)
    {
        static const QMap<QString, QString> byPort{{QStringLiteral("011"), QStringLiteral("kato")},
                                                   {QStringLiteral("012"), QStringLiteral("barA")},
                                                   {QStringLiteral("013"), QStringLiteral("katoMoved")},
                                                   {QStringLiteral("014"), QStringLiteral("barB")},
                                                   {QStringLiteral("015"), QStringLiteral("barBoot")}};
        return byPort.value(id.left(3));
    }

    // Whether a view opened for the device in this run asked for such a write.
    bool writeAllowed(const QString& line) const
    {
        const QString name = line.section(u' ', 1, 1);
        const QString kind = line.section(u' ', 2, 2);
        return m_allowed.value(physical(name)).contains(kind);
    }

    // Whether a write that came since the last look was asked for by a dialog opened for that device that is open,
    // or closed a few looks ago at most (its last writes may come later); an update's and a restart's writes by the
    // run's views.
    bool newWriteAllowed(const QString& line) const
    {
        const QString kind = line.section(u' ', 2, 2);
        if (!kDialogOfKind.contains(kind))
            return writeAllowed(line);
        const QString device = physical(line.section(u' ', 1, 1));
        for (const Opened& opened : m_opened) {
            if (opened.kind == kind && opened.owner == device
                && (opened.closedAtLook < 0 || m_looks - opened.closedAtLook <= kLateLooks))
                return true;
        }
        return false;
    }

    QStringList modalDialogs()
    {
        m_app.send(QStringLiteral("popups"));
        QStringList taken;
        if (!m_app.waitFor(QStringLiteral("end popups"), &taken))
            return {};
        QStringList modal;
        for (const QString& line : taken) {
            if (line.startsWith(QLatin1String("popup ")) && line.section(u' ', 2, 2) == QLatin1String("modal"))
                modal.append(line.section(u' ', 1, 1));
        }
        return modal;
    }

    QString selectedDevice()
    {
        const QString line = m_app.ask(QStringLiteral("selected"), QStringLiteral("selected "));
        return nameOf(line.mid(9));
    }

    void say(const QString& what) { m_trail.append(what); }

    void command(const QString& line)
    {
        say(line);
        const QString word = line.section(u' ', 0, 0);
        const QString answer = m_app.ask(line, QStringLiteral("ok ") + word);
        if (!answer.startsWith(QLatin1String("ok ")))
            m_trail.last().append(QStringLiteral(" -> ") + answer);
    }

    // Plugs the device in (or unplugs it); one camera is never at two ports at once.
    void setPlugged(const QString& name, bool plug)
    {
        if (m_plugged.contains(name) == plug)
            return;
        if (plug && name.startsWith(QLatin1String("kato"))) {
            const QString other = name == QLatin1String("kato") ? QStringLiteral("katoMoved") : QStringLiteral("kato");
            setPlugged(other, false);
        }
        command((plug ? QStringLiteral("plug ") : QStringLiteral("unplug ")) + name);
        if (plug)
            m_plugged.insert(name);
        else
            m_plugged.remove(name);
    }

    // A device changes: plugged in, unplugged, or (the camera) at its other port.
    void actOnDevices()
    {
        static const QStringList names{QStringLiteral("kato"), QStringLiteral("katoMoved"), QStringLiteral("barA"),
                                       QStringLiteral("barB"), QStringLiteral("barBoot")};
        QString name = names.at(int(m_random.bounded(quint32(names.size()))));
        // Half the time, while a dialog is open for a device, that device (the camera: at its port, or moved).
        if (!m_opened.isEmpty() && m_opened.constLast().closedAtLook < 0 && m_random.bounded(2) == 0) {
            name = m_opened.constLast().owner;
            if (name == QLatin1String("kato") && (m_plugged.contains(QStringLiteral("katoMoved")) || m_random.bounded(2) == 0))
                name = QStringLiteral("katoMoved");
        }
        setPlugged(name, !m_plugged.contains(name));
    }

    // An opener of the Settings tab, pressed only when shown; the dialog it opens belongs to the device shown.
    void open(const QString& opener, const QString& kind)
    {
        command(QStringLiteral("press settingsTabButton"));
        if (!usable(m_app, opener)) {
            say(opener + QStringLiteral(" not shown"));
            return;
        }
        const QString owner = selectedDevice();
        if (!owner.isEmpty())
            m_allowed[physical(owner)].insert(kind);
        if (!owner.isEmpty() && kDialogOfKind.contains(kind))
            m_opened.append({kind, physical(owner), -1});
        command(QStringLiteral("press ") + opener);
        m_trail.last().append(QStringLiteral(" (for %1)").arg(owner));
        // The user waits for the fencing dialog, which shows once it has read the fence.
        if (opener == QLatin1String("fencingConfigurationButton") && !waitShown(m_app, QStringLiteral("cameraFencingDialog")))
            say(QStringLiteral("the fencing dialog did not show"));
    }

    void actInWindow()
    {
        switch (m_random.bounded(6)) {
        case 0: {
            const QStringList listed = m_app.devices();
            if (!listed.isEmpty())
                command(QStringLiteral("select ")
                        + listed.at(int(m_random.bounded(quint32(listed.size())))).section(u' ', 0, 0));
            else
                say(QStringLiteral("(nothing to select)"));
            break;
        }
        case 1:
        case 2:
            open(QStringLiteral("fencingConfigurationButton"), QStringLiteral("fence"));
            break;
        case 3:
            open(QStringLiteral("authConfigurationButton"), QStringLiteral("settings"));
            break;
        case 4: {
            open(QStringLiteral("upgradeFirmwareButton"), QStringLiteral("upgrade"));
            if (m_app.text(QStringLiteral("diagnosticFwUpgradeDialog")).startsWith(u"visible")
                && usable(m_app, QStringLiteral("diagnosticFwUpgradeDialog/fwStartButton"))) {
                command(QStringLiteral("choose ") + m_firmware);
                command(QStringLiteral("press diagnosticFwUpgradeDialog/fwStartButton"));
            }
            break;
        }
        default:
            open(QStringLiteral("resetFactoryButton"), QStringLiteral("reset"));
            break;
        }
    }

    // What the user does in the dialog shown; `closing`: only what ends it.
    void actInDialog(const QString& dialog, bool closing = false)
    {
        const bool edit = !closing && m_random.bounded(2) == 0;
        const bool keep = m_random.bounded(2) == 0;
        if (dialog == QLatin1String("cameraFencingDialog")) {
            if (edit && keep)
                command(QStringLiteral("set rightWidthSlider value %1").arg(m_random.bounded(301)));
            else if (edit)
                command(QStringLiteral("set depthSlider first.value %1").arg(1 + m_random.bounded(300)));
            else
                command(keep ? QStringLiteral("press fencingSaveButton") : QStringLiteral("press fencingCancelButton"));
        } else if (dialog == QLatin1String("settings802_1xForm")) {
            if (edit)
                command(QStringLiteral("set identityField text user%1").arg(m_random.bounded(100)));
            else
                command(keep ? QStringLiteral("press authSaveButton") : QStringLiteral("press authCancelButton"));
        } else if (dialog == QLatin1String("confirmationDialog")) {
            command(keep && !closing ? QStringLiteral("press confirmationOkButton")
                                     : QStringLiteral("click confirmationDialog Cancel"));
        } else if (dialog == QLatin1String("fwUpgradeStatusDialog")) {
            command(QStringLiteral("click fwUpgradeStatusDialog OK"));
        } else if (dialog == QLatin1String("restartEndingDialog")) {
            command(QStringLiteral("press restartEndingOkButton"));
        } else if (dialog == QLatin1String("fwUpgradeDialog") || dialog == QLatin1String("diagnosticFwUpgradeDialog")) {
            // Close is there once the dialog's work has ended (or before it began).
            if (usable(m_app, dialog + QStringLiteral("/fwCloseButton")))
                command(QStringLiteral("press %1/fwCloseButton").arg(dialog));
            else
                say(dialog + QStringLiteral(" works"));
        } else if (dialog == QLatin1String("notificationPopup")) {
            command(QStringLiteral("press notificationOkButton"));
        } else {
            command(QStringLiteral("click %1 OK").arg(dialog));
            if (m_trail.last().contains(QLatin1String(" -> error")))
                command(QStringLiteral("click %1 Close").arg(dialog));
        }
    }

    bool fail(const QString& why)
    {
        m_failure = why;
        return false;
    }

    bool check()
    {
        if (!m_app.isRunning())
            return fail(QStringLiteral("the program ended: ") + m_app.currentErrors().right(6000));
        if (const QString report = sanitizerReport(m_app); !report.isEmpty())
            return fail(QStringLiteral("the sanitizers: ") + report);
        const QStringList lines = m_app.lines();
        if (const QString two = twoModalDialogs(lines.mid(m_popupsChecked)); !two.isEmpty())
            return fail(QStringLiteral("two dialogs at once: ") + two);
        m_popupsChecked = lines.size();
        ++m_looks;
        const QStringList shown = modalDialogs();
        for (Opened& opened : m_opened) {
            if (opened.closedAtLook < 0 && !shown.contains(kDialogOfKind.value(opened.kind)))
                opened.closedAtLook = m_looks;
        }
        for (const QString& name : {QStringLiteral("kato"), QStringLiteral("katoMoved"), QStringLiteral("barA"),
                                    QStringLiteral("barB"), QStringLiteral("barBoot")}) {
            const QStringList writes = writesTo(m_app, name);
            for (qsizetype i = m_writesSeen.value(name); i < writes.size(); ++i) {
                if (!newWriteAllowed(writes.at(i)))
                    return fail(QStringLiteral("a write no view open for that device asked for: ") + writes.at(i));
            }
            m_writesSeen.insert(name, writes.size());
        }
        return true;
    }

public:
    void setFirmware(const QString& firmware) { m_firmware = firmware; }

private:
    QRandomGenerator m_random;
    quint32 m_seed;
    App& m_app;
    QString m_firmware;
    // What the views opened for each device may write to it.
    QMap<QString, QSet<QString>> m_allowed;
    // The dialogs opened for a device, and when they were seen closed.
    struct Opened
    {
        QString kind;
        QString owner;
        int closedAtLook = -1;
    };
    QList<Opened> m_opened;
    int m_looks = 0;
    QMap<QString, qsizetype> m_writesSeen;
    QSet<QString> m_plugged{QStringLiteral("kato"), QStringLiteral("barA")};
    QStringList m_trail;
    QString m_failure;
    qsizetype m_popupsChecked = 0;
};

} // namespace

// A seeded random run of what users and devices do, the window under the sanitizers: after every step the program is
// alive with nothing for the sanitizers, no device took a write that no view opened for it asked for, and no two
// dialogs stood open at once; at the end every dialog closes through its own buttons.
void TestEmulatedViewDevice::seededRun()
{
    bool ok = false;
    quint32 seed = qEnvironmentVariable("NORVA_VIEWDEVICE_SEED").toUInt(&ok);
    if (!ok)
        seed = 2;
    int steps = qEnvironmentVariableIntValue("NORVA_VIEWDEVICE_STEPS", &ok);
    if (!ok || steps <= 0)
        steps = 40;
    qInfo("seed %u, %d steps", seed, steps);
    App app(RandomRun::machine());
    RandomRun run(seed, app);
    run.setFirmware(writeCameraImage(app));
    QVERIFY2(startListing(app, 2), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")),
             QStringLiteral("ok watch popups"));
    for (int step = 1; step <= steps; ++step) {
        if (!run.step(step)) {
            qWarning("%s", qPrintable(run.failure()));
            QFAIL(qPrintable(QStringLiteral("seed %1, step %2: see the steps above").arg(seed).arg(step)));
        }
    }
    if (!run.closeEverything()) {
        qWarning("%s", qPrintable(run.failure()));
        QFAIL(qPrintable(QStringLiteral("seed %1, at the end: see the steps above").arg(seed)));
    }
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")).left(7), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
    if (qEnvironmentVariableIsSet("NORVA_VIEWDEVICE_TRAIL"))
        qInfo("%s", qPrintable(run.trail().join(u'\n')));
    if (!run.checkWritesAtEnd()) {
        qWarning("%s", qPrintable(run.failure()));
        QFAIL(qPrintable(QStringLiteral("seed %1, after the end: see the steps above").arg(seed)));
    }
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedViewDevice)
#include "tst_emulatedviewdevice.moc"
