/*
 * Emulates the USB side of a computer for tests. Plugging a spec gives it kernel-style numbers,
 * puts its class 3 interfaces on the HID bus, writes its sysfs folder and then raises libusb's
 * arrival event; unplugging takes these away and raises the departure event. Numbers and plugged
 * devices are kept under one recursive mutex, which is let go before libusb and the observer are
 * told. Callers hold copies of a PluggedDevice, so the machine knows a device by its attachment
 * number. The HID bus and libusb state are shared by the whole process, so only one machine can be
 * in use at a time.
 */
#include "machine.h"

#include "libusb/emulatedlibusb.h"

#include <QPair>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace emu {

namespace {

// The location id as the USB registry writes it: bus in the top byte, then one
// port per nibble. Only for paths that fit; tests of other paths spell out ids.
QString plainLocationId(int bus, const QString& devpath)
{
    // Each level shifts four bits less than the one above: bus 1, path "1.7" gives 0x01000000,
    // then 1 << 20 and 7 << 16, so "01170000". A port must be at most 15 to stay in its nibble,
    // and a seventh level would need a negative shift, hence the limit of six.
    quint32 id = static_cast<quint32>(bus) << 24;
    const QStringList ports = devpath.split(QLatin1Char('.'));
    for (int level = 0; level < ports.size() && level < 6; ++level)
        id |= static_cast<quint32>(ports.at(level).toInt()) << (20 - 4 * level);
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
}

// Both the arrival and the departure event are built here from the spec the machine completed, so
// they name the same bus and device number. Call it only after the number has been taken.
libusb::UsbDevice hotplugDevice(const UsbDeviceSpec& spec)
{
    return libusb::UsbDevice{spec.bus, spec.devnum, spec.vendorId, spec.productId, spec.deviceClass};
}

QString withoutLeadingZeros(QString text)
{
    // A text of nothing but zeros ends up empty.
    while (text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return text;
}

} // namespace

// Vendor 7c1a, product 407b at location 01170000 gives "7c1a:407b-01170000". The zero padding
// keeps both ids at four digits.
QString PluggedDevice::deviceId() const
{
    return QStringLiteral("%1:%2-%3")
        .arg(spec.vendorId, 4, 16, QLatin1Char('0'))
        .arg(spec.productId, 4, 16, QLatin1Char('0'))
        .arg(locationId);
}

// Searches in interface order, so the first match wins when two interfaces share a page. An
// interface with several top-level collections is found under each of their pages.
std::shared_ptr<HidInterface> PluggedDevice::interfaceOnPage(ushort usagePage) const
{
    for (const std::shared_ptr<HidInterface>& iface : hid) {
        if (iface->spec().usagePages.contains(usagePage))
            return iface;
    }
    return nullptr;
}

QJsonObject PluggedDevice::interfaceRecord(const QString& path, int entryId, const QString& pairingKey) const
{
    const auto hex4 = [](ushort id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); };
    // USB 3.x reports speed code 0, anything slower 1.
    const int usbSpeed = spec.speed.toDouble() >= 5000 ? 0 : 1;
    QJsonObject record{
        {QStringLiteral("path"), path},
        {QStringLiteral("entry_id"), QString::number(entryId)},
        {QStringLiteral("device_id"), deviceId()},
        {QStringLiteral("vid"), hex4(spec.vendorId)},
        {QStringLiteral("pid"), hex4(spec.productId)},
        {QStringLiteral("name"), spec.product},
        {QStringLiteral("usb_speed"), usbSpeed},
    };
    // The form of the path decides the kind of record. A pairing key passed with a /dev/ path is
    // ignored, and a UVC path with an empty key gets neither field.
    if (path.startsWith(QLatin1String("/dev/")))
        record.insert(QStringLiteral("location_id"), locationId);
    else if (!pairingKey.isEmpty())
        record.insert(QStringLiteral("pairing_key_0"), pairingKey);
    if (!spec.serialNumber.isEmpty())
        record.insert(QStringLiteral("serial_number"), spec.serialNumber);
    return record;
}

