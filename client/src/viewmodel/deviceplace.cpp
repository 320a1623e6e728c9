#include "viewmodel/deviceplace.h"

#include "textescape.h"

#include <norvamd/devicecontroller.h>
#include <norvamd/productrules.h>

#include <algorithm>

namespace deviceplace {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + utils::oneLine(text) + QLatin1Char('"');
}

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString vidPidOf(const usb::os::BusDevice& device)
{
    return hex4(device.vendorId) + QLatin1Char(':') + hex4(device.productId);
}

// The part of a device id ("vvvv:pppp-<location>"); none for an id of another form.
std::optional<TracedPart> partOfId(const QString& usbId)
{
    if (!usbId.contains(QLatin1Char(':')) || !usbId.contains(QLatin1Char('-')))
        return std::nullopt;
    const DeviceId id(usbId);
    if (id.location.isEmpty())
        return std::nullopt;
    return TracedPart{id.location, id.pid.toLower()};
}

// What a device on the bus is to one part of a traced device.
enum class Kinship {
    Same,       // its product: the part itself
    Recovery,   // a recovery product: the part's firmware does not start
    Bootloader, // the bars' DFU bootloader
    Stranger,   // another product
};

// `atItsPort`: the device is at the part's port, where a product the table names as the part's (a model's other
// product id) is the part too, and so is any product for a part that was in its recovery mode or its bootloader. By
// the serial number, which a bar's two parts share, only the part's own product is.
Kinship kinship(const usb::os::BusDevice& device, const TracedPart& part, bool atItsPort = false)
{
    const DeviceInfoTable& table = ProductRules::shipped().table();
    const QString vidPid = vidPidOf(device);
    if (device.inDfuMode && vidPid == table.bootloaderId)
        return Kinship::Bootloader;
    const QString productId = hex4(device.productId);
    if (table.recoveryPids.contains(productId))
        return Kinship::Recovery;
    if (part.productId.isEmpty() || productId == part.productId)
        return Kinship::Same;
    if (!atItsPort)
        return Kinship::Stranger;
    // A recovery product or the bars' bootloader names no product of its own.
    if (table.recoveryPids.contains(part.productId)
        || hex4(device.vendorId) + u':' + part.productId == table.bootloaderId)
        return Kinship::Same;
    const QString name = table.displayNames.value(vidPid);
    return !name.isEmpty() && name == table.displayNames.value(hex4(device.vendorId) + u':' + part.productId)
               ? Kinship::Same
               : Kinship::Stranger;
}

bool sameSerial(const QString& one, const QString& other)
{
    return !one.isEmpty() && one.compare(other, Qt::CaseInsensitive) == 0;
}

// The device on the bus that is `part` of a device with serial number `serial` now, and what it is to the part: by the
// serial number first (the part's own product before a recovery mode or a bootloader that carry it), then whatever is
// at the part's port, unless its serial number is another device's or it is another product.
struct FoundPart
{
    const usb::os::BusDevice* device = nullptr;
    Kinship kin = Kinship::Stranger;
};

FoundPart findPart(const usb::os::Bus& bus, const TracedPart& part, const QString& serial)
{
    FoundPart bySerial;
    for (const usb::os::BusDevice& device : bus.devices) {
        if (!sameSerial(serial, device.serialNumber))
            continue;
        const Kinship kin = kinship(device, part);
        if (kin == Kinship::Same)
            return {&device, kin};
        if (kin != Kinship::Stranger && !bySerial.device)
            bySerial = {&device, kin};
    }
    if (bySerial.device)
        return bySerial;
    for (const usb::os::BusDevice& device : bus.devices) {
        if (device.location != part.location)
            continue;
        const bool anotherDevice =
            !serial.isEmpty() && !device.serialNumber.isEmpty() && !sameSerial(serial, device.serialNumber);
        const Kinship kin = kinship(device, part, true);
        if (anotherDevice || kin == Kinship::Stranger)
            return {};
        return {&device, kin};
    }
    return {};
}

