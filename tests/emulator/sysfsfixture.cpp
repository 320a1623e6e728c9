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

void writeAttribute(const QString& folder, const QString& name, const QString& value)
{
    writeFile(folder + QLatin1Char('/') + name, value.toUtf8() + '\n');
}

QString hex(int value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

void appendLittle16(QByteArray& bytes, int value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>((value >> 8) & 0xFF));
}

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        qFatal("sysfs fixture: cannot create %s", qPrintable(path));
}

void link(const QString& target, const QString& linkPath)
{
    QFile::remove(linkPath);
    if (!QFile::link(target, linkPath))
        qFatal("sysfs fixture: cannot link %s", qPrintable(linkPath));
}

} // namespace

QString UsbDeviceSpec::name() const
{
    return QStringLiteral("%1-%2").arg(bus).arg(devpath);
}

QByteArray usbDescriptors(const UsbDeviceSpec& spec)
{
    QByteArray device;
    device.append(char(18)).append(char(0x01));
    appendLittle16(device, 0x0200);
    device.append(char(spec.deviceClass)).append(char(spec.deviceSubClass)).append(char(0)).append(char(64));
    appendLittle16(device, spec.vendorId);
    appendLittle16(device, spec.productId);
    appendLittle16(device, spec.bcdDevice);
    device.append(char(1)).append(char(2)).append(char(spec.serialNumber.isEmpty() ? 0 : 3)).append(char(1));

    QByteArray interfaces;
    for (const UsbInterfaceSpec& iface : spec.interfaces) {
        interfaces.append(char(9)).append(char(0x04)).append(char(iface.number)).append(char(iface.alternateSetting));
        interfaces.append(char(0)).append(char(iface.interfaceClass)).append(char(iface.interfaceSubClass));
        interfaces.append(char(iface.interfaceProtocol)).append(char(0));
        interfaces.append(iface.classDescriptors);
    }
    QByteArray config;
    config.append(char(9)).append(char(0x02));
    appendLittle16(config, 9 + interfaces.size());
    config.append(char(spec.interfaces.size())).append(char(1)).append(char(0)).append(char(0x80));
    config.append(char(spec.maxPowerMa / 2));
    return device + config + interfaces;
}

QByteArray videoControlHeader(const QList<QByteArray>& units)
{
    QByteArray body;
    for (const QByteArray& unit : units)
        body.append(unit);
    constexpr int kHeaderLength = 13;
    QByteArray header;
    header.append(char(kHeaderLength)).append(char(0x24)).append(char(0x01));
    appendLittle16(header, 0x0110);
    appendLittle16(header, kHeaderLength + body.size());
    header.append(QByteArray::fromHex("00366e01")); // dwClockFrequency
    header.append(char(1)).append(char(1));         // one streaming interface, number 1
    return header + body;
}

QByteArray cameraTerminal(int terminalId)
{
    QByteArray unit;
    unit.append(char(18)).append(char(0x24)).append(char(0x02)).append(char(terminalId));
    appendLittle16(unit, 0x0201);
    unit.append(QByteArray(8, '\0'));   // bAssocTerminal, iTerminal, focal lengths
    unit.append(char(3)).append(QByteArray::fromHex("0a2000"));
    return unit;
}

QByteArray processingUnit(int unitId, int controlSize)
{
    QByteArray unit;
    unit.append(char(10 + controlSize)).append(char(0x24)).append(char(0x05)).append(char(unitId));
    unit.append(char(1));       // bSourceID
    appendLittle16(unit, 0x4000); // wMaxMultiplier
    unit.append(char(controlSize)).append(QByteArray(controlSize, char(0xFF)));
    unit.append(char(0)).append(char(0));
    return unit;
}

SysfsFixture::SysfsFixture(const QString& root)
    : m_root(root)
{
    makeFolder(m_root + QStringLiteral("/bus/usb/devices"));
    makeFolder(m_root + QStringLiteral("/devices"));
}

QString SysfsFixture::deviceFolder(const UsbDeviceSpec& spec) const
{
    return QStringLiteral("%1/devices/usb%2/%3").arg(m_root).arg(spec.bus).arg(spec.name());
}

