#include "cli/commandlinedevices.h"

#include "controller/devicecontroller.h"
#include "firmware/diagnosticupdatermanager.h"
#include "textescape.h"

#include <norvamd/common.h>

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

} // namespace cli
