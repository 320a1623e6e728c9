/*
 * Builds and edits a mock sysfs tree for USB devices on disk, from plain specs that say what each
 * device reports. Adding a device first writes the root hub and hubs on its path, then its folder,
 * attributes, descriptors, interfaces and links, and lastly its hidraw and video nodes unless the
 * spec holds them back. Folder paths are recomputed from bus and devpath at each call, so later
 * calls need the same spec that was plugged. State kept between calls is small: the root path, the
 * hub number counter or its replacement, and a count of removed folders. Failures to open, create,
 * link or move something end the process through qFatal, so a test does not run on with a
 * half-built tree.
 */
#include "sysfsfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace emu {

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("sysfs fixture: cannot write %s", qPrintable(path));
    file.write(content);
}

// The newline is added here, as the kernel ends its text attributes with one, so callers pass bare
// values. An empty value still creates the file, holding only that newline.
void writeAttribute(const QString& folder, const QString& name, const QString& value)
{
    writeFile(folder + QLatin1Char('/') + name, value.toUtf8() + '\n');
}

// Pads with zeros to at least the given digits and gives lower case: hex(0x5e3, 4) is "05e3". A
// longer value is not cut; callers that need upper case convert the result.
QString hex(int value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Low byte first, as USB descriptors store 16-bit fields: 0x0110 becomes 10 01. Bits above the
// sixteenth are dropped.
void appendLittle16(QByteArray& bytes, int value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>((value >> 8) & 0xFF));
}

// Creates missing parents too and succeeds when the folder is already there, so callers can repeat
// it freely.
void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        qFatal("sysfs fixture: cannot create %s", qPrintable(path));
}

void link(const QString& target, const QString& linkPath)
{
    // QFile::link fails when the name is taken, so an earlier link goes first; this is what lets a
    // port's device link be written again at each plug. Removing a link leaves its target alone,
    // and having nothing to remove is not an error.
    QFile::remove(linkPath);
    if (!QFile::link(target, linkPath))
        qFatal("sysfs fixture: cannot link %s", qPrintable(linkPath));
}

// The kernel driver that binds an interface of this class; none for the others.
const char* interfaceDriver(const UsbInterfaceSpec& iface)
{
    switch (iface.interfaceClass) {
    case 0x01: return "snd-usb-audio";
    case 0x03: return "usbhid";
    case 0x08: return "usb-storage";
    case 0x09: return "hub";
    case 0x0E: return "uvcvideo";
    // Null tells writeDevice to leave the interface without a driver link, as for the dock's 0xFF
    // interfaces.
    default: return nullptr;
    }
}

} // namespace

QByteArray UsbInterfaceSpec::hidReportDescriptor() const
{
    // Collections win over pages when both are set. The emu:: prefix is needed because this
    // method's own name hides the free functions it calls.
    return hidCollections.isEmpty() ? emu::hidReportDescriptor(hidUsagePages) : emu::hidReportDescriptor(hidCollections);
}

QString UsbDeviceSpec::name() const
{
    // A devpath of "0" marks the root hub throughout this code. Bus 3 gives "usb3" for it, and
    // "3-1.4" for devpath "1.4".
    if (devpath == QLatin1String("0"))
        return QStringLiteral("usb%1").arg(bus);
    return QStringLiteral("%1-%2").arg(bus).arg(devpath);
}

QString controllerAddress(int bus)
{
    // Two buses share one controller: buses 1 and 2 both give "0000:00:14.0", buses 3 and 4 give
    // "0000:00:15.0". The integer division makes the pairs, so bus numbers have to start at 1.
    return QStringLiteral("0000:00:%1.0").arg(0x14 + (bus - 1) / 2, 2, 16, QLatin1Char('0'));
}

