#include "registry/deviceregistry.h"

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "core/logging.h"
#include "device/keptalive.h"
#include "discovery/devicemonitor.h"
#include "discovery/sleepwakenotifier.h"
#include "norvamd/camerafencing.h"
#include "norvamd/servicecoordinator.h"
#include "qtutils.h"
#include "services/deviceservicemanager.h"
#include "services/facepollingservice.h"
#include "services/thumbnailservice.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSet>

#include <utility>
#include <vector>

namespace {

const QString kDeviceIdKey = QStringLiteral("device_id");
const QString kPathKey = QStringLiteral("path");
const QString kEntryIdKey = QStringLiteral("entry_id");

} // namespace

DeviceRegistry::DeviceRegistry(Owner& owner, const DeviceControllerEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_owner(owner)
    , m_environment(environment)
{
    m_hidController = new usb::hid::Controller(this, m_environment.sysfsRoot);
    m_uvcController = new usb::uvc::Controller(this, usb::uvc::Environment{m_environment.sysfsRoot, m_environment.uvcTransport});
    m_deviceMonitor = new DeviceMonitor(m_environment.sysfsRoot, this);

    m_deviceMonitor->appendSupportedVids(m_table.supportedVids);
    m_deviceMonitor->setSupportedPids(m_table.supportedPids);
    m_deviceMonitor->setPidBlacklist(m_table.blacklistedPids);

    connect(m_deviceMonitor, &DeviceMonitor::devicesChanged, m_hidController, &usb::hid::Controller::enumerate,
            Qt::DirectConnection);

    m_processCoordinator = m_environment.coordinator == nullptr;
    m_coordinator = m_processCoordinator ? &ServiceCoordinator::instance() : m_environment.coordinator;

    m_restartProtectionTimer.setSingleShot(true);
    m_restartProtectionTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_restartProtectionTimer, &QTimer::timeout, this, &DeviceRegistry::onRestartProtectionTimeout);
    m_interfaceRetryTimer.setSingleShot(true);
    connect(&m_interfaceRetryTimer, &QTimer::timeout, this, [this] {
        qCInfo(ctrl) << "Looking again for interfaces that could not be added";
        ++m_interfaceLooks;
        enumerateDevices();
    });

    m_notifier = m_environment.notifier ? m_environment.notifier : SleepWakeNotifier::instance();
    connect(m_notifier, &SleepWakeNotifier::systemWillSleep, this, &DeviceRegistry::onSystemWillSleep, Qt::DirectConnection);
    connectAnnouncements();
    m_notifier->start();

    // Last: from here on every USB attach and detach runs a scan cycle.
    m_deviceMonitor->start();
}

DeviceRegistry::~DeviceRegistry()
{
    // Discovery first: no cycle may run into a registry that is going.
    m_deviceMonitor->stop();
    m_enumerationPool.clear();
    m_enumerationPool.waitForDone();
    m_restartProtectionTimer.stop();
    m_interfaceRetryTimer.stop();

    // Then the devices, each unregistered from its services while it exists.
    {
        QMutexLocker lock(&m_devicesMutex);
        dropAllDevices(Announce::No);
    }

    // Then the controllers, unless a device was left to a job that still runs: that job may be in a call of
    // theirs, so they stay with it (device/keptalive.h).
    delete m_deviceMonitor;
    m_deviceMonitor = nullptr;
    if (m_devicesLeftRunning) {
        m_uvcController->setParent(nullptr);
        m_hidController->setParent(nullptr);
        keepUntilProcessEnd(std::shared_ptr<usb::uvc::Controller>(std::exchange(m_uvcController, nullptr)));
        keepUntilProcessEnd(std::shared_ptr<usb::hid::Controller>(std::exchange(m_hidController, nullptr)));
        return;
    }
    delete m_uvcController;
    m_uvcController = nullptr;
    delete m_hidController;
    m_hidController = nullptr;
}

ServiceCoordinator* DeviceRegistry::coordinator() const
{
    // The process's coordinator goes during static destruction.
    if (m_processCoordinator && !ServiceCoordinator::isAvailable())
        return nullptr;
    return m_coordinator.data();
}

int DeviceRegistry::forwardingConnectionCount(const QString& deviceId) const
{
    const auto found = m_deviceConnections.find(deviceId);
    return found == m_deviceConnections.end() ? 0 : int(found->second.size());
}

QStringList DeviceRegistry::compositeDeviceIds() const
{
    QStringList ids;
    for (const auto& entry : m_compositeDevices)
        ids.append(entry.first);
    return ids;
}

CompositeDevice* DeviceRegistry::findCompositeDevice(const DeviceId& id) const
{
    const auto found = m_compositeDevices.find(id.toString());
    return found == m_compositeDevices.end() ? nullptr : found->second.get();
}

LogicalDevice* DeviceRegistry::findLogicalDevice(const QString& id)
{
    const auto found = m_logicalDevices.find(id);
    return found == m_logicalDevices.end() ? nullptr : &found->second;
}

// ---- Set-up -----------------------------------------------------------------

void DeviceRegistry::enumerateDevices()
{
    enumerateDevicesThen({});
}

void DeviceRegistry::appendToVidFilter(const QList<QString>& vids)
{
    m_deviceMonitor->appendSupportedVids(vids);
}

QString DeviceRegistry::resolveDisplayName(const QString& vendorId, const QString& productId,
                                                   const QString& productName) const
{
    return m_table.displayName(vendorId, productId, productName);
}

