// The bar's fixed command set, its retrying request, the commands it hands to
// its paired camera and its settings schema detection, against the emulated bar.
#include "barfixture.h"
#include "testmain.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

using bartest::BarSetup;
using emu::EmulatedBar;

namespace {

// Test bytes are written as hex text, so "2101" gives the two bytes 21 01. QByteArray::fromHex
// skips characters that are not hex digits, so a typo shortens the result without an error.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Opened once by one thread, waited for by another (the tests' bound for an event at the most).
class Gate
{
public:
    // The flag stays set, so a waitOpen() that begins after open() returns at once.
    void open()
    {
        {
            // The flag changes under the mutex, so a waiter that has just found it false cannot
            // miss the notification before it sleeps.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

    // Gives false when the time runs out first. The predicate covers both a gate opened earlier
    // and a spurious wakeup.
    bool waitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_opened.wait_for(lock, std::chrono::milliseconds(norvatest::kEventWaitMs), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// Runs `call` on a worker thread, as the bar's HID pool would, while this
// thread keeps delivering the logical device's signals.
template <typename Call>
auto offThread(Call call)
{
    // Value-initialised here and assigned by the worker, so the call must return a type that is
    // default-constructible and not void.
    decltype(call()) result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = call();
        // Set after the result is stored, so the waiting thread cannot leave its loop before the
        // result is there.
        done = true;
    });
    // A plain join would stop this thread's event loop. Queued calls and the fixture's restart
    // timer run on that loop, and a call that waits for them would not get its answer in time.
    while (!done)
        QTest::qWait(5);
    worker.join();
    return result;
}

} // namespace

// Each test builds its own BarSetup, so the written reports, cached values and faults of one test
// do not reach the next. Expected traffic is compared as raw bytes of the bar's interfaces, or as
// group and code pairs for the camera.
class TestBarDevice : public QObject
{
    Q_OBJECT

private slots:
    void freshBarHasItsRolesAndNothingElse()
    {
        BarSetup setup;
        BarDevice& bar = *setup.device;
        QCOMPARE(bar.getHidInterface(usb::hid::Command).usagePage, EmulatedBar::CommandPage);
        QCOMPARE(bar.getHidInterface(usb::hid::Auxiliary).usagePage, EmulatedBar::AuxiliaryPage);
        QCOMPARE(bar.getHidInterface(usb::hid::Settings).usagePage, EmulatedBar::SettingsPage);
        // An empty path is how a role without an interface shows: the emulated bar's records fill
        // the other three roles but not this one.
        QVERIFY(bar.getHidInterface(usb::hid::FirmwareData).path.isEmpty());
        QVERIFY(bar.hidSettings().isEmpty());
        QVERIFY(bar.getSchemaVersion().isEmpty());
        QVERIFY(bar.supportsPeopleCount());
        QVERIFY(!bar.getCameraFencing());
    }

    // Profiles 0 and 3 restart from the profiles tried here, 1 to 2 restarts just with auto-update
    // off, and the unchanged or out-of-range values 1, 4 and -1 do not restart.
    void restartRule_data()
    {
        QTest::addColumn<int>("cachedProfile");
        QTest::addColumn<int>("autoUpdate");
        QTest::addColumn<int>("newProfile");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("1 to 2, auto-update off") << 1 << 0 << 2 << true;
        QTest::newRow("1 to 2, auto-update on") << 1 << 1 << 2 << false;
        QTest::newRow("1 to 1") << 1 << 0 << 1 << false;
        QTest::newRow("1 to 0") << 1 << 0 << 0 << true;
        QTest::newRow("1 to 3") << 1 << 1 << 3 << true;
        QTest::newRow("3 to 1") << 3 << 1 << 1 << true;
        QTest::newRow("2 to 1") << 2 << 0 << 1 << false;
        QTest::newRow("1 to 4") << 1 << 0 << 4 << false;
        QTest::newRow("1 to -1") << 1 << 0 << -1 << false;
        // INT_MIN marks a profile that was not read yet, which is also what the getter returns
        // when it gets no answer.
        QTest::newRow("unknown to 1") << INT_MIN << 0 << 1 << false;
        QTest::newRow("unknown to 0") << INT_MIN << 0 << 0 << true;
    }

