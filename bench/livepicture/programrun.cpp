#include "programrun.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "camera/emulatedcamera.h"
#include "discovery/sleepwakenotifier.h"
#include "registry/deviceregistry.h"
#include "registryrig.h"
#include "viewmodel/deviceviewmodel.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoSink>

#include <linux/videodev2.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace livepicture {
namespace {

constexpr int kStartMs = 60000;   // the main window up and the first picture drawn
// The pipeline's start behind, and the camera's name, shown for two seconds once the picture comes and faded out
// over two more (VideoView.qml): the fade draws the window at the display's rate.
constexpr int kSettleMs = 5000;
constexpr int kPhaseMs = 3000;    // each of the phases without pictures
constexpr int kDrainMs = 1000;    // a picture on its way when the camera stops is drawn

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        spin(20);
    }
    return true;
}

// What the main window does with the pictures, seen from inside: the number of each picture handed to its video
// view, the picture the scene graph took at each synchronisation, and each swap that put a new one on the screen.
class FrameHooks
{
public:
    // The connections hold the hooks: a signal on its way on the render thread when they are cut still finds them.
    static std::shared_ptr<FrameHooks> attach(QQuickWindow* window, QVideoSink* sink)
    {
        auto hooks = std::make_shared<FrameHooks>();
        // The preview hands its pictures over on the GUI thread; the scene graph takes the view's latest while the
        // GUI thread waits, then draws and swaps on its render thread.
        hooks->m_connections = {
            QObject::connect(
                sink, &QVideoSink::videoFrameChanged, sink,
                [hooks](const QVideoFrame& frame) { hooks->handedOver(frame); },
                Qt::DirectConnection),
            QObject::connect(
                window, &QQuickWindow::afterSynchronizing, window,
                [hooks] { hooks->m_synced = hooks->m_lastSet.load(); }, Qt::DirectConnection),
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window, [hooks] { hooks->swapped(); }, Qt::DirectConnection),
        };
        return hooks;
    }

    void detach()
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
    }

    int swaps() const { return m_swaps; }
    int picturesSet() const { return m_picturesSet; }
    // The pictures shown, and those handed to the view, by the camera's count.
    std::vector<ShownPicture> shown(const std::vector<emu::v4l2::SentPicture>& sent) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return identify(m_shown, sent);
    }
    std::vector<ShownPicture> handed(const std::vector<emu::v4l2::SentPicture>& sent) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return identify(m_handed, sent);
    }

private:
    // Each of `pictures`, numbered kPictureCount apart, as the latest picture taken before its time that bears its
    // number.
    static std::vector<ShownPicture> identify(const std::vector<ShownPicture>& pictures,
                                              const std::vector<emu::v4l2::SentPicture>& sent)
    {
        std::vector<ShownPicture> identified;
        for (const ShownPicture& numbered : pictures) {
            const auto after = std::upper_bound(sent.cbegin(), sent.cend(), numbered.swapNs,
                                                [](int64_t at, const auto& picture) { return at < picture.sentNs; });
            for (auto picture = after; picture != sent.cbegin() && after - picture < 2 * kPictureCount;) {
                --picture;
                const int64_t index = picture - sent.cbegin();
                if (index % kPictureCount == numbered.picture && picture->takenNs != 0
                    && picture->takenNs <= numbered.swapNs) {
                    identified.push_back({numbered.swapNs, index});
                    break;
                }
            }
        }
        return identified;
    }

    void handedOver(const QVideoFrame& frame)
    {
        const int64_t now = monotonicNs();
        const int number = frame.isValid() ? pictureNumber(frame) : -1;
        if (!frame.isValid()) {
            m_lastSet = -1; // the view cleared: the preview stopped
            return;
        }
        m_lastSet = number;
        ++m_picturesSet;
        if (number >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handed.push_back({now, number});
        }
    }

    void swapped()
    {
        const int64_t now = monotonicNs();
        ++m_swaps;
        if (m_synced >= 0 && m_synced != m_lastShown) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shown.push_back({now, m_synced});
        }
        m_lastShown = m_synced;
    }

    QList<QMetaObject::Connection> m_connections;
    std::atomic<int> m_lastSet{-1};
    std::atomic<int> m_picturesSet{0};
    std::atomic<int> m_swaps{0};
    int m_synced = -1;    // the render thread's
    int m_lastShown = -1; // the render thread's
    mutable std::mutex m_mutex;
    std::vector<ShownPicture> m_shown;  // numbered kPictureCount apart
    std::vector<ShownPicture> m_handed; // the same
};

QString captureNodeOf(const emu::UsbDeviceSpec& spec)
{
    for (const emu::UsbInterfaceSpec& interface : spec.interfaces) {
        if (!interface.videoNodes.isEmpty())
            return QStringLiteral("/dev/") + interface.videoNodes.first();
    }
    return {};
}

