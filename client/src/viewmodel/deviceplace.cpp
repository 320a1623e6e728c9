#include "viewmodel/deviceplace.h"

#include "textescape.h"

#include <norvamd/devicecontroller.h>
#include <norvamd/productrules.h>

#include <QHash>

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
    TracedPart part;
    part.location = id.location;
    part.productId = id.pid.toLower();
    return part;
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
        || (part.inDfuMode && hex4(device.vendorId) + u':' + part.productId == table.bootloaderId))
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

// The device on the bus that is `part` now, and what it is to the part; `untold` where the part is not at its port
// and a device of its product elsewhere reports its serial number (the bus cannot tell which is the part).
struct FoundPart
{
    const usb::os::BusDevice* device = nullptr;
    Kinship kin = Kinship::Stranger;
    bool untold = false;
    // Not at its port, which alone names a part that reports no serial number, while a device of its product is
    // elsewhere on the bus: its port (the first such).
    QString productElsewhere;
};

// By the part's own serial number first: the one device of its product that reports it (a recovery mode or a
// bootloader that reports it, where none does); then whatever is at the part's port, unless it is another product
// or a device of the part's product that reports another serial number (a recovery mode or a bootloader may report
// any).
FoundPart findPart(const usb::os::Bus& bus, const TracedPart& part)
{
    FoundPart bySerial;
    int sameProduct = 0;
    if (!part.serialNumber.isEmpty()) {
        for (const usb::os::BusDevice& device : bus.devices) {
            if (!sameSerial(part.serialNumber, device.serialNumber))
                continue;
            const Kinship kin = kinship(device, part);
            if (kin == Kinship::Same && ++sameProduct == 1 && !part.serialShared)
                bySerial = {&device, kin, false, {}};
            else if (kin != Kinship::Stranger && kin != Kinship::Same && !bySerial.device)
                bySerial = {&device, kin, false, {}};
        }
    }
    if (bySerial.device && (bySerial.kin != Kinship::Same || sameProduct == 1))
        return bySerial;
    // The devices that shared its serial number when it was traced, each still at its location reporting it: the one
    // other device of its product that reports it is the part (back at another port).
    if (part.serialShared && !part.othersWithSerial.isEmpty() && sameProduct == part.othersWithSerial.size() + 1) {
        const auto reportsIt = [&part](const usb::os::BusDevice& device) {
            return sameSerial(part.serialNumber, device.serialNumber) && kinship(device, part) == Kinship::Same;
        };
        const bool othersStay = std::all_of(part.othersWithSerial.cbegin(), part.othersWithSerial.cend(),
                                            [&bus, &reportsIt](const QString& location) {
                                                return std::any_of(bus.devices.cbegin(), bus.devices.cend(),
                                                                   [&](const usb::os::BusDevice& device) {
                                                                       return device.location == location
                                                                              && reportsIt(device);
                                                                   });
                                            });
        if (othersStay) {
            for (const usb::os::BusDevice& device : bus.devices) {
                if (reportsIt(device) && !part.othersWithSerial.contains(device.location))
                    return {&device, Kinship::Same, false, {}};
            }
        }
    }
    // Two of its product report its serial number (or did when it was traced): its port tells.
    const bool shared = sameProduct > 1 || (sameProduct == 1 && part.serialShared);
    for (const usb::os::BusDevice& device : bus.devices) {
        if (device.location != part.location)
            continue;
        const Kinship kin = kinship(device, part, true);
        const bool anotherDevice = kin == Kinship::Same && !part.serialNumber.isEmpty()
                                   && !device.serialNumber.isEmpty() && !sameSerial(part.serialNumber, device.serialNumber);
        if (anotherDevice || kin == Kinship::Stranger)
            break;
        return {&device, kin, false, {}};
    }
    FoundPart none;
    none.untold = shared;
    if (part.serialNumber.isEmpty() && !part.productId.isEmpty() && !part.inDfuMode) {
        for (const usb::os::BusDevice& device : bus.devices) {
            if (device.location != part.location && kinship(device, part) == Kinship::Same) {
                none.productElsewhere = device.port;
                break;
            }
        }
    }
    return none;
}

