// The registry's intake of what discovery announces: a few pieces a turn of its thread's event loop, in the order
// announced (registry/turnqueue.h).
#include "registry/deviceregistry.h"

#include "core/logging.h"
#include "discovery/devicemonitor.h"
#include "discovery/sleepwakenotifier.h"

#include <QDebug>

#include <utility>

void DeviceRegistry::connectAnnouncements()
{
    // Each announcement reaches this thread queued (the scans run on the hot-plug event thread and on the
    // enumeration thread), and waits there behind those before it.
    connect(m_deviceMonitor, &DeviceMonitor::devicesChanged, this,
            [this] { m_announced.append([this] { emit usbDevicesChanged(); }); }, Qt::QueuedConnection);
    connect(m_deviceMonitor, &DeviceMonitor::interfaceAdded, this,
            [this](usb::InterfaceType type, const QJsonObject& info) {
                m_announced.append([this, type, info] { onInterfaceAdded(type, info); });
            },
            Qt::QueuedConnection);
    connect(m_deviceMonitor, &DeviceMonitor::interfaceRemoved, this,
            [this](usb::InterfaceType type, const QJsonObject& info) {
                m_announced.append([this, type, info] { onInterfaceRemoved(type, info); });
            },
            Qt::QueuedConnection);
    // A wake's clean-up comes behind what the scans before it announced, as a queued call of its own would.
    connect(m_notifier, &SleepWakeNotifier::systemDidWake, this,
            [this] { m_announced.append([this] { onSystemDidWake(); }); }, Qt::QueuedConnection);
}

void DeviceRegistry::enumerateDevicesThen(std::function<void()> handled)
{
    qCInfo(ctrl) << "Starting device enumeration";
    m_enumerationPool.start([this, handled = std::move(handled)] {
        qCInfo(ctrl) << "Device enumeration thread started";
        m_deviceMonitor->enumerateDevices();
        qCInfo(ctrl) << "Device enumeration thread completed";
        // Queued behind the cycle's interface signals, and then behind what they announced: it runs once they have
        // been handled. A registry that goes meanwhile waits for this job first, and drops the call with its other
        // events.
        if (handled)
            whenAnnouncedTaken(handled);
    });
}

void DeviceRegistry::whenAnnouncedTaken(std::function<void()> then)
{
    // Posted, from whichever thread: behind the announcements posted before it, which join the queue first.
    QMetaObject::invokeMethod(this, [this, then = std::move(then)] { m_announced.append(then); }, Qt::QueuedConnection);
}