// Clears the shared HID bus and libusb state first, so nothing left by an earlier test is seen.
// The number source captures `this`, so the machine must stay where it was built.
Machine::Machine()
    : m_sysfs(m_dir.path())
{
    HidBus::instance().reset();
    libusb::reset();
    // The hubs the fixture writes on a device's way are numbered as the devices are.
    m_sysfs.setDeviceNumberSource([this](int bus) {
        // When the fixture asks from within plug, the same thread already holds this mutex; a
        // plain mutex would deadlock here.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return takeDeviceNumber(bus);
    });
}

// Devices still plugged do not go through unplug, so the observer hears nothing of them.
Machine::~Machine()
{
    HidBus::instance().reset();
    libusb::reset();
}

QString Machine::sysfsRoot() const
{
    return m_dir.path();
}

// Searches upward from the bus's `next`, then once more from 1. With `next` at 126 and both 126
// and 127 in use, the first search runs to 128 and the second gives the lowest free number, 2 at
// the earliest. The caller holds m_mutex.
int Machine::takeDeviceNumber(int bus)
{
    // A bus not seen before is created here, with `next` at 2.
    Bus& numbers = m_buses[bus];
    numbers.used.set(1); // the root hub's
    int devnum = numbers.next;
    while (devnum < 128 && numbers.used.test(size_t(devnum)))
        ++devnum;
    if (devnum >= 128) {
        devnum = 1;
        while (devnum < 128 && numbers.used.test(size_t(devnum)))
            ++devnum;
    }
    if (devnum >= 128)
        qFatal("emulated machine: no device number left on bus %d", bus);
    // `next` moves on even if the number is freed at once, so a device that is replugged gets a
    // new number, as on a real bus. After 127 the search starts at 1 and steps over the root hub.
    numbers.next = devnum >= 127 ? 1 : devnum + 1;
    numbers.used.set(size_t(devnum));
    return devnum;
}

// With 0, 1 and 3 taken this gives 2. Unlike device numbers, a freed video number is reused at
// once. The caller holds m_mutex.
int Machine::takeVideoNumber()
{
    int number = 0;
    while (m_videoNumbers.contains(number))
        ++number;
    m_videoNumbers.insert(number);
    return number;
}

void Machine::setNextDeviceNumber(int bus, int devnum)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // This is only where the next search starts: a number in use is stepped over.
    m_buses[bus].next = devnum;
}

// Works on its own copy of the spec and replaces the numbers and node names in it by those handed
// out. The device returned carries that completed spec, which unplug and the late-node calls
// depend on.
PluggedDevice Machine::plug(UsbDeviceSpec spec)
{
    PluggedDevice device;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        spec.devnum = takeDeviceNumber(spec.bus);
        for (UsbInterfaceSpec& iface : spec.interfaces) {
            // Only the count of names matters: a second camera that also asks for video0 and
            // video1 gets video2 and video3 while the first is plugged.
            for (QString& node : iface.videoNodes)
                node = QStringLiteral("video%1").arg(takeVideoNumber());
            if (iface.interfaceClass != 0x03)
                continue;
            HidInterfaceSpec hid;
            hid.reportDescriptor = iface.hidReportDescriptor();
            // The pages are read back from the descriptor bytes, so interfaceOnPage agrees with
            // what a reader of the descriptor finds.
            hid.usagePages = topLevelPages(hid.reportDescriptor);
            hid.vendorId = spec.vendorId;
            hid.productId = spec.productId;
            hid.releaseNumber = spec.bcdDevice;
            hid.serialNumber = spec.serialNumber;
            hid.manufacturer = spec.manufacturer;
            hid.product = spec.product;
            hid.interfaceNumber = iface.number;
            // A node named in the device description is the one the kernel hands out (it gives a
            // freed number to the next device); else the bus picks the next.
            const QString node = iface.hidrawNodes.isEmpty() ? QString() : QStringLiteral("/dev/") + iface.hidrawNodes.first();
            std::shared_ptr<HidInterface> added = HidBus::instance().add(hid, node);
            // With late access the node exists but refuses to open until grantHidrawAccess, as
            // before udev has set its permissions.
            added->setRefuseOpen(spec.lateHidrawAccess);
            // The name the bus chose goes back into the spec before the fixture reads it, so sysfs
            // and the HID bus name the same node: "/dev/hidraw3" becomes "hidraw3".
            iface.hidrawNodes = QStringList{added->path().section(QLatin1Char('/'), -1)};
            device.hid.append(added);
        }
        device.folder = m_sysfs.addDevice(spec);
        device.locationId = plainLocationId(spec.bus, spec.devpath);
        // Location "01170000" with 7c1a:407b gives "0x11700007c1a407b": the location loses its
        // leading zero, the ids keep theirs.
        device.uvcPath = QStringLiteral("0x") + withoutLeadingZeros(device.locationId)
                         + QStringLiteral("%1%2").arg(spec.vendorId, 4, 16, QLatin1Char('0')).arg(spec.productId, 4, 16, QLatin1Char('0'));
        device.spec = spec;
        // Counting starts at 1 and no number is used twice, so a default PluggedDevice, with
        // attachment 0, never counts as plugged.
        device.attachment = ++m_lastAttachment;
        m_plugged[device.attachment] = device;
    }
    // Raised last and without the lock: whoever reacts finds the folder and the nodes in place,
    // and may call the machine from another thread without waiting on this one.
    libusb::deviceArrived(hotplugDevice(spec));
    if (m_observer)
        m_observer(device, true);
    return device;
}

