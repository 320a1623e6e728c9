// One device as the user sees it: a camera, a bar, or a bar with its paired
// camera. It follows its members' restarts with a lock, runs the firmware
// upgrade session and the factory reset, and reports the device state.
//
// Its locks, its firmware upgrade session and its firmware signals (state,
// component, progress, error, completion) are run and emitted on the thread
// it lives in: a call from another thread (a device's work pool driving an
// upgrade) is handed over to it, in the order of the calls.
#pragma once

#include "device/handover.h"
#include "device/limitedthreadpool.h"
#include "device/liveness.h"
#include "norvamd/common.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

class CompositeDevice;

// How long a logical device waits for things: each wait has its documented
// value as the default. The registry hands its own to the logical devices it
// makes; tests shorten them.
struct LogicalDeviceTiming
{
    int pairingTimeoutMs = 12999;  // for the second device of a pair (setWaitingForDevice)
    int restartUnlockMs = 25000;   // a restarting member's lock is forced open after this
    int installTimeoutMs = 240000; // from the bar's installation to the members' return
    int cameraReturnMs = 25000;    // from a camera's own install (Done) to its return from the restart that follows
    int jobStopWaitMs = 3000;      // the destruction's wait for a job of its pool, then left to itself
};

class LogicalDevice : public QObject
{
    Q_OBJECT
public:
    using Timing = LogicalDeviceTiming;

    LogicalDevice(const QString& id, const QString& serialNumber, const QStringList& pairingKeys,
                  QObject* parent = nullptr, const Timing& timing = Timing());
    // Takes over id, serial number, pairing keys, members and timing; for a
    // logical device that has just been made.
    LogicalDevice(LogicalDevice&& source);
    // Waits for the job of its pool (an upgrade job: its owner tells it to
    // stop first, stopUpgradeWork; or a bar's start, whose open of its file
    // may be held in the kernel) up to the timing's jobStopWaitMs. A job
    // that has not ended by then keeps its pool and thread until the process
    // ends (device/keptalive.h); it reaches this object only through holds
    // (livenessRef), refused from now on, so this object goes all the same.
    ~LogicalDevice() override;

    const Timing& timing() const { return m_timing; }
    // The logical device's liveness: a member keeps it with its link, so that
    // workers can hold the logical device for a call (device/liveness.h).
    Liveness::Ref livenessRef() const { return m_liveness.ref(); }

    QString id() const { return m_id; }
    QString name() const;
    QString serialNumber() const { return m_serialNumber; }
    QStringList pairingKeys() const { return m_pairingKeys; }
    static QStringList buildPairingKeys(const QString& serialNumber, const QStringList& keys);

    // Membership and pairing. The plain member accessors are for the thread
    // that adds, removes and deletes devices (the registry's); other threads
    // hold the member they call for the call.
    void setWaitingForDevice();
    bool addMediaDevice(CompositeDevice* device);
    bool removeMediaDevice(const QString& id);
    CompositeDevice* getPrimaryDevice() const;
    CompositeDevice* getSecondaryDevice() const;
    // The member, kept from destruction while the result lives; empty when
    // there is none or it is being destroyed.
    Held<CompositeDevice> holdPrimaryDevice() const;
    Held<CompositeDevice> holdSecondaryDevice() const;
    int deviceCount() const;
    bool alreadyHasDeviceType(CompositeDevice* device) const;

