// The live picture over the fake back end: the selected camera's capture node found through sysfs and opened by its
// path, the states from Initializing to Rendering, and every way it ends in Error, NoFocus or AccessDenied; through
// the view model, and alone where the view model adds nothing.
#include "testmain.h"
#include "viewmodelrig.h"

#include "capturenodes.h"
#include "machine.h"
#include "os/linux/capturepreview.h"
#include "os/linux/permissionmanager.h"
#include "sysfsfixture.h"
#include "usb/os/linux/uvcdevices.h"
#include "viewmodel/devicepreview.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>

#include <algorithm>
#include <cerrno>

Q_DECLARE_METATYPE(QList<VideoFormatChoice>)

using namespace vmrig;
using State = DeviceViewModel::CameraState;
using Failure = PreviewBackend::Failure;

namespace {

const QString kOtherCamera = QStringLiteral("01200000");
const QString kLateCamera = QStringLiteral("01300000");
const QString kPair = QStringLiteral("01500000");

// Names the hidraw nodes of an emulated device's HID interfaces, from "hidraw<first>" on.
void nameHidrawNodes(emu::UsbDeviceSpec& spec, int first)
{
    for (emu::UsbInterfaceSpec& iface : spec.interfaces) {
        if (iface.interfaceClass == 0x03)
            iface.hidrawNodes = {QStringLiteral("hidraw%1").arg(first++)};
    }
}

// Three cameras of one model on the emulated machine: hidraw0 and hidraw1 with video0 and video1, hidraw2 and
// hidraw3 with video2 and video3, and one whose video driver has not bound yet (video4 and video5 once it has). The
// bar without video of its own is on root port 4 (hidraw6); a bar of two parts on the hub of root port 5, its audio
// part (hidraw7) and its camera (hidraw8 and hidraw9, video6 and video7), is one more device to select.
struct PreviewRig : Rig
{
    explicit PreviewRig(const DeviceViewModel::Delays& delays, std::unique_ptr<PreviewBackend> backend = {})
        : Rig(delays, std::move(backend))
        , sysfs(dir.path())
    {
        emu::UsbDeviceSpec other = emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("2"));
        other.devnum = 3;
        other.interfaces[0].videoNodes = {QStringLiteral("video2"), QStringLiteral("video3")};
        nameHidrawNodes(other, 2);
        late = emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("3"));
        late.devnum = 4;
        late.interfaces[0].videoNodes = {QStringLiteral("video4"), QStringLiteral("video5")};
        late.lateVideoNodes = true;
        emu::UsbDeviceSpec first = emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1"));
        nameHidrawNodes(first, 0);
        addCamera(kCamera, first);
        addCamera(kOtherCamera, other);
        addCamera(kLateCamera, late);

        emu::UsbDeviceSpec bar;
        bar.devpath = QStringLiteral("4");
        bar.devnum = 5;
        bar.vendorId = 0x7c1a;
        bar.productId = 0x4074;
        bar.interfaces = {emu::UsbInterfaceSpec{}};
        nameHidrawNodes(bar, 6);
        sysfs.addDevice(bar);
        controller.details[kBar].insert(QStringLiteral("id"), QStringLiteral("7c1a:4074-01400000"));

        bar.devpath = QStringLiteral("5.1");
        bar.devnum = 6;
        nameHidrawNodes(bar, 7);
        sysfs.addDevice(bar);
        emu::UsbDeviceSpec barCamera = emu::cameraSpec(0x7c1a, 0x407a, QStringLiteral("5.2"));
        barCamera.devnum = 7;
        barCamera.interfaces[0].videoNodes = {QStringLiteral("video6"), QStringLiteral("video7")};
        nameHidrawNodes(barCamera, 8);
        QVariantMap pair = barDetails();
        pair.insert(QStringLiteral("id"), QStringLiteral("7c1a:4074-01510000"));
        pair.insert(QStringLiteral("attached_id"), QStringLiteral("7c1a:407a-01520000"));
        pair.insert(QStringLiteral("uvc_path"), usb::os::uvcPath(sysfs.addDevice(barCamera)));
        pair.insert(QStringLiteral("caps"), QStringList{QStringLiteral("hid"), QStringLiteral("uac"),
                                                        QStringLiteral("uvc"), QStringLiteral("fw_upgrade")});
        controller.details.insert(kPair, pair);
        controller.types.insert(kPair, nmd::DeviceType::Bar);
        model->setSysfsRoot(dir.path());
    }

    // `id`: the camera's location.
    void addCamera(const QString& id, const emu::UsbDeviceSpec& spec)
    {
        QVariantMap details = cameraDetails();
        const QString folder = sysfs.addDevice(spec);
        details.insert(QStringLiteral("id"), QStringLiteral("7c1a:407b-") + id);
        details.insert(QStringLiteral("uvc_path"), usb::os::uvcPath(folder));
        controller.details.insert(id, details);
        controller.types.insert(id, nmd::DeviceType::Camera);
    }

    // The nodes in `refused` refuse this user; the others open.
    void refuse(const QStringList& refused)
    {
        model->permissionManager()->setNodeAccess(os::DeviceNodeAccess(
            dir.path(), [refused](const QString& node) { return refused.contains(node) ? EACCES : 0; }));
    }

    // The first line of the video area's notice: the nodes it names.
    QString namedNodes() const { return model->deviceAccessNotice().section(u'\n', 0, 0); }

    QTemporaryDir dir;
    emu::SysfsFixture sysfs;
    emu::UsbDeviceSpec late;
};

