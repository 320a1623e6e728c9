// Devices that report one serial number, end to end over norva-emulated-app: two cameras of one product at ports side
// by side or behind one hub, and a camera beside a bar whose camera part reports the camera's serial number. The one
// chosen is updated (on the command line by its id, in the window's firmware dialog over it, from the Firmware tab's
// picker) and takes the whole update; the other takes nothing. A chosen camera that stays away after its install is
// told as not back, never as the other one. A bar's camera part updated as a camera, back past the bound of its
// return, is told back with its new version.
#include "appprocess.h"
#include "consolelines.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QRegularExpression>

using namespace apptest;

namespace {

const QByteArray kOneSerialImage = QByteArray("camera image 7.3 ").repeated(900);
// The camera image of the example bundle.
const QByteArray kOneSerialBundleImage = QByteArray("camera image, wide lens ").repeated(170);

QString oneSerialSha(const QByteArray& bytes)
{
    return QString::fromLatin1(testkit::sha256Hex(bytes));
}

// The machine of `devices`: "cameras side by side" (camA at root port 1, camB at root port 3), "cameras behind a hub"
// (camA at port 1, camB at port 2 of the hub on root port 4), "camera and bar" (the camera at root port 1, the bar of
// two parts behind its pairing hub on root port 2); every part reports one serial number. `away` names the camera
// that stays away after its install.
QJsonObject oneSerialMachine(const QString& devices, const QString& away)
{
    const auto kato = [&](const QString& name, const QString& serial, const QString& location) {
        QJsonObject camera = device(name, QStringLiteral("7c1a"), QStringLiteral("407b"), serial, location);
        camera.insert(QStringLiteral("staysAwayAfterRestart"), name == away);
        return camera;
    };
    QJsonObject machine;
    if (devices == QLatin1String("camera and bar")) {
        QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                                 QStringLiteral("QTX28B1"), QStringLiteral("2"));
        bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                         {QStringLiteral("serial"), QStringLiteral("QTX28B1")}});
        machine = scenario({kato(QStringLiteral("camera"), QStringLiteral("QTX28B1"), QStringLiteral("1"))}, {bar});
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

} // namespace

class TestEmulatedOneSerial : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheChosenIsWritten_data();
    void onlyTheChosenIsWritten();
    void barCameraBackPastTheBound();
};

void TestEmulatedOneSerial::onlyTheChosenIsWritten_data()
{
    QTest::addColumn<QString>("way"); // "command line", "dialog" (the Settings tab's), "picker" (the Firmware tab's)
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
}

