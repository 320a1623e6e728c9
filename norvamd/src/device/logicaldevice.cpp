#include "device/logicaldevice.h"

#include "core/logging.h"
#include "device/compositedevice.h"
#include "device/keptalive.h"
#include "norvamd/productrules.h"

#include <QDebug>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <utility>


namespace {

bool isCamera(const CompositeDevice* device)
{
    return device && device->deviceType() == nmd::DeviceType::Camera;
}

bool isBar(const CompositeDevice* device)
{
    return device && device->deviceType() == nmd::DeviceType::Bar;
}

QString unlockKey(const QString& id)
{
    return DeviceId(id).location;
}

// Whether a device of product `arriving` may be the awaited device of product `awaited` back from its restart: the same
// product, one the table names alike (a model's other product id), a recovery mode, or a part of the same bar
// family (a bar's parts may share their serial number). Another product that reports the awaited serial number (a
// camera of its own with the serial number of a bar's camera part) is another device.
bool mayReturnAs(const DeviceId& awaited, const DeviceId& arriving)
{
    const ProductRules& rules = ProductRules::shipped();
    const DeviceInfoTable& table = rules.table();
    const QString awaitedPid = awaited.pid.toLower();
    const QString arrivingPid = arriving.pid.toLower();
    if (awaitedPid.isEmpty() || awaitedPid == arrivingPid || table.recoveryPids.contains(arrivingPid)
        || table.recoveryPids.contains(awaitedPid))
        return true;
    if (rules.isBarProduct(awaitedPid) && rules.sameBarFamily(awaitedPid, arrivingPid))
        return true;
    const QString name = table.displayNames.value(awaited.vid.toLower() + u':' + awaitedPid);
    return !name.isEmpty() && name == table.displayNames.value(arriving.vid.toLower() + u':' + arrivingPid);
}

// Whether the device `id` with `serialNumber` is the one awaited back: its serial number with a product it may come
// back as, or its place on the bus with a product of the same family (the ids of a camera that comes back in its boot
// loader differ from its own).
bool isReturnOf(const QString& awaitedId, const QString& awaitedSerial, const QString& id, const QString& serialNumber)
{
    const DeviceId awaited(awaitedId);
    const DeviceId arriving(id);
    if (!awaitedSerial.isEmpty() && awaitedSerial.compare(serialNumber, Qt::CaseInsensitive) == 0
        && mayReturnAs(awaited, arriving))
        return true;
    const ProductRules& rules = ProductRules::shipped();
    return !awaited.location.isEmpty() && awaited.location == arriving.location
           && rules.barFamily(awaited.pid) == rules.barFamily(arriving.pid);
}

// The location of the hub a device is plugged into: its last port cleared; empty for a device on a root port or a
// location that is no port path (its top bit set).
QString hubLocation(const QString& location)
{
    bool ok = false;
    const quint32 value = location.toUInt(&ok, 16);
    if (!ok || location.size() != 8 || (value & 0x80000000u))
        return {};
    for (int shift = 0; shift <= 20; shift += 4) {
        if ((value >> shift) & 0xF) {
            const quint32 hub = value & ~(quint32(0xF) << shift);
            // Only the bus left: a root port, no hub.
            return (hub & 0x00FFFFFFu) ? QStringLiteral("%1").arg(hub, 8, 16, QLatin1Char('0')) : QString();
        }
    }
    return {};
}

} // namespace

// One firmware upgrade session: the closures it creates share it.
struct LogicalDevice::Session
{
    std::atomic<bool> finished{false};
    // The wait for the members' return: started when the bar begins installing, or when a camera that has
    // installed its own image announces its restart.
    QTimer* installTimer = nullptr;
    // The session waits for a camera's restart after its own install (the camera's upload began it).
    bool cameraRestart = false;
    // The name of a member that came back in its recovery mode: its new firmware does not start.
    QString backInRecovery;
    // The members as the session began, for naming one that does not come back.
    struct Member
    {
        nmd::DeviceType type = nmd::DeviceType::Unknown;
        QString name;
    };
    QList<Member> members;
};

LogicalDevice::LogicalDevice(const QString& id, const QString& serialNumber, const QStringList& pairingKeys,
                             QObject* parent, const Timing& timing)
    : QObject(parent)
    , m_id(id)
    , m_serialNumber(serialNumber)
    , m_pairingKeys(pairingKeys)
    , m_timing(timing)
{
    qCDebug(ldev) << "Creating LogicalDevice:" << id << "SN:" << serialNumber;
    setUpPairingTimer();
}

