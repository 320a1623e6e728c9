// One USB composite device (a camera or a bar) reached over its HID
// collections, its UVC video-control interface and its audio interfaces. The
// device classes derive from it; a LogicalDevice groups one or two of them.
#pragma once

#include "device/handover.h"
#include "device/limitedthreadpool.h"
#include "device/liveness.h"
#include "norvamd/common.h"
#include "usb/hidcontroller.h"
#include "usb/uvccontroller.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class CameraFencing;
class CompositeDevice;
class LogicalDevice;

// The two one-thread work pools of a device (HID work and UVC work). Every
// device class holds one as its last member, made with `this`:
//
//     DeviceWorkers m_workers{this}; // last member: destroyed first
//
// Members go in reverse order of declaration, so this one goes right after
// the class's destructor body and before any other member: its destructor
// ends the device's work (marks the device as going, waits for the holders of
// the access guard and for the running jobs, removes the interfaces) while
// everything a job may touch is still there. A device class without it cannot
// queue work: its first job stops the program with a message naming the class.
// A destructor body that must stop jobs before it tears down its own parts
// calls beginDestruction() first; it runs only once. An owner that must not
// wait without a limit ends the work first (endWork) and deletes the device
// only once that succeeded.
class DeviceWorkers
{
public:
    explicit DeviceWorkers(CompositeDevice* device);
    ~DeviceWorkers();

    DeviceWorkers(const DeviceWorkers&) = delete;
    DeviceWorkers& operator=(const DeviceWorkers&) = delete;

private:
    friend class CompositeDevice;
    CompositeDevice* m_device;
    LimitedThreadPool<1> m_hidPool;
    LimitedThreadPool<1> m_uvcPool;
};

