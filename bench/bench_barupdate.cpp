// A video bar's whole firmware update, as BarFirmwareUpdater drives it over
// the device controller on the emulated machine: the bar's audio part and its
// camera part behind a pairing hub, a bundle with a 4 MiB camera image and an
// 8 MiB audio image, and the stand-in for dfu-util. One iteration runs from
// startUpdate() to updateComplete:
//
//   camera   the bundle unpacked, the camera image announced, sent over HID
//            and installed, until the camera's own completion;
//   restart  the camera restarts as it announced, until it is back in the
//            bar's logical device and the bar's own stage begins;
//   dfu      the DFU-mode report, the bar's bootloader found in dfu-util's
//            listing, the download, the bar back from its bootloader and its
//            camera with it, until the upgrade session ends.
//
// The iteration's time is the whole update's; the counters whole_ms,
// camera_ms, restart_ms and dfu_ms are the mean of each per iteration.
//
// The device timings and the registry's delays are the product's own: they
// are time-outs and read windows that an answering device never runs out,
// or the pace of the flow itself. Only fixed pauses that stand for a real
// device's slowness, and would hide the flow's own time, are cut:
//   - the updater's step from its start to queueing the bar's job (100 ms): 0;
//   - the settle pause after the camera came back (2 s): 0;
//   - the pause between two dfu-util listings (1 s): 1 ms, so that the
//     bootloader is seen within a millisecond of its arrival;
//   - the apply wait after the download (60 s): 0; the update completes when
//     the session's devices are back, and the wait only sets the state Done.
// The device monitor's settle scan a second after each arrival stays off, as
// the rig has it: the emulated nodes are there with their device, and the
// hot-plug event's scan finds them.
// The emulated devices keep their own delays (the camera's install reports
// 2 ms apart, its restart 5 ms away and 20 ms back, the bar's leave and
// bootloader 5 ms each, its return 20 ms after the bootloader left).
#include "bar/bardevice.h"
#include "device/compositedevice.h"
#include "device/logicaldevice.h"
#include "fakedfuutil.h"
#include "pfawriter.h"
#include "registry/devicecontrollerenvironment.h"
#include "registry/deviceregistry.h"
#include "registry/firmwareupdatetracker.h"
#include "registryrig.h"
#include "updaters/barfirmwareupdater.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

const QString kBarId = QStringLiteral("01210000"); // the bar's logical device, behind the hub at "2"

constexpr int kCameraImageBytes = 4 << 20;
constexpr int kAudioImageBytes = 8 << 20;
// One update that has not ended after this has hung.
constexpr int kHangMs = 10 * 60 * 1000;