    void restartRule()
    {
        QFETCH(int, cachedProfile);
        QFETCH(int, autoUpdate);
        QFETCH(int, newProfile);
        QFETCH(bool, restarts);
        BarSetup setup;
        // For INT_MIN the cast keeps the low byte, 0. The emulated bar then holds profile 0, but
        // the device is not told, because the reads below are skipped.
        setup.emulated.commands().setUcProfile(static_cast<quint8>(cachedProfile));
        setup.emulated.commands().setAutoUpdate(static_cast<quint8>(autoUpdate));
        // The rule works on values the device has already read, so the blocking getters have to
        // run before it is asked.
        if (cachedProfile != INT_MIN) {
            setup.device->get_ucProfile_blocking();
            setup.device->get_fwAutoUpdate_blocking();
        }
        QCOMPARE(setup.device->ucProfileChangeNeedsRestart(newProfile), restarts);
    }

    void firmwareInformation_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QVariantMap>("expected");
        // The expected version comes from the 1, 2, 30 set in the test; the git hash is the
        // emulated bar's own default.
        const QVariantMap both{{"fw_version", "1.2.30"}, {"git_sha", "0a1b2c3d"}};
        QTest::newRow("answers") << "" << both;
        QTest::newRow("unrelated report first") << "unrelated" << both;
        QTest::newRow("short replies") << "short" << QVariantMap{};
        QTest::newRow("silent") << "silent" << QVariantMap{};
    }

    void firmwareInformation()
    {
        QFETCH(QString, fault);
        QFETCH(QVariantMap, expected);
        BarSetup setup;
        emu::BarCommands& commands = setup.emulated.commands();
        commands.setFirmwareVersion(1, 2, 30);
        // Only the fault named by the row is switched on; an empty name leaves the bar answering
        // normally.
        commands.setUnrelatedReportFirst(fault == "unrelated");
        if (fault == "short")
            commands.setReplyLength(3); // 04 01 02: one version byte short
        setup.emulated.interfaceFor(EmulatedBar::CommandPage)->setSilent(fault == "silent");

        QCOMPARE(setup.device->get_fwInfo_(), expected);
        const QList<QByteArray> written = setup.written(EmulatedBar::CommandPage);
        if (expected.isEmpty()) {
            // The query consists of two requests, 0304 and 0308, so more than two writes prove
            // that at least one was repeated.
            QVERIFY(written.size() > 2); // asked again until the deadline
        } else {
            // Each request went out exactly once. In the "unrelated" row this shows that a foreign
            // report is read past and does not cause the request to be sent again.
            QCOMPARE(written, (QList<QByteArray>{hex("0304"), hex("0308")}));
            QCOMPARE(setup.device->getFirmwareVersion(), QStringLiteral("1.2.30"));
        }
    }

    void readsTheAuxiliaryValues_data()
    {
        QTest::addColumn<int>("onBar");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("expected");
        QTest::newRow("profile 2") << 2 << false << 2;
        QTest::newRow("custom profile 4") << 4 << false << 4;
        QTest::newRow("silent") << 2 << true << INT_MIN;
    }

    void readsTheAuxiliaryValues()
    {
        QFETCH(int, onBar);
        QFETCH(bool, silent);
        QFETCH(int, expected);
        BarSetup setup;
        setup.emulated.commands().setUcProfile(static_cast<quint8>(onBar));
        // Both values get the same number, so one expected column serves both getters.
        setup.emulated.commands().setAutoUpdate(static_cast<quint8>(onBar));
        setup.emulated.interfaceFor(EmulatedBar::AuxiliaryPage)->setSilent(silent);

        QCOMPARE(setup.device->get_ucProfile_(), expected);
        QCOMPARE(setup.device->get_fwAutoUpdate_(), expected);
        const QList<QByteArray> written = setup.written(EmulatedBar::AuxiliaryPage);
        // The two getters send one request each when answered, so a third write can only be a
        // retry.
        if (silent)
            QVERIFY(written.size() > 2);
        else // every answer counts at once, a custom profile too
            QCOMPARE(written, (QList<QByteArray>{hex("2001"), hex("2301")}));
    }

    void requestsStopWhileTheLogicalDeviceIsLocked()
    {
        BarSetup setup;
        setup.logical->lock(setup.device->id(), 0);
        QCOMPARE(setup.device->get_ucProfile_(), INT_MIN);
        QVERIFY(setup.device->get_fwInfo_().isEmpty());
        // Empty write lists show that the lock stops a request before it reaches the bar, rather
        // than making it fail after sending.
        QVERIFY(setup.written(EmulatedBar::AuxiliaryPage).isEmpty());
        QVERIFY(setup.written(EmulatedBar::CommandPage).isEmpty());
    }