QString SysfsFixture::addDevice(const UsbDeviceSpec& spec)
{
    const QString folder = deviceFolder(spec);
    makeFolder(folder);
    writeAttribute(folder, QStringLiteral("uevent"), QString());
    writeAttribute(folder, QStringLiteral("idVendor"), hex(spec.vendorId, 4));
    writeAttribute(folder, QStringLiteral("idProduct"), hex(spec.productId, 4));
    writeAttribute(folder, QStringLiteral("bcdDevice"), hex(spec.bcdDevice, 4));
    writeAttribute(folder, QStringLiteral("bDeviceClass"), hex(spec.deviceClass, 2));
    writeAttribute(folder, QStringLiteral("bDeviceSubClass"), hex(spec.deviceSubClass, 2));
    writeAttribute(folder, QStringLiteral("busnum"), QString::number(spec.bus));
    writeAttribute(folder, QStringLiteral("devnum"), QString::number(spec.devnum));
    writeAttribute(folder, QStringLiteral("devpath"), spec.devpath);
    if (!spec.speed.isEmpty())
        writeAttribute(folder, QStringLiteral("speed"), spec.speed);
    writeAttribute(folder, QStringLiteral("bMaxPower"), QStringLiteral("%1mA").arg(spec.maxPowerMa));
    if (!spec.manufacturer.isEmpty())
        writeAttribute(folder, QStringLiteral("manufacturer"), spec.manufacturer);
    if (!spec.product.isEmpty())
        writeAttribute(folder, QStringLiteral("product"), spec.product);
    if (!spec.serialNumber.isEmpty())
        writeAttribute(folder, QStringLiteral("serial"), spec.serialNumber);
    writeFile(folder + QStringLiteral("/descriptors"), usbDescriptors(spec));
    link(folder, m_root + QStringLiteral("/bus/usb/devices/") + spec.name());

    for (const UsbInterfaceSpec& iface : spec.interfaces) {
        const QString name = QStringLiteral("%1:1.%2").arg(spec.name()).arg(iface.number);
        const QString intf = folder + QLatin1Char('/') + name;
        makeFolder(intf);
        writeAttribute(intf, QStringLiteral("uevent"), QString());
        writeAttribute(intf, QStringLiteral("bInterfaceClass"), hex(iface.interfaceClass, 2));
        writeAttribute(intf, QStringLiteral("bInterfaceSubClass"), hex(iface.interfaceSubClass, 2));
        writeAttribute(intf, QStringLiteral("bInterfaceProtocol"), hex(iface.interfaceProtocol, 2));
        writeAttribute(intf, QStringLiteral("bInterfaceNumber"), hex(iface.number, 2));
        writeAttribute(intf, QStringLiteral("bAlternateSetting"), QStringLiteral("%1").arg(iface.alternateSetting, 2));
        link(intf, m_root + QStringLiteral("/bus/usb/devices/") + name);
        for (const QString& node : iface.hidrawNodes) {
            const QString hidDevice = QStringLiteral("%1/0003:%2:%3.%4")
                                          .arg(intf, hex(spec.vendorId, 4).toUpper(), hex(spec.productId, 4).toUpper(),
                                               hex(node.mid(6).toInt() + 1, 4).toUpper());
            const QString classDevice = hidDevice + QStringLiteral("/hidraw/") + node;
            makeFolder(classDevice);
            writeAttribute(hidDevice, QStringLiteral("uevent"), QString());
            writeAttribute(classDevice, QStringLiteral("uevent"), QStringLiteral("DEVNAME=") + node);
        }
        for (int index = 0; index < iface.videoNodes.size(); ++index) {
            const QString classDevice = intf + QStringLiteral("/video4linux/") + iface.videoNodes.at(index);
            makeFolder(classDevice);
            writeAttribute(classDevice, QStringLiteral("uevent"), QString());
            writeAttribute(classDevice, QStringLiteral("index"), QString::number(index));
            writeAttribute(classDevice, QStringLiteral("name"), spec.product);
        }
    }
    return QFileInfo(folder).canonicalFilePath();
}

void SysfsFixture::removeDevice(const UsbDeviceSpec& spec)
{
    for (const UsbInterfaceSpec& iface : spec.interfaces)
        QFile::remove(m_root + QStringLiteral("/bus/usb/devices/%1:1.%2").arg(spec.name()).arg(iface.number));
    QFile::remove(m_root + QStringLiteral("/bus/usb/devices/") + spec.name());
    QDir(deviceFolder(spec)).removeRecursively();
}

void SysfsFixture::setDeviceListReadable(bool readable)
{
    // Permissions do not stop root: the list moves aside and a plain file takes
    // its place, which cannot be listed as a folder.
    const QString list = m_root + QStringLiteral("/bus/usb/devices");
    const QString aside = m_root + QStringLiteral("/bus/usb/devices.unreadable");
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
