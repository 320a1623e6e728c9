// A camera's place kept while it restarts, end to end over norva-emulated-app: the camera is updated and stays away
// after its install's restart (a cable pulled in its restart); a bar of two parts plugged meanwhile is listed as a
// bar of its own, with its camera; the camera plugged back is listed as the camera again, and its update ends as
// completed. The window then quits at once.
#include "appprocess.h"
#include "testmain.h"

using namespace apptest;

namespace {

// Stands in for a camera image: the emulated camera takes any image.
const QByteArray kKeptPlaceImage = QByteArray("kept place camera image ").repeated(100);

// A Kato 280 on root port 1 that does not come back from its restart, and a bar of two parts (audio 7c1a:4074,
// camera 7c1a:407a) behind its hub on root port 2, not plugged at the start.
QJsonObject cameraAwayAndBar()
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("staysAwayAfterRestart"), true);
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28C1")}});
    bar.insert(QStringLiteral("plugged"), false);
    return {{QStringLiteral("cameras"), QJsonArray{camera}}, {QStringLiteral("bars"), QJsonArray{bar}}};
}

} // namespace

class TestEmulatedKeptPlace : public QObject
{
    Q_OBJECT

private slots:
    void barPluggedWhileTheUpdatedCameraIsAway();
};

void TestEmulatedKeptPlace::barPluggedWhileTheUpdatedCameraIsAway()
{
    App app(cameraAwayAndBar());
    QFile image(app.path(QStringLiteral("camera.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write(kKeptPlaceImage) == kKeptPlaceImage.size());
    image.close();
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors()));
    app.send(QStringLiteral("enumerate"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(devices.join(u',')));
    QCOMPARE(devices, QStringList{QStringLiteral("01100000 camera")});

    const QString id = QStringLiteral("01100000");
    QCOMPARE(app.ask(QStringLiteral("upgrade %1 %2").arg(id, image.fileName()), QStringLiteral("ok upgrade")),
             QStringLiteral("ok upgrade"));
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 state Done").arg(id)), qPrintable(app.errors()));
    // The camera has left for its restart: its place is kept, without a device.
    QVERIFY2(QTest::qWaitFor([&] { return (devices = app.devices()) == QStringList{id + QStringLiteral(" unknown")}; },
                             kWaitMs),
             qPrintable(devices.join(u',')));

    QCOMPARE(app.ask(QStringLiteral("plug bar"), QStringLiteral("ok plug bar")), QStringLiteral("ok plug bar"));
    QVERIFY2(QTest::qWaitFor([&] { return (devices = app.devices()).filter(QStringLiteral(" bar")).size() == 1; },
                             kWaitMs),
             qPrintable(devices.join(u',')));
    QCOMPARE(devices, (QStringList{id + QStringLiteral(" unknown"), QStringLiteral("01210000 bar")}));

    // The cable plugged back: the camera comes back to its place, and its update is done.
    QCOMPARE(app.ask(QStringLiteral("unplug camera"), QStringLiteral("ok unplug camera")),
             QStringLiteral("ok unplug camera"));
    QCOMPARE(app.ask(QStringLiteral("plug camera"), QStringLiteral("ok plug camera")),
             QStringLiteral("ok plug camera"));
    QStringList ending;
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 device Idle").arg(id), &ending), qPrintable(app.errors()));
    QVERIFY2(app.waitFor(QStringLiteral("upgrade %1 completed").arg(id), &ending), qPrintable(ending.join(u'\n')));
    QCOMPARE(ending.filter(QStringLiteral("upgrade %1 failed").arg(id)), QStringList());
    QVERIFY2(QTest::qWaitFor([&] { return (devices = app.devices()).filter(QStringLiteral(" camera")).size() == 1; },
                             kWaitMs),
             qPrintable(devices.join(u',')));
    QCOMPARE(devices, (QStringList{id + QStringLiteral(" camera"), QStringLiteral("01210000 bar")}));

    app.send(QStringLiteral("quit"));
    QCOMPARE(app.finish(), 0);
    QVERIFY2(app.lines().filter(QStringLiteral("qml-warning")).isEmpty(), qPrintable(app.lines().join(u'\n')));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedKeptPlace)
#include "tst_emulatedkeptplace.moc"
