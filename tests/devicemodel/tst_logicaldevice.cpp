// Logical devices: member order and pairing, restart locks and their
// unlockers, the unlock callback, details maps, and firmware upgrade sessions.
#include "fixtures.h"
#include "testmain.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "device/logicaldevice.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include <atomic>
#include <map>
#include <thread>

using namespace fixtures;
using nmd::DeviceState;
using nmd::fw::UpgradeState;
using usb::InterfaceType;

namespace {

// The part after the dash is the place on the bus: 01100000 for kCameraId, which is also the id
// that useTiming gives the logical device. The four places differ, so a check that matches by
// place cannot mix up two of these devices.
const QString kCameraId = QStringLiteral("2e7e:4079-01100000");
const QString kSecondCameraId = QStringLiteral("2e7e:4079-01300000");
const QString kBarId = QStringLiteral("2e7e:5001-01200000");
const QString kSecondBarId = QStringLiteral("2e7e:5001-01400000");

// What a logical device announced about its upgrade session, in order.
struct SessionLog
{
    // The device is also the context object of the connections, so a signal emitted on an
    // updater's thread is queued to the device's thread and events is written there alone. Such
    // entries appear once that thread has processed its events.
    explicit SessionLog(LogicalDevice& device)
    {
        // The raw enum value is logged: a session's start gives "state 2" in these tests, its end
        // "state 0".
        QObject::connect(&device, &LogicalDevice::deviceStateChanged, &device,
                         [this](DeviceState state) { events.append(QStringLiteral("state %1").arg(int(state))); });
        QObject::connect(&device, &LogicalDevice::errorStringChanged, &device,
                         [this](const QString& text) { events.append(QStringLiteral("error ") + text); });
        // An announced empty text leaves the entry "error ", which is how a cleared error shows up
        // in kCompleted.
        QObject::connect(&device, &LogicalDevice::fwImageInstalled, &device,
                         [this] { events.append(QStringLiteral("installed")); });
        // Logged apart from "completed", because an image that is installed does not end the
        // session while its camera is still away.
        QObject::connect(&device, &LogicalDevice::fwUpgradeCompleted, &device,
                         [this] { events.append(QStringLiteral("completed")); });
        QObject::connect(&device, &LogicalDevice::fwUpgradeErrorOccured, &device,
                         [this] { events.append(QStringLiteral("failed")); });
    }

