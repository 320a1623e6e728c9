// The command-line operations of the application object: the step that runs once, a while after the start, in the
// device-listing and firmware-update modes; the device listing; the firmware update's entry and its choice of the
// device. Every line is a log message of the default category, which the message handler also prints on the
// console in these modes; a device's own values (names, ids, serial numbers) are printed with their control
// characters and line breaks escaped, so that a device cannot start a line of its own or steer the terminal.
#include "app/mainapplication.h"

#include "cli/commandlinedevices.h"
#include "norvamd/devicecontroller.h"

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
    for (const QString& line : os::deviceAccessNotice(nodeAccess().refusedNodes()))
        qInfo().noquote() << line;

    if (m_options.listDevicesAndExit) {
        handleListDevices();
        return;
    }
    if (!m_options.firmwareUpdateFile.isEmpty())
        handleFirmwareUpdate();
}

void MainApplication::handleListDevices()
{
    qInfo().noquote() << "\n=== Connected Devices ===\n";
    if (!m_controller) {
        qCritical() << "Error: Device controller not available";
        QCoreApplication::exit(1);
        return;
    }
    const QStringList deviceIds = m_controller->getDeviceList();
    if (deviceIds.isEmpty()) {
        qInfo() << "No devices connected.";
        QCoreApplication::exit(0);
        return;
    }
    qInfo().noquote() << QStringLiteral("Found %1 device(s):\n").arg(deviceIds.size());
    for (const QString& id : deviceIds) {
        const QVariantMap details = m_controller->getVolatileDetails(id);
        const QString name = details.contains(QStringLiteral("name"))
                                 ? details.value(QStringLiteral("name")).toString()
                                 : QStringLiteral("Unknown");
        const QStringList caps = details.value(QStringLiteral("caps")).toStringList();
        QString type = cli::deviceKind(caps);
        if (type.isEmpty())
            type = QStringLiteral("unknown");
        const QString serialNumber = details.value(QStringLiteral("serial_number")).toString();

        qInfo().noquote() << QStringLiteral("  Name:        %1").arg(cli::printable(name));
        qInfo().noquote() << QStringLiteral("  ID:          %1").arg(cli::printable(id));
        qInfo().noquote() << QStringLiteral("  Type:        %1").arg(type);
        qInfo().noquote() << QStringLiteral("  VID:PID:     %1").arg(cli::vidPidPairs(details).join(QStringLiteral(", ")));
        qInfo().noquote() << QStringLiteral("  Serial:      %1").arg(cli::printable(serialNumber));
        qInfo().noquote() << QStringLiteral("  Caps:        %1").arg(cli::printable(caps.join(QStringLiteral(", "))));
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
    qCritical() << "Error: Could not find target device";
    qCritical() << "Hint: Use --list-devices to see all connected devices";
    QCoreApplication::exit(1);
}

QString MainApplication::findTargetDevice()
{
    if (!m_controller) {
        qCritical() << "Error: Device controller not available";
        return QString();
    }
    const QStringList deviceIds = m_controller->getDeviceList();
    if (deviceIds.isEmpty()) {
        qCritical() << "Error: No devices connected";
        return QString();
    }

    // One selector decides, the first given in this order; there is no falling back to the next.
    if (!m_options.targetDeviceId.isEmpty()) {
        if (deviceIds.contains(m_options.targetDeviceId)) {
            qInfo() << "Found device by ID:" << m_options.targetDeviceId;
            return m_options.targetDeviceId;
        }
        qCritical() << "Error: Device ID not found:" << m_options.targetDeviceId;
        return QString();
    }

    if (!m_options.targetDeviceVidPid.isEmpty()) {
        // Either member's pair answers, in any letter case.
        for (const QString& id : deviceIds) {
            const QVariantMap details = m_controller->getVolatileDetails(id);
            for (const QString& pair : cli::vidPidPairs(details)) {
                if (pair.compare(m_options.targetDeviceVidPid, Qt::CaseInsensitive) == 0) {
                    qInfo() << "Found device by VID:PID:" << pair << "-"
                            << details.value(QStringLiteral("name")).toString();
                    return id;
                }
            }
        }
        qCritical() << "Error: No device found with VID:PID:" << m_options.targetDeviceVidPid;
        return QString();
    }

    if (!m_options.targetDeviceName.isEmpty()) {
        for (const QString& id : deviceIds) {
            const QString name = m_controller->getVolatileDetails(id).value(QStringLiteral("name")).toString();
            if (name.contains(m_options.targetDeviceName, Qt::CaseInsensitive)) {
                qInfo() << "Found device by name:" << name;
                return id;
            }
        }
        qCritical() << "Error: No device found matching name:" << m_options.targetDeviceName;
        return QString();
    }

    if (!m_options.targetDeviceType.isEmpty()) {
        const QString normalizedType = m_options.targetDeviceType.toLower();
        const bool isKind = normalizedType == QLatin1String("bar") || normalizedType == QLatin1String("audio")
                            || normalizedType == QLatin1String("camera");
        for (const QString& id : deviceIds) {
            const QVariantMap details = m_controller->getVolatileDetails(id);
            if (isKind && cli::deviceKind(details.value(QStringLiteral("caps")).toStringList()) == normalizedType) {
                qInfo() << "Found first" << normalizedType << "device:" << details.value(QStringLiteral("name")).toString();
                return id;
            }
        }
        qCritical() << "Error: No device found of type:" << m_options.targetDeviceType;
        return QString();
    }

    qCritical() << "Error: No target device specified. Use --device-name, --device-id, --device-type, or --device-vidpid";
    return QString();
}