// ---- Arrival ----------------------------------------------------------------

void DeviceRegistry::onInterfaceAdded(usb::InterfaceType ifType, QJsonObject info)
{
    QJsonObject newIfInfo = info;
    static const QString kVid = QStringLiteral("vid");
    static const QString kPid = QStringLiteral("pid");
    static const QString kName = QStringLiteral("name");
    if (newIfInfo.contains(kVid) && newIfInfo.contains(kPid) && newIfInfo.contains(kName)) {
        newIfInfo.insert(kName, resolveDisplayName(newIfInfo.value(kVid).toString(), newIfInfo.value(kPid).toString(),
                                                   newIfInfo.value(kName).toString()));
    }
    const QString id = newIfInfo.value(kDeviceIdKey).toString();
    const QString productId = DeviceId(id).pid;
    if (ifType == usb::InterfaceType::UAC && m_table.ignoreUacPids.contains(productId)) {
        qCInfo(ctrl) << "Ignoring UAC interface for device" << id << "(microphone filtered)";
        return;
    }
    qCInfo(ctrl) << "Interface added:" << ifType << "for device" << id;

    QMutexLocker lock(&m_devicesMutex);
    CompositeDevice* device = findCompositeDevice(DeviceId(id));
    const bool created = device == nullptr;
    if (created) {
        const bool recovery = ifType == usb::InterfaceType::HID && m_table.recoveryPids.contains(productId);
        if (ifType == usb::InterfaceType::HID && !recovery) {
            // Its device's video or audio interface has not come yet.
            m_pendingInterfaces[id].append(InterfaceToAdd{ifType, newIfInfo});
            return;
        }
        device = createDevice(ifType, id, productId);
        if (!device)
            return;
    }

    qCDebug(ctrl) << "void DeviceRegistry::onInterfaceAdded(usb::InterfaceType, const QJsonObject &)" << ifType
                  << newIfInfo;
    if (!device->addInterface(ifType, newIfInfo)) {
        qCDebug(ctrl) << "Couldn't add interface" << ifType << "to device" << id;
        if (created) {
            // A device made for this interface and without it would never be
            // paired or seen: it goes. Its waiting interfaces stay.
            qCWarning(ctrl) << "Dropping device" << id << "- its first interface could not be added";
            dropCompositeDevice(id);
        }
        // A second audio or video interface of a device is refused for good;
        // an HID interface, or the one a device was made for, may open later.
        if (created || ifType == usb::InterfaceType::HID)
            retryInterface(newIfInfo);
        return;
    }
    logInterface(InterfaceToAdd{ifType, newIfInfo});

    for (const InterfaceToAdd& waiting : m_pendingInterfaces.take(id)) {
        if (device->addInterface(waiting.type, waiting.info))
            logInterface(waiting);
        else
            retryInterface(waiting.info);
    }
    if (!created)
        return;

    const QString serialNumber = newIfInfo.value(QStringLiteral("serial_number")).toString().toLower();
    QStringList keys;
    for (const QString& key : {QStringLiteral("pairing_key_0"), QStringLiteral("pairing_key_1")}) {
        if (newIfInfo.contains(key))
            keys.append(newIfInfo.value(key).toString().toLower());
    }
    addCompositeDevice(id, serialNumber, LogicalDevice::buildPairingKeys(serialNumber, keys));
}

CompositeDevice* DeviceRegistry::createDevice(usb::InterfaceType ifType, const QString& id,
                                                      const QString& productId)
{
    std::unique_ptr<CompositeDevice> device;
    nmd::DeviceType type = nmd::DeviceType::Unknown;
    switch (ifType) {
    case usb::InterfaceType::UVC:
        device = std::make_unique<CameraDevice>(id, m_hidController, m_uvcController, nullptr, m_environment.camera);
        type = nmd::DeviceType::Camera;
        break;
    case usb::InterfaceType::UAC:
        device = std::make_unique<BarDevice>(id, m_hidController, nullptr, m_environment.bar, m_environment.dfuUtil);
        type = nmd::DeviceType::Bar;
        break;
    case usb::InterfaceType::HID:
        // A camera in its boot loader shows only its HID interface.
        device = std::make_unique<CameraDevice>(id, m_hidController, m_uvcController, nullptr, m_environment.camera);
        device->setIsRecovery(true);
        device->setName(m_table.recoveryPids.value(productId));
        break;
    default:
        qCWarning(ctrl) << "Couldn't create device." << type;
        return nullptr;
    }
    qCInfo(ctrl) << "Created composite device" << id << type;
    CompositeDevice* made = device.get();
    m_compositeDevices.emplace(id, std::move(device));
    registerServices(made);
    connect(made, &CompositeDevice::deviceWillRestart, this, [this, id] { onDeviceWillRestart(id); },
            Qt::QueuedConnection);
    return made;
}

void DeviceRegistry::registerServices(CompositeDevice* device)
{
    ServiceCoordinator* services = coordinator();
    if (!services)
        return;
    services->registerDevice(device);
    auto* camera = qobject_cast<CameraDevice*>(device);
    if (!camera)
        return;
    const QString id = device->id();
    qCDebug(ctrl) << "Setting up services for camera device" << id;
    DeviceServiceManager* manager = services->getServiceManager(id);
    if (!manager)
        return;
    manager->registerService(std::make_unique<ThumbnailService>(camera));
    manager->registerService(std::make_unique<FacePollingService>(camera));
    qCDebug(ctrl) << "Services registered for camera" << id;
}