    QStringList events;
};

// The endings hold their entries in the order of emission: the state goes back first, then the
// error text changes, and the verdict comes last. A listener that reacts to the verdict thus finds
// state and text already settled.
const QStringList kCompleted{"state 0", "error ", "completed"};
// This is the ending when the wait runs out although both members are listed, so that no device
// can be named.
const QStringList kTimedOut{"state 0", "error A device failed to connect after upgrade.", "failed"};
// The same for a camera of its own, which is named with what to do.
const QStringList kCameraTimedOut{"state 0",
                                  "error A device failed to connect after upgrade.\nThe camera did not come back after "
                                  "the update.",
                                  "failed"};

// Takes a member out and adds it again, as the registry does when it comes back.
void comeBack(LogicalDevice& logical, CompositeDevice* member)
{
    // A failed QVERIFY returns from this helper alone, and the calling test runs on to its own
    // checks.
    QVERIFY(logical.removeMediaDevice(member->id()));
    QVERIFY(logical.addMediaDevice(member));
}

// Takes a lock and gives it back count times, so that the logical device sees count unlocks and
// ends with the locks it had. The id needs no member behind it. In the bar's sessions the count
// decides: two unlocks leave a session open, three complete it.
void countedUnlocks(LogicalDevice& logical, int count)
{
    for (int i = 0; i < count; ++i) {
        logical.lock(kCameraId, 0);
        logical.unlock(kCameraId);
    }
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. init and cleanup run around each row, so no lock, timer or member carries
// over. Tests act on m_logical through its calls, or emit a member's signals themselves in place
// of real hardware, then compare signal counts and the order of events.
class TestLogicalDevice : public QObject
{
    Q_OBJECT

private slots:
    // Only debug output is switched off. Warnings still come through, which
    // aFailedUpgradeLeavesTheDeviceUsable depends on.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }

    void init()
    {
        // Comes first because the devices below keep pointers to its hid and uvc parts.
        m_usb = std::make_unique<EmulatedUsb>();
        m_devices.clear();
        // The four devices get an id but no interfaces, so they stand for membership and signals
        // without any exchange on the bus. detailsMaps plugs emulated devices of its own because
        // it needs their records.
        m_devices["camera"] = std::make_unique<CameraDevice>(kCameraId, &m_usb->hid, &m_usb->uvc);
        m_devices["camera2"] = std::make_unique<CameraDevice>(kSecondCameraId, &m_usb->hid, &m_usb->uvc);
        m_devices["bar"] = std::make_unique<BarDevice>(kBarId, &m_usb->hid);
        m_devices["bar2"] = std::make_unique<BarDevice>(kSecondBarId, &m_usb->hid);
        // Default waits. A test that needs a short one calls useTiming again before it adds
        // members.
        useTiming({});
    }

    // Takes down in the reverse order of use: the logical device refers to the members it was
    // given, and the members refer to the emulated bus.
    void cleanup()
    {
        m_logical.reset();
        m_devices.clear();
        m_usb.reset();
    }

    void memberOrder_data()
    {
        // joining and added run in parallel: added.at(i) is the expected answer to the device
        // joining.at(i). members is the resulting order, primary first.
        QTest::addColumn<QStringList>("joining");
        QTest::addColumn<QList<bool>>("added");
        QTest::addColumn<QStringList>("members");

        QTest::newRow("a bar goes in front of its camera") << QStringList{"camera", "bar"} << QList<bool>{true, true}
                                                           << QStringList{"bar", "camera"};
        QTest::newRow("a camera joins behind its bar") << QStringList{"bar", "camera"} << QList<bool>{true, true}
                                                       << QStringList{"bar", "camera"};
        QTest::newRow("a second camera is refused") << QStringList{"camera", "camera2"} << QList<bool>{true, false}
                                                    << QStringList{"camera"};
        // The limit is two members whatever their kind, so the second bar is turned away although
        // a bar may otherwise go in front.
        QTest::newRow("a third device is refused") << QStringList{"bar", "camera", "bar2"}
                                                   << QList<bool>{true, true, false} << QStringList{"bar", "camera"};
    }

    void memberOrder()
    {
        QFETCH(QStringList, joining);
        QFETCH(QList<bool>, added);
        QFETCH(QStringList, members);

        // The answers are collected first and compared as one list, so a failure does not stop the
        // joining halfway.
        QList<bool> results;
        for (const QString& kind : joining)
            results.append(m_logical->addMediaDevice(device(kind)));
        QCOMPARE(results, added);
        // Null is refused as well, and the count checked next shows that it took no place.
        QVERIFY(!m_logical->addMediaDevice(nullptr));

        QCOMPARE(m_logical->deviceCount(), members.size());
        QCOMPARE(m_logical->getPrimaryDevice(), device(members.value(0)));
        QCOMPARE(m_logical->getSecondaryDevice(), members.size() > 1 ? device(members.value(1)) : nullptr);
        // A refused device must not keep a link to the logical device. For "camera", "camera2" the
        // first points to m_logical and the second to null.
        for (int i = 0; i < joining.size(); ++i)
            QCOMPARE(device(joining.at(i))->getLogicalDevice(), added.at(i) ? m_logical.get() : nullptr);
    }

    void pairingEndsWhenThePartnerJoins()
    {
        // The time-out is 20 ms and the test later waits 60 ms, so a pairing timer still running
        // after the bar joined would have fired and set is_incomplete.
        useTiming(with(&LogicalDevice::Timing::pairingTimeoutMs, 20));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        m_logical->setWaitingForDevice();
        QVERIFY(m_logical->getDetails().value("is_pairing").toBool());

        // The spy starts after the pairing wait has begun. The one change it counts covers the
        // bar's joining and the idle time after it, so the stopped wait announces nothing of its
        // own.
        QSignalSpy details(m_logical.get(), &LogicalDevice::deviceDetailsChanged);
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QTest::qWait(60);
        const QVariantMap map = m_logical->getDetails();
        QVERIFY(!map.value("is_pairing").toBool());
        QVERIFY(!map.value("is_incomplete").toBool());
        QCOMPARE(details.count(), 1);
    }

    void pairingTimesOut()
    {
        useTiming(with(&LogicalDevice::Timing::pairingTimeoutMs, 20));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        // This spy starts before the pairing wait, unlike the one in
        // pairingEndsWhenThePartnerJoins: beginning to wait and running out of time give one
        // announcement between them.
        QSignalSpy details(m_logical.get(), &LogicalDevice::deviceDetailsChanged);
        m_logical->setWaitingForDevice();

        QTRY_VERIFY(m_logical->getDetails().value("is_incomplete").toBool());
        QVERIFY(!m_logical->getDetails().value("is_pairing").toBool());
        QCOMPARE(details.count(), 1);

        // A partner that comes after the time-out is still taken, and it clears the incomplete
        // mark.
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QVERIFY(!m_logical->getDetails().value("is_incomplete").toBool());
    }

    void moveTakesOverIdentityAndMembers()
    {
        useTiming(with(&LogicalDevice::Timing::pairingTimeoutMs, 20));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        // The new object is a local and goes at the end of the test, before cleanup deletes the
        // camera it now holds.
        LogicalDevice moved(std::move(*m_logical));

        QCOMPARE(moved.id(), QStringLiteral("01100000"));
        QCOMPARE(moved.serialNumber(), QStringLiteral("cam0001"));
        QCOMPARE(moved.pairingKeys(), (QStringList{"cam0001", "pair-key"}));
        QCOMPARE(moved.getPrimaryDevice(), device("camera"));
        // The source has to be left without identity, keys and members, or two logical devices
        // would claim the same camera.
        QCOMPARE(m_logical->id(), QString());
        QCOMPARE(m_logical->serialNumber(), QString());
        QVERIFY(m_logical->pairingKeys().isEmpty());
        QCOMPARE(m_logical->deviceCount(), 0);

        // The waits come along.
        QCOMPARE(moved.timing().pairingTimeoutMs, 20);
        // Only a short wait that came along makes this run out in time: pairingTimeoutMs was set
        // to 20 on the source, not on the new object.
        moved.setWaitingForDevice();
        QTRY_VERIFY(moved.getDetails().value("is_incomplete").toBool());
    }

    void restartLocks_data()
    {
        // locks is the number of locks the restart takes. forcedOpen tells whether the time-out
        // opens them while the members are still listed. A bar takes two because its camera goes
        // away with it.
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("restarting");
        QTest::addColumn<bool>("timeoutRestore");
        QTest::addColumn<int>("locks");
        QTest::addColumn<bool>("forcedOpen");

        const QStringList pair{"bar", "camera"};
        QTest::newRow("a bar locks its camera too") << pair << "bar" << true << 2 << true;
        QTest::newRow("a camera locks itself alone") << pair << "camera" << true << 1 << true;
        QTest::newRow("without a time-out the locks stay") << pair << "bar" << false << 2 << false;
        // With no partner left to use, opening the lock early gains nothing, so a lone camera that
        // is still listed stays locked past the 20 ms until it has come back.
        QTest::newRow("a lone camera waits for itself") << QStringList{"camera"} << "camera" << true << 1 << false;
    }

    void restartLocks()
    {
        QFETCH(QStringList, members);
        QFETCH(QString, restarting);
        QFETCH(bool, timeoutRestore);
        QFETCH(int, locks);
        QFETCH(bool, forcedOpen);

        useTiming(with(&LogicalDevice::Timing::restartUnlockMs, 20));
        for (const QString& kind : members)
            QVERIFY(m_logical->addMediaDevice(device(kind)));
        QSignalSpy locked(m_logical.get(), &LogicalDevice::lockChanged);
        QSignalSpy incremented(m_logical.get(), &LogicalDevice::lockIncremented);

        // The signal is emitted on the logical device's own thread, so the locks are already
        // counted when the next line runs.
        emit device(restarting)->deviceWillRestart(timeoutRestore);
        QCOMPARE(incremented.count(), locks);
        QVERIFY(m_logical->isLocked());
        if (forcedOpen) {
            QTRY_VERIFY(!m_logical->isLocked());
        } else {
            // Three times the restart's bound, so a forced unlock would have happened by now.
            QTest::qWait(60);
            QVERIFY(m_logical->isLocked());
            // The devices coming back release their locks.
            for (const QString& kind : members)
                comeBack(*m_logical, device(kind));
            QVERIFY(!m_logical->isLocked());
        }
        // lockChanged reports the first lock taken and the last one released, not the steps
        // between. A bar's restart raises lockIncremented twice, yet lockChanged comes once for
        // locked and once for unlocked.
        QCOMPARE(locked.count(), 2);
    }

    // A member whose restart, announced on another thread (its pool's), is heard here only after it has left is
    // locked for as the announcement would have locked it: the same locks, its place kept, and the late announcement
    // adds none. An update's restart (no time-out) is left to the update's own wait.
    void aRestartHeardAfterTheLeavingLocksAlike_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("restarting");
        QTest::addColumn<bool>("timeoutRestore");
        QTest::addColumn<int>("locks");

        const QStringList pair{"bar", "camera"};
        QTest::newRow("a bar locks its camera too") << pair << "bar" << true << 2;
        QTest::newRow("a camera locks itself alone") << pair << "camera" << true << 1;
        QTest::newRow("a lone camera") << QStringList{"camera"} << "camera" << true << 1;
        // Without a time-out the leaving itself takes no lock and nothing is awaited, because no
        // update session is running here to wait for the bar.
        QTest::newRow("an update's restart") << pair << "bar" << false << 0;
    }

    void aRestartHeardAfterTheLeavingLocksAlike()
    {
        QFETCH(QStringList, members);
        QFETCH(QString, restarting);
        QFETCH(bool, timeoutRestore);
        QFETCH(int, locks);

        useTiming(with(&LogicalDevice::Timing::restartUnlockMs, 20));
        for (const QString& kind : members)
            QVERIFY(m_logical->addMediaDevice(device(kind)));
        QSignalSpy incremented(m_logical.get(), &LogicalDevice::lockIncremented);

        // The emitting thread is joined, but its signal is only posted to this thread, which has
        // not processed events since. This fixes the order under test: the leaving is handled
        // before the announcement.
        std::thread([this, restarting, timeoutRestore] { emit device(restarting)->deviceWillRestart(timeoutRestore); })
            .join();
        QVERIFY(m_logical->removeMediaDevice(device(restarting)->id()));
        // Checked before the posted events are delivered, so these locks can only come from the
        // removal, which has to know of the restart already.
        QCOMPARE(incremented.count(), locks);
        QCOMPARE(m_logical->awaitsAnyMember(), locks > 0);
        // Delivers the late announcement. The same count afterwards shows that it was recognised
        // as already dealt with.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(incremented.count(), locks);
        // The rest leave with it; the restart's bound ends the locks.
        for (const QString& kind : members) {
            if (kind != restarting)
                QVERIFY(m_logical->removeMediaDevice(device(kind)->id()));
        }
        QTRY_VERIFY(!m_logical->isLocked());
    }

    // A lone camera that left for its restart and has not come back lets the lock go, whether it left within the
    // time or was still listed when the time ran out (its leaving seen late): its empty logical device is not kept
    // for good.
    void aLoneCameraThatLeftIsLetGo_data()
    {
        QTest::addColumn<int>("leavesAfterMs");
        // With 0 the camera leaves before the 20 ms are up. With 60 the time-out has already
        // passed over a camera still listed, and the lock has to be let go by a later run.
        QTest::newRow("left within the time") << 0;
        QTest::newRow("still listed when the time ran out") << 60;
    }

    void aLoneCameraThatLeftIsLetGo()
    {
        QFETCH(int, leavesAfterMs);
        useTiming(with(&LogicalDevice::Timing::restartUnlockMs, 20));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        QSignalSpy locked(m_logical.get(), &LogicalDevice::lockChanged);
        emit device("camera")->deviceWillRestart(true);
        QVERIFY(m_logical->isLocked());
        QTest::qWait(leavesAfterMs);
        // Holds in both rows. In the second one it shows that the time-out alone does not open the
        // lock of a lone camera that is still a member.
        QVERIFY(m_logical->isLocked());
        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        QTRY_VERIFY(!m_logical->isLocked());
        QCOMPARE(locked.count(), 2);
    }

    // The restart's bound tells which member did not come back, before the lock it held is forced open: a lone
    // camera gone, a bar's camera part gone beside its bar. One that came back, or never left, is not told.
    void aRestartNotBackIsTold_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("leaving");   // the member that restarts and leaves the bus
        QTest::addColumn<bool>("comesBack");
        // The order in this list matters: the id has to come before "unlocked", so that a listener
        // knows who is missing when the device becomes usable.
        QTest::addColumn<QStringList>("told"); // memberNotBack's ids, then the lock's end

        QTest::newRow("a lone camera stays away") << QStringList{"camera"} << "camera" << false
                                                  << QStringList{kCameraId, "unlocked"};
        QTest::newRow("a bar's camera stays away") << QStringList{"bar", "camera"} << "camera" << false
                                                   << QStringList{kCameraId, "unlocked"};
        QTest::newRow("a lone camera comes back") << QStringList{"camera"} << "camera" << true
                                                  << QStringList{"unlocked"};
        // An empty leaving means the camera announces its restart but stays a member, so the bound
        // opens the lock without naming anyone.
        QTest::newRow("a camera that stays listed") << QStringList{"bar", "camera"} << "" << false
                                                    << QStringList{"unlocked"};
    }

