// A machine with emulated USB devices: a temporary sysfs tree, the emulated
// HID bus and the emulated libusb. Plugging a device writes its folders, adds
// its HID interfaces to the bus and then raises libusb's arrival event;
// unplugging removes both and then raises the departure event.
//
// The machine hands out what the kernel hands out, as the kernel does:
// - device numbers per bus, round-robin from the number after the last one
//   given, skipping the numbers in use and wrapping from 127 to 1 (the root
//   hub holds 1), so that a number just freed is taken again after a wrap;
// - video nodes system-wide, each the lowest free number.
#pragma once

#include "hidbus.h"
#include "sysfsfixture.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace emu {

struct PluggedDevice
{
    UsbDeviceSpec spec;
    QString folder;                                 // the device's sysfs folder
    QList<std::shared_ptr<HidInterface>> hid;       // one per HID interface, in interface order
    QString locationId;                             // eight hex digits
    QString uvcPath;                                // "0x<location>vvvvpppp"
    quint64 attachment = 0;                         // unique to this plug of the machine

    // The id discovery gives the device: "vvvv:pppp-<location>".
    QString deviceId() const;
    // The HID interface with a collection on `usagePage`; null when there is none.
    std::shared_ptr<HidInterface> interfaceOnPage(ushort usagePage) const;
    // The record discovery writes for the device's interface at `path`, in
    // the scan's form: vendor and product ids as four lower-case hexadecimal
    // digits, "serial_number" only when the device has one. A HID interface
    // (a /dev/hidrawN path) carries "location_id"; a video or audio interface
    // (its UVC path) carries `pairingKey` as "pairing_key_0" (the pairing
    // hub's location id, or the scan's random key).
    QJsonObject interfaceRecord(const QString& path, int entryId, const QString& pairingKey = QString()) const;
};

// For the emulated devices that leave and come back: `device` is the
// attachment `current`.
inline bool sameAttachment(const PluggedDevice& device, const PluggedDevice& current)
{
    return device.attachment == current.attachment;
}

// The attachment `current`, now marked as gone, while `attached` says it is
// on the bus; nothing when it is not. Call it under the mutex guarding both.
inline std::optional<PluggedDevice> takeAttachment(bool& attached, const PluggedDevice& current)
{
    if (!attached)
        return std::nullopt;
    attached = false;
    return current;
}

class Machine
{
public:
    Machine();  // resets the HID bus
    ~Machine(); // unplugs everything

    QString sysfsRoot() const;
    SysfsFixture& sysfs() { return m_sysfs; }

    // Plugs a device in. Every interface of class 3 gets a hidraw node (the
    // one its spec names, else the bus's next) and an interface on the HID
    // bus with the interface's collections, all of them on that one node. The
    // device gets its bus's next device number and the lowest free video
    // nodes, as many as its spec names (spec.devnum and the names are ignored).
    PluggedDevice plug(UsbDeviceSpec spec);
    // The video driver of a device plugged with `lateVideoNodes` binds now.
    void addVideoNodes(const PluggedDevice& device);
    // The HID driver of a device plugged with `lateHidrawNodes` binds now. Its
    // interfaces are on the HID bus from the plug on, under the paths they get.
    void addHidrawNodes(const PluggedDevice& device);
    // udev has handled the hidraw nodes of a device plugged with
    // `lateHidrawAccess`: they open from now on.
    void grantHidrawAccess(const PluggedDevice& device);
    // Unplugs a device; a hub takes the devices behind it along as the kernel
    // disconnects them: port by port, a hub's own devices before the hub. A
    // device already gone: nothing.
    // The three calls above do nothing for a device that is gone either: a
    // driver binds only to a device that is there.
    void unplug(const PluggedDevice& device);
    bool isPlugged(const PluggedDevice& device) const;

    // The number the bus hands out next (from 1 to 127), as if so many devices
    // had come and gone.
    void setNextDeviceNumber(int bus, int devnum);

    // Told of every plug (true) and unplug (false) once the machine has made it, on the thread that made it: a
    // device that restarts makes it on the HID bus's timer thread. For a program that puts the emulated devices
    // on a real USB bus. Set it before the first device is plugged.
    using Observer = std::function<void(const PluggedDevice& device, bool plugged)>;
    void setObserver(Observer observer);

private:
    struct Bus
    {
        std::bitset<128> used;
        int next = 2;
    };
    // All under m_mutex.
    int takeDeviceNumber(int bus);
    int takeVideoNumber();

    QTemporaryDir m_dir;
    SysfsFixture m_sysfs;
    // Devices come and go on the HID bus's timer thread too.
    mutable std::recursive_mutex m_mutex;
    std::map<int, Bus> m_buses;
    QSet<int> m_videoNumbers;
    std::map<quint64, PluggedDevice> m_plugged; // by attachment
    quint64 m_lastAttachment = 0;
    Observer m_observer;
};

// A crowded machine of 100 USB devices in all, root hubs and hubs included:
// two controllers with a USB 2 and a USB 3 bus each (16 and 8 root ports),
// eleven hubs, one chain of them five deep, four of the maker's devices
// (cameras 4074, 407b and 4079, audio device 406a), a docking station with
// twelve interfaces, a device with hostile strings, one on root port 16 (a
// hashed location), and keyboards, mice, storage, headsets, webcams of other
// makers, vendor-specific and wireless devices on the other ports. Returns the
// devices plugged, hubs included, root hubs not.
QList<PluggedDevice> plugCrowdedMachine(Machine& machine);

// A camera with a video-control interface 0 (camera terminal 1, processing
// unit `processingUnitId`, output terminal 7), a capture node and HID
// interfaces on pages 0xFF00 and 0xFF01.
UsbDeviceSpec cameraSpec(ushort vendorId, ushort productId, const QString& devpath, int processingUnitId = 2);

// The same camera with its command collection (0xFF00, with a logical
// collection nested in it) and its thumbnail collection (0xFF01) on one HID
// interface, one hidraw node and one stream; with `reportIds`, the command
// reports carry id 1 and the thumbnail reports id 2.
UsbDeviceSpec cameraSpecOnOneHidNode(ushort vendorId, ushort productId, const QString& devpath, bool reportIds);

// A device in DFU mode (a bar's bootloader): no device class, one DFU
// interface in DFU mode (class FE, subclass 01, protocol 02) with its
// functional descriptor, the product "USB download gadget".
UsbDeviceSpec dfuModeSpec(ushort vendorId, ushort productId, const QString& devpath);

} // namespace emu