// Replugging the same spec makes a new attachment, so a copy from the earlier plug stays
// unplugged.
bool Machine::isPlugged(const PluggedDevice& device) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_plugged.count(device.attachment) > 0;
}

void Machine::addVideoNodes(const PluggedDevice& device)
{
    // The lock spans the check and the write; otherwise an unplug on the timer thread could remove
    // the folder in between.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_plugged.count(device.attachment))
        m_sysfs.addVideoNodes(device.spec);
}

void Machine::addHidrawNodes(const PluggedDevice& device)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_plugged.count(device.attachment))
        m_sysfs.addHidrawNodes(device.spec);
}

void Machine::grantHidrawAccess(const PluggedDevice& device)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_plugged.count(device.attachment))
        return;
    // The interfaces are shared pointers, so this reaches the very objects plug put on the bus,
    // through any copy of the device.
    for (const std::shared_ptr<HidInterface>& iface : device.hid)
        iface->setRefuseOpen(false);
}

void Machine::unplug(const PluggedDevice& device)
{
    // Holds copies, because the entries in m_plugged are erased before the events are sent.
    QList<PluggedDevice> leaving;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_plugged.count(device.attachment))
            return;
        // The closing dot keeps siblings out: "1.2." matches "1.2.4" but not "1.20".
        const QString below = device.spec.devpath + QLatin1Char('.');
        for (const auto& [attachment, plugged] : m_plugged) {
            if (plugged.spec.bus == device.spec.bus && plugged.spec.devpath.startsWith(below))
                leaving.append(plugged);
        }
        // As the kernel disconnects a hub: port by port, each child's own
        // children before the child; the hub itself last.
        std::sort(leaving.begin(), leaving.end(), [](const PluggedDevice& a, const PluggedDevice& b) {
            // Ports are compared as numbers, since as text "10" would sort before "2". Behind hub
            // "1", the devices 1.10, 1.2 and 1.2.1 leave as 1.2.1, 1.2, 1.10.
            const QStringList first = a.spec.devpath.split(QLatin1Char('.'));
            const QStringList second = b.spec.devpath.split(QLatin1Char('.'));
            for (qsizetype index = 0; index < std::min(first.size(), second.size()); ++index) {
                if (first.at(index) != second.at(index))
                    return first.at(index).toInt() < second.at(index).toInt();
            }
            return first.size() > second.size(); // below it: first
        });
        leaving.append(m_plugged.at(device.attachment));
        for (const PluggedDevice& gone : std::as_const(leaving)) {
            for (const std::shared_ptr<HidInterface>& iface : gone.hid)
                HidBus::instance().remove(iface->path());
            m_sysfs.removeDevice(gone.spec);
            m_plugged.erase(gone.attachment);
            // The number is free again, but `next` is not moved back, so it comes round only after
            // a wrap.
            m_buses[gone.spec.bus].used.reset(size_t(gone.spec.devnum));
            for (const UsbInterfaceSpec& iface : gone.spec.interfaces) {
                // These are the names plug handed out, not those first asked for; mid(5) drops
                // "video", so "video12" frees 12.
                for (const QString& node : iface.videoNodes)
                    m_videoNumbers.remove(node.mid(5).toInt());
            }
        }
    }
    // Outside the machine's lock: a responder still answering may reach the machine.
    for (const PluggedDevice& gone : std::as_const(leaving)) {
        for (const std::shared_ptr<HidInterface>& iface : gone.hid)
            iface->settle();
    }
    // Events start only when the whole branch is off sysfs and the HID bus and its interfaces have
    // settled. They keep the order of removal, children before their hub.
    for (const PluggedDevice& gone : std::as_const(leaving)) {
        libusb::deviceLeft(hotplugDevice(gone.spec));
        if (m_observer)
            m_observer(gone, false);
    }
}