    void aRestartNotBackIsTold()
    {
        QFETCH(QStringList, members);
        QFETCH(QString, leaving);
        QFETCH(bool, comesBack);
        QFETCH(QStringList, told);

        useTiming(with(&LogicalDevice::Timing::restartUnlockMs, 20));
        for (const QString& kind : members)
            QVERIFY(m_logical->addMediaDevice(device(kind)));
        QStringList events;
        connect(m_logical.get(), &LogicalDevice::memberNotBack, this,
                [&events](const QString& id) { events.append(id); });
        // Locking is left out of the list, as the rows describe how the wait ends and not how it
        // begins.
        connect(m_logical.get(), &LogicalDevice::lockChanged, this, [&events](bool locked) {
            if (!locked)
                events.append(QStringLiteral("unlocked"));
        });
        emit device("camera")->deviceWillRestart(true);
        QVERIFY(m_logical->isLocked());
        if (!leaving.isEmpty()) {
            // Removal and return follow each other at once, well within the 20 ms. In the row
            // where the camera comes back, its return ends the lock and the bound must not report
            // it missing afterwards.
            QVERIFY(m_logical->removeMediaDevice(device(leaving)->id()));
            if (comesBack)
                QVERIFY(m_logical->addMediaDevice(device(leaving)));
        }
        QTRY_VERIFY(!m_logical->isLocked());
        QTest::qWait(60); // a later unlocker's run would tell more
        QCOMPARE(events, told);
    }