class CompositeDevice : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultPoolWaitMs = 5000;

    // What a device job announces when it is done (see queueJob).
    using Publication = std::function<void()>;

    CompositeDevice(const QString& id, usb::hid::Controller* hidController, usb::uvc::Controller* uvcController,
                    QObject* parent = nullptr);
    ~CompositeDevice() override;

    QString id() const;
    QString name() const;
    void setName(const QString& name);
    // The USB serial number its interface records gave; empty without one.
    QString serialNumber() const;
    QSet<usb::InterfaceType> interfaceTypes() const;

    void setLogicalDevice(LogicalDevice* logicalDevice);
    // Restarts announced with their bound (deviceWillRestart(true)) are counted as they are emitted, on the thread
    // that emits them and before any receiver hears of them: the logical device, which hears of them queued, may see
    // the device leave first. Takes them all; true when there was one. For any thread.
    bool takeAnnouncedRestarts() { return m_announcedRestarts.exchange(0) > 0; }
    // Takes one of them; false when none is left (taken by the device's leaving).
    bool takeAnnouncedRestart();
    // The owning logical device; null before it has one and once it is being
    // deleted. For the thread that deletes logical devices (the registry's):
    // other threads use holdLogicalDevice.
    LogicalDevice* getLogicalDevice() const;
    // The owning logical device, kept from deletion while the result lives
    // (one call: see device/liveness.h); empty without one or once it is going.
    Held<LogicalDevice> holdLogicalDevice() const;
    // Stops the firmware upgrade of the logical device (LogicalDevice::stopUpgrade),
    // or, for a device without one, its own firmware transfer.
    void cancelFwUpgrade();
    // Tells the firmware transfer under way on this device to stop: a camera's
    // upload sends no further report and its waits end (CameraUpgrade::stop),
    // a bar's wait for its camera's return ends. The base has none. From any
    // thread; returns at once.
    virtual void stopFwUpgradeWork() {}
    // The firmware file of the current or last upgrade (the camera's image,
    // the bar's bundle): stored by the device's upgrade start once the file
    // passed its checks, read by its upgrade job. Empty until then.
    QString fwFilePath() const;
    void setFwFilePath(const QString& path);

    void recover(const QString& id);
    void setIsRecovery(bool recovery);
    bool isRecovery() const;

    // Alive and not being destroyed: work queued on the pools checks this first.
    bool isAlive() const;
    // How long destruction waits for a running job, before and again after it
    // has removed the interfaces that job may be blocked on.
    void setPoolWaitTimeout(int ms) { m_poolWaitMs = ms; }
    // The first step of destruction (see beginDestruction) for an owner that
    // must not wait without a limit: each of its two waits lasts the pool wait
    // at most. True when nothing runs on or holds the device any more: it may
    // be deleted. False: a job or a worker still uses it, and it must not be
    // deleted under them (its owner keeps it, device/keptalive.h); a later
    // call waits once more, within the pool wait, for what still runs. On the
    // device's thread.
    bool endWork();
    // The device's liveness: a logical device keeps it with its member, so
    // that workers can hold the member for a call (device/liveness.h).
    Liveness::Ref livenessRef() const { return m_liveness.ref(); }

    // What kind of device this is; the logical device pairs and resets its
    // members by it.
    virtual nmd::DeviceType deviceType() const { return nmd::DeviceType::Unknown; }

    // Interfaces, as device discovery reports them.
    bool addInterface(usb::InterfaceType type, const QJsonObject& info);
    bool removeInterface(usb::InterfaceType type, const QJsonObject& info);
    void removeAllInterfaces();
    // Tells the readers of its HID interfaces to stop and returns at once; the interfaces stay until they are
    // removed. For ending many devices together: each removal then closes readers already on their way out instead
    // of waiting a read's time-out for every device in turn.
    void stopInterfaceReaders();
    // A collection of the role on the first of its pages, in the role's order,
    // whose interface is open and answering; empty when there is none. Opens nothing.
    usb::hid::InterfaceDesc getHidInterface(usb::hid::UsageType usageType);
    usb::hid::InterfaceDesc getHidInterfaceForFencing(usb::hid::UsageType usageType);
    QString getUVCPath() const;
    // A copy of the video-control interface; a null transport when there is none.
    usb::uvc::InterfaceDesc getUvcInterface() const;

    // Request and acknowledge over HID.
    bool hidWrite(usb::hid::HIDDevice& device, const uint8_t* data, size_t length);
    bool hidRead(usb::hid::HIDDevice& device, QByteArray& out, int timeoutMs);
    // How an acknowledgement wait shows the reply in its log: its bytes, or,
    // for replies that may carry secrets (bar settings), its size alone.
    enum class AckLog { Bytes, SizeOnly };
    // Up to three reads of `timeoutMs` each for a report that begins with
    // `ack` and that `accept` (when given) takes; a report that does not is
    // dropped and uses up its read. The reply after processReadData, or empty.
    QByteArray hidWaitForAck(usb::hid::HIDDevice& device, const std::vector<uint8_t>& ack, int timeoutMs,
                             const QString& label = {}, AckLog log = AckLog::Bytes,
                             const std::function<bool(const QByteArray&)>& accept = {});
    bool sendHidCommand(usb::hid::UsageType usageType, const uint8_t* data, size_t length);
    bool sendHidQuery(usb::hid::UsageType usageType, const uint8_t* data, size_t length, QByteArray& reply,
                      int timeoutMs = -1);

    // Settings every device has: queued on the HID pool (outcome by signal),
    // or blocking on the caller's thread.
    void get_ucProfile();
    int get_ucProfile_blocking();
    void set_ucProfile(const int& value);
    bool set_ucProfile_blocking(const int& value);
    void get_fwAutoUpdate();
    int get_fwAutoUpdate_blocking();
    void set_fwAutoUpdate(const int& value);
    bool set_fwAutoUpdate_blocking(const int& value);
    void get_fwInfo();
    static bool ucProfileCanToggleAutoUpdate(int ucProfile);

    QVariantMap getDetails();
    // How many times getDetails() has run: what a change of the device costs its readers.
    quint64 detailsReads() const { return m_detailsReads.load(std::memory_order_relaxed); }

    virtual void startFwUpgrade(const QString& path) = 0;
    virtual void sendFwUpgrade() = 0;
    virtual bool ucProfileChangeNeedsRestart(int ucProfile) = 0;
    virtual bool supportsPeopleCount() const = 0;
    // Asks the device: a device exchange.
    virtual QString getFirmwareVersion() = 0;
    virtual CameraFencing* getCameraFencing() const = 0;
    virtual QVariantMap get_fwInfo_() = 0;
    virtual qint32 get_ucProfile_() = 0;
    virtual bool set_ucProfile_(const qint32& value) = 0;
    virtual qint32 get_fwAutoUpdate_() = 0;
    virtual bool set_fwAutoUpdate_(const qint32& value) = 0;
    // Sees every acknowledged reply before hidWaitForAck returns it.
    virtual void processReadData(QByteArray& data);
    // The factory reset of a device that has one (the camera): the ageing is
    // marked complete, then the reset asked for; a device that takes it
    // announces its restart. True when the device took the command; the base
    // has neither and answers false.
    virtual bool executeAgingCompleteCommand();
    virtual bool resetFactoryParameters();

