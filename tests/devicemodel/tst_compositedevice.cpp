// Composite devices over the emulated bus: interface records of cameras, bars
// and recovery cameras, HID roles, the details map, the settings queued on the
// HID pool, and destruction while other threads still use the device.
#include "fixtures.h"
#include "logtap.h"
#include "testmain.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <linux/videodev2.h>
#include <optional>
#include <thread>

using namespace fixtures;
using usb::InterfaceType;

namespace {

// One call to addInterface(). The order of the steps is the order in which the records arrive, and
// the results are compared with the expected list by position.
struct Step
{
    InterfaceType type;
    QJsonObject record;
};

// Takes the list by value, so the caller's list keeps its order. Expected lists compared with the
// result must be written in sorted order themselves.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Every test slot works on an emulated machine of its own. The devices under test point to that
// machine's HID and UVC controllers, so a device has to be gone before its slot ends and cleanup()
// takes the machine away. Checks stay on the test's thread: pool jobs and helper threads only set
// flags, which are verified once those threads have finished or the device's destructor has
// returned.
class TestCompositeDevice : public QObject
{
    Q_OBJECT

private slots:
    // Only debug output is switched off. Warnings and critical messages still come through, which
    // the ignoreMessage() expectations below depend on.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }
    // Qt runs this before each row of a data-driven test too, so a row always finds an empty
    // machine and can plug its device into the same port again.
    void init() { m_usb = std::make_unique<EmulatedUsb>(); }
    void cleanup() { m_usb.reset(); }

    void interfaceRecords_data()
    {
        QTest::addColumn<QString>("kind");
        // One entry for each record that interfaceRecords() adds for this kind, in the same order.
        QTest::addColumn<QList<bool>>("accepted");
        // Ascending, because the announced roles are sorted before the comparison. The order of
        // the announcements is not part of the check.
        QTest::addColumn<QList<int>>("roles");
        QTest::addColumn<QStringList>("caps");
        QTest::addColumn<bool>("hasUvcPath");

        // Camera: command interface, thumbnail interface, video control.
        QTest::newRow("camera") << "camera" << QList<bool>{true, true, true} << QList<int>{0, 1, 2}
                                << QStringList{"hid", "uvc"} << true;
        // Bar: command and auxiliary interface, settings interface, audio; a
        // video-control record is refused, the bar has no UVC controller.
        QTest::newRow("bar") << "bar" << QList<bool>{true, true, true, false} << QList<int>{0, 1, 3}
                             << QStringList{"hid", "uac"} << false;
        // One interface can bring more than one role: a single HID record is added here and two
        // roles, 0 and 2, are expected.
        QTest::newRow("recovery camera") << "recovery" << QList<bool>{true} << QList<int>{0, 2} << QStringList{"hid"}
                                         << false;
    }