UsbDeviceSpec rootHubSpec(int bus)
{
    const bool superSpeed = bus % 2 == 0;
    UsbDeviceSpec spec;
    spec.bus = bus;
    spec.devpath = QStringLiteral("0");
    spec.devnum = 1;
    spec.vendorId = 0x1d6b;
    spec.productId = superSpeed ? 0x0003 : 0x0002;
    spec.bcdDevice = 0x0601;
    spec.deviceClass = 0x09;
    spec.deviceSubClass = 0x00;
    spec.manufacturer = QStringLiteral("Linux 6.1.0-18-amd64 xhci-hcd");
    spec.product = QStringLiteral("xHCI Host Controller");
    // Both buses of a controller get the same serial, so it does not tell their two root hubs
    // apart.
    spec.serialNumber = controllerAddress(bus);
    spec.speed = superSpeed ? QStringLiteral("5000") : QStringLiteral("480");
    spec.maxPowerMa = 0;
    // The interface keeps its default number 0. linkPort relies on that, since it puts the ports
    // below the hub's interface 0.
    UsbInterfaceSpec hub;
    hub.interfaceClass = 0x09;
    spec.interfaces = {hub};
    return spec;
}

UsbDeviceSpec dockSpec(int bus, const QString& devpath)
{
    UsbDeviceSpec spec;
    spec.bus = bus;
    spec.devpath = devpath;
    spec.vendorId = 0x3d3d;
    spec.productId = 0x0d0c;
    spec.bcdDevice = 0x0311;
    spec.deviceClass = 0xEF;
    spec.manufacturer = QStringLiteral("Dock Maker");
    spec.product = QStringLiteral("USB-C Dock");
    spec.serialNumber = QStringLiteral("DK2201");
    // Interface 10 has a HID class but no hidraw node, and interface 11 no video node; a caller
    // that wants nodes has to add their names to the spec.
    for (int number = 0; number < 12; ++number) {
        UsbInterfaceSpec iface;
        iface.number = number;
        iface.interfaceClass = 0xFF;
        if (number == 2) {
            iface.interfaceClass = 0x01;
            iface.interfaceSubClass = 0x01;
        } else if (number == 10) {
            iface.interfaceClass = 0x03;
            // Replaces the default page rather than adding to it, so the report descriptor has one
            // collection.
            iface.hidUsagePages = {0x000C};
        } else if (number == 11) {
            iface.interfaceClass = 0x0E;
            iface.interfaceSubClass = 0x01;
        }
        spec.interfaces.append(iface);
    }
    return spec;
}

UsbDeviceSpec hostileStringsSpec(int bus, const QString& devpath)
{
    UsbDeviceSpec spec;
    spec.bus = bus;
    spec.devpath = devpath;
    spec.vendorId = 0x0bad;
    spec.productId = 0x0001;
    spec.deviceClass = 0x00;
    spec.product = QStringLiteral("<b>Cam</b>\x1b[2J\x1b]0;owned\x07");
    // The line break ends up inside the attribute, so the manufacturer file holds more than one
    // line.
    spec.manufacturer = QStringLiteral("Line\nBreak\rMaker\x7f");
    spec.serialNumber = QStringLiteral("SN\u009b31m&amp;");
    UsbInterfaceSpec iface;
    iface.interfaceClass = 0x03;
    spec.interfaces = {iface};
    return spec;
}

UsbDeviceSpec hubSpec(int bus, const QString& devpath)
{
    // The device number stays at the struct's default here; ensureParents sets a fresh one before
    // it writes the hub.
    UsbDeviceSpec spec;
    spec.bus = bus;
    spec.devpath = devpath;
    spec.vendorId = 0x05e3;
    spec.productId = 0x0610;
    spec.bcdDevice = 0x9226;
    spec.deviceClass = 0x09;
    // Set explicitly because the struct's default subclass is not zero.
    spec.deviceSubClass = 0x00;
    spec.manufacturer = QStringLiteral("GenesysLogic");
    spec.product = QStringLiteral("USB2.1 Hub");
    spec.maxPowerMa = 100;
    UsbInterfaceSpec hub;
    hub.interfaceClass = 0x09;
    spec.interfaces = {hub};
    return spec;
}

