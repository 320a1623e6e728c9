// The devices the tests of an update stopped halfway plug in, as scenario entries (consolelines.h): registered at the
// start, for the command line's operations; and a copy held in its teardown by such an update.
#pragma once

#include "appprocess.h"
#include "consolelines.h"
#include "eventwait.h"
#include "pfawriter.h"

namespace apptest {

// `machine` with the entries of `options` added or replaced.
inline QJsonObject withScenarioOptions(QJsonObject machine, const QJsonObject& options)
{
    for (auto it = options.begin(); it != options.end(); ++it)
        machine.insert(it.key(), it.value());
    return machine;
}

// A Kato 280 on root port 1; `stalls`: it takes its image and then stays installing for good.
inline QJsonObject stallableKato(bool stalls)
{
    QJsonObject camera = device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                                QStringLiteral("KT280A1"), QStringLiteral("1"));
    camera.insert(QStringLiteral("installStalls"), stalls);
    return scenario({camera}, {});
}

// A bar of two parts (audio 7c1a:4074, camera 7c1a:407a) behind the pairing hub on root port 2; `cameraStalls`: its
// camera takes its image and then stays installing for good.
inline QJsonObject stallablePairedBar(bool cameraStalls)
{
    QJsonObject bar = device(QStringLiteral("bar"), QStringLiteral("7c1a"), QStringLiteral("4074"),
                             QStringLiteral("QTX28B1"), QStringLiteral("2"));
    bar.insert(QStringLiteral("camera"), QJsonObject{{QStringLiteral("pid"), QStringLiteral("407a")},
                                                     {QStringLiteral("serial"), QStringLiteral("QTX28B1")},
                                                     {QStringLiteral("installStalls"), cameraStalls}});
    return scenario({}, {bar});
}

// Starts `app`'s window with the example bundle written as "bar.pfa" in its folder and its bundles unpacked into its
// own "tmp", and waits until it lists its one device: its id (empty, the test failed, when it does not come).
inline QString startWindowWithABundle(App& app, QString* bundlePath)
{
    QDir().mkpath(app.path(QStringLiteral("tmp")));
    app.setEnvironment(QStringLiteral("TMPDIR"), app.path(QStringLiteral("tmp")));
    QFile bundle(app.path(QStringLiteral("bar.pfa")));
    if (!bundle.open(QIODevice::WriteOnly) || bundle.write(testkit::exampleBundle().archive()) <= 0) {
        QTest::qFail("the bundle cannot be written", __FILE__, __LINE__);
        return {};
    }
    bundle.close();
    *bundlePath = bundle.fileName();
    app.start({});
    QStringList devices;
    if (!app.waitFor(QStringLiteral("ready")) || !app.waitForDevices(1, &devices)) {
        QTest::qFail(qPrintable(QStringLiteral("the window did not list its device: ") + app.errors().right(2000)),
                     __FILE__, __LINE__);
        return {};
    }
    return devices.constFirst().section(u' ', 0, 0);
}

// `app`, of teardownMachine(), runs a window with a bar, whose update it started, and has been asked to quit: its
// teardown waits for good on the thread that opened the bundle (an open on a dead network mount), within a bound far
// away. The copy holds its lock until the test ends it.
inline void holdInItsTeardown(App& app)
{
    QString bundle;
    const QString id = startWindowWithABundle(app, &bundle);
    if (id.isEmpty())
        return;
    app.send(QStringLiteral("update bar %1 %2").arg(id, bundle));
    QVERIFY2(app.waitForError(QStringLiteral("fileSwap: a thread stays in the kernel")), qPrintable(app.errors()));
    app.send(QStringLiteral("quit"));
    const QString log = app.logFolder() + QStringLiteral("/ncc.log");
    QVERIFY(norvatest::waitFor([&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly)
               && file.readAll().contains(
                   "Stop Update and Quit: the user quit the program - the firmware update is stopped");
    }));
}

// The machine of a copy held in its teardown by holdInItsTeardown().
inline QJsonObject teardownMachine()
{
    QJsonObject machine = stallablePairedBar(false);
    machine.insert(QStringLiteral("registeredAtStart"), false);
    machine.insert(QStringLiteral("exitBoundMs"), 600000);
    machine.insert(QStringLiteral("fileSwap"), QJsonObject{{QStringLiteral("name"), QStringLiteral("bar.pfa")},
                                                           {QStringLiteral("afterOpen"), 1},
                                                           {QStringLiteral("becomes"), QStringLiteral("hang")}});
    return machine;
}

// The update asked again runs to "update complete" and the device is listed again; then Exit, with nothing left
// running, asks nothing and ends the program with 0. The caller checks QTest::currentTestFailed() after it.
inline void updateAgainThenExit(App& app, const QString& update)
{
    QCOMPARE(app.ask(update, QStringLiteral("ok update")), QStringLiteral("ok update"));
    QStringList taken;
    QVERIFY2(app.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
             qPrintable(app.errors().right(3000)));
    QCOMPARE(taken.constLast(), QStringLiteral("update complete"));
    QStringList devices;
    QVERIFY2(app.waitForDevices(1, &devices), qPrintable(app.errors().right(2000)));
    QCOMPARE(app.ask(QStringLiteral("press exitMenuItem"), QStringLiteral("ok press")),
             QStringLiteral("ok press exitMenuItem"));
    QVERIFY2(app.waitForEnd(), "Exit asked, or did not end the program");
    QCOMPARE(app.exitCode(), 0);
}

} // namespace apptest