void DeviceRegistry::logInterface(const InterfaceToAdd& entry) const
{
    const QString path = entry.info.value(kPathKey).toString();
    const QString id = entry.info.value(kDeviceIdKey).toString();
    const QStringList pages = formatUsagePages(path);
    if (pages.isEmpty())
        qCDebug(ctrl).noquote() << "Added interface" << entry.type << "to" << id;
    else
        qCDebug(ctrl).noquote() << "Added interface" << entry.type << pages.join(QLatin1Char(',')) << "to" << id;
}

QStringList DeviceRegistry::formatUsagePages(const QString& path) const
{
    QStringList pages;
    for (ushort page : m_hidController->getUsagePages(path))
        pages.append(QStringLiteral("0x") + utils::hexNumber(page, 4));
    return pages;
}

// At hot-plug the kernel makes a device's hidraw node root's alone, and udev
// gives the user at the seat access to it only once it has handled the node's
// own event, a little later: until then the open is refused. Discovery
// announces such an interface again in a scan after the retry delay.
void DeviceRegistry::retryInterface(const QJsonObject& info)
{
    // A try is one look after the retry delay: the scans that other devices'
    // arrivals and departures start meanwhile announce the interface again,
    // and may find it open, but spend none of its tries; else a busy moment
    // of the bus would use them up long before udev has had its time.
    const QString key = info.value(kEntryIdKey).toString();
    const int tries = m_deviceMonitor->retryInterface(key, m_interfaceLooks);
    if (tries == 0)
        return; // gone meanwhile
    if (tries <= kInterfaceRetries) {
        if (!m_interfaceRetryTimer.isActive())
            m_interfaceRetryTimer.start(m_interfaceRetryDelayMs);
        return;
    }
    if (tries > kInterfaceRetries + 1)
        return; // said already; looked at again only by scans that come for other reasons
    // Counted past the last try at once: the next scan that comes for another
    // reason, in this same look, must not say it again.
    m_deviceMonitor->retryInterface(key);
    const QString id = info.value(kDeviceIdKey).toString();
    const QString path = info.value(kPathKey).toString();
    qCWarning(ctrl) << "Interface" << path << "of device" << id << "still cannot be opened after" << kInterfaceRetries
                    << "more looks - is the udev rule for the devices installed?";
    emit interfaceAccessRefused(id, path);
}

// Each announcement keeps the protection on until the delay has passed after
// the last one.
void DeviceRegistry::onDeviceWillRestart(const QString& id)
{
    qCDebug(ctrl) << "Device restart initiated for" << id << "- enabling protection";
    m_firmwareUpdates.setRestartProtection(true);
    m_lastRestartingDevice = id;
    m_restartProtectionTimer.start(m_restartProtectionMs);
}

void DeviceRegistry::onRestartProtectionTimeout()
{
    QMutexLocker lock(&m_devicesMutex);
    // A logical device still upgrading keeps details withheld as one of the
    // upgrades: until it ends, fails or goes, never for good.
    bool upgrading = false;
    for (const auto& [key, logicalDevice] : m_logicalDevices) {
        if (logicalDevice.deviceState() != nmd::DeviceState::Upgrading)
            continue;
        qCDebug(ctrl) << "Logical device" << logicalDevice.name() << "still upgrading - keeping protection active";
        if (!m_firmwareUpdates.isTracked(key))
            m_firmwareUpdates.stateChanged(key, nmd::DeviceState::Upgrading);
        upgrading = true;
    }
    m_firmwareUpdates.setRestartProtection(false);
    if (!upgrading)
        qCDebug(ctrl) << "Device restart protection cleared for" << m_lastRestartingDevice;
}

// ---- Pairing ----------------------------------------------------------------

namespace {

// The location without its trailing zeros and then its last digit: the
// location of the hub above the device in the registry's numbering.
QString parentLocation(const QString& location)
{
    QString shortened = location;
    while (shortened.endsWith(QLatin1Char('0')))
        shortened.chop(1);
    qCDebug(ctrl) << "Removed trailing zeros:" << location << "->" << shortened;
    const QString withoutZeros = shortened;
    shortened.chop(1);
    qCDebug(ctrl) << "Removed trailing digit:" << withoutZeros << "->" << shortened;
    return shortened;
}

} // namespace