QByteArray usbDescriptors(const UsbDeviceSpec& spec)
{
    QByteArray device;
    // The device descriptor is a fixed 18 bytes; a field added or dropped below would shift all
    // that follows for a parser that steps by the length byte.
    device.append(char(18)).append(char(0x01));
    appendLittle16(device, 0x0200);
    device.append(char(spec.deviceClass)).append(char(spec.deviceSubClass)).append(char(0)).append(char(64));
    appendLittle16(device, spec.vendorId);
    appendLittle16(device, spec.productId);
    appendLittle16(device, spec.bcdDevice);
    // String indexes for manufacturer, product and serial, then the number of configurations.
    // Index 0 means no string, so an empty serial is also absent from the descriptor, while
    // manufacturer and product keep indexes 1 and 2 even when empty.
    device.append(char(1)).append(char(2)).append(char(spec.serialNumber.isEmpty() ? 0 : 3)).append(char(1));

    // The interfaces are built before the configuration descriptor because its total length covers
    // them.
    QByteArray interfaces;
    for (const UsbInterfaceSpec& iface : spec.interfaces) {
        interfaces.append(char(9)).append(char(0x04)).append(char(iface.number)).append(char(iface.alternateSetting));
        // The leading zero is the endpoint count, which is why no endpoint descriptors follow.
        interfaces.append(char(0)).append(char(iface.interfaceClass)).append(char(iface.interfaceSubClass));
        interfaces.append(char(iface.interfaceProtocol)).append(char(0));
        // Class descriptors have to come straight after their own interface, since a parser
        // assigns them to the last interface descriptor it has seen.
        interfaces.append(iface.classDescriptors);
    }
    QByteArray config;
    config.append(char(9)).append(char(0x02));
    // The total includes this 9-byte descriptor itself: one interface without class descriptors
    // gives 9 + 9 = 18, stored as 12 00.
    appendLittle16(config, 9 + interfaces.size());
    config.append(char(spec.interfaces.size())).append(char(1)).append(char(0)).append(char(0x80));
    // The descriptor counts current in units of 2 mA, so 500 mA is stored as 250, whereas the
    // bMaxPower attribute shows the full "500mA".
    config.append(char(spec.maxPowerMa / 2));
    return device + config + interfaces;
}

QByteArray videoControlHeader(const QList<QByteArray>& units)
{
    QByteArray body;
    for (const QByteArray& unit : units)
        body.append(unit);
    // The length is 12 fixed bytes plus one for each streaming interface listed, here one; listing
    // another means raising it.
    constexpr int kHeaderLength = 13;
    QByteArray header;
    header.append(char(kHeaderLength)).append(char(0x24)).append(char(0x01));
    appendLittle16(header, 0x0110);
    // With a camera terminal (18), a processing unit with two control bytes (12) and an output
    // terminal (9), the total is 13 + 39 = 52.
    appendLittle16(header, kHeaderLength + body.size());
    header.append(QByteArray::fromHex("00366e01")); // dwClockFrequency
    header.append(char(1)).append(char(1));         // one streaming interface, number 1
    return header + body;
}

QByteArray cameraTerminal(int terminalId)
{
    QByteArray unit;
    // The 18 bytes are 4 here, 2 for the terminal type, 8 zeros, 1 for the control size and 3 for
    // the control bits. A change to the control bytes has to change this length as well.
    unit.append(char(18)).append(char(0x24)).append(char(0x02)).append(char(terminalId));
    appendLittle16(unit, 0x0201);
    unit.append(QByteArray(8, '\0'));   // bAssocTerminal, iTerminal, focal lengths
    // bControlSize 3, bmControls: zoom (absolute) and pan/tilt (absolute), bits 9 and 11, the camera
    // terminal's controls of the emulated cameras' image controls.
    unit.append(char(3)).append(QByteArray::fromHex("000a00"));
    return unit;
}

QByteArray processingUnit(int unitId, int controlSize)
{
    QByteArray unit;
    unit.append(char(10 + controlSize)).append(char(0x24)).append(char(0x05)).append(char(unitId));
    // The source is fixed, so the terminal that feeds this unit has to be created with id 1.
    unit.append(char(1));       // bSourceID
    appendLittle16(unit, 0x4000); // wMaxMultiplier
    // Sets every control bit, so the unit claims all controls its bitmap can name. The descriptor
    // grows with the bitmap: controlSize 2 gives 12 bytes, 3 gives 13.
    unit.append(char(controlSize)).append(QByteArray(controlSize, char(0xFF)));
    unit.append(char(0)).append(char(0));
    return unit;
}