// How the device list names `device`: the logical device that lists it (its product at its location), its id and
// details; nothing where it is not listed (yet), or listed with its details held back.
void nameFromList(DeviceController* controller, const usb::os::BusDevice& device, DevicePlace& place)
{
    if (!controller)
        return;
    const TracedPart onTheBus{device.location, hex4(device.productId)};
    const auto isIt = [&onTheBus](const std::optional<TracedPart>& part) {
        return part && part->location == onTheBus.location && part->productId == onTheBus.productId;
    };
    for (const QString& id : controller->getDeviceList()) {
        const QVariantMap details = controller->getVolatileDetails(id);
        if (!isIt(partOfId(details.value(QStringLiteral("id")).toString()))
            && !isIt(partOfId(details.value(QStringLiteral("attached_id")).toString())))
            continue;
        place.deviceId = id;
        place.listedName = details.value(QStringLiteral("name")).toString();
        place.firmware =
            details.value(QStringLiteral("fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
        return;
    }
}

} // namespace

QString portOfLocation(const QString& location)
{
    bool ok = false;
    const quint32 id = location.toUInt(&ok, 16);
    // The top bit marks a location too deep or too wide for a digit a port: a hash of its path.
    if (!ok || location.size() != 8 || (id & 0x80000000u) != 0 || (id >> 24) == 0)
        return {};
    QStringList ports;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const quint32 port = (id >> shift) & 0xf;
        if (port == 0)
            break;
        ports.append(QString::number(port));
    }
    if (ports.isEmpty())
        return {};
    return QStringLiteral("%1-%2").arg(id >> 24).arg(ports.join(QLatin1Char('.')));
}

QString bootloaderName(const QString& port)
{
    return QStringLiteral("Bar in DFU bootloader mode (USB port %1)").arg(port);
}

QString updateBarButton(const QString& port)
{
    if (port.isEmpty())
        return kUpdateBarButton;
    return QStringLiteral("%1 (USB port %2)").arg(kUpdateBarButton, utils::oneLine(port));
}

QString updateOnTheNotice(const QString& port)
{
    if (port.isEmpty())
        return QStringLiteral("choose %1 for the bar in its DFU bootloader on the notice at the top of the window, "
                              "then Browse for the bundle, and Start Upgrade.")
            .arg(kUpdateBarButton);
    return QStringLiteral("choose %1 on the notice at the top of the window, then Browse for the bundle, and Start "
                          "Upgrade.")
        .arg(updateBarButton(port));
}

QString waitsInBootloader(const QString& name, const QString& bootloaderName)
{
    if (bootloaderName.isEmpty())
        return QStringLiteral("%1 now waits in its DFU bootloader until it is updated again.").arg(utils::oneLine(name));
    if (bootloaderName == name)
        return QStringLiteral("%1 stays in its DFU bootloader until it is updated again.").arg(quoted(name));
    return QStringLiteral("%1 now waits in its DFU bootloader (listed as %2) until it is updated again.")
        .arg(utils::oneLine(name), quoted(bootloaderName));
}

DeviceTrace traceOfDetails(const QVariantMap& details, nmd::DeviceType type, const QString& name,
                           const QString& location)
{
    DeviceTrace trace;
    trace.name = details.value(QStringLiteral("name")).toString();
    if (trace.name.isEmpty())
        trace.name = name;
    trace.serialNumber = details.value(QStringLiteral("serial_number")).toString();
    trace.type = type;
    for (const char* key : {"id", "attached_id"}) {
        if (const std::optional<TracedPart> part = partOfId(details.value(QLatin1String(key)).toString()))
            trace.parts.append(*part);
    }
    if (trace.parts.isEmpty() && !location.isEmpty())
        trace.parts.append(TracedPart{location, {}});
    return trace;
}

DeviceTrace traceOf(DeviceController* controller, const QString& id, const QString& name)
{
    const QVariantMap details = controller ? controller->getVolatileDetails(id) : QVariantMap();
    const nmd::DeviceType type = controller ? controller->getDeviceType(id) : nmd::DeviceType::Unknown;
    // A logical device's id is its location; a bootloader's, a device id with its location.
    const std::optional<TracedPart> own = partOfId(id);
    DeviceTrace trace = traceOfDetails(details, type, name, own ? own->location : id);
    if (trace.parts.isEmpty() && own)
        trace.parts.append(*own);
    if (trace.name.isEmpty())
        trace.name = id;
    return trace;
}

