// The bar's firmware upgrade end to end: the device controller over the
// emulated machine (the bar, its paired camera, the bar's DFU bootloader) and
// dfu-util's stand-in. Every wait of the upgrade is cut to milliseconds.
#include "bar/bardevice.h"
#include "device/logicaldevice.h"
#include "fakedfuutil.h"
#include "logcapture.h"
#include "openhold.h"
#include "pfawriter.h"
#include "registry/deviceregistry.h"
#include "registryrig.h"
#include "laterelease.h"
#include "testmain.h"
#include "updaters/barfirmwareupdater.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>

using bartest::LogCapture;
using registryrig::Rig;
using testkit::FakeDfuUtil;
using testkit::PfaBuilder;

namespace {

const QString kPairLocation = QStringLiteral("01210000"); // the bar behind the hub at "2"
const QString kLoneLocation = QStringLiteral("01300000");

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

const QByteArray kBarImage = pattern(3000, 'a');
const QByteArray kCameraImage = pattern(1500, 'c');

PfaBuilder bundle()
{
    return PfaBuilder()
        .member("audio-7.4.img", kBarImage)
        .member("camera-wide.bin", kCameraImage)
        .metadata("BUILD_ID=7.4.0-12\nIMAGE=audio-7.4.img\nCAMERAIMAGE_QTX2800=camera-wide.bin\n");
}

// What a test changes before the rig is made. The pauses are cut to milliseconds; the waits for what the emulated
// devices and dfu-util's stand-in do are the tests' bound for an event, which no busy machine reaches: a test that
// wants one to run out makes it short.
struct Setup
{
    bool paired = true;
    bool audioOnly = false;
    bool dfuUtilMissing = false;
    BarUpgradeTiming timing = [] {
        BarUpgradeTiming fast;
        fast.cameraSettleMs = 10;
        fast.listingPauseMs = 10;
        fast.listingWaitMs = norvatest::kEventWaitMs;
        fast.dfuEntryMs = norvatest::kEventWaitMs;
        fast.transferWaitMs = norvatest::kEventWaitMs;
        fast.killWaitMs = norvatest::kEventWaitMs;
        fast.applyWaitMs = 50;
        return fast;
    }();
    // The bar's wait for its camera's return after the camera's update.
    int cameraRestartWaitMs = norvatest::kEventWaitMs;
    // The camera's wait for each answer to its upgrade's commands.
    int cameraAckTimeoutMs = 100;
    // The teardown's waits: the logical device's for its job, each device's for its own.
    int jobStopWaitMs = norvatest::kEventWaitMs;
    int poolWaitMs = norvatest::kEventWaitMs;
};

// The controller with a bar (and its camera), a stand-in for dfu-util, and
// the logical device's firmware signals recorded in order as text.
class UpgradeRig
{
public:
    explicit UpgradeRig(const Setup& setup = Setup())
        : dfuUtil(folder.path())
        , rig(options(setup))
    {
        dfuUtil.listing.standardOutput = FakeDfuUtil::listingLine("7c1a:4061");
        dfuUtil.download.standardOutput = FakeDfuUtil::progress({0, 25, 50, 75, 100}, kBarImage.size());
        if (setup.paired) {
            const Rig::BarPair pair = rig.plugBarPair(QStringLiteral("2"), true);
            bar = pair.bar;
            camera = pair.camera;
            location = kPairLocation;
            // The camera restarts after its update once the program has said that it will (below), not a few
            // milliseconds after its last report: a camera that the registry saw leave before the program's
            // announcement was not waited for.
            emu::CameraUpload::Install install;
            install.restarts = false;
            camera->upload().setInstall(install);
        } else {
            emu::UsbDeviceSpec spec = registryrig::barSpec(QStringLiteral("3"));
            if (setup.audioOnly)
                spec.productId = 0x4060;
            bar = &rig.plugBar(spec);
            location = kLoneLocation;
        }
        dfuUtil.listedDeviceFolder = bar->dfuDeviceFolder();
        behaviour.downloadsLog = dfuUtil.downloadsLogPath();
        const int members = setup.paired ? 2 : 1;
        // Every member with all its HID interfaces: a late interface brings its device's details (its name among
        // them) again.
        ready = rig.waitFor([&] {
            logical = rig.registry().findLogicalDevice(location);
            return logical && logical->deviceCount() == members && rig.hasAllHidInterfaces(bar->plugged())
                   && (!camera || rig.hasAllHidInterfaces(camera->device()));
        });
        if (ready) {
            record();
            if (CompositeDevice* cameraDevice = setup.paired ? logical->getSecondaryDevice() : nullptr) {
                QObject::connect(cameraDevice, &CompositeDevice::deviceWillRestart, cameraDevice, [this] {
                    if (restartCameraAfterItsUpdate && !cameraRestarted) {
                        cameraRestarted = true;
                        camera->restart();
                    } else if (cameraLeavesInItsRestart && !cameraRestarted) {
                        cameraRestarted = true;
                        rig.unplugCamera(*camera);
                    }
                });
            }
        }
        bundlePath = folder.filePath(QStringLiteral("bar-7.4.pfa"));
        writeBundle(bundle().archive());
    }