    void interfaceRecords()
    {
        QFETCH(QString, kind);
        QFETCH(QList<bool>, accepted);
        QFETCH(QList<int>, roles);
        QFETCH(QStringList, caps);
        QFETCH(bool, hasUvcPath);

        // Declared before the signal spy, so that the spy is destroyed first and never outlives
        // the object it watches.
        std::unique_ptr<CompositeDevice> device;
        QList<Step> steps;
        emu::PluggedDevice plugged;
        if (kind == QLatin1String("camera")) {
            plugged = m_usb->plugCamera();
            device = std::make_unique<CameraDevice>(plugged.deviceId(), &m_usb->hid, &m_usb->uvc);
            steps = {{InterfaceType::HID, hidRecord(plugged, 0)},
                     {InterfaceType::HID, hidRecord(plugged, 1)},
                     {InterfaceType::UVC, record(plugged.uvcPath, 200)}};
        } else if (kind == QLatin1String("bar")) {
            plugged = m_usb->plug(barSpec(QStringLiteral("2")));
            device = std::make_unique<BarDevice>(plugged.deviceId(), &m_usb->hid);
            steps = {{InterfaceType::HID, hidRecord(plugged, 0)},
                     {InterfaceType::HID, hidRecord(plugged, 1)},
                     {InterfaceType::UAC, record(plugged.uvcPath, 200)},
                     {InterfaceType::UVC, record(plugged.uvcPath, 201)}};
        } else {
            plugged = m_usb->plug(recoverySpec(QStringLiteral("3")));
            device = std::make_unique<CameraDevice>(plugged.deviceId(), &m_usb->hid, &m_usb->uvc);
            // The flag is set by hand before the first record is added. The details map has to
            // report it back as is_recovery.
            device->setIsRecovery(true);
            steps = {{InterfaceType::HID, hidRecord(plugged, 0)}};
        }
        // The roles are announced while the records are being added, so the spy must exist before
        // the first addInterface() call.
        QSignalSpy announced(device.get(), &CompositeDevice::usageTypeAdded);

        // All records are added before anything is compared, so a failure shows the whole row and
        // a refused record does not keep later ones from being tried.
        QList<bool> results;
        for (const Step& step : steps)
            results.append(device->addInterface(step.type, step.record));
        QCOMPARE(results, accepted);

        QList<int> announcedRoles;
        for (const QList<QVariant>& arguments : announced)
            announcedRoles.append(arguments.at(0).value<usb::hid::UsageType>());
        std::sort(announcedRoles.begin(), announcedRoles.end());
        QCOMPARE(announcedRoles, roles);

        const QVariantMap details = device->getDetails();
        QCOMPARE(details.value("id").toString(), plugged.deviceId());
        QCOMPARE(sorted(details.value("caps").toStringList()), caps);
        QCOMPARE(details.value("uvc_path").toString(), hasUvcPath ? plugged.uvcPath : QString());
        QCOMPARE(details.value("is_recovery").toBool(), kind == QLatin1String("recovery"));
        QCOMPARE(details.value("fw_info").toMap(), QVariantMap());
        // None of these records has a usb_speed key, and a speed that was never reported reads as
        // INT32_MIN, not as 0, which is a speed value of its own.
        QCOMPARE(details.value("usb_speed").toInt(), INT32_MIN);
    }

    // A camera plugged in while the program runs: discovery reports its video
    // interface before the video driver has made the capture node, and before
    // udev has let the user open it. The interface is kept and its node found
    // and opened by a later request.
    void aCameraReportedBeforeItsVideoNodeKeepsItsUvcInterface()
    {
        // Shared with the transport factory, so the test can change the state of the node while
        // the controller is using it.
        const auto nodes = std::make_shared<emu::FakeVideoNodes>();
        // The first number, -10, is the current value, which the successful read at the end has to
        // return.
        nodes->setControl("/dev/video0", V4L2_CID_BRIGHTNESS, {-10, -64, 64, 1, 0});
        // Set before the node exists, so the first request fails because there is no node and only
        // the second one runs into the refused open.
        nodes->setOpenError("/dev/video0", EACCES);
        // A controller of the test's own, with V4L2 transports in place of the shared control
        // store. It looks at the same sysfs tree, so it finds the camera plugged in below. It is
        // declared before the device that points to it and therefore outlives it.
        usb::uvc::Controller v4l2(nullptr, usb::uvc::Environment{m_usb->machine.sysfsRoot(), usb::os::v4l2TransportFactory(nodes)});
        emu::UsbDeviceSpec spec = emu::cameraSpec(kVendor, kCameraProduct, QStringLiteral("1"));
        // Keeps plug() from creating the capture nodes; addVideoNodes() brings them later.
        spec.lateVideoNodes = true;
        const emu::PluggedDevice plugged = m_usb->plug(spec);
        TestDevice device(plugged.deviceId(), *m_usb, {{usb::hid::Command, {0xFF00}}}, &v4l2);

        QVERIFY(device.addInterface(InterfaceType::UVC, record(plugged.uvcPath, 1)));
        QCOMPARE(device.getDetails().value("uvc_path").toString(), plugged.uvcPath);
        // This one descriptor serves all three reads below. A caller that got it before the node
        // appeared does not have to ask the device for it again.
        usb::uvc::InterfaceDesc videoControl = device.getUvcInterface();
        int brightness = 0;
        // The expectation must be in place before the call that logs. The test also fails if the
        // message never comes, so this checks the reason for the failure and not just the false
        // result. The inner quotes are part of the logged text.
        QTest::ignoreMessage(QtWarningMsg, "\"Get failed for Brightness: No such device\"");
        QVERIFY(!v4l2.getValue(videoControl, usb::uvc::Brightness, &brightness));

        m_usb->machine.addVideoNodes(plugged);
        QTest::ignoreMessage(QtWarningMsg, "\"Get failed for Brightness: Permission denied\"");
        QVERIFY(!v4l2.getValue(videoControl, usb::uvc::Brightness, &brightness));

        // Error 0 lets the node open. Nothing is announced to the device or the controller; the
        // next request simply tries again.
        nodes->setOpenError("/dev/video0", 0);
        QVERIFY(v4l2.getValue(videoControl, usb::uvc::Brightness, &brightness));
        QCOMPARE(brightness, -10);
        // Counts the nodes open at this moment: the two failed requests left nothing behind, and
        // removing the interface brings the count back to 0.
        QCOMPARE(nodes->openCount(), 1);
        // The node goes with the interface.
        QVERIFY(device.removeInterface(InterfaceType::UVC, record(plugged.uvcPath, 1)));
        QCOMPARE(nodes->openCount(), 0);
    }

