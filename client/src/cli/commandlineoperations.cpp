// The command-line operations of the application object: the step that runs once, a while after the start, in the
// device-listing and firmware-update modes; the device listing; the firmware update's entry and its choice of the
// device. The devices are the registry's and the bars waiting in their DFU bootloader, which the registry does not
// hold. A selector that names more than one device chooses none: a firmware file meant for one device must not
// reach another because it came first in the list. Every line is a log message of the default category, which the message handler also prints on the
// console in these modes; a device's own values (names, ids, serial numbers) are printed with their control
// characters and line breaks escaped, so that a device cannot start a line of its own or steer the terminal.
#include "app/mainapplication.h"

#include "cli/commandlinedevices.h"
#include "controller/devicecontroller.h"
#include "firmware/diagnosticupdatermanager.h"

#include <QDebug>
#include <QFile>

void MainApplication::setCommandLineActionDelay(int milliseconds)
{
    m_commandLineActionDelayMs = qMax(0, milliseconds);
}

void MainApplication::runCommandLineAction()
{
    // A device whose nodes this user may not open is listed with less than it has and cannot be updated: what to
    // install comes first.
    tellRefusedNodes(nodeAccess().refusedNodes());

    if (m_options.listDevicesAndExit) {
        handleListDevices();
        return;
    }
    if (!m_options.firmwareUpdateFile.isEmpty())
        handleFirmwareUpdate();
}

void MainApplication::tellRefusedNodes(const QStringList& nodes)
{
    QStringList untold;
    for (const QString& node : nodes) {
        if (!m_toldRefusedNodes.contains(node) && !untold.contains(node))
            untold.append(node);
    }
    m_toldRefusedNodes.append(untold);
    for (const QString& line : os::deviceAccessNotice(untold))
        qInfo().noquote() << line;
}

void MainApplication::handleListDevices()
{
    qInfo().noquote() << "\n=== Connected Devices ===\n";
    if (!m_controller) {
        qCritical() << "Error: Device controller not available";
        QCoreApplication::exit(1);
        return;
    }
    const QList<cli::Device> devices = cli::listDevices(m_controller, m_updaterManager);
    if (devices.isEmpty()) {
        qInfo() << "No devices connected.";
        QCoreApplication::exit(0);
        return;
    }
    qInfo().noquote() << QStringLiteral("Found %1 device(s):\n").arg(devices.size());
    for (const cli::Device& device : devices) {
        const QString name = device.hasName ? device.name : QStringLiteral("Unknown");
        const QString type = device.kind.isEmpty() ? QStringLiteral("unknown") : device.kind;
        qInfo().noquote() << QStringLiteral("  Name:        %1").arg(cli::printable(name));
        qInfo().noquote() << QStringLiteral("  ID:          %1").arg(cli::printable(device.id));
        qInfo().noquote() << QStringLiteral("  Type:        %1").arg(type);
        qInfo().noquote() << QStringLiteral("  VID:PID:     %1").arg(device.vidPids.join(QStringLiteral(", ")));
        qInfo().noquote() << QStringLiteral("  Serial:      %1").arg(cli::printable(device.serialNumber));
        qInfo().noquote() << QStringLiteral("  Caps:        %1").arg(cli::printable(device.caps.join(QStringLiteral(", "))));
        qInfo().noquote() << "";
    }
    QCoreApplication::exit(0);
}

void MainApplication::handleFirmwareUpdate()
{
    const QString& path = m_options.firmwareUpdateFile;
    if (!QFile::exists(path)) {
        qCritical() << "Error: Firmware file not found:" << path;
        QCoreApplication::exit(1);
        return;
    }
    qInfo() << "Firmware file:" << path;

    const QString deviceId = findTargetDevice();
    if (!deviceId.isEmpty()) {
        triggerFirmwareUpdate(deviceId);
        return;
    }
    QCoreApplication::exit(1);
}

