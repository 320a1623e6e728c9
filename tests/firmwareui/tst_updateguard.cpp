// The firmware update guard over recording updaters, a recording controller and a fake logind on a private bus:
// the "block" inhibitor for sleep and shutdown taken when an update begins, held while any update runs and let go
// when the last one ends, when an update's outcome is known, and what a stop of all updates stops.
#include "fakelogind.h"
#include "firmware/firmwareupdateguard.h"
#include "managerrig.h"
#include "testmain.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace fwrig;
using CameraPhase = CameraFirmwareUpdater::Phase;
using State = nmd::DeviceState;

namespace {

// The bar's bootloader where the bar was: at its port, 1-2.1.
usb::os::DfuDevice bootloaderAtTheBarsPort()
{
    usb::os::DfuDevice bootloader;
    bootloader.location = QStringLiteral("01210000");
    bootloader.port = QStringLiteral("1-2.1");
    bootloader.deviceId = QStringLiteral("7c1a:4061-01210000");
    return bootloader;
}

// Starts the update `flow` on the rig: an audio, camera or bar update of the manager, or a device's own upgrade.
void start(Rig& rig, const QString& flow)
{
    rig.controller.setScene({{kBar, videoBar()}, {kCamera, device("7c1a:407b-01100000", "K1", {"uvc"})}});
    if (flow == QLatin1String("audio"))
        rig.manager->startUpdate(rig.bundle, kBar);
    else if (flow == QLatin1String("camera"))
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
    else if (flow == QLatin1String("bar"))
        rig.manager->startBarUpdate(rig.bundle, kBar);
    else
        emit rig.controller.deviceStateChanged(kCamera, State::Upgrading);
}

// The guard's request to logind, sent when the updates began: it goes once the guard has handled logind's answer
// (kept the descriptor, or let it go), or the bus's error.
QPointer<QDBusPendingCallWatcher> requestToLogind(const FirmwareUpdateGuard& guard)
{
    const QList<QDBusPendingCallWatcher*> requests = guard.findChildren<QDBusPendingCallWatcher*>();
    return requests.size() == 1 ? requests.first() : nullptr;
}

// Ends the update `flow` the way it ends by itself.
void end(Rig& rig, const QString& flow)
{
    if (flow == QLatin1String("audio"))
        emit rig.audio->updateComplete(5);
    else if (flow == QLatin1String("camera"))
        emit rig.camera->updateComplete(5);
    else if (flow == QLatin1String("bar"))
        emit rig.camera->updateFailed(QStringLiteral("bad image"), CameraPhase::Failed);
    else
        emit rig.controller.deviceStateChanged(kCamera, State::Idle);
    Rig::settle();
}

} // namespace

class UpdateGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_bus = std::make_unique<emu::PrivateBus>(); }
    void cleanupTestCase() { m_bus.reset(); }

    void heldWhileAnUpdateRuns_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::newRow("audio update") << "audio";
        QTest::newRow("camera update") << "camera";
        QTest::newRow("bar update") << "bar";
        QTest::newRow("a device's own upgrade") << "device";
    }

    void heldWhileAnUpdateRuns()
    {
        QFETCH(QString, flow);
        Rig rig;
        emu::FakeLogind logind(*m_bus);
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, connection());
        QSignalSpy changes(&guard, &FirmwareUpdateGuard::updatingChanged);

        start(rig, flow);
        const QPointer<QDBusPendingCallWatcher> answer = requestToLogind(guard);
        QVERIFY(answer);
        QVERIFY(guard.isUpdating());
        QCOMPARE(changes.size(), 1);
        QTRY_COMPARE(logind.inhibitRequests().size(), 1);
        const emu::FakeLogind::InhibitRequest request = logind.inhibitRequests().first();
        QCOMPARE(request.what, QStringLiteral("sleep:shutdown"));
        QCOMPARE(request.who, QStringLiteral("Norva Camera Controller"));
        QCOMPARE(request.why, QStringLiteral("A firmware update is in progress"));
        QCOMPARE(request.mode, QStringLiteral("block"));
        QTRY_VERIFY(answer.isNull());
        QVERIFY(logind.inhibitorHeld(0));

        end(rig, flow);
        QVERIFY(!guard.isUpdating());
        QCOMPARE(changes.size(), 2);
        QTRY_VERIFY(!logind.inhibitorHeld(0));
        QCOMPARE(logind.inhibitRequests().size(), 1);
    }

    // One inhibitor while updates overlap, let go when the last ends; a device that goes while it upgrades ends its
    // upgrade.
    void heldUntilTheLastUpdateEnds()
    {
        Rig rig;
        emu::FakeLogind logind(*m_bus);
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, connection());
        start(rig, QStringLiteral("audio"));
        const QPointer<QDBusPendingCallWatcher> answer = requestToLogind(guard);
        QVERIFY(answer);
        start(rig, QStringLiteral("device"));
        emit rig.controller.deviceStateChanged(QStringLiteral("01300000"), State::Upgrading);
        QTRY_COMPARE(logind.inhibitRequests().size(), 1);
        QTRY_VERIFY(logind.inhibitorHeld(0));

        end(rig, QStringLiteral("audio"));
        end(rig, QStringLiteral("device"));
        QVERIFY(guard.isUpdating());
        QTRY_VERIFY(answer.isNull());
        QVERIFY(logind.inhibitorHeld(0));

        emit rig.controller.deviceRemoved(QStringLiteral("01300000"), QStringLiteral("Sorel QTX 2800"));
        QVERIFY(!guard.isUpdating());
        QTRY_VERIFY(!logind.inhibitorHeld(0));
        QCOMPARE(logind.inhibitRequests().size(), 1);
    }

    // An update that ends before logind has answered keeps nothing of the answer.
    void endedBeforeLogindAnswered()
    {
        Rig rig;
        emu::FakeLogind logind(*m_bus);
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, connection());
        start(rig, QStringLiteral("device"));
        const QPointer<QDBusPendingCallWatcher> answer = requestToLogind(guard);
        QVERIFY(answer);
        emit rig.controller.deviceStateChanged(kCamera, State::Idle);
        QTRY_COMPARE(logind.inhibitRequests().size(), 1);
        QTRY_VERIFY(answer.isNull());
        QVERIFY(!logind.inhibitorHeld(0));
    }

    // Without logind the updates run all the same, with one warning: the second update's error is not told again.
    void withoutLogind()
    {
        Rig rig;
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, connection());
        const QRegularExpression warning("^Could not keep the system from sleeping during the firmware update:");
        QTest::ignoreMessage(QtWarningMsg, warning);
        QTest::failOnWarning(warning);
        start(rig, QStringLiteral("device"));
        QPointer<QDBusPendingCallWatcher> answer = requestToLogind(guard);
        QVERIFY(answer);
        QVERIFY(guard.isUpdating());
        QTRY_VERIFY(answer.isNull());
        end(rig, QStringLiteral("device"));
        start(rig, QStringLiteral("device"));
        answer = requestToLogind(guard);
        QVERIFY(answer);
        QTRY_VERIFY(answer.isNull());
        QVERIFY(guard.isUpdating());
    }

    // An update is unfinished until its outcome is known, or until the device holds its whole image: a camera that
    // installs it applies it and restarts by itself, and its update (the flow's, and the device library's upgrade)
    // ends once it is back. A device that restarts keeps the system up; a new upload makes it unfinished again.
    void unfinishedUntilTheOutcomeIsKnown()
    {
        Rig rig;
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, QDBusConnection(QStringLiteral("no bus")));
        QSignalSpy changes(&guard, &FirmwareUpdateGuard::updatesChanged);
        QVERIFY(!guard.isUpdateUnfinished());
        start(rig, QStringLiteral("camera"));
        rig.controller.types.insert(kCamera, nmd::DeviceType::Camera);
        emit rig.controller.deviceStateChanged(kCamera, State::Upgrading);
        emit rig.controller.fwUpgradeStateChanged(kCamera, nmd::fw::UpgradeState::Uploading);
        Rig::settle();
        QVERIFY(guard.isUpdateUnfinished());
        const auto stages = [&guard] {
            QList<firmware::UpdateStage> told;
            for (const FirmwareUpdateGuard::Update& update : guard.updates())
                told.append(update.update.stage);
            return told;
        };
        QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::Stoppable});
        // The image is installed: the camera applies it and restarts; the flow tells its outcome once it is back.
        changes.clear();
        emit rig.controller.fwUpgradeStateChanged(kCamera, nmd::fw::UpgradeState::Installing);
        Rig::settle();
        QVERIFY(!changes.isEmpty());
        QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::ImageOnDevice});
        QVERIFY(!guard.isUpdateUnfinished());
        emit rig.controller.fwUpgradeStateChanged(kCamera, nmd::fw::UpgradeState::Done);
        emit rig.controller.fwImageInstalled(kCamera);
        Rig::settle();
        QVERIFY(rig.manager->isCameraUpdateRunning());
        QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::ImageOnDevice});
        QVERIFY(!guard.isUpdateUnfinished());
        end(rig, QStringLiteral("camera"));
        QVERIFY(guard.isUpdating());
        QVERIFY(!guard.isUpdateUnfinished());
        // The device library's upgrade of the camera, without the flow: the camera restarts with its image.
        QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::ImageOnDevice});
        // Back: the upgrade has ended, and nothing runs.
        emit rig.controller.deviceStateChanged(kCamera, State::Idle);
        QVERIFY(!guard.isUpdating());
        QVERIFY(guard.updates().isEmpty());
        // Its next upgrade, from the device library alone, until the camera installs its image.
        emit rig.controller.deviceStateChanged(kCamera, State::Upgrading);
        QVERIFY(guard.isUpdateUnfinished());
        emit rig.controller.fwUpgradeStateChanged(kCamera, nmd::fw::UpgradeState::Installing);
        QVERIFY(!guard.isUpdateUnfinished());

        // Another device's own upgrade, until it fails.
        const QString bar = QStringLiteral("01300000");
        emit rig.controller.deviceStateChanged(bar, State::Upgrading);
        QVERIFY(guard.isUpdateUnfinished());
        emit rig.controller.fwUpgradeErrorOccured(bar);
        QVERIFY(!guard.isUpdateUnfinished());

        // The restarting camera's upgrade starts again, until the camera has installed its image: a completion
        // told while the device still upgrades says nothing of its install.
        emit rig.controller.fwUpgradeStateChanged(kCamera, nmd::fw::UpgradeState::Pending);
        QVERIFY(guard.isUpdateUnfinished());
        emit rig.controller.fwUpgradeCompleted(kCamera);
        QVERIFY(guard.isUpdateUnfinished());
        emit rig.controller.fwImageInstalled(kCamera);
        QVERIFY(!guard.isUpdateUnfinished());

        // A report about a device that does not upgrade changes nothing.
        emit rig.controller.fwImageInstalled(QStringLiteral("01400000"));
        emit rig.controller.fwUpgradeCompleted(QStringLiteral("01400000"));
        emit rig.controller.deviceStateChanged(QStringLiteral("01400000"), State::Upgrading);
        QVERIFY(guard.isUpdateUnfinished());
        for (const QString& id : {kCamera, bar, QStringLiteral("01400000")})
            emit rig.controller.deviceStateChanged(id, State::Idle);
        QVERIFY(!guard.isUpdating());
        QVERIFY(!guard.isUpdateUnfinished());
    }

    // A bar's own upgrade (from the Settings tab, no flow of the manager) reports its camera's image installed, waits
    // for the camera to settle and goes on with the bar's audio image: unfinished until the bar has its whole image,
    // its state Blackboxed (it applies it by itself, and a stop would stop nothing), or its failure is reported. A
    // stop in the pause between the stages cancels the bar's upgrade; from the DFU-mode state on, the bar waits in
    // its bootloader; once its image is in, a stop leaves it alone, and the bar that comes back (as a new device
    // object: state None) is still applying it until its session ends.
    void barUpgradeUnfinishedUntilItsSessionEnds_data()
    {
        QTest::addColumn<QString>("end"); // how the session ends
        QTest::newRow("completed") << "completed";
        QTest::newRow("failed") << "failed";
    }

    void barUpgradeUnfinishedUntilItsSessionEnds()
    {
        using Upgrade = nmd::fw::UpgradeState;
        QFETCH(QString, end);
        Rig rig;
        rig.controller.setScene({{kBar, videoBar()}});
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, QDBusConnection(QStringLiteral("no bus")));
        emit rig.controller.fwUpgradeStateChanged(kBar, Upgrade::VerifyingArchive);
        emit rig.controller.deviceStateChanged(kBar, State::Upgrading);
        emit rig.controller.fwUpdateComponentChanged(kBar, QStringLiteral("Camera"));
        for (const Upgrade state : {Upgrade::Pending, Upgrade::Uploading, Upgrade::Installing, Upgrade::Done})
            emit rig.controller.fwUpgradeStateChanged(kBar, state);
        emit rig.controller.fwImageInstalled(kBar);
        // The camera restarts and comes back; the pause before the audio stage. The bar's own image is still to
        // come: a stop ends its upgrade there.
        QVERIFY(guard.isUpdating());
        QVERIFY(guard.isUpdateUnfinished());
        guard.stopAll();
        QCOMPARE(rig.controller.callsOf(QStringLiteral("cancelFwUpgrade")), QStringList{"cancelFwUpgrade " + kBar});

        const auto stages = [&guard] {
            QList<firmware::UpdateStage> told;
            for (const FirmwareUpdateGuard::Update& update : guard.updates())
                told.append(update.update.stage);
            return told;
        };
        QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::CameraImageOnDevice});
        QCOMPARE(guard.updates().constFirst().name, QStringLiteral("Sorel QTX 2800"));

        emit rig.controller.fwUpdateComponentChanged(kBar, QStringLiteral("Audio"));
        // Sent to its bootloader, the bar is there once the bus shows the bootloader at its port; until then a stop
        // leaves it as it is.
        emit rig.controller.fwUpgradeStateChanged(kBar, Upgrade::StartingDFUMode);
        QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::Stoppable});
        rig.audio->waitingBootloaders = {bootloaderAtTheBarsPort()};
        for (const Upgrade state : {Upgrade::StartingDFUMode, Upgrade::Uploading}) {
            emit rig.controller.fwUpgradeStateChanged(kBar, state);
            QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::InBootloader});
            QVERIFY(guard.isUpdateUnfinished());
        }
        // Where it waits, as the device lists name its bootloader: at the bar's own port.
        QCOMPARE(guard.updates().constFirst().bootloaderName,
                 QStringLiteral("Bar in DFU bootloader mode (USB port 1-2.1)"));
        for (const Upgrade state : {Upgrade::Blackboxed, Upgrade::None}) {
            emit rig.controller.fwUpgradeStateChanged(kBar, state);
            QCOMPARE(stages(), QList<firmware::UpdateStage>{firmware::UpdateStage::ImageOnDevice});
            QVERIFY(!guard.isUpdateUnfinished());
            QVERIFY(guard.isUpdating());
        }
        rig.controller.clearCalls();
        guard.stopAll();
        QVERIFY(rig.controller.callsOf(QStringLiteral("cancelFwUpgrade")).isEmpty());
        if (end == QLatin1String("completed")) {
            emit rig.controller.deviceStateChanged(kBar, State::Idle);
            emit rig.controller.fwUpgradeCompleted(kBar);
        } else {
            emit rig.controller.fwUpgradeErrorOccured(kBar);
            QVERIFY(guard.updates().isEmpty());
            emit rig.controller.deviceStateChanged(kBar, State::Idle);
        }
        QVERIFY(!guard.isUpdateUnfinished());
        QVERIFY(!guard.isUpdating());

        // The next upgrade of the bar is unfinished again through its camera stage.
        emit rig.controller.deviceStateChanged(kBar, State::Upgrading);
        emit rig.controller.fwImageInstalled(kBar);
        QVERIFY(guard.isUpdateUnfinished());
    }

    // A failure of the device library's bar upgrade tells the bar left in its bootloader, and only then: the stage
    // the upgrade had reached as the device left its upgrading state (which the library reports before the failure).
    void failureInTheBootloaderIsTold_data()
    {
        using Upgrade = nmd::fw::UpgradeState;
        QTest::addColumn<QList<Upgrade>>("states");
        QTest::addColumn<bool>("onTheBus"); // the bootloader, at the bar's port
        QTest::addColumn<bool>("inBootloader");
        const QList<Upgrade> camera{Upgrade::Pending, Upgrade::Uploading, Upgrade::Installing};
        const QList<Upgrade> dfu = camera + QList<Upgrade>{Upgrade::Done, Upgrade::StartingDFUMode};
        QTest::newRow("camera stage") << camera << false << false;
        QTest::newRow("DFU entry") << dfu << true << true;
        QTest::newRow("DFU entry, the bar stays as it is") << dfu << false << false;
        QTest::newRow("download") << dfu + QList<Upgrade>{Upgrade::Uploading} << true << true;
        QTest::newRow("image written") << dfu + QList<Upgrade>{Upgrade::Uploading, Upgrade::Blackboxed} << true
                                       << false;
    }

    void failureInTheBootloaderIsTold()
    {
        QFETCH(QList<nmd::fw::UpgradeState>, states);
        QFETCH(bool, onTheBus);
        QFETCH(bool, inBootloader);
        Rig rig;
        rig.controller.setScene({{kBar, videoBar()}});
        if (onTheBus)
            rig.audio->waitingBootloaders = {bootloaderAtTheBarsPort()};
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, QDBusConnection(QStringLiteral("no bus")));
        emit rig.controller.deviceStateChanged(kBar, State::Upgrading);
        for (const nmd::fw::UpgradeState state : states)
            emit rig.controller.fwUpgradeStateChanged(kBar, state);
        emit rig.controller.deviceStateChanged(kBar, State::Idle);
        const QStringList lines = guard.leftInBootloaderLines(kBar);
        if (inBootloader) {
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines.constFirst(), QStringLiteral("Sorel QTX 2800 now waits in its DFU bootloader (listed as "
                                                        "\"Bar in DFU bootloader mode (USB port 1-2.1)\") until it "
                                                        "is updated again."));
            QVERIFY2(lines.constLast().startsWith(QLatin1String("To update it again: ")), qPrintable(lines.constLast()));
        } else {
            QCOMPARE(lines, QStringList());
        }
        // Told with its failure, once.
        emit rig.controller.fwUpgradeErrorOccured(kBar);
        QCOMPARE(guard.leftInBootloaderLines(kBar), QStringList());
    }

    // Quitting during an update stops every update as its stop does: the manager's flows, and the device library's
    // upgrades.
    void stopAllStopsEveryUpdate()
    {
        Rig rig;
        FirmwareUpdateGuard guard(rig.manager.get(), &rig.controller, QDBusConnection(QStringLiteral("no bus")));
        start(rig, QStringLiteral("audio"));
        start(rig, QStringLiteral("camera"));
        start(rig, QStringLiteral("device"));
        journal().clear();
        rig.controller.clearCalls();

        guard.stopAll();
        QCOMPARE(journal(), (QStringList{"audio stop", "camera stop"}));
        QCOMPARE(rig.controller.callsOf(QStringLiteral("cancelFwUpgrade")), QStringList{"cancelFwUpgrade " + kCamera});
        QVERIFY(!rig.manager->isRunning());
        QVERIFY(!rig.manager->isCameraUpdateRunning());
    }

private:
    QDBusConnection connection()
    {
        static int count = 0;
        return m_bus->connect(QStringLiteral("guard-%1").arg(++count));
    }

    std::unique_ptr<emu::PrivateBus> m_bus;
};

NORVA_TEST_GUILESS_MAIN(UpdateGuardTest)
#include "tst_updateguard.moc"
