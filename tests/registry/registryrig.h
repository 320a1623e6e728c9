// A device controller over an emulated machine, for the tests of the registry
// and of everything built on the controller (facade, shell, view models).
//
// The rig builds the controller with the real discovery (sysfs scans of the
// emulated machine, hot-plug events from the emulated libusb), a service
// coordinator and a sleep and wake notifier of its own, and short device
// timings. It plugs devices of the shipped device-identification table
// (emulator/shippeddevices.h).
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
#include "eventwait.h"
#include "bar/restartingbar.h"
#include "camera/emulatedcamera.h"
#include "machine.h"
#include "norvamd/devicecontroller.h"
#include "shippeddevices.h"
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

// The shipped table's devices (shippeddevices.h), by their names here.
using emu::shipped::kBarCameraProduct;
using emu::shipped::kBarProduct;
using emu::shipped::kCameraProduct;
using emu::shipped::kOtherFamilyCameraProduct;
using emu::shipped::kPairingHubBcd;
using emu::shipped::kRecoveryProduct;
using emu::shipped::kVendor;

using emu::shipped::barCameraSpec;
using emu::shipped::barSpec;
using emu::shipped::cameraSpec;
using emu::shipped::cameraWithMicrophoneSpec;
using emu::shipped::pairingHubSpec;
using emu::shipped::recoverySpec;

// The controller's environment on `machine`, with short device timings: the
// emulated devices answer at once. No coordinator or notifier is set.
DeviceController::Environment environmentFor(const emu::Machine& machine,
                                             const std::shared_ptr<emu::UvcControlStore>& uvcStore);

// The registry's own delays, as short as the emulated devices allow; no
// settle scans after arrivals.
void shortenRegistryDelays(DeviceRegistry& registry);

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
    DeviceRegistry& registry();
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
    [[nodiscard]] bool waitFor(const std::function<bool()>& condition, int timeoutMs = norvatest::kEventWaitMs);
    // Waits until a camera of its own (its logical id is its location) is
    // announced and has its HID interfaces: the video interface makes the
    // announcement, the HID interfaces join after it.
    [[nodiscard]] bool waitForCamera(const emu::EmulatedCamera& camera, int timeoutMs = norvatest::kEventWaitMs);
    // Whether the device made for `device` has all of its hidraw nodes: the video or
    // audio interface makes the device, and its HID interfaces join it one by one,
    // each from a signal of its own, which a busy machine can deliver long after
    // the first.
    bool hasAllHidInterfaces(const emu::PluggedDevice& device);
    // Scans now and waits until that many deviceAdded signals were recorded in all.
    [[nodiscard]] bool enumerateAndWaitForAdded(int count, int timeoutMs = norvatest::kEventWaitMs);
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