    // A member that leaves while its logical device is locked is awaited back: while no member is left, the logical
    // device admits that device alone (here by its place and its product's bar family; the registry's tests match by
    // serial number too). A member back, or one that left unlocked, leaves nothing awaited.
    void aKeptPlaceAdmitsItsDeviceAlone_data()
    {
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("the device itself") << kCameraId << true;
        QTest::newRow("its place, a product of its family") << "2e7e:407a-01100000" << true;
        QTest::newRow("its place, a product of another family") << "2e7e:4064-01100000" << false;
        QTest::newRow("its place, a camera of no bar") << "2e7e:407b-01100000" << false;
        QTest::newRow("another place") << kSecondCameraId << false;
    }

    void aKeptPlaceAdmitsItsDeviceAlone()
    {
        QFETCH(QString, arriving);
        QFETCH(bool, admitted);
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        // False means no time-out, so the lock cannot run out between the checks that follow.
        emit device("camera")->deviceWillRestart(false);
        // With a member, pairing decides.
        QVERIFY(m_logical->admits(kSecondBarId, QString()));
        QVERIFY(!m_logical->awaitsMembers());

        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        QVERIFY(m_logical->awaitsMembers());
        // The serial number passed belongs to none of the devices here, so only the place and the
        // product in the id can speak for a newcomer. 2e7e:4064-01100000 has the right place and
        // is still refused.
        QCOMPARE(m_logical->admits(arriving, QStringLiteral("other0001")), admitted);

        // The return releases the lock. When the camera is then removed a second time nothing is
        // locked, so the empty logical device keeps no place and admits even an unrelated bar.
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        QVERIFY(!m_logical->isLocked());
        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        QVERIFY(!m_logical->awaitsMembers());
        QVERIFY(m_logical->admits(kSecondBarId, QString()));
    }

    // A place given up (another device took it on the bus) ends its wait as its bound would: an update waiting for
    // the device fails, the locks go, and nothing is awaited any more.
    void aPlaceGivenUpEndsItsWait_data()
    {
        // The two rows differ in what waits for the camera: the update session, or the bound of
        // the restart alone.
        QTest::addColumn<bool>("updating");
        QTest::newRow("during an update") << true;
        QTest::newRow("after a setting's restart") << false;
    }

    void aPlaceGivenUpEndsItsWait()
    {
        QFETCH(bool, updating);
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        SessionLog log(*m_logical);
        if (updating)
            m_logical->startFirmwareUpgradeSession();
        // The argument is the reverse of updating: an update's restart carries no time-out because
        // the session has its own wait, while a setting's restart does.
        emit device("camera")->deviceWillRestart(!updating);
        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        // Made after the lock was taken, so the single change counted is the unlocking.
        QSignalSpy locked(m_logical.get(), &LogicalDevice::lockChanged);

        m_logical->stopAwaitingMembers();
        QVERIFY(!m_logical->isLocked());
        QCOMPARE(locked.count(), 1);
        QVERIFY(!m_logical->awaitsMembers());
        QVERIFY(m_logical->admits(kSecondCameraId, QString()));
        // In the update row the session fails with the text for a camera that stayed away, just as
        // if its bound had run out. Without a session there is nothing to report.
        QCOMPARE(log.events, updating ? QStringList{"state 2"} + kCameraTimedOut : QStringList());
    }

    void lockCountHasACeiling()
    {
        QSignalSpy locked(m_logical.get(), &LogicalDevice::lockChanged);
        QSignalSpy incremented(m_logical.get(), &LogicalDevice::lockIncremented);
        QSignalSpy decremented(m_logical.get(), &LogicalDevice::lockDecremented);

        // Three ids ask for a lock and two get one. None of them is a member, so locks are kept by
        // id and not by membership.
        for (const QString& id : {kCameraId, kBarId, kSecondBarId})
            m_logical->lock(id, 0);
        QCOMPARE(incremented.count(), 2);
        // Only the locks taken are given back: the third, over the ceiling, was never taken; a second unlock of the
        // camera gives nothing back.
        for (const QString& id : {kCameraId, kCameraId, kBarId, kSecondBarId})
            m_logical->unlock(id);
        QCOMPARE(decremented.count(), 2);
        // Two locks and two releases still make two changes in total, on at the first lock and off
        // at the last release.
        QCOMPARE(locked.count(), 2);
        QCOMPARE(locked.at(0).at(0).toBool(), true);
        QCOMPARE(locked.at(1).at(0).toBool(), false);
    }

    // Devices at one location share one unlocker: it forces a single unlock.
    void oneUnlockerPerLocation()
    {
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        m_logical->lock(kCameraId, 20);
        // Another product at the camera's place. Both locks are taken, but the second finds an
        // unlocker already there for 01100000.
        m_logical->lock(QStringLiteral("2e7e:9999-01100000"), 20);
        QSignalSpy decremented(m_logical.get(), &LogicalDevice::lockDecremented);

        QTRY_COMPARE(decremented.count(), 1);
        // Leaves time for a second unlocker to show itself. One forced unlock against two locks
        // keeps the device locked.
        QTest::qWait(60);
        QCOMPARE(decremented.count(), 1);
        QVERIFY(m_logical->isLocked());
    }