QByteArray outputTerminal(int terminalId, int sourceId)
{
    QByteArray unit;
    unit.append(char(9)).append(char(0x24)).append(char(0x03)).append(char(terminalId));
    appendLittle16(unit, 0x0101);
    unit.append(char(0)).append(char(sourceId)).append(char(0)); // bAssocTerminal, bSourceID, iTerminal
    return unit;
}

// The root should be an absolute path: links store their target as given, and a relative one would
// resolve from the link's own folder. The folders made here are those that later links are placed
// in, since linking creates no parents; driver folders are made when first needed.
SysfsFixture::SysfsFixture(const QString& root)
    : m_root(root)
{
    for (const char* folder : {"/bus/usb/devices", "/bus/hid/devices", "/class/hidraw", "/class/video4linux", "/devices"})
        makeFolder(m_root + QLatin1String(folder));
}

QString SysfsFixture::busFolder(int bus) const
{
    return QStringLiteral("%1/devices/pci0000:00/%2/usb%3").arg(m_root, controllerAddress(bus)).arg(bus);
}

QString SysfsFixture::deviceFolder(const UsbDeviceSpec& spec) const
{
    QString folder = busFolder(spec.bus);
    if (spec.devpath == QLatin1String("0"))
        return folder;
    const QStringList ports = spec.devpath.split(QLatin1Char('.'));
    // Each prefix of the port path is a folder inside the one before. On bus 3, "1.4" adds "/3-1"
    // and then "/3-1/3-1.4" below usb3.
    for (int depth = 1; depth <= ports.size(); ++depth)
        folder += QStringLiteral("/%1-%2").arg(spec.bus).arg(ports.mid(0, depth).join(QLatin1Char('.')));
    return folder;
}

// Works from the root down, because writeDevice links a device to its parent's port, and linkPort
// makes no link when the parent's interface folder is not there yet.
void SysfsFixture::ensureParents(const UsbDeviceSpec& spec)
{
    const UsbDeviceSpec root = rootHubSpec(spec.bus);
    // A root hub has no parents, and addDevice writes it from the caller's own spec.
    if (spec.devpath == QLatin1String("0"))
        return;
    if (!QFileInfo::exists(deviceFolder(root))) {
        makeFolder(QFileInfo(deviceFolder(root)).absolutePath());
        for (const QString& pci : {m_root + QStringLiteral("/devices/pci0000:00"),
                                   QFileInfo(deviceFolder(root)).absolutePath()})
            writeAttribute(pci, QStringLiteral("uevent"), QString());
        writeDevice(deviceFolder(root), root);
    }
    const QStringList ports = spec.devpath.split(QLatin1Char('.'));
    // Stops before the last port, which is the device itself: "1.4.2" needs hubs at "1" and "1.4",
    // and "1" needs none.
    for (int depth = 1; depth < ports.size(); ++depth) {
        UsbDeviceSpec hub = hubSpec(spec.bus, ports.mid(0, depth).join(QLatin1Char('.')));
        // Whatever already stands at this place stays as it is, including a hub that a test added
        // from its own spec.
        if (QFileInfo::exists(deviceFolder(hub)))
            continue;
        // The built-in counter runs on across buses. A source set by the test replaces it for
        // these hubs only; added devices bring their own number and root hubs use 1.
        hub.devnum = m_deviceNumberSource ? m_deviceNumberSource(spec.bus) : m_nextHubDevnum++;
        writeDevice(deviceFolder(hub), hub);
    }
}

QString SysfsFixture::addDevice(const UsbDeviceSpec& spec)
{
    ensureParents(spec);
    const QString folder = deviceFolder(spec);
    writeDevice(folder, spec);
    // Canonical, so links within the root path are resolved; the result can differ as text from
    // what deviceFolder returns for the same device.
    return QFileInfo(folder).canonicalFilePath();
}

QString SysfsFixture::driverFolder(const QString& driver) const
{
    // Made on demand and kept after the last device leaves, like a driver that stays loaded.
    const QString folder = m_root + QStringLiteral("/bus/usb/drivers/") + driver;
    makeFolder(folder);
    return folder;
}