LogicalDevice::LogicalDevice(LogicalDevice&& source)
    : QObject(nullptr)
    , m_timing(source.m_timing)
{
    setUpPairingTimer();
    std::unique_lock locker(source.m_membersLock);
    std::swap(m_id, source.m_id);
    m_pairingKeys = std::exchange(source.m_pairingKeys, {});
    std::swap(m_serialNumber, source.m_serialNumber);
    m_members = std::exchange(source.m_members, {});
}

LogicalDevice::~LogicalDevice()
{
    // Workers that hold the logical device end their call first: a hold covers one call, never a wait.
    m_liveness.end();
    if (m_workPool->waitForDone(m_timing.jobStopWaitMs))
        return;
    qCCritical(ldev) << "The upgrade work of" << m_id << "did not end within" << m_timing.jobStopWaitMs
                     << "ms of its stop; it is left running until the program ends";
    keepUntilProcessEnd(std::shared_ptr<LimitedThreadPool<1>>(std::move(m_workPool)));
}

void LogicalDevice::setUpPairingTimer()
{
    m_pairingTimer.setSingleShot(true);
    m_pairingTimer.setInterval(m_timing.pairingTimeoutMs);
    connect(&m_pairingTimer, &QTimer::timeout, this, &LogicalDevice::onPairingTimeout);
}

QString LogicalDevice::name() const
{
    QMutexLocker locker(&m_displayNameMutex);
    return m_displayName;
}

QStringList LogicalDevice::buildPairingKeys(const QString& serialNumber, const QStringList& keys)
{
    return QStringList{serialNumber} + keys;
}

void LogicalDevice::announceEmptied()
{
    QMetaObject::invokeMethod(this, [this] { emit emptied(); }, Qt::QueuedConnection);
}

void LogicalDevice::onOwnThread(std::function<void()> operation)
{
    if (QThread::currentThread() == thread()) {
        operation();
        return;
    }
    m_handedOver.put(std::move(operation));
    QMetaObject::invokeMethod(this, "runHandedOver", Qt::QueuedConnection);
}

void LogicalDevice::runHandedOver()
{
    if (const HandOver::Call operation = m_handedOver.next())
        operation();
}

// ---- Membership and pairing -------------------------------------------------

void LogicalDevice::setWaitingForDevice()
{
    m_isPairing = true;
    m_pairingTimer.start();
}

bool LogicalDevice::addMediaDevice(CompositeDevice* device)
{
    if (!device) {
        qCDebug(ldev) << "Failed to add device: " << "null device";
        return false;
    }
    qCDebug(ldev) << "Attempting to add device" << device->id() << "to logical device" << m_id;
    if (deviceCount() >= 2) {
        qCDebug(ldev) << "Failed to add device: " << "secondary device exists";
        return false;
    }
    if (alreadyHasDeviceType(device)) {
        qCDebug(ldev) << "Failed to add device: device type already exists";
        return false;
    }
    const bool cameraIsPrimary = isCamera(getPrimaryDevice());
    {
        std::unique_lock locker(m_membersLock);
        // A camera always stands behind the device it is paired with.
        const Member member{device, device->livenessRef()};
        if (cameraIsPrimary)
            m_members.prepend(member);
        else
            m_members.append(member);
    }
    device->setLogicalDevice(this);
    // Back, it gives up the lock its leaving place holds: under the id it left with, which its port may have
    // changed since.
    const QString returnOf = takeAwaited(device);
    // A member back in its recovery mode is back at its place, not back from its update: the session fails before
    // its return is counted.
    if (device->isRecovery())
        onOwnThread([this, name = device->name()] { onMemberBackInRecovery(name); });
    unlock(returnOf.isEmpty() ? device->id() : returnOf);
    // A restart it announced before it joined is not this logical device's to wait for.
    device->takeAnnouncedRestarts();
    connect(device, &CompositeDevice::deviceWillRestart, this,
            [this, device](bool timeoutRestore) { onMemberWillRestart(device, timeoutRestore); });
    if (deviceCount() == 2) {
        qCDebug(ldev) << "Second device added to" << m_id << "- stopping pairing timer";
        m_pairingTimer.stop();
        m_isPairing = false;
        m_isIncomplete = false;
    }
    connect(device, &CompositeDevice::detailsChanged, this, &LogicalDevice::deviceDetailsChanged);
    emit deviceDetailsChanged();
    return true;
}

