#include "viewmodel/deviceplace.h"

#include "textescape.h"

#include <norvamd/devicecontroller.h>

#include <QVariantMap>

namespace deviceplace {

namespace {

// The location part of a device id ("vvvv:pppp-<location>"); "" for another form.
QString locationOfId(const QString& id)
{
    const qsizetype dash = id.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : id.mid(dash + 1);
}

bool sharesLocation(const QStringList& ours, const QStringList& theirs)
{
    for (const QString& location : theirs) {
        if (!location.isEmpty() && ours.contains(location))
            return true;
    }
    return false;
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + utils::oneLine(text) + QLatin1Char('"');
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

DeviceTrace traceOf(DeviceController* controller, const QString& id, const QString& name)
{
    DeviceTrace trace;
    trace.name = name;
    // A logical device's id is its location; a bootloader's, a device id with its location.
    trace.locations.append(id.contains(QLatin1Char('-')) ? locationOfId(id) : id);
    if (!controller)
        return trace;
    const QVariantMap details = controller->getVolatileDetails(id);
    const QString listedName = details.value(QStringLiteral("name")).toString();
    if (!listedName.isEmpty())
        trace.name = listedName;
    if (trace.name.isEmpty())
        trace.name = id;
    trace.serialNumber = details.value(QStringLiteral("serial_number")).toString();
    for (const char* key : {"id", "attached_id"}) {
        const QString location = locationOfId(details.value(QLatin1String(key)).toString());
        if (!location.isEmpty() && !trace.locations.contains(location))
            trace.locations.append(location);
    }
    trace.type = controller->getDeviceType(id);
    trace.withCamera = !details.value(QStringLiteral("attached_id")).toString().isEmpty();
    return trace;
}

DevicePlace locateDevice(DeviceController* controller, const QList<usb::os::DfuDevice>& bootloaders,
                         const DeviceTrace& trace, const PresenceAt& presenceAt)
{
    DevicePlace found;
    QString heldBack;
    if (controller) {
        // The serial number first: a device that came back at another port is still itself. Its port only where
        // no listed device has its serial number.
        const QStringList ids = controller->getDeviceList();
        QString byPort;
        QVariantMap byPortDetails;
        for (const QString& id : ids) {
            const QVariantMap details = controller->getVolatileDetails(id);
            // Held back: the registry keeps its place while it restarts, which may be into its bootloader. It
            // counts as itself where the bus shows no bootloader of it (below).
            if (details.isEmpty()) {
                if (heldBack.isEmpty() && trace.locations.contains(id))
                    heldBack = id;
                continue;
            }
            // A place the registry keeps for devices that restart, with none of them in it: no device on the bus.
            if (!details.contains(QStringLiteral("id")))
                continue;
            const QStringList locations{locationOfId(details.value(QStringLiteral("id")).toString()),
                                        locationOfId(details.value(QStringLiteral("attached_id")).toString()), id};
            const QString serial = details.value(QStringLiteral("serial_number")).toString();
            const bool serialMatches = !trace.serialNumber.isEmpty() && serial == trace.serialNumber;
            if (serialMatches) {
                byPort = id;
                byPortDetails = details;
                break;
            }
            if (byPort.isEmpty() && sharesLocation(trace.locations, locations)
                && (serial.isEmpty() || trace.serialNumber.isEmpty())) {
                byPort = id;
                byPortDetails = details;
            }
        }
        if (!byPort.isEmpty()) {
            const QString primaryId = byPortDetails.value(QStringLiteral("id")).toString();
            found.deviceId = byPort;
            found.listedName = byPortDetails.value(QStringLiteral("name")).toString();
            found.port = portOfLocation(primaryId.isEmpty() ? byPort : locationOfId(primaryId));
            if (byPortDetails.value(QStringLiteral("is_recovery")).toBool()) {
                found.where = DevicePlace::Where::Recovery;
            } else if (trace.withCamera && byPortDetails.value(QStringLiteral("attached_id")).toString().isEmpty()) {
                found.where = DevicePlace::Where::WithoutCamera;
            } else {
                found.where = DevicePlace::Where::Itself;
                found.firmware = byPortDetails.value(QStringLiteral("fw_info"))
                                     .toMap()
                                     .value(QStringLiteral("fw_version"))
                                     .toString();
            }
            return found;
        }
    }
    if (trace.type != nmd::DeviceType::Camera) {
        for (const usb::os::DfuDevice& bootloader : bootloaders) {
            const bool serialMatches = !trace.serialNumber.isEmpty() && bootloader.serialNumber == trace.serialNumber;
            if (serialMatches || trace.locations.contains(bootloader.location)) {
                found.where = DevicePlace::Where::Bootloader;
                found.deviceId = bootloader.deviceId;
                found.port = bootloader.port;
                found.listedName = bootloaderName(bootloader.port);
                return found;
            }
        }
    }
    if (!heldBack.isEmpty()) {
        const QString port = portOfLocation(heldBack);
        if (presenceAt && !port.isEmpty() && presenceAt(port) == usb::sysfs::Presence::Absent)
            return found;
        found.where = DevicePlace::Where::Itself;
        found.deviceId = heldBack;
        found.port = port;
    }
    return found;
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
        return QStringLiteral("%1 now waits in its DFU bootloader (listed as %2) until it is updated again.")
            .arg(name, quoted(place.listedName));
    case DevicePlace::Where::Gone:
        break;
    }
    return QStringLiteral("%1 is not on the USB bus.").arg(name);
}

QString wayBack(const DeviceTrace& trace, const DevicePlace& place)
{
    switch (place.where) {
    case DevicePlace::Where::Itself:
        return {};
    case DevicePlace::Where::WithoutCamera:
        return QStringLiteral("Unplug %1 and plug it in again.").arg(utils::oneLine(trace.name));
    case DevicePlace::Where::Recovery:
        return QStringLiteral("To update it, choose %1 in the device list and update it in the dialog that opens.")
            .arg(quoted(place.listedName));
    case DevicePlace::Where::Bootloader:
        return QStringLiteral("To update it, choose %1 as the target audio device of an audio firmware update.")
            .arg(quoted(place.listedName));
    case DevicePlace::Where::Gone:
        break;
    }
    return QStringLiteral("Unplug %1 and plug it in again.")
        .arg(utils::oneLine(trace.partOf.isEmpty() ? trace.name : trace.partOf));
}

QStringList restartEndLines(const DeviceTrace& trace, const DevicePlace& place, RestartCause cause)
{
    if (place.where == DevicePlace::Where::Itself)
        return {};
    const QString name = utils::oneLine(trace.name);
    const QString notBack = cause == RestartCause::FactoryReset
                                ? QStringLiteral("%1 did not come back after its factory reset.").arg(name)
                                : QStringLiteral("%1 did not come back from the restart of its new setting.").arg(name);
    return {notBack, placeSentence(trace, place), wayBack(trace, place)};
}

} // namespace deviceplace