    void ucProfileGoesToThePairedCameraFirst()
    {
        BarSetup setup;
        setup.pairCamera(QStringLiteral("Camera 2800"), 0); // 0 to 1 restarts no camera
        emu::CameraCommands& commands = setup.emulatedCamera->commands();
        // Starts with a dummy entry, so that the list can be empty at the end only if the
        // responder ran and found that the bar had not been written.
        QList<QByteArray> barWritesWhenCameraWritten{"not yet"};
        setup.emulatedCamera->commandInterface()->setResponder([&](const QByteArray& written) {
            // Bytes 3 and 4 of a camera report carry the group and the code; 20e0 is the request
            // that writes the profile.
            if (written.mid(3, 2) == hex("20e0"))
                barWritesWhenCameraWritten = setup.written(EmulatedBar::AuxiliaryPage);
            // Handing the report on keeps the emulated camera answering, so the command on it can
            // complete.
            return commands.respond(written);
        });
        QSignalSpy restarts(setup.device.get(), &CompositeDevice::deviceWillRestart);

        QVERIFY(offThread([&] { return setup.device->set_ucProfile_blocking(1); }));

        // The camera's profile is read with 20e2 first and written with 20e0 because it differs: 0
        // on the camera, 1 wanted.
        QCOMPARE(setup.cameraRequests(), (QStringList{"20e2", "20e0"}));
        QCOMPARE(commands.state().ucProfile, quint8(1));
        QVERIFY(barWritesWhenCameraWritten.isEmpty());
        // 21 is the bar's profile write and 01 the new profile.
        QCOMPARE(setup.written(EmulatedBar::AuxiliaryPage), (QList<QByteArray>{hex("2101")}));
        QCOMPARE(setup.emulated.commands().ucProfile(), 1);
        QCOMPARE(restarts.size(), 0); // from an unknown profile to 1
    }

    void cameraWithTheProfileAlreadyIsNotWritten()
    {
        BarSetup setup;
        setup.pairCamera(QStringLiteral("Camera 2800"), 2);
        QVERIFY(offThread([&] { return setup.device->set_ucProfile_(2); }));
        // The read finds profile 2 already there, so no 20e0 follows. The bar is still written,
        // since its own value is separate.
        QCOMPARE(setup.cameraRequests(), QStringList{"20e2"});
        QCOMPARE(setup.written(EmulatedBar::AuxiliaryPage), (QList<QByteArray>{hex("2102")}));
    }

    void ucProfileWriteNeedsAFullAcknowledgement()
    {
        BarSetup setup;
        // One byte is too short to acknowledge the write. The setter reports failure, and no
        // restart may be announced for a change that was not confirmed.
        setup.emulated.commands().setReplyLength(1);
        QSignalSpy restarts(setup.device.get(), &CompositeDevice::deviceWillRestart);
        QVERIFY(!setup.device->set_ucProfile_(3));
        QCOMPARE(restarts.size(), 0);
    }

    // The camera restarts after its auto-update switch and is added again when
    // it is back: that return, not the estimate running out, ends the wait. The
    // estimate is the tests' bound for an event, which a busy machine's restart
    // and rejoining never reach.
    void restartWaitEndsWhenTheCameraComesBack()
    {
        BarSetup setup;
        CameraDevice& camera = setup.pairCamera(QStringLiteral("Camera 2800"), 0, 1);
        // Has to run before the command, since its timer is what adds the camera back. That timer
        // fires on this thread while offThread() waits.
        setup.followCameraRestarts();
        const bool returned = offThread([&] {
            // The first callable is the command for the paired camera, the second the estimate in
            // milliseconds of how long its restart takes.
            return setup.device->invokeForSecondaryDevice(
                [](CompositeDevice* paired) { return paired->set_fwAutoUpdate_blocking(0); },
                [](CompositeDevice*) { return norvatest::kEventWaitMs; });
        });
        QVERIFY(returned);
        // The same CameraDevice object has rejoined after a single restart; it was not replaced by
        // a new one.
        QCOMPARE(setup.followedRestarts, 1);
        QCOMPARE(setup.logical->getSecondaryDevice(), &camera);
        QCOMPARE(setup.emulatedCamera->commands().state().fwAutoUpdate, quint8(0));
    }