bool LogicalDevice::removeMediaDevice(const QString& id)
{
    qCDebug(ldev) << "Attempting to remove device" << id << "from logical device" << m_id;
    std::unique_lock locker(m_membersLock);
    const auto found = std::find_if(m_members.begin(), m_members.end(),
                                    [&id](const Member& member) { return member.device->id() == id; });
    if (found == m_members.end()) {
        qCDebug(ldev) << "Device" << id << "not found in logical device" << m_id;
        return false;
    }
    CompositeDevice* member = found->device;
    disconnect(member, &CompositeDevice::detailsChanged, this, &LogicalDevice::deviceDetailsChanged);
    // A device that has left must not lock its former partner when it restarts.
    disconnect(member, QMetaMethod::fromSignal(&CompositeDevice::deviceWillRestart), this, QMetaMethod());
    m_members.erase(found);
    qCDebug(ldev) << "Successfully removed device" << id << "from logical device" << m_id;
    locker.unlock();
    keepPlaceOfInstalledCamera(id);
    // Left for a restart: its place is kept for it. Its serial number is read without the member list's lock, which
    // the device's own lock may be held against.
    if (!awaitRestartAnnouncedBy(member) && isLocked()) {
        const Awaited awaited{id, member->serialNumber()};
        std::unique_lock relocker(m_membersLock);
        m_awaited.append(awaited);
    }
    return true;
}

// The camera detaches a few milliseconds after it acknowledged what restarts it, and its announcement, made on the
// thread that wrote the command, is heard here queued: its leaving may be seen first. Such a restart locks as the
// announcement would have (a bar's restart takes its camera), within the restart's bound, and the member is awaited
// back; the announcement, heard later, finds it gone.
bool LogicalDevice::awaitRestartAnnouncedBy(CompositeDevice* formerMember)
{
    if (!formerMember->takeAnnouncedRestarts())
        return false;
    const QString id = formerMember->id();
    qCDebug(ldev) << id << "left before its restart's announcement was heard: locking for up to"
                  << m_timing.restartUnlockMs << "ms";
    if (!isCamera(formerMember)) {
        for (const CompositeDevice* partner : members())
            lock(partner->id(), m_timing.restartUnlockMs);
    }
    lock(id, m_timing.restartUnlockMs);
    const Awaited awaited{id, formerMember->serialNumber()};
    std::unique_lock locker(m_membersLock);
    if (std::none_of(m_awaited.begin(), m_awaited.end(), [&id](const Awaited& kept) { return kept.id == id; }))
        m_awaited.append(awaited);
    return true;
}

// The awaited member that `device` is, if any, is back: by its id, else by its place and family, else by its serial
// number (the parts of a bar may share one).
QString LogicalDevice::takeAwaited(const CompositeDevice* device)
{
    const QString id = device->id();
    const QString serialNumber = device->serialNumber();
    std::unique_lock locker(m_membersLock);
    const auto byId = [&id](const Awaited& awaited) { return awaited.id == id; };
    const auto byPlace = [&id](const Awaited& awaited) { return isReturnOf(awaited.id, QString(), id, QString()); };
    const auto bySerial = [&id, &serialNumber](const Awaited& awaited) {
        return isReturnOf(awaited.id, awaited.serialNumber, id, serialNumber);
    };
    auto found = std::find_if(m_awaited.begin(), m_awaited.end(), byId);
    if (found == m_awaited.end())
        found = std::find_if(m_awaited.begin(), m_awaited.end(), byPlace);
    if (found == m_awaited.end())
        found = std::find_if(m_awaited.begin(), m_awaited.end(), bySerial);
    if (found == m_awaited.end())
        return {};
    const QString awaitedId = found->id;
    m_awaited.erase(found);
    return awaitedId;
}

bool LogicalDevice::admits(const QString& deviceId, const QString& serialNumber) const
{
    std::shared_lock locker(m_membersLock);
    if (!m_members.isEmpty() || m_awaited.isEmpty())
        return true;
    return std::any_of(m_awaited.begin(), m_awaited.end(), [&](const Awaited& awaited) {
        return isReturnOf(awaited.id, awaited.serialNumber, deviceId, serialNumber);
    });
}

bool LogicalDevice::awaits(const QString& deviceId, const QString& serialNumber) const
{
    const ProductRules& rules = ProductRules::shipped();
    const DeviceId arriving(deviceId);
    const QString family = rules.barFamily(arriving.pid);
    const QString hub = hubLocation(arriving.location);
    std::shared_lock locker(m_membersLock);
    // A member back behind that hub, of the arriving part's bar family.
    const bool partnerBehindHub = !family.isEmpty() && !hub.isEmpty()
                                  && std::any_of(m_members.begin(), m_members.end(), [&](const Member& member) {
                                         const DeviceId present(member.device->id());
                                         return hubLocation(present.location) == hub
                                                && rules.barFamily(present.pid) == family;
                                     });
    return std::any_of(m_awaited.begin(), m_awaited.end(), [&](const Awaited& awaited) {
        return isReturnOf(awaited.id, awaited.serialNumber, deviceId, serialNumber)
               || (partnerBehindHub && rules.barFamily(DeviceId(awaited.id).pid) == family);
    });
}

