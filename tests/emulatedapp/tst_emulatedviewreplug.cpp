// Each view that holds its device, end to end over norva-emulated-app (under the sanitizers in the suite's build):
// opened or given the keyboard for one device, that device unplugged and plugged in again at its port, moved to
// another port, or restarted by an update started elsewhere, and another device selected meanwhile; then each of
// the view's buttons and keys. Every device's writes and what it holds are read from the emulated machine afterwards
// and compared by content. Beside them: a double press and a quick second opener of every dialog (one modal dialog,
// one write), and the recovery dialog over the hold of a camera in its recovery mode.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"
#include "updatedevices.h"
#include "viewdevicerun.h"

#include <QCryptographicHash>

using namespace apptest;
using namespace viewrun;

namespace viewreplug {

const QByteArray kReplugImage = QByteArray("camera image 7.3 ").repeated(900);

// The fence the Kato 280 holds from the start, as the console's holds tells it (after its name): narrower near the
// camera than far from it.
const QString kPlantedFence = QStringLiteral("fence 1 mode 0 vertices 4 -120,40 120,40 200,350 -200,350");
// That fence as the fencing dialog shows it and Cancel puts it back: its depths, and its widths to either side as one
// width each (the dialog knows a fence by these four values).
const QString kCancelledFence = QStringLiteral("fence 1 mode 0 vertices 4 -200,40 200,40 200,350 -200,350");

// The machine: a Kato 280 with its fence on at port 1 (the same camera at port 3, unplugged), a second Kato 280 at
// port 4; a bar of two parts at port 2 (the same bar at port 7, unplugged), a second bar at port 5.
QJsonObject replugMachine()
{
    const QJsonObject away{{QStringLiteral("plugged"), false}};
    QJsonObject barAMoved = pairedBarEntry(QStringLiteral("barAMoved"), QStringLiteral("QTX28A1"), QStringLiteral("7"),
                                           QStringLiteral("alice"));
    barAMoved.insert(QStringLiteral("plugged"), false);
    QJsonObject barB = device(QStringLiteral("barB"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                              QStringLiteral("QTX28B1"), QStringLiteral("5"));
    barB.insert(QStringLiteral("settings"), networkedBarSettings(QStringLiteral("bob")));
    QJsonObject machine = windowMachine(
        {katoEntry(QStringLiteral("kato"), QStringLiteral("1"), {{QStringLiteral("fenceOn"), true}}),
         katoEntry(QStringLiteral("katoMoved"), QStringLiteral("3"), {{QStringLiteral("plugged"), false}}),
         katoEntry(QStringLiteral("kato2"), QStringLiteral("4"), {}, QStringLiteral("KT280B1"))},
        {pairedBarEntry(QStringLiteral("barA"), QStringLiteral("QTX28A1"), QStringLiteral("2"), QStringLiteral("alice")),
         barAMoved, barB},
        {{QStringLiteral("reportAtEnd"), true}});
    return machine;
}

const QStringList kAllDevices{QStringLiteral("kato"), QStringLiteral("katoMoved"), QStringLiteral("kato2"),
                              QStringLiteral("barA"), QStringLiteral("barAMoved"), QStringLiteral("barB")};
constexpr qsizetype kListed = 4;

// The device a view is for: its name in the scenario, its name at the other port, its id in the list at each.
struct Held
{
    QString name;
    QString moved;
    QString id;
    QString movedId;
};

const Held kKato{QStringLiteral("kato"), QStringLiteral("katoMoved"), QStringLiteral("01100000"),
                 QStringLiteral("01300000")};
const Held kBarA{QStringLiteral("barA"), QStringLiteral("barAMoved"), QStringLiteral("01210000"),
                 QStringLiteral("01710000")};

bool askedOk(App& app, const QString& command)
{
    const QString verb = command.section(u' ', 0, 0);
    return app.ask(command, QStringLiteral("ok ") + verb).startsWith(QStringLiteral("ok ") + verb);
}

bool listedCount(App& app, qsizetype count)
{
    QStringList devices;
    return app.waitForDevices(count, &devices);
}

// The lines of the end's report (reportAtEnd) that start with `prefix` and the device's name.
QStringList reportOf(const QStringList& lines, const QString& prefix, const QString& name)
{
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(prefix + name + u' ') || line.startsWith(prefix + name + u'/'))
            found.append(line);
    }
    return found;
}

// A bar's settings as the console's holds tells them; empty when none.
QJsonObject heldSettings(App& app, const QString& name)
{
    const QStringList held = holdsOf(app, name).filter(QStringLiteral(" settings "));
    return held.size() == 1 ? QJsonDocument::fromJson(held.constFirst().section(u' ', 3).toUtf8()).object()
                            : QJsonObject();
}