    // The camera restarts and never comes back, and the restart wait (a day)
    // is far longer than the pool wait of the bar's destruction (the tests'
    // bound for an event). The wait ends when the bar goes, so that its
    // destruction goes on in time, and when the logical device goes, so that
    // the bar goes on alone.
    void aRestartWaitEndsWhenItsPartiesGo_data()
    {
        QTest::addColumn<bool>("barGoes");
        QTest::newRow("the bar goes") << true;
        QTest::newRow("the logical device goes") << false;
    }

    void aRestartWaitEndsWhenItsPartiesGo()
    {
        QFETCH(bool, barGoes);
        BarDevice::Timing timing = bartest::fastTiming();
        // 86,400,000 ms, which still fits an int. Running out cannot be what ends the wait within
        // this test.
        timing.restartWaitMs = 24 * 3600 * 1000;
        BarSetup setup(QStringLiteral("1.1.0"), false, timing);
        // With restarts off, the emulated camera takes the request but does not leave the bus, so
        // nothing ever adds it back and releases the wait.
        setup.pairCamera(QStringLiteral("Camera 2800"), 0, 1, false);
        setup.device->setPoolWaitTimeout(norvatest::kEventWaitMs);
        setup.device->set_fwAutoUpdate(0);
        // The setter returns before its work is done. Seeing 20e6 at the camera makes sure the bar
        // is busy with the routed command before one of the parties goes.
        QTRY_VERIFY(setup.cameraRequests().contains(QStringLiteral("20e6")));
        if (barGoes) {
            // Destruction would return even after its pool wait ran out, with just a warning to
            // show for it, so that warning is turned into a failure.
            QTest::failOnWarning(QRegularExpression(QStringLiteral("did not complete within timeout")));
            setup.device.reset();
        } else {
            setup.logical.reset();
            // The write of 24 00 comes after the camera's part, so its arrival shows that the wait
            // ended and the bar carried on.
            QTRY_COMPARE(setup.written(EmulatedBar::AuxiliaryPage), (QList<QByteArray>{hex("2400")}));
        }
    }

    void autoUpdateGoesToCameraUnchangedAndToBarAsOnOff()
    {
        BarSetup setup;
        CameraDevice& camera = setup.pairCamera(QStringLiteral("Camera 2800"), 0, 0);
        // The change from 0 restarts the camera. Without this the camera would not rejoin, and the
        // setter would wait for it in vain.
        setup.followCameraRestarts();
        QSignalSpy cameraValues(&camera, &CompositeDevice::fwAutoUpdateChanged);
        QSignalSpy restarts(setup.device.get(), &CompositeDevice::deviceWillRestart);

        // 5 is neither off nor on, which tells the two paths apart: the camera's signal carries 5,
        // while the bar is sent 01.
        QVERIFY(offThread([&] { return setup.device->set_fwAutoUpdate_(5); }));

        QCOMPARE(setup.cameraRequests(), (QStringList{"20e8", "20e6"}));
        QCOMPARE(setup.emulatedCamera->commands().state().fwAutoUpdate, quint8(1));
        // The signal may be delivered after the setter has returned, so it is waited for.
        QTRY_COMPARE(cameraValues.size(), 1);
        QCOMPARE(cameraValues.first().first().toInt(), 5);
        QCOMPARE(setup.written(EmulatedBar::AuxiliaryPage), (QList<QByteArray>{hex("2401")}));
        QCOMPARE(restarts.size(), 1);
    }

    // Unlike the profile write, this one does not depend on the bar's answer: it is sent once, not
    // repeated, and counts as done. Without an answer no restart is announced.
    void unacknowledgedAutoUpdateWriteStillSucceeds()
    {
        BarSetup setup;
        setup.emulated.interfaceFor(EmulatedBar::AuxiliaryPage)->setSilent(true);
        QSignalSpy restarts(setup.device.get(), &CompositeDevice::deviceWillRestart);
        QVERIFY(setup.device->set_fwAutoUpdate_(0));
        QCOMPARE(setup.written(EmulatedBar::AuxiliaryPage), (QList<QByteArray>{hex("2400")}));
        QCOMPARE(restarts.size(), 0);
    }

