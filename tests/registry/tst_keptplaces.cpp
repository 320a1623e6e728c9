// The place a restarting device leaves: its logical device stays, locked and
// without members, and takes that device back and no other, whatever comes
// while it is away and in whichever order the events are seen; a bar plugged
// meanwhile is a bar of its own. A device that never comes back does not keep
// its place for good: when its restart's bound ends, the empty logical device
// goes, and an update waiting for it fails, naming it.
#include "logtap.h"
#include "registryrig.h"
#include "testmain.h"

#include "camera/cameradevice.h"
#include "registry/deviceregistry.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using registryrig::Rig;

namespace {

const QString kPlaceOfTheCamera = QStringLiteral("01100000"); // devpath "1"
const QString kPlaceOfTheBar = QStringLiteral("01210000");    // devpath "2.1", behind the bar's hub at "2"
const QString kPlaceOfTheSecondBar = QStringLiteral("01310000");

// What the registry holds: "<key>: <member id>, <member id>" per logical device, the members sorted; "<key>: -" for
// one without members.
QStringList heldPlaces(Rig& rig)
{
    QStringList places;
    for (const auto& [key, logical] : rig.registry().logicalDevices()) {
        QStringList members;
        for (CompositeDevice* device : {logical.getPrimaryDevice(), logical.getSecondaryDevice()}) {
            if (device)
                members.append(device->id());
        }
        members.sort();
        places.append(key + QStringLiteral(": ") + (members.isEmpty() ? QStringLiteral("-") : members.join(", ")));
    }
    return places;
}

int membersAt(Rig& rig, const QString& key)
{
    const LogicalDevice* logical = rig.registry().findLogicalDevice(key);
    return logical ? logical->deviceCount() : -1;
}

// Whether the device made for `device` is a member of a logical device, with all of its HID interfaces.
bool isPlaced(Rig& rig, const emu::PluggedDevice& device)
{
    const CompositeDevice* made = rig.registry().findCompositeDevice(DeviceId(device.deviceId()));
    return made && made->getLogicalDevice() && rig.hasAllHidInterfaces(device);
}

// Plugs a bar of two parts behind its hub at `hubPath` and waits until both parts are placed, wherever that is.
Rig::BarPair plugBarOfTwoParts(Rig& rig, const QString& hubPath, int number)
{
    const Rig::BarPair pair = rig.plugBarPair(hubPath, false, registryrig::kBarCameraProduct, number);
    if (!rig.waitFor([&] { return isPlaced(rig, pair.bar->plugged()) && isPlaced(rig, pair.camera->device()); }))
        QTest::qFail("the bar's parts were not placed", __FILE__, __LINE__);
    return pair;
}

const QString kCameraId = QStringLiteral("7c1a:407b-01100000");

// Starts the camera's restart, after its firmware's install (as the camera announces it once it has installed its
// image) or for a setting, and waits until its place is locked for it.
bool beginRestart(Rig& rig, bool firmware)
{
    auto* device = qobject_cast<CameraDevice*>(rig.registry().findCompositeDevice(DeviceId(kCameraId)));
    if (!device)
        return false;
    if (firmware)
        emit device->deviceWillRestart(false);
    else if (!device->set_fwAutoUpdate_(1))
        return false;
    return rig.waitFor([&] { return rig.events().contains("lock " + kPlaceOfTheCamera + " true"); });
}
const QString kBarMembers = QStringLiteral("7c1a:4074-01210000, 7c1a:407a-01220000");

} // namespace

