// The device registry: the private part of DeviceController. It turns the
// interfaces that discovery reports into camera, bar and recovery-camera
// objects (composite devices), groups them into the logical devices the user
// sees (a bar with its camera), drops them when they are unplugged, reconnected
// or disconnected, drops and rebuilds them around system sleep, and answers
// the controller's questions about them.
//
// Threads. The registry lives on the thread that made the controller (the GUI
// thread); every change of its maps happens there, under devicesMutex. The
// monitor's interface signals come from the hot-plug event thread and from the
// registry's enumeration thread, queued to the registry. The maps may be read
// without the mutex on the registry's thread only: that is how the queries
// and the controller's operations read them. devicesMutex is not recursive and
// is held while deviceAdded, deviceDetailsChanged and deviceRemoved are
// emitted: a receiver connected directly must not call reconnectDevice or
// disconnectDevice from there.
//
// Destruction stops discovery first (the hot-plug events are disarmed and the
// registry's enumeration jobs waited for), then unregisters and drops the
// devices, then deletes the controllers.
#pragma once

#include "controller/devicecontroller.h"
#include "controller/firmwareupdatetracker.h"
#include "device/compositedevice.h"
#include "device/limitedthreadpool.h"
#include "device/logicaldevice.h"
#include "registry/deviceinfotable.h"

#include <QImage>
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

#include <atomic>
#include <map>
#include <memory>

class DeviceMonitor;
class ServiceCoordinator;
class SleepWakeNotifier;

class DeviceController::Impl : public QObject
{
    Q_OBJECT
public:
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
    static constexpr int kDefaultWakeServiceStartDelayMs = 1000; // from that scan to the services' start
    static constexpr int kDefaultRestartProtectionMs = 1500;     // after the last restart announcement
    // An interface that could not be added (udev has not given the user
    // access to its node yet) is looked at again so many times, each time
    // after the retry delay; then the client hears that it stays refused.
    static constexpr int kInterfaceRetries = 10;
    static constexpr int kDefaultInterfaceRetryDelayMs = 1000;

    // Starts the device library (see DeviceController); the hot-plug events
    // are armed last, once the filters are filled and the signals connected.
    // A device-identification table that cannot be used stops the program.
    Impl(DeviceController& owner, const Environment& environment);
    ~Impl() override;

    void setReconnectDelayMs(int ms) { m_reconnectDelayMs = ms; }
    void setWakeEnumerationDelayMs(int ms) { m_wakeEnumerationDelayMs = ms; }
    void setWakeServiceStartDelayMs(int ms) { m_wakeServiceStartDelayMs = ms; }
    void setRestartProtectionMs(int ms) { m_restartProtectionMs = ms; }
    void setInterfaceRetryDelayMs(int ms) { m_interfaceRetryDelayMs = ms; }
    // The firmware upgrades under way and settling, with their delays.
    FirmwareUpdateTracker& firmwareUpdates() { return m_firmwareUpdates; }

    // One scan cycle on the registry's enumeration thread; returns at once.
    void enumerateDevices();
    void appendToVidFilter(const QList<QString>& vids);
    void reconnectDevice(const QString& id);
    void disconnectDevice(const QString& id);

    QVariantMap getVolatileDetails(const QString& id);
    nmd::DeviceType getDeviceType(const QString& id);

    // The table's display name of "vid:pid", else the shortened product name.
    QString resolveDisplayName(const QString& vendorId, const QString& productId, const QString& productName) const;

    // ---- The facade's operations (controller/devicecontrolleroperations.cpp) ----
    //
    // Each finds the logical device, refuses an unknown or locked one
    // silently, picks the member it needs and queues that member's work or
    // asks it at once; a missing or recovering member gets the debug line
    // "feature not supported". On the registry's thread they read the maps as
    // they stand; on another thread they hold devicesMutex for the whole call.
    void getHidSettings(const QString& id);
    void setHidSettings(const QString& id, const QJsonObject& settings);
    void getUvcSettings(const QString& id);
    void setUvcSettings(const QString& id, const QJsonObject& settings);
    void setUvcImageSettingsToDefault(const QString& id);
    void getEPtzAutoFraming(const QString& id);
    void setEPtzAutoFraming(const QString& id, bool value);
    void getEPtzTiling(const QString& id);
    void setEPtzTiling(const QString& id, qint32 value);
    void getEPtzMaxZoom(const QString& id);
    void setEPtzMaxZoom(const QString& id, qint32 value);
    void getEPtzMirroring(const QString& id);
    void setEPtzHMirroring(const QString& id, qint32 value);
    void setEPtzRotate180(const QString& id, qint32 value);
    void goToEPtzPosition(const QString& id, const quint8& position);
    void saveToEPtzPosition(const QString& id, const quint8& position);
    void presetDownload(const QString& id, const qint32& value);
    void getMicrophoneActive(const QString& id);
    void setMicrophoneActive(const QString& id, qint32 value);
    void getUcProfile(const QString& id);
    void setUcProfile(const QString& id, qint32 value);
    void getFwAutoUpdate(const QString& id);
    void setFwAutoUpdate(const QString& id, qint32 value);
    void getMaxMaxZoom(const QString& id);
    void getLensOptions(const QString& id);
    void getLensPosition(const QString& id);
    void setLensPosition(const QString& id, qint32 value);
    void getPeopleCount(const QString& id);
    bool ucProfileChangeNeedsRestart(const QString& id, int profile);
    bool ucProfileCanToggleAutoUpdate(const QString& id, int profile);
    bool supportsPeopleCount(const QString& id);
    bool loadThumbnailFromCache(const QString& id, qint32 index);
    QImage getThumbnail(const QString& id, qint32 index);
    void startFwUpgrade(const QString& id, const QString& path);
    void sendFwUpgrade(const QString& id);
    void cancelFwUpgrade(const QString& id);
    CameraFencing* getCameraFencing(const QString& id);
    CameraDevice* getCameraDevice(const QString& id);
    BarDevice* getBarDevice(const QString& id);
    QString getSerialNumber(const QString& id);
    bool resetFactoryParameters(const QString& id);
    QStringList getDeviceList() const;

