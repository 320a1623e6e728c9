// Discovery of the supported USB devices: scan cycles over sysfs that report
// the audio, video and HID interfaces that came and went, started on request
// and by USB hot-plug events.
#pragma once

#include "norvamd/common.h"
#include "usb/os/linux/interfacescan.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DeviceMonitor : public QObject
{
    Q_OBJECT
public:
    // Reads the USB devices below `sysfsRoot` (the system's by default). The
    // hot-plug events are not armed until start().
    explicit DeviceMonitor(QObject* parent = nullptr);
    explicit DeviceMonitor(const QString& sysfsRoot, QObject* parent = nullptr);
    // Stops the hot-plug events (a cycle running on the event thread completes
    // first) and waits for a cycle running on another thread. No signal.
    ~DeviceMonitor() override;

    // The filters of the scan: vendor and product ids as four lower-case
    // hexadecimal digits, compared as text. An empty vendor list accepts no
    // device, an empty product list every product of a listed vendor; the
    // blacklist starts empty (the registry gives it the product table's).
    // Safe from any thread; each cycle takes a copy when it starts.
    QStringList supportedVids() const;
    void setSupportedVids(const QStringList& vids);
    void appendSupportedVids(const QStringList& vids);
    QStringList supportedPids() const;
    void setSupportedPids(const QStringList& pids);
    QStringList pidBlacklist() const;
    void setPidBlacklist(const QStringList& pids);

    // The settle time after a USB arrival, when one more cycle runs for the
    // hidraw and video nodes that appear after the USB device. Default 1000 ms.
    int settleTimeMs() const;
    void setSettleTimeMs(int ms);

    // Arms the hot-plug events: every USB attach or detach then runs a cycle on
    // the hot-plug event thread. Call it once the filters are set and the
    // signals connected. A failure to start is fatal. Starting again changes nothing.
    void start();
    // Disarms them; a cycle running on the event thread completes first.
    void stop();

    // One scan cycle on the calling thread: returns when its signals have been
    // emitted and the cache replaced. Cycles of several threads run one at a time.
    void enumerateDevices();
    // Forgets every cached interface: the next cycle announces all as added. No signal.
    void clearDeviceState();
    // Forgets the cached interfaces whose record carries this "device_id": the
    // next cycle announces them again as added. No signal. Returns how many.
    int forgetDevice(const QString& deviceId);
    // Hands back an announced interface that could not be used yet (its node
    // is there but refused the open: udev has not given the user access yet):
    // the next cycle that finds it announces it again. It stays cached, so
    // that its departure is reported whatever became of it: the interface
    // under this key may already be another device's, which took the device
    // number of the one handed back, and is then announced once more.
    // Returns how many times the interface under this key ("entry_id") has
    // been handed back, this time included; the count lasts while the scans
    // find the interface, and until the cache is cleared. With `look` (the
    // caller's numbering of its own looks again), the count goes up once per
    // look: a scan run meanwhile for another reason (any device's hot-plug
    // event or settle time) announces the interface again, and its hand-back
    // uses up none of the caller's looks. 0, and nothing changes, when no
    // interface is cached under the key: it has gone. No signal.
    int retryInterface(const QString& key, std::optional<quint64> look = std::nullopt);

signals:
    // At the start of every cycle, and again before the interface signals of a
    // cycle whose scan holds another number of interfaces than the cache.
    void devicesChanged();
    // Once per interface that came: its type and record.
    void interfaceAdded(usb::InterfaceType it, QJsonObject info);
    // Once per interface that went: its type and the record last seen. An
    // interface whose key comes back with another attachment of a device
    // (UsbDevInfo::attachment), or with another "path" (its node made anew),
    // went, and the new one came.
    void interfaceRemoved(usb::InterfaceType it, QJsonObject info);

    // All three are emitted on the thread that runs the cycle, while the
    // monitor's cycle lock is held: a receiver connected directly must not call
    // back into the monitor (connect the interface signals queued). In a cycle,
    // every interfaceRemoved comes before every interfaceAdded, each group in
    // text order of the "entry_id" keys; a cycle whose scan failed emits no
    // interface signal and keeps the cache.

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
