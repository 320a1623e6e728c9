#include "machine.h"

#include "libusb/emulatedlibusb.h"

#include <QStringList>

namespace emu {

namespace {

// The location id as the USB registry writes it: bus in the top byte, then one
// port per nibble. Only for paths that fit; tests of other paths spell out ids.
QString plainLocationId(int bus, const QString& devpath)
{
    quint32 id = static_cast<quint32>(bus) << 24;
    const QStringList ports = devpath.split(QLatin1Char('.'));
    for (int level = 0; level < ports.size(); ++level)
        id |= static_cast<quint32>(ports.at(level).toInt()) << (20 - 4 * level);
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
}

libusb::UsbDevice hotplugDevice(const UsbDeviceSpec& spec)
{
    return libusb::UsbDevice{spec.bus, spec.devnum, spec.vendorId, spec.productId, spec.deviceClass};
}

QString withoutLeadingZeros(QString text)
{
    while (text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return text;
}

} // namespace

QString PluggedDevice::deviceId() const
{
    return QStringLiteral("%1:%2-%3")
        .arg(spec.vendorId, 4, 16, QLatin1Char('0'))
        .arg(spec.productId, 4, 16, QLatin1Char('0'))
        .arg(locationId);
}

std::shared_ptr<HidInterface> PluggedDevice::interfaceOnPage(ushort usagePage) const
{
    for (const std::shared_ptr<HidInterface>& iface : hid) {
        if (iface->spec().usagePages.contains(usagePage))
            return iface;
    }
    return nullptr;
}

QJsonObject PluggedDevice::interfaceRecord(const QString& path, int entryId) const
{
    // USB 3.x reports speed code 0, anything slower 1.
    const int usbSpeed = spec.speed.toDouble() >= 5000 ? 0 : 1;
    return QJsonObject{
        {QStringLiteral("path"), path},
        {QStringLiteral("entry_id"), QString::number(entryId)},
        {QStringLiteral("location_id"), locationId},
        {QStringLiteral("device_id"), deviceId()},
        {QStringLiteral("vid"), spec.vendorId},
        {QStringLiteral("pid"), spec.productId},
        {QStringLiteral("name"), spec.product},
        {QStringLiteral("serial_number"), spec.serialNumber},
        {QStringLiteral("usb_speed"), usbSpeed},
    };
}

Machine::Machine()
    : m_sysfs(m_dir.path())
{
    HidBus::instance().reset();
    libusb::reset();
}

Machine::~Machine()
{
    HidBus::instance().reset();
    libusb::reset();
}

QString Machine::sysfsRoot() const
{
    return m_dir.path();
}

PluggedDevice Machine::plug(UsbDeviceSpec spec)
{
    // Device numbers 2 to 127 in turn (1 is the root hub's), as the kernel hands them out.
    {
        std::lock_guard<std::mutex> lock(m_devnumMutex);
        int& devnum = m_lastDevnum[spec.bus];
        devnum = devnum < 2 || devnum >= 127 ? 2 : devnum + 1;
        spec.devnum = devnum;
    }
    PluggedDevice device;
    for (UsbInterfaceSpec& iface : spec.interfaces) {
        if (iface.interfaceClass != 0x03)
            continue;
        HidInterfaceSpec hid;
        hid.reportDescriptor = iface.hidReportDescriptor();
        hid.usagePages = topLevelPages(hid.reportDescriptor);
        hid.vendorId = spec.vendorId;
        hid.productId = spec.productId;
        hid.releaseNumber = spec.bcdDevice;
        hid.serialNumber = spec.serialNumber;
        hid.manufacturer = spec.manufacturer;
        hid.product = spec.product;
        hid.interfaceNumber = iface.number;
        std::shared_ptr<HidInterface> added = HidBus::instance().add(hid);
        iface.hidrawNodes = QStringList{added->path().section(QLatin1Char('/'), -1)};
        device.hid.append(added);
    }
    device.folder = m_sysfs.addDevice(spec);
    device.locationId = plainLocationId(spec.bus, spec.devpath);
    device.uvcPath = QStringLiteral("0x") + withoutLeadingZeros(device.locationId)
                     + QStringLiteral("%1%2").arg(spec.vendorId, 4, 16, QLatin1Char('0')).arg(spec.productId, 4, 16, QLatin1Char('0'));
    device.spec = spec;
    libusb::deviceArrived(hotplugDevice(spec));
    return device;
}

void Machine::addVideoNodes(const PluggedDevice& device)
{
    m_sysfs.addVideoNodes(device.spec);
}

void Machine::addHidrawNodes(const PluggedDevice& device)
{
    m_sysfs.addHidrawNodes(device.spec);
}

void Machine::unplug(const PluggedDevice& device)
{
    for (const std::shared_ptr<HidInterface>& iface : device.hid)
        HidBus::instance().remove(iface->path());
    m_sysfs.removeDevice(device.spec);
    libusb::deviceLeft(hotplugDevice(device.spec));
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
    spec.speed = QStringLiteral("5000");

    UsbInterfaceSpec videoControl;
    videoControl.number = 0;
    videoControl.interfaceClass = 0x0E;
    videoControl.interfaceSubClass = 0x01;
    videoControl.classDescriptors = videoControlHeader({cameraTerminal(1), processingUnit(processingUnitId)});
    videoControl.videoNodes = {QStringLiteral("video0"), QStringLiteral("video1")};

    UsbInterfaceSpec videoStreaming;
    videoStreaming.number = 1;
    videoStreaming.interfaceClass = 0x0E;
    videoStreaming.interfaceSubClass = 0x02;

    UsbInterfaceSpec command;
    command.number = 4;
    UsbInterfaceSpec auxiliary;
    auxiliary.number = 5;
    auxiliary.hidUsagePages = {0xFF01};

    spec.interfaces = {videoControl, videoStreaming, command, auxiliary};
    return spec;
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
    spec.interfaces[2].hidCollections = {command, thumbnails};
    spec.interfaces.removeLast();
    return spec;
}

} // namespace emu