// Links both ways, device to driver and driver to device. The second link lies outside the
// device's folder, so removeDevice has to look for it separately.
void SysfsFixture::bindDriver(const QString& driver, const QString& folder)
{
    const QString drivers = driverFolder(driver);
    link(drivers, folder + QStringLiteral("/driver"));
    link(folder, drivers + QLatin1Char('/') + QFileInfo(folder).fileName());
}

void SysfsFixture::linkPort(const QString& folder, const UsbDeviceSpec& spec)
{
    // The hub's ports are devices below its interface 0.
    const QString hub = QFileInfo(folder).absolutePath();
    const QString hubName = QFileInfo(hub).fileName();
    // A root hub's interface is not named after its folder: usb3 has "3-0:1.0", while the external
    // hub 3-1 has "3-1:1.0".
    const QString hubInterface = hub + QLatin1Char('/')
                                 + (hubName.startsWith(QLatin1String("usb")) ? QStringLiteral("%1-0").arg(spec.bus) : hubName)
                                 + QStringLiteral(":1.0");
    // A parent without an interface 0 has nowhere to hold ports; the device then simply gets no
    // port link.
    if (!QFileInfo(hubInterface).isDir())
        return;
    // Only the last part of the devpath is the port on this hub: 3-1.4 sits at "3-1-port4", and
    // 3-1 at "usb3-port1".
    const QString port = QStringLiteral("%1/%2-port%3").arg(hubInterface, hubName, spec.devpath.section(QLatin1Char('.'), -1));
    makeFolder(port);
    writeAttribute(port, QStringLiteral("uevent"), QStringLiteral("DEVTYPE=usb_port"));
    link(folder, port + QStringLiteral("/device"));
    link(port, folder + QStringLiteral("/port"));
}