    // `types` and `speeds` run in parallel: entry i of each makes up record i. `expected` is the
    // speed in the details map after all records have been added.
    void usbSpeed_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<QList<int>>("speeds");
        QTest::addColumn<int>("expected");

        // The table carries interface types as plain ints; usbSpeed() casts them back.
        const int hid = int(InterfaceType::HID);
        const int uvc = int(InterfaceType::UVC);
        // The HID record sets 1, then the video record replaces it with 0.
        QTest::newRow("the video interface wins") << QList<int>{hid, uvc} << QList<int>{1, 0} << 0;
        QTest::newRow("a later HID speed is skipped") << QList<int>{uvc, hid} << QList<int>{0, 1} << 0;
        // Between two HID records the first one decides: 1 is kept and the later 0 is ignored.
        QTest::newRow("the first HID speed stays") << QList<int>{hid, hid} << QList<int>{1, 0} << 1;
        // The video record wins even without a known speed: 1 is replaced by INT32_MIN.
        QTest::newRow("an unknown video speed overwrites") << QList<int>{hid, uvc} << QList<int>{1, INT32_MIN} << INT32_MIN;
        // The second video record is turned away before its speed is looked at, so 0 stays and the
        // 1 is lost.
        QTest::newRow("a second video record is refused first") << QList<int>{uvc, uvc} << QList<int>{0, 1} << 0;
        // The contrast to the row above: for a type the device does not support, the speed is
        // taken although the record itself is refused.
        QTest::newRow("a refused record still brings its speed") << QList<int>{int(InterfaceType::Unsupported)}
                                                                 << QList<int>{1} << 1;
    }

    void usbSpeed()
    {
        QFETCH(QList<int>, types);
        QFETCH(QList<int>, speeds);
        QFETCH(int, expected);

        const emu::PluggedDevice plugged = m_usb->plugCamera();
        CameraDevice camera(plugged.deviceId(), &m_usb->hid, &m_usb->uvc);
        for (int i = 0; i < types.size(); ++i) {
            const auto type = InterfaceType(types.at(i));
            // The index serves as the entry id, so two records of the same type and path still
            // count as different records.
            QJsonObject info = type == InterfaceType::HID ? record(plugged.hid.at(0)->path(), i) : record(plugged.uvcPath, i);
            info.insert("usb_speed", speeds.at(i));
            // The result is left unchecked on purpose, since some rows contain records that are
            // refused.
            camera.addInterface(type, info);
        }
        QCOMPARE(camera.getDetails().value("usb_speed").toInt(), expected);
    }

