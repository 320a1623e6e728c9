// The device controller's signal wiring over the real registry and the
// emulated machine, its firmware-update tracking through the registry, a
// device held silent, vendor ids added after start, and a substitute.
#include "facadescenario.h"
#include "testmain.h"

#include "hidbus.h"

using namespace facadetest;
using registryrig::Rig;

class TestFacadeWiring : public ScenarioTest
{
    Q_OBJECT

private slots:
    void initTestCase() { quietLogging(); }
    void cleanupTestCase() { dropScenario(); }

    // ---- Wiring -----------------------------------------------------------------

    // What each kind of device forwards: a camera its 18 signals, a bar 3, a
    // camera in its boot loader none.
    void forwardingPerDevice()
    {
        for (const QString kind : {"camera", "bar", "recovery"}) {
            Scenario* s = readyScenario(kind);
            QVERIFY(s);
            CompositeDevice* device = s->logical()->getPrimaryDevice();
            const int connections = s->rig->registry().forwardingConnectionCount(device->id());
            QCOMPARE(connections, kind == "camera" ? 18 : kind == "bar" ? 3 : 0);

            QSignalSpy profile(&s->controller(), &DeviceController::ucProfileChanged);
            QSignalSpy settings(&s->controller(), &DeviceController::hidSettingsChanged);
            emit device->ucProfileChanged(1);
            if (auto* bar = qobject_cast<BarDevice*>(device))
                emit bar->hidSettingsChanged(QJsonObject{{"x", 1}});
            QTest::qWait(20);
            QCOMPARE(profile.size(), kind == "recovery" ? 0 : 1);
            QCOMPARE(settings.size(), kind == "bar" ? 1 : 0);
        }
    }

