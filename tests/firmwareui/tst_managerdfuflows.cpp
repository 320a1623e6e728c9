// The update manager end to end on the emulated machine, with dfu-util's stand-in: an audio update, and the
// combined bar update (the camera image, the bar's restart and return at another port, the audio image). The
// manager drives its real updaters over the real device controller; the emulated bar enters its bootloader on the
// DFU-mode report and takes the image that dfu-util's stand-in downloads.
#include "firmware/firmwareupdateguard.h"
#include "flowrig.h"
#include "logtap.h"
#include "pfawriter.h"
#include "testmain.h"

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <optional>

using flowrig::FlowRig;
using fwrig::Rig;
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

// What dfu-util's stand-in was given, and what reached the bar's bootloader: the DFU device at the bar's port,
// alternate 0, the bundle's audio image, reset.
void checkDownload(const testkit::FakeDfuUtil& dfuUtil, const emu::EmulatedBar& bar)
{
    const QStringList arguments = dfuUtil.recordedArguments();
    QCOMPARE(arguments.size(), 9);
    QCOMPARE(arguments.mid(0, 7), (QStringList{"-d", "7c1a:4061", "-p", bar.port(), "-a", "0", "-D"}));
    QCOMPARE(QFileInfo(arguments.at(7)).fileName(), QStringLiteral("audio-7.4.img"));
    QCOMPARE(arguments.at(8), QStringLiteral("-R"));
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

// A bar of two parts behind its hub at port 2 that restarts as `restart` says once its camera has installed as
// `install` says, its bootloader taking dfu-util's download.
emu::RestartingBar& plugBarForItsUpdate(FlowRig& flow, const emu::BarRestart& restart,
                                        const emu::CameraUpload::Install& install)
{
    emu::RestartingBar& bar = flow.rig.plugRestartingBar(QStringLiteral("2"));
    bar.setRestart(restart);
    bar.camera().upload().setInstall(install);
    emu::DfuBehaviour dfu;
    dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
    bar.audio().setDfuBehaviour(dfu);
    flow.dfuUtil.listedDeviceFolder = bar.audio().dfuDeviceFolder();
    flow.dfuUtil.write();
    return bar;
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
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isRunning(); }));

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

    // What the end of the program would leave behind follows the audio update: from the DFU-mode report on, while the
    // bar has left and its bootloader has not come yet, the bar was sent to its bootloader (a stop reads the bus for
    // where it went: an empty port is no bootloader); once its bootloader is there it waits in it, as it does while
    // its image is written; once the image is in, it applies it by itself. Each step is told, to the
    // end: from the moment the DFU updater has ended its run (its reports reach the manager queued, after it), a
    // completed update is no longer told, and a bar that a failed download left in its bootloader is told there.
    void audioUpdateStagesAsTheEndTellsThem_data()
    {
        QTest::addColumn<bool>("downloadFails");
        QTest::addColumn<QList<firmware::UpdateStage>>("stages");
        using S = firmware::UpdateStage;
        QTest::newRow("completed") << false << QList<S>{S::Stoppable, S::InBootloader, S::ImageOnDevice};
        QTest::newRow("dfu-util fails, the bar left in its bootloader")
            << true << QList<S>{S::Stoppable, S::InBootloader};
    }

    void audioUpdateStagesAsTheEndTellsThem()
    {
        QFETCH(bool, downloadFails);
        QFETCH(QList<firmware::UpdateStage>, stages);
        FlowRig flow;
        emu::UsbDeviceSpec spec = registryrig::barSpec(QStringLiteral("3"));
        spec.productId = 0x4060;
        emu::EmulatedBar& bar = flow.rig.plugBar(spec);
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
        dfu.entryHeld = true;
        bar.setDfuBehaviour(dfu);
        flow.dfuUtil.listedDeviceFolder = bar.dfuDeviceFolder();
        if (downloadFails)
            flow.dfuUtil.download.exitCode = 1;
        flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(1, {"uac"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        FirmwareUpdateGuard guard(flow.manager.get(), &flow.rig.controller(),
                                  QDBusConnection(QStringLiteral("no bus")));
        QList<firmware::UpdateStage> told;
        connect(&guard, &FirmwareUpdateGuard::updatesChanged, this, [&] {
            const QList<FirmwareUpdateGuard::Update> updates = guard.updates();
            if (!updates.isEmpty() && (told.isEmpty() || told.constLast() != updates.constFirst().update.stage))
                told.append(updates.constFirst().update.stage);
        });
        // What the end of the program would tell at the DFU updater's own end, before the manager hears of it.
        std::optional<QList<FirmwareUpdateGuard::Update>> atUpdaterEnd;
        auto updaterEnded = [&] {
            QVERIFY(flow.manager->isRunning());
            atUpdaterEnd = guard.updates();
        };
        connect(flow.audio, &DiagnosticFirmwareUpdater::updateComplete, this, updaterEnded);
        connect(flow.audio, &DiagnosticFirmwareUpdater::updateFailed, this, updaterEnded);

        flow.manager->startUpdate(flow.write(QStringLiteral("bar.pfa"), bundle()), id);
        // The bar took the DFU-mode report and has left the bus (the emulated bar counts itself away a moment before
        // the bus shows it); its bootloader is held back. The phase reaches the manager queued, and may come after the
        // bar has gone.
        QVERIFY(flow.rig.waitFor([&] {
            return bar.inDfuMode() && !flow.rig.machine().isPlugged(bar.plugged()) && flow.manager->currentPhase() == 1;
        }));
        const QList<FirmwareUpdateGuard::Update> entering = guard.updates();
        QCOMPARE(entering.size(), 1);
        QCOMPARE(entering.constFirst().update.stage, firmware::UpdateStage::Stoppable);
        QVERIFY(entering.constFirst().update.sentToBootloader);
        QCOMPARE(entering.constFirst().update.port, QStringLiteral("1-3"));
        QCOMPARE(entering.constFirst().name, QStringLiteral("Sorel QSX 2500"));
        QCOMPARE(entering.constFirst().bootloaderName, QString());
        QVERIFY(guard.isUpdateUnfinished());

        // Its bootloader arrives: the bar waits in it, as the entry's end tells.
        connect(flow.audio, &DiagnosticFirmwareUpdater::phaseCompleted, this,
                [&](DiagnosticFirmwareUpdater::Phase phase) {
                    if (phase != DiagnosticFirmwareUpdater::Phase::EnteringDFU)
                        return;
                    const QList<FirmwareUpdateGuard::Update> arrived = guard.updates();
                    QCOMPARE(arrived.size(), 1);
                    QCOMPARE(arrived.constFirst().update.stage, firmware::UpdateStage::InBootloader);
                    QCOMPARE(arrived.constFirst().bootloaderName,
                             QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)"));
                });
        bar.releaseBootloader();
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isRunning(); }));
        QVERIFY(atUpdaterEnd.has_value());
        if (downloadFails) {
            QCOMPARE(flow.log->of(QStringLiteral("updateErrorOccurred")),
                     QStringList{"updateErrorOccurred(Firmware transfer failed)"});
            QCOMPARE(atUpdaterEnd->size(), 1);
            QCOMPARE(atUpdaterEnd->constFirst().update.stage, firmware::UpdateStage::InBootloader);
            QCOMPARE(atUpdaterEnd->constFirst().update.deviceId, id);
            QCOMPARE(atUpdaterEnd->constFirst().bootloaderName,
                     QStringLiteral("Bar in DFU bootloader mode (USB port 1-3)"));
        } else {
            QCOMPARE(flow.log->of(QStringLiteral("updateCompleted")), QStringList{"updateCompleted(0)"});
            QCOMPARE(atUpdaterEnd->size(), 0);
        }
        QCOMPARE(told, stages);
        QVERIFY(guard.updates().isEmpty());
        QVERIFY(!guard.isUpdateUnfinished());
    }

    // The bar restarts after its camera image: as a whole, coming back at another port, or its camera part alone.
    // Either way the restart is seen as the camera part's departure and return.
    void barUpdate_data()
    {
        QTest::addColumn<bool>("cameraOnly");
        QTest::addColumn<QString>("hubPath"); // where the bar is once back
        QTest::newRow("the whole bar, back at another port") << false << "4";
        QTest::newRow("its camera part alone") << true << "2";
    }

    void barUpdate()
    {
        QFETCH(bool, cameraOnly);
        QFETCH(QString, hubPath);
        FlowRig flow;
        emu::RestartingBar& bar = flow.rig.plugRestartingBar(QStringLiteral("2"));
        emu::BarRestart restart;
        // It leaves after the registry's scan that follows the camera's upgrade, one part at a time.
        restart.leaveDelayMs = 100;
        restart.partDelayMs = 20;
        restart.awayMs = -1;
        restart.cameraOnly = cameraOnly;
        restart.returnHubPath = cameraOnly ? QString() : hubPath;
        bar.setRestart(restart);
        bar.camera().upload().setInstall({{0, 50, 100}, 1, false, true, 5});
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
        bar.audio().setDfuBehaviour(dfu);
        flow.dfuUtil.listedDeviceFolder = bar.audio().dfuDeviceFolder(bar.audioPath(hubPath));
        flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(1, {"uac", "uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        QCOMPARE(id, QStringLiteral("01210000"));
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());
        const std::shared_ptr<emu::HidInterface> cameraCommand = bar.camera().commandInterface();
        // The bar stays away until the manager waits for its return; the audio part's command interface of its
        // return is the one the DFU-mode report must reach.
        std::shared_ptr<emu::HidInterface> audioCommand;
        // The camera's update has ended (the camera is back) before the bar's own stage begins.
        bool cameraUpdaterRanOn = true;
        connect(flow.manager.get(), &DiagnosticUpdaterManager::barUpdateStatusChanged, this, [&](const QString& status) {
            if (status.startsWith(QLatin1String("Waiting for device to reconnect")))
                bar.comeBack();
            if (status == QLatin1String("Starting audio update...")) {
                audioCommand = bar.audio().interfaceFor(emu::EmulatedBar::CommandPage);
                cameraUpdaterRanOn = flow.manager->cameraUpdater()->isRunning();
            }
        });

        // What the end of the program would tell at the DFU updater's own end, before the manager hears of it:
        // nothing runs any more.
        FirmwareUpdateGuard guard(flow.manager.get(), &flow.rig.controller(),
                                  QDBusConnection(QStringLiteral("no bus")));
        std::optional<QList<FirmwareUpdateGuard::Update>> atAudioEnd;
        connect(flow.audio, &DiagnosticFirmwareUpdater::updateComplete, this, [&] { atAudioEnd = guard.updates(); });

        flow.manager->startBarUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isBarUpdateRunning(); }));
        QVERIFY(!cameraUpdaterRanOn);
        QVERIFY(atAudioEnd.has_value());
        QCOMPARE(atAudioEnd->size(), 0);

        // The bundle's camera image into the bar's camera part, announced with its size and confirmed with its sum.
        QCOMPARE(bar.camera().upload().image(), kCameraImage);
        QCOMPARE(flowrig::upgradeRequests(cameraCommand),
                 (QList<QByteArray>{QByteArray::fromHex("aabbcc22000400000005dc"),
                                    QByteArray::fromHex("aabbcc22020100") + char(flowrig::sum8(kCameraImage))}));
        // It restarted once, at another port; the DFU-mode report went to the bar as it came back, once, after
        // the registry's own requests; then the audio image.
        QCOMPARE(bar.departures(), 1);
        QCOMPARE(bar.returns(), 1);
        QCOMPARE(bar.hubPath(), hubPath);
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
            "barCameraPhaseStatusChanged(4, Device rebooting..., -1)",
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

    // A camera that installs its image for longer than the whole wait for the bar's restart may last: its stage
    // ends with its install, and the wait for the restart only begins then.
    void slowCameraInstall()
    {
        FlowRig flow;
        emu::BarRestart restart;
        restart.leaveDelayMs = 100;
        restart.partDelayMs = 20;
        // Eleven readings 150 ms apart: longer than the 60 polls, 20 ms apart, of the wait for the restart.
        emu::RestartingBar& bar =
            plugBarForItsUpdate(flow, restart, {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 150, false, true, 5});
        QVERIFY(flow.waitForDevices(1, {"uac", "uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());

        flow.manager->startBarUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isBarUpdateRunning(); }));

        QCOMPARE(flow.log->of(QStringLiteral("barUpdateErrorOccurred")), QStringList());
        QCOMPARE(flow.log->of(QStringLiteral("barUpdateCompleted")), QStringList{"barUpdateCompleted(0)"});
        const QStringList family = flow.family(flowrig::kBarFamily);
        const qsizetype installed = family.indexOf("barCameraPhaseStatusChanged(3, Installing firmware, 100)");
        QVERIFY(installed > 0);
        // Nothing of the wait for the restart comes before the camera has installed.
        QVERIFY(family.indexOf("barUpdateStatusChanged(Waiting for camera to come back online...)") > installed);
        QCOMPARE(bar.departures(), 1);
        checkDownload(flow.dfuUtil, bar.audio());
    }

    // The camera's update ends once the device library tells that the camera is back, which may reach the manager
    // after the registry lists the bar again. Here the library's end is held back from the manager until the bar has
    // been found listed again at several polls: the bar's own stage begins only after the camera's update has ended.
    void barStageWaitsForItsCameraUpdatesEnd()
    {
        FlowRig flow;
        emu::BarRestart restart;
        restart.leaveDelayMs = 100;
        restart.partDelayMs = 20;
        restart.awayMs = -1;
        emu::RestartingBar& bar = plugBarForItsUpdate(flow, restart, {{0, 50, 100}, 1, false, true, 5});
        QVERIFY(flow.waitForDevices(1, {"uac", "uvc"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());

        QLoggingCategory::setFilterRules(QStringLiteral("DiagnosticUpdater.info=true"));
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        // The manager's polls that found the bar listed again while its camera's update had not ended: its log line
        // is the only sign of such a poll.
        const norvatest::LogCapture heldPolls(
            [](QtMsgType, const QMessageLogContext&, const QString& message) {
                return message.contains(QLatin1String("its camera's update has not ended yet"));
            });
        DeviceController& controller = flow.rig.controller();
        bool held = false;
        bool audioStageWhileHeld = false;
        connect(flow.manager.get(), &DiagnosticUpdaterManager::barUpdateStatusChanged, this, [&](const QString& status) {
            // The bar is away: from here on the controller's signals reach no one until released below.
            if (status.startsWith(QLatin1String("Waiting for device to reconnect")) && !held) {
                held = true;
                controller.blockSignals(true);
                bar.comeBack();
            }
            if (status == QLatin1String("Starting audio update..."))
                audioStageWhileHeld = controller.signalsBlocked();
        });

        flow.manager->startBarUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return heldPolls.lines().size() >= 3 || !flow.manager->isBarUpdateRunning(); }));
        QVERIFY(flow.manager->cameraUpdater()->isRunning());
        // The library's end of the camera's session, as it told it while held.
        controller.blockSignals(false);
        emit controller.deviceStateChanged(id, nmd::DeviceState::Idle);
        emit controller.fwUpgradeCompleted(id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isBarUpdateRunning(); }));

        QVERIFY(!audioStageWhileHeld);
        QCOMPARE(flow.log->of(QStringLiteral("barUpdateErrorOccurred")), QStringList());
        QCOMPARE(flow.log->of(QStringLiteral("barUpdateCompleted")), QStringList{"barUpdateCompleted(0)"});
        checkDownload(flow.dfuUtil, bar.audio());
    }

    // An audio update that ends before the bar has left for its bootloader leaves the bar where it was: listed,
    // with its interfaces, never announced as removed.
    void refusedOrFailedAudioUpdateKeepsTheDevice_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a bundle") << "not a bundle" << "Invalid PFA file";
        QTest::newRow("no dfu-util") << "no dfu-util" << "Could not locate dfu-util executable";
        QTest::newRow("the DFU-mode report fails") << "report fails" << "Failed to send DFU mode command to device";
        QTest::newRow("stopped while waiting for the bootloader") << "stop" << "";
    }

    void refusedOrFailedAudioUpdateKeepsTheDevice()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, error);
        FlowRig flow;
        emu::UsbDeviceSpec spec = registryrig::barSpec(QStringLiteral("3"));
        spec.productId = 0x4060;
        emu::EmulatedBar& bar = flow.rig.plugBar(spec);
        emu::DfuBehaviour dfu;
        dfu.ignoresCommand = trouble == QLatin1String("stop");
        bar.setDfuBehaviour(dfu);
        if (trouble != QLatin1String("no dfu-util"))
            flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(1, {"uac"}));
        const QString id = flow.rig.controller().getDeviceList().constFirst();
        const QString file = flow.write(QStringLiteral("bar.pfa"), trouble == QLatin1String("not a bundle")
                                                                       ? QByteArray("not a tar archive")
                                                                       : bundle());
        if (trouble == QLatin1String("report fails"))
            bar.interfaceFor(emu::EmulatedBar::CommandPage)->setWriteResult(-1);
        connect(flow.manager.get(), &DiagnosticUpdaterManager::phaseStatusChanged, this,
                [&](int phase, const QString& status) {
                    if (trouble == QLatin1String("stop") && phase == 1 && status.endsWith(QLatin1String("s)")))
                        flow.manager->stopUpdate();
                });

        flow.manager->startUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isRunning() && !flow.manager->audioUpdater()->isRunning(); }));
        Rig::settle();

        QCOMPARE(flow.log->of(QStringLiteral("updateErrorOccurred")),
                 error.isEmpty() ? QStringList() : QStringList{"updateErrorOccurred(" + error + ")"});
        QVERIFY(!bar.inDfuMode());
        QCOMPARE(flow.rig.events(QStringLiteral("removed")), QStringList());
        QCOMPARE(flow.rig.controller().getDeviceList(), QStringList{id});
        QVERIFY(flow.waitForDevices(1, {"uac"}));
    }

    // A bar left in its DFU bootloader, which the registry does not hold, is offered among the audio devices and
    // updated from the transfer on; it then comes back into the registry.
    void barLeftInItsBootloader()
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
        // An earlier update sent it to its bootloader and went no further.
        bar.commands().respondCommand(QByteArray::fromHex("0301"));
        QVERIFY(flow.rig.waitFor([&] { return bar.bootloaderAttached() && flow.rig.controller().getDeviceList().isEmpty(); }));

        QCOMPARE(flow.manager->getAvailableDevices(),
                 (QStringList{"Select device...", "Bar in DFU bootloader mode (USB port 1-3)"}));
        const QString id = flow.manager->getDeviceIdByIndex(1);
        QCOMPARE(id, QStringLiteral("7c1a:4061-01300000"));
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());

        flow.manager->startUpdate(file, id);
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isRunning(); }));

        QCOMPARE(flow.log->of(QStringLiteral("updateCompleted")), QStringList{"updateCompleted(0)"});
        QVERIFY(!flow.log->lines.contains(QStringLiteral("phaseStatusChanged(1, Entering DFU bootloader mode...)")));
        checkDownload(flow.dfuUtil, bar);
        QVERIFY(flow.waitForDevices(1, {"uac"}));
        QCOMPARE(flow.rig.controller().getDeviceList(), QStringList{QStringLiteral("01300000")});
        QCOMPARE(flow.manager->getAvailableDevices(), (QStringList{"Select device...", "Sorel QSX 2500"}));
    }

    // Two bars of one model: the one chosen is sent to its bootloader and written, the other is left alone.
    void twoBarsOfOneModel()
    {
        FlowRig flow;
        emu::EmulatedBar& first = flow.rig.plugBar(registryrig::barSpec(QStringLiteral("3"), QStringLiteral("QTX28B1")));
        emu::EmulatedBar& second = flow.rig.plugBar(registryrig::barSpec(QStringLiteral("4"), QStringLiteral("QTX28B2")));
        emu::DfuBehaviour dfu;
        dfu.downloadsLog = flow.dfuUtil.downloadsLogPath();
        first.setDfuBehaviour(dfu);
        second.setDfuBehaviour(dfu);
        flow.dfuUtil.listedDeviceFolder = second.dfuDeviceFolder();
        flow.dfuUtil.write();
        QVERIFY(flow.waitForDevices(2, {"uac"}));
        const std::shared_ptr<emu::HidInterface> firstCommand = first.interfaceFor(emu::EmulatedBar::CommandPage);
        const std::shared_ptr<emu::HidInterface> secondCommand = second.interfaceFor(emu::EmulatedBar::CommandPage);
        const QString file = flow.write(QStringLiteral("bar.pfa"), bundle());

        flow.manager->startUpdate(file, QStringLiteral("01400000"));
        QVERIFY(flow.rig.waitFor([&] { return !flow.manager->isRunning(); }));

        QCOMPARE(flow.log->of(QStringLiteral("updateCompleted")), QStringList{"updateCompleted(0)"});
        QVERIFY(!firstCommand->written().contains(QByteArray::fromHex("0301")));
        QCOMPARE(secondCommand->written().count(QByteArray::fromHex("0301")), 1);
        QVERIFY(first.downloads().isEmpty());
        checkDownload(flow.dfuUtil, second);
        QVERIFY(first.isAttached());
    }
};

NORVA_TEST_GUILESS_MAIN(ManagerDfuFlowsTest)
#include "tst_managerdfuflows.moc"
