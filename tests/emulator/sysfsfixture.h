// Writes USB device folders into a sysfs tree of a test's own, laid out as the
// kernel lays them out:
//
//   devices/pci0000:00/0000:00:14.0/usb3/                 root hub (serial: the controller's PCI address)
//   devices/pci0000:00/0000:00:14.0/usb3/3-1/             an external hub
//   devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/       a device behind it
//   .../3-1.4/3-1.4:1.3/0003:VVVV:PPPP.NNNN/hidraw/hidrawN  a HID interface's node
//   .../3-1.4/3-1.4:1.0/video4linux/videoN                 a camera's video nodes
//   bus/usb/devices/{usb3,3-1,3-1.4,3-1.4:1.3,...}         links into that tree
//   class/hidraw/hidrawN, class/video4linux/videoN         links to the class devices
//
// and the links that lead back up and round the tree, as the kernel keeps them:
//   <dev>/subsystem -> bus/usb, whose devices/ links lead back down
//   <dev>/driver -> bus/usb/drivers/usb, which links every bound device again
//   <dev>/port -> <hub>/<hub>:1.0/<hub>-portN, whose device link leads back to <dev>
//   (root hub ports: usb3/3-0:1.0/usb3-port1)
//
// Plugging a device writes the root hub and the hubs on its path first, when
// they are not there yet; unplugging it leaves them. A device's folder is a
// new one at every plug, never one of a device gone (sysfs numbers its
// folders' inodes afresh): an unplugged device's folder moves out of the tree
// instead of being deleted, so that its inode is not handed out again.
#pragma once

#include "hiddescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace emu {

struct UsbInterfaceSpec
{
    int number = 0;
    int interfaceClass = 0x03;
    int interfaceSubClass = 0;
    int interfaceProtocol = 0;
    int alternateSetting = 0;
    // Class-specific descriptors that follow the interface descriptor in the
    // device's descriptors file (a video-control header and its units, say).
    QByteArray classDescriptors;
    // Class devices written below the interface: "hidraw3", "video0"; a video
    // node's index follows its position in this list.
    QStringList hidrawNodes;
    QStringList videoNodes;
    // Top-level collections of a HID interface (class 3), one application
    // collection per page without report ids...
    QList<ushort> hidUsagePages{0xFF00};
    // ...unless these are given: collections with report ids or nested ones.
    // All collections of one interface share its one hidraw node and stream.
    QList<HidCollection> hidCollections;

    // The interface's HID report descriptor, from the collections or the pages.
    QByteArray hidReportDescriptor() const;
};

struct UsbDeviceSpec
{
    int bus = 1;
    QString devpath = QStringLiteral("1"); // ports from the root, "1.4.2"
    int devnum = 2;
    ushort vendorId = 0;
    ushort productId = 0;
    ushort bcdDevice = 0x0100;
    int deviceClass = 0xEF;
    int deviceSubClass = 0x02;
    QString manufacturer; // no attribute when empty
    QString product;      // no attribute when empty
    QString serialNumber; // no attribute when empty (a camera in its boot loader, say)
    QString speed = QStringLiteral("480"); // no attribute when empty
    int maxPowerMa = 500;
    // Device attributes not written ("idVendor", "busnum", "descriptors" ...):
    // a device whose reads fail, or half gone.
    QStringList missingAttributes;
    QList<UsbInterfaceSpec> interfaces;
    // The video driver binds late: the video nodes are written only by
    // SysfsFixture::addVideoNodes, some time after the USB device.
    bool lateVideoNodes = false;
    // The HID driver binds late: the hidraw nodes are written only by
    // SysfsFixture::addHidrawNodes.
    bool lateHidrawNodes = false;
    // udev gives the user access late: the hidraw nodes are there (the
    // kernel's, root's alone) but refuse opens until Machine::grantHidrawAccess.
    bool lateHidrawAccess = false;

    QString name() const; // "1-1.4.2"; "usb1" for the root hub (devpath "0")
};

// The root hub of a bus, as the xHCI driver presents it: vendor 1d6b, the
// controller's PCI address as serial; odd buses are USB 2, even ones USB 3
// of the same controller.
UsbDeviceSpec rootHubSpec(int bus);
// An external USB 2 hub with a product and manufacturer but no serial.
UsbDeviceSpec hubSpec(int bus, const QString& devpath);
// The PCI address of the controller of a bus ("0000:00:14.0").
QString controllerAddress(int bus);
// A docking station's composite function with twelve interfaces, numbered 0
// to 11: vendor-specific ones, audio control at 2, HID at 10, video control at
// 11. Its folders sort "1.10" and "1.11" before "1.2".
UsbDeviceSpec dockSpec(int bus, const QString& devpath);
// A device whose strings carry markup, terminal escape sequences, line breaks
// and other control characters (C0, DEL, C1), as a device may report them.
UsbDeviceSpec hostileStringsSpec(int bus, const QString& devpath);

// The device descriptor and one configuration with the device's interfaces, as
// the kernel's descriptors attribute holds them.
QByteArray usbDescriptors(const UsbDeviceSpec& spec);

// A video-control header with the given units (each a whole descriptor),
// wTotalLength covering them all.
QByteArray videoControlHeader(const QList<QByteArray>& units);
// A camera input terminal descriptor (wTerminalType 0x0201).
QByteArray cameraTerminal(int terminalId);
// A processing unit descriptor with a bControlSize of `controlSize` bytes.
QByteArray processingUnit(int unitId, int controlSize = 2);
// A streaming output terminal descriptor (wTerminalType 0x0101) fed by `sourceId`.
QByteArray outputTerminal(int terminalId, int sourceId);

class SysfsFixture
{
public:
    explicit SysfsFixture(const QString& root);

    QString root() const { return m_root; }
    // Writes the device's folders (and its root hub and hubs when missing);
    // returns the device folder.
    QString addDevice(const UsbDeviceSpec& spec);
    // Writes the video nodes of a device plugged with `lateVideoNodes`.
    void addVideoNodes(const UsbDeviceSpec& spec);
    // Writes the hidraw nodes of a device plugged with `lateHidrawNodes`.
    void addHidrawNodes(const UsbDeviceSpec& spec);
    // Removes the device's folders and links; its hubs stay.
    void removeDevice(const UsbDeviceSpec& spec);
    QString deviceFolder(const UsbDeviceSpec& spec) const;

    // Makes bus/usb/devices a folder that cannot be listed (for root too), or
    // gives it back.
    void setDeviceListReadable(bool readable);
    // Where the hubs written on a device's way get their device numbers
    // (the bus in, the number out); by default 90, 91 and so on.
    void setDeviceNumberSource(std::function<int(int bus)> source);

private:
    void ensureParents(const UsbDeviceSpec& spec);
    void writeDevice(const QString& folder, const UsbDeviceSpec& spec);
    void writeVideoNodes(const QString& folder, const UsbDeviceSpec& spec);
    void writeHidrawNodes(const QString& folder, const UsbDeviceSpec& spec);
    QString busFolder(int bus) const;
    QString driverFolder(const QString& driver) const;
    void bindDriver(const QString& driver, const QString& folder);
    void linkPort(const QString& folder, const UsbDeviceSpec& spec);

    QString m_root;
    int m_nextHubDevnum = 90;
    std::function<int(int bus)> m_deviceNumberSource;
    int m_goneFolders = 0;
};

} // namespace emu