// The fence a camera holds, after its name; "" when none.
QString heldFence(App& app, const QString& name)
{
    const QStringList held = holdsOf(app, name).filter(QStringLiteral(" fence "));
    return held.size() == 1 ? held.constFirst().section(u' ', 2) : QString();
}

// The bar's settings as planted, with `network` members changed.
QJsonObject barSettingsWith(const QString& identity, const QJsonObject& network)
{
    QJsonObject settings = networkedBarSettings(identity);
    QJsonObject section = settings.value(QStringLiteral("network")).toObject();
    for (auto it = network.begin(); it != network.end(); ++it)
        section.insert(it.key(), it.value());
    settings.insert(QStringLiteral("network"), section);
    return settings;
}

// What happens to the device while its view stands: "replug" (unplugged, the window turning to another device, and
// plugged in again at its port), "moved" (plugged in again at another port), "restart" (an update started elsewhere,
// as the Configuration window's Firmware tab starts one, restarts it), "other" (another device selected; the view
// non-modal). The held device's name where it is now in `where`.
void happen(App& app, const QString& event, const Held& held, const QString& firmware, QString* where)
{
    *where = held.name;
    if (event == QLatin1String("other")) {
        const QString other = held.name == kKato.name ? QStringLiteral("01400000") : QStringLiteral("01500000");
        QVERIFY(askedOk(app, QStringLiteral("select ") + other));
        QCOMPARE(app.ask(QStringLiteral("selected"), QStringLiteral("selected ")), QStringLiteral("selected ") + other);
        return;
    }
    if (event == QLatin1String("restart")) {
        QVERIFY(askedOk(app, QStringLiteral("update camera %1 %2").arg(held.id, firmware)));
        QString outcome;
        QVERIFY2(norvatest::waitFor([&] {
                     const QStringList ends = app.lines().filter(QRegularExpression(QStringLiteral("^update (complete|failed)")));
                     outcome = ends.isEmpty() ? QString() : ends.constLast();
                     return !app.isRunning() || !outcome.isEmpty();
                 }),
                 qPrintable(app.currentErrors().right(3000)));
        QCOMPARE(outcome, QStringLiteral("update complete"));
        QVERIFY(listedCount(app, kListed));
        return;
    }
    QVERIFY(askedOk(app, QStringLiteral("unplug ") + held.name));
    QVERIFY(listedCount(app, kListed - 1));
    if (event == QLatin1String("moved"))
        *where = held.moved;
    QVERIFY(askedOk(app, QStringLiteral("plug ") + *where));
    QVERIFY(listedCount(app, kListed));
}

// The devices beside `mine` (both of its names) took no write.
void nothingBeside(const QStringList& lines, const Held& mine)
{
    for (const QString& name : kAllDevices) {
        if (name == mine.name || name == mine.moved)
            continue;
        const QStringList writes = reportOf(lines, QStringLiteral("write "), name);
        QVERIFY2(writes.isEmpty(), qPrintable(writes.join(u'\n')));
    }
}

// The writes `mine` took at both of its ports (its name in each taken out), in order.
QStringList writesOfHeld(const QStringList& lines, const Held& mine)
{
    QStringList writes;
    for (const QString& name : {mine.name, mine.moved}) {
        for (QString line : reportOf(lines, QStringLiteral("write "), name)) {
            // A bar's message carries its sequence number and the protocol's version beside what it sets.
            line.remove(QRegularExpression(QStringLiteral(",\"(seq|ver)\":(\\d+|\"[^\"]*\")")));
            writes.append(line.remove(0, 7 + name.size()));
        }
    }
    return writes;
}

// The program ended as a user ends it; nothing for the sanitizers.
void endProgram(App& app)
{
    QVERIFY(askedOk(app, QStringLiteral("quit")));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(sanitizerReport(app).isEmpty(), qPrintable(sanitizerReport(app)));
}

QString writeReplugImage(App& app)
{
    QFile firmware(app.path(QStringLiteral("camera.bin")));
    if (!firmware.open(QIODevice::WriteOnly) || firmware.write(kReplugImage) != kReplugImage.size())
        return QString();
    return firmware.fileName();
}

bool startReplugWindow(App& app)
{
    app.start({});
    return app.waitFor(QStringLiteral("ready")) && listedCount(app, kListed)
           && app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")) == QStringLiteral("ok watch popups");
}

class TestEmulatedViewReplug : public QObject
{
    Q_OBJECT

private slots:
    void heldDialog_data();
    void heldDialog();
    void heldField_data();
    void heldField();
    void fieldGivenTheKeyboardForAMoment();
    void oneDialogPerOpening_data();
    void oneDialogPerOpening();
    void recoveryDialogHoldsItsCamera();
};