// The phases, on the GUI thread once the application is up; the application's event loop ends after them.
void measure(MainApplication& application, emu::v4l2::Camera& camera, int seconds, ProgramRun* run)
{
    const auto* model = application.findChild<DeviceViewModel*>();
    auto* window = qobject_cast<QQuickWindow*>(application.engine()->rootObjects().value(0));
    auto* output = window ? window->findChild<QQuickItem*>(QStringLiteral("videoOutput")) : nullptr;
    auto* sink = output ? output->property("videoSink").value<QVideoSink*>() : nullptr;
    if (!model || !sink) {
        run->failure = QStringLiteral("the main window or its video view did not load");
        return;
    }
    const auto rendering = [model] { return model->getCameraState() == DeviceViewModel::Rendering; };
    if (!waitFor(rendering, kStartMs)) {
        run->failure = QStringLiteral("the camera's picture was not shown within a minute");
        return;
    }
    run->videoSize = (QSizeF(output->width(), output->height()) * window->devicePixelRatio()).toSize();
    const std::shared_ptr<FrameHooks> hooks = FrameHooks::attach(window, sink);
    spin(kSettleMs);

    const auto phase = [&](Result* result, int ms) {
        const int swaps = hooks->swaps();
        const CpuSample from = sampleCpu(getpid());
        spin(ms);
        const CpuSample to = sampleCpu(getpid());
        result->cpu = cpuUse(from, to);
        result->swaps = hooks->swaps() - swaps;
        result->seconds = double(to.atNs - from.atNs) / 1e9;
        return std::make_pair(from.atNs, to.atNs);
    };
    run->showing.name = "program";
    const auto [from, to] = phase(&run->showing, seconds * 1000);
    // The pictures sent in the window, counted once the last of them has had its time to reach the screen.
    camera.holdPictures(true);
    spin(kDrainMs);
    const std::vector<emu::v4l2::SentPicture> sent = camera.sentPictures();
    run->showing.frames = countFrames(sent, hooks->shown(sent), from, to);
    run->handedToView = countFrames(sent, hooks->handed(sent), from, to).shown;

    run->idle.name = "program, no picture coming";
    phase(&run->idle, kPhaseMs);
    camera.holdPictures(false);
    spin(kDrainMs);

    window->hide();
    spin(kDrainMs);
    run->hidden.name = "program, window hidden";
    const int picturesSet = hooks->picturesSet();
    phase(&run->hidden, kPhaseMs);
    run->picturesWhileHidden = hooks->picturesSet() - picturesSet;
    run->nodeClosedWhileHidden = camera.openHandles() == 0 && !camera.streaming();

    window->show();
    const int shownBefore = hooks->picturesSet();
    run->pictureAfterShow = waitFor([&] { return rendering() && hooks->picturesSet() > shownBefore; }, kStartMs);
    hooks->detach();
}

} // namespace

ProgramRun runProgram(const std::vector<Jpeg>& pictures, int seconds)
{
    ProgramRun run;
    QTemporaryDir folders;
    emu::Machine machine;
    const auto uvcStore = std::make_shared<emu::UvcControlStore>();
    std::unique_ptr<emu::EmulatedCamera> device;
    std::shared_ptr<emu::v4l2::Camera> camera;

    ApplicationSeams seams;
    seams.createController = [&](QObject* parent) {
        emu::UsbDeviceSpec spec = registryrig::cameraSpec(QStringLiteral("1"));
        spec.manufacturer = QStringLiteral("Norva");
        device = std::make_unique<emu::EmulatedCamera>(machine, spec);
        emu::EmulatedCamera::installImageControls(*uvcStore);
        emu::v4l2::CameraSpec node;
        node.formats = {{V4L2_PIX_FMT_MJPEG, {{kWidth, kHeight, {kFramesPerSecond}}}}};
        node.controls = emu::v4l2::uvcControls();
        node.jpegs = pictures;
        camera = emu::v4l2::plug(captureNodeOf(device->device().spec).toStdString(), node);
        DeviceController::Environment environment = registryrig::environmentFor(machine, uvcStore);
        // No system bus: the notifier warns once and stays silent.
        environment.notifier = new SleepWakeNotifier(QDBusConnection(QStringLiteral("livepicture-no-bus")), parent);
        auto* controller = new DeviceController(environment, parent);
        registryrig::shortenRegistryDelays(controller->registry());
        return controller;
    };
    seams.sysfsRoot = machine.sysfsRoot();
    seams.nodeAccessCheck = [](const QString&) { return 0; };
    seams.logFolder = folders.path();
    seams.runUserRoot = folders.path(); // no runtime folder there: the lock and the socket go beside the logs
    seams.systemTrayAvailable = [] { return false; };
    seams.systemBus = [] { return QDBusConnection(QStringLiteral("livepicture-no-bus")); };
    seams.initialised = [&](MainApplication& application) {
        QTimer::singleShot(0, &application, [&] {
            if (camera)
                measure(application, *camera, seconds, &run);
            else
                run.failure = QStringLiteral("the camera was not plugged");
            application.cleanup();
        });
    };
    char name[] = "bench_livepicture";
    char* arguments[] = {name, nullptr};
    const int code = runApplication(1, arguments, seams);
    if (run.failure.isEmpty() && run.showing.name.empty())
        run.failure = QStringLiteral("the application ended (%1) before its window showed a picture").arg(code);
    if (device)
        emu::v4l2::unplug(captureNodeOf(device->device().spec).toStdString());
    return run;
}

} // namespace livepicture
