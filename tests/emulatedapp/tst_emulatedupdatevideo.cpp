// What the video area says while a firmware update runs, end to end over norva-emulated-app: every change of its
// status text followed as the program makes it (the console's watch), from the update's start to its end, through
// every stage: a bar's camera stage, its camera's restart, the bar off the list in its DFU bootloader for the
// transfer and the apply, its return; a camera's restart into its new firmware; the recovery dialog's upgrade of a
// bar (the device library's own). Until the device is back as itself, the area shows its picture or says that an
// update runs and that the device stays plugged in, never that no device is there and which cable to connect. Held
// in the DFU transfer (dfu-util standing still), the bar on the bus as its bootloader and nothing listed, it says so.
#include "appprocess.h"
#include "consolelines.h"
#include "eventwait.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updatedevices.h"

#include <algorithm>

using namespace apptest;

namespace {

const QString kUpdateRuns = QStringLiteral("Firmware update in progress\\n\\nKeep the device plugged in until the "
                                           "update has finished.");
const QString kWatched = QStringLiteral("watch videoStatusText ");

// A camera of its own on root port 1 (7c1a:407b).
QJsonObject katoAlone()
{
    QJsonObject machine{{QStringLiteral("cameras"),
                         QJsonArray{device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                           QStringLiteral("KT280A1"), QStringLiteral("1"))}}};
    return machine;
}

// A camera image for a .bin update.
QString writeCameraImage(const App& app)
{
    QFile file(app.path(QStringLiteral("camera.bin")));
    const QByteArray image = QByteArray("camera image 7.2 ").repeated(900);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return {};
    return file.fileName();
}

// What the watched status text showed among `lines`, in order ("visible <text>" or "hidden <text>").
QStringList watched(const QStringList& lines)
{
    QStringList shown;
    for (const QString& line : lines) {
        if (line.startsWith(kWatched))
            shown.append(line.mid(kWatched.size()));
    }
    return shown;
}

} // namespace

class TestEmulatedUpdateVideo : public QObject
{
    Q_OBJECT

private slots:
    void throughEveryStage_data();
    void throughEveryStage();
    void heldInTheDfuTransfer();
};

void TestEmulatedUpdateVideo::throughEveryStage_data()
{
    QTest::addColumn<QString>("update"); // "bar", "camera" (the manager's), "upgrade" (the recovery dialog's)
    // The line from which the device is back as itself, its own picture starting: its own words again.
    QTest::addColumn<QString>("back");
    QTest::newRow("bar, Settings tab") << QStringLiteral("bar") << QStringLiteral("update bar-audio 4 ");
    QTest::newRow("bar, recovery dialog's upgrade") << QStringLiteral("upgrade")
                                                    << QStringLiteral("upgrade %1 state None");
    QTest::newRow("camera, Settings tab") << QStringLiteral("camera") << QStringLiteral("update camera 4 Complete");
}