void DeviceRegistry::addCompositeDevice(const QString& id, const QString& serialNumber,
                                                 const QStringList& pairingKeys)
{
    CompositeDevice* device = findCompositeDevice(DeviceId(id));
    if (!device)
        return;
    qCInfo(ctrl) << "+++ Pairing composite device" << id << device->name() << "S/N:" << serialNumber
                 << "using keys:" << pairingKeys;
    qCDebug(ctrl) << "Starting pairing logic for device ID:" << id;
    const DeviceId deviceId(id);
    const QString productId = deviceId.pid;
    const QString location = deviceId.location;

    if (!m_rules.isBarProduct(productId)) {
        // A camera back from its restart at another port, found by its serial number: the place that waits for it
        // takes it back, as a bar's does.
        for (auto& [key, logicalDevice] : m_logicalDevices) {
            if (key == location || serialNumber.isEmpty() || !logicalDevice.awaits(id, serialNumber))
                continue;
            if (attach(logicalDevice, key, device)) {
                qCInfo(ctrl) << "LogicalDevice" << key << "waits for" << id << "to come back - it is back at"
                             << location;
                emit deviceDetailsChanged(key);
                return;
            }
        }
        qCInfo(ctrl) << "Device" << id << "with PID" << productId
                     << "is not a pairable device - creating standalone LogicalDevice";
        joinOrCreate(location, device, serialNumber, pairingKeys, false);
        return;
    }

    qCInfo(ctrl) << "Device" << id << "with PID" << productId
                 << "is a pairable Sorel bar component - proceeding with pairing logic";
    const bool waitsForPartner = m_table.pairingPids.contains(productId);
    LogicalDevice* match = matchPairedDevice(id, serialNumber, pairingKeys);
    if (match && match->alreadyHasDeviceType(device)) {
        qCWarning(ctrl) << "REJECTING pairing - LogicalDevice already has this device type!";
        qCWarning(ctrl) << "    This means we're trying to add a second device of the same type";
        qCWarning(ctrl) << "    Creating NEW LogicalDevice instead";
        match = nullptr;
    }
    if (match) {
        const QString key = match->id();
        if (attach(*match, key, device)) {
            qCInfo(ctrl) << "*** Pairing completed for EXISTING LogicalDevice";
            qCInfo(ctrl) << "    LogicalDevice now has" << match->deviceCount() << "devices";
            qCInfo(ctrl) << "    Emitting deviceDetailsChanged (NOT deviceAdded)";
            emit deviceDetailsChanged(key);
            return;
        }
        // A full logical device: the device is shown on its own rather than not at all.
        qCWarning(ctrl) << "LogicalDevice" << key << "refused" << id << "- giving it a logical device of its own";
        if (key == location) {
            qCWarning(ctrl) << "Device" << id << "stays without a logical device";
            return;
        }
    }
    joinOrCreate(location, device, serialNumber, pairingKeys, waitsForPartner);
}

LogicalDevice* DeviceRegistry::matchPairedDevice(const QString& id, const QString& serialNumber,
                                                         const QStringList& pairingKeys)
{
    const DeviceId deviceId(id);
    const QString productId = deviceId.pid;
    // A logical device left without members by a restart is kept for those members alone: another device found
    // there would be shown and driven as the one that restarts, its key none of its own.
    const auto keptForOthers = [&id, &serialNumber](const QString& key, const LogicalDevice& logicalDevice) {
        if (logicalDevice.isLeaving())
            return true; // on its way out: no place for anyone
        if (logicalDevice.admits(id, serialNumber))
            return false;
        qCInfo(ctrl) << "LogicalDevice" << key << "is kept for its devices to come back from a restart - not for"
                     << id;
        return true;
    };

    // A device that a logical device waits for, back from its restart wherever it is plugged now: its place first.
    for (auto& [key, logicalDevice] : m_logicalDevices) {
        if (logicalDevice.awaits(id, serialNumber)) {
            qCInfo(ctrl) << "LogicalDevice" << key << "waits for" << id << "to come back - pairing it there";
            return &logicalDevice;
        }
    }

    qCInfo(ctrl) << "=== PRIORITY 1: Serial number match ===";
    qCInfo(ctrl) << "New device:" << id << "PID:" << productId << "serial:" << serialNumber;
    if (!serialNumber.isEmpty()) {
        // Two bars whose parts all report one serial number: the number names both. A bar's parts sit behind its
        // own hub: of several, the one behind the device's hub.
        const QString hub = parentLocation(deviceId.location);
        LogicalDevice* bySerial = nullptr;
        QString bySerialKey;
        int matches = 0;
        // Only a bar's parts pair: a camera of its own that reports a bar's serial number is never part of it.
        const bool barPart = m_rules.isBarProduct(productId);
        for (auto& [key, logicalDevice] : m_logicalDevices) {
            if (!logicalDevice.pairingKeys().contains(serialNumber) || keptForOthers(key, logicalDevice))
                continue;
            const CompositeDevice* primary = logicalDevice.getPrimaryDevice();
            if (primary && (!barPart || !m_rules.isBarProduct(DeviceId(primary->id()).pid)))
                continue;
            ++matches;
            if (!bySerial || (parentLocation(key) == hub && parentLocation(bySerialKey) != hub)) {
                bySerial = &logicalDevice;
                bySerialKey = key;
            }
        }
        if (bySerial) {
            qCInfo(ctrl) << "Serial number match: LogicalDevice" << bySerialKey << "with" << bySerial->deviceCount()
                         << "devices" << "(" << matches << "with that serial number)";
            qCInfo(ctrl) << "Pairing successful using method:" << "serial number";
            return bySerial;
        }
    }
    qCInfo(ctrl) << "No serial number match found";

    qCDebug(ctrl) << "Serial number match failed. Attempting PRIORITY 2: Location-based match";
    const QString parent = parentLocation(deviceId.location);
    qCDebug(ctrl) << "Searching for existing logical device with location:" << parent;
    if (LogicalDevice* byLocation = findLogicalDevice(parent); byLocation && !keptForOthers(parent, *byLocation)) {
        qCInfo(ctrl) << "MATCH: Found existing logical device with location match:" << parent;
        qCInfo(ctrl) << "Pairing successful using method:" << "location";
        return byLocation;
    }

    qCDebug(ctrl) << "Location match failed. Attempting PRIORITY 3: Other pairing key matching";
    for (auto& [key, logicalDevice] : m_logicalDevices) {
        if (keptForOthers(key, logicalDevice))
            continue;
        const QStringList existingKeys = logicalDevice.pairingKeys();
        qCDebug(ctrl) << "Checking logical device:" << key << "pairing keys:" << existingKeys;
        // Its first member's product, from the member itself: reading every logical device's details for each part
        // that arrives would cost the square of the devices plugged at once.
        const CompositeDevice* existingPrimary = logicalDevice.getPrimaryDevice();
        const QString existingPid = existingPrimary ? DeviceId(existingPrimary->id()).pid : QString();
        for (const QString& pairingKey : pairingKeys) {
            if (pairingKey == serialNumber || !existingKeys.contains(pairingKey))
                continue;
            if (!existingPid.isEmpty() && !m_rules.sameBarFamily(productId, existingPid)) {
                qCWarning(ctrl) << "Pairing key" << pairingKey << "matches, but product families differ:";
                qCWarning(ctrl) << "    New device PID:" << productId;
                qCWarning(ctrl) << "    Existing device PID:" << existingPid;
                qCWarning(ctrl) << "    Skipping this LogicalDevice to prevent cross-bar pairing";
                break;
            }
            qCInfo(ctrl) << "MATCH: Found matching composite device for:" << id << "in logical device:" << key
                         << "using pairing key:" << pairingKey;
            qCInfo(ctrl) << "Pairing successful using method:" << QStringLiteral("pairing key: ") + pairingKey;
            return &logicalDevice;
        }
    }

    qCDebug(ctrl) << "No pairing match found. Attempting PRIORITY 4: Find empty logical device";
    for (auto& [key, logicalDevice] : m_logicalDevices) {
        if (logicalDevice.deviceCount() == 0 && !keptForOthers(key, logicalDevice)) {
            qCDebug(ctrl) << "Found empty logical device:" << key;
            qCInfo(ctrl) << "Pairing successful using method:" << "empty logical device";
            return &logicalDevice;
        }
    }
    qCDebug(ctrl) << "No match found - will create new logical device with ID:" << deviceId.location;
    return nullptr;
}