void TestEmulatedViewReplug::heldDialog_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("ending"); // "do" (Save, OK, Start), "cancel" (Cancel, Close) or "escape"
    const QStringList cameraViews{QStringLiteral("fencing"), QStringLiteral("preset"), QStringLiteral("microphone"),
                                  QStringLiteral("reset"), QStringLiteral("firmware")};
    for (const QString& view : cameraViews + QStringList{QStringLiteral("802.1X")}) {
        for (const QString& event : {QStringLiteral("replug"), QStringLiteral("moved"), QStringLiteral("restart")}) {
            if (event == QLatin1String("restart") && !cameraViews.contains(view))
                continue;
            // The firmware dialog's own device updated elsewhere: the update's end is the dialog's, and ends it.
            if (event == QLatin1String("restart") && view == QLatin1String("firmware")) {
                QTest::addRow("firmware, restart, ended by it") << view << event << QStringLiteral("ended");
                continue;
            }
            for (const QString& ending : {QStringLiteral("do"), QStringLiteral("cancel"), QStringLiteral("escape")})
                QTest::addRow("%s, %s, %s", qPrintable(view), qPrintable(event), qPrintable(ending))
                    << view << event << ending;
        }
    }
}

// A dialog open for its device while that device is away and back (at its port or another) or restarts: once back,
// the dialog's action goes to it, and Cancel puts back what it had when the dialog opened; no other device takes
// anything.
void TestEmulatedViewReplug::heldDialog()
{
    QFETCH(QString, view);
    QFETCH(QString, event);
    QFETCH(QString, ending);
    App app(replugMachine());
    const QString firmware = writeReplugImage(app);
    QVERIFY(!firmware.isEmpty());
    QVERIFY2(startReplugWindow(app), qPrintable(app.errors().right(3000)));
    const bool bar = view == QLatin1String("802.1X");
    const Held mine = bar ? kBarA : kKato;
    QVERIFY(askedOk(app, QStringLiteral("select ") + mine.id));

    // Opened, and edited where the dialog edits.
    QString dialog;
    QString doButton;
    QString cancelButton;
    if (view == QLatin1String("fencing")) {
        dialog = QStringLiteral("cameraFencingDialog");
        doButton = QStringLiteral("press fencingSaveButton");
        cancelButton = QStringLiteral("press fencingCancelButton");
        QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
        QVERIFY(waitShown(app, QStringLiteral("fencingConfigurationButton")));
        QVERIFY(pressed(app, QStringLiteral("fencingConfigurationButton")));
        QVERIFY(waitShown(app, dialog));
        QVERIFY(askedOk(app, QStringLiteral("set rightWidthSlider value 150")));
    } else if (view == QLatin1String("802.1X")) {
        dialog = QStringLiteral("settings802_1xForm");
        doButton = QStringLiteral("press authSaveButton");
        cancelButton = QStringLiteral("press authCancelButton");
        QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
        QVERIFY(waitShown(app, QStringLiteral("authConfigurationButton")));
        QVERIFY(pressed(app, QStringLiteral("authConfigurationButton")));
        QVERIFY(waitShown(app, dialog));
        QVERIFY(askedOk(app, QStringLiteral("set identityField text carol")));
    } else if (view == QLatin1String("preset")) {
        dialog = QStringLiteral("savePresetDialog");
        doButton = QStringLiteral("press presetSaveButton");
        cancelButton = QStringLiteral("click savePresetDialog Cancel");
        QVERIFY(norvatest::waitFor([&] { return usable(app, QStringLiteral("saveAsPresetButton")); }));
        QVERIFY(pressed(app, QStringLiteral("saveAsPresetButton")));
        QVERIFY(waitShown(app, dialog));
    } else if (view == QLatin1String("microphone") || view == QLatin1String("reset")) {
        dialog = QStringLiteral("confirmationDialog");
        doButton = QStringLiteral("press confirmationOkButton");
        cancelButton = QStringLiteral("click confirmationDialog Cancel");
        QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
        const QString opener = view == QLatin1String("reset") ? QStringLiteral("press resetFactoryButton")
                                                              : QStringLiteral("toggle microphoneSwitch");
        QVERIFY(norvatest::waitFor([&] { return askedOk(app, opener); }));
        QVERIFY(waitShown(app, dialog));
    } else {
        dialog = QStringLiteral("diagnosticFwUpgradeDialog");
        doButton = QStringLiteral("press diagnosticFwUpgradeDialog/fwStartButton");
        cancelButton = QStringLiteral("press diagnosticFwUpgradeDialog/fwCloseButton");
        QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
        QVERIFY(waitShown(app, QStringLiteral("upgradeFirmwareButton")));
        QVERIFY(pressed(app, QStringLiteral("upgradeFirmwareButton")));
        QVERIFY(waitShown(app, dialog));
        QVERIFY(askedOk(app, QStringLiteral("choose ") + firmware));
    }
    QString where;
    happen(app, event, mine, firmware, &where);
    if (QTest::currentTestFailed())
        return;
    if (ending == QLatin1String("ended")) {
        QVERIFY2(norvatest::waitFor([&] {
                     return !app.isRunning() || app.text(QStringLiteral("stateLabel")).startsWith(u"visible Update");
                 }),
                 qPrintable(app.currentErrors().right(3000)));
        QVERIFY(app.text(QStringLiteral("msgLabel")).startsWith(u"visible Camera update completed in "));
        QVERIFY(waitHidden(app, dialog));
        QVERIFY(askedOk(app, QStringLiteral("click fwUpgradeStatusDialog OK")));
        QVERIFY(waitHidden(app, QStringLiteral("stateLabel")));
        QCOMPARE(twoModalDialogs(app.lines()), QString());
        endProgram(app);
        nothingBeside(app.lines(), mine);
        return;
    }
    // Back as itself: the dialog stands, and says nothing of its device. A dialog that is a popup is still one of the
    // window's popups.
    QVERIFY2(app.text(dialog).startsWith(u"visible"), "the dialog closed by itself");
    QVERIFY2(waitHidden(app, dialog + QStringLiteral("/deviceGoneText")),
             qPrintable(app.text(dialog + QStringLiteral("/deviceGoneText"))));
    if (!app.lines().filter(QRegularExpression(QStringLiteral("^popups .*\\b%1\\b").arg(dialog))).isEmpty()) {
        app.send(QStringLiteral("popups"));
        QStringList popups;
        QVERIFY(app.waitFor(QStringLiteral("end popups"), &popups));
        QVERIFY2(!popups.filter(QRegularExpression(QStringLiteral("^popup %1 ").arg(dialog))).isEmpty(),
                 qPrintable(popups.join(u'\n')));
    }
    if (view == QLatin1String("firmware")) {
        // It names its own device, whatever the window shows.
        QCOMPARE(app.text(dialog + QStringLiteral("/deviceInfoName")), QStringLiteral("visible Kato 280"));
        QVERIFY2(norvatest::waitFor([&] { return usable(app, dialog + QStringLiteral("/fwStartButton")); }),
                 qPrintable(app.text(QStringLiteral("stateLabel")) + u'\n' + app.text(dialog + QStringLiteral("/fwStatusLine"))
                            + u'\n' + app.text(dialog + QStringLiteral("/fwTargetFileName")) + u'\n' + app.text(dialog)));
    }
    if (ending == QLatin1String("escape")) {
        QVERIFY(askedOk(app, QStringLiteral("key Escape")));
        if (view == QLatin1String("firmware")) {
            // The firmware dialog closes by its Close only.
            QVERIFY(app.text(dialog).startsWith(u"visible"));
            QVERIFY(askedOk(app, cancelButton));
        }
    } else
        QVERIFY(askedOk(app, ending == QLatin1String("do") ? doButton : cancelButton));
    const bool done = ending == QLatin1String("do");
    if (view == QLatin1String("firmware") && done) {
        // The update's end, shown over whatever the window shows.
        QVERIFY2(norvatest::waitFor([&] {
                     return !app.isRunning()
                            || app.text(QStringLiteral("stateLabel")).startsWith(u"visible Update")
                            || app.text(QStringLiteral("stateLabel")).startsWith(u"visible Camera update");
                 }),
                 qPrintable(app.currentErrors().right(3000)));
        QCOMPARE(app.text(QStringLiteral("stateLabel")), QStringLiteral("visible Update complete"));
        QVERIFY2(app.text(QStringLiteral("msgLabel")).startsWith(u"visible Camera update completed in "),
                 qPrintable(app.text(QStringLiteral("msgLabel"))));
        QVERIFY(askedOk(app, QStringLiteral("click fwUpgradeStatusDialog OK")));
    } else if (view == QLatin1String("microphone") && done) {
        // The camera restarts with its new setting; back, the window lists it again.
        QVERIFY(listedCount(app, kListed));
    }
    QVERIFY2(waitHidden(app, dialog), qPrintable(app.text(dialog + QStringLiteral("/deviceGoneText"))));
    QCOMPARE(twoModalDialogs(app.lines()), QString());

    // What the devices hold now.
    if (view == QLatin1String("fencing")) {
        const QString fence = heldFence(app, where);
        if (done) {
            QVERIFY2(fence.startsWith(QLatin1String("fence 1 mode 0 vertices 4 ")) && fence.contains(QLatin1String("150,"))
                         && fence != kPlantedFence,
                     qPrintable(fence));
        } else {
            QCOMPARE(fence, kCancelledFence);
        }
    } else if (bar) {
        QCOMPARE(heldSettings(app, where),
                 done ? barSettingsWith(QStringLiteral("alice"), {{QStringLiteral("auth_identity"), QStringLiteral("carol")},
                                                                  {QStringLiteral("auth_root_cert"), QString()},
                                                                  {QStringLiteral("auth_client_cert"), QString()}})
                      : networkedBarSettings(QStringLiteral("alice")));
    }
    QCOMPARE(heldSettings(app, QStringLiteral("barB")), networkedBarSettings(QStringLiteral("bob")));
    QCOMPARE(heldFence(app, QStringLiteral("kato2")), QStringLiteral("fence 0 mode 0 vertices 0"));
    endProgram(app);
    const QStringList lines = app.lines();
    nothingBeside(lines, mine);
    // What the held device took, by content.
    const QStringList writes = writesOfHeld(lines, mine);
    if (view == QLatin1String("preset")) {
        QCOMPARE(writes.filter(QStringLiteral("setting 209c")),
                 done ? QStringList{QStringLiteral("setting 209c 00")} : QStringList{});
    } else if (view == QLatin1String("microphone")) {
        QCOMPARE(writes.filter(QStringLiteral("microphone ")),
                 done ? QStringList{QStringLiteral("microphone 2016 00")} : QStringList{});
    } else if (view == QLatin1String("reset")) {
        QCOMPARE(writes.filter(QStringLiteral("reset ")),
                 (done ? QStringList{QStringLiteral("reset 2498 01"), QStringLiteral("reset 20a0")} : QStringList{}));
    } else if (bar) {
        QCOMPARE(writes.size(), done ? 1 : 0);
    } else if (view == QLatin1String("firmware")) {
        // The image the dialog sent, on top of the restart's own.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(kReplugImage, QCryptographicHash::Sha256).toHex());
        const QStringList installs = reportOf(lines, QStringLiteral("device "), where);
        QVERIFY2(installs.size() == 1
                     && installs.constFirst().contains(QStringLiteral(" installs %1 image %2")
                                                           .arg((event == QLatin1String("restart") ? 1 : 0) + (done ? 1 : 0))
                                                           .arg(done || event == QLatin1String("restart") ? sha : QStringLiteral("-"))),
                 qPrintable(installs.join(u'\n')));
    }
}