// How the device list names `device`: the logical device that lists it (its product at its location), its id and
// details; nothing where it is not listed (yet), or listed with its details held back. Among the ids `listed` where
// given (a listing taken once for several questions), else the listing the registry finds by the device's ids, whose
// details alone are read: every change of every device may look here.
void nameFromList(DeviceController* controller, const QStringList* listed, const usb::os::BusDevice& device,
                  DevicePlace& place)
{
    if (!controller)
        return;
    TracedPart onTheBus;
    onTheBus.location = device.location;
    onTheBus.productId = hex4(device.productId);
    const auto isIt = [&onTheBus](const std::optional<TracedPart>& part) {
        return part && part->location == onTheBus.location && part->productId == onTheBus.productId;
    };
    QStringList candidates;
    if (listed) {
        candidates = *listed;
    } else if (const QString listing = controller->listingOf(vidPidOf(device), device.location); !listing.isEmpty()) {
        candidates.append(listing);
    }
    for (const QString& id : std::as_const(candidates)) {
        // Held back: not named, as a listing whose details do not name it.
        const QVariantMap details = controller->getVolatileDetails(id);
        if (!isIt(partOfId(details.value(QStringLiteral("id")).toString()))
            && !isIt(partOfId(details.value(QStringLiteral("attached_id")).toString())))
            continue;
        place.deviceId = id;
        place.listedName = details.value(QStringLiteral("name")).toString();
        place.firmware =
            details.value(QStringLiteral("fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
        place.cameraFirmware =
            details.value(QStringLiteral("attached_fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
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
                           const QString& location, const usb::os::Bus* bus)
{
    DeviceTrace trace;
    trace.name = details.value(QStringLiteral("name")).toString();
    if (trace.name.isEmpty())
        trace.name = name;
    trace.type = type;
    trace.firmware = details.value(QStringLiteral("fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
    trace.cameraFirmware =
        details.value(QStringLiteral("attached_fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
    for (const char* key : {"id", "attached_id"}) {
        if (const std::optional<TracedPart> part = partOfId(details.value(QLatin1String(key)).toString()))
            trace.parts.append(*part);
    }
    if (trace.parts.isEmpty() && !location.isEmpty()) {
        trace.parts.append(TracedPart());
        trace.parts.last().location = location;
    }
    // The details' serial number is their second member's where there is one (a bar's camera part).
    if (!trace.parts.isEmpty())
        trace.parts.last().serialNumber = details.value(QStringLiteral("serial_number")).toString();
    if (bus)
        readParts(trace, *bus);
    return trace;
}

void readParts(DeviceTrace& trace, const usb::os::Bus& bus)
{
    for (TracedPart& part : trace.parts) {
        const auto there = std::find_if(bus.devices.cbegin(), bus.devices.cend(), [&part](const usb::os::BusDevice& device) {
            return device.location == part.location && (part.productId.isEmpty() || hex4(device.productId) == part.productId);
        });
        if (there != bus.devices.cend()) {
            part.serialNumber = there->serialNumber;
            part.inDfuMode = there->inDfuMode;
            if (part.productId.isEmpty())
                part.productId = hex4(there->productId);
        }
        part.othersWithSerial.clear();
        if (!part.serialNumber.isEmpty()) {
            for (const usb::os::BusDevice& device : bus.devices) {
                if (device.location != part.location && hex4(device.productId) == part.productId
                    && sameSerial(part.serialNumber, device.serialNumber))
                    part.othersWithSerial.append(device.location);
            }
        }
        part.serialShared = !part.othersWithSerial.isEmpty();
    }
}

namespace {

// The serial numbers the bus showed reported by two devices of one product at once, for as long as `controller`
// lists the devices ("<product id>:<serial number>", lower case): kept on the controller, the one object every view,
// flow and ending of one run of the program shares. One of two such devices alone on the bus later is not told
// apart from the other by its serial number: its port tells, as where both are there.
const char* const kSerialsSeenSharedProperty = "norvaSerialsSeenShared";

QString serialKey(const QString& productId, const QString& serialNumber)
{
    return productId.toLower() + QLatin1Char(':') + serialNumber.toLower();
}

QStringList serialsSeenShared(DeviceController* controller)
{
    return controller ? controller->property(kSerialsSeenSharedProperty).toStringList() : QStringList();
}

// `trace` with each part whose serial number was seen shared marked so.
DeviceTrace withSerialsSeenShared(DeviceController* controller, DeviceTrace trace)
{
    const QStringList seen = serialsSeenShared(controller);
    if (seen.isEmpty())
        return trace;
    for (TracedPart& part : trace.parts) {
        if (!part.serialNumber.isEmpty() && seen.contains(serialKey(part.productId, part.serialNumber)))
            part.serialShared = true;
    }
    return trace;
}

} // namespace

void noteSerialsShared(DeviceController* controller, const usb::os::Bus& bus)
{
    if (!controller || !bus.listed)
        return;
    QHash<QString, int> reports;
    for (const usb::os::BusDevice& device : bus.devices) {
        if (!device.serialNumber.isEmpty())
            ++reports[serialKey(hex4(device.productId), device.serialNumber)];
    }
    QStringList seen = serialsSeenShared(controller);
    const qsizetype before = seen.size();
    for (auto it = reports.cbegin(); it != reports.cend(); ++it) {
        if (it.value() > 1 && !seen.contains(it.key()))
            seen.append(it.key());
    }
    if (seen.size() != before)
        controller->setProperty(kSerialsSeenSharedProperty, seen);
}

DeviceTrace traceOf(DeviceController* controller, const QString& id, const QString& name, const usb::os::Bus* bus)
{
    const QVariantMap details = controller ? controller->getVolatileDetails(id) : QVariantMap();
    const nmd::DeviceType type = controller ? controller->getDeviceType(id) : nmd::DeviceType::Unknown;
    // A logical device's id is its location; a bootloader's, a device id with its location.
    const std::optional<TracedPart> own = partOfId(id);
    DeviceTrace trace = traceOfDetails(details, type, name, own ? own->location : id);
    if (trace.parts.isEmpty() && own) {
        trace.parts.append(*own);
        // A device id the registry does not list: a bar's bootloader, where it has the bootloader's ids.
        trace.parts.last().inDfuMode =
            DeviceId(id).vidPid().toLower() == ProductRules::shipped().table().bootloaderId;
    }
    if (trace.name.isEmpty())
        trace.name = id;
    if (bus) {
        readParts(trace, *bus);
        noteSerialsShared(controller, *bus);
    }
    return withSerialsSeenShared(controller, std::move(trace));
}

namespace {

DevicePlace locate(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& given,
                   const QStringList* listed)
{
    noteSerialsShared(controller, bus);
    const DeviceTrace trace = withSerialsSeenShared(controller, given);
    DevicePlace found;
    if (!bus.listed) {
        found.where = DevicePlace::Where::Unknown;
        return found;
    }
    if (trace.parts.isEmpty())
        return found;
    const DeviceInfoTable& table = ProductRules::shipped().table();
    FoundPart primary = findPart(bus, trace.parts.constFirst());
    // A bar's bootloader may take the place of either of its parts.
    for (qsizetype index = 1; !primary.device && trace.type != nmd::DeviceType::Camera && index < trace.parts.size();
         ++index) {
        const FoundPart atPart = findPart(bus, trace.parts.at(index));
        if (atPart.kin == Kinship::Bootloader)
            primary = atPart;
    }
    // A camera is never a bar's bootloader.
    if (!primary.device || (primary.kin == Kinship::Bootloader && trace.type == nmd::DeviceType::Camera)) {
        if (primary.untold || !primary.productElsewhere.isEmpty()) {
            found.where = DevicePlace::Where::Untold;
            found.port = portOfLocation(trace.parts.constFirst().location);
            found.productElsewhere = primary.productElsewhere;
        }
        return found;
    }
    const usb::os::BusDevice* device = primary.device;
    found.port = device->port;
    nameFromList(controller, listed, *device, found);
    switch (primary.kin) {
    case Kinship::Bootloader:
        found.where = DevicePlace::Where::Bootloader;
        found.listedName = bootloaderName(device->port);
        found.deviceId = vidPidOf(*device) + QLatin1Char('-') + device->location;
        found.firmware.clear();
        found.cameraFirmware.clear();
        return found;
    case Kinship::Recovery:
        found.where = DevicePlace::Where::Recovery;
        if (found.listedName.isEmpty())
            found.listedName = table.displayNames.value(vidPidOf(*device));
        found.firmware.clear();
        found.cameraFirmware.clear();
        return found;
    case Kinship::Same:
    case Kinship::Stranger:
        break;
    }
    found.where = DevicePlace::Where::Itself;
    if (found.listedName.isEmpty())
        found.listedName = trace.name;
    // A camera back without its picture is not itself, whatever the list holds.
    if (trace.type == nmd::DeviceType::Camera && device->withoutVideo) {
        found.where = DevicePlace::Where::WithoutVideo;
        found.firmware.clear();
        return found;
    }
    // A bar's camera part: where it is not back as itself, the bar is not whole.
    if (trace.parts.size() > 1) {
        if (findPart(bus, trace.parts.at(1)).kin != Kinship::Same) {
            found.where = DevicePlace::Where::WithoutCamera;
            found.firmware.clear();
            found.cameraFirmware.clear();
        }
    }
    return found;
}

QString listedIn(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace,
                 const QStringList* listed)
{
    if (trace.parts.isEmpty())
        return {};
    const DevicePlace place = locate(bus, controller, trace, listed);
    const bool tracedInRecovery =
        ProductRules::shipped().table().recoveryPids.contains(trace.parts.constFirst().productId);
    // A camera whose video interfaces are not (yet) there is the one listed: the kernel adds a device's interfaces
    // one after the other, and the list is the registry's.
    const bool asTraced = tracedInRecovery
                              ? place.where == DevicePlace::Where::Recovery
                              : place.where == DevicePlace::Where::Itself
                                    || place.where == DevicePlace::Where::WithoutCamera
                                    || place.where == DevicePlace::Where::WithoutVideo;
    return asTraced ? place.deviceId : QString();
}

} // namespace

DevicePlace locateDevice(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace)
{
    return locate(bus, controller, trace, nullptr);
}

DevicePlace locateDevice(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace,
                         const QStringList& listed)
{
    return locate(bus, controller, trace, &listed);
}

DevicePlace locateDevice(const QString& sysfsRoot, DeviceController* controller, const DeviceTrace& trace)
{
    return locate(usb::os::readBus(sysfsRoot), controller, trace, nullptr);
}

QString listedAs(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace)
{
    return listedIn(bus, controller, trace, nullptr);
}

QString listedAs(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace,
                 const QStringList& listed)
{
    return listedIn(bus, controller, trace, &listed);
}

bool mayList(const QVariantMap& details, const DeviceTrace& trace)
{
    if (details.isEmpty())
        return true;
    const QString serial = details.value(QStringLiteral("serial_number")).toString();
    for (const char* key : {"id", "attached_id"}) {
        const std::optional<TracedPart> listed = partOfId(details.value(QLatin1String(key)).toString());
        if (!listed)
            continue;
        for (const TracedPart& part : trace.parts) {
            if (listed->location == part.location)
                return true;
            // Elsewhere, by the serial number its product reports: a bar's details carry one of its parts' numbers.
            if (listed->productId != part.productId)
                continue;
            if (serial.isEmpty() || part.serialNumber.isEmpty())
                return true;
            for (const TracedPart& own : trace.parts) {
                if (own.serialNumber.isEmpty() || sameSerial(own.serialNumber, serial))
                    return true;
            }
        }
    }
    return false;
}

void learnSharedSerials(DeviceTrace& trace, const usb::os::Bus& bus)
{
    if (!bus.listed)
        return;
    for (TracedPart& part : trace.parts) {
        if (part.serialNumber.isEmpty() || part.productId.isEmpty())
            continue;
        const FoundPart found = findPart(bus, part);
        if (!found.device || found.kin != Kinship::Same)
            continue;
        for (const usb::os::BusDevice& device : bus.devices) {
            if (device.location != found.device->location && hex4(device.productId) == part.productId
                && sameSerial(part.serialNumber, device.serialNumber)
                && !part.othersWithSerial.contains(device.location))
                part.othersWithSerial.append(device.location);
        }
        part.serialShared = part.serialShared || !part.othersWithSerial.isEmpty();
    }
}

bool mayShareSerial(const QVariantMap& details, const DeviceTrace& trace)
{
    const QString serial = details.value(QStringLiteral("serial_number")).toString();
    if (serial.isEmpty())
        return false;
    for (const char* key : {"id", "attached_id"}) {
        const std::optional<TracedPart> listed = partOfId(details.value(QLatin1String(key)).toString());
        if (!listed)
            continue;
        for (const TracedPart& part : trace.parts) {
            if (listed->productId != part.productId)
                continue;
            for (const TracedPart& own : trace.parts) {
                if (sameSerial(own.serialNumber, serial))
                    return true;
            }
        }
    }
    return false;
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
    case DevicePlace::Where::WithoutVideo:
        return QStringLiteral("%1 is on the USB bus without its video interfaces: its firmware did not start whole.")
            .arg(name);
    case DevicePlace::Where::Recovery:
        return QStringLiteral("%1 is back in its recovery mode (listed as %2): its firmware does not start.")
            .arg(name, quoted(place.listedName));
    case DevicePlace::Where::Bootloader:
        return waitsInBootloader(trace.name, place.listedName);
    case DevicePlace::Where::Unknown:
        return QStringLiteral("Where %1 is cannot be told: the list of USB devices cannot be read.").arg(name);
    case DevicePlace::Where::Untold:
    {
        const QString notThere = place.port.isEmpty() ? QStringLiteral("%1 is not at its USB port").arg(name)
                                                      : QStringLiteral("%1 is not at USB port %2").arg(name, place.port);
        if (!place.productElsewhere.isEmpty())
            return notThere
                   + QStringLiteral(", and it reports no serial number: whether the device of its product at USB port "
                                    "%1 is %2 cannot be told.")
                         .arg(place.productElsewhere, name);
        return notThere
               + QStringLiteral(", and another device reports its serial number: which one is %1 cannot be told.")
                     .arg(name);
    }
    case DevicePlace::Where::Gone:
        break;
    }
    return QStringLiteral("%1 is not on the USB bus.").arg(name);
}

QString updateInRecoveryDialog(const QString& listedName, const QString& program)
{
    if (program.isEmpty())
        return QStringLiteral("To update it, choose %1 in the device list and update it in the dialog that opens.")
            .arg(quoted(listedName));
    return QStringLiteral("Update it in the window: start Norva Camera Controller (%1), choose %2 in its device list "
                          "and update it in the dialog that opens.")
        .arg(program, quoted(listedName));
}

QString wayBack(const DeviceTrace& trace, const DevicePlace& place, const QString& program)
{
    const QString name = utils::oneLine(trace.name);
    switch (place.where) {
    case DevicePlace::Where::Itself:
    case DevicePlace::Where::Unknown:
        return {};
    case DevicePlace::Where::WithoutCamera:
    case DevicePlace::Where::WithoutVideo:
        return QStringLiteral("Unplug %1 and plug it in again.").arg(name);
    case DevicePlace::Where::Recovery:
        return updateInRecoveryDialog(place.listedName, program);
    case DevicePlace::Where::Bootloader:
        return QStringLiteral("To update it, ") + updateOnTheNotice(place.port);
    case DevicePlace::Where::Untold:
        if (!place.port.isEmpty())
            return QStringLiteral("Plug %1 in again at USB port %2.").arg(name, place.port);
        break;
    case DevicePlace::Where::Gone:
        break;
    }
    return QStringLiteral("Plug %1 in again.").arg(name);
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