void TestEmulatedOneSerial::onlyTheChosenIsWritten()
{
    QFETCH(QString, way);
    QFETCH(QString, devices);
    QFETCH(QString, chosen);
    QFETCH(bool, staysAway);
    const bool hub = devices == QLatin1String("cameras behind a hub");
    QList<OneSerialDevice> all;
    if (devices == QLatin1String("camera and bar"))
        all = {{QStringLiteral("camera"), QStringLiteral("01100000")}, {QStringLiteral("bar"), QStringLiteral("01210000"), true}};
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
    if (mine.bar) {
        QDir().mkpath(app.path(QStringLiteral("tmp")));
        app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
        QFile bundle(app.path(QStringLiteral("bar.pfa")));
        QVERIFY(bundle.open(QIODevice::WriteOnly));
        QVERIFY(bundle.write(testkit::exampleBundle().archive()) > 0);
        file = bundle.fileName();
    } else {
        QFile image(app.path(QStringLiteral("camera.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        QCOMPARE(image.write(kOneSerialImage), kOneSerialImage.size());
        file = image.fileName();
    }
    const QString notBack = QStringLiteral("Kato 280 did not restart with its new firmware.");

    QStringList told; // what the program said of the update's end, line by line
    if (commandLine) {
        app.start({QStringLiteral("--update-firmware"), file, QStringLiteral("--device-id"), mine.id});
        QCOMPARE(app.finish(), staysAway ? 1 : 0);
        told = messages(app.errors());
    } else {
        app.start({});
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
        if (way == QLatin1String("picker")) {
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
        untouched = {QStringLiteral("device bar attached"), QStringLiteral("device bar/camera attached installs 0 image -")};
    else
        untouched = {QStringLiteral("device %1 attached installs 0 image -").arg(other.name)};
    QCOMPARE(reportOf(report, other.name), untouched);
    // The chosen one: its image, once; a bar its camera part's, then its own stage through its bootloader, once.
    const QStringList written = reportOf(report, mine.name);
    if (mine.bar) {
        QVERIFY2(written.contains(QStringLiteral("device bar/camera attached installs 1 image ") + oneSerialSha(kOneSerialBundleImage)),
                 qPrintable(written.join(u'\n')));
        QCOMPARE(written.filter(QStringLiteral("write bar upgrade 0301")).size(), 1);
    } else {
        QCOMPARE(written.filter(QStringLiteral("device ")),
                 QStringList{QStringLiteral("device %1 %2 installs 1 image %3")
                                 .arg(mine.name, staysAway ? QStringLiteral("away") : QStringLiteral("attached"),
                                      oneSerialSha(kOneSerialImage))});
    }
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

// A bar's camera part updated as a camera (the Firmware tab's camera picker) that stays away past the bound of its
// return: the update fails with the bar listed without its camera; the bar plugged in again, its camera back with the
// new image, the failure's words follow it: the bar listed as itself, its camera with the new image's version.
void TestEmulatedOneSerial::barCameraBackPastTheBound()
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")},
                                                     {QStringLiteral("staysAwayAfterRestart"), true}});
    QJsonObject machine = scenario({}, {bar});
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    machine.insert(QStringLiteral("cameraReturnMs"), 3000);
    App app(machine);
    QFile image(app.path(QStringLiteral("camera.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    QCOMPARE(image.write(kOneSerialImage), kOneSerialImage.size());
    image.close();
    app.start({});
    QStringList listed;
    QVERIFY2(app.waitFor(QStringLiteral("ready")) && app.waitForDevices(1, &listed), qPrintable(app.errors()));
    QCOMPARE(listed, QStringList{QStringLiteral("01210000 bar")});

    QCOMPARE(app.ask(QStringLiteral("update camera 01210000 ") + image.fileName(), QStringLiteral("ok update")),
             QStringLiteral("ok update"));
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(),
             QStringLiteral("update failed The camera of Sorel QTX 2800 did not restart with its new firmware."));
    QVERIFY2(app.waitFor(QStringLiteral("update reason Then start the update again."), &taken),
             qPrintable(taken.join(u'\n')));
    QCOMPARE(firstMissing(taken, {QStringLiteral("update reason Sorel QTX 2800 is listed without its camera."),
                                  QStringLiteral("update reason Unplug Sorel QTX 2800 and plug it in again."),
                                  QStringLiteral("update reason Then start the update again.")}),
             QString());

    // Plugged in again: the bar restarts, and its camera with it.
    QCOMPARE(app.ask(QStringLiteral("unplug bar"), QStringLiteral("ok unplug")), QStringLiteral("ok unplug bar"));
    QCOMPARE(app.ask(QStringLiteral("plug bar"), QStringLiteral("ok plug")), QStringLiteral("ok plug bar"));
    const QString back = QStringLiteral("update reason Sorel QTX 2800 is listed as itself, its camera with firmware 7.3.");
    QVERIFY2(app.waitFor(back, &taken), qPrintable(taken.join(u'\n')));
    QCOMPARE(firstMissing(taken, {QStringLiteral("update message The camera of Sorel QTX 2800 came back with its new "
                                                 "firmware after its update had ended: it is updated."),
                                  back}),
             QString());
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

NORVA_TEST_GUILESS_MAIN(TestEmulatedOneSerial)
#include "tst_emulatedoneserial.moc"