bool DeviceRegistry::attach(LogicalDevice& logicalDevice, const QString& key, CompositeDevice* device)
{
    if (!logicalDevice.addMediaDevice(device))
        return false;
    qCInfo(ctrl) << "+++ Added composite device" << device->id() << "to" << key;
    const QList<QMetaObject::Connection> connections = m_owner.connectDevice(key, device);
    if (!connections.isEmpty())
        m_deviceConnections[device->id()].append(connections);
    return true;
}

void DeviceRegistry::announceDetailsAgain()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_firmwareUpdates.busy())
                return; // withheld again since
            QStringList keys;
            for (const auto& entry : m_logicalDevices)
                keys.append(entry.first);
            QMutexLocker lock(&m_devicesMutex);
            for (const QString& key : keys)
                emit deviceDetailsChanged(key);
        },
        Qt::QueuedConnection);
}

void DeviceRegistry::joinOrCreate(const QString& key, CompositeDevice* device, const QString& serialNumber,
                                          const QStringList& pairingKeys, bool waitsForPartner)
{
    if (LogicalDevice* kept = findLogicalDevice(key); kept && !kept->admits(device->id(), serialNumber)) {
        // Another device has taken the place on the bus of the devices this logical device waits for: they do not
        // come back here. The wait ends as its bound's end would end it, and the place is the new device's.
        qCWarning(ctrl) << "Device" << device->id() << "takes the place of the devices that logical device" << key
                        << "waits for - it no longer waits";
        kept->stopAwaitingMembers();
        removeLogicalDeviceIfEmpty(key);
    }
    // A device arriving is no member of one on its way out (dropCompositeDevice).
    if (const LogicalDevice* going = findLogicalDevice(key); going && going->isLeaving())
        removeLogicalDeviceIfEmpty(key);
    if (LogicalDevice* existing = findLogicalDevice(key)) {
        qCInfo(ctrl) << "Found EXISTING logical device" << key << "for device" << device->id();
        if (attach(*existing, key, device))
            emit deviceDetailsChanged(key);
        else
            qCWarning(ctrl) << "LogicalDevice" << key << "refused" << device->id();
        return;
    }
    LogicalDevice& created =
        m_logicalDevices.try_emplace(key, key, serialNumber, pairingKeys, nullptr, m_environment.logicalDevice)
            .first->second;
    qCInfo(ctrl) << "Created NEW logical device" << key << "for device" << device->id();
    // Wired once, before its first member can lock it.
    wireLogicalDevice(key, &created);
    attach(created, key, device);
    if (waitsForPartner)
        created.setWaitingForDevice();
    qCInfo(ctrl) << "*** EMITTING deviceAdded signal for LogicalDevice:" << key;
    emit deviceAdded(key);
}