    // One HID path can be reported by several records, told apart by their entry ids. The
    // interface stays until the last of them is removed, and only the first arrival and the last
    // removal change the details.
    void hidInterfacesAreKeptPerRecord()
    {
        const emu::PluggedDevice plugged = m_usb->plugCamera();
        TestDevice device(plugged.deviceId(), *m_usb);
        const QString path = plugged.hid.at(0)->path();
        QSignalSpy details(&device, &CompositeDevice::detailsChanged);
        QSignalSpy roles(&device, &CompositeDevice::usageTypeAdded);

        QVERIFY(device.addInterface(InterfaceType::HID, record(path, 1)));
        QCOMPARE(roles.count(), 1);
        // Drops what the first record announced, so the counts below cover only the repeated and
        // the additional record.
        details.clear();
        QVERIFY(device.addInterface(InterfaceType::HID, record(path, 1)));
        QVERIFY(device.addInterface(InterfaceType::HID, record(path, 2)));
        QCOMPARE(details.count(), 0);

        // Record 1 was added twice but is kept once: the first removal takes it away and the
        // second finds nothing. Record 2 still holds the interface, so no change is announced.
        QVERIFY(device.removeInterface(InterfaceType::HID, record(path, 1)));
        QVERIFY(!device.removeInterface(InterfaceType::HID, record(path, 1)));
        QCOMPARE(details.count(), 0);
        QCOMPARE(device.interfaceTypes(), QSet<InterfaceType>{InterfaceType::HID});

        QVERIFY(device.removeInterface(InterfaceType::HID, record(path, 2)));
        // With the last record the interface itself goes, and that is announced.
        QCOMPARE(details.count(), 1);
        QVERIFY(device.interfaceTypes().isEmpty());
        QVERIFY(device.getHidInterface(usb::hid::Command).path.isEmpty());

        // A role is announced once in the life of the device.
        QVERIFY(device.addInterface(InterfaceType::HID, record(path, 3)));
        QCOMPARE(roles.count(), 1);
        // One for the removal above and one for the interface coming back.
        QCOMPARE(details.count(), 2);
    }

    void nameAndSerialNumberComeFromRecords()
    {
        const emu::PluggedDevice plugged = m_usb->plugCamera();
        TestDevice device(plugged.deviceId(), *m_usb);
        QJsonObject info = record(plugged.uvcPath, 1);
        info.insert("name", "Conference Camera");
        info.insert("serial_number", "SN42");
        QVERIFY(device.addInterface(InterfaceType::UAC, info));

        QSignalSpy details(&device, &CompositeDevice::detailsChanged);
        // This record has an empty name and no serial number at all. The empty name replaces the
        // earlier one, while the missing key leaves SN42 in place.
        QJsonObject unnamed = hidRecord(plugged, 0);
        unnamed.insert("name", "");
        QVERIFY(device.addInterface(InterfaceType::HID, unnamed));
        QCOMPARE(device.name(), QString());
        QCOMPARE(device.getDetails().value("serial_number").toString(), QStringLiteral("SN42"));

        details.clear();
        // The name is already empty, and a null string compares equal to an empty one, so this is
        // no change and nothing is announced.
        device.setName(QString());
        QCOMPARE(details.count(), 0);
        device.setName(QStringLiteral("Renamed"));
        QCOMPARE(details.count(), 1);
    }

    void roleFallsBackToLaterPages()
    {
        const emu::PluggedDevice plugged = m_usb->plugCamera();
        CameraDevice camera(plugged.deviceId(), &m_usb->hid, &m_usb->uvc);
        QVERIFY(camera.addInterface(InterfaceType::HID, hidRecord(plugged, 0)));
        QVERIFY(camera.addInterface(InterfaceType::HID, hidRecord(plugged, 1)));

        QCOMPARE(camera.getHidInterface(usb::hid::FirmwareData).usagePage, ushort(0xFF01));
        // The 0xFF01 interface fails its reads: the role is served on 0xFF00 meanwhile.
        plugged.hid.at(1)->setReadError(true);
        // The failing reads are noticed some time after the error is set, so the lookup is
        // repeated until the role has moved.
        QTRY_COMPARE(camera.getHidInterface(usb::hid::FirmwareData).usagePage, ushort(0xFF00));
        QCOMPARE(camera.getHidInterface(usb::hid::FirmwareData).path, plugged.hid.at(0)->path());
        // A role that no interface serves yields a descriptor with an empty path; the fallback
        // does not reach for an unrelated interface.
        QVERIFY(camera.getHidInterface(usb::hid::Auxiliary).path.isEmpty());
        QVERIFY(camera.getHidInterface(usb::hid::Settings).path.isEmpty());
        plugged.hid.at(1)->setReadError(false);
        // The fallback is not permanent: the role returns to its preferred page once the interface
        // can be read again.
        QTRY_COMPARE(camera.getHidInterface(usb::hid::FirmwareData).usagePage, ushort(0xFF01));
    }

