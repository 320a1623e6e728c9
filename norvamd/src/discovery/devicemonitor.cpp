#include "discovery/devicemonitor.h"

#include "core/logging.h"
#include "usb/os/linux/hotplugsource.h"
#include "usb/os/linux/sysfs.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <iterator>
#include <utility>

class DeviceMonitor::Impl
{
public:
    Impl(DeviceMonitor* owner, const QString& root)
        : monitor(owner)
        , sysfsRoot(root)
    {
    }

    ~Impl()
    {
        // No event can start a cycle from here on, and one under way completes.
        hotplug.stop();
        // A cycle of another thread completes before the cache goes.
        QMutexLocker lock(&cycleMutex);
    }

    std::optional<UsbDevInfoMap> getDevicesInfo(const QList<usb::InterfaceType>& types,
                                                int* waitingForNodes = nullptr) const
    {
        usb::os::InterfaceFilters filters;
        {
            QMutexLocker lock(&filterMutex);
            filters = this->filters;
        }
        return usb::os::scanInterfaces(sysfsRoot, types, filters, waitingForNodes);
    }

    // One cycle; `waitingForNodes` gets the number of interfaces whose drivers
    // have not given them a node yet.
    void enumerateDevices(int* waitingForNodes = nullptr)
    {
        QMutexLocker lock(&cycleMutex);
        qCInfo(dmon) << "Device monitor: Enumerating devices";
        emit monitor->devicesChanged();

        const std::optional<UsbDevInfoMap> devicesNew =
            getDevicesInfo({usb::InterfaceType::UAC, usb::InterfaceType::UVC, usb::InterfaceType::HID}, waitingForNodes);
        if (!devicesNew) {
            qCWarning(dmon) << "Device scan failed - keeping the" << cachedDevices.size() << "cached interfaces";
            return;
        }
        const auto count = [&](usb::InterfaceType type) {
            return std::count_if(devicesNew->begin(), devicesNew->end(),
                                 [type](const auto& entry) { return entry.second.type == type; });
        };
        qCInfo(dmon) << "Found devices - UAC:" << count(usb::InterfaceType::UAC)
                     << "UVC:" << count(usb::InterfaceType::UVC) << "HID:" << count(usb::InterfaceType::HID);

        if (devicesNew->size() != cachedDevices.size())
            emit monitor->devicesChanged();
        qCInfo(dmon) << "Device diff - Current devices:" << cachedDevices.size()
                     << "New devices:" << devicesNew->size();

        // An interface stays the same while its key, its device's attachment
        // and its path do: a device that took the device number of one that
        // left comes under that one's keys, as another attachment; an HID
        // driver that binds again (a reset, a driver reloaded, or a scan that
        // met the device's folder as it was being replaced) makes the
        // interface's node anew, under another number. Both maps are ordered
        // by key text, so the differences come out in that order.
        const auto notIn = [](const UsbDevInfoMap& map) {
            return [&map](const UsbDevInfoMap::value_type& entry) {
                static const QString kPath = QStringLiteral("path");
                const auto found = map.find(entry.first);
                return found == map.end() || found->second.attachment != entry.second.attachment
                       || found->second.info.value(kPath) != entry.second.info.value(kPath);
            };
        };
        // An interface handed back starts afresh once it has gone; one still
        // there is announced again.
        retries.removeIf([&](QHash<QString, Retry>::iterator entry) {
            const auto found = devicesNew->find(entry.key());
            return found == devicesNew->end() || found->second.attachment != entry->attachment;
        });
        std::vector<UsbDevInfoMap::value_type> added;
        std::vector<UsbDevInfoMap::value_type> removed;
        const auto isNew = notIn(cachedDevices);
        for (const UsbDevInfoMap::value_type& entry : *devicesNew) {
            const auto retry = retries.find(entry.first);
            const bool handedBack = retry != retries.end() && std::exchange(retry->due, false);
            if (isNew(entry) || handedBack)
                added.push_back(entry);
        }
        std::copy_if(cachedDevices.begin(), cachedDevices.end(), std::back_inserter(removed), notIn(*devicesNew));
        qCInfo(dmon) << "Device diff result - Added:" << added.size() << "Removed:" << removed.size();

        // Removals first: an interface that returned under a new key after a
        // replug must not be torn down after its new arrival was announced.
        for (const auto& [key, usbInfo] : removed) {
            qCDebug(dmon) << "-" << usbInfo.type << usbInfo.info;
            emit monitor->interfaceRemoved(usbInfo.type, usbInfo.info);
        }
        for (const auto& [key, usbInfo] : added) {
            qCInfo(dmon) << "Adding interface - Type:" << usbInfo.type << "ID:" << key;
            emit monitor->interfaceAdded(usbInfo.type, usbInfo.info);
        }
        cachedDevices = *devicesNew;
    }

    void onHotplug(usb::os::HotplugSource::Event event)
    {
        if (event != usb::os::HotplugSource::Event::Settled) {
            lateNodeCycles = 0;
            enumerateDevices();
            return;
        }
        qCDebug(dmon) << "Settle time after a USB arrival passed - scanning again";
        int waiting = 0;
        enumerateDevices(&waiting);
        // A driver that binds after the settle time (a camera's video driver
        // can take longer) raises no USB event of its own: look again, a few
        // times, while a supported device's interfaces wait for their nodes.
        if (waiting > 0 && lateNodeCycles < kLateNodeCycles) {
            ++lateNodeCycles;
            qCDebug(dmon) << waiting << "interface(s) still without their node - scanning again after the settle time";
            hotplug.settleAgain();
        } else {
            lateNodeCycles = 0;
        }
    }

