// The update manager end to end on the emulated machine, without dfu-util: a camera update (of a camera, and of a
// bar's camera), and the bar updates that end before their audio stage because the bar does not restart as it
// should. The manager drives its real camera updater over the real device controller; the emulated cameras take
// the image over their upload.
#include "flowrig.h"
#include "pfawriter.h"
#include "testmain.h"

#include <QTest>

using flowrig::FlowRig;
using flowrig::pattern;
using flowrig::upgradeRequests;
using flowrig::kBarFamily;
using flowrig::kCameraFamily;


class ManagerFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void cameraUpdate_data()
    {
        QTest::addColumn<bool>("bar");
        QTest::newRow("a camera") << false;
        // The bar's camera restarts alone; the bar is usable again once it is back.
        QTest::newRow("a bar's camera") << true;
    }

    void cameraUpdate()
    {
        QFETCH(bool, bar);
        FlowRig flow;
        emu::EmulatedCamera* camera = bar ? flow.rig.plugBarPair(QStringLiteral("2"), true).camera
                                          : &flow.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        camera->upload().setInstall({{0, 40, 100}, 1, false, true, 20});
        QVERIFY(flow.waitForDevices(1, bar ? QStringList{"uac", "uvc"} : QStringList{"uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        const QByteArray image = pattern(1500, 'k');
        const QString file = flow.write(QStringLiteral("camera.bin"), image);
        const std::shared_ptr<emu::HidInterface> command = camera->commandInterface();
        command->clearWritten();

        // The start tells its flow, the device it is for already named, before anything of it.
        QStringList started;
        connect(flow.manager.get(), &DiagnosticUpdaterManager::updateStarted, this, [&](const QString& name) {
            started.append(name + u' ' + flow.manager->updatedDeviceId(name) + u' '
                           + QString::number(camera->upload().dataReports()));
        });
        flow.manager->startCameraUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isCameraUpdateRunning(); }));
        QCOMPARE(started, QStringList{QStringLiteral("camera %1 0").arg(id)});

        // The image, byte for byte, in three data reports, announced with its size (1500 = 0x5dc, big-endian) and
        // confirmed with its sum.
        QCOMPARE(camera->upload().image(), image);
        QCOMPARE(camera->upload().dataReports(), 3);
        QCOMPARE(upgradeRequests(command), (QList<QByteArray>{QByteArray::fromHex("aabbcc22000400000005dc"),
                                                              QByteArray::fromHex("aabbcc22020100") + char(flowrig::sum8(image))}));
        QCOMPARE(camera->upload().installs(), 1);

        // Phase 2 shows the device's upload percentages, then the 0 it publishes before the install; the first
        // report after each stage change is not shown; the installed camera's restart is phase 4, complete once
        // the camera is back: then the update has ended.
        QCOMPARE(flow.family(kCameraFamily),
                 (QStringList{"isCameraUpdateRunningChanged",
                              "cameraUpdateStatusChanged(Starting camera update...)",
                              "cameraPhaseStatusChanged(1, Extracting firmware..., 0)",
                              "cameraUpdateStatusChanged(Extracting firmware...)",
                              "cameraPhaseStatusChanged(1, Complete, -1)",
                              "cameraPhaseStatusChanged(1, Extracting firmware..., 0)",
                              "cameraUpdateStatusChanged(Preparing device for update...)",
                              "cameraPhaseStatusChanged(1, Complete, -1)",
                              "cameraPhaseStatusChanged(2, Transferring to device, 0)",
                              "cameraUpdateStatusChanged(Transferring firmware to device...)",
                              "cameraPhaseStatusChanged(2, Transferring to device, 34)",
                              "cameraPhaseStatusChanged(2, Transferring to device, 68)",
                              "cameraPhaseStatusChanged(2, Transferring to device, 100)",
                              "cameraPhaseStatusChanged(2, Transferring to device, 0)",
                              "cameraPhaseStatusChanged(2, Complete, -1)",
                              "cameraPhaseStatusChanged(3, Installing firmware, 40)",
                              "cameraPhaseStatusChanged(3, Installing firmware, 100)",
                              "cameraPhaseStatusChanged(4, Device rebooting..., -1)",
                              "cameraPhaseStatusChanged(4, Complete, -1)",
                              "cameraUpdateStatusChanged(Update completed successfully!)",
                              "isCameraUpdateRunningChanged",
                              "cameraUpdateCompleted(0)",
                              "cameraUpdateStatusChanged(Completed successfully)"}));
        QVERIFY(flow.family(kBarFamily).isEmpty());
        QVERIFY(flow.family({"isRunningChanged", "updateCompleted", "updateErrorOccurred"}).isEmpty());

        // The camera came back from its restart before the update ended, and the registry gives the device's
        // details again.
        QCOMPARE(camera->restartCount(), 1);
        QVERIFY(camera->isAttached());
        QVERIFY(flow.waitForDevices(1, bar ? QStringList{"uac", "uvc"} : QStringList{"uvc"}));
        QCOMPARE(flow.rig.controller().getDeviceList(), QStringList{id});
    }

    // A stop (the end of the program) as the upload's last data goes: the camera has taken the whole image and was
    // asked to install it, while its Installing state still waits in this thread's queue behind its progress. The
    // stage is the camera's own word, held for the end's words: the camera installs its image whatever comes next,
    // so the update's words are "leave it plugged in", not "stopped". The control: the same stop while the upload
    // still goes stops it, and the camera installs nothing.
    void stopAsTheLastDataGoes_data()
    {
        QTest::addColumn<bool>("bar");
        QTest::addColumn<bool>("uploadGoesOn");
        QTest::newRow("a camera, its image whole") << false << false;
        QTest::newRow("a bar's camera, its image whole") << true << false;
        QTest::newRow("a camera, its upload going on") << false << true;
    }

    void stopAsTheLastDataGoes()
    {
        QFETCH(bool, bar);
        QFETCH(bool, uploadGoesOn);
        FlowRig flow;
        emu::EmulatedCamera* camera = bar ? flow.rig.plugBarPair(QStringLiteral("2"), true).camera
                                          : &flow.rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        // It installs for good, at 40 %: the update runs on until it is stopped.
        camera->upload().setInstall({{0, 40}, 1, true, false, 20});
        if (uploadGoesOn)
            camera->upload().stallWriteOf(2);
        QVERIFY(flow.waitForDevices(1, bar ? QStringList{"uac", "uvc"} : QStringList{"uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        const QString file = flow.write(QStringLiteral("camera.bin"), pattern(1500, 'q'));

        // The upload has been asked for once its component is told; from there this thread runs no event until the
        // camera has the state wanted.
        std::optional<firmware::UpdateStage> stageThen;
        std::optional<firmware::UpdateStage> stageSettled;
        connect(flow.camera, &CameraFirmwareUpdater::logMessage, this,
                [&](const QString&, const QString&, const QString& message) {
                    if (message != QLatin1String("Updating component: Camera") || stageThen)
                        return;
                    const QDeadlineTimer bound(120000);
                    const auto reached = [&] {
                        return uploadGoesOn ? camera->upload().writeStalled() : camera->upload().installs() == 1;
                    };
                    while (!reached() && !bound.hasExpired())
                        QThread::msleep(1);
                    const QList<firmware::RunningUpdate> running = flow.manager->runningUpdates();
                    if (running.size() == 1)
                        stageThen = running.constFirst().stage;
                    flow.camera->settleUpload();
                    camera->upload().resume();
                    const QList<firmware::RunningUpdate> settled = flow.manager->runningUpdates();
                    if (settled.size() == 1)
                        stageSettled = settled.constFirst().stage;
                });
        flow.manager->startCameraUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return stageThen.has_value(); }));
        const firmware::UpdateStage expected =
            uploadGoesOn ? firmware::UpdateStage::Stoppable : firmware::UpdateStage::ImageOnDevice;
        QCOMPARE(*stageThen, expected);
        QCOMPARE(stageSettled, std::optional<firmware::UpdateStage>(expected));
        if (uploadGoesOn) {
            // Stopped: no confirmation, no install; the update ends as the stop it was.
            QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isCameraUpdateRunning(); }));
            QCOMPARE(camera->upload().installs(), 0);
            QVERIFY(camera->upload().dataReports() < 3);
            return;
        }
        // The camera installs on, and the update with it, until it is stopped; the stop leaves the install be.
        QVERIFY(flow.manager->isCameraUpdateRunning());
        flow.manager->stopAllUpdates();
        QCOMPARE(camera->upload().installs(), 1);
        QCOMPARE(camera->upload().dataReports(), 3);
    }

    // The bar's camera image is installed, but the bar does not restart as it should: the update ends when the
    // 60 polls are spent, naming the camera and what to do, nothing is written to the bar's audio side, and nothing
    // of the update is left running.
    void barRestartFails_data()
    {
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("tail");

        // 60 polls 20 ms apart: the wait is told as 1 s. The bar is named; where it is now and what to do is told
        // beside (tst_updatermanagerrouting).
        const QString notRestarted = QStringLiteral("The camera of Sorel QTX 2800 did not restart within 1 s of its "
                                                    "update.");
        const QString notBack = QStringLiteral("The camera of Sorel QTX 2800 did not come back within 1 s of its "
                                               "update.");
        QTest::newRow("never leaves")
            << false << notRestarted
            << QStringList{"barUpdateStatusChanged(Waiting for camera to come back online...)",
                           "isBarUpdateRunningChanged", "barUpdateErrorOccurred(" + notRestarted + ")"};
        QTest::newRow("comes back without its camera")
            << true << notBack
            << QStringList{"barUpdateStatusChanged(Waiting for camera to come back online...)",
                           "barUpdateStatusChanged(Device rebooting, waiting for reconnection...)",
                           "barUpdateStatusChanged(Waiting for device to reconnect... (#s))",
                           "isBarUpdateRunningChanged", "barUpdateErrorOccurred(" + notBack + ")"};
    }

    void barRestartFails()
    {
        QFETCH(bool, leaves);
        QFETCH(QString, error);
        QFETCH(QStringList, tail);
        FlowRig flow;
        emu::RestartingBar& bar = flow.rig.plugRestartingBar(QStringLiteral("2"));
        emu::BarRestart restart;
        // It leaves after the registry's scan that follows the camera's upgrade, one part at a time.
        restart.leaveDelayMs = 100;
        restart.partDelayMs = 20;
        restart.leaves = leaves;
        restart.cameraReturns = false;
        bar.setRestart(restart);
        bar.camera().upload().setInstall({{0, 100}, 1, false, true, 5});
        QVERIFY(flow.waitForDevices(1, {"uac", "uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        const QString file = flow.write(QStringLiteral("bar.pfa"), testkit::PfaBuilder()
                                                                      .member("audio.img", pattern(600, 'a'))
                                                                      .member("camera.bin", pattern(700, 'c'))
                                                                      .metadata("IMAGE=audio.img\nCAMERAIMAGE_QTX2800=camera.bin\n")
                                                                      .archive());

        // 60 polls: the bar that never leaves is told as not restarted once they are spent. The bar that leaves
        // is waited for as long as the test waits, then given its 60 polls once it is back without its camera, so
        // that a slow restart is not taken for one that never ended.
        if (!leaves)
            flow.manager->setPollLimit(60);
        connect(flow.manager.get(), &DiagnosticUpdaterManager::barUpdateStatusChanged, this, [&](const QString& status) {
            if (status.startsWith(QLatin1String("Waiting for device to reconnect")) && bar.returns() == 1)
                flow.manager->setPollLimit(60);
        });
        flow.manager->startBarUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isBarUpdateRunning(); }));

        QCOMPARE(bar.camera().upload().image(), pattern(700, 'c'));
        QCOMPARE(bar.departures(), leaves ? 1 : 0);
        const QStringList family = flowrig::pollsOnce(flow.family(kBarFamily));
        QCOMPARE(family.mid(family.indexOf("barUpdateStatusChanged(Camera rebooting...)") + 1), tail);
        QCOMPARE(flow.log->of(QStringLiteral("barUpdateErrorOccurred")), {"barUpdateErrorOccurred(" + error + ")"});
        // Nothing reached the bar's audio side: no DFU-mode report, no download.
        QVERIFY(!bar.audio().interfaceFor(emu::EmulatedBar::CommandPage)->written().contains(QByteArray::fromHex("0301")));
        QVERIFY(!flow.dfuUtil.downloadRan());
        QCOMPARE(flow.manager->audioUpdater()->isRunning(), false);
        // The device library's upgrade ended with it: the bar is no longer upgrading nor restarting (its details
        // are given again).
        QVERIFY(flow.rig.waitFor([&] { return !flow.rig.controller().getVolatileDetails(id).isEmpty(); }));
        if (leaves) {
            // It came back, with its audio part alone: listed, and passed over for want of its video interface.
            QCOMPARE(bar.returns(), 1);
            QVERIFY(flow.waitForDevices(1, {"uac"}));
            QVERIFY(!flow.rig.controller().getVolatileDetails(id).value("caps").toStringList().contains("uvc"));
        }
    }
};

NORVA_TEST_GUILESS_MAIN(ManagerFlowsTest)
#include "tst_managerflows.moc"
