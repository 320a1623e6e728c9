// Devices that report one serial number, end to end over norva-emulated-app: two cameras of one product, or two bars
// of two parts whose parts all report one, at ports side by side or behind one hub, and a camera beside a bar whose
// camera part reports the camera's serial number. The one chosen is updated (on the command line by its id, in the
// window's firmware dialog over it, from the Firmware tab: through the manager as its picker does, or as a person
// chooses its entry in the Configuration window's picker and presses the block's start) and takes the whole update;
// the other takes nothing. A chosen camera that stays away after its install is told as not back, at its own port,
// never as the other one. A bar's camera part updated as a camera, back within or past the bound of its return, is
// told back with its new version. A picker's entry means the device it was listed for while its list stays shown: a
// device unplugged beside it, another plugged in at its port, the device itself moved to another port.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QRegularExpression>

#include <functional>

using namespace apptest;

namespace {

const QByteArray kOneSerialImage = QByteArray("camera image 7.3 ").repeated(900);
// The camera image of the example bundle.
const QByteArray kOneSerialBundleImage = QByteArray("camera image, wide lens ").repeated(170);

QString oneSerialSha(const QByteArray& bytes)
{
    return QString::fromLatin1(testkit::sha256Hex(bytes));
}

// A bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind its pairing hub at `location`, both parts reporting
// `serial`.
QJsonObject oneSerialSorel(const QString& name, const QString& serial, const QString& location)
{
    QJsonObject bar = device(name, QStringLiteral("7c1a"), QStringLiteral("4074"), serial, location);
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), serial}});
    return bar;
}

// The machine of `devices`: "cameras side by side" (camA at root port 1, camB at root port 3), "cameras behind a hub"
// (camA at port 1, camB at port 2 of the hub on root port 4), "camera and bar" (the camera at root port 1, the bar of
// two parts behind its pairing hub on root port 2), "bars side by side" (barA at root port 2, barB at root port 4),
// "bars behind a hub" (barA at port 1, barB at port 2 of the hub on root port 5); every part reports one serial
// number. `away` names the camera that stays away after its install.
QJsonObject oneSerialMachine(const QString& devices, const QString& away)
{
    const auto kato = [&](const QString& name, const QString& serial, const QString& location) {
        QJsonObject camera = device(name, QStringLiteral("7c1a"), QStringLiteral("407b"), serial, location);
        camera.insert(QStringLiteral("staysAwayAfterRestart"), name == away);
        return camera;
    };
    QJsonObject machine;
    if (devices == QLatin1String("camera and bar")) {
        machine = scenario({kato(QStringLiteral("camera"), QStringLiteral("QTX28B1"), QStringLiteral("1"))},
                           {oneSerialSorel(QStringLiteral("bar"), QStringLiteral("QTX28B1"), QStringLiteral("2"))});
    } else if (devices.startsWith(QLatin1String("bars"))) {
        const bool hub = devices == QLatin1String("bars behind a hub");
        machine = scenario({}, {oneSerialSorel(QStringLiteral("barA"), QStringLiteral("QTX28B1"),
                                               hub ? QStringLiteral("5.1") : QStringLiteral("2")),
                                oneSerialSorel(QStringLiteral("barB"), QStringLiteral("QTX28B1"),
                                               hub ? QStringLiteral("5.2") : QStringLiteral("4"))});
    } else {
        const bool hub = devices == QLatin1String("cameras behind a hub");
        machine = scenario({kato(QStringLiteral("camA"), QStringLiteral("KT280A1"), hub ? QStringLiteral("4.1")
                                                                                         : QStringLiteral("1")),
                            kato(QStringLiteral("camB"), QStringLiteral("KT280A1"), hub ? QStringLiteral("4.2")
                                                                                         : QStringLiteral("3"))},
                           {});
    }
    machine.insert(QStringLiteral("reportAtEnd"), true);
    // Away for an hour: the bound of its return is shortened so that it passes.
    if (!away.isEmpty())
        machine.insert(QStringLiteral("cameraReturnMs"), 3000);
    return machine;
}

struct OneSerialDevice
{
    QString name;
    QString id;
    bool bar = false;
};

// A block of the Configuration window's Firmware tab: its items.
struct FirmwareTabBlock
{
    QString picker;
    QString browse;
    QString start;
    QString status;
    QString total;
};