void Machine::setObserver(Observer observer)
{
    // Stored without the mutex, and plug and unplug read it without the mutex too, so it must not
    // change while devices come and go on another thread.
    m_observer = std::move(observer);
}

// The two-byte fields of the functional descriptor are low byte first: ff 00 is 255 and 00 10 is
// 4096.
UsbDeviceSpec dfuModeSpec(ushort vendorId, ushort productId, const QString& devpath)
{
    UsbDeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.devpath = devpath;
    spec.deviceClass = 0x00;
    spec.deviceSubClass = 0x00;
    spec.product = QStringLiteral("USB download gadget");
    UsbInterfaceSpec dfu;
    dfu.number = 0;
    dfu.interfaceClass = 0xFE;
    dfu.interfaceSubClass = 0x01;
    dfu.interfaceProtocol = 0x02;
    // DFU functional descriptor: length 9, type 0x21, attributes 0x07 (can
    // download, can upload, manifestation tolerant), detach time-out 255 ms,
    // transfer size 4096, DFU 1.1.
    dfu.classDescriptors = QByteArray::fromHex("092107ff0000100101");
    spec.interfaces = {dfu};
    return spec;
}

UsbDeviceSpec cameraSpec(ushort vendorId, ushort productId, const QString& devpath, int processingUnitId)
{
    UsbDeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.devpath = devpath;
    spec.product = QStringLiteral("Emulated Camera");
    spec.manufacturer = QStringLiteral("Emulated");
    spec.serialNumber = QStringLiteral("CAM0001");
    // At 5000 or more, interfaceRecord reports speed code 0.
    spec.speed = QStringLiteral("5000");

    UsbInterfaceSpec videoControl;
    videoControl.number = 0;
    videoControl.interfaceClass = 0x0E;
    videoControl.interfaceSubClass = 0x01;
    // The chain a video driver binds to: camera terminal 1, the processing unit, output terminal 7.
    videoControl.classDescriptors = videoControlHeader(
        {cameraTerminal(1), processingUnit(processingUnitId), outputTerminal(7, processingUnitId)});
    videoControl.videoNodes = {QStringLiteral("video0"), QStringLiteral("video1")};

    UsbInterfaceSpec videoStreaming;
    videoStreaming.number = 1;
    videoStreaming.interfaceClass = 0x0E;
    videoStreaming.interfaceSubClass = 0x02;

    // Numbers 2 and 3 are left out, which gives a variant with a microphone room for its audio
    // interfaces.
    UsbInterfaceSpec command;
    command.number = 4;
    UsbInterfaceSpec auxiliary;
    auxiliary.number = 5;
    auxiliary.hidUsagePages = {0xFF01};

    // Other builders rely on this order: they rewrite the video control at index 0, the command
    // interface at index 2, or remove the last one. Keep the positions when adding an interface.
    spec.interfaces = {videoControl, videoStreaming, command, auxiliary};
    return spec;
}

