/*
 * Keeps the HID, UVC and UAC interfaces of one device and runs its blocking exchanges on a HID and
 * a UVC pool. A get or set queues a job; the job talks through an interface picked by usage type,
 * caches the value and hands the signal back to the device's own thread as a publication. The
 * interface maps, name, serial number and USB speed share one read-write lock, and signals are
 * sent only after it is released. Destruction starts from DeviceWorkers: it raises flags, empties
 * the pools, waits, removes the interfaces and, if needed, waits again, so that no job outlives
 * what it uses.
 */
#include "device/compositedevice.h"

#include "core/logging.h"
#include "device/logicaldevice.h"
#include "qtutils.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>


namespace {

// Also bounds an acknowledgement wait as a whole: with a time-out of 250 ms per read it lasts at
// most about 3 x 250 = 750 ms.
constexpr int kAckTries = 3;
// The most reports an acknowledgement wait still reads once its time is over: a node's queue holds what came in
// time.
constexpr int kReportsReadLate = usb::hid::InterfaceStream::kNodeQueueLength;
constexpr int kDefaultQueryTimeoutMs = 250;

const QString kPathKey = QStringLiteral("path");
const QString kEntryIdKey = QStringLiteral("entry_id");
const QString kUsbSpeedKey = QStringLiteral("usb_speed");
const QString kNameKey = QStringLiteral("name");
const QString kSerialNumberKey = QStringLiteral("serial_number");

// getDetails() lower-cases these names into the device's "caps" list ("hid", "uvc", "uac"), so
// they are more than log text.
const char* typeName(usb::InterfaceType type)
{
    switch (type) {
    case usb::InterfaceType::HID:
        return "HID";
    case usb::InterfaceType::UVC:
        return "UVC";
    case usb::InterfaceType::UAC:
        return "UAC";
    default:
        return "Unsupported";
    }
}

// True when the reply begins with the prefix; it may be longer. For the prefix 06 10, the reply 06
// 10 01 matches and 06 alone does not. An empty prefix matches any reply. The size test has to
// come first, as std::equal reads prefix.size() bytes from the reply.
bool startsWith(const QByteArray& reply, const std::vector<uint8_t>& prefix)
{
    if (static_cast<size_t>(reply.size()) < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), reinterpret_cast<const uint8_t*>(reply.constData()));
}

} // namespace

// Signals that an interface change has to send once the write lock is released,
// so that receivers may ask the device for its details or interfaces.
struct CompositeDevice::InterfaceChange
{
    QList<usb::hid::UsageType> addedRoles;
    bool detailsChanged = false;
};

