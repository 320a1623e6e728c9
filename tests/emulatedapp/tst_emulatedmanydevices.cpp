// Sixteen devices at once end to end: eight cameras and eight bars of two parts plugged into the window together,
// unplugged together and plugged in again; and the command line's listing of sixteen, which ends by itself.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"

#include <QSet>

#include <algorithm>

using namespace apptest;

namespace manydevices {

constexpr int kDevices = 16;

// Device i: a bar of two parts (audio 7c1a:4074 at <location>.1, camera 7c1a:407a at <location>.2) for odd i, a
// camera (7c1a:407b) for even i, at port (i % 7) + 1 of the hub on root port (i / 7) + 1.
QJsonObject manyDevices(bool plugged, bool registeredAtStart)
{
    QJsonArray cameras;
    QJsonArray bars;
    for (int i = 0; i < kDevices; ++i) {
        const QString location = QStringLiteral("%1.%2").arg(i / 7 + 1).arg(i % 7 + 1);
        const QString number = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        if (i % 2 == 0) {
            QJsonObject camera = device(QStringLiteral("camera") + number, QStringLiteral("7c1a"), QStringLiteral("407b"),
                                        QStringLiteral("KT28M") + number, location);
            camera.insert(QStringLiteral("plugged"), plugged);
            cameras.append(camera);
        } else {
            QJsonObject bar = device(QStringLiteral("bar") + number, QStringLiteral("7c1a"), QStringLiteral("4074"),
                                     QStringLiteral("QTXM") + number, location);
            bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                             {QStringLiteral("serial"), QStringLiteral("QTXN") + number}});
            bar.insert(QStringLiteral("plugged"), plugged);
            bars.append(bar);
        }
    }
    QJsonObject machine = scenario(cameras, bars);
    if (!registeredAtStart)
        machine.remove(QStringLiteral("registeredAtStart"));
    return machine;
}

QStringList names()
{
    QStringList all;
    for (int i = 0; i < kDevices; ++i)
        all.append((i % 2 == 0 ? QStringLiteral("camera") : QStringLiteral("bar"))
                   + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    return all;
}

bool askedOk(App& app, const QString& command)
{
    const QString verb = command.section(u' ', 0, 0);
    return app.ask(command, QStringLiteral("ok ") + verb) == QStringLiteral("ok ") + command;
}

// Every device listed once, each bar with its camera part (listed as a bar): "" or what is wrong.
QString listedWhole(const QStringList& devices)
{
    QSet<QString> ids;
    int cameras = 0;
    int bars = 0;
    for (const QString& entry : devices) {
        ids.insert(entry.section(u' ', 0, 0));
        cameras += entry.endsWith(QLatin1String(" camera"));
        bars += entry.endsWith(QLatin1String(" bar"));
    }
    if (ids.size() != devices.size() || devices.size() != kDevices || cameras != kDevices / 2 || bars != kDevices / 2)
        return QStringLiteral("listed: ") + devices.join(QStringLiteral(", "));
    return {};
}

} // namespace manydevices

using namespace manydevices;

class TestEmulatedManyDevices : public QObject
{
    Q_OBJECT

private slots:
    void windowTakesAllAtOnce();
    void listingEndsByItself();
};

// All plugged in one go into the window that shows the first; all unplugged in one go, then plugged in again: each
// time the window lists every device once, and shows one that it lists.
void TestEmulatedManyDevices::windowTakesAllAtOnce()
{
    App app(manyDevices(false, false));
    app.start({});
    QVERIFY2(app.waitFor(QStringLiteral("ready")), qPrintable(app.errors().right(2000)));
    for (int round = 0; round < 2; ++round) {
        for (const QString& name : names())
            app.send(QStringLiteral("plug ") + name);
        QStringList devices;
        QVERIFY2(QTest::qWaitFor([&] { return listedWhole(devices = app.devices()).isEmpty(); }, kWaitMs),
                 qPrintable(listedWhole(devices)));
        const QString selected = app.ask(QStringLiteral("selected"), QStringLiteral("selected "));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QString shown = app.ask(QStringLiteral("selected"), QStringLiteral("selected ")).mid(9);
                         return std::any_of(devices.cbegin(), devices.cend(), [&shown](const QString& entry) {
                             return entry.section(u' ', 0, 0) == shown;
                         });
                     },
                     kWaitMs),
                 qPrintable(selected));
        for (const QString& name : names())
            app.send(QStringLiteral("unplug ") + name);
        QVERIFY2(app.waitForDevices(0, &devices), qPrintable(devices.join(QStringLiteral(", "))));
        QVERIFY(QTest::qWaitFor(
            [&] { return app.ask(QStringLiteral("selected"), QStringLiteral("selected ")) == QLatin1String("selected -"); },
            kWaitMs));
    }
    QVERIFY(askedOk(app, QStringLiteral("press exitMenuItem")));
    QCOMPARE(app.finish(), 0);
}

// The listing of sixteen devices: each once, and then the program ends by itself with status 0, its bound unused.
void TestEmulatedManyDevices::listingEndsByItself()
{
    App app(manyDevices(true, true));
    app.start({QStringLiteral("--list-devices")});
    QCOMPARE(app.finish(), 0);
    const QStringList lines = messages(app.errors());
    QVERIFY2(lines.contains(QStringLiteral("Found %1 device(s):").arg(kDevices)), qPrintable(app.errors().right(3000)));
    QStringList ids = lines.filter(QRegularExpression(QStringLiteral("^  ID: ")));
    QCOMPARE(ids.size(), kDevices);
    ids.removeDuplicates();
    QCOMPARE(ids.size(), kDevices);
    QCOMPARE(lines.filter(QStringLiteral("  Type:        bar")).size(), kDevices / 2);
    QCOMPARE(lines.filter(QStringLiteral("  Type:        camera")).size(), kDevices / 2);
    QVERIFY2(!app.errors().contains(QLatin1String("did not end within")), qPrintable(app.errors().right(2000)));
}

NORVA_TEST_MAIN(TestEmulatedManyDevices)
#include "tst_emulatedmanydevices.moc"