void DeviceRegistry::wireLogicalDevice(const QString& id, LogicalDevice* device)
{
    m_owner.connectLogicalDevice(id, device);
    // An empty logical device stays while it is locked, waiting for its devices to come back from a restart; one
    // whose lock ended without them goes. Queued: the lock may change while the registry holds its mutex.
    connect(device, &LogicalDevice::lockChanged, this,
            [this, id](bool locked) {
                if (locked)
                    return;
                QMutexLocker lock(&m_devicesMutex);
                removeLogicalDeviceIfEmpty(id);
            },
            Qt::QueuedConnection);
    // Its last member gone, it goes behind what that member's work told it on its way out (dropCompositeDevice).
    connect(device, &LogicalDevice::emptied, this,
            [this, id] {
                QMutexLocker lock(&m_devicesMutex);
                removeLogicalDeviceIfEmpty(id);
            },
            Qt::QueuedConnection);
    // Background work pauses while a logical device upgrades, and until the
    // devices it restarted have been found again: a camera's installed image
    // (fwImageInstalled) is no end of it, its restart follows.
    FirmwareUpdateTracker* tracker = &m_firmwareUpdates;
    connect(device, &LogicalDevice::deviceStateChanged, this,
            [tracker, id](nmd::DeviceState state) { tracker->stateChanged(id, state); }, Qt::QueuedConnection);
    connect(device, &LogicalDevice::fwUpgradeCompleted, this, [tracker, id] { tracker->upgradeCompleted(id); },
            Qt::QueuedConnection);
    connect(device, &LogicalDevice::fwUpgradeErrorOccured, this, [tracker, id] { tracker->upgradeFailed(id); },
            Qt::QueuedConnection);
}

// ---- Forwarding -------------------------------------------------------------

void DeviceRegistry::disconnectDeviceSignals(const QString& id)
{
    const auto found = m_deviceConnections.find(id);
    if (found == m_deviceConnections.end())
        return;
    for (const QMetaObject::Connection& connection : found->second)
        disconnect(connection);
    m_deviceConnections.erase(found);
}

// ---- Removal, reconnect and disconnect ---------------------------------------

void DeviceRegistry::onInterfaceRemoved(usb::InterfaceType type, QJsonObject info)
{
    const QString id = info.value(kDeviceIdKey).toString();
    QMutexLocker lock(&m_devicesMutex);
    dropPendingInterface(id, info);
    CompositeDevice* device = findCompositeDevice(DeviceId(id));
    if (!device)
        return;
    if (device->removeInterface(type, info))
        qCDebug(ctrl) << "Removed interface" << type << "from device" << id;
    if (!device->interfaceTypes().isEmpty())
        return;
    qCDebug(ctrl) << "Removing device" << id << device->name();
    dropCompositeDevice(id);
}

// A waiting record whose interface went must not be attached later: its
// /dev/hidrawN may belong to another device by then.
void DeviceRegistry::dropPendingInterface(const QString& id, const QJsonObject& info)
{
    const auto found = m_pendingInterfaces.find(id);
    if (found == m_pendingInterfaces.end())
        return;
    const QString path = info.value(kPathKey).toString();
    const QString entryId = info.value(kEntryIdKey).toString();
    found->removeIf([&](const InterfaceToAdd& waiting) {
        return waiting.info.value(kPathKey).toString() == path && waiting.info.value(kEntryIdKey).toString() == entryId;
    });
    if (found->isEmpty())
        m_pendingInterfaces.erase(found);
}

void DeviceRegistry::dropCompositeDevice(const QString& id)
{
    const auto found = m_compositeDevices.find(id);
    if (found == m_compositeDevices.end())
        return;
    disconnectDeviceSignals(id);
    if (ServiceCoordinator* services = coordinator())
        services->unregisterDevice(found->second.get());
    QStringList left;
    const QStringList emptied = removeCompositeDevice(id, left);
    std::unique_ptr<CompositeDevice> device = std::move(found->second);
    m_compositeDevices.erase(found);
    if (device->endWork() || device->endWork()) {
        // A restart its work announced while it was taken out (the camera detached before that work went on) is
        // waited for as one announced before.
        for (const QString& key : left) {
            if (LogicalDevice* logicalDevice = findLogicalDevice(key))
                logicalDevice->awaitRestartAnnouncedBy(device.get());
        }
    } else {
        leaveRunning(std::move(device));
    }
    // The device's work hands what it tells its logical device over to this thread before it ends: an upgrade whose
    // camera was pulled fails there. A logical device that upgrades goes after that failure has been passed on (going
    // first, it would take the failure with it, and the upgrade would never end); any other goes now.
    for (const QString& key : emptied) {
        LogicalDevice* logicalDevice = findLogicalDevice(key);
        if (logicalDevice && logicalDevice->deviceState() == nmd::DeviceState::Upgrading)
            logicalDevice->announceEmptied();
        else
            removeLogicalDeviceIfEmpty(key);
    }
}

// A device whose job has not ended within the waits of its destruction is not deleted under that job: it is kept,
// as a crash would leave it, until the process ends (device/keptalive.h); so are the controllers it calls.
void DeviceRegistry::leaveRunning(std::unique_ptr<CompositeDevice> device)
{
    qCCritical(ctrl) << "A job of device" << device->id()
                     << "did not end within the waits for it; the device is left to it until the program ends";
    m_devicesLeftRunning = true;
    keepUntilProcessEnd(std::shared_ptr<CompositeDevice>(std::move(device)));
}

QStringList DeviceRegistry::removeCompositeDevice(const QString& id, QStringList& left)
{
    QStringList emptied;
    for (auto& [key, logicalDevice] : m_logicalDevices) {
        if (!logicalDevice.removeMediaDevice(id))
            continue;
        left.append(key);
        qCDebug(ctrl) << "Removed media device from logical device" << key;
        if (logicalDevice.deviceCount() != 0) {
            qCDebug(ctrl) << "Logical device is not empty";
        } else if (logicalDevice.isLocked()) {
            qCDebug(ctrl) << "Logical device" << key << "is empty but" << "is locked, not removing it.";
        } else {
            emptied.append(key);
        }
    }
    return emptied;
}