    // The place kept for members that restart. A member that leaves while the
    // logical device is locked (it restarts, or its partner does) is awaited
    // back until it returns or the logical device goes. While no member is
    // left, the logical device takes none but those: a device with the same
    // serial number, or at the same location with a product of the same family
    // (a bar's, or none for a camera of its own). Otherwise it admits every
    // device; pairing decides. For the registry's thread.
    bool admits(const QString& deviceId, const QString& serialNumber) const;
    // Whether the device is one of the members awaited back: by serial number,
    // at the same location with a product of the same family, or, for a part
    // of a bar, by its bar's family behind the same hub as a member that is
    // back (the bar was plugged in elsewhere while the part restarted). For the
    // registry's thread.
    bool awaits(const QString& deviceId, const QString& serialNumber) const;
    // A former member that announced a restart with its bound (deviceWillRestart(true), counted as it is emitted)
    // that had not been heard here when it left: it is locked for as the announcement would have locked it, and
    // awaited back; false when it announced none. removeMediaDevice runs it; the registry runs it again once the
    // device's work has ended, for a restart announced while the device was being removed. For the registry's thread.
    bool awaitRestartAnnouncedBy(CompositeDevice* formerMember);
    // No member, and members awaited back.
    bool awaitsMembers() const;
    // A member that left while the logical device was locked (it restarted) has not come back: what it is now is
    // not known. For any thread.
    bool awaitsAnyMember() const;
    // The members awaited will not come back here (another device has taken
    // their place on the bus): the wait ends as its bound's end would end it.
    // An upgrade session still open fails, naming what did not come back; the
    // locks and the unlockers go; nothing is awaited any more.
    void stopAwaitingMembers();
    // No member and no lock: it waits for nothing and goes (the registry
    // removes it once what its last member's work told it has been passed on).
    // Not listed, and no device joins it.
    bool isLeaving() const { return deviceCount() == 0 && !isLocked(); }
    // Its last member has left and that member's work has ended: `emptied`
    // is emitted after everything that work handed over to this object's
    // thread has run, so that a receiver queued on it after the forwarders of
    // this object's signals hears of it after what they forward. For the
    // registry's thread.
    void announceEmptied();

    // Locks. Called from another thread, they run queued on this object's thread.
    void lock(const QString& id, int ms);
    void unlock(const QString& id);
    bool isLocked() const;
    void removeUnlocker(const QString& key);
    void setUnlockCallback(int count, std::function<void()> callback);

    QVariantMap getDetails();

    // Firmware upgrade session, device state and factory reset. The session
    // ends once `expectedReturns` devices have come back; 0: every member
    // once, and a pair's camera a second time (the bar's own upgrade). A
    // session given its count (a camera's upload: the camera's own restart)
    // fails when the camera is not back within the timing's cameraReturnMs
    // of its restart's announcement; one of a bar's own upgrade, when its members are not back
    // within installTimeoutMs of the bar's install (Blackboxed).
    void startFirmwareUpgradeSession(int expectedReturns = 0);
    // Ends the session without waiting for the devices: drops the unlock
    // callback, the unlockers and the locks.
    void endFirmwareUpgradeSession();
    void setFwUpgradeState(nmd::fw::UpgradeState state);
    void setFwUpgradeError(const QString& text);
    void setFwUpdateComponent(const QString& component);
    // Announce the upgrade's progress in percent, and that the camera holds
    // and has installed its whole new image (fwImageInstalled; its restart
    // follows); for the device that drives the upgrade.
    void announceFwUpgradeProgress(int progress);
    void announceFwImageInstalled();
    void setDeviceState(nmd::DeviceState state);
    nmd::DeviceState deviceState() const { return m_deviceState; }
    // Upgrade runs: each run of an upgrade job takes a new token, and a stop
    // ends the current run. A run's job stops at its next step or wait once
    // its token is no longer the current one, and a step that it left for
    // later (a timer, a queued call) does nothing then.
    quint64 beginUpgradeRun() { return ++m_upgradeRun; }
    bool isCurrentUpgradeRun(quint64 token) const { return m_upgradeRun == token; }
    // The current run's token, for work that a later stop must overtake (a start whose file is still opening).
    quint64 currentUpgradeRun() const { return m_upgradeRun; }
    // Stops the upgrade under way, as a user's stop or a quit asks: the run
    // ends and each member's firmware transfer is told to stop
    // (CompositeDevice::stopFwUpgradeWork: a camera's upload sends no further
    // report, a bar's job ends dfu-util), and the state goes back to None. The
    // work that stops tells it once (reportUpgradeStopped); nothing of a
    // stopped upgrade reaches Done. From any thread; returns at once.
    void stopUpgrade();
    // The same without a word: the run ends and the members' transfers are
    // told to stop; for a teardown, before the logical device and its members go.
    void stopUpgradeWork();
    // For the upgrade work that a stop ended: a session still open ends as
    // failed, "Firmware update stopped before it completed."; nothing when
    // none is open (the stop came before it, or another part of the work
    // told it already).
    void reportUpgradeStopped();
    bool resetFactoryParameters();
    void execute(const std::function<void()>& job);

signals:
    void lockIncremented();
    void lockDecremented();
    void lockChanged(bool locked);
    void deviceDetailsChanged();
    void fwUpgradeStateChanged(nmd::fw::UpgradeState state);
    void fwUpgradeProgressChanged(int progress);
    void errorStringChanged(QString);
    void fwUpgradeErrorOccured();
    // The camera holds and has installed its new image; its restart follows,
    // and the upgrade goes on until its devices are back.
    void fwImageInstalled();
    // The upgrade session has ended with its devices back as themselves
    // (after deviceStateChanged(Idle)); a failed one ends with
    // fwUpgradeErrorOccured instead.
    void fwUpgradeCompleted();
    void fwUpdateComponentChanged(QString component);
    void deviceStateChanged(nmd::DeviceState state);
    // A member that announced its restart (a factory reset, a setting that
    // restarts it) has not come back when its restart's bound
    // (restartUnlockMs) has passed: `deviceId` is the member as it left. Its
    // lock is forced open next (lockChanged follows).
    void memberNotBack(const QString& deviceId);
    // See announceEmptied().
    void emptied();

private slots:
    // Runs the next operation handed over by another thread.
    void runHandedOver();

private:
    struct Session;
    // A member and its liveness, taken when it joined.
    struct Member
    {
        CompositeDevice* device = nullptr;
        Liveness::Ref life;
    };
    // A member that left while the logical device was locked.
    struct Awaited
    {
        QString id;
        QString serialNumber;
    };