    // Each value a camera announces reaches the client as the controller's
    // signal of the same name, with the logical id first; the thumbnail
    // download's does not (its completion is snapshotReady).
    void cameraValuesForwardedByName_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("forwarded");
        for (const char* name :
             {"ePtzAutoFramingChanged", "ePtzTilingChanged", "ePtzMaxZoomChanged", "ePtzMirroringChanged",
              "microphoneActiveChanged", "ePtzHMirroringChanged", "ePtzRotate180Changed", "goToEPtzPositionChanged",
              "saveToEPtzPositionChanged", "maxMaxZoomChanged", "usbStandardChanged", "lensOptionsChanged",
              "lensPositionChanged", "peopleCountChanged"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        QTest::newRow("thumbnailDownloadChanged") << QStringLiteral("thumbnailDownloadChanged") << false;
    }

    void cameraValuesForwardedByName()
    {
        QFETCH(QString, signal);
        QFETCH(bool, forwarded);
        Scenario* s = readyScenario("camera");
        QVERIFY(s);
        CameraDevice* camera = s->controller().getCameraDevice(s->id);
        QVERIFY(camera);
        const QMetaObject* meta = camera->metaObject();
        const QMetaMethod changed = meta->method(meta->indexOfSignal((signal.toLatin1() + "(int)").constData()));
        QVERIFY(changed.isValid());
        SignalLog log(&s->controller());
        // Queued from one sender, the signals arrive in order: the tiling
        // switch after it shows that it has been delivered, if at all.
        QSignalSpy after(&s->controller(), &DeviceController::ePtzTilingChanged);
        QVERIFY(changed.invoke(camera, Qt::DirectConnection, Q_ARG(int, -5)));
        emit camera->ePtzTilingChanged(1);
        QTRY_COMPARE(after.size(), signal == "ePtzTilingChanged" ? 2 : 1);
        QStringList expected{QStringLiteral("ePtzTilingChanged")};
        if (forwarded)
            expected.prepend(signal);
        QCOMPARE(valueSignals(log.names()), expected);
        if (!forwarded)
            return;
        QSignalSpy spy(&s->controller(), signalOf(signal).constData());
        QVERIFY(changed.invoke(camera, Qt::DirectConnection, Q_ARG(int, 7)));
        QVERIFY(spy.wait(norvatest::kEventWaitMs));
        QCOMPARE(spy.first(), (QList<QVariant>{s->id, 7}));
    }

    // A camera unplugged and plugged in again is a new device, wired once.
    void replugWiresOnce()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        emu::EmulatedCamera* camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        const QString id = rig.addedId(0);
        rig.unplugCamera(*camera);
        QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == 1; }));
        camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 2; }));
        QVERIFY(rig.waitForCamera(*camera)); // its command interface joins after the announcement
        QCOMPARE(rig.addedId(1), id);
        camera->commands().modify([](emu::CameraCommands::State& state) { state.ePtzMode = 8; });
        QSignalSpy tiling(&rig.controller(), &DeviceController::ePtzTilingChanged);
        QSignalSpy after(&rig.controller(), &DeviceController::maxMaxZoomChanged);
        rig.controller().getEPtzTiling(id);
        rig.controller().getMaxMaxZoom(id);
        QVERIFY(after.wait(norvatest::kEventWaitMs));
        QCOMPARE(tiling.size(), 1);
        QCOMPARE(tiling.first(), (QList<QVariant>{id, 1}));
    }

    // The logical device's firmware and lock signals: progress as one byte,
    // one lock change each way for a bar with its camera.
    void logicalDeviceSignals()
    {
        Scenario* s = readyScenario("pair");
        QVERIFY(s);
        DeviceController& controller = s->controller();
        LogicalDevice* logical = s->logical();
        QSignalSpy progress(&controller, &DeviceController::fwUpgradeProgressChanged);
        QSignalSpy locks(&controller, &DeviceController::deviceLockChanged);
        emit logical->fwUpgradeProgressChanged(-1);
        emit logical->fwUpgradeProgressChanged(42);
        logical->lock(QStringLiteral("test"), 0);
        logical->unlock(QStringLiteral("test"));
        QVERIFY(norvatest::waitFor([&] { return progress.size() == 2 && locks.size() == 2; }));
        QTest::qWait(20);
        QCOMPARE(progress.at(0), (QList<QVariant>{s->id, QVariant::fromValue<uchar>(255)}));
        QCOMPARE(progress.at(1), (QList<QVariant>{s->id, QVariant::fromValue<uchar>(42)}));
        QCOMPARE(locks.size(), 2);
        QCOMPARE(locks.at(0), (QList<QVariant>{s->id, true}));
        QCOMPARE(locks.at(1), (QList<QVariant>{s->id, false}));
    }

    // Signals still on their way when the controller goes are dropped with it.
    void destroyedWithSignalsQueued()
    {
        Scenario* s = readyScenario("camera");
        QVERIFY(s);
        LogicalDevice* logical = s->logical();
        CameraDevice* camera = s->controller().getCameraDevice(s->id);
        emit logical->fwUpgradeProgressChanged(10);
        emit logical->fwImageInstalled();
        emit logical->fwUpgradeCompleted();
        emit camera->ePtzTilingChanged(1);
        s->rig->destroyController();
        QTest::qWait(20);
        dropScenario();
    }

    // ---- Firmware-update tracking through the registry ------------------------

    // A device removed while it upgrades no longer holds back the details.
    void removedWhileUpgrading()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("2"), QStringLiteral("KT280A2")));
        QVERIFY(rig.enumerateAndWaitForAdded(2));
        const QString upgrading = camera.deviceId().section(QLatin1Char('-'), 1);
        const QString other = rig.addedId(0) == upgrading ? rig.addedId(1) : rig.addedId(0);
        rig.registry().findLogicalDevice(upgrading)->setDeviceState(nmd::DeviceState::Upgrading);
        QVERIFY(rig.waitFor([&] { return rig.controller().getVolatileDetails(other).isEmpty(); }));
        rig.unplugCamera(camera);
        QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == 1; }));
        QVERIFY(!rig.controller().getVolatileDetails(other).isEmpty());
    }

    // The controller destroyed while an upgrade settles: its timers go with it.
    void destroyedWhileSettling()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        rig.registry().firmwareUpdates().setSettleDelayMs(30);
        LogicalDevice* logical = rig.registry().findLogicalDevice(rig.addedId(0));
        logical->setDeviceState(nmd::DeviceState::Upgrading);
        QSignalSpy completed(&rig.controller(), &DeviceController::fwUpgradeCompleted);
        emit logical->fwUpgradeCompleted();
        QVERIFY(completed.wait(norvatest::kEventWaitMs));
        rig.destroyController();
        QTest::qWait(60);
    }

    // ---- A device held silent ---------------------------------------------------

    // Every queued operation returns at once while the camera does not answer;
    // the outcomes come once it does.
    void heldDeviceDoesNotHoldTheCaller()
    {
        dropScenario();
        registryrig::Options options = scenarioOptions();
        options.adjust = [](DeviceController::Environment& environment) {
            environment.logicalDevice.restartUnlockMs = 300;
            environment.camera.ackTimeoutMs = 20000;
            environment.camera.slowAckTimeoutMs = 20000;
        };
        std::unique_ptr<Scenario> s = makeScenario("camera", options);
        QVERIFY(s);
        baseline(s->camera->commands());
        DeviceController& controller = s->controller();
        const std::shared_ptr<emu::HidInterface> commands = s->camera->commandInterface();
        emu::UvcControlStore& store = *s->rig->uvcStore();
        commands->clearWritten();
        commands->setHeld(true);
        store.setHeld(true);
        SignalLog log(&controller);

        const QStringList queued{"getEPtzAutoFraming", "setEPtzTiling", "getEPtzMaxZoom", "getEPtzMirroring",
                                 "setEPtzRotate180", "goToEPtzPosition", "saveToEPtzPosition", "getMicrophoneActive",
                                 "getMaxMaxZoom", "getLensOptions", "getLensPosition", "getPeopleCount",
                                 "getUcProfile", "getFwAutoUpdate", "getUvcSettings", "setUvcSettings",
                                 "setUvcImageSettingsToDefault", "getUvcSettings"};
        for (const QString& name : queued)
            operations().at(name)(controller, s->id, 1);
        // Each call has returned: the first request of each work thread waits for its answer.
        QVERIFY(norvatest::waitFor([&] { return commands->written().size() == 1 && store.heldCount() == 1; }));
        QCOMPARE(commands->written().first(), cameraReport("aabbcc20b00000"));
        QCOMPARE(valueSignals(log.names()), QStringList());

        commands->setHeld(false);
        store.setHeld(false);
        const QStringList expected{"ePtzAutoFramingChanged", "ePtzTilingChanged", "ePtzMaxZoomChanged",
                                   "ePtzMirroringChanged", "ePtzRotate180Changed", "goToEPtzPositionChanged",
                                   "saveToEPtzPositionChanged", "microphoneActiveChanged", "maxMaxZoomChanged",
                                   "lensOptionsChanged", "lensPositionChanged", "peopleCountChanged",
                                   "ucProfileChanged", "fwAutoUpdateChanged"};
        QVERIFY(norvatest::waitFor([&] {
            const QStringList names = valueSignals(log.names());
            return names.filter("uvcSettingsChanged").size() == 3 && names.size() == expected.size() + 3;
        }));
        QStringList hid = valueSignals(log.names());
        hid.removeAll(QStringLiteral("uvcSettingsChanged"));
        QCOMPARE(hid, expected);
    }

    // ---- Vendor ids ---------------------------------------------------------------

    // Vendor ids added after start count from the next scan on.
    void vendorIdsFromTheNextScan()
    {
        dropScenario();
        Rig rig(scenarioOptions());
        emu::UsbDeviceSpec spec = registryrig::cameraSpec(QStringLiteral("1"));
        spec.vendorId = 0xabcd;
        rig.plugCamera(spec);
        rig.controller().enumerateDevices();
        QTest::qWait(100);
        QCOMPARE(rig.controller().getDeviceList(), QStringList());
        rig.controller().appendToVidFilter({QStringLiteral("abcd")});
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QCOMPARE(rig.controller().getDeviceList(), QStringList{rig.addedId(0)});
    }

    // ---- A substitute -------------------------------------------------------------

    // A controller made for client tests starts no device library and answers
    // every operation as for an unknown id.
    void substituteStartsNothing()
    {
        dropScenario();
        class Substitute : public DeviceController
        {
        public:
            Substitute()
                : DeviceController(NoDeviceLibrary{})
            {
            }
        };
        const int initialised = emu::HidBus::instance().initCount();
        Substitute substitute;
        QCOMPARE(emu::HidBus::instance().initCount(), initialised);
        SignalLog log(&substitute);
        CtrlLog lines;
        for (const auto& [name, operation] : operations())
            operation(substitute, QStringLiteral("01100000"), 1);
        substitute.enumerateDevices();
        substitute.appendToVidFilter({QStringLiteral("1234")});
        QCOMPARE(substitute.getDeviceList(), QStringList());
        QVERIFY(substitute.getVolatileDetails(QStringLiteral("01100000")).isEmpty());
        QCOMPARE(substitute.getDeviceType(QStringLiteral("01100000")), nmd::DeviceType::Unknown);
        QVERIFY(!substitute.resetFactoryParameters(QStringLiteral("01100000")));
        QVERIFY(!substitute.getCameraDevice(QStringLiteral("01100000")));
        QTest::qWait(10);
        QCOMPARE(log.names(), QStringList());
        QCOMPARE(lines.lines().size(), 0);
        QCOMPARE(emu::HidBus::instance().initCount(), initialised);
    }
};

NORVA_TEST_GUILESS_MAIN(TestFacadeWiring)
#include "tst_facadewiring.moc"