    // The registry deletes the logical device and then the camera while the
    // bar runs a command on the camera: the camera's destruction waits for the
    // command, which then ends without an answer, and the bar goes on alone.
    void deletingThePairDuringARoutedCommand()
    {
        BarSetup setup;
        setup.pairCamera(QStringLiteral("Camera 2800"), 0);
        emu::CameraCommands& commands = setup.emulatedCamera->commands();
        // inCommand tells this thread that the camera is handling the write; release lets the held
        // answer go. Both waits are bounded, so a failure cannot hang the test.
        Gate inCommand;
        Gate release;
        setup.emulatedCamera->commandInterface()->setResponder([&](const QByteArray& written) {
            if (written.mid(3, 2) == hex("20e0")) {
                inCommand.open();
                release.waitOpen();
            }
            return commands.respond(written);
        });
        // The setter that does not block is needed here, because this thread has to go on and
        // delete the pair while the command is held.
        setup.device->set_ucProfile(1);
        QVERIFY(inCommand.waitOpen());

        // Taken before the deletion, so that the releaser can watch the camera's end without
        // touching the object being destroyed.
        const Liveness::Ref camera = setup.camera->livenessRef();
        // The answer must be released from a third thread: this one is blocked in the camera's
        // destruction, and the bar's worker is held in the responder.
        std::thread releaser([&] {
            // The camera's destruction has begun; it must not end before the command.
            while (!camera.hasEnded())
                QThread::msleep(1);
            release.open();
        });
        setup.logical.reset();
        setup.camera.reset();
        // The thread uses the local reference and gate, so it has to finish before they go out of
        // scope.
        releaser.join();

        QTRY_COMPARE(setup.written(EmulatedBar::AuxiliaryPage), (QList<QByteArray>{hex("2101")}));
        QVERIFY(setup.device->getSecondaryDeviceModelString().isEmpty());
    }

    // A firmware upgrade reads the bar's version while it runs.
    void anUpgradeStopsNoQuery()
    {
        BarSetup setup;
        // Unlike the lock in requestsStopWhileTheLogicalDeviceIsLocked, this state leaves the
        // bar's requests running.
        setup.logical->setFwUpgradeState(nmd::fw::UpgradeState::Uploading);
        QCOMPARE(setup.device->getFirmwareVersion(), QStringLiteral("1.2.30"));
    }

    void secondaryCommandWithoutACamera()
    {
        BarSetup setup;
        bool called = false;
        // Serves as the estimate. It and the command both set the flag, so one check covers both
        // callables.
        const auto mark = [&called](CompositeDevice*) {
            called = true;
            return 0;
        };
        QVERIFY(!setup.device->invokeForSecondaryDevice([&](CompositeDevice*) { return called = true; }, mark));
        QVERIFY(!called);
        QVERIFY(setup.device->getSecondaryDeviceModelString().isEmpty());
    }

    // A negative estimate means success without running the command. With 0 the command's own
    // result counts. With a positive one the command must succeed and the camera must also return
    // within that time.
    void secondaryCommandByEstimate_data()
    {
        QTest::addColumn<int>("estimate");
        QTest::addColumn<bool>("commandResult");
        QTest::addColumn<bool>("cameraReturns");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("commandCalls");
        QTest::newRow("not needed") << -1 << true << false << true << 0;
        QTest::newRow("no restart") << 0 << false << false << false << 1;
        // The camera's return does not make up for a failed command: the result is still false.
        QTest::newRow("restart, command fails") << 60000 << false << true << false << 1;
        QTest::newRow("restart, camera returns") << norvatest::kEventWaitMs << true << true << true << 1;
        // The command succeeds, but nothing unlocks the camera, so the result turns false once the
        // 100 ms are over.
        QTest::newRow("restart, camera never returns") << 100 << true << false << false << 1;
    }

    void secondaryCommandByEstimate()
    {
        QFETCH(int, estimate);
        QFETCH(bool, commandResult);
        QFETCH(bool, cameraReturns);
        QFETCH(bool, expected);
        QFETCH(int, commandCalls);
        BarSetup setup;
        CameraDevice& camera = setup.pairCamera();
        // Atomic because the command runs on the worker thread while the count is read here.
        std::atomic<int> calls{0};
        const auto command = [&](CompositeDevice* device) {
            ++calls;
            if (cameraReturns) {
                // Back before the bar begins to wait: the return still counts.
                setup.logical->lock(device->id(), 0);
                // Releasing the lock is what stands for the camera's return, so locking and
                // unlocking plays a whole restart without one.
                setup.logical->unlock(device->id());
                std::promise<void> unlocked;
                // Called from the worker, this is queued to the logical device's thread and runs
                // after what the unlock had already posted there. When the promise is set, the
                // return has been delivered.
                QMetaObject::invokeMethod(setup.logical.get(), [&unlocked] { unlocked.set_value(); });
                // Would block for good if that thread did not run its event loop, which
                // offThread() keeps going.
                unlocked.get_future().wait();
            }
            return commandResult;
        };
        QCOMPARE(setup.logical->getSecondaryDevice(), &camera);

        const bool result = offThread([&] {
            return setup.device->invokeForSecondaryDevice(command, [estimate](CompositeDevice*) { return estimate; });
        });
        QCOMPARE(result, expected);
        QCOMPARE(calls.load(), commandCalls);
    }