void DeviceRegistry::removeLogicalDeviceIfEmpty(const QString& key)
{
    LogicalDevice* logicalDevice = findLogicalDevice(key);
    if (!logicalDevice || logicalDevice->deviceCount() != 0 || logicalDevice->isLocked())
        return;
    const QString name = logicalDevice->name();
    emit deviceRemoved(key, name);
    m_logicalDevices.erase(key);
    m_firmwareUpdates.deviceRemoved(key);
    qCDebug(ctrl) << "Logical device" << key << name << "removed";
}

void DeviceRegistry::reconnectDevice(const QString& id)
{
    qCInfo(ctrl) << "Manually reconnecting device:" << id;
    QMutexLocker lock(&m_devicesMutex);
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    if (!logicalDevice) {
        qCWarning(ctrl) << "Cannot reconnect: logical device not found:" << id;
        return;
    }
    CompositeDevice* primary = logicalDevice->getPrimaryDevice();
    if (!primary) {
        qCWarning(ctrl) << "Cannot reconnect: no primary device found for:" << id;
        return;
    }
    const QString primaryId = primary->id();
    qCInfo(ctrl) << "Disconnecting device" << id << "(" << logicalDevice->name() << ")";
    CompositeDevice* device = findCompositeDevice(DeviceId(primaryId));
    if (!device) {
        qCWarning(ctrl) << "Cannot reconnect: composite device not found:" << primaryId;
        return;
    }
    device->removeAllInterfaces();
    qCDebug(ctrl) << "Removing device" << primaryId << device->name();
    dropCompositeDevice(primaryId);
    // Discovery forgets the device, so that the scan finds it again while it
    // stays attached.
    m_deviceMonitor->forgetDevice(primaryId);
    QTimer::singleShot(m_reconnectDelayMs, this, [this] {
        qCInfo(ctrl) << "Starting device re-enumeration after reconnect";
        enumerateDevices();
    });
}

void DeviceRegistry::disconnectDevice(const QString& id)
{
    qCInfo(ctrl) << "Disconnecting device:" << id;
    QMutexLocker lock(&m_devicesMutex);
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    if (!logicalDevice) {
        qCWarning(ctrl) << "Cannot disconnect: logical device not found:" << id;
        return;
    }
    qCInfo(ctrl) << "Disconnecting logical device" << id << "(" << logicalDevice->name() << ") with"
                 << logicalDevice->deviceCount() << "composite devices";
    QStringList memberIds;
    for (CompositeDevice* member : {logicalDevice->getPrimaryDevice(), logicalDevice->getSecondaryDevice()}) {
        if (member)
            memberIds.append(member->id());
    }
    qCInfo(ctrl) << "Found composite devices to disconnect:" << memberIds;
    // The logical device may go with its last member: not used below.
    logicalDevice = nullptr;
    for (const QString& memberId : std::as_const(memberIds)) {
        CompositeDevice* device = findCompositeDevice(DeviceId(memberId));
        if (!device) {
            qCWarning(ctrl) << "Cannot disconnect composite device - not found:" << memberId;
            continue;
        }
        qCInfo(ctrl) << "Disconnecting composite device" << memberId << "(" << device->name() << ")";
        device->removeAllInterfaces();
        dropCompositeDevice(memberId);
    }
    // The next scan announces every attached interface again.
    m_deviceMonitor->clearDeviceState();
    qCInfo(ctrl) << "Device disconnected successfully - removed" << memberIds.size() << "composite devices";
}

// ---- Sleep and wake -----------------------------------------------------------

void DeviceRegistry::dropAllDevices(Announce announce)
{
    // Nothing waits here without a limit, and an ordinary teardown does not wait at all. Every upgrade is told to
    // stop (a camera's upload sends no further report, a bar's job ends dfu-util and its waits); then every device
    // loses its interfaces, before any job is waited for, so that no job waits for an answer any more, also one on
    // another device than its own (a bar's upgrade on its camera's). The logical devices and the devices then wait
    // for their jobs, each within its timings' bound; what still runs after that is left to itself.
    for (auto& [key, logicalDevice] : m_logicalDevices)
        logicalDevice.stopUpgradeWork();
    QStringList logicalIds;
    for (const auto& entry : m_logicalDevices)
        logicalIds.append(entry.first);
    for (const QString& key : std::as_const(logicalIds)) {
        LogicalDevice* logicalDevice = findLogicalDevice(key);
        if (logicalDevice && announce == Announce::Yes)
            emit deviceRemoved(key, logicalDevice->name());
    }
    // Every device's HID readers are told to stop before any interface is closed: a close then finds its reader on
    // its way out, and the devices do not wait a read's time-out each, one after another.
    for (const auto& entry : m_compositeDevices)
        entry.second->stopInterfaceReaders();
    ServiceCoordinator* services = coordinator();
    for (const auto& [id, device] : m_compositeDevices) {
        disconnectDeviceSignals(id);
        if (services)
            services->unregisterDevice(device.get());
        // What a device going tells reaches no one.
        device->blockSignals(true);
        device->removeAllInterfaces();
    }
    m_logicalDevices.clear();
    for (const QString& key : std::as_const(logicalIds))
        m_firmwareUpdates.deviceRemoved(key);
    // A device whose job still ran is waited for once more after the others, whose own work may have held it.
    std::vector<std::unique_ptr<CompositeDevice>> running;
    for (auto& [id, device] : m_compositeDevices) {
        if (!device->endWork())
            running.push_back(std::move(device));
    }
    m_compositeDevices.clear();
    for (std::unique_ptr<CompositeDevice>& device : running) {
        if (!device->endWork())
            leaveRunning(std::move(device));
    }
    running.clear();
    m_pendingInterfaces.clear();
}