void TestEmulatedViewReplug::heldField_data()
{
    QTest::addColumn<QString>("field");  // the Settings tab's row
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("ending"); // the key pressed after it
    for (const QString& event : {QStringLiteral("replug"), QStringLiteral("moved"), QStringLiteral("other")}) {
        for (const QString& field : {QStringLiteral("hostname"), QStringLiteral("controlPassword")}) {
            for (const QString& ending : {QStringLiteral("Return"), QStringLiteral("Tab"), QStringLiteral("Escape")})
                QTest::addRow("%s, %s, %s", qPrintable(field), qPrintable(event), qPrintable(ending))
                    << field << event << ending;
        }
        QTest::addRow("SSH switch, %s", qPrintable(event)) << QStringLiteral("sshSwitch") << event << QString();
    }
}

// A field of the Settings tab given the keyboard and typed in for a bar (or the IP group changed), and the bar away
// and back, moved, or another device selected meanwhile: the edit ends for the bar it was begun for, never for
// another; where its bar was away as it ended, nothing is written and the window says it was not saved; a Save
// with its bar back writes to it. Then each way of ending the edit.
void TestEmulatedViewReplug::heldField()
{
    QFETCH(QString, field);
    QFETCH(QString, event);
    QFETCH(QString, ending);
    App app(replugMachine());
    QVERIFY2(startReplugWindow(app), qPrintable(app.errors().right(3000)));
    const Held mine = kBarA;
    QVERIFY(askedOk(app, QStringLiteral("select ") + mine.id));
    QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
    QVERIFY(waitShown(app, QStringLiteral("hostname")));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("hostname")) == u"visible alice-bar"; }),
             qPrintable(app.text(QStringLiteral("hostname"))));
    const bool toggled = field == QLatin1String("sshSwitch");
    const QString title = field == QLatin1String("hostname") ? QStringLiteral("Hostname") : QStringLiteral("Password");
    if (toggled) {
        // A switch writes at once, to the bar shown; the event comes after.
        QVERIFY(askedOk(app, QStringLiteral("toggle sshSwitch")));
    } else {
        QVERIFY(askedOk(app, QStringLiteral("focus %1/field").arg(field)));
        QVERIFY(askedOk(app, QStringLiteral("set %1/field text \"\"").arg(field)));
        QVERIFY(askedOk(app, QStringLiteral("type room7")));
    }
    QVERIFY(askedOk(app, QStringLiteral("watch notificationMessage")));
    QString where;
    happen(app, event, mine, QString(), &where);
    if (QTest::currentTestFailed())
        return;
    // The edit has ended with the event: the keys after it reach no edit of the bar's.
    if (!toggled)
        QVERIFY(askedOk(app, QStringLiteral("key ") + ending));
    QCOMPARE(twoModalDialogs(app.lines()), QString());
    QCOMPARE(heldSettings(app, QStringLiteral("barB")), networkedBarSettings(QStringLiteral("bob")));
    const QJsonObject held = heldSettings(app, where);
    endProgram(app);
    const QStringList lines = app.lines();
    nothingBeside(lines, mine);
    const QStringList writes = writesOfHeld(lines, mine);
    if (toggled) {
        QCOMPARE(writes, QStringList{QStringLiteral("settings {\"msg\":{\"network\":{\"ssh\":false}},\"type\":\"set\"}")});
        QCOMPARE(held, barSettingsWith(QStringLiteral("alice"), {{QStringLiteral("ssh"), false}}));
        return;
    }
    if (event == QLatin1String("other")) {
        // The window turned to another device: the edit ended there and then, for the bar it was begun for.
        const QString section = field == QLatin1String("hostname") ? QStringLiteral("network") : QStringLiteral("control");
        const QString key = field == QLatin1String("hostname") ? QStringLiteral("hostname") : QStringLiteral("password");
        QCOMPARE(writes, QStringList{QStringLiteral("settings {\"msg\":{\"%1\":{\"%2\":\"room7\"}},\"type\":\"set\"}")
                                         .arg(section, key)});
        QJsonObject expected = networkedBarSettings(QStringLiteral("alice"));
        QJsonObject changed = expected.value(section).toObject();
        changed.insert(key, QStringLiteral("room7"));
        expected.insert(section, changed);
        QCOMPARE(held, expected);
        return;
    }
    // Away as the edit ended: nothing reached the bar or another device, and the window said that it was not saved.
    QCOMPARE(writes, QStringList());
    QCOMPARE(held, networkedBarSettings(QStringLiteral("alice")));
    const QString told = QStringLiteral("watch notificationMessage visible %1 was not saved: Sorel QTX 2800 is no longer "
                                        "connected.").arg(title);
    QVERIFY2(lines.contains(told), qPrintable(lines.filter(QStringLiteral("watch notificationMessage")).join(u'\n')));
}