    // Receivers connected directly may ask the device for its details and
    // interfaces while it announces a change.
    void receiversMayAskTheDeviceBack()
    {
        const emu::PluggedDevice plugged = m_usb->plugCamera();
        TestDevice device(plugged.deviceId(), *m_usb);
        int answers = 0;
        // These are calls a receiver may make back into the device. If a signal were sent while
        // the device held a non-recursive lock that one of them needs, the call would hang here.
        const auto askBack = [&] {
            device.getDetails();
            device.getHidInterface(usb::hid::Command);
            device.interfaceTypes();
            device.name();
            ++answers;
        };
        // A direct connection runs the receiver inside the call that announces the change. A
        // queued one would run later and prove nothing about locks.
        connect(&device, &CompositeDevice::usageTypeAdded, &device, askBack, Qt::DirectConnection);
        connect(&device, &CompositeDevice::detailsChanged, &device, askBack, Qt::DirectConnection);

        QVERIFY(device.addInterface(InterfaceType::HID, hidRecord(plugged, 0)));
        QVERIFY(device.addInterface(InterfaceType::UAC, record(plugged.uvcPath, 1)));
        QVERIFY(device.removeInterface(InterfaceType::UAC, record(plugged.uvcPath, 1)));
        device.setName(QStringLiteral("Camera"));
        // The total over the four changes above, so an announcement that is lost or sent twice is
        // noticed as well.
        QCOMPARE(answers, 6);
    }

    // One read of the firmware information at a time; a read that brought
    // nothing is tried again by the next details request.
    void firmwareInformationIsReadOnDemand()
    {
        const emu::PluggedDevice plugged = m_usb->plugCamera();
        TestDevice device(plugged.deviceId(), *m_usb);
        QVERIFY(device.addInterface(InterfaceType::HID, hidRecord(plugged, 0)));
        // The pool thread releases `reading` when a read has started and then waits for `answer`,
        // which lets the test act while a read is under way.
        QSemaphore reading;
        QSemaphore answer;
        // The first read brings nothing, the second a version. There is no answer for a third:
        // such a read would block on `answer` and make finishJobs() time out.
        QList<QVariantMap> answers{{}, {{"fw_version", "1.2.3"}}};
        // Assigned before the first getDetails(), because the pool thread calls this function
        // without a lock.
        device.readFwInfo = [&] {
            reading.release();
            answer.acquire();
            return answers.takeFirst();
        };
        QSignalSpy details(&device, &CompositeDevice::detailsChanged);
        const auto reads = [&] { return device.calls().count(QStringLiteral("get_fwInfo_")); };

        // The request returns at once with what is known so far and starts the read in the
        // background, so the upgrade capability is still absent.
        QVERIFY(!device.getDetails().value("caps").toStringList().contains("fw_upgrade"));
        QVERIFY(reading.tryAcquire(1, norvatest::kEventWaitMs));
        // Asks again while the first read is held up. The count of 1 below shows that this request
        // did not queue a second read.
        device.getDetails();
        answer.release();
        QVERIFY(device.finishJobs());
        QCOMPARE(reads(), 1);
        // An empty answer changes nothing and is not announced.
        QCOMPARE(details.count(), 0);

        device.getDetails();
        QVERIFY(reading.tryAcquire(1, norvatest::kEventWaitMs));
        answer.release();
        QVERIFY(device.finishJobs());
        QCOMPARE(details.count(), 1);

        const QVariantMap map = device.getDetails();
        QCOMPARE(map.value("fw_info").toMap(), (QVariantMap{{"fw_version", "1.2.3"}}));
        // The capability appears once the firmware information is there, and it comes first in the
        // list.
        QCOMPARE(map.value("caps").toStringList().first(), QStringLiteral("fw_upgrade"));
        // Waits for any read the last getDetails() might have queued, so the count below is final:
        // with the information present, it stays at 2.
        QVERIFY(device.finishJobs());
        QCOMPARE(reads(), 2);
    }

