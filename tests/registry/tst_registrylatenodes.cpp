// The registry end to end over the emulated machine, as a device's nodes come late: its capture node after its USB
// device, its hidraw nodes root's alone until udev gives the user access, while other devices' scans go on.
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

using registryrig::Rig;

namespace {

const QString kRootPortCamera = QStringLiteral("01100000"); // devpath "1"

CompositeDevice* compositeOf(Rig& rig, const QString& id)
{
    return rig.registry().findCompositeDevice(DeviceId(id));
}

} // namespace

class TestRegistryLateNodes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The registry and the devices log every step; the tests read signals and state.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    }

    // At hot-plug a device's nodes come after its USB device: uvcvideo
    // probes before it gives the camera its capture node, and udev gives the
    // user access to a hidraw node a little after the kernel has made it
    // root's alone. Discovery looks again after the settle time; each device
    // ends up as what it is, with all its interfaces.
    void lateNodes_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("late");
        QTest::addColumn<nmd::DeviceType>("type");
        QTest::addColumn<QSet<usb::InterfaceType>>("interfaces");
        using usb::InterfaceType;
        QTest::newRow("video and audio, video node late")
            << "qsx" << "video" << nmd::DeviceType::Camera
            << QSet<InterfaceType>{InterfaceType::UVC, InterfaceType::UAC, InterfaceType::HID};
        QTest::newRow("camera, hidraw access late")
            << "camera" << "access" << nmd::DeviceType::Camera
            << QSet<InterfaceType>{InterfaceType::UVC, InterfaceType::HID};
        QTest::newRow("bar, hidraw access late")
            << "bar" << "access" << nmd::DeviceType::Bar << QSet<InterfaceType>{InterfaceType::UAC, InterfaceType::HID};
        QTest::newRow("recovery camera, hidraw access late")
            << "recovery" << "access" << nmd::DeviceType::Camera << QSet<InterfaceType>{InterfaceType::HID};
    }

    void lateNodes()
    {
        QFETCH(QString, device);
        QFETCH(QString, late);
        QFETCH(nmd::DeviceType, type);
        QFETCH(QSet<usb::InterfaceType>, interfaces);
        // What the slot below keeps, on the scanning threads: made before the
        // rig, so that it outlives the rig's threads, which may still be in a
        // scan as the test ends.
        std::promise<emu::PluggedDevice> pluggedIn;
        const std::shared_future<emu::PluggedDevice> plugged = pluggedIn.get_future().share();
        QHash<QString, int> announced; // one cycle at a time
        bool done = false;
        Rig rig;
        DeviceMonitor* monitor = &rig.registry().deviceMonitor();
        monitor->setSettleTimeMs(20);

        emu::UsbDeviceSpec spec;
        if (device == "qsx") {
            // A QSX 2500: not in the camera-only list, its audio not ignored.
            spec = registryrig::cameraWithMicrophoneSpec(QStringLiteral("1"));
            spec.productId = 0x4060;
        } else if (device == "camera") {
            spec = registryrig::cameraSpec(QStringLiteral("1"));
        } else if (device == "bar") {
            spec = registryrig::barSpec(QStringLiteral("1"));
        } else {
            spec = registryrig::recoverySpec(QStringLiteral("1"));
        }
        spec.lateVideoNodes = late == "video";
        spec.lateHidrawAccess = late == "access";

        // The driver binds, or udev grants access, while the cycle runs that
        // announces an HID interface of the device for the first time (the
        // video node) or for the second (access: the first open was refused).
        // The first cycle may run before plug() has returned.
        QObject::connect(monitor, &DeviceMonitor::interfaceAdded, monitor,
                         [&](usb::InterfaceType it, const QJsonObject& record) {
                             if (it != usb::InterfaceType::HID || done)
                                 return;
                             if (++announced[record.value("entry_id").toString()] < (late == "video" ? 1 : 2))
                                 return;
                             if (plugged.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
                                 qFatal("the device was never plugged");
                             done = true;
                             if (late == "video")
                                 rig.machine().addVideoNodes(plugged.get());
                             else
                                 rig.machine().grantHidrawAccess(plugged.get());
                         },
                         Qt::DirectConnection);
        if (device == "camera" || device == "qsx")
            pluggedIn.set_value(rig.plugCamera(spec).device());
        else if (device == "bar")
            pluggedIn.set_value(rig.plugBar(spec).plugged());
        else
            pluggedIn.set_value(rig.plug(spec));

        const QString id = plugged.get().deviceId();
        QVERIFY(rig.waitFor([&] {
            CompositeDevice* made = compositeOf(rig, id);
            return made && made->interfaceTypes() == interfaces && !rig.events("added").isEmpty();
        }));
        QCOMPARE(rig.controller().getDeviceType(kRootPortCamera), type);
        QCOMPARE(rig.announcements(), QStringList{"added " + kRootPortCamera});
    }

    // udev never gives the user access (the rule is not installed): after the
    // looks again, the client hears of each interface once; a scan after
    // access is given (the rule installed) adds them.
    void hidrawAccessRefused()
    {
        Rig rig;
        rig.registry().deviceMonitor().setSettleTimeMs(10);
        QSignalSpy refused(&rig.controller(), &DeviceController::interfaceAccessRefused);
        emu::UsbDeviceSpec spec = registryrig::cameraSpec(QStringLiteral("1"));
        spec.lateHidrawAccess = true;
        emu::EmulatedCamera& camera = rig.plugCamera(spec);
        QVERIFY(rig.waitFor([&] { return refused.size() == 2; }));
        QTest::qWait(50); // and no more
        QCOMPARE(refused.size(), 2);
        // Nor when scans that come for other reasons announce the interfaces again.
        for (int scan = 0; scan < 3; ++scan) {
            rig.registry().deviceMonitor().enumerateDevices();
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(refused.size(), 2);
        QSet<QString> paths;
        for (const QList<QVariant>& arguments : std::as_const(refused)) {
            QCOMPARE(arguments.at(0).toString(), camera.deviceId());
            paths.insert(arguments.at(1).toString());
        }
        QCOMPARE(paths, (QSet<QString>{camera.commandInterface()->path(), camera.thumbnailInterface()->path()}));
        QCOMPARE(compositeOf(rig, camera.deviceId())->interfaceTypes(), QSet<usb::InterfaceType>{usb::InterfaceType::UVC});

        rig.machine().grantHidrawAccess(camera.device());
        rig.controller().enumerateDevices();
        QVERIFY(rig.waitForCamera(camera));
        QCOMPARE(refused.size(), 2);
    }

    // udev is slow to give access while other devices come and go: every
    // scan their events start announces the refused interfaces again, and
    // none of those spends one of the looks again after the retry delay. The
    // client hears of no refusal, and access given later is taken up.
    void hidrawAccessLateAmongOtherScans()
    {
        Rig rig;
        rig.registry().deviceMonitor().setSettleTimeMs(10);
        QSignalSpy refused(&rig.controller(), &DeviceController::interfaceAccessRefused);
        DeviceMonitor* monitor = &rig.registry().deviceMonitor();
        std::atomic<int> announced{0};
        QObject::connect(monitor, &DeviceMonitor::interfaceAdded, monitor,
                         [&announced](usb::InterfaceType it, const QJsonObject&) {
                             if (it == usb::InterfaceType::HID)
                                 ++announced;
                         },
                         Qt::DirectConnection);
        emu::UsbDeviceSpec spec = registryrig::cameraSpec(QStringLiteral("1"));
        spec.lateHidrawAccess = true;
        emu::EmulatedCamera& camera = rig.plugCamera(spec);
        QVERIFY(rig.waitFor([&] {
            CompositeDevice* made = compositeOf(rig, camera.deviceId());
            return made && made->interfaceTypes().contains(usb::InterfaceType::UVC) && announced >= 2;
        }));
        // Each refused interface announced again more often than there are
        // looks, by scans of their own, each handled before the next; no timer
        // runs meanwhile, so no look again after the retry delay comes.
        const int enough = announced + 2 * (DeviceRegistry::kInterfaceRetries + 2);
        for (int scan = 0; scan < 1000 && announced < enough; ++scan) {
            QCoreApplication::sendPostedEvents();
            monitor->enumerateDevices();
        }
        QCoreApplication::sendPostedEvents();
        QVERIFY(announced >= enough);
        QCOMPARE(refused.size(), 0);
        QCOMPARE(compositeOf(rig, camera.deviceId())->interfaceTypes(), QSet<usb::InterfaceType>{usb::InterfaceType::UVC});

        rig.machine().grantHidrawAccess(camera.device());
        QVERIFY(rig.waitForCamera(camera));
        QCOMPARE(refused.size(), 0);
    }
};

NORVA_TEST_GUILESS_MAIN(TestRegistryLateNodes)
#include "tst_registrylatenodes.moc"