void TestEmulatedUpdateVideo::throughEveryStage()
{
    QFETCH(QString, update);
    QFETCH(QString, back);
    const bool camera = update == QLatin1String("camera");
    QJsonObject machine = camera ? katoAlone() : stallablePairedBar(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    App app(machine);
    QString file;
    const QString id = startWindowWithABundle(app, &file);
    QVERIFY(!id.isEmpty());
    if (back.contains(QLatin1String("%1")))
        back = back.arg(id);
    if (camera)
        file = writeCameraImage(app);
    QCOMPARE(app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")), QStringLiteral("ok select ") + id);
    QVERIFY(app.waitForCameraState(QStringLiteral("Rendering")));
    QCOMPARE(app.ask(QStringLiteral("watch videoStatusText"), QStringLiteral("ok watch")),
             QStringLiteral("ok watch videoStatusText"));

    QStringList taken;
    if (update == QLatin1String("upgrade")) {
        QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, file), QStringLiteral("ok upgrade")),
                 QStringLiteral("ok upgrade"));
        QVERIFY2(app.waitForAny({QStringLiteral("upgrade %1 completed").arg(id),
                                 QStringLiteral("upgrade %1 failed").arg(id)},
                                &taken),
                 qPrintable(app.errors().right(3000)));
        QCOMPARE(taken.constLast(), QStringLiteral("upgrade %1 completed").arg(id));
    } else {
        QCOMPARE(app.ask(QStringLiteral("update %1 %2 %3").arg(update, id, file), QStringLiteral("ok update")),
                 QStringLiteral("ok update"));
        QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                 qPrintable(app.errors().right(3000)));
        QCOMPARE(taken.constLast(), QStringLiteral("update complete"));
    }
    const auto backLine = std::find_if(taken.cbegin(), taken.cend(),
                                       [&back](const QString& line) { return line.startsWith(back); });
    QVERIFY2(backLine != taken.cend(), qPrintable(taken.join(u'\n')));
    // Until the device is back: the picture ("visible " with no words over it) or the update's words, never the
    // cable's; the device left the list on its way (the bar to its bootloader, the camera into its restart), so
    // they were shown. A bar listed again pairs its parts ("Starting device…") as soon as the bus has it, which on a
    // busy machine may come before the updater's own line that it waits for the bar.
    const QStringList away = watched(taken.mid(0, backLine - taken.cbegin()));
    QVERIFY2(away.contains(QStringLiteral("visible ") + kUpdateRuns), qPrintable(taken.join(u'\n')));
    for (const QString& shown : away)
        QVERIFY2(shown == QLatin1String("visible ") || shown == QStringLiteral("visible ") + kUpdateRuns
                     || shown == QStringLiteral("visible Starting device…"),
                 qPrintable(taken.join(u'\n')));
    // Back with its picture once the update has ended.
    QVERIFY(app.waitForCameraState(QStringLiteral("Rendering")));
    QVERIFY2(norvatest::waitFor([&] { return app.text(QStringLiteral("videoStatusText")) == u"visible "; }),
             qPrintable(app.text(QStringLiteral("videoStatusText"))));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit"));
    QCOMPARE(app.finish(), 0);
}

// dfu-util stands still in the bar's transfer: the bus holds the bar as its bootloader, the list nothing; the area
// says that the update runs. Stopped with the program, the bar waits in its bootloader, and then the area sends the
// user to its notice (the update no longer runs).
void TestEmulatedUpdateVideo::heldInTheDfuTransfer()
{
    QJsonObject machine = stallablePairedBar(false);
    machine.remove(QStringLiteral("registeredAtStart"));
    machine.insert(QStringLiteral("dfuDownload"), QStringLiteral("hangs"));
    machine.insert(QStringLiteral("reportAtEnd"), true);
    App app(machine);
    QString bundle;
    const QString id = startWindowWithABundle(app, &bundle);
    QVERIFY(!id.isEmpty());
    QCOMPARE(app.ask(QStringLiteral("select ") + id, QStringLiteral("ok select ")), QStringLiteral("ok select ") + id);
    QCOMPARE(app.ask(QStringLiteral("update bar %1 %2").arg(id, bundle), QStringLiteral("ok update")),
             QStringLiteral("ok update"));
    // dfu-util's first quarter, told by the manager as the transfer's progress.
    QStringList taken;
    QVERIFY2(app.waitFor(QStringLiteral("update bar-audio 2 "), &taken), qPrintable(app.errors().right(3000)));
    QStringList devices;
    QVERIFY2(app.waitForDevices(0, &devices), qPrintable(devices.join(u'\n')));
    QCOMPARE(app.text(QStringLiteral("videoStatusText")), QStringLiteral("visible ") + kUpdateRuns);
    QCOMPARE(app.text(QStringLiteral("bootloaderNotice")).section(u' ', 0, 0), QStringLiteral("hidden"));
    QCOMPARE(app.ask(QStringLiteral("quit"), QStringLiteral("ok quit")), QStringLiteral("ok quit asked"));
    QCOMPARE(app.finish(), 1);
    QVERIFY2(app.lines().contains(QStringLiteral("device bar bootloader")), qPrintable(app.lines().join(u'\n')));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedUpdateVideo)
#include "tst_emulatedupdatevideo.moc"
