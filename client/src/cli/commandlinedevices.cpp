#include "cli/commandlinedevices.h"

#include "firmware/diagnosticupdatermanager.h"
#include "norvamd/devicecontroller.h"
#include "textescape.h"

#include <norvamd/common.h>

#include <algorithm>
#include <tuple>

namespace cli {

QString deviceKind(const QStringList& caps)
{
    const bool audio = caps.contains(QStringLiteral("uac"));
    const bool video = caps.contains(QStringLiteral("uvc"));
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

QString printable(const QString& value)
{
    return utils::escapeControlCharacters(value, utils::LineBreaks::Escape);
}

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
    return device;
}

Device fromBootloader(const usb::os::DfuDevice& bootloader)
{
    Device device;
    device.id = bootloader.deviceId;
    device.name = DiagnosticUpdaterManager::bootloaderName(bootloader.port);
    device.hasName = true;
    device.kind = kBootloaderKind;
    device.vidPids = {DeviceId(bootloader.deviceId).checkedVidPid()};
    device.serialNumber = bootloader.serialNumber;
    return device;
}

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

bool selectsDevice(Selector::Kind kind, const QString& value, const Device& device)
{
    switch (kind) {
    case Selector::Kind::Id:
        return device.id == value;
    case Selector::Kind::VidPid:
        return std::any_of(device.vidPids.cbegin(), device.vidPids.cend(), [&value](const QString& pair) {
            return pair.compare(value, Qt::CaseInsensitive) == 0;
        });
    case Selector::Kind::Name:
        return device.name.contains(value, Qt::CaseInsensitive);
    case Selector::Kind::Type:
        return !device.kind.isEmpty() && device.kind == value.toLower();
    }
    return false;
}

} // namespace

QList<Selector> selectorsOf(const CommandLineOptions& options, const QList<Device>& devices)
{
    const std::initializer_list<std::tuple<Selector::Kind, const char*, const QString*>> given{
        {Selector::Kind::Id, "--device-id", &options.targetDeviceId},
        {Selector::Kind::VidPid, "--device-vidpid", &options.targetDeviceVidPid},
        {Selector::Kind::Name, "--device-name", &options.targetDeviceName},
        {Selector::Kind::Type, "--device-type", &options.targetDeviceType},
    };
    QList<Selector> selectors;
    for (const auto& [kind, option, value] : given) {
        if (value->isEmpty())
            continue;
        Selector selector;
        selector.kind = kind;
        selector.option = QLatin1String(option);
        selector.value = *value;
        for (const Device& device : devices) {
            if (selectsDevice(kind, *value, device))
                selector.named.append(device);
        }
        selectors.append(selector);
    }
    return selectors;
}

QList<Device> namedByAll(const QList<Selector>& selectors)
{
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

} // namespace cli