// Bytes that do not compress to nothing, as a firmware image's.
QByteArray image(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

QByteArray bundle()
{
    return testkit::PfaBuilder()
        .member("audio-7.4.img", image(kAudioImageBytes, 7))
        .member("camera-wide.bin", image(kCameraImageBytes, 11))
        .metadata("BUILD_ID=7.4.0-12\nIMAGE=audio-7.4.img\nCAMERAIMAGE_QTX2800=camera-wide.bin\n")
        .archive();
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The machine, the controller and the bar pair, made once for the run.
class Setup
{
public:
    Setup()
        : m_dfuUtil(m_folder.path())
        , m_rig(options())
    {
        // The registry's own delays (the rig shortens them for the tests).
        DeviceRegistry& registry = m_rig.registry();
        registry.setReconnectDelayMs(DeviceRegistry::kDefaultReconnectDelayMs);
        registry.setWakeEnumerationDelayMs(DeviceRegistry::kDefaultWakeEnumerationDelayMs);
        registry.setWakeServiceStartDelayMs(DeviceRegistry::kDefaultWakeServiceStartDelayMs);
        registry.setRestartProtectionMs(DeviceRegistry::kDefaultRestartProtectionMs);
        registry.setInterfaceRetryDelayMs(DeviceRegistry::kDefaultInterfaceRetryDelayMs);
        registry.firmwareUpdates().setSettleDelayMs(FirmwareUpdateTracker::kDefaultSettleDelayMs);
        registry.firmwareUpdates().setRescanWaitMs(FirmwareUpdateTracker::kDefaultRescanWaitMs);

        m_dfuUtil.listing.standardOutput = testkit::FakeDfuUtil::listingLine("7c1a:4061");
        m_dfuUtil.download.standardOutput =
            testkit::FakeDfuUtil::progress({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, kAudioImageBytes);
        const registryrig::Rig::BarPair pair = m_rig.plugBarPair(QStringLiteral("2"), true);
        m_bar = pair.bar;
        m_camera = pair.camera;
        // The camera restarts when the program has said that it will (below).
        emu::CameraUpload::Install install;
        install.restarts = false;
        m_camera->upload().setInstall(install);
        m_dfuUtil.listedDeviceFolder = m_bar->dfuDeviceFolder();
        m_dfuUtil.write();
        emu::DfuBehaviour behaviour;
        behaviour.downloadsLog = m_dfuUtil.downloadsLogPath();
        m_bar->setDfuBehaviour(behaviour);

        m_bundlePath = m_folder.filePath(QStringLiteral("bar-7.4.pfa"));
        QFile file(m_bundlePath);
        m_ready = file.open(QIODevice::WriteOnly) && file.write(bundle()) > 0;
        file.close();

        m_updater.setTransferStepMs(0);
        QObject::connect(&m_updater, &BarFirmwareUpdater::phaseChanged, &m_updater,
                         [this](BarFirmwareUpdater::Phase phase) {
                             if (phase == BarFirmwareUpdater::Phase::UpdatingAudio && !m_audioStage)
                                 m_audioStage = Clock::now();
                         });
        QObject::connect(&m_rig.controller(), &DeviceController::fwImageInstalled, &m_updater,
                         [this](const QString& id) {
                             if (id == kBarId && m_running && !m_audioStage && !m_cameraDone)
                                 m_cameraDone = Clock::now();
                         });
        QObject::connect(&m_updater, &BarFirmwareUpdater::updateComplete, &m_updater, [this] { end(true); });
        QObject::connect(&m_updater, &BarFirmwareUpdater::updateFailed, &m_updater, [this] { end(false); });
        m_ready = m_ready && settled();
    }

    bool ready() const { return m_ready; }

    // One whole update; false when it failed or hung.
    bool update(benchmark::State& state)
    {
        m_running = true;
        m_succeeded = false;
        m_cameraDone.reset();
        m_audioStage.reset();
        const int barReturns = m_bar->returnCount();
        m_logical = m_rig.registry().findLogicalDevice(kBarId);
        if (!m_logical || !m_logical->getSecondaryDevice())
            return false;
        // The camera restarts once it has announced it, after its install.
        QPointer<CompositeDevice> camera = m_logical->getSecondaryDevice();
        const QMetaObject::Connection cameraRestart =
            QObject::connect(camera, &CompositeDevice::deviceWillRestart, camera, [this] { m_camera->restart(); });
        // The bar's reboot takes its camera with it: the bar back from its bootloader, the camera restarts.
        bool cameraWentWithTheBar = false;
        const QMetaObject::Connection barBack = QObject::connect(
            m_logical, &LogicalDevice::lockDecremented, m_logical, [this, barReturns, &cameraWentWithTheBar] {
                if (!cameraWentWithTheBar && m_audioStage && m_bar->returnCount() > barReturns) {
                    cameraWentWithTheBar = true;
                    m_camera->restart();
                }
            });

        // The apply wait is over: the state Done (the bar's return may set it back to None after).
        m_applied = false;
        const QMetaObject::Connection applied = QObject::connect(
            m_logical, &LogicalDevice::fwUpgradeStateChanged, m_logical, [this](nmd::fw::UpgradeState upgrade) {
                if (upgrade == nmd::fw::UpgradeState::Done && m_audioStage)
                    m_applied = true;
            });

        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(kHangMs, &loop, [this] { end(false); });
        const Clock::time_point start = Clock::now();
        m_updater.startUpdate(m_bundlePath, kBarId);
        if (m_running)
            loop.exec();
        const Clock::time_point finish = Clock::now();
        m_loop = nullptr;
        QObject::disconnect(cameraRestart);
        QObject::disconnect(barBack);
        if (!m_succeeded || !m_cameraDone || !m_audioStage) {
            QObject::disconnect(applied);
            return false;
        }

        state.SetIterationTime(std::chrono::duration<double>(finish - start).count());
        m_whole += finish - start;
        m_cameraStage += *m_cameraDone - start;
        m_restart += *m_audioStage - *m_cameraDone;
        m_dfuStage += finish - *m_audioStage;
        const bool rested = settled() && m_rig.waitFor([this] { return m_applied; });
        QObject::disconnect(applied);
        return rested;
    }

    void resetTotals() { m_whole = m_cameraStage = m_restart = m_dfuStage = {}; }

    void report(benchmark::State& state) const
    {
        const auto average = [](Clock::duration total) {
            return benchmark::Counter(milliseconds(total), benchmark::Counter::kAvgIterations);
        };
        state.counters["whole_ms"] = average(m_whole);
        state.counters["camera_ms"] = average(m_cameraStage);
        state.counters["restart_ms"] = average(m_restart);
        state.counters["dfu_ms"] = average(m_dfuStage);
    }

private:
    registryrig::Options options() const;

    void end(bool succeeded)
    {
        if (!m_running)
            return;
        m_running = false;
        m_succeeded = succeeded;
        if (m_loop)
            m_loop->quit();
    }

    // The job returned, both parts are back with all their interfaces, the
    // apply wait is over and nothing is locked: the next update starts from a
    // bar at rest. Not timed.
    bool settled()
    {
        m_logical = m_rig.registry().findLogicalDevice(kBarId);
        if (m_logical) {
            auto returned = std::make_shared<std::atomic<bool>>(false);
            m_logical->execute([returned] { *returned = true; });
            if (!m_rig.waitFor([&] { return returned->load(); }))
                return false;
        }
        return m_rig.waitFor([this] {
            m_logical = m_rig.registry().findLogicalDevice(kBarId);
            return m_logical && m_logical->deviceCount() == 2 && !m_logical->isLocked()
                   && m_logical->deviceState() == nmd::DeviceState::Idle
                   && m_rig.hasAllHidInterfaces(m_bar->plugged()) && m_rig.hasAllHidInterfaces(m_camera->device());
        });
    }

    QTemporaryDir m_folder;
    testkit::FakeDfuUtil m_dfuUtil;
    registryrig::Rig m_rig;
    emu::EmulatedBar* m_bar = nullptr;
    emu::EmulatedCamera* m_camera = nullptr;
    QPointer<LogicalDevice> m_logical;
    QString m_bundlePath;
    bool m_ready = false;
    BarFirmwareUpdater m_updater{&m_rig.controller()};

    QEventLoop* m_loop = nullptr;
    bool m_running = false;
    bool m_succeeded = false;
    bool m_applied = false;
    std::optional<Clock::time_point> m_cameraDone;
    std::optional<Clock::time_point> m_audioStage;
    Clock::duration m_whole{};
    Clock::duration m_cameraStage{};
    Clock::duration m_restart{};
    Clock::duration m_dfuStage{};
};

registryrig::Options Setup::options() const
{
    registryrig::Options options;
    const QString program = m_dfuUtil.programPath();
    options.adjust = [program](DeviceController::Environment& environment) {
        environment.dfuUtil = DfuUtilLocator({{program, false}});
        // The product's own device timings, but for the fixed pauses of the upgrade (above).
        environment.camera = CameraDevice::Timing();
        BarTiming bar;
        bar.upgrade.cameraSettleMs = 0;
        bar.upgrade.listingPauseMs = 1;
        bar.upgrade.applyWaitMs = 0;
        environment.bar = bar;
        environment.logicalDevice = LogicalDeviceTiming();
    };
    return options;
}

Setup& setup()
{
    static Setup instance;
    return instance;
}

void BM_BarUpdate(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ready()) {
        state.SkipWithError("the bar and its camera did not come up");
        return;
    }
    s.resetTotals();
    for (auto _ : state) {
        if (!s.update(state)) {
            state.SkipWithError("the update failed or the bar did not come back");
            break;
        }
    }
    s.report(state);
}
BENCHMARK(BM_BarUpdate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The program starts with every logging category switched off.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