    void setUpPairingTimer();
    void onPairingTimeout();
    void onMemberBackInRecovery(const QString& name);
    void onMemberWillRestart(CompositeDevice* device, bool timeoutRestore);
    // The id of the awaited member that `device` is, taken off the list; "" for none.
    QString takeAwaited(const CompositeDevice* device);
    void onUnlockerTimeout(const QString& id, const QString& key);
    void dropUnlockers();
    void releaseLocks();
    void onInstallStateChanged(const std::shared_ptr<Session>& session);
    void keepPlaceOfInstalledCamera(const QString& id);
    void startReturnTimer(const std::shared_ptr<Session>& session, int ms);
    void endSession(const std::shared_ptr<Session>& session, bool success);
    QString notBackText(const Session& session) const;
    void stopInstallTimer(Session& session);
    QList<CompositeDevice*> members() const;
    Held<CompositeDevice> holdMember(qsizetype index) const;
    // Runs `operation` now on this object's thread, else hands it over there.
    void onOwnThread(std::function<void()> operation);

    QString m_id;
    QString m_displayName;
    mutable QMutex m_displayNameMutex;
    QString m_serialNumber;
    QStringList m_pairingKeys;
    std::atomic<bool> m_isPairing{false};
    std::atomic<bool> m_isIncomplete{false};
    QTimer m_pairingTimer;
    QList<Member> m_members;
    QList<Awaited> m_awaited;
    mutable std::shared_mutex m_membersLock; // not recursive; guards m_members and m_awaited

    // Used on this object's thread only, apart from the atomics.
    std::atomic<int> m_lockCount{0};
    std::map<QString, QTimer*> m_unlockers;
    // The locks counted in m_lockCount, by the location of the member each was taken for.
    QHash<QString, int> m_lockHolders;
    std::atomic<int> m_unlockCounter{0};
    QMetaObject::Connection m_unlockCallbackConnection;
    QMetaObject::Connection m_installTimerConnection;
    std::shared_ptr<Session> m_session;

    // On the heap: a job that outlives the destruction's wait keeps it.
    std::unique_ptr<LimitedThreadPool<1>> m_workPool = std::make_unique<LimitedThreadPool<1>>();
    std::atomic<nmd::fw::UpgradeState> m_fwUpgradeState{nmd::fw::UpgradeState::None};
    std::mutex m_upgradeStateOrder; // a state's store and its announcement's place; guards m_statesWaiting
    int m_statesWaiting = 0;        // announcements of states handed over and not told yet
    std::atomic<nmd::DeviceState> m_deviceState{nmd::DeviceState::Idle};
    std::atomic<quint64> m_upgradeRun{0};

    HandOver m_handedOver;
    const Timing m_timing;
    Liveness m_liveness;
};
