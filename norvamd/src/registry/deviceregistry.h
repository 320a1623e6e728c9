// The device registry behind the device controller. It turns the interfaces
// that discovery reports into camera, bar and recovery-camera objects
// (composite devices), groups them into the logical devices the user sees (a
// bar with its camera), drops them when they are unplugged, reconnected or
// disconnected, drops and rebuilds them around system sleep, and answers
// questions about them. Its owner, the controller, hears of every logical
// device and member it makes (Owner) and forwards their signals as its own.
//
// Threads. The registry lives on the thread that made the controller (the GUI
// thread); every change of its maps happens there, under devicesMutex(). The
// monitor's interface signals come from the hot-plug event thread and from the
// registry's enumeration thread, queued to the registry, which takes them in
// a few a turn of its event loop, in their order (registry/turnqueue.h). The maps may be read
// without the mutex on the registry's thread only: that is how the queries
// and the controller's operations read them. devicesMutex() is not recursive
// and is held while deviceAdded, deviceDetailsChanged and deviceRemoved are
// emitted: a receiver connected directly must not call reconnectDevice or
// disconnectDevice from there.
//
// Destruction stops discovery first (the hot-plug events are disarmed and the
// registry's enumeration jobs waited for), then unregisters and drops the
// devices, then deletes the controllers. It never waits without a limit: every
// upgrade is told to stop, then each logical device and each device waits for
// its jobs within its timings' bounds, and a device whose job still runs is
// left to it until the process ends, with the controllers it calls
// (device/keptalive.h), as a crash would leave them.
#pragma once

#include "device/compositedevice.h"
#include "device/limitedthreadpool.h"
#include "device/logicaldevice.h"
#include "norvamd/productrules.h"
#include "registry/devicecontrollerenvironment.h"
#include "registry/firmwareupdatetracker.h"
#include "registry/turnqueue.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class DeviceMonitor;
class ServiceCoordinator;
class SleepWakeNotifier;

class DeviceRegistry : public QObject
{
    Q_OBJECT
public:
    // What the registry tells its owner of the devices it makes, on the
    // registry's thread under devicesMutex().
    class Owner
    {
    public:
        // A new logical device, before its first member can lock it: the
        // owner connects to its signals.
        virtual void connectLogicalDevice(const QString& id, LogicalDevice* device) = 0;
        // `device` joined the logical device `id`: the owner connects to its
        // signals. The connections returned are cut when it goes, before
        // anything else of it.
        virtual QList<QMetaObject::Connection> connectDevice(const QString& id, CompositeDevice* device) = 0;

    protected:
        ~Owner() = default;
    };

    // An HID interface that came before its device's video or audio interface.
    struct InterfaceToAdd
    {
        usb::InterfaceType type = usb::InterfaceType::Unsupported;
        QJsonObject info;
    };

    // The registry's own delays: each has its documented value as the
    // default; tests shorten them.
    static constexpr int kDefaultReconnectDelayMs = 2000;        // from a reconnect to its scan
    static constexpr int kDefaultWakeEnumerationDelayMs = 5000;  // from a wake to its clean scan
    static constexpr int kDefaultWakeServiceStartDelayMs = 1000; // from that scan's devices to the services' start
    static constexpr int kDefaultRestartProtectionMs = 1500;     // after the last restart announcement
    // An interface that could not be added (udev has not given the user
    // access to its node yet) is looked at again so many times, each time
    // after the retry delay; then the client hears that it stays refused.
    static constexpr int kInterfaceRetries = 10;
    static constexpr int kDefaultInterfaceRetryDelayMs = 1000;

    // Starts the device library over the machine the environment names (see
    // DeviceController); the hot-plug events are armed last, once the filters
    // are filled and the signals connected. A device-identification table
    // that cannot be used stops the program.
    DeviceRegistry(Owner& owner, const DeviceControllerEnvironment& environment, QObject* parent = nullptr);
    ~DeviceRegistry() override;