// Needs the parent hub on disk first, which ensureParents sees to. The link in the device list
// comes after the device's own attributes, so a reader starting from the list finds them in place;
// interfaces and nodes follow later.
void SysfsFixture::writeDevice(const QString& folder, const UsbDeviceSpec& spec)
{
    makeFolder(folder);
    // Applies missingAttributes to the device's own attributes. The uevent file, the links and the
    // interface attributes are written regardless.
    const auto writeDeviceAttribute = [&](const QString& name, const QString& value) {
        if (!spec.missingAttributes.contains(name))
            writeAttribute(folder, name, value);
    };
    const QString type = QStringLiteral("%1/0/0").arg(spec.deviceClass);
    // These hex numbers have no padding, unlike the idVendor and idProduct files: the hub spec
    // gives "5e3/610/9226".
    const QString product = QStringLiteral("%1/%2/%3").arg(spec.vendorId, 0, 16).arg(spec.productId, 0, 16).arg(spec.bcdDevice, 0, 16);
    // Each bus owns 128 minor numbers: bus 3, device 2 gives 2 * 128 + 2 - 1 = 257 and the name
    // bus/usb/003/002. Device numbers have to start at 1 and stay below 128 to keep to their bus's
    // range.
    writeAttribute(folder, QStringLiteral("uevent"),
                   QStringLiteral("MAJOR=189\nMINOR=%1\nDEVNAME=bus/usb/%2/%3\nDEVTYPE=usb_device\nDRIVER=usb\n"
                                  "PRODUCT=%4\nTYPE=%5\nBUSNUM=%2\nDEVNUM=%3")
                       .arg((spec.bus - 1) * 128 + spec.devnum - 1)
                       .arg(spec.bus, 3, 10, QLatin1Char('0'))
                       .arg(spec.devnum, 3, 10, QLatin1Char('0'))
                       .arg(product, type));
    link(m_root + QStringLiteral("/bus/usb"), folder + QStringLiteral("/subsystem"));
    writeDeviceAttribute(QStringLiteral("idVendor"), hex(spec.vendorId, 4));
    writeDeviceAttribute(QStringLiteral("idProduct"), hex(spec.productId, 4));
    writeDeviceAttribute(QStringLiteral("bcdDevice"), hex(spec.bcdDevice, 4));
    writeDeviceAttribute(QStringLiteral("bDeviceClass"), hex(spec.deviceClass, 2));
    writeDeviceAttribute(QStringLiteral("bDeviceSubClass"), hex(spec.deviceSubClass, 2));
    writeDeviceAttribute(QStringLiteral("busnum"), QString::number(spec.bus));
    writeDeviceAttribute(QStringLiteral("devnum"), QString::number(spec.devnum));
    writeDeviceAttribute(QStringLiteral("devpath"), spec.devpath);
    if (!spec.speed.isEmpty())
        writeDeviceAttribute(QStringLiteral("speed"), spec.speed);
    writeDeviceAttribute(QStringLiteral("bMaxPower"), QStringLiteral("%1mA").arg(spec.maxPowerMa));
    if (!spec.manufacturer.isEmpty())
        writeDeviceAttribute(QStringLiteral("manufacturer"), spec.manufacturer);
    if (!spec.product.isEmpty())
        writeDeviceAttribute(QStringLiteral("product"), spec.product);
    if (!spec.serialNumber.isEmpty())
        writeDeviceAttribute(QStringLiteral("serial"), spec.serialNumber);
    // Binary data goes through writeFile, as writeAttribute would append a newline to it.
    if (!spec.missingAttributes.contains(QStringLiteral("descriptors")))
        writeFile(folder + QStringLiteral("/descriptors"), usbDescriptors(spec));
    link(folder, m_root + QStringLiteral("/bus/usb/devices/") + spec.name());
    bindDriver(QStringLiteral("usb"), folder);
    if (spec.devpath != QLatin1String("0"))
        linkPort(folder, spec);

    // Interfaces are named after the device, "usb3" giving "3-0:1.0".
    const QString interfacePrefix = spec.devpath == QLatin1String("0") ? QStringLiteral("%1-0").arg(spec.bus) : spec.name();
    for (const UsbInterfaceSpec& iface : spec.interfaces) {
        const QString name = QStringLiteral("%1:1.%2").arg(interfacePrefix).arg(iface.number);
        const QString intf = folder + QLatin1Char('/') + name;
        makeFolder(intf);
        writeAttribute(intf, QStringLiteral("uevent"),
                       QStringLiteral("DEVTYPE=usb_interface\nPRODUCT=%1\nTYPE=%2\nINTERFACE=%3/%4/%5")
                           .arg(product, type)
                           .arg(iface.interfaceClass)
                           .arg(iface.interfaceSubClass)
                           .arg(iface.interfaceProtocol));
        link(m_root + QStringLiteral("/bus/usb"), intf + QStringLiteral("/subsystem"));
        writeAttribute(intf, QStringLiteral("bInterfaceClass"), hex(iface.interfaceClass, 2));
        writeAttribute(intf, QStringLiteral("bInterfaceSubClass"), hex(iface.interfaceSubClass, 2));
        writeAttribute(intf, QStringLiteral("bInterfaceProtocol"), hex(iface.interfaceProtocol, 2));
        writeAttribute(intf, QStringLiteral("bInterfaceNumber"), hex(iface.number, 2));
        // Padded with a space, not a zero, as the kernel prints this one attribute: setting 0
        // reads " 0".
        writeAttribute(intf, QStringLiteral("bAlternateSetting"), QStringLiteral("%1").arg(iface.alternateSetting, 2));
        link(intf, m_root + QStringLiteral("/bus/usb/devices/") + name);
        if (const char* driver = interfaceDriver(iface))
            bindDriver(QLatin1String(driver), intf);
    }
    if (!spec.lateHidrawNodes)
        writeHidrawNodes(folder, spec);
    if (!spec.lateVideoNodes)
        writeVideoNodes(folder, spec);
}

// The device has to be plugged already. The path is only recomputed from the spec, and makeFolder
// would create bare folders for a device that is not there.
void SysfsFixture::addVideoNodes(const UsbDeviceSpec& spec)
{
    writeVideoNodes(deviceFolder(spec), spec);
}

// The same condition holds as for addVideoNodes: call it after addDevice and with the same spec.
void SysfsFixture::addHidrawNodes(const UsbDeviceSpec& spec)
{
    writeHidrawNodes(deviceFolder(spec), spec);
}

