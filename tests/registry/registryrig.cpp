/*
 * Runs a real device controller on an emulated machine and turns its signals into a list of text
 * events. A plugged device reaches the controller through the machine, and the controller's
 * announcement is appended to that list. The waits process events until the list, or the registry,
 * shows what the test asked for. The controller gets plain pointers to the coordinator and the
 * notifier, so these are made before it and destroyed after it.
 */
#include "registryrig.h"

#include "discovery/devicemonitor.h"
#include "discovery/sleepwakenotifier.h"
#include "norvamd/servicecoordinator.h"
#include "registry/deviceregistry.h"
#include "uvcadapters.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSet>
#include <QStandardPaths>
#include <QTest>


namespace registryrig {

DeviceController::Environment environmentFor(const emu::Machine& machine,
                                             const std::shared_ptr<emu::UvcControlStore>& uvcStore)
{
    DeviceController::Environment environment;
    environment.sysfsRoot = machine.sysfsRoot();
    environment.uvcTransport = emu::transportFactoryFor(uvcStore);
    environment.camera.ackTimeoutMs = 20;
    environment.camera.slowAckTimeoutMs = 20;
    environment.camera.firmwareAckTimeoutMs = 20;
    environment.camera.reader.readTimeoutMs = 20;
    environment.bar.requestDeadlineMs = 1000;
    environment.bar.retryPauseMs = 10;
    environment.bar.commandReadMs = 20;
    environment.bar.setterAckReadMs = 20;
    environment.bar.probeReadMs = 20;
    environment.bar.settingsGetReadMs = 50;
    environment.bar.settingsSetReadMs = 50;
    // bar.restartWaitMs keeps the program's own bound: the wait for the bar's camera to come back from a restart ends
    // when it is back, and a bound a busy machine can outlast would fail the camera's stage of a bar's update.
    environment.bar.deferredInitMs = 10;
    return environment;
}

// Acts on a registry that exists already, so a test can set single delays again afterwards, as the
// churn test does with the settle time.
void shortenRegistryDelays(DeviceRegistry& registry)
{
    registry.setReconnectDelayMs(10);
    registry.setWakeEnumerationDelayMs(10);
    // Kept far above the 10 ms of the wake enumeration, so that the enumeration's delay runs out
    // first.
    registry.setWakeServiceStartDelayMs(500);
    registry.setRestartProtectionMs(50);
    registry.setInterfaceRetryDelayMs(10);
    registry.firmwareUpdates().setSettleDelayMs(10);
    registry.firmwareUpdates().setRescanWaitMs(10);
    // No settle cycles a second after each arrival: the emulated nodes are there at once.
    registry.deviceMonitor().setSettleTimeMs(3600 * 1000);
}

Rig::Rig(const Options& options)
    : m_coordinator(std::make_unique<ServiceCoordinator>())
{
    // Thumbnails go to the test folders of the user.
    QStandardPaths::setTestModeEnabled(true);
    // A bus that is not there: the notifier warns once and stays silent.
    m_notifier = std::make_unique<SleepWakeNotifier>(QDBusConnection(QStringLiteral("registry-rig-no-bus")));
    // The machine and the store are declared first in the class, so both are complete here.
    DeviceController::Environment environment = environmentFor(m_machine, m_uvcStore);
    environment.coordinator = m_coordinator.get();
    environment.notifier = m_notifier.get();
    // Runs with the coordinator and notifier already set, so a test can replace those too. The
    // registry's delays are not part of the environment; a test changes them on the finished rig.
    if (options.adjust)
        options.adjust(environment);
    m_controller = std::make_unique<DeviceController>(environment);

    shortenRegistryDelays(registry());

    DeviceController* controller = m_controller.get();
    // The controller is also the context object, so the connections end with it and no lambda can
    // reach a rig whose controller is gone.
    QObject::connect(controller, &DeviceController::deviceAdded, controller,
                     [this](const QString& id) { record(QStringLiteral("added ") + id); });
    QObject::connect(controller, &DeviceController::deviceRemoved, controller,
                     [this](const QString& id, const QString&) { record(QStringLiteral("removed ") + id); });
    QObject::connect(controller, &DeviceController::deviceDetailsChanged, controller,
                     [this](const QString& id) { record(QStringLiteral("details ") + id); });
    QObject::connect(controller, &DeviceController::deviceLockChanged, controller,
                     [this](const QString& id, bool locked) {
                         // Gives, for example, "lock 01100000 true".
                         record(QStringLiteral("lock %1 %2").arg(id, locked ? "true" : "false"));
                     });
}

Rig::~Rig()
{
    // As the application does at exit: the services stop while the devices exist.
    m_coordinator->shutdown();
    // Does nothing more if the test destroyed the controller earlier.
    destroyController();
    // A bar before the camera part it may still move.
    m_bars.clear();
    m_cameras.clear();
    m_restartingBars.clear();
    m_notifier.reset();
    m_coordinator.reset();
}

// Must not be called after destroyController(): the registry goes with the controller.
DeviceRegistry& Rig::registry()
{
    return m_controller->registry();
}

void Rig::systemWillSleep()
{
    emit m_notifier->systemWillSleep();
}

void Rig::systemDidWake()
{
    emit m_notifier->systemDidWake();
}

void Rig::destroyController()
{
    m_controller.reset();
}

void Rig::record(const QString& event)
{
    m_events.append(event);
}

emu::EmulatedCamera& Rig::plugCamera(const emu::UsbDeviceSpec& spec)
{
    // The list holds pointers, so the returned reference stays valid while other cameras come and
    // go, until this one is unplugged.
    m_cameras.push_back(std::make_unique<emu::EmulatedCamera>(m_machine, spec));
    emu::EmulatedCamera::installImageControls(*m_uvcStore);
    return *m_cameras.back();
}

void Rig::unplugCamera(emu::EmulatedCamera& camera)
{
    // A bar keeps a plain pointer to its camera part, which would dangle once the camera is
    // destroyed below.
    for (const std::unique_ptr<emu::EmulatedBar>& bar : m_bars) {
        if (bar->cameraPart() == &camera)
            bar->setCameraPart(nullptr);
    }
    // Destroys the camera, and the caller's reference with it. A camera that plugCamera() didn't
    // make matches nothing and stays.
    m_cameras.remove_if([&camera](const std::unique_ptr<emu::EmulatedCamera>& plugged) { return plugged.get() == &camera; });
}

emu::EmulatedBar& Rig::plugBar(const emu::UsbDeviceSpec& spec)
{
    m_bars.push_back(std::make_unique<emu::EmulatedBar>(m_machine, QStringLiteral("1.1.0"), spec));
    return *m_bars.back();
}

emu::PluggedDevice Rig::plug(const emu::UsbDeviceSpec& spec)
{
    return m_machine.plug(spec);
}

void Rig::unplug(const emu::PluggedDevice& device)
{
    m_machine.unplug(device);
}

// The hub comes first, as both parts sit behind it. With hubPath "2", no shared serial and number
// 1, the bar is at 2.1 with QTX28B1 and the camera at 2.2 with QTX28C1. A second pair needs
// another number to have serials of its own.
Rig::BarPair Rig::plugBarPair(const QString& hubPath, bool sharedSerial, ushort cameraProduct, int number)
{
    BarPair pair;
    pair.hub = plug(pairingHubSpec(hubPath));
    const QString serial = QStringLiteral("QTX28B%1").arg(number);
    pair.bar = &plugBar(barSpec(hubPath + QStringLiteral(".1"), serial));
    pair.camera = &plugCamera(barCameraSpec(hubPath + QStringLiteral(".2"),
                                            sharedSerial ? serial : QStringLiteral("QTX28C%1").arg(number), cameraProduct));
    // The bar restarts its camera part with itself.
    pair.bar->setCameraPart(pair.camera);
    return pair;
}

emu::RestartingBar& Rig::plugRestartingBar(const QString& hubPath)
{
    // The same serial as plugBarPair() gives the bar with number 1.
    const QString serial = QStringLiteral("QTX28B1");
    m_restartingBars.push_back(std::make_unique<emu::RestartingBar>(
        m_machine, pairingHubSpec(hubPath), barSpec(hubPath + QStringLiteral(".1"), serial),
        barCameraSpec(hubPath + QStringLiteral(".2"), serial)));
    emu::EmulatedCamera::installImageControls(*m_uvcStore);
    return *m_restartingBars.back();
}

QStringList Rig::events() const
{
    return m_events;
}

QStringList Rig::events(const QString& kind) const
{
    QStringList matching;
    for (const QString& event : m_events) {
        // The space makes the kind match as a whole word: "add" finds no "added" event.
        if (event.startsWith(kind + QLatin1Char(' ')))
            matching.append(event);
    }
    return matching;
}

// One pass over the list keeps arrivals and departures in their mutual order, which two calls of
// events() would lose.
QStringList Rig::announcements() const
{
    QStringList matching;
    for (const QString& event : m_events) {
        if (event.startsWith(QLatin1String("added ")) || event.startsWith(QLatin1String("removed ")))
            matching.append(event);
    }
    return matching;
}

void Rig::clearEvents()
{
    m_events.clear();
}

bool Rig::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

bool Rig::waitForCamera(const emu::EmulatedCamera& camera, int timeoutMs)
{
    const emu::PluggedDevice device = camera.device();
    // Drops the id's text up to the first dash and keeps the location, which is what the event
    // names.
    const QString announcement = QStringLiteral("added ") + device.deviceId().section(QLatin1Char('-'), 1);
    return waitFor([this, device, announcement] {
        // Earlier events count too: after a replug at the same port, the first arrival's event
        // still matches unless clearEvents() was called.
        return hasAllHidInterfaces(device) && events(QStringLiteral("added")).contains(announcement);
    }, timeoutMs);
}

bool Rig::hasAllHidInterfaces(const emu::PluggedDevice& device)
{
    CompositeDevice* made = registry().findCompositeDevice(DeviceId(device.deviceId()));
    if (!made)
        return false;
    QSet<QString> joined;
    // Collects the paths by role; the order in which the interfaces joined doesn't matter.
    for (usb::hid::UsageType role : {usb::hid::Command, usb::hid::Auxiliary, usb::hid::FirmwareData, usb::hid::Settings})
        joined.insert(made->getHidInterface(role).path);
    // A device without HID nodes passes as soon as it is made.
    for (const std::shared_ptr<emu::HidInterface>& node : device.hid) {
        if (!joined.contains(node->path()))
            return false;
    }
    return true;
}

bool Rig::enumerateAndWaitForAdded(int count, int timeoutMs)
{
    m_controller->enumerateDevices();
    // Counts since the last clearEvents(), so with two events recorded a count of 2 returns
    // without waiting for the scan.
    return waitFor([this, count] { return events(QStringLiteral("added")).size() >= count; }, timeoutMs);
}

QString Rig::addedId(int index) const
{
    const QStringList added = events(QStringLiteral("added"));
    // "added 01100000" gives "01100000". The index must not be negative; only the upper end is
    // checked.
    return index < added.size() ? added.at(index).section(QLatin1Char(' '), 1) : QString();
}

} // namespace registryrig
