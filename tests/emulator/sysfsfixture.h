// Writes USB device folders into a sysfs tree of a test's own, laid out as the
// kernel lays them out: devices/usbB/<dev>/<dev>:1.<if>/..., with links under
// bus/usb/devices, hidraw and video4linux class devices and a descriptors file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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
    // Top-level collections of a HID interface (class 3) on the emulated bus.
    QList<ushort> hidUsagePages{0xFF00};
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
    QString manufacturer;
    QString product;
    QString serialNumber; // no attribute when empty
    QString speed = QStringLiteral("480"); // no attribute when empty
    int maxPowerMa = 500;
    QList<UsbInterfaceSpec> interfaces;

    QString name() const; // "1-1.4.2"
};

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

class SysfsFixture
{
public:
    explicit SysfsFixture(const QString& root);

    QString root() const { return m_root; }
    // Writes the device's folders; returns the device folder.
    QString addDevice(const UsbDeviceSpec& spec);
    void removeDevice(const UsbDeviceSpec& spec);
    QString deviceFolder(const UsbDeviceSpec& spec) const;

    // Makes bus/usb/devices a folder that cannot be listed (for root too), or
    // gives it back.
    void setDeviceListReadable(bool readable);

private:
    QString m_root;
};

} // namespace emu