    void settingsRunOnTheHidPoolInOrder()
    {
        // No such device is plugged in and no interface is added. TestDevice answers the
        // operations itself, so the id alone is enough.
        TestDevice device(QStringLiteral("2e7e:4079-01100000"), *m_usb);
        QCOMPARE(device.cachedUcProfile(), INT32_MIN);
        QCOMPARE(device.cachedFwAutoUpdate(), INT32_MIN);
        // Only this answer is scripted; ucProfile keeps INT32_MIN, which the read below then
        // returns.
        device.fwAutoUpdate = 1;
        QSignalSpy ucProfile(&device, &CompositeDevice::ucProfileChanged);
        QSignalSpy fwAutoUpdate(&device, &CompositeDevice::fwAutoUpdateChanged);
        QThread* signalThread = nullptr;
        connect(&device, &CompositeDevice::ucProfileChanged, &device, [&] { signalThread = QThread::currentThread(); },
                Qt::DirectConnection);

        // The variable changes right after the call, before the job need have run. The recorded
        // "set_ucProfile_ 3" shows that the job works on the value given at the call and not on a
        // reference to the caller's variable.
        int value = 3;
        device.set_ucProfile(value);
        value = 1;
        device.set_fwAutoUpdate(0);
        device.get_fwAutoUpdate();
        device.get_ucProfile();
        // The signals arrive during this call, which processes the events of this thread after the
        // jobs have run. Without it the spies could still be empty.
        QVERIFY(device.finishJobs());

        QCOMPARE(device.calls(), (QStringList{"set_ucProfile_ 3", "set_fwAutoUpdate_ 0", "get_fwAutoUpdate_", "get_ucProfile_"}));
        // One signal for the write, with 3, and one for the read, with INT32_MIN. The read comes
        // last, so it also decides the cached value.
        QCOMPARE(ucProfile.count(), 2);
        QCOMPARE(ucProfile.at(0).at(0).toInt(), 3);
        QCOMPARE(ucProfile.at(1).at(0).toInt(), INT32_MIN);
        QCOMPARE(fwAutoUpdate.count(), 2);
        QCOMPARE(fwAutoUpdate.at(0).at(0).toInt(), 0);
        QCOMPARE(fwAutoUpdate.at(1).at(0).toInt(), 1);
        QCOMPARE(device.cachedUcProfile(), INT32_MIN);
        QCOMPARE(device.cachedFwAutoUpdate(), 1);
        // Announced on the device's own thread, not on the pool's.
        QCOMPARE(signalThread, device.thread());
    }

    void refusedWritesChangeNothing()
    {
        TestDevice device(QStringLiteral("2e7e:4079-01100000"), *m_usb);
        device.acceptsWrites = false;
        QSignalSpy ucProfile(&device, &CompositeDevice::ucProfileChanged);
        QSignalSpy fwAutoUpdate(&device, &CompositeDevice::fwAutoUpdateChanged);

        device.set_ucProfile(2);
        device.set_fwAutoUpdate(1);
        QVERIFY(device.finishJobs());
        // The blocking forms report the refusal to the caller, while the queued forms above can
        // only stay silent.
        QVERIFY(!device.set_ucProfile_blocking(2));
        QVERIFY(!device.set_fwAutoUpdate_blocking(1));

        QCOMPARE(ucProfile.count(), 0);
        QCOMPARE(fwAutoUpdate.count(), 0);
        QCOMPARE(device.cachedUcProfile(), INT32_MIN);
        QCOMPARE(device.cachedFwAutoUpdate(), INT32_MIN);
    }

    void blockingFormsRunOnTheCallersThread()
    {
        TestDevice device(QStringLiteral("2e7e:4079-01100000"), *m_usb);
        device.ucProfile = 4;
        QSignalSpy ucProfile(&device, &CompositeDevice::ucProfileChanged);

        // A blocking read updates the cached value but sends no signal, since the caller already
        // has the answer.
        QCOMPARE(device.get_ucProfile_blocking(), 4);
        QCOMPARE(device.cachedUcProfile(), 4);
        QCOMPARE(ucProfile.count(), 0);

        QVERIFY(device.set_ucProfile_blocking(1));
        QCOMPARE(device.cachedUcProfile(), 1);
        // No events are processed in between, so the signal was sent within the blocking call
        // itself.
        QCOMPARE(ucProfile.count(), 1);
        QCOMPARE(ucProfile.at(0).at(0).toInt(), 1);
    }

