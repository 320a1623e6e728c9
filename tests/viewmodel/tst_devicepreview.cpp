// The live picture over the fake back end: the selected camera's capture node found through sysfs and matched with
// a video input, the states from Initializing to Rendering, and every way it ends in Error or NoFocus.
#include "viewmodelrig.h"

#include "sysfsfixture.h"
#include "machine.h"
#include "usb/os/linux/uvcdevices.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

Q_DECLARE_METATYPE(QList<VideoFormatChoice>)

using namespace vmrig;
using State = DeviceViewModel::CameraState;

namespace {

const QString kOtherCamera = QStringLiteral("01200000");

VideoInput input(const QString& id, const QString& description = QStringLiteral("Camera"))
{
    return {id, description, QCameraDevice()};
}

struct PreviewRig : Rig
{
    explicit PreviewRig(const DeviceViewModel::Delays& delays)
        : Rig(delays)
        , sysfs(dir.path())
    {
        // Two cameras: video0 and video1, video2 and video3.
        emu::UsbDeviceSpec first = emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1"));
        emu::UsbDeviceSpec second = emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("2"));
        second.devnum = 3;
        second.interfaces[0].videoNodes = {QStringLiteral("video2"), QStringLiteral("video3")};
        controller.details[kCamera].insert(QStringLiteral("uvc_path"), usb::os::uvcPath(sysfs.addDevice(first)));
        controller.details.insert(kOtherCamera, controller.details.value(kCamera));
        controller.details[kOtherCamera].insert(QStringLiteral("uvc_path"), usb::os::uvcPath(sysfs.addDevice(second)));
        controller.types.insert(kOtherCamera, nmd::DeviceType::Camera);
        model->setSysfsRoot(dir.path());
    }

    QTemporaryDir dir;
    emu::SysfsFixture sysfs;
};

DeviceViewModel::Delays previewDelays(int searchTicks = 30)
{
    DeviceViewModel::Delays delays = quietDelays();
    delays.cameraSearchTickMs = 1;
    delays.cameraSearchTicks = searchTicks;
    delays.noVideoCheckMs = 1;
    return delays;
}

} // namespace

class TestDevicePreview : public QObject
{
    Q_OBJECT

private slots:
    void cameraFoundStartsAndRenders()
    {
        PreviewRig rig(previewDelays());
        rig.preview->inputs = {input(QStringLiteral("/dev/video7"), QStringLiteral("Other")),
                               input(QStringLiteral("/dev/video0"), QStringLiteral("Kato 280"))};
        QList<State> states;
        connect(rig.model.get(), &DeviceViewModel::cameraStateChanged, this,
                [&] { states.append(rig.model->getCameraState()); });

        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started, QStringList{QStringLiteral("/dev/video0")});
        rig.preview->deliverFrame();
        rig.preview->deliverFrame();
        QCOMPARE(states, (QList<State>{DeviceViewModel::Initializing, DeviceViewModel::Active, DeviceViewModel::Rendering}));