// The controllers are borrowed: the device keeps the pointers and deletes neither. They have to
// outlive it, because its destruction still closes UVC interfaces through m_uvcController.
CompositeDevice::CompositeDevice(const QString& id, usb::hid::Controller* hidController,
                                 usb::uvc::Controller* uvcController, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_hidController(hidController)
    , m_uvcController(uvcController)
{
    // A new role can change what getDetails() does, as the Command role lets it ask for the
    // firmware information; so each added role also counts as a change of the details.
    connect(this, &CompositeDevice::usageTypeAdded, this, &CompositeDevice::detailsChanged, Qt::DirectConnection);
    // Connected first, so counted before any other receiver is called or queued.
    connect(
        this, &CompositeDevice::deviceWillRestart, this,
        [this](bool timeoutRestore) {
            if (timeoutRestore)
                ++m_announcedRestarts;
        },
        Qt::DirectConnection);
}

// Takes one announced restart off the count and tells whether there was one. A failed exchange
// reloads the count and tries again, so two threads cannot take the same announcement: after two
// restarts, three calls give true, true, false, and the count never falls below zero.
bool CompositeDevice::takeAnnouncedRestart()
{
    int announced = m_announcedRestarts.load();
    while (announced > 0 && !m_announcedRestarts.compare_exchange_weak(announced, announced - 1)) {
    }
    return announced > 0;
}

CompositeDevice::~CompositeDevice()
{
    // The device class's workers have ended its work already; a device that
    // never had workers has no job to wait for.
    beginDestruction();
}

// Meant as a member of the concrete device class, declared after the members that its jobs use:
// members are destroyed in reverse order, so the jobs are then waited for while those members
// still exist.
DeviceWorkers::DeviceWorkers(CompositeDevice* device)
    : m_device(device)
{
    m_device->m_workers = this;
}

DeviceWorkers::~DeviceWorkers()
{
    // The work has to end before the pointer is cleared, because endWork() reaches the pools
    // through m_workers. Once it is null, the device's own destructor finds no pools left to wait
    // for.
    m_device->beginDestruction();
    m_device->m_workers = nullptr;
}

DeviceWorkers& CompositeDevice::workers()
{
    // Reached when a job is queued or a pool is asked for; a device without workers aborts the
    // program here instead of running a job that nothing would wait for.
    DeviceWorkers* workers = m_workers;
    if (!workers)
        qFatal("%s has no DeviceWorkers member: its jobs could outlive its members", metaObject()->className());
    return *workers;
}

LimitedThreadPool<1>& CompositeDevice::pool(Pool which)
{
    DeviceWorkers& pools = workers();
    return which == Pool::Hid ? pools.m_hidPool : pools.m_uvcPool;
}

bool CompositeDevice::waitForPools(int ms)
{
    DeviceWorkers* workers = m_workers;
    if (!workers)
        return true;
    // The time counts for each pool separately, so a call with 1000 ms can take up to 2000 ms.
    // Both are waited for even if the first runs out, so that the log names each pool that is
    // late.
    const bool hidDone = workers->m_hidPool.waitForDone(ms);
    const bool uvcDone = workers->m_uvcPool.waitForDone(ms);
    if (!hidDone)
        qCWarning(cdev) << "HID thread pool did not complete within timeout for device" << id();
    if (!uvcDone)
        qCWarning(cdev) << "UVC thread pool did not complete within timeout for device" << id();
    return hidDone && uvcDone;
}

// Returns only when the work has ended: first the bounded waits of endWork(), then one without a
// limit. A second call, from the base destructor, returns at once because m_workEnded is already
// set.
void CompositeDevice::beginDestruction()
{
    if (endWork())
        return;
    // The job uses the device's members: the device cannot go before it.
    qCCritical(cdev) << "A job of device" << id() << "is still running; the device waits for it to end before it is destroyed";
    m_workEnded = awaitWork(-1);
}

// Ends all work on the device and tells whether it has ended within the waits. The first call does
// the whole shutdown; a later one does not repeat it and only waits again if the work had not
// ended by then.
bool CompositeDevice::endWork()
{
    if (std::exchange(m_workEndBegun, true)) {
        if (!m_workEnded)
            m_workEnded = awaitWork(m_poolWaitMs);
        return m_workEnded;
    }
    stopOwnWork();
    // Raised before the pools are emptied: a queued job that still gets to start finds the device
    // not alive and skips its work, hidWaitForAck() gives up at its next round, and publish()
    // drops what it is given.
    m_destroying = true;
    m_alive = false;
    // Jobs that have not started are dropped, so that the waits below are for the running ones
    // only and not for a whole queue.
    if (DeviceWorkers* workers = m_workers) {
        workers->m_hidPool.clear();
        workers->m_uvcPool.clear();
    }
    // Workers that hold the device end their call (its exchanges see the flags
    // above), background readers that hold a valid guard finish their access
    // (guards made from now on are invalid), and the running jobs end.
    const bool done = awaitWork(m_poolWaitMs);
    if (!done) {
        qCWarning(cdev).noquote() << QStringLiteral("Removing the interfaces of device %1 so that its running job ends; "
                                                    "waiting up to %2 ms more")
                                         .arg(id())
                                         .arg(m_poolWaitMs);
    }
    // A job still running finds no interface any more and ends within one
    // read time-out.
    removeAllInterfaces();
    // The interfaces are removed in both cases, but the second wait, with a fresh m_poolWaitMs, is
    // made only if the first one ran out.
    m_workEnded = done || awaitWork(m_poolWaitMs);
    return m_workEnded;
}

// Waits for holders, background readers and pool jobs in turn, all on one deadline: of 1000 ms, if
// the holders take 300, the readers are given the remaining 700. Once it has passed, the later
// steps get 0 ms and merely look whether they are done. A negative time waits without limit.
bool CompositeDevice::awaitWork(int ms)
{
    const QDeadlineTimer deadline = ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
    const auto left = [&deadline] { return deadline.isForever() ? -1 : int(deadline.remainingTime()); };
    const bool released = m_liveness.endWithin(left());
    if (!released)
        qCWarning(cdev) << "Workers still hold device" << id() << "after the wait for them";
    // Locked only to be unlocked again: getting the mutex shows that the reader which had it has
    // finished its access.
    bool barrier = m_accessMutex.tryLock(left());
    if (barrier)
        m_accessMutex.unlock();
    else
        qCWarning(cdev) << "A background reader still accesses device" << id() << "after the wait for it";
    const bool finished = waitForPools(left());
    // No step returns early, so each one that is late gets its own log line; the work counts as
    // ended only if all three have.
    return released && barrier && finished;
}

// The id has a mutex of its own because it is also read while m_interfacesLock is held, for
// example by the log lines of addInterfaceLocked(); under that lock, such a call would block
// itself.
QString CompositeDevice::id() const
{
    QMutexLocker locker(&m_idMutex);
    return m_id;
}

QString CompositeDevice::name() const
{
    std::shared_lock locker(m_interfacesLock);
    return m_name;
}

QString CompositeDevice::serialNumber() const
{
    std::shared_lock locker(m_interfacesLock);
    return m_serialNumber;
}

void CompositeDevice::setName(const QString& name)
{
    {
        // Released before the signal: a directly connected receiver may call getDetails(), which
        // takes the same lock and would deadlock. Setting the same name again sends nothing.
        std::unique_lock locker(m_interfacesLock);
        if (m_name == name)
            return;
        m_name = name;
    }
    emit detailsChanged();
}

QSet<usb::InterfaceType> CompositeDevice::interfaceTypes() const
{
    std::shared_lock locker(m_interfacesLock);
    return m_interfaceTypes;
}

void CompositeDevice::setLogicalDevice(LogicalDevice* logicalDevice)
{
    {
        // The pointer and its liveness reference change together, so that no reader pairs one
        // logical device with the life of another. Passing null clears both.
        QMutexLocker locker(&m_logicalDeviceMutex);
        m_logicalDevice = logicalDevice;
        m_logicalDeviceLife = logicalDevice ? logicalDevice->livenessRef() : Liveness::Ref();
    }
    // Only the primary member follows the upgrade state. The logical device has to list this
    // device as its primary before this call, or the connection below is not made.
    if (!logicalDevice || logicalDevice->getPrimaryDevice() != this)
        return;
    connect(logicalDevice, &LogicalDevice::fwUpgradeStateChanged, this,
            [this](nmd::fw::UpgradeState state) { m_fwUpgradeActive = state != nmd::fw::UpgradeState::None; });
    // Set after connecting, so that a state change this causes already reaches m_fwUpgradeActive.
    logicalDevice->setFwUpgradeState(nmd::fw::UpgradeState::None);
}

// Null once the logical device's life has ended. The pointer is not held, so the life may still
// end after the return; a worker that needs it for a whole call uses holdLogicalDevice().
LogicalDevice* CompositeDevice::getLogicalDevice() const
{
    QMutexLocker locker(&m_logicalDeviceMutex);
    return m_logicalDeviceLife.hasEnded() ? nullptr : m_logicalDevice;
}

Held<LogicalDevice> CompositeDevice::holdLogicalDevice() const
{
    LogicalDevice* logicalDevice = nullptr;
    Liveness::Ref life;
    {
        QMutexLocker locker(&m_logicalDeviceMutex);
        logicalDevice = m_logicalDevice;
        life = m_logicalDeviceLife;
    }
    // The hold is tried after the mutex is released, on copies taken together. If the life has
    // ended meanwhile, tryHold() fails and the result tests false, which callers have to check.
    return Held<LogicalDevice>(logicalDevice, life.tryHold());
}

void CompositeDevice::cancelFwUpgrade()
{
    // The hold lasts for the whole statement, so the logical device stays while its upgrade is
    // stopped. With none to hold, only this device's own upgrade work is stopped.
    if (const Held<LogicalDevice> logicalDevice = holdLogicalDevice())
        logicalDevice->stopUpgrade();
    else
        stopFwUpgradeWork();
}

QString CompositeDevice::fwFilePath() const
{
    QMutexLocker locker(&m_fwFilePathMutex);
    return m_fwFilePath;
}

void CompositeDevice::setFwFilePath(const QString& path)
{
    QMutexLocker locker(&m_fwFilePathMutex);
    m_fwFilePath = path;
}

// The new id is stored before the recovery flag is cleared; in the other order, another thread
// could find the device recovered under its old id.
void CompositeDevice::recover(const QString& id)
{
    {
        QMutexLocker locker(&m_idMutex);
        m_id = id;
    }
    m_isRecovery = false;
}

void CompositeDevice::setIsRecovery(bool recovery)
{
    m_isRecovery = recovery;
}

bool CompositeDevice::isRecovery() const
{
    return m_isRecovery;
}

bool CompositeDevice::isAlive() const
{
    return !m_destroying && m_alive;
}

// ---- Interfaces -------------------------------------------------------------

bool CompositeDevice::addInterface(usb::InterfaceType type, const QJsonObject& info)
{
    std::fprintf(stderr, "[USB] addInterface() called for device %s, type=%d\n", qUtf8Printable(id()),
                 static_cast<int>(type));
    InterfaceChange change;
    bool added = false;
    {
        std::unique_lock locker(m_interfacesLock);
        added = addInterfaceLocked(type, info, change);
    }
    emitChange(change);
    return added;
}

// The caller holds m_interfacesLock exclusively and sends what is noted in change after releasing
// it. A device may have several HID interfaces but one UVC and one UAC; a second of those is
// refused. An exception from a controller ends as false too.
bool CompositeDevice::addInterfaceLocked(usb::InterfaceType type, const QJsonObject& info, InterfaceChange& change)
{
    if (m_interfaceTypes.contains(type) && type != usb::InterfaceType::HID) {
        qCDebug(cdev) << "Interface type" << type << "already exists for device" << id();
        return false;
    }
    const QString path = info.value(kPathKey).toString();
    const QString entryId = info.value(kEntryIdKey).toString();
    if (path.isEmpty()) {
        qCWarning(cdev) << "Empty path provided for interface type" << type;
        return false;
    }
    storeUsbSpeedLocked(type, info);

    try {
        bool opened = false;
        switch (type) {
        case usb::InterfaceType::HID:
            // removeInterface() builds the same key from entry id and path, so the removal record
            // has to carry both as they were here: "A1" and "/dev/x" are found again as
            // "A1/dev/x".
            opened = addHidInterfaceLocked(entryId + path, path, change);
            break;
        case usb::InterfaceType::UVC:
            opened = addUvcInterfaceLocked(path);
            break;
        case usb::InterfaceType::UAC:
            // Nothing is opened for audio; the path is only remembered, so that its removal can be
            // matched.
            m_uacInterfaces.emplace(path, path);
            opened = true;
            break;
        default:
            break;
        }
        if (opened) {
            const bool recordChanged = takeRecordDetailsLocked(info);
            // The count shows whether the type is new: a second HID interface leaves it unchanged
            // and signals changed details only if the record brought another name or serial
            // number.
            const int typeCount = m_interfaceTypes.size();
            m_interfaceTypes.insert(type);
            change.detailsChanged = recordChanged || typeCount != m_interfaceTypes.size();
            return true;
        }
    } catch (const std::exception& e) {
        qCWarning(cdev) << "Exception while adding interface" << type << ":" << e.what();
    }
    qCDebug(cdev) << "Failed to add interface" << type << "to device" << id();
    return false;
}

// A UVC record always sets the speed, any other only while none is known. With HID 2, then UVC 3,
// then UAC 1, the stored speed goes 2, 3, 3. A value that is not a number is stored as 0 and from
// then on counts as known.
void CompositeDevice::storeUsbSpeedLocked(usb::InterfaceType type, const QJsonObject& info)
{
    if (!info.contains(kUsbSpeedKey))
        return;
    const int speed = info.value(kUsbSpeedKey).toInt(0);
    const QByteArray deviceId = id().toUtf8();
    if (type == usb::InterfaceType::UVC) {
        // The camera's video interface tells the speed that matters.
        std::fprintf(stderr, "[USB] addInterface() storing UVC (camera) USB speed for %s: %d\n", deviceId.constData(),
                     speed);
    } else if (m_usbSpeed == INT32_MIN) {
        std::fprintf(stderr, "[USB] addInterface() storing %s USB speed for %s: %d (no speed set yet)\n",
                     typeName(type), deviceId.constData(), speed);
    } else {
        std::fprintf(stderr, "[USB] addInterface() skipping %s USB speed for %s (already have speed %d)\n",
                     typeName(type), deviceId.constData(), m_usbSpeed);
        return;
    }
    m_usbSpeed = speed;
    qCDebug(cdev) << "USB speed stored for device" << id() << ":" << speed;
}

// The interface is opened here once and held until it is removed: its
// exchanges open nothing. A record seen again keeps what it opened.
bool CompositeDevice::addHidInterfaceLocked(const QString& key, const QString& path, InterfaceChange& change)
{
    if (m_hidInterfaces.count(key) == 0) {
        const QList<usb::hid::InterfaceDesc> collections = m_hidController->open(path);
        if (collections.isEmpty()) {
            qCDebug(cdev) << "Failed to open HID interface" << path;
            return false;
        }
        m_hidInterfaces.emplace(key, collections);
    }

    // A copy from before the insertions, so that the difference below holds only the new roles and
    // a record seen again announces none. removeInterface() leaves m_usageTypes alone, so a role
    // that returns after a removal is not announced a second time.
    const QSet<usb::hid::UsageType> known = m_usageTypes;
    const QList<ushort> offeredPages = m_hidController->getUsagePages(path);
    for (const auto& [role, rolePages] : m_usageTypePages) {
        for (ushort page : offeredPages) {
            if (rolePages.contains(page))
                m_usageTypes.insert(role);
        }
    }
    for (usb::hid::UsageType role : m_usageTypes - known)
        change.addedRoles.append(role);
    return true;
}

bool CompositeDevice::addUvcInterfaceLocked(const QString& path)
{
    // A device built without a UVC controller (a bar) cannot open one.
    if (!m_uvcController)
        return false;
    usb::uvc::InterfaceDesc videoControl = m_uvcController->open(path);
    if (!videoControl.controllerInterface)
        return false;
    m_uvcInterfaces.emplace(path, videoControl);
    return true;
}

// Takes name and serial number from the record and tells whether either changed. A key that is
// absent keeps the stored value; one that is present replaces it, even with an empty string.
bool CompositeDevice::takeRecordDetailsLocked(const QJsonObject& info)
{
    bool changed = false;
    if (info.contains(kNameKey)) {
        const QString newName = info.value(kNameKey).toString();
        if (newName != m_name) {
            m_name = newName;
            changed = true;
        }
    }
    if (info.contains(kSerialNumberKey)) {
        const QString newSerialNumber = info.value(kSerialNumberKey).toString();
        if (newSerialNumber != m_serialNumber) {
            m_serialNumber = newSerialNumber;
            changed = true;
        }
    }
    return changed;
}

// Undoes addInterface() for one record. A record that matches nothing changes nothing, sends no
// signal and returns false.
bool CompositeDevice::removeInterface(usb::InterfaceType type, const QJsonObject& info)
{
    InterfaceChange change;
    bool removed = false;
    HidStreams closing;
    {
        std::unique_lock locker(m_interfacesLock);
        const QString path = info.value(kPathKey).toString();
        const QString entryId = info.value(kEntryIdKey).toString();
        switch (type) {
        case usb::InterfaceType::HID:
            if (auto found = m_hidInterfaces.find(entryId + path); found != m_hidInterfaces.end()) {
                // The streams are copied out before the erase, which destroys the descriptors that
                // refer to them; they are closed further down, once the lock is free.
                takeStreams(found->second, closing);
                m_hidInterfaces.erase(found);
                dropTypeIfUnusedLocked(type, m_hidInterfaces.size(), change);
                removed = true;
            }
            break;
        case usb::InterfaceType::UVC:
            if (auto found = m_uvcInterfaces.find(path); found != m_uvcInterfaces.end()) {
                // The controller needs no null test here: an entry exists only if
                // addUvcInterfaceLocked() opened it through that controller.
                m_uvcController->close(found->second);
                m_uvcInterfaces.erase(found);
                dropTypeIfUnusedLocked(type, m_uvcInterfaces.size(), change);
                removed = true;
            }
            break;
        case usb::InterfaceType::UAC:
            removed = m_uacInterfaces.erase(path) > 0;
            if (removed)
                dropTypeIfUnusedLocked(type, m_uacInterfaces.size(), change);
            break;
        default:
            break;
        }
    }
    closeStreams(closing);
    emitChange(change);
    return removed;
}

// Collections can share one stream, so each stream is taken once, however many refer to it, and
// those without a stream are skipped. The shared pointers keep the streams alive after the map
// entries are gone.
void CompositeDevice::takeStreams(const QList<usb::hid::InterfaceDesc>& collections, HidStreams& streams)
{
    for (const usb::hid::InterfaceDesc& collection : collections) {
        if (collection.stream && std::find(streams.begin(), streams.end(), collection.stream) == streams.end())
            streams.push_back(collection.stream);
    }
}

// Outside the interfaces lock: a close waits for the interface's reader.
// Handles still made on them fail from now on; a departed device's node is
// never opened again, whoever has it next.
void CompositeDevice::closeStreams(const HidStreams& streams)
{
    // All streams are told to stop before the first close waits, so that their readers finish side
    // by side and not one after the other.
    for (const std::shared_ptr<usb::hid::InterfaceStream>& stream : streams)
        stream->stop();
    for (const std::shared_ptr<usb::hid::InterfaceStream>& stream : streams)
        stream->close();
}

// Expects the number left after the erase: with two HID interfaces, removing the first leaves 1
// and the type stays; removing the second leaves 0 and drops it.
void CompositeDevice::dropTypeIfUnusedLocked(usb::InterfaceType type, size_t remaining, InterfaceChange& change)
{
    if (remaining > 0)
        return;
    qCDebug(cdev) << "Removing interface type" << type << "from device" << id() << "as it has no remaining interfaces";
    m_interfaceTypes.remove(type);
    change.detailsChanged = true;
}

// Unlike removeInterface(), it sends no signal, also when endWork() calls it during destruction.
void CompositeDevice::removeAllInterfaces()
{
    HidStreams closing;
    {
        std::unique_lock locker(m_interfacesLock);
        // An exception while closing a video interface must not keep the HID streams from being
        // collected and closed; a running job may be blocked in a read on one of them.
        try {
            const std::map<QString, usb::uvc::InterfaceDesc> videoControls = m_uvcInterfaces;
            for (auto [path, videoControl] : videoControls)
                m_uvcController->close(videoControl);
        } catch (const std::exception& e) {
            qCWarning(cdev).noquote() << QStringLiteral("Exception closing UVC interface: ") + QString::fromUtf8(e.what());
        }
        for (const auto& [key, collections] : m_hidInterfaces)
            takeStreams(collections, closing);
        m_uvcInterfaces.clear();
        m_uacInterfaces.clear();
        m_hidInterfaces.clear();
        m_interfaceTypes.clear();
    }
    closeStreams(closing);
}

// Only stops the readers; the interfaces stay listed and are closed by a later removal. The maps
// are not changed, so the shared lock is enough, and the copied stream pointers remain valid if an
// entry is removed meanwhile.
void CompositeDevice::stopInterfaceReaders()
{
    HidStreams streams;
    {
        std::shared_lock locker(m_interfacesLock);
        for (const auto& [key, collections] : m_hidInterfaces)
            takeStreams(collections, streams);
    }
    for (const std::shared_ptr<usb::hid::InterfaceStream>& stream : streams)
        stream->stop();
}

void CompositeDevice::emitChange(const InterfaceChange& change)
{
    // Each new role already brings a detailsChanged through the constructor's connection, so an
    // addition with one new role and a new type sends that signal twice; receivers have to bear
    // repeats.
    for (usb::hid::UsageType role : change.addedRoles)
        emit usageTypeAdded(role);
    if (change.detailsChanged)
        emit detailsChanged();
}

usb::hid::InterfaceDesc CompositeDevice::getHidInterface(usb::hid::UsageType usageType)
{
    std::shared_lock locker(m_interfacesLock);
    const auto role = m_usageTypePages.find(usageType);
    if (role == m_usageTypePages.end())
        return {};
    // The pages form the outer loop: a valid collection on an earlier page wins even if its
    // interface comes later in the map. If none fits, the descriptor returned is empty, which
    // callers detect by its empty path.
    for (ushort page : role->second) {
        for (const auto& [key, collections] : m_hidInterfaces) {
            for (usb::hid::InterfaceDesc collection : collections) {
                if (collection.usagePage == page && m_hidController->isValid(collection))
                    return collection;
            }
        }
    }
    return {};
}

usb::hid::InterfaceDesc CompositeDevice::getHidInterfaceForFencing(usb::hid::UsageType usageType)
{
    return getHidInterface(usageType);
}

QString CompositeDevice::getUVCPath() const
{
    std::shared_lock locker(m_interfacesLock);
    return uvcPathLocked();
}

// For callers that already hold m_interfacesLock, such as getDetails(): taking the shared lock a
// second time on one thread could deadlock with a writer waiting in between.
QString CompositeDevice::uvcPathLocked() const
{
    return m_uvcInterfaces.empty() ? QString() : m_uvcInterfaces.begin()->first;
}

usb::uvc::InterfaceDesc CompositeDevice::getUvcInterface() const
{
    std::shared_lock locker(m_interfacesLock);
    return m_uvcInterfaces.empty() ? usb::uvc::InterfaceDesc{} : m_uvcInterfaces.begin()->second;
}

// ---- Request and acknowledge ------------------------------------------------

bool CompositeDevice::hidWrite(usb::hid::HIDDevice& device, const uint8_t* data, size_t length)
{
    qCDebug(cdev) << "Writing to HID interface:" << device.desc.usagePage << "(" << length << "bytes )";
    try {
        // A count of zero or less is a failure, and so is an exception, which ends here; callers
        // have only the bool to check.
        return m_hidController->write(device, data, length) > 0;
    } catch (const std::exception& e) {
        qCDebug(cdev) << "Exception writing to HID interface:" << e.what();
        return false;
    }
}

bool CompositeDevice::hidRead(usb::hid::HIDDevice& device, QByteArray& out, int timeoutMs)
{
    try {
        // True means only that no exception came: the report may still be empty, so the caller has
        // to look at its size as well.
        out = m_hidController->read(device, timeoutMs);
        return true;
    } catch (const std::exception& e) {
        qCDebug(cdev) << "Exception reading from HID interface:" << e.what();
        return false;
    }
}

// Reads until a report begins with ack and, if accept is given, passes that test too; accept sees
// only reports with the right beginning. Returns the whole report, or an empty array on failure or
// destruction.
QByteArray CompositeDevice::hidWaitForAck(usb::hid::HIDDevice& device, const std::vector<uint8_t>& ack, int timeoutMs,
                                          const QString& label, AckLog log,
                                          const std::function<bool(const QByteArray&)>& accept)
{
    const QString tag = QStringLiteral("[%1]").arg(QLatin1String(metaObject()->className()));
    const QString forLabel = label.isEmpty() ? QString() : QStringLiteral(" for %1").arg(label);
    const QString expected = utils::hexString(ack);
    qCDebug(cdev).noquote() << tag << QStringLiteral("Waiting for ACK: %1%2").arg(expected, forLabel);

    // A read that fails or times out uses up one of the tries. A report that is not the acknowledgement does not:
    // the answer to a command that another exchange wrote without waiting for it can arrive at any time, and must
    // not cost this exchange its own. The whole wait stays within the tries' time-outs; once they are over, only the
    // reports that came in time are still read (the reads no longer wait), so that an acknowledgement queued behind
    // another report is not lost when this thread ran late.
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                  : QDeadlineTimer(qint64(timeoutMs) * kAckTries);
    QByteArray reply;
    int readLate = 0;
    for (int failedReads = 0; failedReads < kAckTries;) {
        // Looked at before each read, so a destruction that begins during one is noticed when that
        // read returns.
        if (m_destroying) {
            qCWarning(cdev) << "Device is being destroyed.";
            return {};
        }
        // With a time-out of 100 ms the deadline is at 300: a read starting at 40 ms waits the
        // full 100, one starting at 250 only 50, and after 300 the wait is 0.
        const int wait = timeoutMs < 0 ? timeoutMs : static_cast<int>(qMin<qint64>(timeoutMs, deadline.remainingTime()));
        if (!hidRead(device, reply, wait) || reply.isEmpty()) {
            qCDebug(cdev) << "Failed to read from device or device disconnected.";
            ++failedReads;
            continue;
        }
        if (!startsWith(reply, ack) || (accept && !accept(reply))) {
            // Foreign reports cost no try, so a device that sends them steadily could keep the
            // loop going after the deadline; this count ends it. With a negative time-out the
            // deadline never expires, and only failed reads end the wait.
            if (deadline.hasExpired() && ++readLate > kReportsReadLate)
                break;
            continue;
        }
        // Passed by reference before it is logged and returned, so a change made there reaches the
        // caller.
        processReadData(reply);
        const QString received = log == AckLog::Bytes ? QStringLiteral("bytes: %1").arg(utils::hexString(reply))
                                                      : QStringLiteral("%1 bytes").arg(reply.size());
        qCDebug(cdev).noquote() << tag << QStringLiteral("ACK received (%1)%2").arg(received, forLabel);
        return reply;
    }
    if (label.isEmpty())
        qCWarning(cdev).noquote() << QStringLiteral("ACK not received (bytes: %1, tries: %2)").arg(expected).arg(kAckTries);
    else
        qCWarning(cdev).noquote()
            << QStringLiteral("ACK timeout for %1 (expected: %2, tries: %3)").arg(label, expected).arg(kAckTries);
    return {};
}

// Writes and returns without waiting for an answer. If the device sends one, it may turn up in a
// later exchange, which is why hidWaitForAck() skips foreign reports.
bool CompositeDevice::sendHidCommand(usb::hid::UsageType usageType, const uint8_t* data, size_t length)
{
    const usb::hid::InterfaceDesc collection = getHidInterface(usageType);
    if (collection.path.isEmpty()) {
        qCWarning(cdev) << "No valid HID interface available for usage type:" << static_cast<int>(usageType);
        return false;
    }
    usb::hid::HIDDevice device(collection);
    if (!device.tryConnect()) {
        qCWarning(cdev) << "HID device is not valid for usage type:" << static_cast<int>(usageType);
        return false;
    }
    return hidWrite(device, data, length);
}

// Writes the request and takes the next report as its answer, without comparing any bytes;
// hidWaitForAck() is the one that tells reports apart.
bool CompositeDevice::sendHidQuery(usb::hid::UsageType usageType, const uint8_t* data, size_t length, QByteArray& reply,
                                   int timeoutMs)
{
    const usb::hid::InterfaceDesc collection = getHidInterface(usageType);
    if (collection.path.isEmpty()) {
        qCWarning(cdev) << "No valid HID interface available for query on usage type:" << static_cast<int>(usageType);
        return false;
    }
    usb::hid::HIDDevice device(collection);
    if (!device.tryConnect()) {
        qCWarning(cdev) << "HID device is not valid for query on usage type:" << static_cast<int>(usageType);
        return false;
    }
    if (!hidWrite(device, data, length)) {
        qCWarning(cdev) << "Failed to send HID query command for usage type:" << static_cast<int>(usageType);
        return false;
    }
    // A negative time-out means 250 ms here, whereas hidWaitForAck() passes it on as it is. The
    // result can be true with an empty reply.
    return hidRead(device, reply, timeoutMs < 0 ? kDefaultQueryTimeoutMs : timeoutMs);
}

void CompositeDevice::processReadData(QByteArray&)
{
}

bool CompositeDevice::executeAgingCompleteCommand()
{
    return false;
}

// The plain device resets nothing and says so with false.
bool CompositeDevice::resetFactoryParameters()
{
    return false;
}

// ---- Settings ---------------------------------------------------------------

void CompositeDevice::queueJob(Pool which, std::function<Publication()> work)
{
    // The state is tested when the job starts, not when it is queued, and again by publish(),
    // since the work can take long. The job may use this because destruction waits for running
    // jobs.
    pool(which).start(
        [this, work = std::move(work)] {
            if (isAlive())
                publish(work());
        },
        0);
}

// Runs a publication on the device's thread; an empty one is ignored, which is how a job says that
// it has nothing to tell. A caller already on that thread gets it run at once, before those still
// queued.
void CompositeDevice::publish(Publication publication)
{
    if (!publication || !isAlive())
        return;
    if (QThread::currentThread() == thread()) {
        publication();
        return;
    }
    // Handed over in order (device/handover.h); one still queued when the
    // device goes is dropped with it.
    m_publications.put(std::move(publication));
    // One event for each publication, as runPublications() takes out one at a time, and posted
    // after the put so that the event finds it. The method is looked up by its name at run time: a
    // rename that misses this string still compiles.
    QMetaObject::invokeMethod(this, "runPublications", Qt::QueuedConnection);
}

void CompositeDevice::runPublications()
{
    const Publication publication = m_publications.next();
    // Tested once more, because the device's end may have begun while the event was queued.
    if (publication && isAlive())
        publication();
}

// Blocks the calling thread for the read and caches whatever it returns. It sends no signal; that
// is left to the caller.
int CompositeDevice::readSetting(qint32 (CompositeDevice::*read)(), std::atomic<int>& cache)
{
    const int value = (this->*read)();
    cache = value;
    return value;
}

// A failed write leaves the cache as it was and sends nothing. After a successful one, the cache
// is set before the signal is published, so a receiver that reads it finds the new value.
bool CompositeDevice::writeSetting(bool (CompositeDevice::*write)(const qint32&), std::atomic<int>& cache,
                                   void (CompositeDevice::*changed)(const int&), int value)
{
    if (!(this->*write)(value))
        return false;
    cache = value;
    publish([this, changed, value] { emit (this->*changed)(value); });
    return true;
}

void CompositeDevice::get_ucProfile()
{
    // The signal follows every read, even if the value is the same as before, so that whoever
    // asked gets an answer.
    queueJob(Pool::Hid, [this]() -> Publication {
        const int value = get_ucProfile_blocking();
        return [this, value] { emit ucProfileChanged(value); };
    });
}

int CompositeDevice::get_ucProfile_blocking()
{
    return readSetting(&CompositeDevice::get_ucProfile_, m_ucProfile);
}

void CompositeDevice::set_ucProfile(const int& value)
{
    // The value is captured as a copy, since the caller's reference may be gone when the job runs.
    // The empty publication is deliberate: writeSetting() has already published the change, and a
    // second one would send the signal twice.
    queueJob(Pool::Hid, [this, value] {
        set_ucProfile_blocking(value);
        return Publication();
    });
}

bool CompositeDevice::set_ucProfile_blocking(const int& value)
{
    return writeSetting(&CompositeDevice::set_ucProfile_, m_ucProfile, &CompositeDevice::ucProfileChanged, value);
}

void CompositeDevice::get_fwAutoUpdate()
{
    // Shares the HID pool with the profile requests, so it waits its turn behind those queued
    // earlier.
    queueJob(Pool::Hid, [this]() -> Publication {
        const int value = get_fwAutoUpdate_blocking();
        return [this, value] { emit fwAutoUpdateChanged(value); };
    });
}

int CompositeDevice::get_fwAutoUpdate_blocking()
{
    return readSetting(&CompositeDevice::get_fwAutoUpdate_, m_fwAutoUpdate);
}

void CompositeDevice::set_fwAutoUpdate(const int& value)
{
    // The result of the write is dropped here: a caller learns of success from fwAutoUpdateChanged
    // and gets no signal on failure.
    queueJob(Pool::Hid, [this, value] {
        set_fwAutoUpdate_blocking(value);
        return Publication();
    });
}

bool CompositeDevice::set_fwAutoUpdate_blocking(const int& value)
{
    return writeSetting(&CompositeDevice::set_fwAutoUpdate_, m_fwAutoUpdate, &CompositeDevice::fwAutoUpdateChanged,
                        value);
}

void CompositeDevice::get_fwInfo()
{
    queueJob(Pool::Hid, [this]() -> Publication {
        const QVariantMap info = get_fwInfo_();
        // Only changed information is signalled. A receiver that answers detailsChanged with
        // getDetails() would otherwise start read after read on a device that reports nothing: an
        // empty answer equals the empty map already stored, so it ends here.
        if (!isAlive() || !storeFwInfo(info))
            return {};
        return [this] { emit detailsChanged(); };
    });
}

// Stores the information and tells whether it differs from before. The request flag is cleared
// only afterwards; cleared earlier, it would let getDetails() start a second read while the old
// map is still in place.
bool CompositeDevice::storeFwInfo(const QVariantMap& info)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_fwInfoMutex);
        changed = info != m_fwInfo;
        m_fwInfo = info;
    }
    // The read is over, answered or not: the next details request may ask again.
    m_fwInfoRequested = false;
    return changed;
}

