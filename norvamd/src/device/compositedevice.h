// One USB composite device (a camera or a bar) reached over its HID
// collections, its UVC video-control interface and its audio interfaces. The
// device classes derive from it; a LogicalDevice groups one or two of them.
#pragma once

#include "device/limitedthreadpool.h"
#include "norvamd/common.h"
#include "usb/hidcontroller.h"
#include "usb/uvccontroller.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(cdev)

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
// calls beginDestruction() first; it runs only once.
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

    CompositeDevice(const QString& id, usb::hid::Controller* hidController, usb::uvc::Controller* uvcController,
                    QObject* parent = nullptr);
    ~CompositeDevice() override;

    QString id() const;
    QString name() const;
    void setName(const QString& name);
    QSet<usb::InterfaceType> interfaceTypes() const;

    void setLogicalDevice(LogicalDevice* logicalDevice);
    // Null once the owning logical device has been deleted.
    LogicalDevice* getLogicalDevice() const;
    void cancelFwUpgrade();

    void recover(const QString& id);
    void setIsRecovery(bool recovery);
    bool isRecovery() const;

    // Alive and not being destroyed: work queued on the pools checks this first.
    bool isAlive() const;
    LimitedThreadPool<1>& hidPool();
    LimitedThreadPool<1>& uvcPool();
    // How long destruction waits for a running job, before and again after it
    // has removed the interfaces that job may be blocked on.
    void setPoolWaitTimeout(int ms) { m_poolWaitMs = ms; }

    // Interfaces, as device discovery reports them.
    bool addInterface(usb::InterfaceType type, const QJsonObject& info);
    bool removeInterface(usb::InterfaceType type, const QJsonObject& info);
    void removeAllInterfaces();
    usb::hid::InterfaceDesc getHidInterface(usb::hid::UsageType usageType);
    usb::hid::InterfaceDesc getHidInterfaceForFencing(usb::hid::UsageType usageType);
    QString getUVCPath() const;
    // A copy of the video-control interface; a null transport when there is none.
    usb::uvc::InterfaceDesc getUvcInterface() const;

    // Request and acknowledge over HID.
    bool hidWrite(usb::hid::HIDDevice& device, const uint8_t* data, size_t length);
    bool hidRead(usb::hid::HIDDevice& device, QByteArray& out, int timeoutMs);
    QByteArray hidWaitForAck(usb::hid::HIDDevice& device, const std::vector<uint8_t>& ack, int timeoutMs,
                             const QString& label = {});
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

    virtual void startFwUpgrade(const QString& path) = 0;
    virtual void sendFwUpgrade() = 0;
    virtual bool ucProfileChangeNeedsRestart(int ucProfile) = 0;
    virtual bool supportsPeopleCount() const = 0;
    virtual QString getFirmwareVersion() const = 0;
    virtual CameraFencing* getCameraFencing() const = 0;
    virtual QVariantMap get_fwInfo_() = 0;
    virtual qint32 get_ucProfile_() = 0;
    virtual bool set_ucProfile_(const qint32& value) = 0;
    virtual qint32 get_fwAutoUpdate_() = 0;
    virtual bool set_fwAutoUpdate_(const qint32& value) = 0;
    // Sees every acknowledged reply before hidWaitForAck returns it.
    virtual void processReadData(QByteArray& data);

signals:
    void detailsChanged();
    void usageTypeAdded(usb::hid::UsageType usageType);
    void ucProfileChanged(const int& value);
    void fwAutoUpdateChanged(const int& value);
    void deviceWillRestart(bool timeoutRestore = true);

protected:
    // The first step of destruction: marks the device as going, waits for the
    // holders of the access guard and for the pools, and removes the
    // interfaces. The device's DeviceWorkers member runs it before any member
    // of the device class goes; a destructor body may run it earlier.
    void beginDestruction();

    std::atomic<bool> m_fwInfoRequested{false};
    std::atomic<int> m_ucProfile{INT32_MIN};
    std::atomic<int> m_fwAutoUpdate{INT32_MIN};
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_destroying{false};
    std::atomic<bool> m_fwUpgradeActive{false};
    // Filled by the device class's constructor and never changed afterwards.
    std::map<usb::hid::UsageType, QList<ushort>> m_usageTypePages;

private:
    friend class DeviceAccessGuard;
    friend class DeviceWorkers;

    DeviceWorkers& workers();
    bool waitForPools(int ms);

    struct InterfaceChange;
    bool addInterfaceLocked(usb::InterfaceType type, const QJsonObject& info, InterfaceChange& change);
    bool addHidInterfaceLocked(const QString& key, const QString& path, InterfaceChange& change);
    bool addUvcInterfaceLocked(const QString& path);
    void storeUsbSpeedLocked(usb::InterfaceType type, const QJsonObject& info);
    bool takeRecordDetailsLocked(const QJsonObject& info);
    void dropTypeIfUnusedLocked(usb::InterfaceType type, size_t remaining, InterfaceChange& change);
    void emitChange(const InterfaceChange& change);
    QString uvcPathLocked() const;
    void queueHidJob(std::function<void()> job);
    int readSetting(qint32 (CompositeDevice::*read)(), std::atomic<int>& cache);
    bool writeSetting(bool (CompositeDevice::*write)(const qint32&), std::atomic<int>& cache,
                      void (CompositeDevice::*changed)(const int&), int value);
    void storeFwInfo(const QVariantMap& info);
    QVariantMap fwInfo() const;

    QVariantMap m_fwInfo;
    mutable QMutex m_fwInfoMutex;
    QMutex m_accessMutex;
    QString m_id;
    mutable QMutex m_idMutex;
    std::atomic<bool> m_isRecovery{false};
    QPointer<LogicalDevice> m_logicalDevice;
    mutable QMutex m_logicalDeviceMutex;
    int m_poolWaitMs = kDefaultPoolWaitMs;

    // Guarded by m_interfacesLock (not recursive).
    mutable std::shared_mutex m_interfacesLock;
    int m_usbSpeed = INT32_MIN;
    QString m_name;
    QString m_serialNumber;
    QSet<usb::InterfaceType> m_interfaceTypes;
    std::map<QString, QList<usb::hid::InterfaceDesc>> m_hidInterfaces;
    QSet<usb::hid::UsageType> m_usageTypes;
    std::map<QString, usb::uvc::InterfaceDesc> m_uvcInterfaces;
    std::map<QString, QString> m_uacInterfaces;

    usb::hid::Controller* m_hidController;
    usb::uvc::Controller* m_uvcController;
    // The device class's pools; null before its DeviceWorkers member is made
    // and after it has gone.
    std::atomic<DeviceWorkers*> m_workers{nullptr};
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