    // A reader that holds a valid guard finishes its access before the device
    // is taken apart.
    void destructionWaitsForGuardHolders()
    {
        const emu::PluggedDevice plugged = m_usb->plugCamera();
        // A plain pointer, because the test deletes the device at a chosen moment while another
        // thread still uses it.
        auto* device = new TestDevice(plugged.deviceId(), *m_usb);
        QVERIFY(device->addInterface(InterfaceType::HID, hidRecord(plugged, 0)));
        QSemaphore holding;
        bool guardValid = false;
        bool destructionBegan = false;
        bool interfacesIntact = false;
        // The reader takes its guard first and only then lets the test go on, so the deletion
        // always meets a guard that is already held. It keeps the guard until the lambda returns.
        std::thread reader([&] {
            DeviceAccessGuard guard(device);
            guardValid = guard.isValid();
            holding.release();
            // The device is marked as going before destruction waits for the guards. If the mark
            // came after the wait, this would time out.
            destructionBegan = waitUntil([&] { return !device->isAlive(); });
            // Looked up while destruction is under way: the interfaces must still be there as long
            // as the guard is held.
            interfacesIntact = !device->getHidInterface(usb::hid::Command).path.isEmpty();
        });
        holding.acquire();
        delete device;
        // The flags are plain variables written by the reader, so they may be read only after the
        // join.
        reader.join();
        QVERIFY(guardValid);
        QVERIFY2(destructionBegan, "the device was never marked as going");
        QVERIFY(interfacesIntact);
    }

    void guardsMadeDuringDestructionAreInvalid()
    {
        auto* device = new TestDevice(QStringLiteral("2e7e:4079-01100000"), *m_usb);
        QVERIFY(!DeviceAccessGuard(nullptr).isValid());
        // The guard is a temporary and is gone at the end of the statement. One that lived on
        // would keep the deletion below waiting.
        QVERIFY(DeviceAccessGuard(device).isValid());
        QSemaphore running;
        // Both flags start with the value that fails, so a job that never got this far cannot pass
        // the test.
        bool guardValid = true;
        bool holdsLock = true;
        bool destructionBegan = false;
        // The job may use the device after the mark because destruction waits for the HID pool, so
        // the object still exists while the job runs.
        device->runOnHidPool([&] {
            running.release();
            destructionBegan = waitUntil([&] { return !device->isAlive(); });
            DeviceAccessGuard guard(device);
            guardValid = guard.isValid();
            holdsLock = guard.lock != nullptr;
        });
        // The job has to be running before the deletion starts, since queued jobs are dropped
        // during destruction.
        running.acquire();
        delete device;
        QVERIFY2(destructionBegan, "the device was never marked as going");
        QVERIFY(!guardValid);
        QVERIFY(!holdsLock);
    }

    // The device class's members outlive its jobs: its workers, its last
    // member, end the work before any other member goes, without a call in
    // the class's destructor.
    void theClassMembersOutliveItsJobs()
    {
        auto* device = new TestDevice(QStringLiteral("2e7e:4079-01100000"), *m_usb);
        QSemaphore running;
        bool destructionBegan = false;
        device->runOnHidPool([&] {
            running.release();
            // Holds the job until destruction has begun, so that the call after it is sure to run
            // during the deletion.
            destructionBegan = waitUntil([&] { return !device->isAlive(); });
            device->note(QStringLiteral("after destruction began")); // the device's own members
        });
        running.acquire();
        delete device;
        QVERIFY2(destructionBegan, "the device was never marked as going");
    }

