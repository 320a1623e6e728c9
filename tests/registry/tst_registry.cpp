// The registry end to end over the emulated machine: the real discovery finds
// devices of the shipped table, the registry makes and pairs them, drops them
// when they go, reconnects and disconnects them, drops and rebuilds them
// around sleep, and answers the queries.
#include "registryforwardings.h"
#include "registryrig.h"
#include "testmain.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "discovery/devicemonitor.h"
#include "norvamd/servicecoordinator.h"
#include "registry/deviceregistry.h"
#include "services/deviceservicemanager.h"
#include "usb/os/linux/interfacescan.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

using registryforwardings::Forwarding;
using registryforwardings::ForwardingDevices;
using registryforwardings::kForwardings;
using registryrig::Rig;

namespace {

const QString kCameraLocation = QStringLiteral("01100000"); // devpath "1"
const QString kBarLocation = QStringLiteral("01210000");    // devpath "2.1", the bar behind the hub at "2"

CompositeDevice* composite(Rig& rig, const QString& id)
{
    return rig.registry().findCompositeDevice(DeviceId(id));
}

int memberCount(Rig& rig, const QString& key)
{
    LogicalDevice* logical = rig.registry().findLogicalDevice(key);
    return logical ? logical->deviceCount() : -1;
}

// The HID driver lets go of one interface: its hidraw node goes, the device stays.
void removeHidrawNode(const emu::PluggedDevice& device, int index)
{
    const QString path = device.hid.at(index)->path();
    emu::HidBus::instance().remove(path);
    QDirIterator folders(device.folder, {path.section(QLatin1Char('/'), -1)}, QDir::Dirs, QDirIterator::Subdirectories);
    QStringList found;
    while (folders.hasNext())
        found.append(folders.next());
    for (const QString& folder : std::as_const(found))
        QDir(folder).removeRecursively();
}

// Holds the first scan cycle that starts once armed, on the cycle's thread, until released. Shared with the
// monitor's connection, which outlives the test function's scope.
struct ScanHold
{
    void pass()
    {
        if (!armed.exchange(false))
            return;
        entered.release();
        if (!release.tryAcquire(1, norvatest::kEventWaitMs))
            qFatal("the held scan was never released");
    }