DeviceViewModel::Delays previewDelays(int searchTicks = 30)
{
    DeviceViewModel::Delays delays = quietDelays();
    delays.cameraSearchTickMs = 1;
    delays.cameraSearchTicks = searchTicks;
    delays.noVideoCheckMs = 1;
    return delays;
}

// The preview alone over the fake back end, for one camera (nodes video0 and video1) whose nodes this user may open
// only when `refused` says nothing.
struct PartRig
{
    PartRig()
        : sysfs(dir.path())
        , uvcPath(usb::os::uvcPath(sysfs.addDevice(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1")))))
    {
        auto fake = std::make_unique<FakePreview>();
        backend = fake.get();
        preview = std::make_unique<DevicePreview>(std::move(fake));
        preview->setDelays(previewDelays());
        preview->setSysfsRoot(dir.path());
        preview->permissionManager()->setNodeAccess(os::DeviceNodeAccess(dir.path(), [this](const QString& node) {
            return refused.contains(node) ? EACCES : 0;
        }));
        preview->permissionManager()->setRecheckInterval(1);
    }

    QTemporaryDir dir;
    emu::SysfsFixture sysfs;
    const QString uvcPath;
    QStringList refused;
    FakePreview* backend = nullptr;
    std::unique_ptr<DevicePreview> preview;
};

} // namespace

class TestDevicePreview : public QObject
{
    Q_OBJECT

private slots:
    void cameraFoundStartsAndRenders()
    {
        PreviewRig rig(previewDelays());
        QList<State> states;
        connect(rig.model.get(), &DeviceViewModel::cameraStateChanged, this,
                [&] { states.append(rig.model->getCameraState()); });

        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started, QStringList{QStringLiteral("/dev/video0")});
        QCOMPARE(rig.model->getCurrentCameraDevice(), QStringLiteral("/dev/video0"));
        rig.preview->deliverFrame();
        rig.preview->deliverFrame();
        QCOMPARE(states, (QList<State>{DeviceViewModel::Initializing, DeviceViewModel::Active,
                                       DeviceViewModel::Rendering}));

        // The profile is asked for when rendering begins and not known yet.
        QVERIFY(rig.controller.calls.contains(QStringLiteral("getUcProfile ") + kCamera));
    }

    // Each camera's own capture node, by the path its sysfs folder names: whatever the system's camera list would
    // call the cameras (an index in order, or a node's path), it is never asked.
    void eachCameraOpensItsOwnNode_data()
    {
        QTest::addColumn<QStringList>("selections");
        QTest::addColumn<QStringList>("started");

        const QString first = QStringLiteral("/dev/video0");
        const QString second = QStringLiteral("/dev/video2");
        QTest::newRow("first camera") << QStringList{kCamera} << QStringList{first};
        QTest::newRow("second camera") << QStringList{kOtherCamera} << QStringList{second};
        QTest::newRow("second, then first") << QStringList{kOtherCamera, kCamera} << QStringList{second, first};
    }

    void eachCameraOpensItsOwnNode()
    {
        QFETCH(QStringList, selections);
        QFETCH(QStringList, started);

        PreviewRig rig(previewDelays());
        for (const QString& id : selections) {
            rig.model->selectDevice(id, false);
            QTRY_COMPARE(rig.preview->started.size(), selections.indexOf(id) + 1);
            QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        }
        QCOMPARE(rig.preview->started, started);
        QCOMPARE(rig.preview->stops, selections.size() - 1);
    }

    // The video driver binds after the camera's arrival: the node is looked for until it is there.
    void nodeThatAppearsLateIsOpened()
    {
        PreviewRig rig(previewDelays(1000));
        rig.model->selectDevice(kLateCamera, false);
        QTest::qWait(5);
        QVERIFY(rig.preview->started.isEmpty());
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Initializing);
        rig.sysfs.addVideoNodes(rig.late);
        QTRY_COMPARE(rig.preview->started, QStringList{QStringLiteral("/dev/video4")});
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
    }