    void writeBundle(const QByteArray& archive)
    {
        QFile file(bundlePath);
        if (file.open(QIODevice::WriteOnly))
            file.write(archive);
    }

    // Writes the stand-in, sets the bar's DFU behaviour, and starts the upgrade.
    void start()
    {
        dfuUtil.write();
        bar->setDfuBehaviour(behaviour);
        commandInterface = bar->interfaceFor(emu::EmulatedBar::CommandPage);
        commandInterface->clearWritten();
        BarDevice* device = barDevice();
        device->startFwUpgrade(bundlePath);
        device->sendFwUpgrade();
    }

    BarDevice* barDevice() const { return qobject_cast<BarDevice*>(logical->getPrimaryDevice()); }

    QStringList eventsAfter(const QString& event) const
    {
        const qsizetype at = events.indexOf(event);
        return at < 0 ? QStringList() : events.mid(at + 1);
    }

    int count(const QString& event) const { return static_cast<int>(events.count(event)); }
    QStringList errors() const
    {
        QStringList texts;
        for (const QString& event : events) {
            if (event.startsWith(QLatin1String("error:")) && event.size() > 6)
                texts.append(event.mid(6));
        }
        return texts;
    }

    // The one outcome of a failed run: one error, the device idle and unlocked; or, for a bar left in its
    // bootloader, its logical device gone from the registry once unlocked, with no device of its own.
    bool failedOnce(const QString& text)
    {
        if (!rig.waitFor([&] { return count(QStringLiteral("failed")) > 0; }) || !jobEnded())
            return false;
        const bool unlocked = logical ? !logical->isLocked() && logical->deviceState() == nmd::DeviceState::Idle
                                      : rig.events(QStringLiteral("removed")).contains("removed " + location);
        return count(QStringLiteral("failed")) == 1 && errors() == QStringList{text} && unlocked;
    }

    // Waits until the upgrade job has returned (a step queued behind it on the logical device's one-thread pool
    // ran) and what it sent to this thread before then has come: a failed run has nothing left to report after
    // that. A logical device that went waited for its pool.
    bool jobEnded()
    {
        auto passed = std::make_shared<std::atomic<bool>>(false);
        if (logical) {
            logical->execute([passed] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [passed] { *passed = true; }, Qt::QueuedConnection);
            });
        }
        return rig.waitFor([&] { return *passed || logical.isNull(); });
    }

    QTemporaryDir folder;
    FakeDfuUtil dfuUtil;
    Rig rig;
    emu::EmulatedBar* bar = nullptr;
    emu::EmulatedCamera* camera = nullptr;
    emu::DfuBehaviour behaviour;
    std::shared_ptr<emu::HidInterface> commandInterface;
    QString location;
    QPointer<LogicalDevice> logical;
    QString bundlePath;
    bool ready = false;
    QStringList events;
    // The camera restarts as its update announced (off: it stays away).
    bool restartCameraAfterItsUpdate = true;
    // The camera leaves the bus in its restart after its update and does not come back.
    bool cameraLeavesInItsRestart = false;
    bool cameraRestarted = false;

private:
    registryrig::Options options(const Setup& setup)
    {
        registryrig::Options options;
        const QString program = setup.dfuUtilMissing ? folder.filePath(QStringLiteral("missing/dfu-util"))
                                                     : dfuUtil.programPath();
        options.adjust = [program, setup](DeviceController::Environment& environment) {
            environment.bar.upgrade = setup.timing;
            environment.bar.restartWaitMs = setup.cameraRestartWaitMs;
            environment.camera.upgrade.ackTimeoutMs = setup.cameraAckTimeoutMs;
            environment.logicalDevice.jobStopWaitMs = setup.jobStopWaitMs;
            environment.camera.poolWaitMs = setup.poolWaitMs;
            environment.bar.poolWaitMs = setup.poolWaitMs;
            environment.dfuUtil = DfuUtilLocator({{program, false}});
            // The install's time-out keeps its own value, longer than any wait here: a session that never ends
            // fails the case that waits for its end.
        };
        return options;
    }

    void record()
    {
        LogicalDevice* device = logical;
        QObject::connect(device, &LogicalDevice::fwUpgradeStateChanged, device,
                         [this](nmd::fw::UpgradeState state) { events.append(QStringLiteral("state %1").arg(int(state))); });
        QObject::connect(device, &LogicalDevice::fwUpdateComponentChanged, device,
                         [this](const QString& component) { events.append(QStringLiteral("component ") + component); });
        QObject::connect(device, &LogicalDevice::fwUpgradeProgressChanged, device,
                         [this](int progress) { events.append(QStringLiteral("progress %1").arg(progress)); });
        QObject::connect(device, &LogicalDevice::errorStringChanged, device,
                         [this](const QString& text) { events.append(QStringLiteral("error:") + text); });
        QObject::connect(device, &LogicalDevice::fwUpgradeErrorOccured, device,
                         [this] { events.append(QStringLiteral("failed")); });
        QObject::connect(device, &LogicalDevice::fwImageInstalled, device,
                         [this] { events.append(QStringLiteral("installed")); });
        QObject::connect(device, &LogicalDevice::fwUpgradeCompleted, device,
                         [this] { events.append(QStringLiteral("completed")); });
        QObject::connect(device, &LogicalDevice::deviceStateChanged, device,
                         [this](nmd::DeviceState state) { events.append(QStringLiteral("device %1").arg(int(state))); });
    }
};