    // A job that outlives the first pool wait finds the interfaces gone, and
    // destruction waits once more for it; queued jobs never start.
    void jobsOutlivingThePoolWait()
    {
        const emu::PluggedDevice plugged = m_usb->plugCamera();
        auto* device = new TestDevice(plugged.deviceId(), *m_usb);
        // Short enough that the first wait runs out: the job below ends only once the interfaces
        // are gone, and they are removed only after that wait. The same 20 appears in the expected
        // warning.
        device->setPoolWaitTimeout(20);
        QVERIFY(device->addInterface(InterfaceType::HID, hidRecord(plugged, 0)));
        QSemaphore running;
        bool interfacesRemoved = false;
        bool lookupEmpty = false;
        bool laterJobRan = false;
        device->runOnHidPool([&] {
            running.release();
            interfacesRemoved = waitUntil([&] { return device->interfaceTypes().isEmpty(); });
            // With the interfaces gone, a job still running gets an empty path instead of a stale
            // one.
            lookupEmpty = device->getHidInterface(usb::hid::Command).path.isEmpty();
        });
        // Queued behind the running job. It must be discarded and must not start when that job
        // ends.
        device->runOnHidPool([&] { laterJobRan = true; });
        running.acquire();

        // Expected in this order: the first wait runs out, then the interfaces are removed and the
        // second wait begins.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^HID thread pool did not complete within timeout for device")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^Removing the interfaces of device .* so that its running job ends; "
                                               "waiting up to 20 ms more$")));
        delete device;
        QVERIFY2(interfacesRemoved, "the interfaces were never removed");
        QVERIFY(lookupEmpty);
        QVERIFY(!laterJobRan);
    }

    // A job that outlives the second wait as well: destruction says that it
    // waits for it, and does, since the job still uses the device.
    void aJobOutlivingBothWaitsIsWaitedFor()
    {
        auto* device = new TestDevice(QStringLiteral("2e7e:4079-01100000"), *m_usb);
        // Applies to each of the two waits, so the critical message is due after about 20 ms.
        device->setPoolWaitTimeout(10);
        QSemaphore critical;
        // Passes every message on, so the ignoreMessage() expectations below still see them. It
        // sits in an optional so that it can be ended as soon as the device is gone.
        std::optional<norvatest::LogTap> criticals(
            std::in_place, [&critical](QtMsgType type, const QMessageLogContext&, const QString&) {
                if (type == QtCriticalMsg)
                    critical.release();
                return norvatest::LogTap::Then::PassOn;
            });
        QSemaphore running;
        bool warned = false;
        device->runOnHidPool([&] {
            running.release();
            // The critical message is what ends this job, and it is logged only after both waits
            // have run out, so the job is certain to outlive them. The time limit keeps a missing
            // message from hanging the test.
            warned = critical.tryAcquire(1, norvatest::kEventWaitMs);
            // Touches the device's own members after both waits, which is valid only because
            // destruction is still waiting.
            device->note(QStringLiteral("after both waits"));
        });
        running.acquire();

        // Each call accounts for one message, so the warning of the pool wait is listed twice,
        // once for each wait.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^HID thread pool did not complete")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Removing the interfaces of device")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^HID thread pool did not complete")));
        QTest::ignoreMessage(QtCriticalMsg, "A job of device \"2e7e:4079-01100000\" is still running; the device waits "
                                            "for it to end before it is destroyed");
        delete device;
        criticals.reset();
        QVERIFY2(warned, "destruction did not say that it waits for the job");
    }

    // An owner that must not wait without a limit ends the work first: a job or a worker that does not end within
    // the waits leaves the device in use (not to be deleted), a later call waits again, and once they have ended
    // the device may go.
    void endingTheWorkWithinItsWaits_data()
    {
        QTest::addColumn<bool>("holder"); // a worker that holds the device, else a job on its pool
        QTest::newRow("job on its pool") << false;
        QTest::newRow("worker holding it") << true;
    }

    void endingTheWorkWithinItsWaits()
    {
        QFETCH(bool, holder);
        auto device = std::make_unique<TestDevice>(QStringLiteral("2e7e:4079-01100000"), *m_usb);
        device->setPoolWaitTimeout(10);
        QSemaphore running;
        QSemaphore release;
        std::thread worker;
        // Reports that it has started, then stays busy until the test releases it. The time limit
        // lets the thread end even if a check fails first.
        const auto work = [&running, &release] {
            running.release();
            release.tryAcquire(1, norvatest::kEventWaitMs);
        };
        if (holder) {
            // The liveness reference is taken on the test's thread, while the device is certain to
            // exist. The hold lasts until the lambda returns and so covers the whole of work().
            worker = std::thread([life = device->livenessRef(), &work] {
                const Liveness::Hold hold = life.tryHold();
                work();
            });
        } else {
            device->runOnHidPool(work);
        }
        // The work must be under way first; otherwise endWork() could find nothing to wait for and
        // succeed at once.
        running.acquire();

        // False means the work has not ended and the device must not be deleted. The device is
        // marked as going all the same, and there is no way back from that.
        QVERIFY(!device->endWork());
        QVERIFY(!device->isAlive());
        QVERIFY(!device->endWork());
        release.release();
        // After the release the thread still needs a moment to finish, so one 10 ms wait may be
        // too short. The call can be repeated until it succeeds.
        QVERIFY(waitUntil([&] { return device->endWork(); }));
        if (worker.joinable())
            worker.join();
        // Destroyed here and not at the end of the scope, where the semaphores, declared later,
        // would already be gone.
        device.reset();
    }

private:
    // Created by init() and released by cleanup(), so it is null outside a test slot.
    std::unique_ptr<EmulatedUsb> m_usb;
};

NORVA_TEST_GUILESS_MAIN(TestCompositeDevice)
#include "tst_compositedevice.moc"
