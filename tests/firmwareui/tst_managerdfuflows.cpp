// The update manager end to end on the emulated machine, with dfu-util's stand-in: an audio update, and the
// combined bar update (the camera image, the bar's restart and return at another port, the audio image). The
// manager drives its real updaters over the real device controller; the emulated bar enters its bootloader on the
// DFU-mode report and takes the image that dfu-util's stand-in downloads.
#include "flowrig.h"
#include "pfawriter.h"

#include <QtTest>

using flowrig::FlowRig;
using flowrig::pattern;
using flowrig::pollsOnce;

namespace {

const QByteArray kAudioImage = pattern(1536, 'a');
const QByteArray kCameraImage = pattern(1500, 'c');

QByteArray bundle()
{
    return testkit::PfaBuilder()
        .member("audio-7.4.img", kAudioImage)
        .member("camera-wide.bin", kCameraImage)
        .metadata("BUILD_ID=7.4.0-12\nIMAGE=audio-7.4.img\nCAMERAIMAGE_QTX2800=camera-wide.bin\n")
        .archive();
}

// What dfu-util's stand-in was given, and what reached the bar's bootloader: the DFU device, alternate 0, the
// bundle's audio image, reset.
void checkDownload(const testkit::FakeDfuUtil& dfuUtil, const emu::EmulatedBar& bar)
{
    const QStringList arguments = dfuUtil.recordedArguments();
    QCOMPARE(arguments.size(), 7);
    QCOMPARE(arguments.mid(0, 5), (QStringList{"-d", "7c1a:4061", "-a", "0", "-D"}));
    QCOMPARE(QFileInfo(arguments.at(5)).fileName(), QStringLiteral("audio-7.4.img"));
    QCOMPARE(arguments.at(6), QStringLiteral("-R"));
    QCOMPARE(dfuUtil.receivedImage(), kAudioImage);
    QCOMPARE(bar.downloads(), QList<QStringList>{arguments});
    QTRY_COMPARE(bar.returnCount(), 1); // counted once it is plugged again, as the updater may see it
}

// The audio updater's phases as the plain family shows them, each phase's polls once.
QStringList audioPhases()
{
    return {"statusMessageChanged", "currentPhaseChanged",
            "phaseStatusChanged(0, Extracting firmware from PFA file...)", "phaseTimeUpdated(0, 0, 0)",
            "progressChanged", // 10
            "statusMessageChanged", "currentPhaseChanged", "phaseStatusChanged(1, Entering DFU bootloader mode...)",
            "phaseStatusChanged(1, Entering DFU mode (0s))", "phaseTimeUpdated(1, 0, 25)",
            "progressChanged", // 25
            "statusMessageChanged", "currentPhaseChanged", "phaseStatusChanged(2, Transferring firmware via USB...)",
            "progressChanged", // 50: dfu-util at 50 %
            "phaseStatusChanged(2, Transferring firmware (50%))", "phaseStatusChanged(2, Transferring firmware (100%))",
            "phaseTimeUpdated(2, 0, 120)",
            "progressChanged", // 75
            "statusMessageChanged", "currentPhaseChanged",
            "phaseStatusChanged(3, Device applying firmware to flash...)",
            "phaseStatusChanged(3, Applying firmware (0s))", "phaseTimeUpdated(3, 0, 65)",
            "progressChanged", // 85
            "statusMessageChanged", "currentPhaseChanged",
            "phaseStatusChanged(4, Waiting for device to reboot and reconnect...)",
            "phaseStatusChanged(4, Waiting for reconnect (0s))", "phaseTimeUpdated(4, 0, 150)",
            "statusMessageChanged", "currentPhaseChanged", "phaseStatusChanged(5, Update completed successfully!)",
            "progressChanged"}; // 100
}

} // namespace

class ManagerDfuFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void audioUpdate()
    {
        FlowRig flow;
        emu::UsbDeviceSpec spec = registryrig::barSpec(QStringLiteral("3"));
        spec.productId = 0x4060;
        emu::EmulatedBar& bar = flow.rig.plugBar(spec);
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
        bar.setDfuBehaviour(dfu);
        flow.dfuUtil.listedDeviceFolder = bar.dfuDeviceFolder();
        flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(1, {"uac"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        QCOMPARE(id, QStringLiteral("01300000"));
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());
        const std::shared_ptr<emu::HidInterface> command = bar.interfaceFor(emu::EmulatedBar::CommandPage);
        QList<int> progress;
        connect(flow.manager.get(), &DiagnosticUpdaterManager::progressChanged, this,
                [&] { progress.append(flow.manager->progress()); });

        flow.manager->startUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isRunning(); }, 20000));

        // The DFU-mode report on the bar's own command interface (its id 7c1a:4060 from its details), once, after
        // the registry's own requests; then the download into its bootloader.
        QCOMPARE(command->written().count(QByteArray::fromHex("0301")), 1);
        QCOMPARE(command->written().last(), QByteArray::fromHex("0301"));
        checkDownload(flow.dfuUtil, bar);
        QStringList expected{"statusMessageChanged", "isRunningChanged", "progressChanged", "currentPhaseChanged"};
        expected += audioPhases();
        expected += QStringList{"statusMessageChanged", "isRunningChanged", "updateCompleted(0)"};
        QCOMPARE(pollsOnce(flow.family(flowrig::kPlainFamily)), expected);
        QCOMPARE(progress, (QList<int>{0, 10, 25, 50, 75, 85, 100}));
        QCOMPARE(flow.manager->statusMessage(), QStringLiteral("Update completed successfully!"));
        QCOMPARE(flow.manager->currentPhase(), 5);
        // The bar is back in the registry, under its id.
        QVERIFY(flow.waitForDevices(1, {"uac"}));
        QCOMPARE(flow.rig.controller().getDeviceList(), QStringList{id});
    }

    void barUpdate()
    {
        FlowRig flow;
        emu::RestartingBar& bar = flow.rig.plugRestartingBar(QStringLiteral("2"));
        emu::BarRestart restart;
        // It leaves after the registry's scan that follows the camera's upgrade, one part at a time.
        restart.leaveDelayMs = 100;
        restart.partDelayMs = 20;
        restart.awayMs = -1;
        restart.returnHubPath = QStringLiteral("4");
        bar.setRestart(restart);
        bar.camera().upload().setInstall({{0, 50, 100}, 1, false, true, 5});
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
        bar.audio().setDfuBehaviour(dfu);
        flow.dfuUtil.listedDeviceFolder = bar.audio().dfuDeviceFolder(bar.audioPath(QStringLiteral("4")));
        flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(1, {"uac", "uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        QCOMPARE(id, QStringLiteral("01210000"));
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());
        const std::shared_ptr<emu::HidInterface> cameraCommand = bar.camera().commandInterface();
        // The bar stays away until the manager waits for its return; the audio part's command interface of its
        // return is the one the DFU-mode report must reach.
        std::shared_ptr<emu::HidInterface> audioCommand;
        connect(flow.manager.get(), &DiagnosticUpdaterManager::barUpdateStatusChanged, this, [&](const QString& status) {
            if (status.startsWith(QLatin1String("Waiting for device to reconnect")))
                bar.comeBack();
            if (status == QLatin1String("Starting audio update..."))
                audioCommand = bar.audio().interfaceFor(emu::EmulatedBar::CommandPage);
        });

        flow.manager->startBarUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isBarUpdateRunning(); }, 30000));

        // The bundle's camera image into the bar's camera part, announced with its size and confirmed with its sum.
        QCOMPARE(bar.camera().upload().image(), kCameraImage);
        QCOMPARE(flowrig::upgradeRequests(cameraCommand),
                 (QList<QByteArray>{QByteArray::fromHex("aabbcc22000400000005dc"),
                                    QByteArray::fromHex("aabbcc22020100") + char(flowrig::sum8(kCameraImage))}));
        // It restarted once, at another port; the DFU-mode report went to the bar as it came back, once, after
        // the registry's own requests; then the audio image.
        QCOMPARE(bar.departures(), 1);
        QCOMPARE(bar.returns(), 1);
        QCOMPARE(bar.hubPath(), QStringLiteral("4"));
        QVERIFY(audioCommand);
        QCOMPARE(audioCommand->written().count(QByteArray::fromHex("0301")), 1);
        QCOMPARE(audioCommand->written().last(), QByteArray::fromHex("0301"));
        checkDownload(flow.dfuUtil, bar.audio());

        // The bar family, from the start to the end: the camera stage with the device's percentages, the restart
        // seen as a departure and a return, then the audio stage.
        QStringList expected{
            "isBarUpdateRunningChanged",
            "barUpdateStatusChanged(Starting camera update...)",
            "barCameraStatusChanged(Updating camera firmware...)",
            "barCameraPhaseStatusChanged(1, Extracting firmware..., 0)",
            "barCameraStatusChanged(Extracting firmware...)",
            "barCameraPhaseStatusChanged(1, Complete, -1)",
            "barCameraPhaseStatusChanged(1, Extracting firmware..., 0)",
            "barCameraStatusChanged(Preparing device for update...)",
            "barCameraPhaseStatusChanged(1, Complete, -1)",
            "barCameraPhaseStatusChanged(2, Transferring to device, 0)",
            "barCameraStatusChanged(Transferring firmware to device...)",
            "barCameraPhaseStatusChanged(2, Transferring to device, 34)",
            "barCameraPhaseStatusChanged(2, Transferring to device, 68)",
            "barCameraPhaseStatusChanged(2, Transferring to device, 100)",
            "barCameraPhaseStatusChanged(2, Transferring to device, 0)",
            "barCameraPhaseStatusChanged(2, Complete, -1)",
            "barCameraPhaseStatusChanged(3, Installing firmware, 50)",
            "barCameraPhaseStatusChanged(3, Installing firmware, 100)",
            "barCameraStatusChanged(Camera firmware applied, rebooting...)",
            "barCameraTimeUpdated(0)",
            "barUpdateStatusChanged(Camera rebooting...)",
            "barUpdateStatusChanged(Waiting for camera to come back online...)",
            "barUpdateStatusChanged(Device rebooting, waiting for reconnection...)",
            "barUpdateStatusChanged(Waiting for device to reconnect... (#s))",
            "barUpdateStatusChanged(Device found, waiting 0s for HID readiness...)",
            "barUpdateStatusChanged(Starting audio update...)",
            "barPhaseStatusChanged(0, Extracting firmware from PFA file...)",
            "barPhaseTimeUpdated(0, 0, 0)",
            "barPhaseStatusChanged(1, Entering DFU bootloader mode...)",
            "barPhaseTimeUpdated(1, 0, 0)",
            "barPhaseTimeUpdated(1, 0, 25)",
            "barPhaseStatusChanged(2, Transferring firmware via USB...)",
            "barAudioProgressChanged(50)",
            "barPhaseTimeUpdated(2, 0, 120)",
            "barPhaseStatusChanged(3, Device applying firmware to flash...)",
            "barPhaseTimeUpdated(3, 0, 0)",
            "barPhaseTimeUpdated(3, 0, 65)",
            "barPhaseStatusChanged(4, Waiting for device to reboot and reconnect...)",
            "barPhaseTimeUpdated(4, 0, 0)",
            "barPhaseTimeUpdated(4, 0, 150)",
            "barPhaseStatusChanged(5, Update completed successfully!)",
            "isBarUpdateRunningChanged",
            "barUpdateCompleted(0)",
            "barUpdateStatusChanged(Bar update completed successfully!)"};
        QCOMPARE(pollsOnce(flow.family(flowrig::kBarFamily)), expected);
        // The audio stage went to the bar as the registry lists it after its return, with its own VID:PID; the
        // plain family showed the audio phases too, and no plain or camera end.
        QVERIFY(flow.log->lines.contains(QStringLiteral("logMessageReceived(INFO, Target device: 01210000 (VID:PID 7c1a:4074))")));
        QCOMPARE(pollsOnce(flow.family({"phaseStatusChanged", "phaseTimeUpdated"})),
                 pollsOnce(flow.family(flowrig::kPlainFamily)).filter(QRegularExpression("^phase(Status|Time)")));
        QVERIFY(flow.family({"isRunningChanged", "updateCompleted", "updateErrorOccurred", "cameraUpdateCompleted",
                             "cameraUpdateErrorOccurred"}).isEmpty());
        // The whole bar is back in the registry.
        QVERIFY(flow.waitForDevices(1, {"uac", "uvc"}));
    }
};

QTEST_GUILESS_MAIN(ManagerDfuFlowsTest)
#include "tst_managerdfuflows.moc"