void SysfsFixture::writeHidrawNodes(const QString& folder, const UsbDeviceSpec& spec)
{
    for (const UsbInterfaceSpec& iface : spec.interfaces) {
        const QString intf = QStringLiteral("%1/%2:1.%3").arg(folder, spec.name()).arg(iface.number);
        for (const QString& node : iface.hidrawNodes) {
            // The last part is the node's number plus one in hex, so "hidraw3" gives ".0004". Node
            // names have to be "hidraw" and a number, unique in the tree, or two HID devices could
            // claim the same name.
            const QString hidName = QStringLiteral("0003:%1:%2.%3")
                                        .arg(hex(spec.vendorId, 4).toUpper(), hex(spec.productId, 4).toUpper(),
                                             hex(node.mid(6).toInt() + 1, 4).toUpper());
            const QString hidDevice = intf + QLatin1Char('/') + hidName;
            const QString classDevice = hidDevice + QStringLiteral("/hidraw/") + node;
            // Creates the HID device's folder on the way, so it has to come before the files
            // written there.
            makeFolder(classDevice);
            // All five values go into one arg call, so a percent sign in a device's strings is not
            // taken for a placeholder.
            writeAttribute(hidDevice, QStringLiteral("uevent"),
                           QStringLiteral("DRIVER=hid-generic\nHID_ID=0003:0000%1:0000%2\nHID_NAME=%3 %4\nHID_UNIQ=%5")
                               .arg(hex(spec.vendorId, 4).toUpper(), hex(spec.productId, 4).toUpper(), spec.manufacturer,
                                    spec.product, spec.serialNumber));
            // Nodes listed for the same interface all get the same report descriptor.
            writeFile(hidDevice + QStringLiteral("/report_descriptor"), iface.hidReportDescriptor());
            link(m_root + QStringLiteral("/bus/hid"), hidDevice + QStringLiteral("/subsystem"));
            link(hidDevice, m_root + QStringLiteral("/bus/hid/devices/") + hidName);
            writeAttribute(classDevice, QStringLiteral("uevent"),
                           QStringLiteral("MAJOR=241\nMINOR=%1\nDEVNAME=%2").arg(node.mid(6), node));
            writeAttribute(classDevice, QStringLiteral("dev"), QStringLiteral("241:") + node.mid(6));
            link(hidDevice, classDevice + QStringLiteral("/device"));
            link(m_root + QStringLiteral("/class/hidraw"), classDevice + QStringLiteral("/subsystem"));
            link(classDevice, m_root + QStringLiteral("/class/hidraw/") + node);
        }
    }
}

void SysfsFixture::writeVideoNodes(const QString& folder, const UsbDeviceSpec& spec)
{
    for (const UsbInterfaceSpec& iface : spec.interfaces) {
        const QString intf = QStringLiteral("%1/%2:1.%3").arg(folder, spec.name()).arg(iface.number);
        // The index starts again at 0 for each interface. Node names have to be "video" and a
        // number, as the minor is whatever follows the fifth character.
        for (int index = 0; index < iface.videoNodes.size(); ++index) {
            const QString node = iface.videoNodes.at(index);
            const QString classDevice = intf + QStringLiteral("/video4linux/") + node;
            makeFolder(classDevice);
            writeAttribute(classDevice, QStringLiteral("uevent"),
                           QStringLiteral("MAJOR=81\nMINOR=%1\nDEVNAME=%2").arg(node.mid(5), node));
            writeAttribute(classDevice, QStringLiteral("dev"), QStringLiteral("81:") + node.mid(5));
            writeAttribute(classDevice, QStringLiteral("index"), QString::number(index));
            // Written even when the product is empty, unlike the device's own product attribute.
            writeAttribute(classDevice, QStringLiteral("name"), spec.product);
            // Leads straight to the USB interface, whereas a hidraw node's device link leads to
            // the HID device in between.
            link(intf, classDevice + QStringLiteral("/device"));
            link(m_root + QStringLiteral("/class/video4linux"), classDevice + QStringLiteral("/subsystem"));
            link(classDevice, m_root + QStringLiteral("/class/video4linux/") + node);
        }
    }
}