namespace {

// One of the other makers' devices on the crowded machine, by its index.
UsbDeviceSpec peripheralSpec(int index, int bus, const QString& devpath)
{
    // The index sets both ids and, by its remainder modulo 7, the kind. Index 9 is a flash disk (9
    // % 7 = 2) with ids 0409:c009 and serial FD000009. The values set before the switch hold
    // unless a case replaces them.
    UsbDeviceSpec spec;
    spec.bus = bus;
    spec.devpath = devpath;
    spec.vendorId = static_cast<ushort>(0x0400 + index);
    spec.productId = static_cast<ushort>(0xc000 + index);
    spec.deviceClass = 0x00;
    spec.deviceSubClass = 0x00;
    spec.speed = QStringLiteral("12");
    spec.maxPowerMa = 100;
    const auto iface = [](int number, int interfaceClass, int subClass) {
        UsbInterfaceSpec result;
        result.number = number;
        result.interfaceClass = interfaceClass;
        result.interfaceSubClass = subClass;
        result.hidUsagePages = {0x0001};
        return result;
    };
    switch (index % 7) {
    case 0:
        spec.product = QStringLiteral("USB Keyboard");
        spec.interfaces = {iface(0, 0x03, 1), iface(1, 0x03, 0)};
        break;
    case 1:
        spec.product = QStringLiteral("Optical Mouse");
        spec.speed = QStringLiteral("1.5");
        spec.interfaces = {iface(0, 0x03, 1)};
        break;
    case 2:
        spec.product = QStringLiteral("Flash Disk");
        spec.serialNumber = QStringLiteral("FD%1").arg(index, 6, 10, QLatin1Char('0'));
        spec.speed = bus % 2 == 0 ? QStringLiteral("5000") : QStringLiteral("480");
        spec.interfaces = {iface(0, 0x08, 6)};
        break;
    case 3:
        spec.product = QStringLiteral("Headset");
        spec.manufacturer = QStringLiteral("Audio Maker");
        spec.interfaces = {iface(0, 0x01, 1), iface(1, 0x01, 2), iface(2, 0x01, 2), iface(3, 0x03, 0)};
        break;
    case 4:
        spec.product = QStringLiteral("HD Webcam");
        spec.speed = QStringLiteral("480");
        spec.deviceClass = 0xEF;
        spec.interfaces = {iface(0, 0x0E, 1), iface(1, 0x0E, 2), iface(2, 0x01, 1), iface(3, 0x01, 2)};
        break;
    case 5:
        spec.product = QStringLiteral("Serial Adapter");
        spec.deviceClass = 0xFF;
        spec.interfaces = {iface(0, 0xFF, 0)};
        break;
    default:
        spec.product = QStringLiteral("Bluetooth Radio");
        spec.deviceClass = 0xE0;
        spec.interfaces = {iface(0, 0xE0, 1), iface(1, 0xE0, 1)};
        break;
    }
    return spec;
}

} // namespace