bool LogicalDevice::awaitsMembers() const
{
    std::shared_lock locker(m_membersLock);
    return m_members.isEmpty() && !m_awaited.isEmpty();
}

bool LogicalDevice::awaitsAnyMember() const
{
    std::shared_lock locker(m_membersLock);
    return !m_awaited.isEmpty();
}

void LogicalDevice::stopAwaitingMembers()
{
    onOwnThread([this] {
        {
            std::unique_lock locker(m_membersLock);
            m_awaited.clear();
        }
        qCWarning(ldev) << "Logical device" << m_id << "no longer waits for its devices to come back";
        if (m_session && !m_session->finished && m_deviceState == nmd::DeviceState::Upgrading) {
            endSession(m_session, false);
            return;
        }
        dropUnlockers();
        releaseLocks();
    });
}

QList<CompositeDevice*> LogicalDevice::members() const
{
    std::shared_lock locker(m_membersLock);
    QList<CompositeDevice*> devices;
    devices.reserve(m_members.size());
    for (const Member& member : m_members)
        devices.append(member.device);
    return devices;
}

// The member's liveness outlives the member, so a hold can be asked for
// whatever became of it since it joined.
Held<CompositeDevice> LogicalDevice::holdMember(qsizetype index) const
{
    std::shared_lock locker(m_membersLock);
    if (index >= m_members.size())
        return {};
    const Member& member = m_members.at(index);
    return Held<CompositeDevice>(member.device, member.life.tryHold());
}

CompositeDevice* LogicalDevice::getPrimaryDevice() const
{
    return members().value(0);
}

CompositeDevice* LogicalDevice::getSecondaryDevice() const
{
    return members().value(1);
}

Held<CompositeDevice> LogicalDevice::holdPrimaryDevice() const
{
    return holdMember(0);
}

Held<CompositeDevice> LogicalDevice::holdSecondaryDevice() const
{
    return holdMember(1);
}

int LogicalDevice::deviceCount() const
{
    std::shared_lock locker(m_membersLock);
    return static_cast<int>(m_members.size());
}

bool LogicalDevice::alreadyHasDeviceType(CompositeDevice* device) const
{
    return isCamera(device) && isCamera(getPrimaryDevice());
}

void LogicalDevice::onMemberBackInRecovery(const QString& name)
{
    const std::shared_ptr<Session> session = m_session;
    if (!session || session->finished || m_deviceState != nmd::DeviceState::Upgrading)
        return;
    qCWarning(ldev) << name << "came back in its recovery mode during the upgrade of" << m_id;
    // Named as it was before it left: a recovery product has a name of its own.
    const auto camera = std::find_if(session->members.cbegin(), session->members.cend(),
                                     [](const Session::Member& member) { return member.type == nmd::DeviceType::Camera; });
    session->backInRecovery = camera != session->members.cend() && !camera->name.isEmpty() ? camera->name : name;
    endSession(session, false);
}

void LogicalDevice::onPairingTimeout()
{
    qCDebug(ldev) << "Device pairing timeout for" << m_id;
    m_isPairing = false;
    m_isIncomplete = true;
    emit deviceDetailsChanged();
}

void LogicalDevice::onMemberWillRestart(CompositeDevice* device, bool timeoutRestore)
{
    const QList<CompositeDevice*> current = members();
    // A member that left before this was heard took its restart with it (removeMediaDevice), also when it is back.
    if (!current.contains(device) || (timeoutRestore && !device->takeAnnouncedRestart()))
        return;
    const int ms = timeoutRestore ? m_timing.restartUnlockMs : 0;
    // The camera restarts after its own install: the session waits for it within a restart's time.
    if (const std::shared_ptr<Session> session = m_session;
        session && session->cameraRestart && !session->finished && !session->installTimer) {
        qCDebug(ldev) << "Waiting up to" << m_timing.cameraReturnMs << "ms for" << device->id()
                      << "to come back from its restart";
        startReturnTimer(session, m_timing.cameraReturnMs);
    }
    CompositeDevice* primary = current.value(0);
    CompositeDevice* secondary = current.value(1);
    if (device == secondary) {
        qCDebug(ldev) << "Locking secondary device alone" << secondary->id();
        lock(secondary->id(), ms);
        return;
    }
    if (secondary) {
        qCDebug(ldev) << "Locking secondary device" << secondary->id();
        lock(secondary->id(), ms);
    }
    qCDebug(ldev) << "Locking primary device" << primary->id();
    lock(primary->id(), ms);
}