    std::atomic<bool> armed{false};
    QSemaphore entered;
    QSemaphore release;
};

// Calls `pass` once for each pass of the event loop over the events posted to this thread: it posts itself one
// event, and another from that event's handling, which the loop keeps for its next pass.
class PassProbe : public QObject
{
public:
    explicit PassProbe(std::function<void()> pass)
        : m_pass(std::move(pass))
    {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_pass();
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }

private:
    std::function<void()> m_pass;
};

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The registry and the devices log every step; the tests read signals and state.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    }

    void camera()
    {
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QVERIFY(rig.waitForCamera(camera));
        QCOMPARE(rig.announcements(), QStringList{"added " + kCameraLocation});
        QCOMPARE(rig.controller().getDeviceList(), QStringList{kCameraLocation});
        QCOMPARE(rig.controller().getDeviceType(kCameraLocation), nmd::DeviceType::Camera);
        QCOMPARE(rig.controller().getSerialNumber(kCameraLocation), QStringLiteral("kt280a1"));

        CompositeDevice* device = composite(rig, camera.deviceId());
        QVERIFY(qobject_cast<CameraDevice*>(device));
        QCOMPARE(device->interfaceTypes(), (QSet<usb::InterfaceType>{usb::InterfaceType::UVC, usb::InterfaceType::HID}));
        QCOMPARE(device->getHidInterface(usb::hid::Command).path, camera.commandInterface()->path());
        QCOMPARE(device->getHidInterface(usb::hid::Auxiliary).path, camera.thumbnailInterface()->path());
        const QVariantMap details = rig.controller().getVolatileDetails(kCameraLocation);
        QCOMPARE(details.value("name").toString(), QStringLiteral("Kato 280"));
        QCOMPARE(details.value("id").toString(), camera.deviceId());
        // Registered with its services, none started.
        QVERIFY(rig.coordinator().getServiceManager(camera.deviceId())->serviceIds().contains("thumbnail"));
        QCOMPARE(rig.coordinator().totalRunningServiceCount(), 0);
        // A composite-device id is not a logical-device id.
        QVERIFY(rig.controller().getVolatileDetails(camera.deviceId()).isEmpty());
        QCOMPARE(rig.controller().getDeviceType(camera.deviceId()), nmd::DeviceType::Unknown);
        QCOMPARE(rig.controller().getSerialNumber(camera.deviceId()), QString());

        // The controller going unregisters its devices.
        rig.destroyController();
        QCOMPARE(rig.coordinator().deviceCount(), 0);
    }

    void cameraWhoseMicrophoneIsIgnored()
    {
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraWithMicrophoneSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        // The scan's records arrive in key order: the audio ones before the HID ones.
        QVERIFY(rig.waitForCamera(camera));
        QCOMPARE(composite(rig, camera.deviceId())->interfaceTypes(),
                 (QSet<usb::InterfaceType>{usb::InterfaceType::UVC, usb::InterfaceType::HID}));
        QCOMPARE(rig.announcements(), QStringList{"added " + kCameraLocation});
    }

    void twoCamerasOfOneModel()
    {
        Rig rig;
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1"), QStringLiteral("KT280A1")));
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("2"), QStringLiteral("KT280A2")));
        QVERIFY(rig.enumerateAndWaitForAdded(2));
        QCOMPARE(rig.controller().getDeviceList(), (QStringList{"01100000", "01200000"}));
        QCOMPARE(rig.announcements(), (QStringList{"added 01100000", "added 01200000"}));
        QCOMPARE(rig.coordinator().deviceCount(), 2);
    }

    // What one scan announces of many devices (a hub of them plugged in at once) is taken a few pieces a turn of the
    // event loop, in the scan's order: the thread is never away from its loop for all of them at once.
    void devicesOfOneScanAFewATurn()
    {
        Rig rig;
        // No hot-plug events: one scan, on this thread, finds them all.
        rig.registry().deviceMonitor().stop();
        QStringList expected;
        for (int port = 1; port <= 9; ++port) {
            rig.plugCamera(registryrig::cameraSpec(QString::number(port), QStringLiteral("KT280C%1").arg(port)));
            expected.append(QStringLiteral("added 01%1").arg(port * 100000));
        }
        QList<int> addedByPass;
        PassProbe probe([&] { addedByPass.append(int(rig.events("added").size())); });
        rig.registry().deviceMonitor().enumerateDevices();
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 9; }));
        addedByPass.append(9); // the pass of the last one
        int passesThatAdded = 0;
        for (qsizetype pass = 1; pass < addedByPass.size(); ++pass)
            passesThatAdded += addedByPass.at(pass) > addedByPass.at(pass - 1) ? 1 : 0;
        QVERIFY2(passesThatAdded > 1, qPrintable(QString::number(passesThatAdded)));
        QCOMPARE(rig.announcements(), expected);
    }

    void barPairs_data()
    {
        QTest::addColumn<bool>("sharedSerial");
        QTest::newRow("by serial number") << true;
        QTest::newRow("by the hub's key") << false;
    }

    // The bar's audio part comes first and waits; its camera part joins it.
    void barPairs()
    {
        QFETCH(bool, sharedSerial);
        Rig rig;
        const Rig::BarPair pair = rig.plugBarPair(QStringLiteral("2"), sharedSerial);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
        QTest::qWait(20); // the announcements of the join
        QCOMPARE(rig.events("added"), QStringList{"added " + kBarLocation});
        QVERIFY(rig.events("details").contains("details " + kBarLocation));
        QCOMPARE(rig.controller().getDeviceList(), QStringList{kBarLocation});
        QCOMPARE(rig.controller().getDeviceType(kBarLocation), nmd::DeviceType::Bar);

        LogicalDevice* logical = rig.registry().findLogicalDevice(kBarLocation);
        QCOMPARE(logical->getPrimaryDevice()->id(), pair.bar->plugged().deviceId());
        QCOMPARE(logical->getSecondaryDevice()->id(), pair.camera->deviceId());
        const QVariantMap details = rig.controller().getVolatileDetails(kBarLocation);
        QCOMPARE(details.value("name").toString(), QStringLiteral("Sorel QTX 2800"));
        QCOMPARE(details.value("attached_id").toString(), pair.camera->deviceId());
        QCOMPARE(details.value("is_pairing").toBool(), false);
        QCOMPARE(rig.controller().getSerialNumber(kBarLocation), QStringLiteral("qtx28b1"));
    }

    // Two bars of one model: their hubs are of one model too, each pair goes
    // by its own hub.
    void twoBarsOfOneModel()
    {
        Rig rig;
        rig.plugBarPair(QStringLiteral("2"), false, registryrig::kBarCameraProduct, 1);
        rig.plugBarPair(QStringLiteral("3"), false, registryrig::kBarCameraProduct, 2);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2 && memberCount(rig, "01310000") == 2; }));
        QCOMPARE(rig.controller().getDeviceList(), (QStringList{kBarLocation, "01310000"}));
        QCOMPARE(rig.registry().findLogicalDevice("01310000")->getSecondaryDevice()->id(),
                 QStringLiteral("7c1a:407a-01320000"));
    }

    // Two bars whose parts all report one serial number: the number tells no pair from the other; each bar's camera
    // part joins the bar behind its own hub.
    void twoBarsOfOneSerial()
    {
        Rig rig;
        const Rig::BarPair first = rig.plugBarPair(QStringLiteral("2"), true, registryrig::kBarCameraProduct, 1);
        rig.plugBarPair(QStringLiteral("3"), true, registryrig::kBarCameraProduct, 1);
        const auto whole = [&rig] {
            return memberCount(rig, kBarLocation) == 2 && memberCount(rig, "01310000") == 2
                   && rig.registry().findLogicalDevice(kBarLocation)->getSecondaryDevice()->id()
                          == QStringLiteral("7c1a:407a-01220000")
                   && rig.registry().findLogicalDevice("01310000")->getSecondaryDevice()->id()
                          == QStringLiteral("7c1a:407a-01320000");
        };
        QVERIFY(rig.waitFor(whole));
        QCOMPARE(rig.controller().getDeviceList(), (QStringList{kBarLocation, "01310000"}));

        // The first one's camera part restarts (as for its new firmware): back in its own bar, the other untouched.
        QVERIFY(rig.waitFor([&] { return rig.hasAllHidInterfaces(first.camera->device()); }));
        QTest::qWait(20); // the announcements of the arrival
        rig.clearEvents();
        auto* device = qobject_cast<CameraDevice*>(composite(rig, first.camera->deviceId()));
        QVERIFY(device);
        QVERIFY(device->set_fwAutoUpdate_(1));
        QVERIFY(rig.waitFor([&] { return first.camera->restartCount() == 1; }));
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + kBarLocation + " false"); }));
        QVERIFY(rig.waitFor(whole));
        QCOMPARE(rig.controller().getDeviceList(), (QStringList{kBarLocation, "01310000"}));
        QCOMPARE(rig.events("added"), QStringList());
        QCOMPARE(rig.events("removed"), QStringList());
    }

    // A camera of its own that reports a bar's serial number is no part of that bar, whichever comes first: the bar
    // is whole, the camera alone.
    void aCameraOfABarsSerialStaysApart_data()
    {
        QTest::addColumn<bool>("cameraFirst");
        QTest::newRow("the camera first") << true;
        QTest::newRow("the bar first") << false;
    }
    void aCameraOfABarsSerialStaysApart()
    {
        QFETCH(bool, cameraFirst);
        Rig rig;
        if (cameraFirst) {
            rig.plugCamera(registryrig::cameraSpec(QStringLiteral("9"), QStringLiteral("QTX28B1")));
            QVERIFY(rig.waitFor([&] { return memberCount(rig, "01900000") == 1; }));
        }
        rig.plugBarPair(QStringLiteral("2"), true);
        if (!cameraFirst) {
            QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
            rig.plugCamera(registryrig::cameraSpec(QStringLiteral("9"), QStringLiteral("QTX28B1")));
        }
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2 && memberCount(rig, "01900000") == 1; }));
        QCOMPARE(rig.controller().getDeviceList(), (QStringList{kBarLocation, "01900000"}));
        QCOMPARE(rig.controller().getDeviceType(kBarLocation), nmd::DeviceType::Bar);
        QCOMPARE(rig.controller().getDeviceType("01900000"), nmd::DeviceType::Camera);
    }

    void pairingKeyOfAnotherFamily()
    {
        Rig rig;
        // A QTX 2500 camera part behind the hub of a QTX 2800 bar: one key, two families.
        rig.plugBarPair(QStringLiteral("2"), false, registryrig::kOtherFamilyCameraProduct);
        QVERIFY(rig.enumerateAndWaitForAdded(2));
        QCOMPARE(rig.controller().getDeviceList(), (QStringList{"01210000", "01220000"}));
        QCOMPARE(memberCount(rig, "01210000"), 1);
    }

    void cameraRefusedByACameraPrimary()
    {
        Rig rig;
        // Two camera parts with one serial number: the second may not join the first.
        rig.plugCamera(registryrig::barCameraSpec(QStringLiteral("1"), QStringLiteral("QTX28B1")));
        rig.plugCamera(registryrig::barCameraSpec(QStringLiteral("2"), QStringLiteral("QTX28B1"), 0x4079));
        QVERIFY(rig.enumerateAndWaitForAdded(2));
        QCOMPARE(rig.events("added"), (QStringList{"added 01100000", "added 01200000"}));
        QCOMPARE(memberCount(rig, "01100000"), 1);
        QCOMPARE(memberCount(rig, "01200000"), 1);
    }

    // A full logical device refuses a third part: that part is shown on its own.
    void partRefusedByAFullLogicalDevice()
    {
        Rig rig;
        rig.plugBarPair(QStringLiteral("2"), true);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
        // Another bar audio part with the same serial number.
        rig.plugBar(registryrig::barSpec(QStringLiteral("3"), QStringLiteral("QTX28B1")));
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 2; }));
        QCOMPARE(rig.addedId(1), QStringLiteral("01300000"));
        QCOMPARE(memberCount(rig, kBarLocation), 2);
        QCOMPARE(memberCount(rig, "01300000"), 1);
    }

    // A part of another family comes where a bar part was, while its logical
    // device still holds the camera: it joins that logical device, which is
    // not announced or wired a second time.
    void partAtTheLocationOfAPresentLogicalDevice()
    {
        Rig rig;
        const Rig::BarPair pair = rig.plugBarPair(QStringLiteral("2"), false);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
        rig.unplug(pair.bar->plugged());
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 1; }));
        QTest::qWait(20);
        rig.clearEvents();

        emu::UsbDeviceSpec other = registryrig::barSpec(QStringLiteral("2.1"), QStringLiteral("QTX25B9"));
        other.productId = 0x4061;
        rig.plugBar(other);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
        QTest::qWait(20);
        QCOMPARE(rig.events("added"), QStringList());
        QVERIFY(rig.events().contains("details " + kBarLocation));
        // Wired once: a lock change is announced once.
        rig.registry().findLogicalDevice(kBarLocation)->lock(QStringLiteral("x:y-01210000"), 0);
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + kBarLocation + " true"); }));
        QTest::qWait(20);
        QCOMPARE(rig.events().count("lock " + kBarLocation + " true"), 1);
    }

    void recoveryCamera()
    {
        Rig rig;
        const emu::PluggedDevice device = rig.plug(registryrig::recoverySpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        const QVariantMap details = rig.controller().getVolatileDetails(kCameraLocation);
        QCOMPARE(details.value("name").toString(), QStringLiteral("Kato 280 (Recovery)"));
        QCOMPARE(details.value("is_recovery").toBool(), true);
        QCOMPARE(rig.controller().getDeviceType(kCameraLocation), nmd::DeviceType::Camera);
        CompositeDevice* recovery = composite(rig, device.deviceId());
        QVERIFY(qobject_cast<CameraDevice*>(recovery) && recovery->isRecovery());
        QVERIFY(rig.coordinator().getServiceManager(device.deviceId()));
        // No forwarding for a device in recovery.
        QCOMPARE(rig.registry().forwardingConnectionCount(device.deviceId()), 0);
    }

    // A device whose first interface cannot be added is not kept: it would be
    // registered, never paired and never seen.
    void firstInterfaceRefused()
    {
        Rig rig;
        QSignalSpy registered(&rig.coordinator(), &ServiceCoordinator::deviceRegistered);
        QSignalSpy unregistered(&rig.coordinator(), &ServiceCoordinator::deviceUnregistered);
        emu::PluggedDevice device = rig.plug(registryrig::recoverySpec(QStringLiteral("1")));
        device.hid.first()->setRefuseOpen(true);
        QVERIFY(rig.waitFor([&] { return unregistered.size() == 1; }));
        QCOMPARE(registered.size(), 1);
        QVERIFY(rig.registry().compositeDeviceIds().isEmpty());
        QCOMPARE(rig.coordinator().deviceCount(), 0);

        // Plugged again, it is made afresh.
        rig.unplug(device);
        device = rig.plug(registryrig::recoverySpec(QStringLiteral("1")));
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 1; }));
        QCOMPARE(rig.announcements(), QStringList{"added " + kCameraLocation});
    }

    // Its video node comes late: the HID interfaces wait for the camera.
    void hidBeforeVideo()
    {
        Rig rig;
        emu::UsbDeviceSpec spec = registryrig::cameraSpec(QStringLiteral("1"));
        spec.lateVideoNodes = true;
        emu::EmulatedCamera& camera = rig.plugCamera(spec);
        QVERIFY(rig.waitFor([&] { return rig.registry().pendingInterfaces().value(camera.deviceId()).size() == 2; }));
        QVERIFY(rig.announcements().isEmpty());
        QVERIFY(!composite(rig, camera.deviceId()));

        rig.machine().addVideoNodes(camera.device());
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QVERIFY(rig.registry().pendingInterfaces().isEmpty());
        CompositeDevice* device = composite(rig, camera.deviceId());
        QCOMPARE(device->interfaceTypes(), (QSet<usb::InterfaceType>{usb::InterfaceType::UVC, usb::InterfaceType::HID}));
        QCOMPARE(device->getHidInterface(usb::hid::Command).path, camera.commandInterface()->path());
        QCOMPARE(device->getHidInterface(usb::hid::Auxiliary).path, camera.thumbnailInterface()->path());
    }

    // A waiting HID record goes with its interface: the kernel gives its hidraw
    // number to the next device, and the camera that comes later at the same
    // place must not take that device's interface for its own.
    void waitingInterfaceThatGoes()
    {
        Rig rig;
        emu::UsbDeviceSpec late = registryrig::cameraSpec(QStringLiteral("1"));
        late.lateVideoNodes = true;
        emu::EmulatedCamera* camera = &rig.plugCamera(late);
        const QString id = camera->deviceId();
        const QString staleCommand = camera->commandInterface()->path();
        QVERIFY(rig.waitFor([&] { return rig.registry().pendingInterfaces().value(id).size() == 2; }));
        rig.unplugCamera(*camera);
        QVERIFY(rig.waitFor([&] { return rig.registry().pendingInterfaces().isEmpty(); }));

        // A bar gets the freed node for its command interface.
        emu::UsbDeviceSpec bar = registryrig::barSpec(QStringLiteral("3"));
        bar.interfaces[2].hidrawNodes = {staleCommand.section(QLatin1Char('/'), -1)};
        rig.plugBar(bar);
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 1; }));
        camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 2; }));
        QVERIFY(rig.waitForCamera(*camera));
        QCOMPARE(composite(rig, id)->getHidInterface(usb::hid::Command).path, camera->commandInterface()->path());
    }

    // A camera leaves and another takes its device number before the next
    // scan: the first goes, the second comes, though their interfaces'
    // entry ids are the same.
    void deviceNumberTakenOverBetweenScans()
    {
        Rig rig;
        rig.registry().deviceMonitor().stop(); // scans only when asked
        emu::EmulatedCamera& first = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1"), QStringLiteral("KT280A1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QVERIFY(rig.waitForCamera(first));
        const int devnum = first.device().spec.devnum;
        rig.unplugCamera(first);
        rig.machine().setNextDeviceNumber(1, devnum);
        emu::EmulatedCamera& second =
            rig.plugCamera(registryrig::cameraSpec(QStringLiteral("2"), QStringLiteral("KT280A2")));
        QCOMPARE(second.device().spec.devnum, devnum);

        QVERIFY(rig.enumerateAndWaitForAdded(2));
        QVERIFY(rig.waitForCamera(second));
        QCOMPARE(rig.announcements(), (QStringList{"added 01100000", "removed 01100000", "added 01200000"}));
        QCOMPARE(rig.controller().getDeviceList(), QStringList{"01200000"});
        QCOMPARE(rig.registry().compositeDeviceIds().size(), qsizetype(1));
    }

    void removalOfInterfacesAndOfTheLast()
    {
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QVERIFY(rig.waitForCamera(camera));
        const QString id = camera.deviceId();

        // Its HID interfaces go: the camera stays with its video.
        removeHidrawNode(camera.device(), 0);
        removeHidrawNode(camera.device(), 1);
        rig.controller().enumerateDevices();
        QVERIFY(rig.waitFor([&] { return !composite(rig, id)->interfaceTypes().contains(usb::InterfaceType::HID); }));
        QCOMPARE(composite(rig, id)->interfaceTypes(), QSet<usb::InterfaceType>{usb::InterfaceType::UVC});
        QCOMPARE(rig.announcements(), QStringList{"added " + kCameraLocation});

        QSignalSpy unregistered(&rig.coordinator(), &ServiceCoordinator::deviceUnregistered);
        rig.unplugCamera(camera);
        QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == 1; }));
        QCOMPARE(rig.announcements(), (QStringList{"added " + kCameraLocation, "removed " + kCameraLocation}));
        QVERIFY(!composite(rig, id));
        QCOMPARE(unregistered.size(), 1);
        QVERIFY(rig.controller().getDeviceList().isEmpty());
    }

    void oneMemberOfAPairGoes()
    {
        Rig rig;
        const Rig::BarPair pair = rig.plugBarPair(QStringLiteral("2"), true);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
        rig.unplugCamera(*pair.camera);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 1; }));
        QCOMPARE(rig.events("removed"), QStringList());
        QCOMPARE(rig.controller().getDeviceType(kBarLocation), nmd::DeviceType::Bar);
        QVERIFY(!rig.controller().getVolatileDetails(kBarLocation).contains("attached_id"));
    }

    void restartWhileLocked_data()
    {
        QTest::addColumn<bool>("pair");
        QTest::newRow("camera alone") << false;
        QTest::newRow("camera of a bar") << true;
    }

    // The camera restarts: its logical device is locked, stays while the
    // camera is away, and takes the camera back; each lock change is announced once.
    void restartWhileLocked()
    {
        QFETCH(bool, pair);
        Rig rig;
        emu::EmulatedCamera* camera = nullptr;
        emu::EmulatedBar* bar = nullptr;
        QString key = kCameraLocation;
        if (pair) {
            const Rig::BarPair plugged = rig.plugBarPair(QStringLiteral("2"), true);
            camera = plugged.camera;
            bar = plugged.bar;
            key = kBarLocation;
        } else {
            camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        }
        // The camera's command interface takes the setting.
        QVERIFY(rig.waitFor([&] {
            return memberCount(rig, key) == (pair ? 2 : 1) && rig.hasAllHidInterfaces(camera->device())
                   && (!bar || rig.hasAllHidInterfaces(bar->plugged()));
        }));
        QTest::qWait(20); // the announcements of the arrival
        rig.clearEvents();

        auto* device = qobject_cast<CameraDevice*>(composite(rig, camera->deviceId()));
        QVERIFY(device->set_fwAutoUpdate_(1));
        QVERIFY(rig.waitFor([&] { return camera->restartCount() == 1; }));
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + key + " false"); }));
        QTest::qWait(20);
        const QStringList events = rig.events();
        QCOMPARE(events.count("lock " + key + " true"), 1);
        QCOMPARE(events.count("lock " + key + " false"), 1);
        QVERIFY(events.contains("details " + key));
        QCOMPARE(rig.events("added"), QStringList());
        QCOMPARE(rig.events("removed"), QStringList());
        QCOMPARE(memberCount(rig, key), pair ? 2 : 1);
        QCOMPARE(rig.registry().findLogicalDevice(key)->isLocked(), false);
    }

    // A camera unplugged while it restarts for a setting does not come back: once its restart's lock is forced
    // open, the empty logical device goes, announced, from every list.
    void cameraUnpluggedDuringItsRestart()
    {
        registryrig::Options options;
        options.adjust = [](DeviceController::Environment& environment) {
            environment.logicalDevice.restartUnlockMs = 50;
        };
        Rig rig(options);
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitFor(
            [&] { return memberCount(rig, kCameraLocation) == 1 && rig.hasAllHidInterfaces(camera.device()); }));
        QTest::qWait(20); // the announcements of the arrival
        rig.clearEvents();
        camera.setRestartsOnRequest(false);

        auto* device = qobject_cast<CameraDevice*>(composite(rig, camera.deviceId()));
        QVERIFY(device->set_fwAutoUpdate_(1));
        QVERIFY(rig.waitFor([&] { return rig.events().contains("lock " + kCameraLocation + " true"); }));
        rig.unplugCamera(camera);

        QVERIFY(rig.waitFor([&] { return !rig.events("removed").isEmpty(); }));
        QCOMPARE(rig.announcements(), QStringList{"removed " + kCameraLocation});
        QCOMPARE(rig.controller().getDeviceList(), QStringList());
        QVERIFY(!rig.registry().findLogicalDevice(kCameraLocation));
    }

    void reconnectBringsAnAttachedDeviceBack()
    {
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        rig.controller().reconnectDevice(kCameraLocation);
        QCOMPARE(rig.events("removed"), QStringList{"removed " + kCameraLocation});
        QVERIFY(!composite(rig, camera.deviceId()));
        // Still attached: the scan after the reconnect finds it again.
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 2; }));
        QVERIFY(composite(rig, camera.deviceId()));

        rig.clearEvents();
        QTest::ignoreMessage(QtWarningMsg, "Cannot reconnect: logical device not found: \"7c1a:407b-01100000\"");
        rig.controller().reconnectDevice(camera.deviceId());
        QTest::qWait(30);
        QVERIFY(rig.announcements().isEmpty());
    }

    void disconnect()
    {
        Rig rig;
        rig.plugBarPair(QStringLiteral("2"), true);
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
        QTest::qWait(20);
        QSignalSpy unregistered(&rig.coordinator(), &ServiceCoordinator::deviceUnregistered);
        rig.clearEvents();
        rig.controller().disconnectDevice(kBarLocation);
        QCOMPARE(rig.announcements(), QStringList{"removed " + kBarLocation});
        QVERIFY(rig.registry().compositeDeviceIds().isEmpty());
        QCOMPARE(rig.registry().forwardedDeviceCount(), 0);
        QCOMPARE(unregistered.size(), 2);
        // Discovery has forgotten everything: the next scan finds the bar again.
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QVERIFY(rig.waitFor([&] { return memberCount(rig, kBarLocation) == 2; }));
    }

    void sleepAndWake()
    {
        Rig rig;
        const emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        const Rig::BarPair pair = rig.plugBarPair(QStringLiteral("2"), true);
        // The services ask the cameras through their HID interfaces.
        QVERIFY(rig.waitFor([&] {
            return memberCount(rig, kBarLocation) == 2 && memberCount(rig, kCameraLocation) == 1
                   && rig.hasAllHidInterfaces(camera.device()) && rig.hasAllHidInterfaces(pair.camera->device())
                   && rig.hasAllHidInterfaces(pair.bar->plugged());
        }));
        QVERIFY(rig.coordinator().startAllServices());
        const int cameraServices = rig.coordinator().totalRunningServiceCount() / 2; // per camera
        QVERIFY(cameraServices > 0);
        QTest::qWait(20);
        rig.clearEvents();

        rig.systemWillSleep();
        QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == 2; }));
        QCOMPARE(rig.announcements(), (QStringList{"removed " + kCameraLocation, "removed " + kBarLocation}));
        QVERIFY(rig.registry().compositeDeviceIds().isEmpty());
        QCOMPARE(rig.coordinator().deviceCount(), 0);

        // A device that comes while the system sleeps is made, but not asked about.
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("3"), QStringLiteral("KT280A3")));
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 1; }));
        QVERIFY(rig.controller().getVolatileDetails("01300000").isEmpty());
        QCOMPARE(rig.controller().getDeviceType("01300000"), nmd::DeviceType::Camera);

        // The services start a while after the wake's scan has made its devices, however long the scan takes:
        // it is held here, on its own thread, for three times that while.
        rig.registry().setWakeServiceStartDelayMs(50);
        const auto hold = std::make_shared<ScanHold>();
        const auto releaseOnFailure = qScopeGuard([hold] { hold->release.release(); }); // the rig waits for the scan
        DeviceMonitor* monitor = &rig.registry().deviceMonitor();
        QObject::connect(monitor, &DeviceMonitor::devicesChanged, monitor, [hold] { hold->pass(); },
                         Qt::DirectConnection);
        QSignalSpy started(&rig.coordinator(), &ServiceCoordinator::allServicesStarted);
        rig.clearEvents();
        hold->armed = true;
        rig.systemDidWake();
        QVERIFY(rig.waitFor([&] { return hold->entered.available() > 0; }));
        QTest::qWait(150);
        QCOMPARE(started.size(), 0);
        hold->release.release();
        QVERIFY(rig.waitFor([&] { return rig.events("added").size() == 3; }));
        QCOMPARE(rig.announcements().first(), QStringLiteral("removed 01300000"));
        QVERIFY(!rig.controller().getVolatileDetails("01300000").isEmpty());
        QVERIFY(rig.waitFor([&] { return started.size() == 1; }));
        QCOMPARE(rig.coordinator().totalRunningServiceCount(), 3 * cameraServices);
    }

    // Details are not asked for while a device restarts, until the protection
    // has run its whole time after the last announcement.
    void detailsWhileADeviceRestarts()
    {
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        QVERIFY(!rig.controller().getVolatileDetails(kCameraLocation).isEmpty());
        DeviceRegistry& registry = rig.registry();
        registry.setRestartProtectionMs(400);
        CompositeDevice* device = composite(rig, camera.deviceId());
        const auto protectedNow = [&registry] { return registry.firmwareUpdates().busy(); };
        // The second announcement comes 200 ms into the first one's protection. A thread that was not
        // scheduled for the rest of it (a busy machine) found the protection over: it starts again.
        QElapsedTimer sinceLast;
        bool secondWithinFirst = false;
        for (int attempt = 0; attempt < 20 && !secondWithinFirst; ++attempt) {
            emit device->deviceWillRestart(false);
            QVERIFY(rig.waitFor(protectedNow));
            QVERIFY(rig.controller().getVolatileDetails(kCameraLocation).isEmpty());
            QTest::qWait(200);
            // The protection's timer fires on this thread alone: between this look and the announcement taken
            // below, without an event processed, it cannot end.
            if (!protectedNow())
                continue;
            sinceLast.start();
            emit device->deviceWillRestart(false);
            QCoreApplication::sendPostedEvents(&registry, QEvent::MetaCall);
            secondWithinFirst = true;
        }
        QVERIFY(secondWithinFirst);
        QVERIFY(rig.waitFor([&] { return !protectedNow(); }));
        QVERIFY2(sinceLast.elapsed() >= 395, qPrintable(QString::number(sinceLast.elapsed())));
        QVERIFY(!rig.controller().getVolatileDetails(kCameraLocation).isEmpty());
    }

    // Background work pauses while a logical device upgrades: set when it
    // enters the upgrading state, cleared once the upgrade completed and its
    // devices were scanned for, or at once when it failed; a restart or a
    // camera's installed image meanwhile does not clear it.
    void upgradePausesBackgroundWork_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("completed") << "completed";
        QTest::newRow("failed") << "failed";
        QTest::newRow("restart, then completed") << "restart";
        QTest::newRow("image installed, then completed") << "installed";
    }

    void upgradePausesBackgroundWork()
    {
        QFETCH(QString, end);
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        LogicalDevice* logical = rig.registry().findLogicalDevice(kCameraLocation);
        FirmwareUpdateTracker& updates = rig.registry().firmwareUpdates();
        const auto paused = [&updates] { return updates.busy(); };
        logical->setDeviceState(nmd::DeviceState::Upgrading);
        QVERIFY(rig.waitFor([&] { return paused(); }));
        QVERIFY(rig.controller().getVolatileDetails(kCameraLocation).isEmpty());
        if (end == "restart") {
            emit composite(rig, camera.deviceId())->deviceWillRestart(false);
            QTest::qWait(150); // three times the rig's protection
            QVERIFY(paused());
        }
        if (end == "installed") {
            // The camera restarts after its install: the upgrade goes on, and so does the pause.
            emit logical->fwImageInstalled();
            QTest::qWait(150); // far past the rig's settle delay and rescan wait
            QVERIFY(paused());
        }
        if (end == "failed") {
            emit logical->fwUpgradeErrorOccured();
            QVERIFY(rig.waitFor([&] { return !paused(); }));
        } else {
            // Cycles run on other threads: counted as they start.
            // Owned by the connection too: a disconnect does not wait for a call in progress.
            const auto scans = std::make_shared<std::atomic<int>>(0);
            const QMetaObject::Connection counting = connect(&rig.registry().deviceMonitor(), &DeviceMonitor::devicesChanged,
                                                             this, [scans] { ++*scans; }, Qt::DirectConnection);
            logical->setDeviceState(nmd::DeviceState::Idle);
            emit logical->fwUpgradeCompleted();
            // The scan is queued before the pause ends but may start on its thread after it.
            QVERIFY(rig.waitFor([&] { return !paused() && *scans > 0; }));
            QObject::disconnect(counting);
        }
        QVERIFY(!rig.controller().getVolatileDetails(kCameraLocation).isEmpty());
    }

    void deviceTypes_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("composites");
        QTest::addColumn<nmd::DeviceType>("type");
        QTest::newRow("camera of the camera-only list") << "camera" << 1 << nmd::DeviceType::Camera;
        QTest::newRow("bar with its camera") << "pair" << 2 << nmd::DeviceType::Bar;
        QTest::newRow("bar alone") << "bar" << 1 << nmd::DeviceType::Bar;
        QTest::newRow("recovery") << "recovery" << 1 << nmd::DeviceType::Camera;
        QTest::newRow("video and audio, no partner") << "qsx" << 1 << nmd::DeviceType::Camera;
        QTest::newRow("video only, not camera-only") << "qsx video" << 1 << nmd::DeviceType::Camera;
    }

    void deviceTypes()
    {
        QFETCH(QString, device);
        QFETCH(int, composites);
        QFETCH(nmd::DeviceType, type);
        Rig rig;
        if (device == "camera") {
            rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        } else if (device == "pair") {
            rig.plugBarPair(QStringLiteral("1"), true);
        } else if (device == "bar") {
            rig.plugBar(registryrig::barSpec(QStringLiteral("1")));
        } else if (device == "recovery") {
            rig.plug(registryrig::recoverySpec(QStringLiteral("1")));
        } else {
            // A QSX 2500: not in the camera-only list, its audio not ignored.
            emu::UsbDeviceSpec spec = device == "qsx" ? registryrig::cameraWithMicrophoneSpec(QStringLiteral("1"))
                                                      : registryrig::cameraSpec(QStringLiteral("1"));
            spec.productId = 0x4060;
            rig.plugCamera(spec);
        }
        QVERIFY(rig.waitFor([&] {
            return rig.registry().compositeDeviceIds().size() == composites && rig.registry().pendingInterfaces().isEmpty()
                && memberCount(rig, rig.addedId(0)) == composites;
        }));
        QCOMPARE(rig.controller().getDeviceType(rig.addedId(0)), type);
        QCOMPARE(rig.controller().getDeviceType(QStringLiteral("99999999")), nmd::DeviceType::Unknown);
    }

    // The timers of a reconnect, a wake and a restart announcement are the
    // registry's: they die with it.
    void timersDieWithTheRegistry_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("reconnect") << "reconnect";
        QTest::newRow("wake") << "wake";
        QTest::newRow("restart") << "restart";
    }

    void timersDieWithTheRegistry()
    {
        QFETCH(QString, cause);
        Rig rig;
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        rig.registry().setWakeServiceStartDelayMs(10);
        if (cause == "reconnect") {
            rig.controller().reconnectDevice(kCameraLocation);
        } else if (cause == "wake") {
            rig.systemDidWake();
            QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == 1; }));
        } else {
            emit composite(rig, camera.deviceId())->deviceWillRestart(false);
            QVERIFY(rig.waitFor([&] { return rig.registry().firmwareUpdates().busy(); }));
        }
        rig.destroyController();
        QTest::qWait(100); // past every delay of the registry
    }

    // Destruction stops discovery before anything else goes, while devices
    // come and go and scans are under way.
    void destroyedWhileDevicesComeAndGo()
    {
        Rig rig;
        rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        std::atomic<bool> stop{false};
        std::atomic<int> plugs{0};
        emu::Machine& machine = rig.machine();
        std::thread churn([&] {
            const emu::UsbDeviceSpec spec = registryrig::cameraSpec(QStringLiteral("4"), QStringLiteral("KT280A4"));
            while (!stop) {
                const emu::PluggedDevice device = machine.plug(spec);
                machine.unplug(device);
                ++plugs;
            }
        });
        QVERIFY(rig.waitFor([&] { return plugs > 2; }));
        for (int i = 0; i < 4; ++i)
            rig.controller().enumerateDevices();
        rig.destroyController();
        stop = true;
        churn.join();
        QCOMPARE(rig.coordinator().deviceCount(), 0);
    }

    // Every device signal reaches the client once, as the controller's signal
    // with the logical device's id, on the controller's thread.
    void forwarding_data()
    {
        QTest::addColumn<int>("row");
        for (size_t row = 0; row < std::size(kForwardings); ++row)
            QTest::newRow(kForwardings[row].name) << int(row);
    }

    void forwarding()
    {
        QFETCH(int, row);
        const Forwarding& forwarding = kForwardings[row];
        QVERIFY(makeForwardingRig());
        QSignalSpy spy(&m_forwardingRig->controller(), forwarding.controllerSignal);
        QVERIFY(spy.isValid());
        // From a thread of its own, as a device job would.
        std::thread([&] { forwarding.emitSignal(m_devices); }).join();
        QTRY_COMPARE(spy.size(), 1);
        QTest::qWait(10);
        QCOMPARE(spy.size(), 1);
        QList<QVariant> expected{m_devices.key};
        if (forwarding.value.isValid())
            expected.append(forwarding.value);
        QCOMPARE(spy.first(), expected);
    }

    void recoveryIsNotForwarded()
    {
        QVERIFY(makeForwardingRig());
        QSignalSpy profiles(&m_forwardingRig->controller(), &DeviceController::ucProfileChanged);
        emit m_devices.recovery->ucProfileChanged(1);
        emit m_devices.camera->ucProfileChanged(2);
        QTRY_COMPARE(profiles.size(), 1);
        QCOMPARE(profiles.first(), (QList<QVariant>{m_devices.key, 2}));
        m_forwardingRig.reset();
    }

    // The emulator's records are those of the scan, for every record form.
    void emulatedRecordsAreTheScans()
    {
        emu::Machine machine;
        machine.plug(registryrig::pairingHubSpec(QStringLiteral("2")));
        const emu::PluggedDevice camera = machine.plug(registryrig::barCameraSpec(QStringLiteral("2.2")));
        const std::optional<UsbDevInfoMap> scanned = usb::os::scanInterfaces(
            machine.sysfsRoot(), {usb::InterfaceType::UVC, usb::InterfaceType::HID},
            usb::os::InterfaceFilters{{QStringLiteral("7c1a")}, {}, {}});
        QVERIFY(scanned);
        QCOMPARE(scanned->size(), size_t(3));
        for (const auto& [entryId, found] : *scanned) {
            const QString path = found.info.value("path").toString();
            QCOMPARE(camera.interfaceRecord(path, entryId.toInt(), QStringLiteral("01200000")), found.info);
        }
    }