    void unlockCallbackRunsOncePerArming()
    {
        int first = 0;
        int second = 0;
        // Setting a callback replaces the one before, along with its count. Of the three unlocks
        // the first one fires second, and the other two find nothing armed. Had the first callback
        // stayed, the second unlock would have run it.
        m_logical->setUnlockCallback(2, [&] { ++first; });
        m_logical->setUnlockCallback(1, [&] { ++second; });
        countedUnlocks(*m_logical, 3);
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
    }

    // A device that has left does not lock its former partner when it restarts.
    void aRemovedMemberCannotLockItsPartner()
    {
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        // Ids are compared with case: the upper-case form names no member and removes nothing.
        QVERIFY(!m_logical->removeMediaDevice(kCameraId.toUpper()));
        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        QSignalSpy details(m_logical.get(), &LogicalDevice::deviceDetailsChanged);
        QSignalSpy incremented(m_logical.get(), &LogicalDevice::lockIncremented);

        // A former member's signals must no longer reach this logical device, neither the restart
        // nor the details.
        emit device("camera")->deviceWillRestart(true);
        emit device("camera")->detailsChanged();
        QCOMPARE(incremented.count(), 0);
        QCOMPARE(details.count(), 0);
        QVERIFY(!m_logical->isLocked());

        emit device("bar")->deviceWillRestart(true);
        // One lock and not two: a bar that restarts with its camera listed would have locked both.
        QCOMPARE(incremented.count(), 1);
    }

    void membersFollowTheUpgradeStateOfTheirLogicalDevice()
    {
        // A logical device of its own, because the test deletes it halfway while the two members
        // live on.
        auto logical = std::make_unique<LogicalDevice>(QStringLiteral("01200000"), QString(), QStringList{});
        TestDevice primary(kBarId, *m_usb);
        TestDevice secondary(kCameraId, *m_usb);
        // Set before there is a member, so that the joining has a state to bring back to None.
        // Both joinings together announce that once.
        logical->setFwUpgradeState(UpgradeState::Uploading);
        QSignalSpy states(logical.get(), &LogicalDevice::fwUpgradeStateChanged);

        QVERIFY(logical->addMediaDevice(&primary));
        QVERIFY(logical->addMediaDevice(&secondary));
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.at(0).at(0).value<UpgradeState>(), UpgradeState::None);
        logical->setFwUpgradeState(UpgradeState::Uploading);
        // The upgrade state reaches the primary member alone. Its cancelling clears its own mark
        // again.
        QVERIFY(primary.upgradeActive());
        QVERIFY(!secondary.upgradeActive());
        primary.cancelFwUpgrade();
        QVERIFY(!primary.upgradeActive());