// ---- Locks ------------------------------------------------------------------

void LogicalDevice::lock(const QString& id, int ms)
{
    onOwnThread([this, id, ms] {
        if (m_lockCount >= 2)
            return;
        ++m_lockCount;
        ++m_lockHolders[unlockKey(id)];
        if (ms > 0) {
            qCDebug(ldev) << "Locking device" << id << "for" << ms << "ms";
            const QString key = unlockKey(id);
            QTimer*& unlocker = m_unlockers[key];
            if (!unlocker) {
                unlocker = new QTimer(this);
                connect(unlocker, &QTimer::timeout, this, [this, id, key] { onUnlockerTimeout(id, key); });
                unlocker->setSingleShot(true);
                unlocker->setInterval(ms);
            }
            qCDebug(ldev) << "Starting/adding unlocker for device" << key;
            unlocker->start();
        } else {
            qCDebug(ldev) << "Locking device" << id;
        }
        emit lockIncremented();
        if (m_lockCount == 1)
            emit lockChanged(true);
    });
}

void LogicalDevice::unlock(const QString& id)
{
    onOwnThread([this, id] {
        if (m_lockCount <= 0)
            return;
        // Only a member whose own restart (or its partner's) locked it gives a lock back: a member that comes back
        // from elsewhere (moved while its partner restarts) leaves the partner's lock, and the session's count of
        // returns, alone.
        const auto holder = m_lockHolders.find(unlockKey(id));
        if (holder == m_lockHolders.end()) {
            qCDebug(ldev) << "Device" << id << "holds no lock of" << m_id;
            return;
        }
        if (--holder.value() <= 0)
            m_lockHolders.erase(holder);
        --m_lockCount;
        emit lockDecremented();
        if (m_lockCount == 0)
            emit lockChanged(false);
        removeUnlocker(unlockKey(id));
    });
}

bool LogicalDevice::isLocked() const
{
    return m_lockCount > 0;
}

void LogicalDevice::removeUnlocker(const QString& key)
{
    onOwnThread([this, key] {
        const auto found = m_unlockers.find(key);
        if (found == m_unlockers.end())
            return;
        qCDebug(ldev) << "Removing unlocker for device" << key;
        found->second->stop();
        found->second->deleteLater();
        m_unlockers.erase(found);
    });
}

void LogicalDevice::dropUnlockers()
{
    for (const auto& [key, unlocker] : m_unlockers) {
        unlocker->stop();
        unlocker->deleteLater();
    }
    m_unlockers.clear();
}

void LogicalDevice::onUnlockerTimeout(const QString& id, const QString& key)
{
    const QList<CompositeDevice*> current = members();
    const bool partnerPresent = std::any_of(current.begin(), current.end(),
                                            [&id](const CompositeDevice* member) { return member->id() != id; });
    // A lone device that left and has not come back lets its empty logical device go: the registry drops it once
    // its lock ends. One that is still listed keeps its logical device locked until it has restarted, and is looked
    // at again a period later: its leaving may not have been seen yet, or it may leave later and never come back.
    if (partnerPresent || current.isEmpty()) {
        const bool back = std::any_of(current.begin(), current.end(),
                                      [&id](const CompositeDevice* member) { return member->id() == id; });
        if (!back) {
            qCWarning(ldev) << "Device" << id << "did not come back from its restart within"
                            << m_timing.restartUnlockMs << "ms";
            emit memberNotBack(id);
        }
        qCWarning(ldev) << "Forcing unlock for device" << key;
        unlock(id);
        return;
    }
    const auto found = m_unlockers.find(key);
    if (found != m_unlockers.end())
        found->second->start();
}

void LogicalDevice::setUnlockCallback(int count, std::function<void()> callback)
{
    onOwnThread([this, count, callback = std::move(callback)] {
        qCDebug(ldev) << "******** Setting unlock counter to" << count;
        m_unlockCounter = count;
        disconnect(m_unlockCallbackConnection);
        m_unlockCallbackConnection = connect(this, &LogicalDevice::lockDecremented, this, [this, callback] {
            const int left = --m_unlockCounter;
            qCDebug(ldev) << "******** Decrementing unlock counter to" << left;
            if (left == 0)
                callback();
        });
    });
}

// ---- Details ----------------------------------------------------------------