// A field that takes the keyboard and loses it again before it is told so: another field's edit, ended by the click
// into it, is written, and the list is disabled while that write is pending. The field began no edit: it writes
// nothing, to no device, whatever its last edit was for.
void TestEmulatedViewReplug::fieldGivenTheKeyboardForAMoment()
{
    App app(replugMachine());
    QVERIFY2(startReplugWindow(app), qPrintable(app.errors().right(3000)));
    // barA's hostname edited, and left.
    QVERIFY(askedOk(app, QStringLiteral("select ") + kBarA.id));
    QVERIFY(pressed(app, QStringLiteral("settingsTabButton")));
    QVERIFY(waitShown(app, QStringLiteral("hostname")));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("hostname")) == u"visible alice-bar"; }),
             qPrintable(app.text(QStringLiteral("hostname"))));
    QVERIFY(askedOk(app, QStringLiteral("focus hostname/field")));
    QVERIFY(askedOk(app, QStringLiteral("set hostname/field text \"\"")));
    QVERIFY(askedOk(app, QStringLiteral("type room7")));
    QVERIFY(askedOk(app, QStringLiteral("key Tab")));
    // barB shown, its control password typed, then a click into the Hostname field.
    QVERIFY(askedOk(app, QStringLiteral("select 01500000")));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("hostname")) == u"visible bob-bar"; }),
             qPrintable(app.text(QStringLiteral("hostname"))));
    QVERIFY(askedOk(app, QStringLiteral("focus controlPassword/field")));
    QVERIFY(askedOk(app, QStringLiteral("type pw1")));
    QVERIFY(askedOk(app, QStringLiteral("focus hostname/field")));
    QVERIFY2(norvatest::waitFor([&] {
                 return heldSettings(app, QStringLiteral("barB"))
                            .value(QStringLiteral("control")).toObject().value(QStringLiteral("password"))
                        == QStringLiteral("pw1");
             }),
             "barB did not take its password");
    QCOMPARE(heldSettings(app, QStringLiteral("barA")),
             barSettingsWith(QStringLiteral("alice"), {{QStringLiteral("hostname"), QStringLiteral("room7")}}));
    endProgram(app);
    const QStringList lines = app.lines();
    QCOMPARE(writesOfHeld(lines, kBarA),
             QStringList{QStringLiteral("settings {\"msg\":{\"network\":{\"hostname\":\"room7\"}},\"type\":\"set\"}")});
    QStringList barB = reportOf(lines, QStringLiteral("write "), QStringLiteral("barB"));
    barB.replaceInStrings(QRegularExpression(QStringLiteral(",\"(seq|ver)\":(\\d+|\"[^\"]*\")")), QString());
    QCOMPARE(barB, QStringList{QStringLiteral("write barB settings {\"msg\":{\"control\":{\"password\":\"pw1\"}},"
                                              "\"type\":\"set\"}")});
}