        // The link reads as empty once the logical device is gone.
        logical.reset();
        QCOMPARE(primary.getLogicalDevice(), nullptr);
        // Cancelling with no logical device behind the member has to be harmless, as a job may
        // still ask for it after the deletion.
        primary.cancelFwUpgrade();
    }

    void detailsMaps()
    {
        const emu::PluggedDevice barUsb = m_usb->plug(barSpec(QStringLiteral("2")));
        const emu::PluggedDevice cameraUsb = m_usb->plugCamera();
        TestDevice bar(barUsb.deviceId(), *m_usb);
        // The firmware details are supplied by this function in place of a real query, and they
        // must be set before getDetails asks for them.
        bar.readFwInfo = [] { return QVariantMap{{"fw_version", "2.0.1"}, {"git_sha", "0a1b2c3d"}}; };
        QJsonObject barRecord = hidRecord(barUsb, 0);
        barRecord.insert("name", "Bar");
        // The speeds are made to differ, 1 here and 0 on the camera's video record, so the merged
        // map shows which member its value came from.
        barRecord.insert("usb_speed", 1);
        QVERIFY(bar.addInterface(InterfaceType::HID, barRecord));
        QVERIFY(bar.addInterface(InterfaceType::UAC, record(barUsb.uvcPath, 1)));
        TestDevice camera(cameraUsb.deviceId(), *m_usb);
        camera.readFwInfo = [] { return QVariantMap{{"machine_type", 3}, {"fw_version", "1.5.0"}}; };
        QJsonObject cameraRecord = hidRecord(cameraUsb, 0);
        cameraRecord.insert("name", "Camera");
        cameraRecord.insert("serial_number", "CAM0001");
        QVERIFY(camera.addInterface(InterfaceType::HID, cameraRecord));
        QJsonObject videoRecord = record(cameraUsb.uvcPath, 2);
        videoRecord.insert("usb_speed", 0);
        QVERIFY(camera.addInterface(InterfaceType::UVC, videoRecord));
        // The details are asked for once and the jobs waited for, so the maps compared below are
        // complete and do not change between two calls.
        for (TestDevice* member : {&bar, &camera}) {
            member->getDetails();
            QVERIFY(member->finishJobs());
        }

        const QStringList flags{"is_incomplete", "is_pairing"};
        // keys() of a QVariantMap comes sorted, and flags is written in that order. With no member
        // these two flags are all there is.
        QCOMPARE(m_logical->getDetails().keys(), flags);

        QVERIFY(m_logical->addMediaDevice(&bar));
        // The bar's own map is the base of the expectation: a lone member's details are passed on
        // unchanged, with the flags and product rules added.
        QVariantMap lone = bar.getDetails();
        lone.insert("is_pairing", false);
        lone.insert("is_incomplete", false);
        // A product no rule names.
        for (const char* rule : {"audio_only_bar", "bar_product", "fixed_audio_source", "people_count_model",
                                 "bin_firmware_only"})
            lone.insert(rule, false);
        QCOMPARE(m_logical->getDetails(), lone);
        QCOMPARE(m_logical->name(), QStringLiteral("Bar"));

        QVERIFY(m_logical->addMediaDevice(&camera));
        const QVariantMap pair = m_logical->getDetails();
        // In a pair the identity, name and firmware details are the bar's, and the camera's own
        // stand under attached_. The video path, serial number and speed are taken from the
        // camera: usb_speed reads 0, not the bar's 1.
        QCOMPARE(pair.value("id").toString(), bar.id());
        QCOMPARE(pair.value("name").toString(), QStringLiteral("Bar"));
        QCOMPARE(pair.value("fw_info"), lone.value("fw_info"));
        QCOMPARE(pair.value("attached_id").toString(), camera.id());
        QCOMPARE(pair.value("attached_name").toString(), QStringLiteral("Camera"));
        QCOMPARE(pair.value("attached_fw_info").toMap().value("fw_version").toString(), QStringLiteral("1.5.0"));
        QCOMPARE(pair.value("uvc_path").toString(), cameraUsb.uvcPath);
        QCOMPARE(pair.value("serial_number").toString(), QStringLiteral("CAM0001"));
        QCOMPARE(pair.value("usb_speed").toInt(), 0);
        QStringList caps = pair.value("caps").toStringList();
        // Sorted because the order in which the two members' abilities are merged is of no concern
        // here.
        caps.sort();
        QCOMPARE(caps, (QStringList{"fw_upgrade", "hid", "uac", "uvc"}));

        QVERIFY(m_logical->removeMediaDevice(bar.id()));
        QVERIFY(m_logical->removeMediaDevice(camera.id()));
        QCOMPARE(m_logical->getDetails().keys(), flags);
        // The name outlasts the members: it still reads "Bar" after the bar left first and the
        // camera second, while the details are back to the bare flags.
        QCOMPARE(m_logical->name(), QStringLiteral("Bar"));
    }

    void upgradeStateProgress_data()
    {
        QTest::addColumn<int>("state");
        // The progress values that entering the state announces, in order. An empty list means
        // that the progress is left as it was.
        QTest::addColumn<QList<int>>("progress");
        QTest::newRow("Pending") << int(UpgradeState::Pending) << QList<int>{};
        QTest::newRow("VerifyingArchive") << int(UpgradeState::VerifyingArchive) << QList<int>{-1};
        QTest::newRow("StartingDFUMode") << int(UpgradeState::StartingDFUMode) << QList<int>{-1};
        QTest::newRow("Uploading") << int(UpgradeState::Uploading) << QList<int>{0};
        QTest::newRow("Installing") << int(UpgradeState::Installing) << QList<int>{};
        QTest::newRow("Blackboxed") << int(UpgradeState::Blackboxed) << QList<int>{-1};
        QTest::newRow("Done") << int(UpgradeState::Done) << QList<int>{};
    }

    void upgradeStateProgress()
    {
        QFETCH(int, state);
        QFETCH(QList<int>, progress);
        QSignalSpy states(m_logical.get(), &LogicalDevice::fwUpgradeStateChanged);
        QSignalSpy progressed(m_logical.get(), &LogicalDevice::fwUpgradeProgressChanged);

        m_logical->setFwUpgradeState(UpgradeState(state));
        // The same state a second time must pass unnoticed. Without that, Uploading would send the
        // progress back to 0 in the middle of an upload.
        m_logical->setFwUpgradeState(UpgradeState(state));
        QCOMPARE(states.count(), 1);
        QList<int> announced;
        for (const QList<QVariant>& arguments : progressed)
            announced.append(arguments.at(0).toInt());
        QCOMPARE(announced, progress);
    }

    void aLoneCameraSessionCompletesWhenItIsBack()
    {
        CompositeDevice* camera = device("camera");
        QVERIFY(m_logical->addMediaDevice(camera));
        SessionLog log(*m_logical);

        m_logical->startFirmwareUpgradeSession();
        // A second start joins the session already running: "state 2" is logged once.
        m_logical->startFirmwareUpgradeSession();
        QCOMPARE(log.events, QStringList{"state 2"});
        emit camera->deviceWillRestart(false);
        comeBack(*m_logical, camera);
        // Compared without waiting, since the session completes within the call that adds the
        // camera back.
        QCOMPARE(log.events, QStringList{"state 2"} + kCompleted);
    }

    void aCameraGoneBeforeItsRestartIsAwaitedWithinTheBound_data()
    {
        QTest::addColumn<bool>("inBar");
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<QStringList>("ending");
        // A camera behind a bar is described by its bar's name, as that is the device its user
        // knows. The lone camera has no such name to go by and is called "the camera".
        const QString barCamera = QStringLiteral("error A device failed to connect after upgrade.\nThe camera of Sorel "
                                                 "QTX 2800 did not come back after the update.");
        QTest::newRow("a camera, away") << false << false << kCameraTimedOut;
        QTest::newRow("a camera, back") << false << true << kCompleted;
        QTest::newRow("a bar's camera, away") << true << false << QStringList{"state 0", barCamera, "failed"};
        QTest::newRow("a bar's camera, back") << true << true << kCompleted;
    }

    // A camera that leaves once it holds its whole image, before its restart is announced (unplugged at the very
    // end of its install), is awaited as a restarting camera is: its place kept, and within the camera's bound; then
    // named, with what to do.
    void aCameraGoneBeforeItsRestartIsAwaitedWithinTheBound()
    {
        QFETCH(bool, inBar);
        QFETCH(bool, comesBack);
        QFETCH(QStringList, ending);
        // Only the camera's return is shortened, so a failure within this test can come from that
        // wait and not from the install's, which keeps its default.
        useTiming(with(&LogicalDevice::Timing::cameraReturnMs, 40));
        CompositeDevice* camera = device("camera");
        if (inBar) {
            device("bar")->setName(QStringLiteral("Sorel QTX 2800"));
            QVERIFY(m_logical->addMediaDevice(device("bar")));
        }
        QVERIFY(m_logical->addMediaDevice(camera));
        SessionLog log(*m_logical);

        m_logical->startFirmwareUpgradeSession(1);
        m_logical->setFwUpgradeState(UpgradeState::Uploading);
        m_logical->setFwUpgradeState(UpgradeState::Installing);
        m_logical->setFwUpgradeState(UpgradeState::Done);
        // The install's end is no completion: that comes once the camera is back.
        m_logical->announceFwImageInstalled();
        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        // Kept for it alone, as for a restart.
        QVERIFY(m_logical->isLocked());
        QVERIFY(m_logical->admits(kCameraId, camera->serialNumber()));
        QCOMPARE(log.events, (QStringList{"state 2", "installed"}));
        if (comesBack)
            QVERIFY(m_logical->addMediaDevice(camera));
        QTRY_COMPARE(log.events, (QStringList{"state 2", "installed"} + ending));
        QVERIFY(!m_logical->isLocked());
        // Twice the 40 ms bound. A wait that went on after the camera's return, or that ran out
        // twice, would add entries to the log by now.
        QTest::qWait(80);
        QCOMPARE(log.events, (QStringList{"state 2", "installed"} + ending));
    }

    // A bar's camera restarts after its install; its bar leaves meanwhile (moved to another port) and comes back
    // first: the bar's return is not the camera's, and the session completes only once the camera is back, or fails
    // naming it.
    void aBarBackFirstIsNotItsCameraBack_data()
    {
        QTest::addColumn<bool>("cameraBack");
        QTest::newRow("the camera comes back after") << true;
        QTest::newRow("the camera stays away") << false;
    }

    void aBarBackFirstIsNotItsCameraBack()
    {
        QFETCH(bool, cameraBack);
        useTiming(with(&LogicalDevice::Timing::cameraReturnMs, 40));
        CompositeDevice* bar = device("bar");
        CompositeDevice* camera = device("camera");
        bar->setName(QStringLiteral("Sorel QTX 2800"));
        QVERIFY(m_logical->addMediaDevice(bar));
        QVERIFY(m_logical->addMediaDevice(camera));
        SessionLog log(*m_logical);

        m_logical->startFirmwareUpgradeSession(1);
        m_logical->setFwUpgradeState(UpgradeState::Uploading);
        m_logical->setFwUpgradeState(UpgradeState::Done);
        m_logical->announceFwImageInstalled();
        // The camera's restart locks itself alone, so the session now waits for this one device.
        emit camera->deviceWillRestart(false);
        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        // The bar leaves and returns while the camera is away. A session that counted any return
        // would complete here, with the camera still missing.
        comeBack(*m_logical, bar);
        QCOMPARE(log.events, (QStringList{"state 2", "installed"}));
        QVERIFY(m_logical->isLocked());
        if (cameraBack) {
            QVERIFY(m_logical->addMediaDevice(camera));
            // The camera's joining completes the session at once, so no waiting is needed in this
            // branch, whereas the other one has to sit out the bound.
            QCOMPARE(log.events, (QStringList{"state 2", "installed"} + kCompleted));
        } else {
            QTRY_COMPARE(log.events, (QStringList{"state 2", "installed", "state 0",
                                                  "error A device failed to connect after upgrade.\nThe camera of "
                                                  "Sorel QTX 2800 did not come back after the update.",
                                                  "failed"}));
        }
        QVERIFY(!m_logical->isLocked());
    }

    void aBarSessionTimesOutWhileInstalling()
    {
        useTiming(with(&LogicalDevice::Timing::installTimeoutMs, 30));
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        SessionLog log(*m_logical);

        m_logical->startFirmwareUpgradeSession();
        m_logical->setFwUpgradeState(UpgradeState::Uploading);
        m_logical->setFwUpgradeState(UpgradeState::Blackboxed);
        // One unlock short of the three that complete a bar's session, so the install's time-out
        // decides.
        countedUnlocks(*m_logical, 2);
        QTRY_COMPARE(log.events, QStringList{"state 2"} + kTimedOut);

        // Brings the total to three after the failure. A count still armed from the failed session
        // would now report completion as well.
        countedUnlocks(*m_logical, 1);
        QTest::qWait(60);
        QCOMPARE(log.events, QStringList{"state 2"} + kTimedOut);
    }

    // A bar's way through its bootloader restarts it and its camera: what has not come back when the install's
    // wait is over is named, with what to do, and the device is unlocked, usable with what is back.
    void aBarSessionNamesWhatDidNotComeBack_data()
    {
        QTest::addColumn<QStringList>("back");
        // When both are missing only the bar is named: its camera cannot be expected back without
        // it.
        QTest::addColumn<QString>("told");
        QTest::newRow("the camera") << QStringList{"bar"}
                                    << "The camera of Sorel QTX 2800 did not come back after the update.";
        QTest::newRow("the bar") << QStringList{"camera"} << "Sorel QTX 2800 did not come back after the update.";
        QTest::newRow("both") << QStringList{} << "Sorel QTX 2800 did not come back after the update.";
    }

    void aBarSessionNamesWhatDidNotComeBack()
    {
        QFETCH(QStringList, back);
        QFETCH(QString, told);
        useTiming(with(&LogicalDevice::Timing::installTimeoutMs, 30));
        device("bar")->setName(QStringLiteral("Sorel QTX 2800"));
        // The camera gets a name of its own to show that the message does not use it and speaks of
        // the bar's camera.
        device("camera")->setName(QStringLiteral("Sorel QTX 2800 Camera"));
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        SessionLog log(*m_logical);

        m_logical->startFirmwareUpgradeSession();
        // Locks the bar and its camera both, before either one leaves.
        emit device("bar")->deviceWillRestart(false);
        QVERIFY(m_logical->removeMediaDevice(kCameraId));
        QVERIFY(m_logical->removeMediaDevice(kBarId));
        // Whatever returns is back before the install state is set below, so the wait ends with
        // the list of the missing already final.
        for (const QString& member : back)
            QVERIFY(m_logical->addMediaDevice(device(member)));
        m_logical->setFwUpgradeState(UpgradeState::Blackboxed);

        QTRY_COMPARE(log.events, (QStringList{"state 2", "state 0",
                                              "error A device failed to connect after upgrade.\n" + told, "failed"}));
        // The failure also releases the lock of a device that is still away, so the rest can be
        // used.
        QVERIFY(!m_logical->isLocked());
    }

    // The install timer of a failed session stays with that session.
    void aFailedSessionDoesNotReachTheNextOne()
    {
        useTiming(with(&LogicalDevice::Timing::installTimeoutMs, 40));
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        SessionLog log(*m_logical);

        m_logical->startFirmwareUpgradeSession();
        // Puts the session into its install phase, so a 40 ms wait is pending when the error
        // comes.
        m_logical->setFwUpgradeState(UpgradeState::Blackboxed);
        m_logical->setFwUpgradeError(QStringLiteral("Upload failed"));
        // Resetting the state after the error adds no second ending: the log holds one "failed".
        m_logical->setFwUpgradeState(UpgradeState::None);
        const QStringList failed{"state 2", "state 0", "error Upload failed", "failed"};
        QCOMPARE(log.events, failed);

        m_logical->startFirmwareUpgradeSession();
        // More than twice the first session's wait. If its timer were still alive it would fail
        // the second session in this time.
        QTest::qWait(100);
        QCOMPARE(log.events, failed + QStringList{"state 2"});
        // The count starts afresh with the new session, and three unlocks complete it.
        countedUnlocks(*m_logical, 3);
        QCOMPARE(log.events, failed + QStringList{"state 2"} + kCompleted);
    }

    // An updater works on its own thread; the session and its timers are
    // handled on the logical device's thread. An upload error ends the session
    // and releases the locks of devices that will not restart from it: the
    // logical device is usable again at once, and a later return of a device
    // unlocks nothing more.
    void aFailedUpgradeLeavesTheDeviceUsable_data()
    {
        QTest::addColumn<bool>("restartFirst"); // the bar announced its restart before the session began
        QTest::newRow("restart during the session") << false;
        QTest::newRow("restart before the session") << true;
    }

    void aFailedUpgradeLeavesTheDeviceUsable()
    {
        QFETCH(bool, restartFirst);
        // Qt warns when a timer is started or stopped from a thread other than its object's. Any
        // such warning fails the test, which makes sure that the updater's calls are carried over
        // to the right thread.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("[Tt]imers cannot")));
        QVERIFY(m_logical->addMediaDevice(device("bar")));
        QVERIFY(m_logical->addMediaDevice(device("camera")));
        if (restartFirst)
            emit device("bar")->deviceWillRestart(true);
        // Made after the early restart. In that row the locking has already happened and only the
        // unlocking is counted, which explains the 1 against 2 below.
        QSignalSpy locked(m_logical.get(), &LogicalDevice::lockChanged);
        SessionLog log(*m_logical);

        std::thread updater([this, restartFirst] {
            m_logical->startFirmwareUpgradeSession();
            if (!restartFirst)
                emit device("bar")->deviceWillRestart(true);
            m_logical->setFwUpgradeState(UpgradeState::Uploading);
            m_logical->setFwUpgradeError(QStringLiteral("Upload failed"));
        });
        // The updater has finished here, but its calls are still queued for this thread. They take
        // effect while QTRY_COMPARE processes events.
        updater.join();

        QTRY_COMPARE(log.events, (QStringList{"state 2", "state 0", "error Upload failed", "failed"}));
        QVERIFY(!m_logical->isLocked());
        QCOMPARE(locked.count(), restartFirst ? 1 : 2);
        QCOMPARE(locked.last().at(0).toBool(), false);

        QSignalSpy decremented(m_logical.get(), &LogicalDevice::lockDecremented);
        comeBack(*m_logical, device("camera"));
        comeBack(*m_logical, device("bar"));
        // The error already gave the locks back. A return that released once more would take away
        // a lock someone else holds.
        QCOMPARE(decremented.count(), 0);
        QVERIFY(!m_logical->isLocked());
    }

    // A job of its pool that does not end within the destruction's wait keeps its pool and thread; the logical
    // device goes all the same, and the job, which reaches it only through holds, finds it gone.
    void aJobThatOutlivesTheDestructionKeepsItsPool()
    {
        LogicalDevice::Timing timing;
        // Kept short because the job below is meant to outlast it.
        timing.jobStopWaitMs = 10;
        auto logical = std::make_unique<LogicalDevice>(QStringLiteral("01100000"), QString(), QStringList{}, nullptr,
                                                       timing);
        QSemaphore running;
        QSemaphore release;
        std::atomic<bool> ended{false};
        // Starts as true, so the final check passes only if the job itself tried to get a hold and
        // failed.
        std::atomic<bool> heldAfterwards{true};
        // The job takes a liveness reference and no pointer to the device, and so can ask whether
        // the device is still there after it has gone.
        logical->execute([life = logical->livenessRef(), &running, &release, &ended, &heldAfterwards] {
            running.release();
            // Bounded, so that a test that fails before the release does not leave the thread
            // blocked for good.
            release.tryAcquire(1, norvatest::kEventWaitMs);
            heldAfterwards = bool(life.tryHold());
            ended = true;
        });
        // Makes sure that the job is running before the deletion begins. A job still queued would
        // not test the wait.
        running.acquire();

        logical.reset();
        QVERIFY(!ended);
        release.release();
        // The job writes to locals of this test, so the test may not return before it is done.
        // ended is set last, after heldAfterwards has its value.
        QVERIFY(waitUntil([&] { return ended.load(); }));
        QVERIFY(!heldAfterwards);
    }

