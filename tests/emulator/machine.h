// A machine with emulated USB devices: a temporary sysfs tree and the emulated
// HID bus. Plugging a device writes its folders and adds its HID interfaces to
// the bus; unplugging removes both.
#pragma once

#include "hidbus.h"
#include "sysfsfixture.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace emu {

struct PluggedDevice
{
    UsbDeviceSpec spec;
    QString folder;                                 // the device's sysfs folder
    QList<std::shared_ptr<HidInterface>> hid;       // one per HID interface, in interface order
    QString locationId;                             // eight hex digits
    QString uvcPath;                                // "0x<location>vvvvpppp"

    // The id discovery gives the device: "vvvv:pppp-<location>".
    QString deviceId() const;
    // The HID interface with a collection on `usagePage`; null when there is none.
    std::shared_ptr<HidInterface> interfaceOnPage(ushort usagePage) const;
    // The record discovery writes for the device's interface at `path`.
    QJsonObject interfaceRecord(const QString& path, int entryId) const;
};

class Machine
{
public:
    Machine();  // resets the HID bus
    ~Machine(); // unplugs everything

    QString sysfsRoot() const;
    SysfsFixture& sysfs() { return m_sysfs; }

    // Plugs a device in. Every interface of class 3 gets a hidraw node and an
    // interface on the HID bus with the interface's collections, all of them
    // on that one node.
    PluggedDevice plug(UsbDeviceSpec spec);
    // The video driver of a device plugged with `lateVideoNodes` binds now.
    void addVideoNodes(const PluggedDevice& device);
    void unplug(const PluggedDevice& device);

private:
    QTemporaryDir m_dir;
    SysfsFixture m_sysfs;
};

// A camera with a video-control interface 0 (camera terminal 1, processing
// unit `processingUnitId`), a capture node and HID interfaces on pages 0xFF00
// and 0xFF01.
UsbDeviceSpec cameraSpec(ushort vendorId, ushort productId, const QString& devpath, int processingUnitId = 2);

// The same camera with its command collection (0xFF00, with a logical
// collection nested in it) and its thumbnail collection (0xFF01) on one HID
// interface, one hidraw node and one stream; with `reportIds`, the command
// reports carry id 1 and the thumbnail reports id 2.
UsbDeviceSpec cameraSpecOnOneHidNode(ushort vendorId, ushort productId, const QString& devpath, bool reportIds);

} // namespace emu