void TestEmulatedViewReplug::oneDialogPerOpening_data()
{
    QTest::addColumn<QString>("selectId");     // the device shown first; "" for any
    QTest::addColumn<QStringList>("before");   // what leads to the opener
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("finish");   // what ends the dialog, its one action
    QTest::addColumn<QString>("writer");       // the device whose writes are counted; "" for none
    QTest::addColumn<QString>("written");      // the write its action makes, once (a prefix of it)
    const QStringList settings{QStringLiteral("press settingsTabButton")};
    struct Opening
    {
        const char* name;
        QString selectId;
        QStringList before;
        QString opener;
        QString dialog;
        QStringList finish;
        QString writer;
        QString written;
    };
    const QList<Opening> openings{
        {"fencing", kKato.id, settings, QStringLiteral("press fencingConfigurationButton"),
         QStringLiteral("cameraFencingDialog"),
         {QStringLiteral("set rightWidthSlider value 150"), QStringLiteral("press fencingSaveButton")}, QString(), QString()},
        {"802.1X", kBarA.id, settings, QStringLiteral("press authConfigurationButton"), QStringLiteral("settings802_1xForm"),
         {QStringLiteral("set identityField text carol"), QStringLiteral("press authSaveButton")}, kBarA.name,
         QStringLiteral("settings {\"msg\":{\"network\":{")},
        {"firmware", kKato.id, settings, QStringLiteral("press upgradeFirmwareButton"),
         QStringLiteral("diagnosticFwUpgradeDialog"), {QStringLiteral("press diagnosticFwUpgradeDialog/fwCloseButton")},
         QString(), QString()},
        {"preset save", kKato.id, {}, QStringLiteral("press saveAsPresetButton"), QStringLiteral("savePresetDialog"),
         {QStringLiteral("press presetSaveButton")}, kKato.name, QStringLiteral("setting 209c 00")},
        {"microphone question", kKato.id, settings, QStringLiteral("toggle microphoneSwitch"),
         QStringLiteral("confirmationDialog"), {QStringLiteral("press confirmationOkButton")}, kKato.name,
         QStringLiteral("microphone 2016 ")},
        {"reset question", kKato.id, settings, QStringLiteral("press resetFactoryButton"),
         QStringLiteral("confirmationDialog"), {QStringLiteral("press confirmationOkButton")}, kKato.name,
         QStringLiteral("reset 20a0")},
        {"About", QString(), {}, QStringLiteral("tray About"), QStringLiteral("aboutDialog"),
         {QStringLiteral("click aboutDialog OK")}, QString(), QString()},
        {"About from the menu", QString(), {}, QStringLiteral("press aboutMenuItem"), QStringLiteral("aboutDialog"),
         {QStringLiteral("click aboutDialog OK")}, QString(), QString()},
    };
    for (const Opening& opening : openings) {
        // A double click: the opener twice at once.
        QTest::addRow("%s, twice", opening.name) << opening.selectId << opening.before << opening.opener << opening.dialog
                                                << opening.finish << opening.writer << opening.written;
        // A second opener right after: the tray's About, which stands beside every window.
        if (opening.opener != QLatin1String("tray About"))
            QTest::addRow("%s, then the tray's About", opening.name)
                << opening.selectId << opening.before << opening.opener + QStringLiteral("|tray About") << opening.dialog
                << opening.finish << opening.writer << opening.written;
    }
}