QVariantMap LogicalDevice::getDetails()
{
    QVariantMap details;
    const QList<CompositeDevice*> current = members();
    if (CompositeDevice* primary = current.value(0)) {
        details = primary->getDetails();
        const QString primaryName = details.value(QStringLiteral("name")).toString();
        if (!primaryName.isEmpty()) {
            QMutexLocker locker(&m_displayNameMutex);
            m_displayName = primaryName;
        }
    }
    if (CompositeDevice* secondary = current.value(1)) {
        const QVariantMap attached = secondary->getDetails();
        details.insert(QStringLiteral("attached_id"), attached.value(QStringLiteral("id")));
        details.insert(QStringLiteral("attached_name"), attached.value(QStringLiteral("name")));
        details.insert(QStringLiteral("attached_fw_info"), attached.value(QStringLiteral("fw_info")));
        for (const QString& key : {QStringLiteral("uvc_path"), QStringLiteral("is_recovery"), QStringLiteral("serial_number")})
            details.insert(key, attached.value(key));
        if (attached.contains(QStringLiteral("usb_speed"))) {
            const QVariant speed = attached.value(QStringLiteral("usb_speed"));
            details.insert(QStringLiteral("usb_speed"), speed);
            qCDebug(ldev) << "Using USB speed from secondary device (camera):" << speed;
        }
        const QStringList ownCaps = details.value(QStringLiteral("caps")).toStringList();
        const QStringList attachedCaps = attached.value(QStringLiteral("caps")).toStringList();
        QSet<QString> caps(ownCaps.begin(), ownCaps.end());
        caps.unite(QSet<QString>(attachedCaps.begin(), attachedCaps.end()));
        details.insert(QStringLiteral("caps"), QStringList(caps.begin(), caps.end()));
    }
    details.insert(QStringLiteral("is_pairing"), m_isPairing.load());
    details.insert(QStringLiteral("is_incomplete"), m_isIncomplete.load());
    if (!current.isEmpty())
        ProductRules::shipped().describe(details);
    return details;
}

// ---- Firmware upgrade session, device state and factory reset ----------------

void LogicalDevice::startFirmwareUpgradeSession(int expectedReturns)
{
    onOwnThread([this, expectedReturns] {
        qCDebug(ldev) << "Starting firmware upgrade session for logical device" << m_id;
        if (m_deviceState == nmd::DeviceState::Upgrading) {
            qCDebug(ldev) << "Firmware upgrade already in progress for" << m_id;
            return;
        }
        if (m_session)
            stopInstallTimer(*m_session);
        auto session = std::make_shared<Session>();
        m_session = session;

        // Every member comes back once; a pair's camera restarts a second time
        // when the bar has installed.
        const QList<CompositeDevice*> current = members();
        const int expected = expectedReturns > 0 ? expectedReturns
                                                 : static_cast<int>(current.size()) + (current.size() > 1 ? 1 : 0);
        for (const CompositeDevice* member : current)
            session->members.append({member->deviceType(), member->name()});
        session->cameraRestart = expectedReturns > 0;
        if (std::any_of(current.begin(), current.end(), isBar)) {
            disconnect(m_installTimerConnection);
            m_installTimerConnection = connect(this, &LogicalDevice::fwUpgradeStateChanged, this,
                                               [this, session] { onInstallStateChanged(session); });
        }
        setUnlockCallback(expected, [this, session] { endSession(session, true); });
        setDeviceState(nmd::DeviceState::Upgrading);
    });
}

// A camera that leaves once it holds its whole image and before its restart is announced (unplugged at the very end
// of its install; the announcement of a camera that has gone is dropped) is waited for as its restart would be: its
// place kept and the same bound started. Otherwise nothing would ever end the session.
void LogicalDevice::keepPlaceOfInstalledCamera(const QString& id)
{
    if (QThread::currentThread() != thread())
        return; // the registry's own thread removes members; a session is read there only
    const std::shared_ptr<Session> session = m_session;
    if (!session || !session->cameraRestart || session->finished || session->installTimer
        || m_deviceState != nmd::DeviceState::Upgrading || m_fwUpgradeState != nmd::fw::UpgradeState::Done)
        return;
    qCDebug(ldev) << id << "left before announcing its restart: waiting up to" << m_timing.cameraReturnMs
                  << "ms for it to come back";
    lock(id, 0);
    startReturnTimer(session, m_timing.cameraReturnMs);
}

void LogicalDevice::onInstallStateChanged(const std::shared_ptr<Session>& session)
{
    if (session->finished || session->installTimer || m_fwUpgradeState != nmd::fw::UpgradeState::Blackboxed)
        return;
    qCDebug(ldev) << "******** Starting install unlock timer for audio device";
    startReturnTimer(session, m_timing.installTimeoutMs);
}

// A bar that installs its own image has its install's time to come back with its camera; a camera that has
// installed its own image and restarts alone has a restart's time. Either way a member that does not come back ends
// the session as failed, naming it: the session would otherwise keep the device upgrading, and locked, for good.
void LogicalDevice::startReturnTimer(const std::shared_ptr<Session>& session, int ms)
{
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    connect(timer, &QTimer::timeout, this, [this, session] { endSession(session, false); });
    session->installTimer = timer;
    timer->start();
}