// The DFU stage's signals, from the DFU mode request to Done.
QStringList audioStage()
{
    QStringList events{"state 3", "progress -1", "state 4", "progress 0"};
    for (const int percent : {0, 25, 50, 75, 100})
        events << "component Audio" << QStringLiteral("progress %1").arg(percent);
    events << "component Audio" << "state 6" << "progress -1" << "component Audio" << "state 7";
    return events;
}

QStringList downloadArguments(const QString& image)
{
    return {"-d", "7c1a:4061", "-a", "mender", "-D", image, "-R"};
}

} // namespace

class TestBarUpgrade : public QObject
{
    Q_OBJECT

private slots:
    // A video bar: the camera first, then the bar through its bootloader; the
    // session ends once both have come back.
    void videoBar()
    {
        UpgradeRig rig;
        QVERIFY(rig.ready);
        rig.start();

        QVERIFY(rig.rig.waitFor([&] { return rig.events.contains("state 7") && rig.bar->returnCount() == 1
                                             && rig.count("state 7") == 2; }));
        // The camera got its model's image, and the bar its own, byte for byte.
        QCOMPARE(rig.camera->upload().image(), kCameraImage);
        QCOMPARE(rig.commandInterface->written(), QList<QByteArray>{QByteArray::fromHex("0301")});
        const QStringList arguments = rig.dfuUtil.recordedArguments();
        QCOMPARE(arguments.size(), 7);
        QVERIFY(arguments.at(5).endsWith(QLatin1String("/audio-7.4.img")));
        QCOMPARE(arguments, downloadArguments(arguments.at(5)));
        QCOMPARE(rig.dfuUtil.receivedImage(), kBarImage);
        // The unpacked bundle went with the job.
        QTRY_VERIFY(!QFileInfo::exists(arguments.at(5)));

        // The bar's way through its bootloader takes its camera with it: the session ends once both are back,
        // with the library's own wait for them.
        QVERIFY(rig.rig.waitFor([&] { return rig.count("completed") == 1; }));
        QCOMPARE(rig.count("installed"), 1);
        const QStringList start = rig.events.mid(0, 4);
        QCOMPARE(start, (QStringList{"state 1", "state 2", "progress -1", "device 2"}));
        QCOMPARE(rig.events.at(4), QStringLiteral("component Camera"));
        // The camera's own sequence, its image installed (no completion), then the audio stage.
        const QStringList camera = rig.events.mid(5, rig.events.indexOf("component Audio") - 5);
        QCOMPARE(camera.first(), QStringLiteral("state 1"));
        QVERIFY(camera.contains("state 4") && camera.contains("state 5"));
        QCOMPARE(camera.mid(camera.size() - 2), (QStringList{"state 7", "installed"}));
        QCOMPARE(rig.eventsAfter("component Camera").count("component Camera"), 0);
        QStringList tail = rig.events.mid(rig.events.indexOf("component Audio") + 1);
        // The bar that came back took its place as a new primary, which resets the state.
        QCOMPARE(tail.removeAll("state 0"), 1);
        // The session ends once both are back, after the bar's image went in and whenever the apply wait ends.
        const QStringList sessionEnd{"device 0", "error:", "completed"};
        const qsizetype ended = tail.indexOf("device 0");
        QVERIFY(ended > tail.indexOf("state 6"));
        QCOMPARE(tail.mid(ended, 3), sessionEnd);
        tail.remove(ended, 3);
        QCOMPARE(tail, audioStage());
        QVERIFY(!rig.logical->isLocked());
        QCOMPARE(rig.count("failed"), 0);
    }

    // The front end's updater on a video bar: one completion, after the bar's own stage.
    void updaterOnAVideoBar()
    {
        UpgradeRig rig;
        QVERIFY(rig.ready);
        rig.dfuUtil.write();
        rig.bar->setDfuBehaviour(rig.behaviour);
        BarFirmwareUpdater updater(&rig.rig.controller());
        updater.setTransferStepMs(1);
        QSignalSpy phases(&updater, &BarFirmwareUpdater::phaseChanged);
        QSignalSpy completions(&updater, &BarFirmwareUpdater::updateComplete);
        QSignalSpy failures(&updater, &BarFirmwareUpdater::updateFailed);
        updater.startUpdate(rig.bundlePath, kPairLocation);
        QVERIFY(rig.rig.waitFor([&] { return rig.bar->returnCount() == 1; }));
        QVERIFY(completions.isEmpty()); // the camera's installed image came and went
        rig.camera->restart();
        QVERIFY(rig.rig.waitFor([&] { return !completions.isEmpty(); }));
        // The run is over: both stages done, the session's completion come, the job returned; what the controller
        // forwarded of them has come too.
        QVERIFY(rig.rig.waitFor([&] { return rig.count("state 7") == 2 && rig.count("completed") == 1; }));
        QCOMPARE(rig.count("installed"), 1);
        QVERIFY(rig.jobEnded());
        QCOMPARE(completions.size(), 1);
        QVERIFY(failures.isEmpty());
        QList<BarFirmwareUpdater::Phase> seen;
        for (const QList<QVariant>& change : std::as_const(phases)) {
            const auto phase = change.at(0).value<BarFirmwareUpdater::Phase>();
            if (seen.isEmpty() || seen.last() != phase)
                seen.append(phase);
        }
        QCOMPARE(seen, (QList<BarFirmwareUpdater::Phase>{BarFirmwareUpdater::Phase::UpdatingCamera,
                                                         BarFirmwareUpdater::Phase::UpdatingAudio,
                                                         BarFirmwareUpdater::Phase::Complete}));
        QCOMPARE(rig.dfuUtil.receivedImage(), kBarImage);
    }