// A dialog's opener pressed twice at once (a double click), or another opener right after it: one modal dialog at a
// time, whatever the timing; the dialog's action, done once, writes once and leaves no dialog behind.
void TestEmulatedViewReplug::oneDialogPerOpening()
{
    QFETCH(QString, selectId);
    QFETCH(QStringList, before);
    QFETCH(QString, opener);
    QFETCH(QString, dialog);
    QFETCH(QStringList, finish);
    QFETCH(QString, writer);
    QFETCH(QString, written);
    App app(replugMachine());
    QVERIFY2(startReplugWindow(app), qPrintable(app.errors().right(3000)));
    if (!selectId.isEmpty())
        QVERIFY(askedOk(app, QStringLiteral("select ") + selectId));
    for (const QString& command : before)
        QVERIFY(askedOk(app, command));
    QStringList openers = opener.split(u'|');
    const QString first = openers.constFirst();
    if (openers.size() == 1)
        openers.append(first);
    // Enabled once the device has told its state.
    const QString firstVerb = first.section(u' ', 0, 0);
    QVERIFY(norvatest::waitFor([&] {
        return app.ask(QStringLiteral("state ") + first.section(u' ', 1), QStringLiteral("state ")).endsWith(u" enabled")
               || firstVerb == QLatin1String("tray") || first.contains(QLatin1String("MenuItem"));
    }));
    // Both at once: the second reaches the program before it has answered the first.
    for (const QString& command : openers)
        app.send(command);
    for (const QString& command : openers) {
        const QString verb = command.section(u' ', 0, 0);
        QVERIFY(app.waitForAny({QStringLiteral("ok ") + verb, QStringLiteral("error ") + verb}));
    }
    QVERIFY2(waitShown(app, dialog), qPrintable(app.currentErrors().right(3000)));
    for (const QString& command : finish)
        QVERIFY2(askedOk(app, command), qPrintable(command));
    // Once its one action has run, the window stands with no dialog (one asked later, the About, may show then:
    // it is closed as a user closes it).
    QVERIFY2(waitHidden(app, dialog), "the dialog stayed after its action");
    if (openers.constLast() == QLatin1String("tray About") && first != QLatin1String("tray About")) {
        if (waitShown(app, QStringLiteral("aboutDialog")))
            QVERIFY(askedOk(app, QStringLiteral("click aboutDialog OK")));
    }
    QStringList shown;
    QVERIFY(norvatest::waitFor([&] {
        shown = modalDialogsOf(app.lines().filter(QStringLiteral("popups ")).constLast());
        return shown.isEmpty();
    }));
    QCOMPARE(twoModalDialogs(app.lines()), QString());
    endProgram(app);
    if (!writer.isEmpty()) {
        Held held = writer == kKato.name ? kKato : kBarA;
        const QStringList writes = writesOfHeld(app.lines(), held);
        QStringList actions;
        for (const QString& write : writes) {
            if (write.startsWith(written))
                actions.append(write);
        }
        QCOMPARE(actions.size(), 1);
    }
}