    // The first number in the camera's name gets the prefix: "Camera 12 Rev 3" gives QTX12 and the
    // 3 is ignored. A name without digits gives an empty string.
    void modelStringOfThePairedCamera_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one number") << "Video Bar 2800" << "QTX2800";
        QTest::newRow("two numbers") << "Camera 12 Rev 3" << "QTX12";
        QTest::newRow("no number") << "Camera" << "";
    }

    void modelStringOfThePairedCamera()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        BarSetup setup;
        setup.pairCamera(name);
        QCOMPARE(setup.device->getSecondaryDeviceModelString(), expected);
    }

    // Detection asks for 1.1.0 first and takes 1.0.0 after a refusal or silence, so the result is
    // filled in even for a bar that does not answer.
    void schemaDetection_data()
    {
        QTest::addColumn<QString>("barSchema");
        QTest::addColumn<int>("nacks");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("probes");
        QTest::newRow("1.1.0") << "1.1.0" << 0 << false << "1.1.0" << 1;
        QTest::newRow("1.0.0, refusing 1.1.0") << "1.0.0" << 0 << false << "1.0.0" << 2;
        // One refusal is enough: 1.1.0 is not asked for again, so a bar that has it still ends up
        // with 1.0.0.
        QTest::newRow("1.1.0, refusing once") << "1.1.0" << 1 << false << "1.0.0" << 2;
        QTest::newRow("silent") << "1.1.0" << 0 << true << "1.0.0" << 2;
    }

    void schemaDetection()
    {
        QFETCH(QString, barSchema);
        QFETCH(int, nacks);
        QFETCH(bool, silent);
        QFETCH(QString, expected);
        QFETCH(int, probes);
        BarSetup setup(barSchema, true);
        // The faults are set after construction and still in time, because detection is deferred
        // and this thread has not returned to its event loop yet.
        setup.emulated.settings().nackNext(nacks);
        setup.emulated.settings().setSilent(silent);

        QTRY_COMPARE(setup.device->getSchemaVersion(), expected);
        const QList<QJsonObject> received = setup.emulated.settings().received();
        QCOMPARE(received.size(), probes);
        QCOMPARE(received.first().value("ver").toString(), QStringLiteral("1.1.0"));
        QCOMPARE(received.last().value("type").toString(), QStringLiteral("get"));
    }

    void barDeletedBeforeDetectionNeverProbes()
    {
        BarSetup setup(QStringLiteral("1.1.0"), true);
        setup.device.reset();
        // Gives a detection that outlived the bar time to show itself; without the wait the empty
        // list would prove nothing.
        QTest::qWait(50);
        QVERIFY(setup.emulated.settings().received().isEmpty());
    }

    // What counts is that the key exists inside a "network" object. A null value is enough, while
    // the same word as plain text is not.
    void featureFollowsTheLastSettingsRead_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<bool>("supported");
        QTest::newRow("auth_mode null") << QJsonObject{{"network", QJsonObject{{"auth_mode", QJsonValue()}}}} << true;
        QTest::newRow("no auth_mode") << QJsonObject{{"network", QJsonObject{{"dhcp", true}}}} << false;
        QTest::newRow("network as text") << QJsonObject{{"network", "auth_mode"}} << false;
    }

    void featureFollowsTheLastSettingsRead()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(bool, supported);
        BarSetup setup(QStringLiteral("1.0.0"));
        // Before the first read there are no settings to go by, so the feature counts as
        // unsupported.
        QVERIFY(!setup.device->supportsFeature(BarFeature::Ieee8021xAuthentication));
        setup.emulated.settings().setSettings(settings);
        QCOMPARE(setup.device->get_hidSettings_(), settings);
        QCOMPARE(setup.device->supportsFeature(BarFeature::Ieee8021xAuthentication), supported);
        // Another feature value stays unsupported whatever the settings hold, even in the row
        // where 802.1X is supported.
        QVERIFY(!setup.device->supportsFeature(static_cast<BarFeature>(1)));
    }
};

NORVA_TEST_GUILESS_MAIN(TestBarDevice)
#include "tst_bardevice.moc"