void DeviceRegistry::onSystemWillSleep()
{
    qCInfo(ctrl) << "System going to sleep - disconnecting all devices";
    QMutexLocker lock(&m_devicesMutex);
    m_systemSleeping = true;
    qCDebug(ctrl) << "System sleep flag set - background work disabled";
    qCDebug(ctrl) << "Stopping all device services via ServiceCoordinator";
    if (ServiceCoordinator* services = coordinator())
        services->stopAllServices(true);
    qCDebug(ctrl) << "All device services stopped";
    for (const auto& [id, device] : m_compositeDevices) {
        qCDebug(ctrl) << "Blocking signals for device" << id;
        device->blockSignals(true);
        if (CameraFencing* fencing = device->getCameraFencing()) {
            fencing->blockSignals(true);
            QObject::disconnect(fencing, nullptr, nullptr, nullptr);
        }
    }
    for (const auto& entry : m_compositeDevices)
        entry.second->stopInterfaceReaders();
    for (const auto& [id, device] : m_compositeDevices) {
        qCDebug(ctrl) << "Removing all interfaces from device" << id;
        device->removeAllInterfaces();
    }
    dropAllDevices(Announce::Yes);
    m_hidController->enumerate();
    qCInfo(ctrl) << "All devices disconnected for sleep";
}

void DeviceRegistry::onSystemDidWake()
{
    qCInfo(ctrl) << "System woke from sleep - cleaning up broken device state";
    QMutexLocker lock(&m_devicesMutex);
    dropAllDevices(Announce::Yes);
    m_deviceMonitor->clearDeviceState();
    m_hidController->enumerate();
    m_systemSleeping = false;
    qCDebug(ctrl) << "System sleep flag cleared - background work enabled";
    QTimer::singleShot(m_wakeEnumerationDelayMs, this, [this] {
        qCInfo(ctrl) << "Starting clean device enumeration after wake";
        // The services' delay counts from the scan's devices being made, not from the scan's start: the scan and
        // the opening of the devices' nodes (each first open of a hidraw node sleeps under the kernel's hidraw
        // lock) can take longer than the delay, and a device made after the services started would go without.
        enumerateDevicesThen([this] {
            QTimer::singleShot(m_wakeServiceStartDelayMs, this, [this] {
                qCInfo(ctrl) << "Restarting all device services after wake";
                ServiceCoordinator* services = coordinator();
                if (services && services->startAllServices())
                    qCInfo(ctrl) << "All device services restarted successfully after wake";
                else
                    qCWarning(ctrl) << "Some device services failed to restart after wake";
            });
        });
    });
}

// ---- Queries ------------------------------------------------------------------

QVariantMap DeviceRegistry::getVolatileDetails(const QString& id)
{
    if (m_systemSleeping) {
        qCDebug(ctrl) << "Skipping getVolatileDetails for" << id << "- system is sleeping";
        return {};
    }
    if (m_firmwareUpdates.busy()) {
        qCDebug(ctrl) << "Skipping getVolatileDetails for" << id << "- firmware update in progress";
        return {};
    }
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    return logicalDevice ? logicalDevice->getDetails() : QVariantMap();
}

QString DeviceRegistry::listingOf(const DeviceId& part) const
{
    for (const auto& [key, logicalDevice] : m_logicalDevices) {
        for (const CompositeDevice* device : {logicalDevice.getPrimaryDevice(), logicalDevice.getSecondaryDevice()}) {
            if (!device)
                continue;
            const DeviceId member(device->id());
            if (member.location == part.location && member.vidPid().compare(part.vidPid(), Qt::CaseInsensitive) == 0)
                return key;
        }
    }
    return {};
}

nmd::DeviceType DeviceRegistry::getDeviceType(const QString& id)
{
    LogicalDevice* logicalDevice = findLogicalDevice(id);
    if (!logicalDevice)
        return nmd::DeviceType::Unknown;
    const QVariantMap details = logicalDevice->getDetails();
    const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
    if (CompositeDevice* primary = logicalDevice->getPrimaryDevice()) {
        const QString productId = DeviceId(primary->id()).pid;
        if (!productId.isEmpty() && m_table.cameraOnlyPids.contains(productId))
            return nmd::DeviceType::Camera;
    }
    const bool video = caps.contains(QStringLiteral("uvc"));
    if (caps.contains(QStringLiteral("uac"))) {
        if (!video)
            return nmd::DeviceType::Bar;
        return logicalDevice->getSecondaryDevice() ? nmd::DeviceType::Bar : nmd::DeviceType::Camera;
    }
    if (video)
        return nmd::DeviceType::Camera;
    return details.value(QStringLiteral("is_recovery")).toBool() ? nmd::DeviceType::Camera : nmd::DeviceType::Unknown;
}