    // At most this many more settle cycles while interfaces wait for their nodes.
    static constexpr int kLateNodeCycles = 10;
    int lateNodeCycles = 0; // the event thread's

    DeviceMonitor* const monitor;
    const QString sysfsRoot;

    mutable QMutex filterMutex;
    usb::os::InterfaceFilters filters;

    // Held for a whole cycle and for every change of the cache.
    QMutex cycleMutex;
    UsbDevInfoMap cachedDevices;
    // How often each interface was handed back, by key, and whether the next
    // cycle is to announce it again.
    struct Retry
    {
        quint64 attachment = 0;
        int count = 0;
        std::optional<quint64> look; // the caller's look the count last went up in
        bool due = false;
    };
    QHash<QString, Retry> retries;

    usb::os::HotplugSource hotplug;
};

DeviceMonitor::DeviceMonitor(QObject* parent)
    : DeviceMonitor(QString::fromLatin1(usb::sysfs::kDefaultRoot), parent)
{
}

DeviceMonitor::DeviceMonitor(const QString& sysfsRoot, QObject* parent)
    : QObject(parent)
    , impl(std::make_unique<Impl>(this, sysfsRoot))
{
    qRegisterMetaType<usb::InterfaceType>();
    qRegisterMetaType<usb::InterfaceType>("InterfaceType");
}

DeviceMonitor::~DeviceMonitor()
{
    // Disarmed before anything goes: the event thread's cycle emits through this object.
    impl->hotplug.stop();
    impl.reset();
}

QStringList DeviceMonitor::supportedVids() const
{
    QMutexLocker lock(&impl->filterMutex);
    return impl->filters.vids;
}

void DeviceMonitor::setSupportedVids(const QStringList& vids)
{
    QMutexLocker lock(&impl->filterMutex);
    impl->filters.vids = vids;
}

void DeviceMonitor::appendSupportedVids(const QStringList& vids)
{
    QMutexLocker lock(&impl->filterMutex);
    impl->filters.vids.append(vids);
}

QStringList DeviceMonitor::supportedPids() const
{
    QMutexLocker lock(&impl->filterMutex);
    return impl->filters.pids;
}

void DeviceMonitor::setSupportedPids(const QStringList& pids)
{
    QMutexLocker lock(&impl->filterMutex);
    impl->filters.pids = pids;
}

QStringList DeviceMonitor::pidBlacklist() const
{
    QMutexLocker lock(&impl->filterMutex);
    return impl->filters.blacklistedPids;
}

void DeviceMonitor::setPidBlacklist(const QStringList& pids)
{
    QMutexLocker lock(&impl->filterMutex);
    impl->filters.blacklistedPids = pids;
}

int DeviceMonitor::settleTimeMs() const
{
    return static_cast<int>(impl->hotplug.settleTime().count());
}

void DeviceMonitor::setSettleTimeMs(int ms)
{
    impl->hotplug.setSettleTime(std::chrono::milliseconds(ms));
}

void DeviceMonitor::start()
{
    Impl* const d = impl.get();
    const QString failure = d->hotplug.start([d](usb::os::HotplugSource::Event event) { d->onHotplug(event); });
    if (!failure.isEmpty())
        qFatal("%s", qUtf8Printable(failure));
    qCDebug(dmon) << "Hot-plug events armed";
}

void DeviceMonitor::stop()
{
    impl->hotplug.stop();
}

void DeviceMonitor::enumerateDevices()
{
    impl->enumerateDevices();
}

void DeviceMonitor::clearDeviceState()
{
    QMutexLocker lock(&impl->cycleMutex);
    qCInfo(dmon) << "Clearing device monitor state - removing" << impl->cachedDevices.size() << "cached devices";
    impl->cachedDevices.clear();
    impl->retries.clear();
}

int DeviceMonitor::retryInterface(const QString& key, std::optional<quint64> look)
{
    QMutexLocker lock(&impl->cycleMutex);
    const auto cached = impl->cachedDevices.find(key);
    if (cached == impl->cachedDevices.end())
        return 0;
    Impl::Retry& retry = impl->retries[key];
    retry.attachment = cached->second.attachment;
    if (!look || retry.count == 0 || retry.look != look)
        ++retry.count;
    retry.look = look;
    retry.due = true;
    qCDebug(dmon) << "Interface" << key << "handed back - announcing it again when found, time" << retry.count;
    return retry.count;
}

int DeviceMonitor::forgetDevice(const QString& deviceId)
{
    QMutexLocker lock(&impl->cycleMutex);
    int forgotten = 0;
    for (auto it = impl->cachedDevices.begin(); it != impl->cachedDevices.end();) {
        if (it->second.info.value(QStringLiteral("device_id")).toString() == deviceId) {
            it = impl->cachedDevices.erase(it);
            ++forgotten;
        } else {
            ++it;
        }
    }
    qCInfo(dmon) << "Forgetting" << forgotten << "cached interfaces of device" << deviceId;
    return forgotten;
}