class TestKeptPlaces : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The registry and the devices log every step; the tests read signals and state.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    }

    // A camera restarts (for a setting: its lock has a time-out; after its firmware's install: none), leaves the bus
    // or is pulled, and comes back or is plugged back; a bar of two parts is plugged before the camera's leaving is
    // seen, while the camera is away, or once it is back. Each stays itself.
    void aRestartingCameraGetsItsPlaceBack_data()
    {
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<QString>("barPlugged");
        QTest::addColumn<bool>("pulled");
        const QString before = QStringLiteral("before its leaving is seen");
        const QString away = QStringLiteral("while it is away");
        const QString back = QStringLiteral("once it is back");
        for (const bool firmware : {false, true}) {
            const char* restart = firmware ? "firmware" : "setting";
            for (const QString& moment : {before, away, back}) {
                QTest::addRow("%s restart, bar plugged %s", restart, qPrintable(moment)) << firmware << moment << false;
            }
            QTest::addRow("%s restart, camera pulled, bar plugged, camera plugged back", restart)
                << firmware << away << true;
        }
    }

    void aRestartingCameraGetsItsPlaceBack()
    {
        QFETCH(bool, firmware);
        QFETCH(QString, barPlugged);
        QFETCH(bool, pulled);

        Rig rig;
        const emu::UsbDeviceSpec cameraSpec = registryrig::cameraSpec(QStringLiteral("1"));
        emu::EmulatedCamera* camera = &rig.plugCamera(cameraSpec);
        QVERIFY(rig.waitForCamera(*camera));
        // The test moves the camera off the bus and back itself.
        camera->setRestartsOnRequest(false);
        rig.clearEvents();

        QVERIFY(beginRestart(rig, firmware));

        if (barPlugged.startsWith(QLatin1String("before")))
            plugBarOfTwoParts(rig, QStringLiteral("2"), 1);
        if (pulled)
            rig.unplugCamera(*camera);
        else
            camera->leave();
        QVERIFY(rig.waitFor([&] { return membersAt(rig, kPlaceOfTheCamera) == 0; }));

        if (barPlugged.startsWith(QLatin1String("while")))
            plugBarOfTwoParts(rig, QStringLiteral("2"), 1);
        if (pulled)
            camera = &rig.plugCamera(cameraSpec);
        else
            camera->arrive();
        QVERIFY2(rig.waitFor([&] {
                     const LogicalDevice* logical = rig.registry().findLogicalDevice(kPlaceOfTheCamera);
                     return logical && logical->deviceCount() > 0 && !logical->isLocked()
                            && rig.hasAllHidInterfaces(camera->device());
                 }),
                 qPrintable(heldPlaces(rig).join(" | ")));
        if (barPlugged.startsWith(QLatin1String("once")))
            plugBarOfTwoParts(rig, QStringLiteral("2"), 1);

        QCOMPARE(heldPlaces(rig),
                 (QStringList{kPlaceOfTheCamera + ": " + kCameraId, kPlaceOfTheBar + ": " + kBarMembers}));
        QCOMPARE(rig.announcements(), QStringList{"added " + kPlaceOfTheBar});
        QCOMPARE(rig.controller().getDeviceType(kPlaceOfTheCamera), nmd::DeviceType::Camera);
        QCOMPARE(rig.controller().getDeviceType(kPlaceOfTheBar), nmd::DeviceType::Bar);
    }

    // A camera announces its restart (a factory reset, a setting that restarts it) on its work's thread, which holds
    // it as the reset's exchange does, while the registry is taking it out: the camera detached a few milliseconds
    // after its acknowledgement and its leaving came first. Its place is kept and locked all the same: the camera back,
    // as itself or in its recovery mode at its port, ends the lock there; one that stays away lets the place go when
    // the restart's bound ends.
    void aRestartAnnouncedWhileLeavingKeepsThePlace_data()
    {
        QTest::addColumn<QString>("back"); // "camera", "recovery", or "" for a camera that stays away
        QTest::newRow("back as itself") << "camera";
        QTest::newRow("back in its recovery mode") << "recovery";
        QTest::newRow("stays away") << "";
    }

    void aRestartAnnouncedWhileLeavingKeepsThePlace()
    {
        QFETCH(QString, back);
        registryrig::Options options;
        options.adjust = [&back](DeviceController::Environment& environment) {
            environment.logicalDevice.restartUnlockMs = back.isEmpty() ? 50 : 600000;
        };
        Rig rig(options);
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitForCamera(camera));
        CompositeDevice* device = rig.registry().findCompositeDevice(DeviceId(kCameraId));
        const LogicalDevice* logical = rig.registry().findLogicalDevice(kPlaceOfTheCamera);
        QVERIFY(device && logical);
        rig.clearEvents();

        Liveness::Hold hold = device->livenessRef().tryHold();
        QVERIFY(hold);
        // The registry waits for the hold once the camera is out of its place; the work announces and ends then.
        std::thread work([logical, device, hold = std::move(hold)]() mutable {
            while (logical->deviceCount() != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            emit device->deviceWillRestart(true);
            hold.release();
        });
        camera.leave();
        // Out of its place: the place empty, or gone.
        const bool out = rig.waitFor([&] { return membersAt(rig, kPlaceOfTheCamera) <= 0; });
        work.join();
        QVERIFY(out);
        QCOMPARE(heldPlaces(rig), QStringList{kPlaceOfTheCamera + ": -"});
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + kPlaceOfTheCamera + " true"); }));

        if (back.isEmpty()) {
            QVERIFY(rig.waitFor([&] { return rig.events("removed").contains("removed " + kPlaceOfTheCamera); }));
            QCOMPARE(heldPlaces(rig), QStringList());
            QCOMPARE(rig.announcements(), QStringList{"removed " + kPlaceOfTheCamera});
            return;
        }
        QString returned = kCameraId;
        if (back == QLatin1String("camera")) {
            camera.arrive();
        } else {
            returned = rig.plug(registryrig::recoverySpec(QStringLiteral("1"))).deviceId();
        }
        QVERIFY2(rig.waitFor([&] {
                     const LogicalDevice* place = rig.registry().findLogicalDevice(kPlaceOfTheCamera);
                     return place && place->deviceCount() > 0 && !place->isLocked();
                 }),
                 qPrintable(heldPlaces(rig).join(" | ")));
        QCOMPARE(heldPlaces(rig), QStringList{kPlaceOfTheCamera + ": " + returned});
        QCOMPARE(rig.announcements(), QStringList());
    }

    // A camera that comes back from its restart at another port is found again by its serial number: its place takes
    // it back and its restart ends there, whether its firmware's install or a setting restarted it.
    void aCameraBackAtAnotherPortKeepsItsPlace_data()
    {
        QTest::addColumn<bool>("firmware");
        QTest::newRow("firmware restart") << true;
        QTest::newRow("setting restart") << false;
    }

    void aCameraBackAtAnotherPortKeepsItsPlace()
    {
        QFETCH(bool, firmware);
        Rig rig;
        emu::EmulatedCamera* camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitForCamera(*camera));
        camera->setRestartsOnRequest(false);
        rig.clearEvents();
        QVERIFY(beginRestart(rig, firmware));
        rig.unplugCamera(*camera);
        QVERIFY(rig.waitFor([&] { return membersAt(rig, kPlaceOfTheCamera) == 0; }));

        camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("3")));
        QVERIFY2(rig.waitFor([&] {
                     const LogicalDevice* logical = rig.registry().findLogicalDevice(kPlaceOfTheCamera);
                     return logical && logical->deviceCount() > 0 && !logical->isLocked()
                            && rig.hasAllHidInterfaces(camera->device());
                 }),
                 qPrintable(heldPlaces(rig).join(" | ")));
        QCOMPARE(heldPlaces(rig), QStringList{kPlaceOfTheCamera + ": 7c1a:407b-01300000"});
        QCOMPARE(rig.announcements(), QStringList());
    }

    // A device that does not come back from its restart: a bar plugged meanwhile is a bar of its own, and the empty
    // place goes once the restart's bound ends: a camera's restart lock, a bar's update waiting for it after its
    // install, whose failure names it.
    void aPlaceNobodyComesBackToGoes_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("a camera, its restart's lock ends") << false;
        QTest::newRow("a bar, its update's wait ends") << true;
    }

    void aPlaceNobodyComesBackToGoes()
    {
        QFETCH(bool, update);
        registryrig::Options options;
        options.adjust = [](DeviceController::Environment& environment) {
            environment.logicalDevice.restartUnlockMs = 50;
            environment.logicalDevice.installTimeoutMs = 20;
        };
        Rig rig(options);
        QSignalSpy errors(&rig.controller(), &DeviceController::errorStringChanged);
        QString place;
        QString plugged;
        if (update) {
            // The bar's way through its bootloader restarts the bar and its camera; the bar is pulled meanwhile.
            const Rig::BarPair pair = plugBarOfTwoParts(rig, QStringLiteral("2"), 1);
            place = kPlaceOfTheBar;
            LogicalDevice* logical = rig.registry().findLogicalDevice(place);
            logical->startFirmwareUpgradeSession();
            emit rig.registry().findCompositeDevice(DeviceId(pair.bar->plugged().deviceId()))->deviceWillRestart(false);
            QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + place + " true"); }));
            pair.bar->leave();
            rig.unplug(pair.hub);
            QVERIFY(rig.waitFor([&] { return membersAt(rig, place) == 0; }));
            rig.clearEvents();
            const Rig::BarPair second = plugBarOfTwoParts(rig, QStringLiteral("3"), 2);
            plugged = kPlaceOfTheSecondBar + ": " + second.bar->plugged().deviceId() + ", " + second.camera->deviceId();
            // The download has ended: the wait for the bar's return begins.
            logical->setFwUpgradeState(nmd::fw::UpgradeState::Blackboxed);
        } else {
            emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
            QVERIFY(rig.waitForCamera(camera));
            camera.setRestartsOnRequest(false);
            place = kPlaceOfTheCamera;
            auto* device = qobject_cast<CameraDevice*>(rig.registry().findCompositeDevice(DeviceId(kCameraId)));
            QVERIFY(device->set_fwAutoUpdate_(1));
            QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + place + " true"); }));
            rig.unplugCamera(camera);
            rig.clearEvents();
            plugBarOfTwoParts(rig, QStringLiteral("2"), 1);
            plugged = kPlaceOfTheBar + ": " + kBarMembers;
        }

        QVERIFY2(rig.waitFor([&] { return rig.events("removed").contains("removed " + place); }),
                 qPrintable(heldPlaces(rig).join(" | ")));
        QCOMPARE(heldPlaces(rig), QStringList{plugged});
        // The camera's lock may end before the bar is there or after.
        QStringList announced = rig.announcements();
        announced.sort();
        QCOMPARE(announced, (QStringList{"added " + plugged.section(u':', 0, 0), "removed " + place}));
        if (!update)
            return;
        QTRY_VERIFY(!errors.isEmpty());
        QCOMPARE(errors.constLast().at(0).toString(), place);
        const QString told = errors.constLast().at(1).toString();
        QVERIFY2(told.startsWith(QLatin1String("A device failed to connect after upgrade.\n"))
                     && told.contains(QLatin1String("Sorel QTX 2800 did not come back")),
                 qPrintable(told));
    }

    void aBarMovedWhileItsCameraRestartsStaysOneBar_data()
    {
        QTest::addColumn<QString>("cameraSerial");
        QTest::newRow("camera part of its own serial number") << "QTX28C1";
        QTest::newRow("camera part without a serial number") << "";
        QTest::newRow("camera part of the bar's serial number") << "QTX28B1";
    }

    // A bar's camera part restarts after its install; meanwhile the bar is unplugged and plugged in at another port,
    // where its camera part comes back behind the same hub as the bar: the two are one bar in the place kept for
    // them, never a camera of its own.
    void aBarMovedWhileItsCameraRestartsStaysOneBar()
    {
        QFETCH(QString, cameraSerial);
        Rig rig;
        const emu::PluggedDevice hub = rig.plug(registryrig::pairingHubSpec(QStringLiteral("2")));
        emu::EmulatedBar& bar = rig.plugBar(registryrig::barSpec(QStringLiteral("2.1")));
        emu::EmulatedCamera& camera =
            rig.plugCamera(registryrig::barCameraSpec(QStringLiteral("2.2"), cameraSerial));
        QVERIFY(rig.waitFor([&] { return isPlaced(rig, bar.plugged()) && isPlaced(rig, camera.device()); }));
        QCOMPARE(heldPlaces(rig), QStringList{kPlaceOfTheBar + ": " + kBarMembers});

        // The camera part announces its restart, as after its install, and leaves.
        emit rig.registry().findCompositeDevice(DeviceId(camera.deviceId()))->deviceWillRestart(false);
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + kPlaceOfTheBar + " true"); }));
        camera.leave();
        QVERIFY(rig.waitFor([&] { return membersAt(rig, kPlaceOfTheBar) == 1; }));
        // The bar is pulled and plugged in at port 4.
        bar.leave();
        rig.unplug(hub);
        QVERIFY(rig.waitFor([&] { return membersAt(rig, kPlaceOfTheBar) == 0; }));
        rig.clearEvents();
        rig.plug(registryrig::pairingHubSpec(QStringLiteral("4")));
        bar.arrive(QStringLiteral("4.1"));
        QVERIFY(rig.waitFor([&] { return isPlaced(rig, bar.plugged()); }));
        camera.arrive(QStringLiteral("4.2"));
        QVERIFY2(rig.waitFor([&] { return isPlaced(rig, camera.device()); }), qPrintable(heldPlaces(rig).join(" | ")));

        QCOMPARE(heldPlaces(rig),
                 QStringList{kPlaceOfTheBar + ": 7c1a:4074-01410000, 7c1a:407a-01420000"});
        QCOMPARE(rig.announcements(), QStringList());
        QCOMPARE(rig.controller().getDeviceList(), QStringList{kPlaceOfTheBar});
        QCOMPARE(rig.controller().getDeviceType(kPlaceOfTheBar), nmd::DeviceType::Bar);
    }

    // A bar's camera part restarts and leaves; meanwhile a camera of its own that reports the camera part's serial
    // number is plugged in at another port: it is a camera of its own, never the camera part back. The camera part,
    // back at its port, is the bar's again.
    void aCameraOfItsOwnIsNoBarCameraBack()
    {
        Rig rig;
        const emu::PluggedDevice hub = rig.plug(registryrig::pairingHubSpec(QStringLiteral("2")));
        emu::EmulatedBar& bar = rig.plugBar(registryrig::barSpec(QStringLiteral("2.1")));
        emu::EmulatedCamera& part = rig.plugCamera(registryrig::barCameraSpec(QStringLiteral("2.2"), "QTX28C1"));
        QVERIFY(rig.waitFor([&] { return isPlaced(rig, bar.plugged()) && isPlaced(rig, part.device()); }));
        emit rig.registry().findCompositeDevice(DeviceId(part.deviceId()))->deviceWillRestart(false);
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + kPlaceOfTheBar + " true"); }));
        part.leave();
        QVERIFY(rig.waitFor([&] { return membersAt(rig, kPlaceOfTheBar) == 1; }));

        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("3"), "QTX28C1"));
        QVERIFY2(rig.waitFor([&] { return isPlaced(rig, camera.device()); }), qPrintable(heldPlaces(rig).join(" | ")));
        QCOMPARE(heldPlaces(rig), (QStringList{kPlaceOfTheBar + ": 7c1a:4074-01210000", "01300000: 7c1a:407b-01300000"}));

        part.arrive(QStringLiteral("2.2"));
        QVERIFY2(rig.waitFor([&] { return isPlaced(rig, part.device()); }), qPrintable(heldPlaces(rig).join(" | ")));
        QCOMPARE(heldPlaces(rig), (QStringList{kPlaceOfTheBar + ": " + kBarMembers, "01300000: 7c1a:407b-01300000"}));
        QCOMPARE(rig.controller().getDeviceType(kPlaceOfTheBar), nmd::DeviceType::Bar);
        Q_UNUSED(hub);
    }

    // A camera pulled once it holds its whole image, before its restart is announced: its place is kept and its
    // update waits for it within the camera's bound, then fails naming it; the empty place goes then.
    void aCameraPulledOnceInstalledIsAwaitedWithinItsBound()
    {
        registryrig::Options options;
        options.adjust = [](DeviceController::Environment& environment) {
            environment.logicalDevice.cameraReturnMs = 50;
        };
        Rig rig(options);
        QSignalSpy errors(&rig.controller(), &DeviceController::errorStringChanged);
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitForCamera(camera));
        LogicalDevice* logical = rig.registry().findLogicalDevice(kPlaceOfTheCamera);
        QVERIFY(logical);
        // As the camera's upload has it: its session, then the image installed.
        logical->startFirmwareUpgradeSession(1);
        logical->setFwUpgradeState(nmd::fw::UpgradeState::Uploading);
        logical->setFwUpgradeState(nmd::fw::UpgradeState::Done);
        rig.clearEvents();
        rig.unplugCamera(camera);

        QVERIFY(rig.waitFor([&] { return membersAt(rig, kPlaceOfTheCamera) == 0; }));
        QVERIFY(rig.registry().findLogicalDevice(kPlaceOfTheCamera)->isLocked());
        QVERIFY2(rig.waitFor([&] { return rig.events("removed").contains("removed " + kPlaceOfTheCamera); }),
                 qPrintable(rig.events().join(" | ")));
        QTRY_VERIFY(!errors.isEmpty());
        QCOMPARE(errors.constLast().at(0).toString(), kPlaceOfTheCamera);
        QCOMPARE(errors.constLast().at(1).toString(),
                 QStringLiteral("A device failed to connect after upgrade.\nKato 280 did not come back after the "
                                "update."));
    }

    // A camera is pulled while it installs its image. The upgrade's work sees the camera gone after the registry has
    // taken it out of its logical device: the failure is still told, with the device no longer listed, and the
    // logical device goes after it.
    void aCameraPulledDuringItsInstallFailsBeforeItGoes()
    {
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitForCamera(camera));
        emu::CameraUpload::Install install; // 40 % for good, no restart
        install.progress = {0, 40};
        install.intervalMs = 2;
        install.repeatLast = true;
        install.restarts = false;
        camera.upload().setInstall(install);
        QTemporaryDir folder;
        QFile image(folder.filePath(QStringLiteral("camera.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly) && image.write(QByteArray(3000, 'c')) == 3000);
        image.close();

        DeviceController& controller = rig.controller();
        QStringList told;
        bool installing = false;
        connect(&controller, &DeviceController::fwUpgradeStateChanged, this,
                [&](const QString&, nmd::fw::UpgradeState state) {
                    if (state == nmd::fw::UpgradeState::Pending)
                        controller.sendFwUpgrade(kPlaceOfTheCamera);
                    installing = installing || state == nmd::fw::UpgradeState::Installing;
                });
        connect(&controller, &DeviceController::errorStringChanged, this,
                [&told](const QString& id, const QString& text) { told.append("error " + id + ": " + text); });
        // Its devices gone, the logical device is no longer listed when the failure is told.
        connect(&controller, &DeviceController::fwUpgradeErrorOccured, this, [&](const QString& id) {
            told.append("failed " + id + (controller.getDeviceList().contains(id) ? " (listed)" : ""));
        });
        connect(&controller, &DeviceController::deviceRemoved, this,
                [&told](const QString& id, const QString&) { told.append("removed " + id); });
        controller.startFwUpgrade(kPlaceOfTheCamera, image.fileName());
        QVERIFY(rig.waitFor([&] { return installing; }));

        // The camera upgrade's work that has seen its camera's install fail waits, before it tells the failure,
        // until the registry has begun ending that camera's device: a work slower than the registry, as on a busy
        // machine.
        const CompositeDevice* device = rig.registry().findCompositeDevice(DeviceId(kCameraId));
        QVERIFY(device);
        const norvatest::LogHold hold(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                return type == QtCriticalMsg && message.startsWith(QLatin1String("Error during firmware install."));
            },
            [device] { return !device->isAlive(); });
        rig.unplugCamera(camera);
        QVERIFY2(rig.waitFor([&] { return told.contains("removed " + kPlaceOfTheCamera); }), qPrintable(told.join(" | ")));
        QCOMPARE(hold.held(), 1);
        QCOMPARE(told, (QStringList{"error " + kPlaceOfTheCamera + ": Error during firmware install",
                                    "failed " + kPlaceOfTheCamera, "removed " + kPlaceOfTheCamera}));
    }

    // A bar updating goes through its bootloader and is pulled; another device is plugged where its audio part was.
    // The bar does not come back there: the place is the other device's, and the update waiting for the bar fails,
    // naming it.
    void anotherDeviceTakesTheAwaitedPlace()
    {
        Rig rig;
        QSignalSpy errors(&rig.controller(), &DeviceController::errorStringChanged);
        const Rig::BarPair pair = plugBarOfTwoParts(rig, QStringLiteral("2"), 1);
        LogicalDevice* logical = rig.registry().findLogicalDevice(kPlaceOfTheBar);
        QVERIFY(logical);
        logical->startFirmwareUpgradeSession();
        emit rig.registry().findCompositeDevice(DeviceId(pair.bar->plugged().deviceId()))->deviceWillRestart(false);
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + kPlaceOfTheBar + " true"); }));
        pair.bar->leave();
        rig.unplug(pair.hub);
        QVERIFY(rig.waitFor([&] { return membersAt(rig, kPlaceOfTheBar) == 0; }));
        rig.clearEvents();

        // A hub at the bar's port, a camera at its first port: the place of the bar's audio part.
        rig.plug(registryrig::pairingHubSpec(QStringLiteral("2")));
        emu::EmulatedCamera& camera =
            rig.plugCamera(registryrig::cameraSpec(QStringLiteral("2.1"), QStringLiteral("KT280A7")));
        QVERIFY(rig.waitForCamera(camera));
        QCOMPARE(heldPlaces(rig), QStringList{kPlaceOfTheBar + ": 7c1a:407b-01210000"});
        QCOMPARE(rig.announcements(), (QStringList{"removed " + kPlaceOfTheBar, "added " + kPlaceOfTheBar}));
        QCOMPARE(rig.controller().getDeviceType(kPlaceOfTheBar), nmd::DeviceType::Camera);
        QTRY_VERIFY(!errors.isEmpty());
        QVERIFY2(errors.constLast().at(1).toString().contains(QLatin1String("Sorel QTX 2800 did not come back")),
                 qPrintable(errors.constLast().at(1).toString()));
        QVERIFY(!rig.registry().findLogicalDevice(kPlaceOfTheBar)->isLocked());
    }
};

NORVA_TEST_GUILESS_MAIN(TestKeptPlaces)
#include "tst_keptplaces.moc"