DevicePlace locateDevice(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace)
{
    DevicePlace found;
    if (!bus.listed) {
        found.where = DevicePlace::Where::Unknown;
        return found;
    }
    if (trace.parts.isEmpty())
        return found;
    const DeviceInfoTable& table = ProductRules::shipped().table();
    FoundPart primary = findPart(bus, trace.parts.constFirst(), trace.serialNumber);
    // A bar's bootloader may take the place of either of its parts.
    for (qsizetype index = 1; !primary.device && trace.type != nmd::DeviceType::Camera && index < trace.parts.size();
         ++index) {
        const FoundPart atPart = findPart(bus, trace.parts.at(index), trace.serialNumber);
        if (atPart.kin == Kinship::Bootloader)
            primary = atPart;
    }
    // A camera is never a bar's bootloader.
    if (!primary.device || (primary.kin == Kinship::Bootloader && trace.type == nmd::DeviceType::Camera))
        return found;
    const usb::os::BusDevice* device = primary.device;
    found.port = device->port;
    nameFromList(controller, *device, found);
    switch (primary.kin) {
    case Kinship::Bootloader:
        found.where = DevicePlace::Where::Bootloader;
        found.listedName = bootloaderName(device->port);
        found.deviceId = vidPidOf(*device) + QLatin1Char('-') + device->location;
        found.firmware.clear();
        return found;
    case Kinship::Recovery:
        found.where = DevicePlace::Where::Recovery;
        if (found.listedName.isEmpty())
            found.listedName = table.displayNames.value(vidPidOf(*device));
        found.firmware.clear();
        return found;
    case Kinship::Same:
    case Kinship::Stranger:
        break;
    }
    found.where = DevicePlace::Where::Itself;
    if (found.listedName.isEmpty())
        found.listedName = trace.name;
    // A bar's camera part: where it is not back as itself, the bar is not whole.
    if (trace.parts.size() > 1) {
        if (findPart(bus, trace.parts.at(1), trace.serialNumber).kin != Kinship::Same) {
            found.where = DevicePlace::Where::WithoutCamera;
            found.firmware.clear();
        }
    }
    return found;
}

DevicePlace locateDevice(const QString& sysfsRoot, DeviceController* controller, const DeviceTrace& trace)
{
    return locateDevice(usb::os::readBus(sysfsRoot), controller, trace);
}

QString placeSentence(const DeviceTrace& trace, const DevicePlace& place)
{
    const QString name = utils::oneLine(trace.name);
    switch (place.where) {
    case DevicePlace::Where::Itself:
        if (place.firmware.isEmpty())
            return QStringLiteral("%1 is listed as itself.").arg(name);
        return QStringLiteral("%1 is listed as itself, with firmware %2.").arg(name, utils::oneLine(place.firmware));
    case DevicePlace::Where::WithoutCamera:
        return QStringLiteral("%1 is listed without its camera.").arg(name);
    case DevicePlace::Where::Recovery:
        return QStringLiteral("%1 is back in its recovery mode (listed as %2): its firmware does not start.")
            .arg(name, quoted(place.listedName));
    case DevicePlace::Where::Bootloader:
        return waitsInBootloader(trace.name, place.listedName);
    case DevicePlace::Where::Unknown:
        return QStringLiteral("Where %1 is cannot be told: the list of USB devices cannot be read.").arg(name);
    case DevicePlace::Where::Gone:
        break;
    }
    return QStringLiteral("%1 is not on the USB bus.").arg(name);
}

QString wayBack(const DeviceTrace& trace, const DevicePlace& place)
{
    switch (place.where) {
    case DevicePlace::Where::Itself:
    case DevicePlace::Where::Unknown:
        return {};
    case DevicePlace::Where::WithoutCamera:
        return QStringLiteral("Unplug %1 and plug it in again.").arg(utils::oneLine(trace.name));
    case DevicePlace::Where::Recovery:
        return QStringLiteral("To update it, choose %1 in the device list and update it in the dialog that opens.")
            .arg(quoted(place.listedName));
    case DevicePlace::Where::Bootloader:
        return QStringLiteral("To update it, ") + updateOnTheNotice(place.port);
    case DevicePlace::Where::Gone:
        break;
    }
    return QStringLiteral("Plug %1 in again.").arg(utils::oneLine(trace.partOf.isEmpty() ? trace.name : trace.partOf));
}

QString notBackSentence(const QString& subject, const QString& when)
{
    return QStringLiteral("%1 did not come back %2.").arg(subject, when);
}

QStringList restartEndLines(const DeviceTrace& trace, const DevicePlace& place, RestartCause cause)
{
    if (place.where == DevicePlace::Where::Itself)
        return {};
    const QString name = utils::oneLine(trace.name);
    const QString notBack =
        notBackSentence(name, cause == RestartCause::FactoryReset ? QStringLiteral("after its factory reset")
                                                                  : QStringLiteral("from the restart of its new setting"));
    QStringList lines{notBack, placeSentence(trace, place)};
    const QString next = wayBack(trace, place);
    if (!next.isEmpty())
        lines.append(next);
    return lines;
}

} // namespace deviceplace
