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
#include "keptlog.h"
#include "testmain.h"
#include "updatedevices.h"
#include "viewdevicerun.h"

#include <QRandomGenerator>
#include <QSet>

using namespace apptest;
using namespace viewrun;

namespace {

const QByteArray kViewDeviceImage = QByteArray("camera image 7.2 ").repeated(900);
const QString kKatoNotRestarted = QStringLiteral("Kato 280 did not restart with its new firmware.");
const QStringList kKatoInRecoveryLines{
    QStringLiteral("Kato 280 is back in its recovery mode (listed as \"Kato 280 (Recovery)\"): its firmware does not "
                   "start."),
    QStringLiteral("To update it, choose \"Kato 280 (Recovery)\" in the device list and update it in the dialog that "
                   "opens."),
};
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

// The firmware file of the camera updates, in the run's folder.
QString writeViewDeviceImage(App& app)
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
    const QString firmware = writeViewDeviceImage(app);
    QVERIFY(!firmware.isEmpty());
    QVERIFY2(startListing(app, 1), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")),
             QStringLiteral("ok watch popups"));
    startUpdateFromSettings(app, firmware);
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
    void writesCountedByContent_data();
    void writesCountedByContent();
    void writesAskedByContent_data();
    void writesAskedByContent();
    void imageControlsTakenByTheirCamera();
    void viewThatShowsLate_data();
    void viewThatShowsLate();
    void twinTakesThePlaceOnlyUntold_data();
    void twinTakesThePlaceOnlyUntold();
    void nothingReachedBeneathAModalDialog();
    void devicesKeepWhatTheyStore();
    void updateStartedAgainIsRefused();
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
    // Seen once in about a hundred runs under load: the camera in its recovery mode and no words at all. A failure
    // prints the program's log and copies it into the folder NORVA_VIEWDEVICE_KEEP_LOG names.
    const KeptLog log(app, "NORVA_VIEWDEVICE_KEEP_LOG", KeptLog::restartRules());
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

void TestEmulatedViewDevice::writesCountedByContent_data()
{
    QTest::addColumn<QList<QStringList>>("reports"); // a device's whole report at each look
    QTest::addColumn<QStringList>("fresh");          // what the last look finds new
    const QString fence = QStringLiteral("write barA/camera fence 2058 01");
    const QString fenceOff = QStringLiteral("write barA/camera fence 2058 00");
    const QString settings = QStringLiteral("write barA settings {\"network\":{\"hostname\":\"x\"}}");
    // The bar's own write comes before its camera part's in the report: the fence write moves down, and is old.
    QTest::addRow("a bar's write before its camera's older one")
        << QList<QStringList>{{fence}, {settings, fence}} << QStringList{settings};
    QTest::addRow("a write made again is new")
        << QList<QStringList>{{fence, fenceOff}, {fence, fenceOff, fence}} << QStringList{fence};
    QTest::addRow("the same write twice at once, seen once before")
        << QList<QStringList>{{settings}, {settings, fence, settings}} << QStringList{fence, settings};
    QTest::addRow("nothing new") << QList<QStringList>{{settings, fence}, {settings, fence}} << QStringList{};
}

// The run's ledger of writes: new is what a device took since the last look, by content, wherever its report lists
// it (counted by place, a bar's write made its camera's old fence write look new).
void TestEmulatedViewDevice::writesCountedByContent()
{
    QFETCH(QList<QStringList>, reports);
    QFETCH(QStringList, fresh);
    WriteLedger ledger;
    QStringList found;
    for (const QStringList& report : reports)
        found = ledger.takeNew(QStringLiteral("barA"), report);
    QCOMPARE(found, fresh);
    // Another device's report is its own.
    QCOMPARE(ledger.takeNew(QStringLiteral("barB"), reports.constLast()), reports.constLast());
}

void TestEmulatedViewDevice::writesAskedByContent_data()
{
    QTest::addColumn<QStringList>("asked"); // what the steps asked of kato
    QTest::addColumn<QString>("written");   // a write's content
    QTest::addColumn<bool>("allowed");
    const QStringList brightness{QStringLiteral("uvc 02 02 0a00")};
    QTest::addRow("the value asked") << brightness << QStringLiteral("uvc 02 02 0a00") << true;
    QTest::addRow("another value") << brightness << QStringLiteral("uvc 02 02 0b00") << false;
    QTest::addRow("another control") << brightness << QStringLiteral("uvc 02 03 0a00") << false;
    QTest::addRow("nothing asked") << QStringList{} << QStringLiteral("setting 209e 01") << false;
    QTest::addRow("any zoom") << QStringList{QStringLiteral("uvc 01 0b *")} << QStringLiteral("uvc 01 0b c800") << true;
    QTest::addRow("not the pan asked for the zoom")
        << QStringList{QStringLiteral("uvc 01 0b *")} << QStringLiteral("uvc 01 0d 00000000100e0000") << false;
}

// What a step asked of a device, by content: a write is asked only of the device it was asked of, with that content.
void TestEmulatedViewDevice::writesAskedByContent()
{
    QFETCH(QStringList, asked);
    QFETCH(QString, written);
    QFETCH(bool, allowed);
    AskedContents contents;
    for (const QString& content : asked)
        contents.ask(QStringLiteral("kato"), content);
    QCOMPARE(contents.asked(QStringLiteral("kato"), written), allowed);
    QVERIFY(!contents.asked(QStringLiteral("kato2"), written));
}

// Each camera's image controls, zoom and preset recall are reported as that camera's writes, a bar's camera part's
// under its bar's name, through an unplug; the other camera took none of them.
void TestEmulatedViewDevice::imageControlsTakenByTheirCamera()
{
    App app(windowMachine({katoEntry(QStringLiteral("kato"), QStringLiteral("1")),
                           katoEntry(QStringLiteral("kato2"), QStringLiteral("6"), {}, QStringLiteral("KT280B1"))},
                          {pairedBarEntry(QStringLiteral("barA"), QStringLiteral("QTX28A1"), QStringLiteral("2"),
                                          QStringLiteral("alice"))}));
    QVERIFY2(startListing(app, 3), qPrintable(app.errors().right(3000)));
    const auto move = [&app](const QString& id, const QString& tab, const QString& slider, int value) {
        QCOMPARE(app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select")), QStringLiteral("ok select ") + id);
        QVERIFY(pressed(app, tab));
        const QString control = slider + QStringLiteral("/settingsSliderControl");
        QVERIFY2(norvatest::waitFor([&] { return usable(app, control); }), qPrintable(control));
        QCOMPARE(app.ask(QStringLiteral("set %1 value %2").arg(control).arg(value), QStringLiteral("ok set")),
                 QStringLiteral("ok set %1 value").arg(control));
    };
    const QString settingsTab = QStringLiteral("settingsTabButton");
    move(QStringLiteral("01100000"), settingsTab, QStringLiteral("brightnessControl"), 10);
    move(QStringLiteral("01100000"), QStringLiteral("videoTabButton"), QStringLiteral("zoomSlider"), 200);
    QVERIFY(pressed(app, QStringLiteral("presetButton1")));
    move(QStringLiteral("01600000"), settingsTab, QStringLiteral("contrastControl"), 40);
    move(QStringLiteral("01210000"), settingsTab, QStringLiteral("brightnessControl"), -5);
    const QStringList kato{QStringLiteral("write kato uvc 02 02 0a00"), QStringLiteral("write kato uvc 01 0b c800"),
                           QStringLiteral("write kato setting 209e 01")};
    QVERIFY2(norvatest::waitFor([&] { return writesTo(app, QStringLiteral("kato")).size() >= kato.size(); }),
             qPrintable(writesTo(app, QStringLiteral("kato")).join(u'\n')));
    QCOMPARE(app.ask(QStringLiteral("unplug kato"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug kato"));
    QCOMPARE(app.ask(QStringLiteral("plug kato"), QStringLiteral("ok plug")), QStringLiteral("ok plug kato"));
    QStringList written = writesTo(app, QStringLiteral("kato"));
    written.sort();
    QStringList expected = kato;
    expected.sort();
    QCOMPARE(written, expected);
    QCOMPARE(writesTo(app, QStringLiteral("kato2")), QStringList{QStringLiteral("write kato2 uvc 02 03 2800")});
    QVERIFY2(norvatest::waitFor([&] { return !writesTo(app, QStringLiteral("barA")).isEmpty(); }), "barA took nothing");
    QCOMPARE(writesTo(app, QStringLiteral("barA")), QStringList{QStringLiteral("write barA/camera uvc 02 02 fbff")});
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}

void TestEmulatedViewDevice::twinTakesThePlaceOnlyUntold_data()
{
    // kato2 (on the bus) and kato3 report one serial number; a fencing view opens for kato2 at "open".
    QTest::addColumn<QStringList>("steps"); // "open", "plug <name>", "unplug <name>", in order
    QTest::addColumn<bool>("followed");     // whether kato3's writes count as kato2's
    const QString open = QStringLiteral("open");
    const QString plug2 = QStringLiteral("plug kato2");
    const QString unplug2 = QStringLiteral("unplug kato2");
    const QString plug3 = QStringLiteral("plug kato3");
    const QString unplug3 = QStringLiteral("unplug kato3");
    QTest::addRow("in its place, never beside it") << QStringList{open, unplug2, plug3} << true;
    QTest::addRow("beside it") << QStringList{open, plug3} << false;
    QTest::addRow("beside it, then in its place") << QStringList{open, plug3, unplug3, unplug2, plug3} << false;
    QTest::addRow("in its place, then beside it") << QStringList{open, unplug2, plug3, plug2} << true;
    QTest::addRow("beside it before the view opened") << QStringList{plug3, unplug3, open, unplug2, plug3} << false;
    QTest::addRow("in its place with no view") << QStringList{unplug2, plug3, plug2, open} << false;
}

// A device of the held one's product and serial number, plugged in while the held one is away and never on the bus
// beside it, is the held one moved, for the program: the views follow it. Once the two were seen side by side, the
// program tells them apart, and a write to the other is no view's.
void TestEmulatedViewDevice::twinTakesThePlaceOnlyUntold()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, followed);
    SharedSerials serials({{QStringLiteral("kato2"), {QStringLiteral("kato3")}},
                           {QStringLiteral("kato3"), {QStringLiteral("kato2")}}});
    OpenedViews views;
    QSet<QString> plugged{QStringLiteral("kato"), QStringLiteral("kato2")};
    for (const QString& step : steps) {
        const QString name = step.section(u' ', 1);
        if (step == QLatin1String("open")) {
            views.open(QStringLiteral("fence"), QStringLiteral("kato2"), QString());
        } else if (step.startsWith(QLatin1String("plug "))) {
            for (const QString& held : serials.takesPlace(name, plugged, views.held()))
                views.follow(held, name);
            plugged.insert(name);
        } else {
            plugged.remove(name);
        }
    }
    QCOMPARE(views.allows(QStringLiteral("fence"), QStringLiteral("kato3")), followed);
    QVERIFY(views.allows(QStringLiteral("fence"), QStringLiteral("kato2")));
    QVERIFY(!views.allows(QStringLiteral("settings"), QStringLiteral("kato3")));
    QVERIFY(!views.allows(QStringLiteral("fence"), QStringLiteral("kato")));
}

void TestEmulatedViewDevice::viewThatShowsLate_data()
{
    QTest::addColumn<int>("shownAtLook");    // the look at which the dialog is first seen shown; 0: never
    QTest::addColumn<int>("closedAtLook");   // the look at which it is seen gone
    QTest::addColumn<int>("writeAtLook");    // the look at which its fence write is seen
    QTest::addColumn<bool>("allowed");
    QTest::addRow("shown late, written while open") << 3 << 9 << 8 << true;
    QTest::addRow("shown late, written just after it closed") << 3 << 9 << 9 + OpenedViews::kLateLooks << true;
    QTest::addRow("shown late, written long after it closed") << 3 << 9 << 10 + OpenedViews::kLateLooks << false;
    QTest::addRow("shown between two looks only") << 2 << 2 << 2 + OpenedViews::kLateLooks << true;
    QTest::addRow("never shown, given up at look 2") << 0 << 2 << 3 + OpenedViews::kLateLooks << false;
}

// A view whose dialog shows a while after its opener (the fencing dialog reads its camera first) is open from the
// press until it has been seen shown and gone: marked closed at the first look that did not see it, its writes after
// five more looks were taken as no view's.
void TestEmulatedViewDevice::viewThatShowsLate()
{
    QFETCH(int, shownAtLook);
    QFETCH(int, closedAtLook);
    QFETCH(int, writeAtLook);
    QFETCH(bool, allowed);
    const QString dialog = QStringLiteral("cameraFencingDialog");
    OpenedViews views;
    views.open(QStringLiteral("fence"), QStringLiteral("kato"), dialog);
    for (int look = 1; look <= writeAtLook; ++look) {
        const bool seen = look == shownAtLook;
        const bool open = shownAtLook > 0 && look >= shownAtLook && look < closedAtLook;
        // Shown between two looks: the popups watch saw it, the look does not.
        views.look(look, seen ? QSet<QString>{dialog} : QSet<QString>{},
                   open ? QStringList{dialog} : QStringList{});
        if (shownAtLook == 0 && look == closedAtLook)
            views.closeUnshown(dialog);
    }
    QCOMPARE(views.allows(QStringLiteral("fence"), QStringLiteral("kato")), allowed);
    QVERIFY(!views.allows(QStringLiteral("fence"), QStringLiteral("kato2")));
    QVERIFY(!views.allows(QStringLiteral("settings"), QStringLiteral("kato")));
}

// A modal dialog takes every click and key meant for the window beneath it: the console's press, select, toggle,
// focus and set do not reach there either (the run looked, saw no dialog, and pressed an opener as a dialog opened
// itself: two modal dialogs stood, which no person can make). Within the dialog they do. The Configuration window (the
// program in debug mode) is reached only while it is open, what it shows of it only, and the main window's dialog
// holds the main window alone.
void TestEmulatedViewDevice::nothingReachedBeneathAModalDialog()
{
    App app(windowMachine({katoEntry(QStringLiteral("camera"), QStringLiteral("1"), {{QStringLiteral("fenceOn"), true}})},
                          {}));
    app.start({QStringLiteral("-d")});
    QStringList listed;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &listed), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")),
             QStringLiteral("ok watch popups"));
    const QString refresh = QStringLiteral("configurationDialog/refreshDeviceListsButton");
    QCOMPARE(app.ask(QStringLiteral("press ") + refresh, QStringLiteral("ok press")),
             QStringLiteral("error press %1 in the closed window configurationDialog").arg(refresh));
    QVERIFY(pressed(app, QStringLiteral("configurationMenuItem")));
    QVERIFY(pressed(app, QStringLiteral("configurationDialog/firmwareTabButton")));
    QVERIFY2(waitShown(app, refresh), "no Firmware tab");
    // The Fencing tab's switch, not shown while the Firmware tab is.
    QCOMPARE(app.ask(QStringLiteral("press configurationDialog/showFaceLabelsBox"), QStringLiteral("ok press")),
             QStringLiteral("error press configurationDialog/showFaceLabelsBox not shown and enabled"));
    QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
    QVERIFY2(waitShown(app, QStringLiteral("fencingConfigurationButton")), "no fencing opener");
    QVERIFY(pressed(app, QStringLiteral("resetFactoryButton")));
    QVERIFY2(waitShown(app, QStringLiteral("confirmationDialog")), "no question");
    const QString under = QStringLiteral(" under the modal confirmationDialog");
    for (const QString& command : {QStringLiteral("press fencingConfigurationButton"), QStringLiteral("select 01100000"),
                                   QStringLiteral("toggle microphoneSwitch"), QStringLiteral("focus hostname/field"),
                                   QStringLiteral("set rightWidthSlider value 20")}) {
        const QString answer = app.ask(command, QStringLiteral("ok ") + command.section(u' ', 0, 0));
        // The field and the slider are not there (a camera; no fencing dialog): refused for that first.
        if (command.startsWith(QLatin1String("focus")) || command.startsWith(QLatin1String("set")))
            QVERIFY2(answer.startsWith(QLatin1String("error ")), qPrintable(answer));
        else
            QCOMPARE(answer, QStringLiteral("error ") + command + under);
    }
    // The Configuration window beside it is a window of its own.
    QVERIFY(pressed(app, refresh));
    // The fencing dialog shows a while after its opener: it would have by the time the question is answered.
    QCOMPARE(app.ask(QStringLiteral("click confirmationDialog Cancel"), QStringLiteral("ok click")),
             QStringLiteral("ok click confirmationDialog Cancel"));
    QVERIFY2(waitHidden(app, QStringLiteral("confirmationDialog")), "the question stayed");
    QVERIFY(pressed(app, QStringLiteral("fencingConfigurationButton")));
    QVERIFY2(waitShown(app, QStringLiteral("cameraFencingDialog")), "no fencing dialog");
    QCOMPARE(app.ask(QStringLiteral("set rightWidthSlider value 120"), QStringLiteral("ok set")),
             QStringLiteral("ok set rightWidthSlider value"));
    QVERIFY(pressed(app, QStringLiteral("fencingCancelButton")));
    QVERIFY2(waitHidden(app, QStringLiteral("cameraFencingDialog")), "the dialog stayed");
    QCOMPARE(twoModalDialogs(app.lines()), QString());
    // Closed again: out of reach.
    QVERIFY(pressed(app, QStringLiteral("configurationDialog/configurationCloseButton")));
    QCOMPARE(app.ask(QStringLiteral("press ") + refresh, QStringLiteral("ok press")),
             QStringLiteral("error press %1 in the closed window configurationDialog").arg(refresh));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}

// What a real device keeps in itself across an unplug: a camera its fence (switch and vertices, at its port or
// another), never its measurement mode, which its firmware holds only while it runs; a bar its settings, each write
// taken member by member into them. Another device of the same product keeps its own.
void TestEmulatedViewDevice::devicesKeepWhatTheyStore()
{
    const QJsonObject away{{QStringLiteral("plugged"), false}};
    QJsonObject barB = pairedBarEntry(QStringLiteral("barB"), QStringLiteral("QTX28B1"), QStringLiteral("5"),
                                      QStringLiteral("bob"));
    barB.insert(QStringLiteral("plugged"), false);
    App app(windowMachine({katoEntry(QStringLiteral("camera"), QStringLiteral("1"), {{QStringLiteral("fenceOn"), true}}),
                           katoEntry(QStringLiteral("cameraMoved"), QStringLiteral("3"), away),
                           katoEntry(QStringLiteral("camera2"), QStringLiteral("4"), away, QStringLiteral("KT280B1"))},
                          {pairedBarEntry(QStringLiteral("barA"), QStringLiteral("QTX28A1"), QStringLiteral("2"),
                                          QStringLiteral("alice")),
                           barB}));
    QVERIFY2(startListing(app, 2), qPrintable(app.errors().right(3000)));
    const QString planted = QStringLiteral("holds camera fence 1 mode 0 vertices 4 -120,40 120,40 200,350 -200,350");
    QCOMPARE(holdsOf(app, QStringLiteral("camera")), QStringList{planted});
    // The fencing dialog puts the camera into measurement mode and moves the fence's right edge.
    QCOMPARE(app.ask(QStringLiteral("select 01100000"), QStringLiteral("ok select")), QStringLiteral("ok select 01100000"));
    QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
    QVERIFY2(waitShown(app, QStringLiteral("fencingConfigurationButton")), "no fencing opener");
    QVERIFY(pressed(app, QStringLiteral("fencingConfigurationButton")));
    QVERIFY2(waitShown(app, QStringLiteral("cameraFencingDialog")), "no fencing dialog");
    QCOMPARE(app.ask(QStringLiteral("set rightWidthSlider value 150"), QStringLiteral("ok set")),
             QStringLiteral("ok set rightWidthSlider value"));
    const QStringList measuring = holdsOf(app, QStringLiteral("camera"));
    QVERIFY2(measuring.size() == 1 && measuring.constFirst().startsWith(QLatin1String("holds camera fence 1 mode 1 vertices 4 ")),
             qPrintable(measuring.join(u'\n')));
    const QString fence = measuring.constFirst().section(u' ', 8);
    QVERIFY2(fence != planted.section(u' ', 8) && fence.contains(QLatin1String("150,")), qPrintable(fence));
    // Unplugged: the fence stays in the camera, its measurement mode goes with the power.
    QCOMPARE(app.ask(QStringLiteral("unplug camera"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug camera"));
    QCOMPARE(holdsOf(app, QStringLiteral("camera")),
             QStringList{QStringLiteral("holds camera fence 1 mode 0 vertices 4 ") + fence});
    // Once the window knows it left, Cancel cannot put the fence back: the dialog says so, and Save leaves it.
    QStringList listed;
    QVERIFY2(app.waitForDevices(1, &listed), qPrintable(listed.join(u'\n')));
    QVERIFY(pressed(app, QStringLiteral("fencingCancelButton")));
    QVERIFY(norvatest::waitFor([&] {
        return app.text(QStringLiteral("cameraFencingDialog/deviceGoneText"))
               == QStringLiteral("visible Nothing was put back: Kato 280 is no longer connected.");
    }));
    QVERIFY(pressed(app, QStringLiteral("fencingSaveButton")));
    QVERIFY2(waitGone(app, QStringLiteral("cameraFencingDialog")), "the dialog stayed");
    // The same camera at another port holds it; another Kato 280 holds its own (none).
    QCOMPARE(app.ask(QStringLiteral("plug cameraMoved"), QStringLiteral("ok plug")), QStringLiteral("ok plug cameraMoved"));
    QCOMPARE(holdsOf(app, QStringLiteral("cameraMoved")),
             QStringList{QStringLiteral("holds cameraMoved fence 1 mode 0 vertices 4 ") + fence});
    QCOMPARE(app.ask(QStringLiteral("plug camera2"), QStringLiteral("ok plug")), QStringLiteral("ok plug camera2"));
    QCOMPARE(holdsOf(app, QStringLiteral("camera2")), QStringList{QStringLiteral("holds camera2 fence 0 mode 0 vertices 0")});

    // A bar's hostname written from the Settings tab: taken into its network settings beside the rest of them, and
    // kept across a replug; the other bar keeps its own.
    QCOMPARE(app.ask(QStringLiteral("select 01210000"), QStringLiteral("ok select")), QStringLiteral("ok select 01210000"));
    QVERIFY2(waitShown(app, QStringLiteral("hostname")), "no hostname");
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("hostname")) == u"visible alice-bar"; }),
             qPrintable(app.text(QStringLiteral("hostname"))));
    QCOMPARE(app.ask(QStringLiteral("focus hostname/field"), QStringLiteral("ok focus")), QStringLiteral("ok focus hostname/field"));
    QCOMPARE(app.ask(QStringLiteral("set hostname/field text \"\""), QStringLiteral("ok set")),
             QStringLiteral("ok set hostname/field text"));
    QCOMPARE(app.ask(QStringLiteral("type room7"), QStringLiteral("ok type")), QStringLiteral("ok type"));
    QCOMPARE(app.ask(QStringLiteral("key Return"), QStringLiteral("ok key")), QStringLiteral("ok key Return"));
    QVERIFY2(norvatest::waitFor([&] { return writesTo(app, QStringLiteral("barA")).size() == 1; }),
             qPrintable(writesTo(app, QStringLiteral("barA")).join(u'\n')));
    const QString written = writesTo(app, QStringLiteral("barA")).constFirst();
    QVERIFY2(written.startsWith(QLatin1String("write barA settings {\"msg\":{\"network\":{\"hostname\":\"room7\"}},")),
             qPrintable(written));
    QCOMPARE(app.ask(QStringLiteral("unplug barA"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug barA"));
    QCOMPARE(app.ask(QStringLiteral("plug barA"), QStringLiteral("ok plug")), QStringLiteral("ok plug barA"));
    QCOMPARE(app.ask(QStringLiteral("plug barB"), QStringLiteral("ok plug")), QStringLiteral("ok plug barB"));
    QJsonObject expected = networkedBarSettings(QStringLiteral("alice"));
    QJsonObject network = expected.value(QStringLiteral("network")).toObject();
    network.insert(QStringLiteral("hostname"), QStringLiteral("room7"));
    expected.insert(QStringLiteral("network"), network);
    const auto settingsOf = [&](const QString& name) {
        const QStringList held = holdsOf(app, name).filter(QStringLiteral(" settings "));
        return held.size() == 1 ? QJsonDocument::fromJson(held.constFirst().section(u' ', 3).toUtf8()).object()
                                : QJsonObject();
    };
    QCOMPARE(settingsOf(QStringLiteral("barA")), expected);
    QCOMPARE(settingsOf(QStringLiteral("barB")), networkedBarSettings(QStringLiteral("bob")));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
}

// A bar's update started again while it runs (the run's steps start updates at random): the second start is refused
// with words, and those words are its only outcome; the first goes on to its end. The run's end counts them so.
void TestEmulatedViewDevice::updateStartedAgainIsRefused()
{
    App app(windowMachine({}, {pairedBarEntry(QStringLiteral("bar"), QStringLiteral("QTX28A1"), QStringLiteral("2"),
                                              QStringLiteral("alice"))}));
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile bundle(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(bundle.open(QIODevice::WriteOnly) && bundle.write(testkit::exampleBundle().archive()) > 0);
    bundle.close();
    QVERIFY2(startListing(app, 1), qPrintable(app.errors().right(3000)));
    const QString id = app.devices().value(0).section(u' ', 0, 0);
    const QString start = QStringLiteral("update bar %1 %2").arg(id, bundle.fileName());
    QCOMPARE(app.ask(start, QStringLiteral("ok update")), QStringLiteral("ok update"));
    QCOMPARE(app.ask(start, QStringLiteral("ok update")), QStringLiteral("ok update"));
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(), QStringLiteral("update complete"));
    QCOMPARE(taken.filter(QRegularExpression(QStringLiteral("^update status .* wait for its end"))),
             QStringList{QStringLiteral("update status The firmware update of Sorel QTX 2800 is already running: wait "
                                        "for its end, then start the update again.")});
    QVERIFY(everyUpdateEnded(app.lines()));
    QVERIFY(!everyUpdateEnded(app.lines() << QStringLiteral("ok update")));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}

// A seeded random run of what users and devices do, the window under the sanitizers: after every step the program is
// alive with nothing for the sanitizers, no device took a write that no view opened for it asked for, and no two
// dialogs stood open at once; at the end every dialog closes through its own buttons, and the program ends as a user
// ends it, with 0 (viewdevicerun.h).
void TestEmulatedViewDevice::seededRun()
{
    bool ok = false;
    quint32 seed = qEnvironmentVariable("NORVA_VIEWDEVICE_SEED").toUInt(&ok);
    if (!ok)
        seed = 2;
    int steps = qEnvironmentVariableIntValue("NORVA_VIEWDEVICE_STEPS", &ok);
    if (!ok || steps <= 0)
        steps = 40;
    // Under an X server of its own (tests/testmain/xserver-run), with NORVA_VIEWDEVICE_REAL_INPUT=1: half the clicks
    // and keys through the X server's pointer and keyboard.
    const bool realInput = qEnvironmentVariableIntValue("NORVA_VIEWDEVICE_REAL_INPUT") == 1;
    qInfo("seed %u, %d steps%s", seed, steps, realInput ? ", real input" : "");
    App app(RandomRun::machine());
    // The program's logging rules for a look at what it did, beside its own (NORVA_VIEWDEVICE_LOG_RULES, in the
    // form of QT_LOGGING_RULES: "qml.warning=true;dvm_.info=true").
    if (const QString rules = qEnvironmentVariable("NORVA_VIEWDEVICE_LOG_RULES"); !rules.isEmpty())
        app.setEnvironment(QStringLiteral("QT_LOGGING_RULES"), rules);
    RandomRun run(seed, app);
    if (realInput) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || RealInput::tool().isEmpty())
            QFAIL("NORVA_VIEWDEVICE_REAL_INPUT needs an X server (tests/testmain/xserver-run) and xdotool");
        RealInput::prepare(app);
    }
    // A bar's update unpacks its bundle into the run's own folder.
    QVERIFY(QDir().mkpath(app.path(QStringLiteral("tmp"))));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile bundle(app.path(QStringLiteral("bar.pfa")));
    QVERIFY(bundle.open(QIODevice::WriteOnly) && bundle.write(testkit::exampleBundle().archive()) > 0);
    bundle.close();
    run.setFirmware(writeViewDeviceImage(app), bundle.fileName());
    QVERIFY2(startListing(app, 2), qPrintable(app.errors().right(3000)));
    QCOMPARE(app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")),
             QStringLiteral("ok watch popups"));
    if (realInput) {
        QVERIFY2(RealInput(app).activate(), "the window did not take the keyboard");
        run.useRealInput();
    }
    const auto failed = [&](const QString& where) {
        qWarning("%s", qPrintable(run.failure()));
        // The program's own log, for a look at what it did (NORVA_VIEWDEVICE_KEEP_LOG names a folder for it).
        if (const QString keep = qEnvironmentVariable("NORVA_VIEWDEVICE_KEEP_LOG"); !keep.isEmpty()) {
            QDir().mkpath(keep);
            const QString log = app.logFolder() + QStringLiteral("/ncc.log");
            const QString copy = QDir(keep).filePath(QStringLiteral("seed-%1-ncc.log").arg(seed));
            QFile::remove(copy);
            if (QFile::copy(log, copy))
                qWarning("the program's log: %s", qPrintable(copy));
        }
        QFAIL(qPrintable(QStringLiteral("seed %1, %2: see the steps above").arg(seed).arg(where)));
    };
    for (int step = 1; step <= steps; ++step) {
        if (!run.step(step))
            return failed(QStringLiteral("step %1").arg(step));
    }
    if (!run.closeEverything())
        return failed(QStringLiteral("at the end"));
    if (!run.endProgram())
        return failed(QStringLiteral("at the program's end"));
    if (qEnvironmentVariableIsSet("NORVA_VIEWDEVICE_TRAIL"))
        qInfo("%s", qPrintable(run.trail().join(u'\n')));
    if (!run.checkWritesAtEnd())
        return failed(QStringLiteral("after the end"));
}

// A long run by hand (NORVA_VIEWDEVICE_STEPS) outlasts Qt Test's watchdog of one test function (300 s unless
// QTEST_FUNCTION_TIMEOUT says otherwise): the watchdog is given at least a minute a step and ten more, a bound against
// a hang only.
static void allowTheStepsAsked()
{
    const qint64 steps = qMax(40, qEnvironmentVariableIntValue("NORVA_VIEWDEVICE_STEPS"));
    const qint64 needed = (steps * 60 + 600) * 1000;
    if (qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT") < needed)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(needed));
}

NORVA_TEST_MAIN_WRAPPER(TestEmulatedViewDevice, allowTheStepsAsked(); QTEST_QAPP_SETUP(QCoreApplication))
#include "tst_emulatedviewdevice.moc"