    void setReconnectDelayMs(int ms) { m_reconnectDelayMs = ms; }
    void setWakeEnumerationDelayMs(int ms) { m_wakeEnumerationDelayMs = ms; }
    void setWakeServiceStartDelayMs(int ms) { m_wakeServiceStartDelayMs = ms; }
    void setRestartProtectionMs(int ms) { m_restartProtectionMs = ms; }
    void setInterfaceRetryDelayMs(int ms) { m_interfaceRetryDelayMs = ms; }
    // The firmware upgrades under way and settling, with their delays.
    FirmwareUpdateTracker& firmwareUpdates() { return m_firmwareUpdates; }
    // Device discovery, whose settle time tests set.
    DeviceMonitor& deviceMonitor() const { return *m_deviceMonitor; }

    // One scan cycle on the registry's enumeration thread; returns at once.
    void enumerateDevices();
    // See DeviceController::whenAnnouncedTaken.
    void whenAnnouncedTaken(std::function<void()> then);
    void appendToVidFilter(const QList<QString>& vids);
    void reconnectDevice(const QString& id);
    void disconnectDevice(const QString& id);

    // ---- Queries ----------------------------------------------------------------

    QVariantMap getVolatileDetails(const QString& id);
    nmd::DeviceType getDeviceType(const QString& id);
    // See DeviceController::listingOf.
    QString listingOf(const DeviceId& part) const;
    // The table's display name of "vid:pid", else the shortened product name.
    QString resolveDisplayName(const QString& vendorId, const QString& productId, const QString& productName) const;

    // The maps' lock (see Threads above).
    QMutex& devicesMutex() { return m_devicesMutex; }
    // Logical devices by their id (the location of the device that made them).
    const std::map<QString, LogicalDevice>& logicalDevices() const { return m_logicalDevices; }
    LogicalDevice* findLogicalDevice(const QString& id);
    CompositeDevice* findCompositeDevice(const DeviceId& id) const;
    // The composite devices' ids ("vvvv:pppp-location"), in text order.
    QStringList compositeDeviceIds() const;
    // HID interfaces waiting for their device, by device id, in arrival order.
    const QMap<QString, QList<InterfaceToAdd>>& pendingInterfaces() const { return m_pendingInterfaces; }
    // The owner's connections to one composite device's signals; the devices that have any.
    int forwardingConnectionCount(const QString& deviceId) const;
    int forwardedDeviceCount() const { return int(m_deviceConnections.size()); }
    // The service coordinator; null once the process's has gone.
    ServiceCoordinator* coordinator() const;

signals:
    void deviceAdded(const QString& id);
    void deviceRemoved(const QString& id, const QString& friendlyName);
    void deviceDetailsChanged(const QString& id);
    // See DeviceController::interfaceAccessRefused.
    void interfaceAccessRefused(const QString& deviceId, const QString& path);
    // See DeviceController::usbDevicesChanged; on the registry's thread.
    void usbDevicesChanged();

private slots:
    void onSystemWillSleep();

private:
    // What discovery announces, and a wake, taken a few pieces a turn behind what came before (m_announced).
    void connectAnnouncements();
    void onInterfaceAdded(usb::InterfaceType ifType, QJsonObject info);
    void onInterfaceRemoved(usb::InterfaceType type, QJsonObject info);
    void onSystemDidWake();
    // Pairing: which logical device a new composite device joins or makes.
    void addCompositeDevice(const QString& id, const QString& serialNumber, const QStringList& pairingKeys);
    // The logical device a bar part pairs with: by serial number, by location,
    // by another pairing key of the same product family, or an empty one.
    LogicalDevice* matchPairedDevice(const QString& id, const QString& serialNumber, const QStringList& pairingKeys);
    // Adds the device to the logical device under `key`, making it (wired,
    // announced with deviceAdded) when there is none; an existing one that
    // takes the device is announced with deviceDetailsChanged.
    void joinOrCreate(const QString& key, CompositeDevice* device, const QString& serialNumber,
                      const QStringList& pairingKeys, bool waitsForPartner);
    bool attach(LogicalDevice& logicalDevice, const QString& key, CompositeDevice* device);
    // Tells the owner of a new logical device, and follows its upgrades.
    void wireLogicalDevice(const QString& id, LogicalDevice* device);
    // Once details are no longer withheld: every logical device announced with deviceDetailsChanged, from the event
    // loop, so that what read them empty during the pause (a selection made as an upgrade ended) reads them again.
    void announceDetailsAgain();