// A Kato 280 in its recovery mode, plugged before the window starts: shown, the window opens its recovery dialog over
// it by itself; the dialog holds that camera as it is listed, in its recovery mode, and offers Browse; its device is
// here, and the dialog says nothing of it being away. Unplugged and plugged in again, it is the dialog's again.
void TestEmulatedViewReplug::recoveryDialogHoldsItsCamera()
{
    QJsonObject recovery = device(QStringLiteral("recovery"), QStringLiteral("7c1a"), QStringLiteral("4078"),
                                  QStringLiteral("KT280A1"), QStringLiteral("1"));
    recovery.insert(QStringLiteral("hidOnly"), true);
    App app(windowMachine({recovery}, {}, {{QStringLiteral("reportAtEnd"), true}}));
    app.start({});
    QVERIFY(app.waitFor(QStringLiteral("ready")));
    QVERIFY(listedCount(app, 1));
    QCOMPARE(app.ask(QStringLiteral("watch popups"), QStringLiteral("ok watch popups")), QStringLiteral("ok watch popups"));
    QVERIFY2(waitShown(app, QStringLiteral("fwUpgradeDialog")), qPrintable(app.currentErrors().right(3000)));
    const auto heldAsHere = [&] {
        QVERIFY2(norvatest::waitFor([&] { return usable(app, QStringLiteral("fwUpgradeDialog/fwBrowseButton")); }),
                 qPrintable(app.text(QStringLiteral("fwUpgradeDialog/deviceGoneText"))));
        QCOMPARE(app.text(QStringLiteral("fwUpgradeDialog/deviceGoneText")), QStringLiteral("hidden "));
    };
    heldAsHere();
    if (QTest::currentTestFailed())
        return;
    // Away, the dialog says so; back at its port in its recovery mode, it is the dialog's again.
    QVERIFY(askedOk(app, QStringLiteral("unplug recovery")));
    QVERIFY(listedCount(app, 0));
    QVERIFY(norvatest::waitFor([&] {
        return app.text(QStringLiteral("fwUpgradeDialog/deviceGoneText")).endsWith(u" is no longer connected.");
    }));
    QVERIFY(!usable(app, QStringLiteral("fwUpgradeDialog/fwBrowseButton")));
    QVERIFY(askedOk(app, QStringLiteral("plug recovery")));
    QVERIFY(listedCount(app, 1));
    heldAsHere();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(twoModalDialogs(app.lines()), QString());
    endProgram(app);
}

} // namespace viewreplug

using viewreplug::TestEmulatedViewReplug;
NORVA_TEST_MAIN(TestEmulatedViewReplug)
#include "tst_emulatedviewreplug.moc"