FirmwareTabBlock firmwareTabBlock(bool bar)
{
    if (bar)
        return {QStringLiteral("barDevicePicker"), QStringLiteral("browseBarFirmwareButton"),
                QStringLiteral("startBarUpdateButton"), QStringLiteral("barUpdateStatusText"),
                QStringLiteral("barTotalElapsedTime")};
    return {QStringLiteral("cameraDevicePicker"), QStringLiteral("browseCameraFirmwareButton"),
            QStringLiteral("startCameraUpdateButton"), QStringLiteral("cameraUpdateStatusText"),
            QStringLiteral("cameraTotalElapsedTime")};
}

// The entry a picker of the Firmware tab shows for the device `id`: its name and its device id (vendor, product and
// location of its first part).
QString firmwareTabEntry(const QString& id, bool bar)
{
    return bar ? QStringLiteral("Sorel QTX 2800 (7c1a:4074-%1)").arg(id) : QStringLiteral("Kato 280 (7c1a:407b-%1)").arg(id);
}

// What the Firmware tab's picker lists now.
QStringList firmwareTabEntries(App& app, const QString& picker)
{
    const QString prefix = QStringLiteral("entry configurationDialog/%1 ").arg(picker);
    app.send(QStringLiteral("entries configurationDialog/") + picker);
    QStringList taken;
    if (!app.waitFor(QStringLiteral("end entries "), &taken))
        return {QStringLiteral("no answer")};
    QStringList entries;
    for (const QString& line : std::as_const(taken)) {
        if (line.startsWith(prefix))
            entries.append(line.mid(prefix.size()));
    }
    return entries;
}