void LogicalDevice::stopInstallTimer(Session& session)
{
    if (!session.installTimer)
        return;
    session.installTimer->stop();
    session.installTimer->deleteLater();
    session.installTimer = nullptr;
}

void LogicalDevice::endSession(const std::shared_ptr<Session>& session, bool success)
{
    if (session->finished)
        return;
    setDeviceState(nmd::DeviceState::Idle);
    if (success) {
        qCInfo(ldev) << "******** All devices unlocked after upgrade.";
        emit errorStringChanged(QString());
        emit fwUpgradeCompleted();
    } else {
        qCWarning(ldev) << "******** Timed out before expected reconnections";
        emit errorStringChanged(notBackText(*session));
        emit fwUpgradeErrorOccured();
    }
    session->finished = true;
    stopInstallTimer(*session);
    if (session == m_session) {
        disconnect(m_unlockCallbackConnection);
        disconnect(m_installTimerConnection);
        // The wait is over: what has come back is used again, and a member that comes back later is taken as it
        // comes. Kept locked, the device would refuse everything until it was plugged in again.
        if (!success) {
            dropUnlockers();
            releaseLocks();
        }
    }
}

// Which member of those the session began with has not come back as itself (by kind: a member that comes back is a
// new device object). Where it is now and what the user can do about it is the program's to tell: it reads the bus.
QString LogicalDevice::notBackText(const Session& session) const
{
    const QString failed = QStringLiteral("A device failed to connect after upgrade.");
    if (!session.backInRecovery.isEmpty()) {
        return failed + QLatin1Char('\n')
               + QStringLiteral("%1 came back in its recovery mode: its new firmware does not start.")
                     .arg(session.backInRecovery);
    }
    const QList<CompositeDevice*> current = members();
    const auto back = [&current](nmd::DeviceType type) {
        return std::any_of(current.begin(), current.end(),
                           [type](const CompositeDevice* member) { return member->deviceType() == type; });
    };
    QString barName;
    bool barMissing = false;
    bool cameraMissing = false;
    for (const Session::Member& member : session.members) {
        if (member.type == nmd::DeviceType::Bar) {
            barName = member.name;
            barMissing = !back(member.type);
        } else if (member.type == nmd::DeviceType::Camera) {
            cameraMissing = !back(member.type);
        }
    }
    const QString bar = barName.isEmpty() ? QStringLiteral("The bar") : barName;
    if (barMissing)
        return failed + QLatin1Char('\n') + QStringLiteral("%1 did not come back after the update.").arg(bar);
    if (cameraMissing && !barName.isEmpty()) {
        return failed + QLatin1Char('\n')
               + QStringLiteral("The camera of %1 did not come back after the update.").arg(barName);
    }
    if (cameraMissing) {
        const auto camera =
            std::find_if(session.members.cbegin(), session.members.cend(),
                         [](const Session::Member& member) { return member.type == nmd::DeviceType::Camera; });
        const QString name = camera->name.isEmpty() ? QStringLiteral("The camera") : camera->name;
        return failed + QLatin1Char('\n') + QStringLiteral("%1 did not come back after the update.").arg(name);
    }
    return failed;
}

void LogicalDevice::endFirmwareUpgradeSession()
{
    onOwnThread([this] {
        setUnlockCallback(0, {});
        disconnect(m_installTimerConnection);
        if (m_session)
            stopInstallTimer(*m_session);
        dropUnlockers();
        releaseLocks();
    });
}

// A session that ends without its devices coming back (an upload error the
// device never restarts from) takes its unlockers with it; its locks go too,
// or the logical device would refuse everything until it is plugged again. A
// device that does come back later finds nothing left to unlock.
void LogicalDevice::releaseLocks()
{
    if (m_lockCount <= 0)
        return;
    qCDebug(ldev) << "Releasing" << m_lockCount.load() << "locks of the ended upgrade session of" << m_id;
    m_lockHolders.clear();
    while (m_lockCount > 0) {
        --m_lockCount;
        emit lockDecremented();
    }
    emit lockChanged(false);
}

void LogicalDevice::stopUpgrade()
{
    stopUpgradeWork();
    setFwUpgradeState(nmd::fw::UpgradeState::None);
}

void LogicalDevice::stopUpgradeWork()
{
    ++m_upgradeRun;
    for (qsizetype index = 0; index < deviceCount(); ++index) {
        if (const Held<CompositeDevice> member = holdMember(index))
            member->stopFwUpgradeWork();
    }
}