        // The profile is asked for when rendering begins and not known yet.
        QVERIFY(rig.controller.calls.contains(QStringLiteral("getUcProfile ") + kCamera));
    }

    void deviceWithoutVideoShowsNoDevice()
    {
        PreviewRig rig(previewDelays());
        rig.model->selectDevice(kBar, false);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Initializing);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
        QCOMPARE(rig.preview->listings, 0);
    }

    void inputNeverFoundEndsInError()
    {
        PreviewRig rig(previewDelays(4));
        rig.preview->inputs = {input(QStringLiteral("/dev/video7"))};
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Error);
        QCOMPARE(rig.model->getCameraError(), DeviceViewModel::Generic);
        QCOMPARE(rig.preview->listings, 4);
        QTest::qWait(10);
        QCOMPARE(rig.preview->listings, 4); // the search stopped

        // Retry searches again, and finds the input once it is there.
        rig.preview->inputs.append(input(QStringLiteral("/dev/video0")));
        emit rig.model->retryStream();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
    }

    void noFirstFrameEndsInError()
    {
        DeviceViewModel::Delays delays = previewDelays();
        delays.firstFrameMs = 5;
        PreviewRig rig(delays);
        rig.preview->inputs = {input(QStringLiteral("/dev/video0"))};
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
        rig.preview->inputs = {input(QStringLiteral("/dev/video0"))};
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

    // A selection made while the previous camera is searched for gets a search, and attempts, of its own.
    void selectionDuringASearch()
    {
        PreviewRig rig(previewDelays(5));
        rig.model->selectDevice(kCamera, false);
        QTRY_VERIFY(rig.preview->listings >= 3);
        const int atSwitch = rig.preview->listings;
        rig.model->selectDevice(kOtherCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Error);
        QCOMPARE(rig.preview->listings - atSwitch, 5);

        rig.preview->inputs = {input(QStringLiteral("/dev/video0")), input(QStringLiteral("/dev/video2"))};
        rig.model->selectDevice(kCamera, false);
        QTRY_VERIFY(rig.preview->listings > atSwitch + 5);
        rig.model->selectDevice(kOtherCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started.last(), QStringLiteral("/dev/video2"));
    }

    void hiddenOrMinimisedWindowRunsNoCamera()
    {
        PreviewRig rig(previewDelays());
        rig.preview->inputs = {input(QStringLiteral("/dev/video0"))};
        QWindow window;
        rig.model->setRootWindow(&window); // created hidden: the start-minimised case
        rig.model->selectDevice(kCamera, false);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoFocus);
        QTest::qWait(10);
        QCOMPARE(rig.preview->listings, 0);
        QVERIFY(rig.preview->started.isEmpty());

        window.show();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.preview->deliverFrame();

        window.setWindowState(Qt::WindowMinimized);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::NoFocus);
        QVERIFY(!rig.preview->hasCamera());

        window.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started.size(), 2);
    }

    void hidingTheWindowDuringASearchStartsNothing()
    {
        DeviceViewModel::Delays delays = previewDelays();
        delays.cameraSearchTickMs = 20;
        PreviewRig rig(delays);
        QWindow window;
        window.show();
        rig.model->setRootWindow(&window);
        rig.preview->inputs = {input(QStringLiteral("/dev/video0"))};
        rig.model->selectDevice(kCamera, false);
        window.hide();
        QTest::qWait(60);
        QVERIFY(rig.preview->started.isEmpty());
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoFocus);
    }

    void firmwareDialogStopsThePicture()
    {
        PreviewRig rig(previewDelays());
        rig.preview->inputs = {input(QStringLiteral("/dev/video0"))};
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

    void errorClasses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("cameraKept");

        QTest::newRow("held elsewhere") << "Could not start: insufficient resources" << int(DeviceViewModel::ResourceBusy)
                                        << true;
        QTest::newRow("GStreamer busy") << "Device '/dev/video0' is busy" << int(DeviceViewModel::ResourceBusy) << true;
        QTest::newRow("capital R") << "Resources lost" << int(DeviceViewModel::Generic) << false;
        QTest::newRow("stream error") << "Internal data stream error." << int(DeviceViewModel::Generic) << false;
    }

    void errorClasses()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, cameraKept);

        PreviewRig rig(previewDelays());
        rig.preview->inputs = {input(QStringLiteral("/dev/video0"))};
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.preview->deliverFrame();

        rig.preview->raiseError(text);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Error);
        QCOMPARE(int(rig.model->getCameraError()), kind);
        QCOMPARE(rig.model->getCameraErrorString(), text);
        QCOMPARE(rig.preview->hasCamera(), cameraKept);
        rig.preview->deliverFrame();
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::Error);

        emit rig.model->retryStream();
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        QCOMPARE(rig.preview->started.size(), 2);
    }

    void errorOfAReleasedCameraIsIgnored()
    {
        PreviewRig rig(previewDelays());
        rig.preview->inputs = {input(QStringLiteral("/dev/video0"))};
        rig.model->selectDevice(kCamera, false);
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::Active);
        rig.preview->raiseError(QStringLiteral("Internal data stream error.")); // delivered queued...
        rig.model->selectDevice(kBar, false);                                   // ...after this camera went
        QTRY_COMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
        QTest::qWait(10);
        QCOMPARE(rig.model->getCameraState(), DeviceViewModel::NoDevice);
    }

    // An input whose id is a link to the capture node matches by device number.
    void inputMatchedByDeviceNumber()
    {
        QTemporaryDir dir;
        emu::SysfsFixture sysfs(dir.path());
        const QString path = usb::os::uvcPath(sysfs.addDevice(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1"))));
        const QString node = usb::os::captureNodeForUvcPath(dir.path(), path);
        QCOMPARE(node, QStringLiteral("/dev/video0"));
        // The node as /dev/null's device (1:3); the inputs as links.
        QFile dev(dir.path() + QStringLiteral("/class/video4linux/video0/dev"));
        QVERIFY(dev.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dev.write("1:3\n");
        dev.close();
        const QString toNull = dir.filePath(QStringLiteral("by-id-camera"));
        const QString toZero = dir.filePath(QStringLiteral("by-id-other"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), toNull));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), toZero));

        QCOMPARE(findVideoInput({input(toZero), input(toNull)}, dir.path(), node), 1);
        QCOMPARE(findVideoInput({input(toZero)}, dir.path(), node), -1);
        QCOMPARE(findVideoInput({input(toZero), input(node)}, dir.path(), node), 1);
        QCOMPARE(findVideoInput({input(toNull)}, dir.path(), QString()), -1);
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

QTEST_MAIN(TestDevicePreview)
#include "tst_devicepreview.moc"