namespace {

// A value as a line of the default category shows it: in double quotes, with its quotes and control characters escaped.
QString quoted(const QString& value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// The reason no device was found, then the two closing lines.
void noTarget(const QString& reason)
{
    qCritical().noquote() << reason;
    qCritical() << "Error: Could not find target device";
    qCritical() << "Hint: Use --list-devices to see all connected devices";
}

} // namespace

QString MainApplication::findTargetDevice()
{
    if (!m_controller) {
        noTarget(QStringLiteral("Error: Device controller not available"));
        return QString();
    }
    const QList<cli::Device> devices = cli::listDevices(m_controller, m_updaterManager);
    if (devices.isEmpty()) {
        noTarget(QStringLiteral("Error: No devices connected"));
        return QString();
    }

    // One selector decides, the first given in this order; there is no falling back to the next.
    if (!m_options.targetDeviceId.isEmpty()) {
        for (const cli::Device& device : devices) {
            if (device.id == m_options.targetDeviceId) {
                qInfo() << "Found device by ID:" << m_options.targetDeviceId;
                return device.id;
            }
        }
        noTarget(QStringLiteral("Error: Device ID not found: ") + quoted(m_options.targetDeviceId));
        return QString();
    }

    // Every device the selector names; "what" says how, for the lines that follow.
    QList<cli::Device> matches;
    QString what;
    QString value;
    if (!m_options.targetDeviceVidPid.isEmpty()) {
        // Either member's pair answers, in any letter case.
        what = QStringLiteral("VID:PID");
        value = m_options.targetDeviceVidPid;
        for (const cli::Device& device : devices) {
            for (const QString& pair : device.vidPids) {
                if (pair.compare(value, Qt::CaseInsensitive) == 0) {
                    matches.append(device);
                    break;
                }
            }
        }
    } else if (!m_options.targetDeviceName.isEmpty()) {
        what = QStringLiteral("name");
        value = m_options.targetDeviceName;
        for (const cli::Device& device : devices) {
            if (device.name.contains(value, Qt::CaseInsensitive))
                matches.append(device);
        }
    } else if (!m_options.targetDeviceType.isEmpty()) {
        what = QStringLiteral("type");
        value = m_options.targetDeviceType;
        const QString normalizedType = value.toLower();
        for (const cli::Device& device : devices) {
            if (!normalizedType.isEmpty() && device.kind == normalizedType)
                matches.append(device);
        }
    } else {
        noTarget(QStringLiteral(
            "Error: No target device specified. Use --device-name, --device-id, --device-type, or --device-vidpid"));
        return QString();
    }

    if (matches.isEmpty()) {
        const QString reason = what == QLatin1String("VID:PID") ? QStringLiteral("Error: No device found with VID:PID: ")
                               : what == QLatin1String("name")  ? QStringLiteral("Error: No device found matching name: ")
                                                                : QStringLiteral("Error: No device found of type: ");
        noTarget(reason + quoted(value));
        return QString();
    }
    if (matches.size() > 1) {
        qCritical().noquote() << QStringLiteral("Error: %1 devices match %2: %3").arg(matches.size()).arg(what, quoted(value));
        for (const cli::Device& device : matches)
            qCritical().noquote() << QStringLiteral("  %1 (ID: %2)").arg(cli::printable(device.name), cli::printable(device.id));
        qCritical() << "Hint: Use --device-id with the ID of the device to update";
        return QString();
    }

    const cli::Device& found = matches.first();
    if (what == QLatin1String("VID:PID")) {
        for (const QString& pair : found.vidPids) {
            if (pair.compare(value, Qt::CaseInsensitive) == 0)
                qInfo() << "Found device by VID:PID:" << pair << "-" << found.name;
        }
    } else if (what == QLatin1String("name")) {
        qInfo() << "Found device by name:" << found.name;
    } else {
        qInfo() << "Found first" << value.toLower() << "device:" << found.name;
    }
    return found.id;
}