QList<PluggedDevice> plugCrowdedMachine(Machine& machine)
{
    // The total counts the four root hubs, which are not plugged, so plugging stops at 96 devices:
    // 11 hubs, 4 of the maker's devices, the dock, the one with hostile strings and 79
    // peripherals.
    constexpr int kDevices = 100;
    constexpr int kBuses = 4;
    QList<PluggedDevice> plugged;
    QMap<QString, int> portCounts; // hub "bus-devpath" ("1-0" for a root hub): its number of ports
    QSet<QString> used;            // "bus-devpath" of every device plugged
    const auto key = [](int bus, const QString& devpath) { return QStringLiteral("%1-%2").arg(bus).arg(devpath); };
    const auto plug = [&](const UsbDeviceSpec& spec) {
        plugged.append(machine.plug(spec));
        used.insert(key(spec.bus, spec.devpath));
    };
    // Even buses are the USB 3 ones, with 8 root ports; the hub and flash disk speeds follow the
    // same rule.
    for (int bus = 1; bus <= kBuses; ++bus)
        portCounts.insert(key(bus, QStringLiteral("0")), bus % 2 == 0 ? 8 : 16);

    // Each hub comes after the one it hangs on, so a chain is plugged from the root outwards.
    const QList<QPair<int, QString>> hubs{
        {1, QStringLiteral("1")},       {1, QStringLiteral("1.7")}, {1, QStringLiteral("1.7.7")},
        {1, QStringLiteral("1.7.7.7")}, {1, QStringLiteral("1.7.7.7.7")}, {2, QStringLiteral("1")},
        {2, QStringLiteral("1.4")},     {3, QStringLiteral("2")},   {3, QStringLiteral("2.3")},
        {4, QStringLiteral("1")},       {4, QStringLiteral("3")},
    };
    for (const auto& [bus, devpath] : hubs) {
        UsbDeviceSpec hub = hubSpec(bus, devpath);
        if (bus % 2 == 0) {
            hub.productId = 0x0620;
            hub.product = QStringLiteral("USB3.2 Hub");
            hub.speed = QStringLiteral("5000");
        }
        plug(hub);
        portCounts.insert(key(bus, devpath), 7);
    }

    int videoNode = 0;
    const auto maker = [&videoNode](ushort productId, int bus, const QString& devpath) {
        UsbDeviceSpec spec = cameraSpec(0x7c1a, productId, devpath);
        spec.bus = bus;
        // plug replaces these names by the lowest free numbers; only their count, two per camera,
        // carries over.
        spec.interfaces[0].videoNodes = {QStringLiteral("video%1").arg(videoNode), QStringLiteral("video%1").arg(videoNode + 1)};
        videoNode += 2;
        return spec;
    };
    plug(maker(0x4074, 1, QStringLiteral("1.1")));
    plug(maker(0x407b, 2, QStringLiteral("1.1")));
    plug(maker(0x4079, 3, QStringLiteral("2.2")));
    UsbDeviceSpec audio;
    audio.bus = 3;
    audio.devpath = QStringLiteral("2.1");
    audio.vendorId = 0x7c1a;
    audio.productId = 0x406a;
    audio.product = QStringLiteral("Emulated Bar Audio");
    audio.manufacturer = QStringLiteral("Emulated");
    audio.serialNumber = QStringLiteral("BAR0001");
    UsbInterfaceSpec control;
    control.interfaceClass = 0x01;
    control.interfaceSubClass = 0x01;
    UsbInterfaceSpec streaming = control;
    streaming.number = 1;
    streaming.interfaceSubClass = 0x02;
    UsbInterfaceSpec command;
    command.number = 3;
    audio.interfaces = {control, streaming, command};
    plug(audio);
    plug(dockSpec(4, QStringLiteral("1.2")));
    plug(hostileStringsSpec(2, QStringLiteral("1.4.1")));

    // The other ports in turn, root port 16 of bus 1 first.
    QStringList freePorts{key(1, QStringLiteral("16"))};
    // The map is sorted by key, so the result is the same on each run and bus 1 fills first. Buses
    // 1 and 2 have 45 and 18 ports free, and the last 16 peripherals go to bus 3.
    for (auto hub = portCounts.cbegin(); hub != portCounts.cend(); ++hub) {
        const QString devpath = hub.key().section(QLatin1Char('-'), 1);
        for (int port = 1; port <= hub.value(); ++port) {
            const QString child = devpath == QLatin1String("0") ? QString::number(port)
                                                                : QStringLiteral("%1.%2").arg(devpath).arg(port);
            freePorts.append(hub.key().section(QLatin1Char('-'), 0, 0) + QLatin1Char('-') + child);
        }
    }
    int index = 0;
    for (const QString& port : std::as_const(freePorts)) {
        if (plugged.size() + kBuses >= kDevices)
            break;
        // Also skips root port 16 of bus 1 when the walk over the root hub lists it a second time.
        if (used.contains(port))
            continue;
        plug(peripheralSpec(index++, port.section(QLatin1Char('-'), 0, 0).toInt(), port.section(QLatin1Char('-'), 1)));
    }
    return plugged;
}

UsbDeviceSpec cameraSpecOnOneHidNode(ushort vendorId, ushort productId, const QString& devpath, bool reportIds)
{
    UsbDeviceSpec spec = cameraSpec(vendorId, productId, devpath);
    HidCollection command{0xFF00, 0x01, {}, {HidCollection{0xFF00, 0x02, {}, {}}}};
    HidCollection thumbnails{0xFF01, 0x01, {}, {}};
    if (reportIds) {
        command.reportIds = {0x01};
        thumbnails.reportIds = {0x02};
    }
    // Index 2 is the command interface. It takes over both collections, and the auxiliary
    // interface, last in the list, goes. interfaceOnPage then gives the same interface for 0xFF00
    // and 0xFF01.
    spec.interfaces[2].hidCollections = {command, thumbnails};
    spec.interfaces.removeLast();
    return spec;
}

} // namespace emu