    // No picture starts while the device restarts; once it is back, the next request starts it.
    void restartingDeviceStartsNoPicture()
    {
        PartRig rig;
        rig.preview->setRestarting(true);
        rig.preview->setUvcPath(rig.uvcPath);
        rig.preview->setCaptureActive(true);
        QTest::qWait(100); // a search, had one started, finds the node within a few ticks
        QVERIFY(rig.backend->started.isEmpty());
        QCOMPARE(rig.preview->cameraState(), DeviceViewModel::Initializing);

        rig.preview->setRestarting(false);
        rig.preview->setCaptureActive(true);
        QTRY_COMPARE(rig.preview->cameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.backend->started, QStringList{QStringLiteral("/dev/video0")});
    }

    // Nodes the user may not open show AccessDenied; the access udev grants a moment later starts the picture.
    void grantedAccessStartsThePicture()
    {
        PartRig rig;
        rig.refused = QStringList{QStringLiteral("/dev/video0")};
        rig.preview->setUvcPath(rig.uvcPath);
        rig.preview->setCaptureActive(true);
        QCOMPARE(rig.preview->cameraState(), DeviceViewModel::AccessDenied);
        QTest::qWait(10);
        QVERIFY(rig.backend->started.isEmpty());

        rig.refused.clear();
        QTRY_COMPARE(rig.preview->cameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.backend->started, QStringList{QStringLiteral("/dev/video0")});
    }