signals:
    void detailsChanged();
    void usageTypeAdded(usb::hid::UsageType usageType);
    void ucProfileChanged(const int& value);
    void fwAutoUpdateChanged(const int& value);
    void deviceWillRestart(bool timeoutRestore = true);

protected:
    // The first step of destruction: stops what the device class runs itself
    // (stopOwnWork), marks the device as going, waits for the workers that
    // hold it (livenessRef), for the holders of the access guard and for the
    // pools, and removes the interfaces (endWork); a job that outlives both of
    // endWork's waits is waited for without a limit, since it uses the
    // device's members. The device's DeviceWorkers member runs it before any
    // member of the device class goes; a destructor body may run it earlier.
    void beginDestruction();
    // What the device class runs itself and must stop before its work is
    // waited for (the camera's face polling and thumbnail reading, the bar's
    // wait for its camera's return). Runs once, from endWork, on the device's
    // thread, before the device is marked as going.
    virtual void stopOwnWork() {}

    // The device's job helper: the one way device operations run on the
    // device's work pools (one thread each, jobs one at a time in the order
    // queued; HID exchanges on the HID pool, UVC requests on the UVC pool).
    //
    // `work` runs on the pool only while the device is alive (isAlive when it
    // starts) and may block there on the device. It returns what is to be
    // announced: a publication, or an empty one for nothing.
    //
    // The thread rule for change signals: the property change signals of a
    // device (ucProfileChanged, fwAutoUpdateChanged, detailsChanged, and those
    // of the device classes: the camera's properties, the bar's hidSettings)
    // are emitted on the thread the device lives in (the registry's thread),
    // never on a pool thread. A publication stores the value behind the
    // property and emits its change signal; publish runs it on the device's
    // thread (at once when called there, else queued there), and only while
    // the device is alive: a device that is being destroyed announces
    // nothing. Values that device code reads on the pools (the cached UC
    // profile and firmware auto-update value, the firmware information, the
    // bar's settings cache) are stored by the work itself, after it checked
    // that the device is still alive. deviceWillRestart is not a change
    // signal: it is emitted on the thread that wrote the command, except by
    // the camera's firmware upgrade, which publishes it once the install is
    // over.
    enum class Pool { Hid, Uvc };
    void queueJob(Pool pool, std::function<Publication()> work);
    // Runs `publication` on the device's thread while the device is alive.
    // Blocking operations that announce a change (set_ucProfile_blocking and
    // the like) publish through it as well.
    void publish(Publication publication);

    std::atomic<bool> m_fwInfoRequested{false};
    std::atomic<quint64> m_detailsReads{0};
    std::atomic<int> m_ucProfile{INT32_MIN};
    std::atomic<int> m_fwAutoUpdate{INT32_MIN};
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_destroying{false};
    std::atomic<bool> m_fwUpgradeActive{false};
    // Filled by the device class's constructor and never changed afterwards.
    std::map<usb::hid::UsageType, QList<ushort>> m_usageTypePages;

private slots:
    // Runs the next publication handed over by another thread.
    void runPublications();