    // One scan cycle on the enumeration thread, as enumerateDevices(); then
    // `handled` on the registry's thread, once the cycle's interface signals
    // have been handled (the devices it found are made).
    void enumerateDevicesThen(std::function<void()> handled);

    // Arrival.
    CompositeDevice* createDevice(usb::InterfaceType ifType, const QString& id, const QString& productId);
    void registerServices(CompositeDevice* device);
    void logInterface(const InterfaceToAdd& entry) const;
    QStringList formatUsagePages(const QString& path) const;
    void onDeviceWillRestart(const QString& id);
    void onRestartProtectionTimeout();
    // An announced interface that could not be added: discovery announces it
    // again after the retry delay, up to kInterfaceRetries times, and then the
    // client hears that it stays refused.
    void retryInterface(const QJsonObject& info);

    // Removal.
    void dropPendingInterface(const QString& id, const QJsonObject& info);
    // Signals cut, services stopped and unregistered, taken out of its logical
    // device, deleted: the drop sequence of every path. A logical device left
    // empty and unlocked goes; one that upgrades, after the device's work has
    // ended and what that work told it on its way out (a failed upgrade) has
    // been passed on.
    void dropCompositeDevice(const QString& id);
    // Takes the device out of its logical devices (`left` gets their keys); returns those left empty.
    QStringList removeCompositeDevice(const QString& id, QStringList& left);
    // Keeps a device whose work did not end (CompositeDevice::endWork) until the process ends.
    void leaveRunning(std::unique_ptr<CompositeDevice> device);
    // Drops the logical device under `key` once it is empty and unlocked, announcing it as removed.
    void removeLogicalDeviceIfEmpty(const QString& key);
    void disconnectDeviceSignals(const QString& id);
    // Drops every logical and composite device, announcing each logical
    // device as removed (sleep, wake) or not (destruction).
    enum class Announce { Yes, No };
    void dropAllDevices(Announce announce);

    Owner& m_owner;
    const DeviceControllerEnvironment m_environment;
    usb::hid::Controller* m_hidController = nullptr;
    usb::uvc::Controller* m_uvcController = nullptr;
    DeviceMonitor* m_deviceMonitor = nullptr;
    SleepWakeNotifier* m_notifier = nullptr;

    // The registry's state, changed on its thread under m_devicesMutex.
    QMutex m_devicesMutex;
    std::atomic<bool> m_systemSleeping{false};
    // Composite devices by their id ("vvvv:pppp-location"); a dropped one is deleted once its work has ended.
    std::map<QString, std::unique_ptr<CompositeDevice>> m_compositeDevices;
    // A dropped device was left to its job: the controllers stay as well.
    bool m_devicesLeftRunning = false;
    // The owner's connections to each composite device, by its id.
    std::map<QString, QList<QMetaObject::Connection>> m_deviceConnections;
    const ProductRules& m_rules = ProductRules::shipped();
    const DeviceInfoTable& m_table = m_rules.table();
    // Declared after the composite devices they refer to.
    std::map<QString, LogicalDevice> m_logicalDevices;
    // HID interfaces waiting for their device, by device id, in arrival order.
    QMap<QString, QList<InterfaceToAdd>> m_pendingInterfaces;
    // What discovery announced (and what waits behind it), taken a few pieces a turn.
    TurnQueue m_announced{this};

    QPointer<ServiceCoordinator> m_coordinator;
    bool m_processCoordinator = false;
    LimitedThreadPool<1> m_enumerationPool;
    QTimer m_restartProtectionTimer;
    QTimer m_interfaceRetryTimer; // one scan for the interfaces handed back within the retry delay
    quint64 m_interfaceLooks = 0; // the retry timer's scans so far
    QString m_lastRestartingDevice;
    int m_reconnectDelayMs = kDefaultReconnectDelayMs;
    int m_wakeEnumerationDelayMs = kDefaultWakeEnumerationDelayMs;
    int m_wakeServiceStartDelayMs = kDefaultWakeServiceStartDelayMs;
    int m_restartProtectionMs = kDefaultRestartProtectionMs;
    int m_interfaceRetryDelayMs = kDefaultInterfaceRetryDelayMs;
    // Details are withheld while it is busy; its timers end with it.
    FirmwareUpdateTracker m_firmwareUpdates{[this] { enumerateDevices(); }, [this] { announceDetailsAgain(); }};
};
