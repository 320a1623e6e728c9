/*
 * Gathers the devices that the command line can list or act on, and matches the user's device
 * selectors against them. Registry details and DFU bootloaders are both turned into the same
 * Device value, so the matching does not care where a device came from. What differs between the
 * selector options sits in one table of function pointers, which the selector functions look up by
 * kind. Control usually runs from listDevices() to selectorsOf() and then namedByAll(), which
 * keeps what all selectors agree on. The same matching, run on trial options, also finds the
 * arguments that single out a bar in its bootloader.
 */
#include "cli/commandlinedevices.h"

#include "firmware/diagnosticupdatermanager.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/productrules.h"
#include "os/programcommand.h"
#include "textescape.h"

#include <norvamd/common.h>

#include <QPointer>

#include <algorithm>

namespace cli {

QString deviceKind(const QStringList& caps)
{
    const bool audio = caps.contains(QStringLiteral("uac"));
    const bool video = caps.contains(QStringLiteral("uvc"));
    // Both capabilities have to be tested before either one alone: the later tests would call a
    // bar "audio".
    if (audio && video)
        return QStringLiteral("bar");
    if (audio)
        return QStringLiteral("audio");
    if (video)
        return QStringLiteral("camera");
    return QString();
}

QStringList vidPidPairs(const QVariantMap& details)
{
    QStringList pairs;
    // The key order is the order of the result, so the first member's pair leads. A device without
    // a second member has no "attached_id"; the missing key reads as empty text and is skipped.
    for (const QString& key : {QStringLiteral("id"), QStringLiteral("attached_id")}) {
        const QString id = details.value(key).toString();
        if (id.isEmpty())
            continue;
        const QString pair = DeviceId(id).checkedVidPid();
        if (!pair.isEmpty())
            pairs.append(pair);
    }
    return pairs;
}

// A key missing from `details` reads as empty text, an empty list or false, so partial details
// still give a Device. Only hasName tells a missing name from an empty one. The device's id is the
// `id` argument; the "id" inside `details` serves only for the VID:PID pairs.
Device fromDetails(const QString& id, const QVariantMap& details)
{
    Device device;
    device.id = id;
    device.hasName = details.contains(QStringLiteral("name"));
    device.name = details.value(QStringLiteral("name")).toString();
    device.caps = details.value(QStringLiteral("caps")).toStringList();
    device.kind = deviceKind(device.caps);
    device.vidPids = vidPidPairs(details);
    device.serialNumber = details.value(QStringLiteral("serial_number")).toString();
    device.recovery = details.value(QStringLiteral("is_recovery")).toBool();
    return device;
}

Device fromBootloader(const usb::os::DfuDevice& bootloader)
{
    Device device;
    device.id = bootloader.deviceId;
    device.name = DiagnosticUpdaterManager::bootloaderName(bootloader.port);
    device.hasName = true;
    // Set directly, because a bootloader brings no capabilities and deviceKind() would give "" for
    // it.
    device.kind = kBootloaderKind;
    device.vidPids = {DeviceId(bootloader.deviceId).checkedVidPid()};
    device.serialNumber = bootloader.serialNumber;
    return device;
}

// Without a controller the list holds bootloaders alone, which is how frontEnd() uses it. A given
// manager must have an audio updater, as the pointer is used unchecked.
QList<Device> listDevices(DeviceController* controller, DiagnosticUpdaterManager* manager)
{
    QList<Device> devices;
    if (controller) {
        for (const QString& id : controller->getDeviceList())
            devices.append(fromDetails(id, controller->getVolatileDetails(id)));
    }
    if (manager) {
        for (const usb::os::DfuDevice& bootloader : manager->audioUpdater()->bootloaders())
            devices.append(fromBootloader(bootloader));
    }
    return devices;
}

namespace {

// Whether `vidPid` ("vvvv:pppp", either letter case) is the pair of a part of a bar, as the product table has them.
bool isBarPair(const QString& vidPid)
{
    // Text that is no well-formed pair is refused first. The ids are then lower-cased for the
    // look-ups, so the letter case typed does not matter.
    const DeviceId pair(vidPid);
    const ProductRules& rules = ProductRules::shipped();
    return !pair.checkedVidPid().isEmpty() && rules.table().supportedVids.contains(pair.vid.toLower())
           && rules.isBarProduct(pair.pid.toLower());
}

// Whether `text` is a part of a bar's name (any letter case), as the product table names the bars' parts.
bool isInBarName(const QString& text)
{
    const ProductRules& rules = ProductRules::shipped();
    const QMap<QString, QString>& names = rules.table().displayNames;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // The table's keys are read as device ids to get the product id, so a text found only in
        // the name of another product does not count.
        if (rules.isBarProduct(DeviceId(it.key()).pid) && it.value().contains(text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Everything the command line does by a selector's kind, one row each, in the order the selectors are looked at:
// its option and the member that holds its value, how the lines name it, whether it names a device, the lines that
// tell the device it found, and whether it would have named the bar that waits in a bootloader.
struct SelectorKind
{
    Selector::Kind kind;
    const char* option;
    // A pointer to member, so that selectorsOf() can read each option's value in one loop.
    QString CommandLineOptions::*value;
    const char* what;     // in "N devices match ID: ..."
    const char* notFound; // followed by the value, quoted
    bool (*names)(const QString& value, const Device& device);
    QStringList (*found)(const QString& value, const Device& device);
    bool (*namedBarIn)(const QString& value, const Device& bootloader);
};

// The row order decides the order of selectorsOf(), and through it which selector namedByAll()
// starts from. The lambdas capture nothing, as they must to convert to plain function pointers.
const SelectorKind kSelectorKinds[] = {
    {Selector::Kind::Id, "--device-id", &CommandLineOptions::targetDeviceId, "ID", "Error: Device ID not found: ",
     [](const QString& value, const Device& device) { return device.id == value; },
     [](const QString& value, const Device&) {
         return QStringList{QStringLiteral("Found device by ID: ") + consoleQuoted(value)};
     },
     // A bar's id is the location of its first part, where its bootloader comes.
     [](const QString& value, const Device& bootloader) { return DeviceId(bootloader.id).location == value; }},
    {Selector::Kind::VidPid, "--device-vidpid", &CommandLineOptions::targetDeviceVidPid, "VID:PID",
     "Error: No device found with VID:PID: ",
     [](const QString& value, const Device& device) {
         // One matching part is enough, so a bar is named by the pair of either of its members.
         return std::any_of(device.vidPids.cbegin(), device.vidPids.cend(), [&value](const QString& pair) {
             return pair.compare(value, Qt::CaseInsensitive) == 0;
         });
     },
     [](const QString& value, const Device& device) {
         // One line for each matching part, showing the pair as the device has it, not as typed.
         QStringList lines;
         for (const QString& pair : device.vidPids) {
             if (pair.compare(value, Qt::CaseInsensitive) == 0)
                 lines << QStringLiteral("Found device by VID:PID: %1 - %2")
                              .arg(consoleQuoted(pair), consoleQuoted(device.name));
         }
         return lines;
     },
     [](const QString& value, const Device&) { return isBarPair(value); }},
    {Selector::Kind::Name, "--device-name", &CommandLineOptions::targetDeviceName, "name",
     "Error: No device found matching name: ",
     [](const QString& value, const Device& device) { return device.name.contains(value, Qt::CaseInsensitive); },
     [](const QString&, const Device& device) {
         // Shows the device's whole name, since the value typed may be just a part of it.
         return QStringList{QStringLiteral("Found device by name: ") + consoleQuoted(device.name)};
     },
     [](const QString& value, const Device&) { return isInBarName(value); }},
    {Selector::Kind::Type, "--device-type", &CommandLineOptions::targetDeviceType, "type",
     "Error: No device found of type: ",
     [](const QString& value, const Device& device) { return !device.kind.isEmpty() && device.kind == value.toLower(); },
     [](const QString& value, const Device& device) {
         return QStringList{
             QStringLiteral("Found first %1 device: %2").arg(consoleQuoted(value.toLower()), consoleQuoted(device.name))};
     },
     [](const QString& value, const Device&) {
         // "audio" counts too, as a bar without a camera part is of that kind when it runs
         // normally.
         return value.toLower() == QLatin1String("bar") || value.toLower() == QLatin1String("audio");
     }},
};

const SelectorKind& selectorKindRow(Selector::Kind kind)
{
    for (const SelectorKind& row : kSelectorKinds) {
        if (row.kind == kind)
            return row;
    }
    // Each enumerator of Selector::Kind needs a row in the table. Adding one without a row makes
    // this point reachable, which is undefined behaviour.
    Q_UNREACHABLE();
}

} // namespace

QList<Selector> selectorsOf(const CommandLineOptions& options, const QList<Device>& devices)
{
    QList<Selector> selectors;
    for (const SelectorKind& row : kSelectorKinds) {
        const QString& value = options.*row.value;
        if (value.isEmpty())
            continue;
        Selector selector;
        selector.kind = row.kind;
        selector.option = QLatin1String(row.option);
        selector.value = value;
        // A selector that names nothing is still returned, with an empty `named`: the caller can
        // report it, and namedByAll() then yields no device.
        for (const Device& device : devices) {
            if (row.names(value, device))
                selector.named.append(device);
        }
        selectors.append(selector);
    }
    return selectors;
}

QString selectorWhat(const Selector& selector)
{
    return QLatin1String(selectorKindRow(selector.kind).what) + QStringLiteral(": ") + consoleQuoted(selector.value);
}

QString notFoundLine(const Selector& selector)
{
    return QLatin1String(selectorKindRow(selector.kind).notFound) + consoleQuoted(selector.value);
}

// `device` should be one that `selector` named. Only the VID:PID row compares again and gives no
// lines for another device; the other rows would report it as found.
QStringList foundLines(const Selector& selector, const Device& device)
{
    return selectorKindRow(selector.kind).found(selector.value, device);
}

bool wouldHaveNamedBarIn(const Selector& selector, const Device& bootloader)
{
    // The kind is tested first because most rows look at the typed value alone and would say yes
    // for a device that is no bootloader.
    return bootloader.kind == kBootloaderKind && selectorKindRow(selector.kind).namedBarIn(selector.value, bootloader);
}

// Intersects the lists by device id, keeping the order of the first selector's list. If the id
// selector names A and the type selector names A and B, the result is A alone.
QList<Device> namedByAll(const QList<Selector>& selectors)
{
    // No selectors means no device, not every device; first() also needs a list that is not empty.
    if (selectors.isEmpty())
        return {};
    QList<Device> devices = selectors.first().named;
    for (const Selector& selector : selectors) {
        devices.removeIf([&selector](const Device& device) {
            return std::none_of(selector.named.cbegin(), selector.named.cend(),
                                [&device](const Device& named) { return named.id == device.id; });
        });
    }
    return devices;
}

QStringList bootloaderSelector(const firmware::RunningUpdate& update, const QString& bootloaderId,
                               QList<Device> devices)
{
    // A known id decides alone. The name made from the port is compared only when the id is
    // unknown, and an empty port matches nothing.
    const auto isTheBar = [&update, &bootloaderId](const Device& device) {
        return device.kind == kBootloaderKind
               && ((!bootloaderId.isEmpty() && device.id == bootloaderId)
                   || (bootloaderId.isEmpty() && !update.port.isEmpty()
                       && device.name == DiagnosticUpdaterManager::bootloaderName(update.port)));
    };
    const auto found = std::find_if(devices.cbegin(), devices.cend(), isTheBar);
    Device bar;
    if (found != devices.cend()) {
        bar = *found;
    } else if (!bootloaderId.isEmpty()) {
        // The bar is away but its id is known, so it is added to the local copy of the list and
        // counted with the others. With one other bootloader listed, "bootloader" then names two
        // devices and the id is chosen; without this entry the kind would name the wrong bar.
        bar.id = bootloaderId;
        bar.kind = kBootloaderKind;
        devices.append(bar);
    } else {
        return {};
    }
    // The selectors in the order a user reads them best: the kind where the bar is the one of its kind, else its id.
    CommandLineOptions byType;
    byType.targetDeviceType = kBootloaderKind;
    CommandLineOptions byId;
    byId.targetDeviceId = bar.id;
    // A candidate is taken only if it names exactly one device and that device is this bar. An
    // empty id gives no selector at all, so the size test comes before constFirst().
    for (const CommandLineOptions& options : {byType, byId}) {
        const QList<Selector> selectors = selectorsOf(options, devices);
        if (selectors.size() == 1 && selectors.constFirst().named.size() == 1
            && selectors.constFirst().named.constFirst().id == bar.id)
            return {selectors.constFirst().option, selectors.constFirst().value};
    }
    return {};
}

QStringList recoveryCameraLines(const Device& camera, const firmware::FrontEnd& front)
{
    // Both values go into a single arg() call, which replaces the markers in one pass: a "%2"
    // inside the camera's name is left as it is.
    return {QStringLiteral("%1 (ID: %2) is a camera in its recovery mode: its firmware does not start, and the command "
                           "line does not update it.")
                .arg(utils::oneLine(camera.name), utils::oneLine(camera.id)),
            QStringLiteral("Hint: ") + deviceplace::updateInRecoveryDialog(camera.name, firmware::programOf(front))};
}

bool wouldHaveNamedCameraIn(const Selector& selector, const Device& camera)
{
    // Only the type selector needs this. Id, VID:PID and name are matched without regard to the
    // kind, whereas a camera in recovery has an empty kind, which no --device-type value matches.
    return camera.recovery && camera.kind.isEmpty() && selector.kind == Selector::Kind::Type
           && selector.value.toLower() == QLatin1String("camera");
}

firmware::FrontEnd frontEnd(const CommandLineOptions& options, DiagnosticUpdaterManager* manager)
{
    firmware::FrontEnd front;
    front.commandLine = options.commandLineMode();
    front.program = os::programCommand();
    // The function stored below may be called long after this one returns. The QPointer turns null
    // when the manager is destroyed, and the call then works with no updater and an empty list.
    QPointer<DiagnosticUpdaterManager> guarded(manager);
    front.bootloaderSelector = [guarded](const firmware::RunningUpdate& update) {
        // The DFU updater knows the id of its bar's bootloader, there or away.
        const DiagnosticFirmwareUpdater* updater = guarded ? guarded->audioUpdater() : nullptr;
        // The updater's id is used only if it works on the same, non-empty port as `update`;
        // otherwise it could belong to another bar. With an empty id, bootloaderSelector() looks
        // for the bar by its port instead.
        const QString bootloaderId =
            updater && !update.port.isEmpty() && updater->port() == update.port ? updater->bootloaderDeviceId() : QString();
        return bootloaderSelector(update, bootloaderId, listDevices(nullptr, guarded.data()));
    };
    return front;
}

} // namespace cli