    CompositeDevice* findCompositeDevice(const DeviceId& id) const;
    LogicalDevice* findLogicalDevice(const QString& id);
    ServiceCoordinator* coordinator() const;

    // The registry's state, changed on its thread under devicesMutex.
    DeviceController& owner;
    const Environment environment;
    usb::hid::Controller* hidController = nullptr;
    usb::uvc::Controller* uvcController = nullptr;
    DeviceMonitor* deviceMonitor = nullptr;
    SleepWakeNotifier* notifier = nullptr;
    QMutex devicesMutex;
    std::atomic<bool> m_systemSleeping{false};
    // Composite devices by their id ("vvvv:pppp-location"); erasing one deletes it.
    std::map<QString, std::unique_ptr<CompositeDevice>> compositeDevices;
    // The facade forwarding of each composite device, by its id.
    std::map<QString, QList<QMetaObject::Connection>> deviceConnections;
    DeviceInfoTable table; // filled by the constructor, then fixed
    // Logical devices by their id (the location of the device that made
    // them); declared after the composite devices they refer to.
    std::map<QString, LogicalDevice> logicalDevices;
    // HID interfaces waiting for their device, by device id, in arrival order.
    QMap<QString, QList<InterfaceToAdd>> pendingInterfaces;

private slots:
    void onInterfaceAdded(usb::InterfaceType ifType, QJsonObject info);
    void onInterfaceRemoved(usb::InterfaceType type, QJsonObject info);
    void onSystemWillSleep();
    void onSystemDidWake();

private:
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
    // device, deleted: the drop sequence of every path.
    void dropCompositeDevice(const QString& id);
    void removeCompositeDevice(const QString& id);
    // Drops the logical device under `key` once it is empty and unlocked, announcing it as removed.
    void removeLogicalDeviceIfEmpty(const QString& key);
    void disconnectDeviceSignals(const QString& id);
    // Drops every logical and composite device, announcing each logical
    // device as removed (sleep, wake) or not (destruction).
    enum class Announce { Yes, No };
    void dropAllDevices(Announce announce);

    // Forwarding of device signals as the facade's, with the logical-device id.
    void connectLogicalDevice(const QString& id, LogicalDevice* device);
    void connectDevice(const QString& id, CompositeDevice* device);
    template <typename Sender, typename SignalArg, typename FacadeArg>
    QMetaObject::Connection forward(Sender* sender, void (Sender::*signal)(SignalArg),
                                    void (DeviceController::*facadeSignal)(const QString&, FacadeArg),
                                    const QString& id);

    // The member of kind Device that an operation uses (CompositeDevice: the
    // first member of any kind), or null: for an unknown or locked logical
    // device without a word, for none of that kind or a recovering one (when
    // `recovery` says so) after the debug line headed by `signature`.
    enum class RecoveryTest { Applies, None };
    template <typename Device>
    Device* memberFor(const QString& id, const char* signature, RecoveryTest recovery = RecoveryTest::Applies);

    QPointer<ServiceCoordinator> m_coordinator;
    bool m_processCoordinator = false;
    LimitedThreadPool<1> m_enumerationPool;
    QTimer m_restartProtectionTimer;
    QTimer m_interfaceRetryTimer; // one scan for the interfaces handed back within the retry delay
    QString m_lastRestartingDevice;
    int m_reconnectDelayMs = kDefaultReconnectDelayMs;
    int m_wakeEnumerationDelayMs = kDefaultWakeEnumerationDelayMs;
    int m_wakeServiceStartDelayMs = kDefaultWakeServiceStartDelayMs;
    int m_restartProtectionMs = kDefaultRestartProtectionMs;
    int m_interfaceRetryDelayMs = kDefaultInterfaceRetryDelayMs;
    // Details are withheld while it is busy; its timers end with it.
    FirmwareUpdateTracker m_firmwareUpdates{[this] { enumerateDevices(); }};
};
