// A device controller over an emulated machine, for the tests of the registry
// and of everything built on the controller (facade, shell, view models).
//
// The rig builds the controller with the real discovery (sysfs scans of the
// emulated machine, hot-plug events from the emulated libusb), a service
// coordinator and a sleep and wake notifier of its own, and short device
// timings. It plugs devices of the shipped device-identification table:
//
//   cameraSpec        a "Kato 280" camera (7c1a:407b): video, HID; its microphone,
//                     with cameraWithMicrophoneSpec, is ignored by the table
//   recoverySpec      a "Kato 280 (Recovery)" (7c1a:407d): one HID interface
//   barSpec           a "Sorel QTX 2800" bar's audio part (7c1a:4074): audio, HID
//   barCameraSpec     the same bar's camera part (7c1a:407a): video, HID
//   pairingHubSpec    the hub inside a bar, whose place on the bus pairs its parts
//
// A device's logical-device id is the location of the device that made it:
// "01100000" for devpath "1", "01210000" for "2.1" (bus 1 in the top byte,
// one port per nibble). plugBarPair() plugs a bar's two parts behind one
// pairing hub; plugRestartingBar() the same bar, restarting as a whole once
// its camera image is installed (bar/restartingbar.h). The controller
// is there from the rig's construction, so every device plugged is found by
// its hot-plug event (and again by enumerateDevices()). The controller's
// registry signals are recorded in order, as text ("added 01100000").
#pragma once

#include "bar/emulatedbar.h"
#include "bar/restartingbar.h"
#include "camera/emulatedcamera.h"
#include "controller/devicecontroller.h"
#include "machine.h"
#include "uvcstore.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>

class ServiceCoordinator;
class SleepWakeNotifier;

namespace registryrig {

constexpr ushort kVendor = 0x7c1a;
constexpr ushort kCameraProduct = 0x407b;            // Kato 280: camera only, microphone ignored
constexpr ushort kRecoveryProduct = 0x407d;          // Kato 280 (Recovery)
constexpr ushort kBarProduct = 0x4074;               // Sorel QTX 2800 audio part: pairs, waits for its camera
constexpr ushort kBarCameraProduct = 0x407a;         // Sorel QTX 2800 camera part: pairs
constexpr ushort kOtherFamilyCameraProduct = 0x4064; // Sorel QTX 2500 camera part: another bar family
constexpr ushort kPairingHubBcd = 0x0217;            // every bar's hub is of one model

emu::UsbDeviceSpec cameraSpec(const QString& devpath, const QString& serial = QStringLiteral("KT280A1"),
                              ushort productId = kCameraProduct);
// The camera with an audio-streaming interface (its microphone).
emu::UsbDeviceSpec cameraWithMicrophoneSpec(const QString& devpath, const QString& serial = QStringLiteral("KT280A1"));
emu::UsbDeviceSpec recoverySpec(const QString& devpath);
emu::UsbDeviceSpec barSpec(const QString& devpath, const QString& serial = QStringLiteral("QTX28B1"));
emu::UsbDeviceSpec barCameraSpec(const QString& devpath, const QString& serial = QStringLiteral("QTX28B1"),
                                 ushort productId = kBarCameraProduct);
emu::UsbDeviceSpec pairingHubSpec(const QString& devpath);

// The controller's environment on `machine`, with short device timings: the
// emulated devices answer at once. No coordinator or notifier is set.
DeviceController::Environment environmentFor(const emu::Machine& machine,
                                             const std::shared_ptr<emu::UvcControlStore>& uvcStore);

// The registry's own delays, as short as the emulated devices allow; no
// settle scans after arrivals.
void shortenRegistryDelays(DeviceController::Impl& registry);

struct Options
{
    // Called with the environment before the controller is made.
    std::function<void(DeviceController::Environment&)> adjust;
};

class Rig
{
public:
    explicit Rig(const Options& options = {});
    // The controller first (discovery stops), then the devices, then the machine.
    ~Rig();

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    DeviceController& controller() { return *m_controller; }
    DeviceController::Impl& registry();
    ServiceCoordinator& coordinator() { return *m_coordinator; }
    emu::Machine& machine() { return m_machine; }
    std::shared_ptr<emu::UvcControlStore> uvcStore() const { return m_uvcStore; }
    // The system is about to sleep, or woke up: the notifier's signals, as
    // logind's PrepareForSleep makes them (its own tests drive it over D-Bus).
    void systemWillSleep();
    void systemDidWake();
    // Destroys the controller now (the rig's other parts stay).
    void destroyController();

    // Plugged until the rig goes or they are unplugged.
    emu::EmulatedCamera& plugCamera(const emu::UsbDeviceSpec& spec);
    void unplugCamera(emu::EmulatedCamera& camera);
    emu::EmulatedBar& plugBar(const emu::UsbDeviceSpec& spec);
    // A device without a protocol of its own: a hub, a recovery camera.
    emu::PluggedDevice plug(const emu::UsbDeviceSpec& spec);
    void unplug(const emu::PluggedDevice& device);

    // A bar's audio part at `hubPath`.1 and its camera part at `hubPath`.2
    // behind a pairing hub at `hubPath`. With `sharedSerial` both parts have
    // the bar's serial number (QTX28B<number>); without, the camera part its
    // own (QTX28C<number>), and they pair by the hub's key.
    struct BarPair
    {
        emu::PluggedDevice hub;
        emu::EmulatedBar* bar = nullptr;
        emu::EmulatedCamera* camera = nullptr;
    };
    BarPair plugBarPair(const QString& hubPath, bool sharedSerial, ushort cameraProduct = kBarCameraProduct,
                        int number = 1);
    // The same bar, both parts with its serial number, restarting as a whole once its camera image is installed.
    emu::RestartingBar& plugRestartingBar(const QString& hubPath);

    // The controller's signals so far, in order: "added <id>", "removed <id>",
    // "details <id>", "lock <id> true".
    QStringList events() const;
    // Those of one kind ("added"), as their texts.
    QStringList events(const QString& kind) const;
    // The arrivals and departures: "added" and "removed" events, in order.
    QStringList announcements() const;
    void clearEvents();

    // Processes events until `condition` holds; false after `timeoutMs`.
    [[nodiscard]] bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
    // Waits until a camera of its own (its logical id is its location) is
    // announced and has its HID interfaces: the video interface makes the
    // announcement, the HID interfaces join after it.
    [[nodiscard]] bool waitForCamera(const emu::EmulatedCamera& camera, int timeoutMs = 10000);
    // Scans now and waits until that many deviceAdded signals were recorded in all.
    [[nodiscard]] bool enumerateAndWaitForAdded(int count, int timeoutMs = 10000);
    // The id of deviceAdded number `index` (0 the first); empty before it came.
    QString addedId(int index) const;

private:
    void record(const QString& event);

    emu::Machine m_machine;
    std::shared_ptr<emu::UvcControlStore> m_uvcStore = std::make_shared<emu::UvcControlStore>();
    std::unique_ptr<ServiceCoordinator> m_coordinator;
    std::unique_ptr<SleepWakeNotifier> m_notifier;
    std::list<std::unique_ptr<emu::EmulatedCamera>> m_cameras;
    std::list<std::unique_ptr<emu::EmulatedBar>> m_bars;
    std::list<std::unique_ptr<emu::RestartingBar>> m_restartingBars;
    std::unique_ptr<DeviceController> m_controller;
    QStringList m_events; // recorded on the controller's thread, the test's
};

} // namespace registryrig