QVariantMap CompositeDevice::fwInfo() const
{
    QMutexLocker locker(&m_fwInfoMutex);
    return m_fwInfo;
}

bool CompositeDevice::ucProfileCanToggleAutoUpdate(int ucProfile)
{
    // Only profile 2 rules the toggle out: 1 gives true, 2 gives false, and so does no other
    // number.
    return ucProfile != 2;
}

// ---- Details ----------------------------------------------------------------

QVariantMap CompositeDevice::getDetails()
{
    // A plain count that orders no other memory access, so relaxed is enough.
    m_detailsReads.fetch_add(1, std::memory_order_relaxed);
    QVariantMap details;
    QStringList typeCaps;
    bool hasCommandRole = false;
    int usbSpeed = INT32_MIN;
    {
        // Read under one lock, so that name, path, serial number, speed and types belong to the
        // same moment; the firmware information and the id have their own mutexes and are read
        // after it.
        std::shared_lock locker(m_interfacesLock);
        hasCommandRole = m_usageTypes.contains(usb::hid::Command);
        for (usb::InterfaceType type : m_interfaceTypes)
            typeCaps.append(QString::fromLatin1(typeName(type)).toLower());
        usbSpeed = m_usbSpeed;
        details.insert(QStringLiteral("name"), m_name);
        details.insert(QStringLiteral("uvc_path"), uvcPathLocked());
        details.insert(QStringLiteral("serial_number"), m_serialNumber);
    }
    const QVariantMap info = fwInfo();
    bool notRequested = false;
    // The first call that finds no information starts a read and returns without waiting; the
    // answer comes later with detailsChanged. The flag goes from false to true for one caller
    // only, so two calls at once queue one read. It is tried last, so that it is not taken when no
    // read is due.
    if (hasCommandRole && info.isEmpty() && m_fwInfoRequested.compare_exchange_strong(notRequested, true))
        get_fwInfo();

    QStringList caps;
    // The upgrade capability appears only once firmware information has been read: at first the
    // list may be just "hid", later "fw_upgrade", "hid". The types come from a set, so their order
    // is not fixed.
    if (!info.isEmpty())
        caps.append(QStringLiteral("fw_upgrade"));
    caps.append(typeCaps);

    const QString deviceId = id();
    details.insert(QStringLiteral("id"), deviceId);
    details.insert(QStringLiteral("fw_info"), info);
    details.insert(QStringLiteral("caps"), caps);
    details.insert(QStringLiteral("is_recovery"), isRecovery());
    // INT32_MIN goes out as it is while no record has told a speed, so receivers have to treat it
    // as unknown.
    details.insert(QStringLiteral("usb_speed"), usbSpeed);
    std::fprintf(stderr, "[USB] getDetails() for %s returning usb_speed: %d\n", qUtf8Printable(deviceId), usbSpeed);
    return details;
}