// The Configuration window opened from the main menu (the program runs with -d), its Firmware tab chosen, and in
// `block` the file chosen through Browse... and the list shown until it holds `entry`.
void openFirmwareTabBlock(App& app, const FirmwareTabBlock& block, const QString& file, const QString& entry)
{
    QCOMPARE(app.ask(QStringLiteral("press configurationMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press configurationMenuItem"));
    QCOMPARE(app.ask(QStringLiteral("press configurationDialog/firmwareTabButton"), QStringLiteral("ok press")),
             QStringLiteral("ok press configurationDialog/firmwareTabButton"));
    // The tab lists the devices once it is shown: one not listed yet then (the program still reads its details) comes
    // with Refresh Device Lists, as a person presses it.
    QStringList entries;
    QVERIFY2(norvatest::waitFor([&] {
                 if ((entries = firmwareTabEntries(app, block.picker)).contains(entry))
                     return true;
                 app.ask(QStringLiteral("press configurationDialog/refreshDeviceListsButton"), QStringLiteral("ok press"));
                 return false;
             }),
             qPrintable(entries.join(u'\n')));
    QVERIFY2(norvatest::waitFor([&] {
                 return app.ask(QStringLiteral("press configurationDialog/") + block.browse, QStringLiteral("ok press"))
                        == QStringLiteral("ok press configurationDialog/") + block.browse;
             }),
             qPrintable(app.errors().right(2000)));
    QVERIFY2(norvatest::waitFor([&] {
                 return app.ask(QStringLiteral("choose ") + file, QStringLiteral("ok choose")) == QStringLiteral("ok choose");
             }),
             qPrintable(app.errors().right(2000)));
}

// The file an update is started with, in the program's folder: the example bundle for a bar (unpacked under the
// program's own temporary folder), the camera image otherwise.
void writeUpdateFile(App& app, bool bar, QString& file)
{
    if (bar) {
        QDir().mkpath(app.path(QStringLiteral("tmp")));
        app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
        QFile bundle(app.path(QStringLiteral("bar.pfa")));
        QVERIFY(bundle.open(QIODevice::WriteOnly));
        QVERIFY(bundle.write(testkit::exampleBundle().archive()) > 0);
        file = bundle.fileName();
        return;
    }
    QFile image(app.path(QStringLiteral("camera.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    QCOMPARE(image.write(kOneSerialImage), kOneSerialImage.size());
    file = image.fileName();
}

// The entry that reads `entry` chosen in the block's picker, and its start pressed, as a person does.
void startFromFirmwareTab(App& app, const FirmwareTabBlock& block, const QString& entry)
{
    QCOMPARE(app.ask(QStringLiteral("pick configurationDialog/%1 %2").arg(block.picker, entry), QStringLiteral("ok pick")),
             QStringLiteral("ok pick configurationDialog/") + block.picker);
    QCOMPARE(app.ask(QStringLiteral("press configurationDialog/") + block.start, QStringLiteral("ok press")),
             QStringLiteral("ok press configurationDialog/") + block.start);
}

// The block's status once it tells the update's end ("Completed", its words after it too, "Error"), or what it tells
// instead of a start: the first of `ends` it begins with.
QString firmwareTabOutcome(App& app, const FirmwareTabBlock& block, const QStringList& ends)
{
    QString status;
    QString end;
    const bool ended = norvatest::waitFor([&] {
        status = app.text(QStringLiteral("configurationDialog/") + block.status).section(u' ', 1);
        // The bar block's words of its completion.
        if (status.startsWith(QLatin1String("Bar update completed")))
            status = QStringLiteral("Completed");
        for (const QString& each : ends) {
            if (end.isEmpty() && status.startsWith(each))
                end = each;
        }
        return !app.isRunning() || !end.isEmpty();
    });
    return ended && !end.isEmpty() ? end : QStringLiteral("(still) ") + status;
}

} // namespace

class TestEmulatedOneSerial : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheChosenIsWritten_data();
    void onlyTheChosenIsWritten();
    void barCameraBackPastTheBound_data();
    void barCameraBackPastTheBound();
    void pickerEntryKeepsItsDevice_data();
    void pickerEntryKeepsItsDevice();
};

void TestEmulatedOneSerial::onlyTheChosenIsWritten_data()
{
    // "command line", "dialog" (the Settings tab's), "picker" (the Firmware tab's, through the manager as it calls
    // it), "tab" (the Firmware tab's picker and start, as a person uses them)
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("staysAway");
    const QString sideBySide = QStringLiteral("cameras side by side");
    const QString hub = QStringLiteral("cameras behind a hub");
    const QString cameraAndBar = QStringLiteral("camera and bar");
    const QString camA = QStringLiteral("camA");
    const QString camB = QStringLiteral("camB");
    const QString camera = QStringLiteral("camera");
    const QString bar = QStringLiteral("bar");
    for (const char* way : {"command line", "dialog", "picker"}) {
        const QString w = QString::fromLatin1(way);
        QTest::addRow("%s, cameras side by side, the second", way) << w << sideBySide << camB << false;
        QTest::addRow("%s, cameras behind a hub, the first", way) << w << hub << camA << false;
        QTest::addRow("%s, camera and bar, the camera", way) << w << cameraAndBar << camera << false;
        QTest::addRow("%s, camera and bar, the bar", way) << w << cameraAndBar << bar << false;
    }
    QTest::newRow("command line, cameras side by side, the first stays away") << QStringLiteral("command line")
                                                                                << sideBySide << camA << true;
    QTest::newRow("dialog, cameras side by side, the second stays away") << QStringLiteral("dialog") << sideBySide
                                                                         << camB << true;
    QTest::newRow("picker, cameras behind a hub, the second stays away") << QStringLiteral("picker") << hub << camB
                                                                         << true;
    const QString tab = QStringLiteral("tab");
    QTest::newRow("tab, cameras side by side, the first") << tab << sideBySide << camA << false;
    QTest::newRow("tab, cameras behind a hub, the second") << tab << hub << camB << false;
    QTest::newRow("tab, cameras side by side, the second stays away") << tab << sideBySide << camB << true;
    QTest::newRow("tab, camera and bar, the camera") << tab << cameraAndBar << camera << false;
    QTest::newRow("tab, camera and bar, the bar") << tab << cameraAndBar << bar << false;
    for (const char* devices : {"bars side by side", "bars behind a hub"}) {
        for (const char* chosen : {"barA", "barB"})
            QTest::addRow("tab, %s, %s", devices, chosen) << tab << QString::fromLatin1(devices)
                                                           << QString::fromLatin1(chosen) << false;
    }
}

void TestEmulatedOneSerial::onlyTheChosenIsWritten()
{
    QFETCH(QString, way);
    QFETCH(QString, devices);
    QFETCH(QString, chosen);
    QFETCH(bool, staysAway);
    const bool hub = devices.endsWith(QLatin1String("behind a hub"));
    QList<OneSerialDevice> all;
    if (devices == QLatin1String("camera and bar"))
        all = {{QStringLiteral("camera"), QStringLiteral("01100000")}, {QStringLiteral("bar"), QStringLiteral("01210000"), true}};
    else if (devices.startsWith(QLatin1String("bars")))
        all = {{QStringLiteral("barA"), hub ? QStringLiteral("01511000") : QStringLiteral("01210000"), true},
               {QStringLiteral("barB"), hub ? QStringLiteral("01521000") : QStringLiteral("01410000"), true}};
    else
        all = {{QStringLiteral("camA"), hub ? QStringLiteral("01410000") : QStringLiteral("01100000")},
               {QStringLiteral("camB"), hub ? QStringLiteral("01420000") : QStringLiteral("01300000")}};
    const OneSerialDevice mine = all.at(all.at(0).name == chosen ? 0 : 1);
    const OneSerialDevice other = all.at(all.at(0).name == chosen ? 1 : 0);
    const bool commandLine = way == QLatin1String("command line");
    QJsonObject machine = oneSerialMachine(devices, staysAway ? chosen : QString());
    if (!commandLine)
        machine.remove(QStringLiteral("registeredAtStart"));
    App app(machine);
    QString file;
    writeUpdateFile(app, mine.bar, file);
    if (QTest::currentTestFailed())
        return;
    const QString notBack = QStringLiteral("Kato 280 did not restart with its new firmware.");

    QStringList told; // what the program said of the update's end, line by line
    if (commandLine) {
        app.start({QStringLiteral("--update-firmware"), file, QStringLiteral("--device-id"), mine.id});
        QCOMPARE(app.finish(), staysAway ? 1 : 0);
        told = messages(app.errors());
    } else {
        // The Configuration window, with the Firmware tab, is there in debug mode.
        app.start(way == QLatin1String("tab") ? QStringList{QStringLiteral("-d")} : QStringList{});
        QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
        QStringList listed;
        const QStringList expected{all.at(0).id + (all.at(0).bar ? QStringLiteral(" bar") : QStringLiteral(" camera")),
                                   all.at(1).id + (all.at(1).bar ? QStringLiteral(" bar") : QStringLiteral(" camera"))};
        QVERIFY2(norvatest::waitFor([&] {
                     listed = app.devices();
                     listed.sort();
                     return listed == expected;
                 }),
                 qPrintable(listed.join(u'\n')));
        if (way == QLatin1String("tab")) {
            const FirmwareTabBlock block = firmwareTabBlock(mine.bar);
            const QString entry = firmwareTabEntry(mine.id, mine.bar);
            openFirmwareTabBlock(app, block, file, entry);
            if (QTest::currentTestFailed())
                return;
            // Each device an entry of its own, which names it apart from the other.
            const QStringList entries = firmwareTabEntries(app, block.picker);
            QCOMPARE(entries.filter(entry).size(), 1);
            if (other.bar == mine.bar)
                QCOMPARE(entries.filter(firmwareTabEntry(other.id, other.bar)).size(), 1);
            startFromFirmwareTab(app, block, entry);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(firmwareTabOutcome(app, block, {QStringLiteral("Completed"), QStringLiteral("Error")}),
                     staysAway ? QStringLiteral("Error") : QStringLiteral("Completed"));
            // The failure's words below the block, where the device is following the bus.
            QString total;
            QVERIFY2(norvatest::waitFor([&] {
                         total = app.text(QStringLiteral("configurationDialog/") + block.total);
                         return !staysAway || total.endsWith(QLatin1String("Then start the update again."));
                     }),
                     qPrintable(total));
            told = total.section(u' ', 1).split(QStringLiteral("\\n"));
        } else if (way == QLatin1String("picker")) {
            QCOMPARE(app.ask(QStringLiteral("update %1 %2 %3")
                                 .arg(mine.bar ? QStringLiteral("bar") : QStringLiteral("camera"), mine.id, file),
                             QStringLiteral("ok update")),
                     QStringLiteral("ok update"));
            QStringList taken;
            QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                     qPrintable(app.errors().right(3000)));
            QCOMPARE(taken.constLast(),
                     staysAway ? QStringLiteral("update failed ") + notBack : QStringLiteral("update complete"));
            told.append(taken.constLast().mid(14));
            // Where the camera is, below the failure, as the dialog shows it.
            if (staysAway) {
                QVERIFY2(app.waitFor(QStringLiteral("update reason Then start the update again."), &taken),
                         qPrintable(taken.join(u'\n')));
                for (const QString& line : std::as_const(taken)) {
                    if (line.startsWith(QLatin1String("update reason ")))
                        told.append(line.mid(14));
                }
            }
        } else {
            QCOMPARE(app.ask(QStringLiteral("select ") + mine.id, QStringLiteral("ok select ")),
                     QStringLiteral("ok select ") + mine.id);
            QCOMPARE(app.ask(QStringLiteral("press settingsTabButton"), QStringLiteral("ok press")),
                     QStringLiteral("ok press settingsTabButton"));
            QVERIFY2(norvatest::waitFor([&] {
                         return app.ask(QStringLiteral("press upgradeFirmwareButton"), QStringLiteral("ok press"))
                                == QStringLiteral("ok press upgradeFirmwareButton");
                     }),
                     qPrintable(app.errors().right(3000)));
            QVERIFY2(norvatest::waitFor([&] {
                         return app.text(QStringLiteral("diagnosticFwUpgradeDialog")).startsWith(u"visible");
                     }),
                     qPrintable(app.errors().right(3000)));
            QCOMPARE(app.ask(QStringLiteral("choose ") + file, QStringLiteral("ok choose")), QStringLiteral("ok choose"));
            QCOMPARE(app.ask(QStringLiteral("press diagnosticFwUpgradeDialog/fwStartButton"), QStringLiteral("ok press")),
                     QStringLiteral("ok press diagnosticFwUpgradeDialog/fwStartButton"));
            // The dialog's own end: the result dialog over the window.
            const QString title = staysAway ? QStringLiteral("visible Camera update failed")
                                            : QStringLiteral("visible Update complete");
            QString shown;
            QVERIFY2(norvatest::waitFor([&] {
                         shown = app.text(QStringLiteral("stateLabel"));
                         return !app.isRunning() || shown == title;
                     }),
                     qPrintable(shown + u'\n' + app.text(QStringLiteral("msgLabel"))));
            told = app.text(QStringLiteral("msgLabel")).mid(8).split(QStringLiteral("\\n"));
            QCOMPARE(app.ask(QStringLiteral("click fwUpgradeStatusDialog OK"), QStringLiteral("ok click")),
                     QStringLiteral("ok click fwUpgradeStatusDialog OK"));
        }
        if (staysAway) {
            QStringList left;
            QVERIFY2(app.waitForDevices(1, &left), qPrintable(left.join(u'\n')));
            QCOMPARE(left, QStringList{other.id + QStringLiteral(" camera")});
        }
        QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
                 QStringLiteral("ok press exitMenuItem"));
        QVERIFY2(app.waitForEnd(), "Exit did not end the program");
        QCOMPARE(app.exitCode(), 0);
    }

    const QStringList report = app.lines();
    // The other device: as it was, nothing written to it.
    QStringList untouched;
    if (other.bar)
        untouched = {QStringLiteral("device %1 attached").arg(other.name),
                     QStringLiteral("device %1/camera attached installs 0 image -").arg(other.name)};
    else
        untouched = {QStringLiteral("device %1 attached installs 0 image -").arg(other.name)};
    QCOMPARE(reportOf(report, other.name), untouched);
    // The chosen one: its image, once (its size announced, its sum confirmed); a bar its camera part's, then its own
    // stage through its bootloader, once.
    if (mine.bar)
        QCOMPARE(reportOf(report, mine.name).join(u'\n'),
                 (QStringList{QStringLiteral("device %1 attached").arg(mine.name),
                              QStringLiteral("device %1/camera attached installs 1 image %2")
                                  .arg(mine.name, oneSerialSha(kOneSerialBundleImage)),
                              QStringLiteral("write %1 upgrade 0301").arg(mine.name),
                              QStringLiteral("write %1/camera upgrade 2200 00000ff0").arg(mine.name),
                              QStringLiteral("write %1/camera upgrade 2202 5e").arg(mine.name)})
                     .join(u'\n'));
    else
        QCOMPARE(reportOf(report, mine.name).join(u'\n'),
                 (QStringList{QStringLiteral("device %1 %2 installs 1 image %3")
                                  .arg(mine.name, staysAway ? QStringLiteral("away") : QStringLiteral("attached"),
                                       oneSerialSha(kOneSerialImage)),
                              QStringLiteral("write %1 upgrade 2200 00003bc4").arg(mine.name),
                              QStringLiteral("write %1 upgrade 2202 90").arg(mine.name)})
                     .join(u'\n'));
    // Away: told as not back, at its own port; never as updated, nor as the other camera.
    if (staysAway) {
        const QString port = mine.id == QLatin1String("01100000")   ? QStringLiteral("1-1")
                             : mine.id == QLatin1String("01300000") ? QStringLiteral("1-3")
                                                                    : QStringLiteral("1-4.2");
        // The command line's error line begins "Error: ".
        QCOMPARE(firstMissing(told, {QStringLiteral("~(Error: )?") + QRegularExpression::escape(notBack),
                                     QStringLiteral("Kato 280 is not at USB port %1, and another device reports its "
                                                    "serial number: which one is Kato 280 cannot be told.")
                                         .arg(port),
                                     QStringLiteral("Plug Kato 280 in again at USB port %1.").arg(port),
                                     QStringLiteral("Then start the update again.")}),
                 QString());
        QCOMPARE(told.filter(QStringLiteral("listed as itself")), QStringList());
        QCOMPARE(told.filter(QStringLiteral("successfully")), QStringList());
    }
}