private:
    friend class DeviceAccessGuard;
    friend class DeviceWorkers;

    DeviceWorkers& workers();
    LimitedThreadPool<1>& pool(Pool which);
    bool waitForPools(int ms);
    // Waits up to `ms` (negative: without a limit) for the workers that hold
    // the device, the holders of the access guard and the pools; true when
    // none of them is left.
    bool awaitWork(int ms);

    struct InterfaceChange;
    bool addInterfaceLocked(usb::InterfaceType type, const QJsonObject& info, InterfaceChange& change);
    bool addHidInterfaceLocked(const QString& key, const QString& path, InterfaceChange& change);
    bool addUvcInterfaceLocked(const QString& path);
    void storeUsbSpeedLocked(usb::InterfaceType type, const QJsonObject& info);
    bool takeRecordDetailsLocked(const QJsonObject& info);
    void dropTypeIfUnusedLocked(usb::InterfaceType type, size_t remaining, InterfaceChange& change);
    using HidStreams = std::vector<std::shared_ptr<usb::hid::InterfaceStream>>;
    static void takeStreams(const QList<usb::hid::InterfaceDesc>& collections, HidStreams& streams);
    static void closeStreams(const HidStreams& streams);
    void emitChange(const InterfaceChange& change);
    QString uvcPathLocked() const;
    int readSetting(qint32 (CompositeDevice::*read)(), std::atomic<int>& cache);
    bool writeSetting(bool (CompositeDevice::*write)(const qint32&), std::atomic<int>& cache,
                      void (CompositeDevice::*changed)(const int&), int value);
    // True when the information changed.
    bool storeFwInfo(const QVariantMap& info);
    QVariantMap fwInfo() const;

    QVariantMap m_fwInfo;
    mutable QMutex m_fwInfoMutex;
    // Publications on their way to the device's thread.
    HandOver m_publications;
    QMutex m_accessMutex;
    QString m_id;
    mutable QMutex m_idMutex;
    std::atomic<bool> m_isRecovery{false};
    std::atomic<int> m_announcedRestarts{0};
    // The owning logical device and its liveness, set together.
    LogicalDevice* m_logicalDevice = nullptr;
    Liveness::Ref m_logicalDeviceLife;
    mutable QMutex m_logicalDeviceMutex;
    int m_poolWaitMs = kDefaultPoolWaitMs;
    // endWork's progress, on the device's thread.
    bool m_workEndBegun = false;
    bool m_workEnded = false;
    QString m_fwFilePath;
    mutable QMutex m_fwFilePathMutex;

    // Guarded by m_interfacesLock (not recursive).
    mutable std::shared_mutex m_interfacesLock;
    int m_usbSpeed = INT32_MIN;
    QString m_name;
    QString m_serialNumber;
    QSet<usb::InterfaceType> m_interfaceTypes;
    // Per record (entry id and path): its collections, which share the
    // interface the record opened; held open until the record is removed.
    std::map<QString, QList<usb::hid::InterfaceDesc>> m_hidInterfaces;
    QSet<usb::hid::UsageType> m_usageTypes;
    std::map<QString, usb::uvc::InterfaceDesc> m_uvcInterfaces;
    std::map<QString, QString> m_uacInterfaces;

    usb::hid::Controller* m_hidController;
    usb::uvc::Controller* m_uvcController;
    // The device class's pools; null before its DeviceWorkers member is made
    // and after it has gone.
    std::atomic<DeviceWorkers*> m_workers{nullptr};
    Liveness m_liveness;
};

// Held by background readers around their device accesses. Valid only when
// the device was alive and not being destroyed when the access mutex was
// taken; a valid guard keeps the mutex, and destruction waits for it.
class DeviceAccessGuard
{
public:
    explicit DeviceAccessGuard(CompositeDevice* guarded)
        : device(guarded)
    {
        if (!device)
            return;
        lock = std::make_unique<QMutexLocker<QMutex>>(&device->m_accessMutex);
        valid = device->m_alive && !device->m_destroying;
        if (!valid)
            lock.reset();
    }

    bool isValid() const { return valid; }

    CompositeDevice* device = nullptr;
    bool valid = false;
    std::unique_ptr<QMutexLocker<QMutex>> lock;
};