    void deviceWithoutVideoShowsNoDevice()
    {
        PreviewRig rig(previewDelays());
        rig.model->selectDevice(kBar, false);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Initializing);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
        QVERIFY(rig.preview->started.isEmpty());
    }

    void nodeNeverFoundEndsInError()
    {
        PreviewRig rig(previewDelays(4));
        rig.model->selectDevice(kLateCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Error);
        QCOMPARE(rig.model->getCameraError(), DeviceViewModel::Generic);
        QVERIFY(rig.preview->started.isEmpty());

        // Retry searches again, and finds the node once it is there.
        rig.sysfs.addVideoNodes(rig.late);
        emit rig.model->retryStream();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started, QStringList{QStringLiteral("/dev/video4")});
    }

    void noFirstFrameEndsInError()
    {
        DeviceViewModel::Delays delays = previewDelays();
        delays.firstFrameMs = 5;
        PreviewRig rig(delays);
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Error);
        QCOMPARE(rig.model->getCameraError(), DeviceViewModel::Generic);
        QCOMPARE(rig.preview->stops, 1);
        QVERIFY(!rig.preview->hasCamera());
    }

    void firstFrameInTimeKeepsRendering()
    {
        DeviceViewModel::Delays delays = previewDelays();
        delays.firstFrameMs = 20;
        PreviewRig rig(delays);
        // The first picture follows the start at once.
        connect(rig.model.get(), &DeviceViewModel::cameraStateChanged, this, [&] {
            if (rig.model->getCameraState() == DeviceViewModel::Active)
                QMetaObject::invokeMethod(rig.preview, &FakePreview::deliverFrame, Qt::QueuedConnection);
        });
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
        QTest::qWait(40);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
    }

    // A selection made while the previous camera's node is looked for looks for the new camera's node.
    void selectionDuringASearch()
    {
        PreviewRig rig(previewDelays(1000));
        rig.model->selectDevice(kLateCamera, false);
        QTest::qWait(5);
        rig.model->selectDevice(kOtherCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.sysfs.addVideoNodes(rig.late);
        QTest::qWait(5);
        QCOMPARE(rig.preview->started, QStringList{QStringLiteral("/dev/video2")});
    }

    void hiddenOrMinimisedWindowRunsNoCamera()
    {
        PreviewRig rig(previewDelays());
        QWindow window;
        rig.model->setRootWindow(&window); // created hidden: the start-minimised case
        rig.model->selectDevice(kCamera, false);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoFocus);
        QTest::qWait(10);
        QVERIFY(rig.preview->started.isEmpty());

        window.show();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.preview->deliverFrame();

        window.setWindowState(Qt::WindowMinimized);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::NoFocus);
        QVERIFY(!rig.preview->hasCamera());
        QVERIFY(rig.model->getCurrentCameraDevice().isEmpty());

        window.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started, QStringList(2, QStringLiteral("/dev/video0")));
    }

    void hidingTheWindowDuringASearchStartsNothing()
    {
        DeviceViewModel::Delays delays = previewDelays();
        delays.cameraSearchTickMs = 20;
        PreviewRig rig(delays);
        QWindow window;
        window.show();
        rig.model->setRootWindow(&window);
        rig.model->selectDevice(kCamera, false);
        window.hide();
        QTest::qWait(60);
        QVERIFY(rig.preview->started.isEmpty());
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoFocus);
    }

    // The device library gives up opening a node of a supported device for want of permission: the refusal is final
    // at once, and where the node is the selected device's (any device's while none is selected), the video area says
    // so whatever it showed, a running picture stopping, as a picture with that node refused never starts. Another
    // device's node, or a node that fails otherwise, changes nothing.
    void nodeRefusedByTheDeviceLibrary_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<State>("before");
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("permission"); // the node is refused for want of it
        QTest::addColumn<State>("after");
        QTest::addColumn<int>("stops");

        const State denied = DeviceViewModel::AccessDenied;
        const State rendering = DeviceViewModel::Rendering;
        const State noDevice = DeviceViewModel::NoDevice;
        const QString camera = QStringLiteral("/dev/hidraw1");
        const QString otherCamera = QStringLiteral("/dev/hidraw2");
        const QString bar = QStringLiteral("/dev/hidraw6");
        QTest::newRow("camera rendering") << kCamera << rendering << camera << true << denied << 1;
        QTest::newRow("camera rendering, another camera's node") << kCamera << rendering << otherCamera << true
                                                                  << rendering << 0;
        QTest::newRow("bar without video") << kBar << noDevice << bar << true << denied << 0;
        QTest::newRow("bar without video, a camera's node") << kBar << noDevice << camera << true << noDevice << 0;
        QTest::newRow("bar of two parts, its camera's node")
            << kPair << rendering << QStringLiteral("/dev/hidraw9") << true << denied << 1;
        // A camera in recovery whose node is refused is never listed.
        QTest::newRow("nothing selected") << QString() << noDevice << camera << true << denied << 0;
        QTest::newRow("failing otherwise, camera rendering") << kCamera << rendering << camera << false << rendering
                                                             << 0;
        QTest::newRow("failing otherwise, nothing selected") << QString() << noDevice << camera << false << noDevice
                                                             << 0;
    }

    void nodeRefusedByTheDeviceLibrary()
    {
        QFETCH(QString, selected);
        QFETCH(State, before);
        QFETCH(QString, node);
        QFETCH(bool, permission);
        QFETCH(State, after);
        QFETCH(int, stops);

        PreviewRig rig(previewDelays());
        bool refused = false;
        rig.model->permissionManager()->setNodeAccess(os::DeviceNodeAccess(
            rig.dir.path(), [&](const QString& checked) { return refused && checked == node ? EACCES : 0; }));
        if (!selected.isEmpty())
            rig.model->selectDevice(selected, false);
        if (before == DeviceViewModel::Rendering) {
            QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
            rig.preview->deliverFrame();
        }
        QTRY_COMPARE(rig.model->getCameraState(), before);

        refused = permission;
        emit rig.controller.interfaceAccessRefused(QStringLiteral("7c1a:407b-01100000"), node);
        QCOMPARE(rig.model->getCameraState(), after);
        QCOMPARE(rig.preview->stops, stops);
        QCOMPARE(rig.preview->hasCamera(), after == DeviceViewModel::Rendering);
        QCOMPARE(rig.namedNodes(), after == DeviceViewModel::AccessDenied
                                       ? QStringLiteral("No permission to open %1.").arg(node)
                                       : QString());
        // Given up on: the view waits for no grant.
        QVERIFY(!rig.model->permissionManager()->cameraAuthIsNotDetermined());
    }

    // Whether the picture starts is a question about the selected device's own nodes, its hidraw nodes and its
    // capture node (a bar's camera's too), and the video area names those: a camera this user may not open, plugged
    // beside, changes nothing for the others.
    void onlyTheSelectedDevicesNodesCount_data()
    {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("named"); // the nodes the video area names; "": it shows the picture

        const QStringList first{QStringLiteral("/dev/hidraw0"), QStringLiteral("/dev/video0")};
        const QStringList other{QStringLiteral("/dev/hidraw2"), QStringLiteral("/dev/hidraw3"),
                                QStringLiteral("/dev/video2")};
        const QStringList barCamera{QStringLiteral("/dev/hidraw8"), QStringLiteral("/dev/video6")};
        const QString firstNamed = QStringLiteral("/dev/hidraw0, /dev/video0");
        const QString otherNamed = QStringLiteral("/dev/hidraw2, /dev/hidraw3, /dev/video2");
        QTest::newRow("selected refused") << first << kCamera << firstNamed;
        QTest::newRow("another refused") << other << kCamera << QString();
        QTest::newRow("another refused, it selected") << other << kOtherCamera << otherNamed;
        QTest::newRow("both refused") << first + other << kCamera << firstNamed;
        QTest::newRow("both refused, the other selected") << first + other << kOtherCamera << otherNamed;
        QTest::newRow("bar's camera refused") << barCamera << kPair << QStringLiteral("/dev/hidraw8, /dev/video6");
        QTest::newRow("bar's audio part refused") << QStringList{QStringLiteral("/dev/hidraw7")} << kPair
                                                  << QStringLiteral("/dev/hidraw7");
        QTest::newRow("a camera refused, bar selected") << first + other << kPair << QString();
        QTest::newRow("bar's camera refused, a camera selected") << barCamera << kCamera << QString();
    }

    void onlyTheSelectedDevicesNodesCount()
    {
        QFETCH(QStringList, refused);
        QFETCH(QString, selected);
        QFETCH(QString, named);

        PreviewRig rig(previewDelays());
        rig.refuse(refused);
        rig.model->selectDevice(selected, false);
        if (named.isEmpty()) {
            QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
            QCOMPARE(rig.preview->started.size(), 1);
            QCOMPARE(rig.namedNodes(), QString());
        } else {
            QCOMPARE(rig.model->getCameraState(), DeviceViewModel::AccessDenied);
            QCOMPARE(rig.namedNodes(), QStringLiteral("No permission to open %1.").arg(named));
            QVERIFY(rig.preview->started.isEmpty());
        }
    }

    // A camera shows its picture; a second one that this user may not open is plugged in: the picture goes on, the
    // second one selected names its own nodes, and the first selected again shows its picture. The second one's wait
    // for udev's grant, still running when the first is selected again, starts nothing more when it ends.
    void pictureStaysBesideARefusedCamera()
    {
        PreviewRig rig(previewDelays());
        // The wait for udev's grant looks again only when the test says so: once the first camera's picture runs.
        constexpr int kHour = 3600000;
        rig.model->permissionManager()->setRecheckInterval(kHour);
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.preview->deliverFrame();

        const QStringList other{QStringLiteral("/dev/hidraw2"), QStringLiteral("/dev/hidraw3"),
                                QStringLiteral("/dev/video2")};
        rig.refuse(other);
        emit rig.controller.interfaceAccessRefused(QStringLiteral("7c1a:407b-01200000"), other.at(0));
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
        QCOMPARE(rig.preview->stops, 0);

        QSignalSpy granted(rig.model->permissionManager(), &PermissionManagerWrapper::cameraAuthGranted);
        rig.model->selectDevice(kOtherCamera, false);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::AccessDenied);
        QCOMPARE(rig.namedNodes(), QStringLiteral("No permission to open /dev/hidraw2, /dev/hidraw3, /dev/video2."));
        // Its capture node is refused afresh: udev may still grant it, and the wait for that runs.
        QVERIFY(rig.model->permissionManager()->cameraAuthIsNotDetermined());

        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.preview->deliverFrame();
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
        // The wait looks again, at the first camera now, and finds it open: the picture that runs is not started again.
        rig.model->permissionManager()->setRecheckInterval(1);
        QTRY_COMPARE(granted.size(), 1);
        QCOMPARE(rig.preview->started, (QStringList{QStringLiteral("/dev/video0"), QStringLiteral("/dev/video0")}));
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
    }

    void firmwareDialogStopsThePicture()
    {
        PreviewRig rig(previewDelays());
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.model->setFwUpgradeModeActive(true);
        QVERIFY(!rig.preview->hasCamera());
        rig.model->setCaptureActive(true);
        QTest::qWait(10);
        QVERIFY(!rig.preview->hasCamera());
        rig.model->setFwUpgradeModeActive(false);
        QTRY_VERIFY(rig.preview->hasCamera());
    }

    // The back end's kind decides, never the wording of its text.
    void errorClasses_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("cameraKept");

        const int busy = DeviceViewModel::ResourceBusy;
        const int generic = DeviceViewModel::Generic;
        QTest::newRow("busy node") << Failure::Busy << "Device '/dev/video0' is busy" << busy << true;
        QTest::newRow("held, in other words") << Failure::Busy << "Camera is in use." << busy << true;
        QTest::newRow("held, seen by the node")
            << Failure::Busy << "Device '/dev/video0' is in use by another program." << busy << true;
        QTest::newRow("gone") << Failure::Other << "Cannot identify device '/dev/video0'." << generic << false;
        QTest::newRow("stream error") << Failure::Other << "Internal data stream error." << generic << false;
        QTest::newRow("busy words, other kind") << Failure::Other << "insufficient resources: device busy" << generic
                                                << false;
    }

    void errorClasses()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, cameraKept);

        PreviewRig rig(previewDelays());
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.preview->deliverFrame();

        rig.preview->raiseError(failure, text);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Error);
        QCOMPARE(int(rig.model->getCameraError()), kind);
        QCOMPARE(rig.model->getCameraErrorString(), text);
        QCOMPARE(rig.preview->hasCamera(), cameraKept);
        rig.preview->deliverFrame();
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Error);

        // Retry opens the same node again.
        emit rig.model->retryStream();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started, QStringList(2, QStringLiteral("/dev/video0")));
    }

    void errorOfAReleasedCameraIsIgnored()
    {
        PreviewRig rig(previewDelays());
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        // Delivered queued, after this camera went.
        rig.preview->raiseError(Failure::Other, QStringLiteral("Internal data stream error."));
        rig.model->selectDevice(kBar, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
        QTest::qWait(10);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
    }

    // The program's own preview on the emulated camera, which another program holds for a while: busy while it
    // does, shown once it has let go.
    void heldCameraIsBusyUntilLetGo()
    {
        const std::shared_ptr<emu::v4l2::Camera> camera =
            emu::v4l2::plug("/dev/video0", capturenodes::conferenceCamera());
        PreviewRig rig(previewDelays(), std::make_unique<CapturePreview>());
        {
            capturenodes::OtherProgram other("/dev/video0", V4L2_PIX_FMT_MJPEG, 1920, 1080);
            QVERIFY(other.running());
            rig.model->selectDevice(kCamera, false);
            QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Error);
            QCOMPARE(rig.model->getCameraError(), DeviceViewModel::ResourceBusy);
        }
        emit rig.model->retryStream();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
        emu::v4l2::unplug("/dev/video0");
    }

    // The program's own preview on the emulated camera, its pictures in the video view's sink: while the main window
    // is minimised or hidden no picture is taken, decoded or handed to the view, and the view keeps none; once the
    // window is back the pictures come again.
    void hiddenWindowDoesNoPictureWork_data()
    {
        QTest::addColumn<bool>("minimise");
        QTest::newRow("minimised") << true;
        QTest::newRow("hidden") << false;
    }

    void hiddenWindowDoesNoPictureWork()
    {
        QFETCH(bool, minimise);
        const std::shared_ptr<emu::v4l2::Camera> camera =
            emu::v4l2::plug("/dev/video0", capturenodes::conferenceCamera());
        PreviewRig rig(previewDelays(), std::make_unique<CapturePreview>());
        QVideoSink sink;
        int pictures = 0;
        connect(&sink, &QVideoSink::videoFrameChanged, this, [&](const QVideoFrame& frame) {
            if (frame.isValid())
                ++pictures;
        });
        rig.model->setCaptureOutput(&sink);
        QWindow window;
        window.show();
        rig.model->setRootWindow(&window);
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
        QTRY_VERIFY(pictures >= 2);

        if (minimise)
            window.setWindowState(Qt::WindowMinimized);
        else
            window.hide();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::NoFocus);
        QTRY_COMPARE(camera->openHandles(), 0);
        QVERIFY(!camera->streaming());
        QVERIFY(!sink.videoFrame().isValid());
        // The pictures the program dequeued from the node.
        const auto taken = [&camera] {
            const std::vector<emu::v4l2::SentPicture> sent = camera->sentPictures();
            return std::count_if(sent.cbegin(), sent.cend(),
                                 [](const emu::v4l2::SentPicture& picture) { return picture.takenNs != 0; });
        };
        const auto takenWhenHidden = taken();
        const int shown = pictures;
        QTest::qWait(300);
        QCOMPARE(pictures, shown);
        QCOMPARE(taken(), takenWhenHidden);

        if (minimise)
            window.setWindowState(Qt::WindowNoState);
        else
            window.show();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);
        QTRY_VERIFY(pictures >= shown + 2);
        emu::v4l2::unplug("/dev/video0");
    }

    // The program's own preview on the emulated camera: selecting the camera and restoring the window open the
    // camera's node again each time, and the user's manual white balance stays as it was.
    void manualWhiteBalanceSurvivesEveryStart()
    {
        const std::shared_ptr<emu::v4l2::Camera> camera =
            emu::v4l2::plug("/dev/video0", capturenodes::conferenceCamera());
        QVERIFY(capturenodes::setControl("/dev/video0", V4L2_CID_AUTO_WHITE_BALANCE, 0));
        QVERIFY(capturenodes::setControl("/dev/video0", V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5200));
        const std::vector<std::pair<uint32_t, int32_t>> userWrites = camera->controlWrites();

        PreviewRig rig(previewDelays(), std::make_unique<CapturePreview>());
        QWindow window;
        window.show();
        rig.model->setRootWindow(&window);
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);

        window.setWindowState(Qt::WindowMinimized);
        QTRY_COMPARE(camera->openHandles(), 0);
        window.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);

        rig.model->selectDevice(kBar, false);
        QTRY_COMPARE(camera->openHandles(), 0);
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Rendering);

        QVERIFY(camera->controlWrites() == userWrites);
        QCOMPARE(camera->controlValue(V4L2_CID_AUTO_WHITE_BALANCE), 0);
        QCOMPARE(camera->controlValue(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5200);
        emu::v4l2::unplug("/dev/video0");
    }

    void formatChoice_data()
    {
        QTest::addColumn<QList<VideoFormatChoice>>("formats");
        QTest::addColumn<int>("chosen");

        const VideoFormatChoice mjpeg1080{1920, 1080, 30, true, false};
        const VideoFormatChoice raw1080slow{1920, 1080, 5, false, true};
        const VideoFormatChoice raw720{1280, 720, 30, false, true};
        const VideoFormatChoice mjpeg4k{3840, 2160, 30, true, false};
        const VideoFormatChoice mjpeg1080at60{1920, 1080, 60, true, false};
        const VideoFormatChoice raw1080{1920, 1080, 30, false, true};
        const VideoFormatChoice other1080{1920, 1080, 30, false, false};

        QTest::newRow("largest picture at a usable rate") << QList<VideoFormatChoice>{raw720, mjpeg1080, raw1080slow} << 1;
        QTest::newRow("never above 1920x1080") << QList<VideoFormatChoice>{mjpeg4k, raw720} << 1;
        QTest::newRow("too slow is left out") << QList<VideoFormatChoice>{raw1080slow, raw720} << 1;
        QTest::newRow("the higher rate") << QList<VideoFormatChoice>{mjpeg1080, mjpeg1080at60} << 1;
        QTest::newRow("motion JPEG before raw at the same size") << QList<VideoFormatChoice>{raw1080, mjpeg1080} << 1;
        QTest::newRow("neither JPEG nor raw") << QList<VideoFormatChoice>{other1080} << -1;
        QTest::newRow("nothing usable") << QList<VideoFormatChoice>{mjpeg4k, raw1080slow} << -1;
    }

    void formatChoice()
    {
        QFETCH(QList<VideoFormatChoice>, formats);
        QFETCH(int, chosen);
        QCOMPARE(chooseVideoFormat(formats), chosen);
    }
};

NORVA_TEST_MAIN(TestDevicePreview)
#include "tst_devicepreview.moc"