private:
    // One rig for the forwarding rows.
    bool makeForwardingRig()
    {
        if (m_forwardingRig)
            return true;
        m_forwardingRig = std::make_unique<Rig>();
        Rig& rig = *m_forwardingRig;
        const Rig::BarPair pair = rig.plugBarPair(QStringLiteral("2"), true);
        const emu::PluggedDevice recovery = rig.plug(registryrig::recoverySpec(QStringLiteral("3")));
        // Every interface joined: a late one would announce details while a row's spy listens.
        if (!rig.waitFor([&] {
                return memberCount(rig, kBarLocation) == 2 && memberCount(rig, "01300000") == 1
                       && rig.hasAllHidInterfaces(pair.bar->plugged()) && rig.hasAllHidInterfaces(pair.camera->device())
                       && rig.hasAllHidInterfaces(recovery);
            }))
            return false;
        m_devices.key = kBarLocation;
        m_devices.logical = rig.registry().findLogicalDevice(kBarLocation);
        m_devices.bar = qobject_cast<BarDevice*>(composite(rig, pair.bar->plugged().deviceId()));
        m_devices.camera = qobject_cast<CameraDevice*>(composite(rig, pair.camera->deviceId()));
        m_devices.recovery = qobject_cast<CameraDevice*>(composite(rig, recovery.deviceId()));
        QTest::qWait(50); // the announcements of the arrivals
        return m_devices.bar && m_devices.camera && m_devices.recovery;
    }

    std::unique_ptr<Rig> m_forwardingRig;
    ForwardingDevices m_devices;
};

NORVA_TEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