// Links from outside go first, while the folder can still be read, and the folder moves last.
// Devices behind a hub should be removed before the hub, since their folders move along with it
// but their entries in the device list are deleted only by their own removal.
void SysfsFixture::removeDevice(const UsbDeviceSpec& spec)
{
    const QString folder = deviceFolder(spec);
    for (const UsbInterfaceSpec& iface : spec.interfaces) {
        QFile::remove(m_root + QStringLiteral("/bus/usb/devices/%1:1.%2").arg(spec.name()).arg(iface.number));
        for (const QString& node : iface.hidrawNodes)
            QFile::remove(m_root + QStringLiteral("/class/hidraw/") + node);
        for (const QString& node : iface.videoNodes)
            QFile::remove(m_root + QStringLiteral("/class/video4linux/") + node);
    }
    const QDir hidDevices(m_root + QStringLiteral("/bus/hid/devices"));
    // HID links are found by target instead of by name. The System filter also lists links whose
    // target is gone, which would otherwise be skipped.
    for (const QFileInfo& entry : hidDevices.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The slash ends the folder name, so removing 3-1 does not touch links into 3-10.
        if (entry.isSymLink() && entry.symLinkTarget().startsWith(folder + QLatin1Char('/')))
            QFile::remove(entry.absoluteFilePath());
    }
    QFile::remove(m_root + QStringLiteral("/bus/usb/devices/") + spec.name());
    // The driver links of the device and its interfaces, and its port's link to it.
    const QDir drivers(m_root + QStringLiteral("/bus/usb/drivers"));
    for (const QFileInfo& driver : drivers.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir bound(driver.absoluteFilePath());
        for (const QFileInfo& entry : bound.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // The exact match finds the device's own driver link, the prefix match those of its
            // interfaces.
            if (entry.isSymLink()
                && (entry.symLinkTarget() == folder || entry.symLinkTarget().startsWith(folder + QLatin1Char('/'))))
                QFile::remove(entry.absoluteFilePath());
        }
    }
    // Has to be read before the move, as the port link lies in the folder. It is empty for a root
    // hub, which has no port.
    const QString port = QFileInfo(folder + QStringLiteral("/port")).symLinkTarget();
    if (!port.isEmpty())
        QFile::remove(port + QStringLiteral("/device"));
    const QString gone = m_root + QStringLiteral("/gone");
    // Lies under the same root, so the move is a plain rename. The folder moved last stays here
    // until the next removal, which keeps its inode in use.
    makeFolder(gone);
    // The folder leaves the tree at once (a rename), then goes as the kernel's does; what an earlier device left
    // goes now, so that a run of thousands of plugs does not fill the disk.
    for (const QFileInfo& earlier : QDir(gone).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(earlier.absoluteFilePath()).removeRecursively();
    // The growing count gives each folder a name not used before by this fixture. A folder that is
    // already gone is accepted, so removing a device twice does not end the process.
    if (QFileInfo::exists(folder) && !QDir().rename(folder, gone + QLatin1Char('/') + QString::number(++m_goneFolders)))
        qFatal("sysfs fixture: cannot move %s out of the tree", qPrintable(folder));
}

void SysfsFixture::setDeviceNumberSource(std::function<int(int bus)> source)
{
    // An empty function brings back the built-in counter, which continues where it stopped.
    m_deviceNumberSource = std::move(source);
}

void SysfsFixture::setDeviceListReadable(bool readable)
{
    // Permissions do not stop root: the list moves aside and a plain file takes
    // its place, which cannot be listed as a folder.
    const QString list = m_root + QStringLiteral("/bus/usb/devices");
    const QString aside = m_root + QStringLiteral("/bus/usb/devices.unreadable");
    // The moved list itself records the state, so repeating a call with the same value does
    // nothing. Do not plug devices while the list is aside: their links cannot be made below a
    // plain file, and the process would end.
    if (!readable && !QFileInfo::exists(aside)) {
        if (!QDir().rename(list, aside))
            qFatal("sysfs fixture: cannot move %s aside", qPrintable(list));
        writeFile(list, QByteArray());
    } else if (readable && QFileInfo::exists(aside)) {
        QFile::remove(list);
        if (!QDir().rename(aside, list))
            qFatal("sysfs fixture: cannot restore %s", qPrintable(list));
    }
}

} // namespace emu
