/*
 * Turns the description of an emulated device into the bytes a host reads at enumeration.
 * deviceLayout first builds a list of interfaces with their alternate settings and endpoints, then
 * serializes that list into one configuration and adds the strings and the device descriptor. HID
 * report descriptors are parsed on the way, because the endpoints' packet size follows from the
 * largest report. The list stays in the result beside the bytes, so later lookups of an interface
 * or a string agree with what was written.
 */
#include "usbdescriptors.h"

#include "hiddescriptor.h"

#include <QMap>

#include <algorithm>

namespace usbserver {

namespace {

constexpr quint8 kDeviceType = 0x01;
constexpr quint8 kConfigurationType = 0x02;
constexpr quint8 kStringType = 0x03;
constexpr quint8 kInterfaceType = 0x04;
constexpr quint8 kEndpointType = 0x05;
constexpr quint8 kAssociationType = 0x0B;
constexpr quint8 kReportType = 0x22;

QByteArray endpointDescriptor(const Endpoint& endpoint)
{
    QByteArray out;
    out.append(char(7)).append(char(kEndpointType)).append(char(endpoint.address)).append(char(endpoint.type));
    out += little16(endpoint.maxPacketSize);
    out.append(char(endpoint.interval));
    return out;
}

QByteArray interfaceDescriptor(const Interface& iface, const AlternateSetting& alternate)
{
    QByteArray out;
    out.append(char(9)).append(char(kInterfaceType)).append(char(iface.number)).append(char(alternate.alternate));
    out.append(char(alternate.endpoints.size())).append(char(iface.interfaceClass));
    out.append(char(iface.interfaceSubClass)).append(char(iface.interfaceProtocol)).append(char(0));
    return out;
}

QByteArray association(int firstInterface, int count, int functionClass, int functionSubClass)
{
    QByteArray out;
    out.append(char(8)).append(char(kAssociationType)).append(char(firstInterface)).append(char(count));
    out.append(char(functionClass)).append(char(functionSubClass)).append(char(0)).append(char(0));
    return out;
}

// The largest report of a descriptor, its id byte included, and whether its reports are numbered: walks the
// short items for Report Size, Report Count, Report ID and the Input, Output and Feature items.
void measureReports(Interface& iface)
{
    const QByteArray& descriptor = iface.reportDescriptor;
    int reportSize = 0;
    int reportCount = 0;
    // Several items of one report add up under one key: a Feature item of report 2 goes to 2 << 2
    // | 2 = 10, apart from that report's Input items at 8.
    QMap<int, int> bits; // per (id << 2 | kind)
    int reportId = 0;
    for (qsizetype pos = 0; pos < descriptor.size();) {
        const auto prefix = static_cast<quint8>(descriptor.at(pos));
        // A long item: prefix, data length, tag, then the data, so 3 bytes plus the length are
        // skipped. A prefix at the very end counts as length 0 and ends the walk.
        if (prefix == 0xFE) {
            pos += 3 + (pos + 1 < descriptor.size() ? static_cast<quint8>(descriptor.at(pos + 1)) : 0);
            continue;
        }
        // The low two bits hold the data size, with 3 standing for 4 bytes; the bound in the loop
        // below keeps a truncated last item from reading past the end.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        uint value = 0;
        for (int i = 0; i < size && pos + 1 + i < descriptor.size(); ++i)
            value |= uint(static_cast<quint8>(descriptor.at(pos + 1 + i))) << (8 * i);
        // The size bits are masked off, so 0x75 0x08 (Report Size, one byte) lands in case 0x74
        // with value 8. Size, count and id stay in force until the next item that sets them.
        switch (prefix & 0xFC) {
        case 0x74: reportSize = int(value); break;
        case 0x94: reportCount = int(value); break;
        case 0x84: reportId = int(value); iface.numberedReports = true; break;
        case 0x80: bits[reportId << 2 | 0] += reportSize * reportCount; break;
        case 0x90: bits[reportId << 2 | 1] += reportSize * reportCount; break;
        case 0xB0: bits[reportId << 2 | 2] += reportSize * reportCount; break;
        default: break;
        }
        pos += 1 + size;
    }
    iface.largestReport = 0;
    // Bits are rounded up to bytes before the id byte is added: 63 fields of 8 bits are 504 bits,
    // 63 bytes, and 64 with an id.
    for (auto it = bits.cbegin(); it != bits.cend(); ++it)
        iface.largestReport = std::max(iface.largestReport, (it.value() + 7) / 8 + (iface.numberedReports ? 1 : 0));
}

QByteArray audioControlHeader(int streamingInterface)
{
    // bcdADC 1.00, wTotalLength 9 (the header alone), one streaming interface.
    QByteArray out = QByteArray::fromHex("092401000109000101");
    out[8] = char(streamingInterface);
    return out;
}

} // namespace

// The pointer leads into `interfaces` and holds until that list is changed or destroyed; null for
// a number that the layout does not have.
const Interface* DeviceLayout::interface(int number) const
{
    for (const Interface& iface : interfaces) {
        if (iface.number == number)
            return &iface;
    }
    return nullptr;
}

std::optional<QByteArray> DeviceLayout::stringDescriptor(int index) const
{
    if (index == 0)
        return QByteArray::fromHex("04030904"); // US English
    // An empty string has no descriptor, in step with deviceLayout, which writes index 0 for it in
    // the device descriptor.
    if (index < 1 || index > strings.size() || strings.at(index - 1).isEmpty())
        return std::nullopt;
    const QString& text = strings.at(index - 1);
    QByteArray out;
    out.append(char(2 + 2 * text.size())).append(char(kStringType));
    for (QChar c : text)
        out += little16(c.unicode());
    return out;
}

int videoUnitId(const QByteArray& descriptors, int subtype)
{
    for (qsizetype pos = 0; pos + 3 < descriptors.size();) {
        const int length = static_cast<quint8>(descriptors.at(pos));
        // A length below 3 cannot hold the type and subtype, and a 0 would keep the loop at the
        // same place forever.
        if (length < 3)
            break;
        if (descriptors.at(pos + 1) == 0x24 && descriptors.at(pos + 2) == subtype)
            return static_cast<quint8>(descriptors.at(pos + 3));
        pos += length;
    }
    return 0;
}

DeviceLayout deviceLayout(const emu::UsbDeviceSpec& spec, const LayoutOptions& options)
{
    DeviceLayout layout;
    layout.speed = options.speed;
    const bool high = options.speed == Speed::High;
    // The video endpoint has number 1 where there is one; the HID interfaces take the next numbers.
    int nextEndpoint = options.videoStreamingDescriptors.isEmpty() ? 1 : 2;

    for (const emu::UsbInterfaceSpec& from : spec.interfaces) {
        Interface iface;
        iface.number = from.number;
        iface.interfaceClass = from.interfaceClass;
        iface.interfaceSubClass = from.interfaceSubClass;
        iface.interfaceProtocol = from.interfaceProtocol;
        AlternateSetting zero;
        zero.classDescriptors = from.classDescriptors;
        if (from.interfaceClass == kHidClass) {
            iface.reportDescriptor = from.hidReportDescriptor();
            measureReports(iface);
            // The HID descriptor (type 0x21): HID 1.11, no country code, one class descriptor, the report's.
            QByteArray hid = QByteArray::fromHex("092111010001");
            hid.append(char(kReportType));
            hid += little16(int(iface.reportDescriptor.size()));
            zero.classDescriptors = hid;
            // The largest interrupt packet that each speed allows; a longer report takes several
            // packets, as one of 65 bytes does at full speed (64 + 1).
            const int limit = high ? 1024 : 64;
            Endpoint in;
            in.address = quint8(0x80 | nextEndpoint);
            in.maxPacketSize = quint16(std::min(iface.largestReport, limit));
            // High speed counts 2^(interval - 1) microframes of 125 us, so 4 means 8 of them; full
            // speed counts frames of 1 ms.
            in.interval = high ? 4 : 1; // 1 ms
            zero.endpoints.append(in);
            if (!options.hidWithoutOutEndpoint) {
                // The copy keeps size and interval; the two share a number and differ in the
                // direction bit, such as 0x82 and 0x02.
                Endpoint out = in;
                out.address = quint8(nextEndpoint);
                zero.endpoints.append(out);
            }
            ++nextEndpoint;
        } else if (from.interfaceClass == kAudioClass && from.interfaceSubClass == kControlSubClass) {
            // Takes the streaming interface to be the one numbered right after the control
            // interface, as the association's count of 2 below does.
            zero.classDescriptors = audioControlHeader(from.number + 1);
        } else if (from.interfaceClass == kVideoClass && from.interfaceSubClass == kControlSubClass
                   && options.videoStatusEndpoint) {
            // Status packets of at most 5 bytes and a 4-byte value; polled every 16 ms (a camera's usual).
            Endpoint status;
            status.address = options.videoStatusEndpoint;
            status.maxPacketSize = 16;
            status.interval = high ? 8 : 16;
            zero.endpoints.append(status);
            // The class-specific interrupt endpoint descriptor: wMaxTransferSize.
            zero.endpointClassDescriptors = QByteArray::fromHex("0525031000");
        }
        iface.alternates.append(zero);
        if (from.interfaceClass == kVideoClass && from.interfaceSubClass == kStreamingSubClass) {
            // The formats replace what the description gave. Alternate 0 has no endpoint and so
            // takes no bandwidth; the stream's endpoint comes with alternate 1.
            iface.alternates[0].classDescriptors = options.videoStreamingDescriptors;
            AlternateSetting streaming;
            streaming.alternate = 1;
            streaming.endpoints.append(options.videoEndpoint);
            iface.alternates.append(streaming);
        }
        layout.interfaces.append(iface);
    }

    QByteArray body;
    for (const Interface& iface : layout.interfaces) {
        // An association has to come ahead of the first interface it groups, so it is written when
        // the control interface comes up.
        const bool control = iface.interfaceSubClass == kControlSubClass;
        if (control && iface.interfaceClass == kVideoClass)
            body.append(association(iface.number, 2, kVideoClass, 0x03)); // video interface collection
        else if (control && iface.interfaceClass == kAudioClass)
            body.append(association(iface.number, 2, kAudioClass, 0x00));
        for (const AlternateSetting& alternate : iface.alternates) {
            body.append(interfaceDescriptor(iface, alternate));
            body.append(alternate.classDescriptors);
            for (const Endpoint& endpoint : alternate.endpoints)
                body.append(endpointDescriptor(endpoint));
            body.append(alternate.endpointClassDescriptors);
        }
    }
    layout.configuration.append(char(9)).append(char(kConfigurationType));
    // The total includes this 9-byte header: a body of 50 bytes gives 59.
    layout.configuration += little16(9 + int(body.size()));
    layout.configuration.append(char(layout.interfaces.size())).append(char(1)).append(char(0)).append(char(0x80));
    layout.configuration.append(char(spec.maxPowerMa / 2));
    layout.configuration.append(body);

    layout.strings = {spec.manufacturer, spec.product, spec.serialNumber};
    // Class 0xEF, subclass 2, protocol 1 is what tells a host to look for interface associations.
    const bool composite = spec.deviceClass == 0xEF && spec.deviceSubClass == 0x02;
    layout.device.append(char(18)).append(char(kDeviceType));
    layout.device += little16(0x0200);
    layout.device.append(char(spec.deviceClass)).append(char(spec.deviceSubClass)).append(char(composite ? 1 : 0));
    layout.device.append(char(64));
    layout.device += little16(spec.vendorId);
    layout.device += little16(spec.productId);
    layout.device += little16(spec.bcdDevice);
    // A missing string does not shift the others: without a product the serial number stays at
    // index 3.
    for (int index = 1; index <= 3; ++index)
        layout.device.append(char(layout.strings.at(index - 1).isEmpty() ? 0 : index));
    layout.device.append(char(1));
    return layout;
}

// 0x1234 becomes 34 12; bits above the low 16 are dropped.
QByteArray little16(int value)
{
    QByteArray bytes;
    bytes.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
    return bytes;
}

QByteArray little32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

} // namespace usbserver