private:
    // The logical device of the tests, made afresh with these waits.
    void useTiming(const LogicalDevice::Timing& timing)
    {
        // The assignment destroys the logical device from before, so this has to come ahead of
        // adding members, spies or connections. The place, serial number and keys given here are
        // the ones moveTakesOverIdentityAndMembers checks.
        m_logical = std::make_unique<LogicalDevice>(QStringLiteral("01100000"), QStringLiteral("cam0001"),
                                                    QStringList{"cam0001", "pair-key"}, nullptr, timing);
    }

    // Changes one wait, chosen by a pointer to its field, and leaves the others at their defaults:
    // with(&Timing::pairingTimeoutMs, 20) shortens the pairing alone.
    static LogicalDevice::Timing with(int LogicalDevice::Timing::*wait, int ms)
    {
        LogicalDevice::Timing timing;
        timing.*wait = ms;
        return timing;
    }

    CompositeDevice* device(const QString& kind) const
    {
        // Looked up with find, so an unknown kind gives null and adds no empty entry. m_devices
        // keeps ownership of what is returned.
        const auto found = m_devices.find(kind);
        return found == m_devices.end() ? nullptr : found->second.get();
    }

    // Declared in the order of dependence. Members are destroyed in reverse, so even without
    // cleanup the logical device goes before its members, and they before the bus.
    std::unique_ptr<EmulatedUsb> m_usb;
    std::map<QString, std::unique_ptr<CompositeDevice>> m_devices;
    std::unique_ptr<LogicalDevice> m_logical;
};

// The class with Q_OBJECT is declared in a source file, so the output of moc has to be included
// below it.
NORVA_TEST_GUILESS_MAIN(TestLogicalDevice)
#include "tst_logicaldevice.moc"