void TestEmulatedOneSerial::barCameraBackPastTheBound_data()
{
    QTest::addColumn<QString>("way"); // "picker" (through the manager as the tab calls it), "tab" (as a person uses it)
    QTest::addColumn<bool>("pastTheBound");
    QTest::newRow("picker, past the bound") << QStringLiteral("picker") << true;
    QTest::newRow("tab, past the bound") << QStringLiteral("tab") << true;
    QTest::newRow("tab, within the bound") << QStringLiteral("tab") << false;
}

// A bar's camera part updated as a camera (the Firmware tab's camera picker). Back within the bound of its return: the
// update is complete. Away past it: the update fails with the bar listed without its camera; the bar plugged in again,
// its camera back with the new image, the failure's words follow it: the bar listed as itself, its camera with the new
// image's version. Either way the camera part took the image, and the bar's own stage never ran.
void TestEmulatedOneSerial::barCameraBackPastTheBound()
{
    QFETCH(QString, way);
    QFETCH(bool, pastTheBound);
    const bool tab = way == QLatin1String("tab");
    QJsonObject bar = oneSerialSorel(QStringLiteral("bar"), QStringLiteral("QTX28B1"), QStringLiteral("2"));
    QJsonObject camera = bar.value(QStringLiteral("camera")).toObject();
    camera.insert(QStringLiteral("staysAwayAfterRestart"), pastTheBound);
    bar.insert(QStringLiteral("camera"), camera);
    QJsonObject machine = scenario({}, {bar});
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    if (pastTheBound)
        machine.insert(QStringLiteral("cameraReturnMs"), 3000);
    App app(machine);
    QString file;
    writeUpdateFile(app, false, file);
    if (QTest::currentTestFailed())
        return;
    app.start(tab ? QStringList{QStringLiteral("-d")} : QStringList{});
    QStringList listed;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &listed), qPrintable(app.errors()));
    QCOMPARE(listed, QStringList{QStringLiteral("01210000 bar")});

    const QString failed = QStringLiteral("The camera of Sorel QTX 2800 did not restart with its new firmware.");
    // What the program tells of the update's end, line by line, once it has told all of it.
    std::function<QStringList(const QString& last)> toldUntil;
    const FirmwareTabBlock block = firmwareTabBlock(false);
    if (tab) {
        const QString entry = firmwareTabEntry(QStringLiteral("01210000"), true);
        openFirmwareTabBlock(app, block, file, entry);
        if (QTest::currentTestFailed())
            return;
        startFromFirmwareTab(app, block, entry);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(firmwareTabOutcome(app, block, {QStringLiteral("Completed"), QStringLiteral("Error")}),
                 pastTheBound ? QStringLiteral("Error") : QStringLiteral("Completed"));
        toldUntil = [&](const QString& last) {
            QString total;
            if (!norvatest::waitFor([&] {
                    total = app.text(QStringLiteral("configurationDialog/") + block.total);
                    return total.endsWith(last);
                }))
                return QStringList{total};
            return total.section(u' ', 1).split(QStringLiteral("\\n"));
        };
    } else {
        QCOMPARE(app.ask(QStringLiteral("update camera 01210000 ") + file, QStringLiteral("ok update")),
                 QStringLiteral("ok update"));
        QStringList taken;
        QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                 qPrintable(app.errors().right(3000)));
        QCOMPARE(taken.constLast(), QStringLiteral("update failed ") + failed);
        toldUntil = [&](const QString& last) {
            QStringList told;
            if (!app.waitFor(QStringLiteral("update reason ") + last, &told))
                return told;
            for (QString& line : told)
                line = line.section(u' ', 2);
            return told;
        };
    }
    if (pastTheBound) {
        const QStringList told = toldUntil(QStringLiteral("Then start the update again."));
        QCOMPARE(firstMissing(told, {QStringLiteral("Sorel QTX 2800 is listed without its camera."),
                                     QStringLiteral("Unplug Sorel QTX 2800 and plug it in again."),
                                     QStringLiteral("Then start the update again.")}),
                 QString());
        if (tab)
            QCOMPARE(told.constFirst(), QStringLiteral("Error: ") + failed);

        // Plugged in again: the bar restarts, and its camera with it.
        QCOMPARE(app.ask(QStringLiteral("unplug bar"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug bar"));
        QCOMPARE(app.ask(QStringLiteral("plug bar"), QStringLiteral("ok plug")), QStringLiteral("ok plug bar"));
        const QString back = QStringLiteral("Sorel QTX 2800 is listed as itself, its camera with firmware 7.3.");
        const QString cameBack = QStringLiteral("The camera of Sorel QTX 2800 came back with its new firmware after its "
                                                "update had ended: it is updated.");
        const QStringList after = toldUntil(back);
        QCOMPARE(firstMissing(after, {QStringLiteral("~(Error: )?") + QRegularExpression::escape(cameBack), back}),
                 QString());
    }
    QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press exitMenuItem"));
    QVERIFY2(app.waitForEnd(), "Exit did not end the program");
    QCOMPARE(app.exitCode(), 0);
    // The camera part took the image (its size announced, its sum confirmed); the bar's own stage never ran.
    const QStringList report = app.lines();
    QCOMPARE(reportOf(report, QStringLiteral("bar")).filter(QStringLiteral("write ")),
             (QStringList{QStringLiteral("write bar/camera upgrade 2200 00003bc4"),
                          QStringLiteral("write bar/camera upgrade 2202 90")}));
}

void TestEmulatedOneSerial::pickerEntryKeepsItsDevice_data()
{
    QTest::addColumn<QJsonObject>("machine");
    QTest::addColumn<bool>("bar"); // the bar block; else the camera block
    QTest::addColumn<QString>("chosen"); // the id the chosen entry was listed with
    // While the list is shown: each console command, then the devices listed once it is done.
    QTest::addColumn<QList<QStringList>>("meanwhile");
    QTest::addColumn<QString>("status"); // the block's status at the end
    QTest::addColumn<QStringList>("devices"); // the report's lines of every device plugged at the end, sorted
    QTest::addColumn<QStringList>("writes");  // what changed every device, sorted

    const auto kato = [](const QString& name, const QString& serial, const QString& location, bool plugged = true) {
        QJsonObject camera = device(name, QStringLiteral("7c1a"), QStringLiteral("407b"), serial, location);
        camera.insert(QStringLiteral("plugged"), plugged);
        return camera;
    };
    const QString gone = QStringLiteral("The chosen device is no longer connected as listed: press Refresh Device "
                                        "Lists and choose it again.");
    const QString image = oneSerialSha(kOneSerialImage);
    const QStringList upgrade{QStringLiteral("upgrade 2200 00003bc4"), QStringLiteral("upgrade 2202 90")};
    const auto wrote = [&](const QString& name) {
        return QStringList{QStringLiteral("write %1 %2").arg(name, upgrade.at(0)),
                           QStringLiteral("write %1 %2").arg(name, upgrade.at(1))};
    };
    const QString cam1 = QStringLiteral("01100000 camera");
    const QString cam3 = QStringLiteral("01300000 camera");

    // camA's port taken by camC, a camera of its product with another serial number.
    QTest::newRow("camera, another plugged in at the chosen one's port")
        << scenario({kato(QStringLiteral("camA"), QStringLiteral("KT280A1"), QStringLiteral("1")),
                     kato(QStringLiteral("camB"), QStringLiteral("KT280A1"), QStringLiteral("3")),
                     kato(QStringLiteral("camC"), QStringLiteral("KT280C9"), QStringLiteral("1"), false)},
                    {})
        << false << QStringLiteral("01100000")
        << QList<QStringList>{{QStringLiteral("unplug camA"), cam3}, {QStringLiteral("plug camC"), cam1, cam3}} << gone
        << QStringList{QStringLiteral("device camB attached installs 0 image -"),
                       QStringLiteral("device camC attached installs 0 image -")}
        << QStringList{};
    // The entries of the list stay where they were.
    QTest::newRow("camera, the one listed before it unplugged")
        << scenario({kato(QStringLiteral("camA"), QStringLiteral("KT280A1"), QStringLiteral("1")),
                     kato(QStringLiteral("camB"), QStringLiteral("KT280A1"), QStringLiteral("3"))},
                    {})
        << false << QStringLiteral("01300000") << QList<QStringList>{{QStringLiteral("unplug camA"), cam3}}
        << QStringLiteral("Completed")
        << QStringList{QStringLiteral("device camB attached installs 1 image ") + image}
        << wrote(QStringLiteral("camB"));
    // The chosen camera (its serial number its own) unplugged and plugged in at root port 5 (camA5): the same camera.
    QTest::newRow("camera, the chosen one moved to another port")
        << scenario({kato(QStringLiteral("camA"), QStringLiteral("KT280C9"), QStringLiteral("1")),
                     kato(QStringLiteral("camB"), QStringLiteral("KT280A1"), QStringLiteral("3")),
                     kato(QStringLiteral("camA5"), QStringLiteral("KT280C9"), QStringLiteral("5"), false)},
                    {})
        << false << QStringLiteral("01100000")
        << QList<QStringList>{{QStringLiteral("unplug camA"), cam3},
                              {QStringLiteral("plug camA5"), cam3, QStringLiteral("01500000 camera")}}
        << QStringLiteral("Completed")
        << QStringList{QStringLiteral("device camA5 attached installs 1 image ") + image,
                       QStringLiteral("device camB attached installs 0 image -")}
        << wrote(QStringLiteral("camA5"));
    // barA's port taken by barC, a bar of its product with another serial number.
    QTest::newRow("bar, another plugged in at the chosen one's port")
        << scenario({kato(QStringLiteral("cam"), QStringLiteral("QTX28B1"), QStringLiteral("1"))},
                    {oneSerialSorel(QStringLiteral("barA"), QStringLiteral("QTX28B1"), QStringLiteral("2")),
                     [] {
                         QJsonObject bar =
                             oneSerialSorel(QStringLiteral("barC"), QStringLiteral("QTX28C7"), QStringLiteral("2"));
                         bar.insert(QStringLiteral("plugged"), false);
                         return bar;
                     }()})
        << true << QStringLiteral("01210000")
        << QList<QStringList>{{QStringLiteral("unplug barA"), cam1},
                              {QStringLiteral("plug barC"), cam1, QStringLiteral("01210000 bar")}}
        << gone
        << QStringList{QStringLiteral("device barC attached"),
                       QStringLiteral("device barC/camera attached installs 0 image -"),
                       QStringLiteral("device cam attached installs 0 image -")}
        << QStringList{};
}

// The list of a Firmware tab's picker shown while devices come and go: the entry chosen from it means the device it
// was listed for. That device is updated, where it is now; a device plugged in at its port in its place is not, and
// the block says so.
void TestEmulatedOneSerial::pickerEntryKeepsItsDevice()
{
    QFETCH(QJsonObject, machine);
    QFETCH(bool, bar);
    QFETCH(QString, chosen);
    QFETCH(QList<QStringList>, meanwhile);
    QFETCH(QString, status);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, writes);
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QString file;
    writeUpdateFile(app, bar, file);
    if (QTest::currentTestFailed())
        return;
    app.start({QStringLiteral("-d")});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    const FirmwareTabBlock block = firmwareTabBlock(bar);
    const QString entry = firmwareTabEntry(chosen, bar);
    openFirmwareTabBlock(app, block, file, entry);
    if (QTest::currentTestFailed())
        return;

    // The list opened, as the user opens it to choose; the devices change while it is shown.
    const QString open = QStringLiteral("set configurationDialog/%1 popup.visible true").arg(block.picker);
    QCOMPARE(app.ask(open, QStringLiteral("ok set")),
             QStringLiteral("ok set configurationDialog/%1 popup.visible").arg(block.picker));
    const QStringList shown = firmwareTabEntries(app, block.picker);
    for (const QStringList& step : std::as_const(meanwhile)) {
        QCOMPARE(app.ask(step.constFirst(), QStringLiteral("ok ")), QStringLiteral("ok ") + step.constFirst());
        QStringList listed;
        QVERIFY2(norvatest::waitFor([&] {
                     listed = app.devices();
                     listed.sort();
                     return listed == step.mid(1);
                 }),
                 qPrintable(listed.join(u'\n')));
    }
    // The list as it was shown: no entry moved.
    QCOMPARE(firmwareTabEntries(app, block.picker), shown);
    startFromFirmwareTab(app, block, entry);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(firmwareTabOutcome(app, block, {QStringLiteral("Completed"), QStringLiteral("Error"), status}), status);

    QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press exitMenuItem"));
    QVERIFY2(app.waitForEnd(), "Exit did not end the program");
    QCOMPARE(app.exitCode(), 0);
    const QStringList report = app.lines();
    // The devices by their names (the console's list names them by their ids).
    QStringList ended = report.filter(QRegularExpression(QStringLiteral("^device [^0-9]")));
    ended.sort();
    QCOMPARE(ended.join(u'\n'), devices.join(u'\n'));
    QStringList written = report.filter(QRegularExpression(QStringLiteral("^write ")));
    written.sort();
    QCOMPARE(written.join(u'\n'), writes.join(u'\n'));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedOneSerial)
#include "tst_emulatedoneserial.moc"