// Handed over behind what the stopped work told before, from the same thread: the session it opened is open here.
void LogicalDevice::reportUpgradeStopped()
{
    onOwnThread([this] {
        if (m_deviceState != nmd::DeviceState::Upgrading || !m_session || m_session->finished)
            return;
        qCWarning(ldev) << "The firmware upgrade of" << m_id << "was stopped before it completed";
        setFwUpgradeError(QStringLiteral("Firmware update stopped before it completed."));
    });
}

void LogicalDevice::setFwUpgradeError(const QString& text)
{
    onOwnThread([this, text] {
        setDeviceState(nmd::DeviceState::Idle);
        emit errorStringChanged(text);
        emit fwUpgradeErrorOccured();
        endFirmwareUpgradeSession();
    });
}

// The state is stored at once; its announcement runs on this object's thread.
void LogicalDevice::setFwUpgradeState(nmd::fw::UpgradeState state)
{
    // The states are told in the order in which they were stored, whatever threads set them: stored and queued as one
    // step, and one set on this thread is told at once only when no state handed over before it waits to be told (a
    // stop's None ahead of the upload's Uploading would leave the views showing an upload that has ended).
    std::unique_lock order(m_upgradeStateOrder);
    const nmd::fw::UpgradeState previous = m_fwUpgradeState.exchange(state);
    if (previous == state)
        return;
    const auto announce = [this, previous, state] {
        qCDebug(ldev) << "Firmware upgrade state changed for" << m_id << "from" << static_cast<int>(previous) << "to"
                      << static_cast<int>(state);
        emit fwUpgradeStateChanged(state);
        switch (state) {
        case nmd::fw::UpgradeState::VerifyingArchive:
        case nmd::fw::UpgradeState::StartingDFUMode:
        case nmd::fw::UpgradeState::Blackboxed:
            emit fwUpgradeProgressChanged(-1);
            break;
        case nmd::fw::UpgradeState::Uploading:
            emit fwUpgradeProgressChanged(0);
            break;
        default:
            break;
        }
    };
    if (QThread::currentThread() == thread() && m_statesWaiting == 0) {
        order.unlock();
        announce();
        return;
    }
    ++m_statesWaiting;
    m_handedOver.put([this, announce] {
        {
            const std::lock_guard<std::mutex> counted(m_upgradeStateOrder);
            --m_statesWaiting;
        }
        announce();
    });
    QMetaObject::invokeMethod(this, "runHandedOver", Qt::QueuedConnection);
}

void LogicalDevice::setFwUpdateComponent(const QString& component)
{
    onOwnThread([this, component] {
        qCDebug(ldev) << "Setting firmware update component for" << m_id << "to:" << component;
        emit fwUpdateComponentChanged(component);
    });
}

void LogicalDevice::announceFwUpgradeProgress(int progress)
{
    onOwnThread([this, progress] { emit fwUpgradeProgressChanged(progress); });
}

void LogicalDevice::announceFwImageInstalled()
{
    onOwnThread([this] { emit fwImageInstalled(); });
}

void LogicalDevice::setDeviceState(nmd::DeviceState state)
{
    if (m_deviceState.exchange(state) != state)
        emit deviceStateChanged(state);
}

// Runs on the caller's thread with the camera held for the two exchanges.
bool LogicalDevice::resetFactoryParameters()
{
    Held<CompositeDevice> camera;
    for (qsizetype index = 0; index < deviceCount() && !camera; ++index) {
        if (Held<CompositeDevice> member = holdMember(index); isCamera(member.get()))
            camera = std::move(member);
    }
    if (!camera)
        return false;
    if (camera->executeAgingCompleteCommand())
        qCInfo(ldev) << "Aging complete state set";
    else
        qCWarning(ldev) << "Failed to execute aging complete command";
    if (!camera->resetFactoryParameters()) {
        qCWarning(ldev) << "Failed to start reset to factory parameters";
        return false;
    }
    setDeviceState(nmd::DeviceState::FactoryResetting);
    // Complete only with the camera back: the restart's bound forces the lock open without it.
    const QString cameraId = camera->id();
    setUnlockCallback(1, [this, cameraId] {
        const QList<CompositeDevice*> current = members();
        if (std::any_of(current.begin(), current.end(), [](const CompositeDevice* member) { return isCamera(member); }))
            qCInfo(ldev) << "Factory reset complete";
        else
            qCWarning(ldev) << "Factory reset ended without the camera" << cameraId << "back";
        setDeviceState(nmd::DeviceState::Idle);
    });
    return true;
}

void LogicalDevice::execute(const std::function<void()>& job)
{
    m_workPool->start(job, 0);
}