    // A lone bar and the audio-only model (no camera stage even when paired).
    void barWithoutCamera_data()
    {
        QTest::addColumn<bool>("audioOnly");
        QTest::newRow("lone bar") << false;
        QTest::newRow("audio-only model") << true;
    }

    void barWithoutCamera()
    {
        QFETCH(bool, audioOnly);
        Setup setup;
        setup.paired = false;
        setup.audioOnly = audioOnly;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);
        rig.start();
        QVERIFY(rig.rig.waitFor([&] { return rig.count("completed") == 1 && rig.events.contains("state 7"); }));
        QCOMPARE(rig.events.mid(0, 5), (QStringList{"state 1", "state 2", "progress -1", "device 2", "component Audio"}));
        QStringList rest = rig.events.mid(5);
        // The session may end before or after Done.
        const QStringList sessionEnd{"device 0", "error:", "completed"};
        const qsizetype end = rest.indexOf("device 0");
        QVERIFY(end >= 0);
        QCOMPARE(rest.mid(end, 3), sessionEnd);
        rest.remove(end, 3);
        // The bar that came back took its place as a new primary, which resets the state.
        QCOMPARE(rest.removeAll("state 0"), 1);
        QCOMPARE(rest, audioStage());
        QCOMPARE(rig.dfuUtil.receivedImage(), kBarImage);
        QVERIFY(!rig.logical->isLocked());
    }

    void startOpensTheBundleOffTheCallersThread_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what the caller does while the bundle's open is held
        QTest::newRow("sends the upgrade") << "send";
        QTest::newRow("stops the upgrade") << "stop";
    }

    // Started as the Settings tab starts it, through the controller on this thread: the bundle's open, held as a
    // network mount that stopped answering holds it, keeps neither this thread nor the start's answer from coming
    // in turn. This thread goes on with its events; once the open returns, the bar takes the file (Pending), and an
    // upgrade sent meanwhile runs after it, with that file; a stop that came meanwhile ends the start with it.
    void startOpensTheBundleOffTheCallersThread()
    {
        QFETCH(QString, meanwhile);
        Setup setup;
        setup.paired = false;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);
        rig.dfuUtil.write();
        rig.bar->setDfuBehaviour(rig.behaviour);
        // Another bundle was taken before: a send that ran ahead of this start would use it.
        rig.barDevice()->setFwFilePath(rig.folder.filePath(QStringLiteral("earlier.pfa")));
        emu::v4l2::OpenHold hold(QFile::encodeName(QFileInfo(rig.bundlePath).fileName()).toStdString());

        DeviceController& controller = rig.rig.controller();
        controller.startFwUpgrade(rig.location, rig.bundlePath);
        bool ticked = false;
        QTimer::singleShot(0, &controller, [&ticked] { ticked = true; });
        QTRY_VERIFY(hold.held() && ticked);
        if (meanwhile == QLatin1String("send"))
            controller.sendFwUpgrade(rig.location);
        else
            controller.cancelFwUpgrade(rig.location);
        QCoreApplication::processEvents();
        QCOMPARE(rig.events, QStringList());
        QCOMPARE(hold.opens(), 1);
        hold.release();

        if (meanwhile == QLatin1String("send")) {
            QVERIFY(rig.rig.waitFor([&] { return rig.count("completed") == 1 && rig.events.contains("state 7"); }));
            QCOMPARE(rig.events.mid(0, 2), (QStringList{"state 1", "state 2"}));
            QCOMPARE(rig.count("failed"), 0);
            QCOMPARE(rig.dfuUtil.receivedImage(), kBarImage);
        } else {
            QVERIFY(rig.jobEnded());
            QCOMPARE(rig.events, QStringList());
            QVERIFY(rig.dfuUtil.recordedArguments().isEmpty());
        }
        QVERIFY(!hold.onTestThread());
    }

    // Each failure ends in exactly one error, with the logical device idle and unlocked; a bar that a failure left
    // in its bootloader takes its emptied logical device out of every list.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("commandWritten");
        const QString downloadError = QStringLiteral("An error occurred during download (exit code %1)\nPlease power cycle the device.");
        const QString notListed = QStringLiteral("The USB download gadget hasn't connected\nWait a few minutes, then power cycle the device");
        QTest::newRow("invalid bundle") << "invalid bundle" << "Invalid PFA file" << false;
        QTest::newRow("no bundle accepted")
            << "no bundle"
            << "The firmware file cannot be opened (it does not exist): nothing was sent to the bar. Choose a bundle "
               "that can be read, then start the update again."
            << false;
        QTest::newRow("sent without a start")
            << "no start"
            << "No firmware file was accepted for this update: nothing was sent to the bar. Choose the bundle, then "
               "start the update again."
            << false;
        QTest::newRow("unknown model") << "unknown model" << "Couldn't determine the device model." << false;
        QTest::newRow("camera refuses") << "camera refuses" << "Couldn't complete camera upgrade. Please try again." << false;
        QTest::newRow("camera does not come back") << "camera stays away" << "Couldn't complete camera upgrade. Please try again." << false;
        QTest::newRow("dfu-util missing") << "dfu-util missing" << "The dfu-util executable is missing." << false;
        QTest::newRow("command refused") << "command refused"
                                         << "Couldn't signal the device to enter DFU mode\nPlease power cycle the device." << false;
        QTest::newRow("never listed") << "never listed" << notListed << true;
        QTest::newRow("listing fails") << "listing fails" << notListed << true;
        QTest::newRow("listing hangs") << "listing hangs" << notListed << true;
        QTest::newRow("exit 1") << "exit 1" << downloadError.arg(1) << true;
        QTest::newRow("exit 74 without the reset message") << "exit 74" << downloadError.arg(74) << true;
        QTest::newRow("no DFU device (exit 74)") << "no device" << downloadError.arg(74) << true;
        QTest::newRow("killed by a signal") << "signal" << downloadError.arg(9) << true;
        QTest::newRow("program gone before the download") << "program gone" << "The dfu-util executable is missing." << true;
        QTest::newRow("transfer hangs, TERM ignored") << "transfer hangs"
                                                      << "Firmware upload timed out after 1 seconds. Please power cycle the device and try again." << true;
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(bool, commandWritten);
        Setup setup;
        setup.paired = fault == QLatin1String("unknown model") || fault.startsWith(QLatin1String("camera"));
        setup.dfuUtilMissing = fault == QLatin1String("dfu-util missing");
        // Short waits only where the fault runs into them.
        if (fault == QLatin1String("camera stays away"))
            setup.cameraRestartWaitMs = 1000;
        if (fault == QLatin1String("never listed") || fault.startsWith(QLatin1String("listing")))
            setup.timing.dfuEntryMs = 400;
        if (fault == QLatin1String("listing hangs"))
            setup.timing.listingWaitMs = 100;
        if (fault == QLatin1String("transfer hangs"))
            setup.timing.transferWaitMs = 300;
        setup.timing.killWaitMs = 300;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);

        if (fault == QLatin1String("invalid bundle"))
            rig.writeBundle(bundle().manifest(QByteArray(64, '0') + "  audio-7.4.img\n").archive());
        if (fault == QLatin1String("unknown model"))
            rig.logical->getSecondaryDevice()->setName(QStringLiteral("Camera"));
        if (fault == QLatin1String("camera refuses"))
            rig.camera->commandInterface()->setSilent(true);
        if (fault == QLatin1String("camera stays away")) {
            rig.camera->setRestartsOnRequest(false);
            rig.restartCameraAfterItsUpdate = false;
        }
        if (fault == QLatin1String("never listed"))
            rig.behaviour.ignoresCommand = true;
        if (fault == QLatin1String("listing fails"))
            rig.dfuUtil.listing = {"", "Cannot open DFU device\n", FakeDfuUtil::End::Exit, 1};
        if (fault == QLatin1String("listing hangs"))
            rig.dfuUtil.listing.end = FakeDfuUtil::End::HangIgnoringTerm;
        if (fault == QLatin1String("exit 1"))
            rig.dfuUtil.download = {"", "dfu-util: Error during download\n", FakeDfuUtil::End::Exit, 1};
        if (fault == QLatin1String("exit 74"))
            rig.dfuUtil.download = {"", "dfu-util: something else failed\n", FakeDfuUtil::End::Exit, 74};
        if (fault == QLatin1String("no device"))
            rig.dfuUtil.download = {"", "dfu-util: No DFU capable USB device available\n", FakeDfuUtil::End::Exit, 74};
        if (fault == QLatin1String("signal"))
            rig.dfuUtil.download.end = FakeDfuUtil::End::Signal;
        if (fault == QLatin1String("transfer hangs"))
            rig.dfuUtil.download.end = FakeDfuUtil::End::HangIgnoringTerm;
        rig.dfuUtil.goneAfterListing = fault == QLatin1String("program gone");

        if (fault == QLatin1String("no bundle") || fault == QLatin1String("no start")) {
            rig.dfuUtil.write();
            rig.bar->setDfuBehaviour(rig.behaviour);
            rig.commandInterface = rig.bar->interfaceFor(emu::EmulatedBar::CommandPage);
            // A refused start is told at once (what its send then tells, aRefusedBundleAfterAStoppedOne has).
            if (fault == QLatin1String("no bundle"))
                rig.barDevice()->startFwUpgrade(rig.folder.filePath(QStringLiteral("missing.pfa")));
            else
                rig.barDevice()->sendFwUpgrade();
        } else {
            if (fault == QLatin1String("command refused"))
                rig.bar->interfaceFor(emu::EmulatedBar::CommandPage)->setWriteResult(-1);
            rig.start();
        }

        QVERIFY2(rig.failedOnce(error), qPrintable(rig.events.join(QLatin1String(" | "))));
        const bool written = rig.commandInterface->written().contains(QByteArray::fromHex("0301"));
        QCOMPARE(written, commandWritten);
        // A bar that went to its bootloader stays there: no logical device without a device is kept listed. (A
        // failure can come before the bootloader: a short wait for its listing ran out.)
        const bool inBootloader = written && fault != QLatin1String("never listed");
        if (inBootloader) {
            QVERIFY(rig.rig.waitFor([&] { return rig.bar->bootloaderAttached() && rig.logical.isNull(); }));
            QVERIFY(!rig.rig.controller().getDeviceList().contains(rig.location));
        } else {
            QVERIFY(!rig.bar->bootloaderAttached());
            QVERIFY(!rig.logical.isNull());
        }
        QCOMPARE(rig.count("installed"), fault.startsWith(QLatin1String("camera stays")) ? 1 : 0);
        QCOMPARE(rig.count("completed"), 0);
        if (fault == QLatin1String("camera refuses"))
            QCOMPARE(rig.camera->upload().dataReports(), 0);
        if (fault == QLatin1String("dfu-util missing") || fault.contains(QLatin1String("bundle"))
            || fault == QLatin1String("no start") || fault == QLatin1String("unknown model"))
            QVERIFY(!rig.events.contains("device 2"));
        if (fault == QLatin1String("transfer hangs")) {
            // The run it killed ended without a second report.
            QVERIFY(rig.jobEnded());
            QCOMPARE(rig.count("failed"), 1);
        }
    }

    // The bar's camera did not come back from the restart after its install; started again as its failure says,
    // without the bar plugged in again, the upgrade is refused: the camera's state is not known, and the bar's own
    // image is not written beside it (no DFU command, no dfu-util run).
    void tryAgainWithTheCameraAway()
    {
        Setup setup;
        setup.paired = true;
        setup.cameraRestartWaitMs = 1000;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);
        rig.camera->setRestartsOnRequest(false);
        rig.restartCameraAfterItsUpdate = false;
        rig.cameraLeavesInItsRestart = true;
        rig.start();
        QVERIFY2(rig.failedOnce(QStringLiteral("Couldn't complete camera upgrade. Please try again.")),
                 qPrintable(rig.events.join(QLatin1String(" | "))));
        QVERIFY(rig.rig.waitFor([&] { return !rig.logical->getSecondaryDevice(); }));

        rig.events.clear();
        rig.start();
        QVERIFY2(rig.failedOnce(QStringLiteral("The camera of the bar has not come back since it restarted: nothing was "
                                               "sent to the bar.")),
                 qPrintable(rig.events.join(QLatin1String(" | "))));
        QVERIFY(!rig.commandInterface->written().contains(QByteArray::fromHex("0301")));
        QVERIFY(rig.dfuUtil.recordedArguments().isEmpty());
        QVERIFY(!rig.bar->bootloaderAttached());
    }

    // A stop (the user's, or a quit's) at each stage: the camera's image stops where it was, dfu-util is killed
    // (as the controller's going kills it), and the upgrade ends once, stopped, never Done.
    void aStopEndsEachStage_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("cameraReports"); // of the camera image's three, those the camera took
        QTest::newRow("camera's upload") << "upload" << 2;
        QTest::newRow("camera's install standing still") << "install" << 3;
        QTest::newRow("waiting for the camera's return") << "return" << 3;
        QTest::newRow("settle pause after the camera") << "settle" << 3;
        QTest::newRow("bar's DFU download") << "download" << 0;
    }

    void aStopEndsEachStage()
    {
        QFETCH(QString, stage);
        QFETCH(int, cameraReports);
        Setup setup;
        setup.paired = stage != QLatin1String("download");
        // The waits the stop ends are far longer than a test waits for the stop's outcome.
        if (stage == QLatin1String("settle"))
            setup.timing.cameraSettleMs = 600000;
        if (stage == QLatin1String("return"))
            setup.cameraRestartWaitMs = 600000;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);
        if (stage == QLatin1String("upload"))
            rig.camera->upload().stallWriteOf(2);
        if (stage == QLatin1String("install"))
            rig.camera->upload().setInstall({{0, 40}, 10, true, false});
        if (stage == QLatin1String("return")) {
            rig.camera->setRestartsOnRequest(false);
            rig.restartCameraAfterItsUpdate = false;
        }
        if (stage == QLatin1String("download"))
            rig.dfuUtil.download.end = FakeDfuUtil::End::Hang;
        rig.start();
        const auto reached = [&] {
            if (stage == QLatin1String("upload"))
                return rig.camera->upload().writeStalled();
            if (stage == QLatin1String("install"))
                return rig.events.contains("progress 40");
            if (stage == QLatin1String("return"))
                return rig.count("installed") == 1;
            if (stage == QLatin1String("settle"))
                return rig.camera->restartCount() == 1 && rig.camera->isAttached() && rig.count("installed") == 1;
            return rig.dfuUtil.downloadRan();
        };
        QVERIFY(rig.rig.waitFor(reached));

        const qsizetype beforeTheStop = rig.events.size();
        rig.rig.controller().cancelFwUpgrade(rig.location);
        if (rig.camera)
            rig.camera->upload().resume();
        const QString stopped = QStringLiteral("Firmware update stopped before it completed.");
        QVERIFY2(rig.failedOnce(stopped), qPrintable(rig.events.join(QLatin1String(" | "))));
        const QStringList afterTheStop = rig.events.mid(beforeTheStop);
        QVERIFY2(!afterTheStop.contains("state 7") && !afterTheStop.contains("completed"),
                 qPrintable(afterTheStop.join(QLatin1String(" | "))));
        if (rig.camera) {
            QCOMPARE(rig.camera->upload().dataReports(), cameraReports);
            QCOMPARE(rig.camera->upload().image(), kCameraImage.left(cameraReports * 510));
            // The bar was never told to go to its bootloader.
            QCOMPARE(rig.commandInterface->written(), QList<QByteArray>());
            QVERIFY(!rig.dfuUtil.downloadRan());
        } else {
            // dfu-util was killed in its download: the bar stays in its bootloader, its image not taken.
            QVERIFY(rig.bar->bootloaderAttached());
            QCOMPARE(QFileInfo(rig.dfuUtil.downloadsLogPath()).size(), 0);
        }
    }

    // An upgrade with one bundle stopped in its camera stage, or one bundle accepted and never sent, then a start with
    // another that exists but cannot be opened: the start is refused with words, and the upgrade sent after it sends
    // nothing at all (never the first bundle): no report reaches the camera or the bar, dfu-util never runs.
    void aRefusedBundleAfterAStoppedOne_data()
    {
        QTest::addColumn<QString>("before"); // "stopped" or "accepted"
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a FIFO") << "stopped" << "fifo" << "it is a FIFO, not a regular file";
        QTest::newRow("a folder") << "stopped" << "folder" << "it is a folder, not a regular file";
        QTest::newRow("a FIFO after a bundle accepted, not sent") << "accepted" << "fifo"
                                                                  << "it is a FIFO, not a regular file";
    }

    void aRefusedBundleAfterAStoppedOne()
    {
        QFETCH(QString, before);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        UpgradeRig rig;
        QVERIFY(rig.ready);
        if (before == QLatin1String("stopped")) {
            rig.camera->upload().stallWriteOf(2);
            rig.start();
            QVERIFY(rig.rig.waitFor([&] { return rig.camera->upload().writeStalled(); }));
            rig.rig.controller().cancelFwUpgrade(rig.location);
            rig.camera->upload().resume();
            QVERIFY(rig.failedOnce(QStringLiteral("Firmware update stopped before it completed.")));
        } else {
            rig.dfuUtil.write();
            rig.bar->setDfuBehaviour(rig.behaviour);
            rig.commandInterface = rig.bar->interfaceFor(emu::EmulatedBar::CommandPage);
            rig.barDevice()->startFwUpgrade(rig.bundlePath);
            QVERIFY(rig.rig.waitFor([&] { return rig.events.contains(QStringLiteral("state 1")); }));
        }

        const QString refused = rig.folder.filePath(QStringLiteral("bar-7.5.pfa"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(refused).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(refused));
        const std::shared_ptr<emu::HidInterface> cameraCommands = rig.camera->commandInterface();
        cameraCommands->clearWritten();
        rig.commandInterface->clearWritten();
        const int reports = rig.camera->upload().dataReports();
        rig.events.clear();

        // The start is refused in words, and its send (the upgrade dialog's Start) refused as well.
        rig.barDevice()->startFwUpgrade(refused);
        rig.barDevice()->sendFwUpgrade();
        QVERIFY(rig.rig.waitFor([&] { return rig.count("failed") == 2; }));
        QVERIFY(rig.jobEnded());
        QCOMPARE(rig.errors(), (QStringList{QStringLiteral("The firmware file cannot be opened (%1): nothing was sent "
                                                           "to the bar. Choose a bundle that can be read, then start "
                                                           "the update again.")
                                                .arg(reason),
                                            QStringLiteral("The firmware file chosen for this update was refused: "
                                                           "nothing was sent to the bar. Choose a bundle that can be "
                                                           "read, then start the update again.")}));
        QCOMPARE(rig.count("failed"), 2);
        QVERIFY2(!rig.events.contains("state 1") && !rig.events.contains("state 2") && !rig.events.contains("device 2"),
                 qPrintable(rig.events.join(QLatin1String(" | "))));
        QCOMPARE(cameraCommands->written(), QList<QByteArray>());
        QCOMPARE(rig.camera->upload().dataReports(), reports);
        QCOMPARE(rig.commandInterface->written(), QList<QByteArray>());
        QVERIFY(!rig.dfuUtil.downloadRan());
        QVERIFY(rig.dfuUtil.recordedArguments().isEmpty());
    }

    // The controller goes during the upgrade, its own waits as long as a test's: it ends at once, the job with it,
    // whether the upgrade's stop reaches what the job waits for (a listing that never ends, an install that stands
    // still) or not (a camera that never answers its upgrade's start, until its interface goes).
    void controllerGoesDuringTheUpgrade_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("listing that never ends") << "listing";
        QTest::newRow("camera's install standing still") << "install";
        QTest::newRow("camera's upgrade start never answered") << "start";
    }

    void controllerGoesDuringTheUpgrade()
    {
        QFETCH(QString, stage);
        const LogCapture log(QStringLiteral("*.debug=false"));
        Setup setup;
        setup.paired = stage != QLatin1String("listing");
        setup.timing.listingWaitMs = 600000;
        setup.timing.dfuEntryMs = 600000;
        setup.timing.killWaitMs = 600000;
        setup.cameraAckTimeoutMs = 600000;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);
        if (stage == QLatin1String("listing"))
            rig.dfuUtil.listing.end = FakeDfuUtil::End::Hang;
        if (stage == QLatin1String("install"))
            rig.camera->upload().setInstall({{0, 40}, 10, true, false});
        if (stage == QLatin1String("start"))
            rig.camera->commandInterface()->setHeld(true);
        rig.start();
        const auto reached = [&] {
            if (stage == QLatin1String("listing"))
                return rig.bar->bootloaderAttached() && rig.dfuUtil.listingsBegun() > 0;
            if (stage == QLatin1String("install"))
                return rig.events.contains("progress 40");
            return rig.camera->commandInterface()->heldCount() > 0;
        };
        QVERIFY(rig.rig.waitFor(reached));

        // A teardown that waited for what the job waits for would hold this thread: the camera then answers, late.
        norvatest::LateRelease lateAnswer([&] {
            if (rig.camera)
                rig.camera->commandInterface()->setHeld(false);
        });
        rig.rig.destroyController();
        lateAnswer.ended();
        QVERIFY(!lateAnswer.released());
        // Nothing was left running.
        QCOMPARE(log.linesStartingWith(QStringLiteral("ldev: The upgrade work of")), QStringList());
        QCOMPARE(log.linesStartingWith(QStringLiteral("ctrl: A job of device")), QStringList());
        QVERIFY(!rig.dfuUtil.downloadRan());
        if (rig.camera) {
            // The camera's image went no further than where the upgrade stood.
            QCOMPARE(rig.camera->upload().dataReports(), stage == QLatin1String("install") ? 3 : 0);
            rig.camera->commandInterface()->setHeld(false);
        }
    }

    // A reset message after the download is dfu-util's way of saying that
    // the bar went to apply its image: a success.
    void resetMessageAfterDownload()
    {
        Setup setup;
        setup.paired = false;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);
        rig.dfuUtil.download.standardError = "dfu-util: error resetting after download\n";
        rig.dfuUtil.download.exitCode = 74;
        rig.start();
        QVERIFY(rig.rig.waitFor([&] { return rig.events.contains("state 7") && rig.count("completed") == 1; }));
        QCOMPARE(rig.count("failed"), 0);
    }

    // A second run begins before the first one's apply wait is over: that
    // wait does not set Done in the second run. The wait is long beside what
    // comes between its start and the second run (the bar's return, the end
    // of its session, the second run's start), which takes a second or so on
    // a busy machine; its end is the line it writes.
    void applyWaitOfAnEndedRun()
    {
        const LogCapture log(QStringLiteral("*.debug=false\nbar_.debug=true"));
        const QString applyWaitOver = QStringLiteral("bar_: The apply wait of an ended upgrade run is over");
        Setup setup;
        setup.paired = false;
        setup.timing.applyWaitMs = 10000;
        UpgradeRig rig(setup);
        QVERIFY(rig.ready);
        rig.start();
        QVERIFY(rig.rig.waitFor([&] { return rig.events.contains("state 6") && rig.count("completed") == 1; }));
        QVERIFY(!rig.events.contains("state 7"));

        // The second run fails at once and stays at VerifyingArchive.
        rig.writeBundle("not a bundle");
        rig.events.clear();
        rig.barDevice()->startFwUpgrade(rig.bundlePath);
        rig.barDevice()->sendFwUpgrade();
        QVERIFY(rig.failedOnce(QStringLiteral("Invalid PFA file")));
        QVERIFY(rig.rig.waitFor([&] { return !log.linesStartingWith(applyWaitOver).isEmpty(); }));
        QCoreApplication::processEvents();
        QVERIFY(!rig.events.contains("state 7"));
        QCOMPARE(rig.events.first(), QStringLiteral("state 1"));
    }
};

NORVA_TEST_MAIN(TestBarUpgrade)
#include "tst_barupgrade.moc"
