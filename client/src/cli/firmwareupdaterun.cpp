// The firmware update run of the command line: the device's update through the firmware update front end, its
// course printed on the console, its outcome the exit status. What the device and the updaters say (the name, the
// id, the path, relayed log lines, status and error texts) is printed with its control characters and line breaks
// escaped, so that it can neither steer the terminal nor print a result block of its own; the run's own texts keep
// their line breaks. A device whose HID nodes this user may not open is not updated: nothing could be sent to it,
// and a bar could be left halfway, in its DFU bootloader.
#include "cli/commandlineoperations.h"

#include "cli/commandlinedevices.h"
#include "firmware/diagnosticupdatermanager.h"
#include "norvamd/common.h"
#include "norvamd/devicecontroller.h"
#include "textescape.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

// The two lines of an outcome, then the end of the event loop `delayMs` later with `status`. Every outcome
// reported ends the loop, a second one before the first has ended it included.
void printOutcome(bool failed, const QString& title, const QString& detail, int delayMs)
{
    if (failed) {
        qCritical().noquote() << title;
        qCritical().noquote() << detail;
    } else {
        qInfo().noquote() << title;
        qInfo().noquote() << detail;
    }
    const int status = failed ? 1 : 0;
    QTimer::singleShot(delayMs, Qt::PreciseTimer, [status] { QCoreApplication::exit(status); });
}

QString totalTime(int totalSeconds)
{
    return QStringLiteral("Total time: %1 seconds").arg(totalSeconds);
}

QString error(const QString& message)
{
    return QStringLiteral("Error: %1").arg(utils::oneLine(message));
}

// The locations of the device's members, as their ids in the details hold them.
QStringList memberLocations(const QVariantMap& details)
{
    QStringList locations;
    for (const char* key : {"id", "attached_id"}) {
        const QString id = details.value(QLatin1String(key)).toString();
        if (!id.isEmpty())
            locations.append(DeviceId(id).location);
    }
    return locations;
}

} // namespace

void CommandLineOperations::setExitDelay(int milliseconds)
{
    m_exitDelayMs = qMax(0, milliseconds);
}

void CommandLineOperations::triggerFirmwareUpdate(const QString& deviceId)
{
    if (deviceId.isEmpty()) {
        qCritical() << "Error: Invalid device ID";
        QCoreApplication::exit(1);
        return;
    }
    if (!m_updaterManager) {
        qCritical() << "Error: Diagnostic updater manager not available";
        QCoreApplication::exit(1);
        return;
    }

    // A bar waiting in its DFU bootloader is not in the registry: it is found among the devices the manager sees.
    const QVariantMap details = m_controller ? m_controller->getVolatileDetails(deviceId) : QVariantMap();
    cli::Device device = cli::fromDetails(deviceId, details);
    for (const cli::Device& listed : cli::listDevices(nullptr, m_updaterManager)) {
        if (listed.id == deviceId)
            device = listed;
    }
    const QString name = device.hasName ? device.name : QStringLiteral("Unknown");
    const QString& firmwarePath = m_options.firmwareUpdateFile;

    qInfo().noquote() << "\n=== Starting Firmware Update ===";
    qInfo().noquote() << QStringLiteral("  Device:      %1").arg(utils::oneLine(name));
    qInfo().noquote() << QStringLiteral("  ID:          %1").arg(utils::oneLine(deviceId));
    qInfo().noquote() << QStringLiteral("  Firmware:    %1").arg(utils::oneLine(firmwarePath));
    qInfo().noquote() << "";

    // Connected before the flow starts: a refusal comes while the start is still running.
    DiagnosticUpdaterManager* const manager = m_updaterManager;
    const int delayMs = m_exitDelayMs;
    connect(manager, &DiagnosticUpdaterManager::logMessageReceived, this,
            [](const QString& timestamp, const QString& level, const QString& message) {
                // One substitution: what the values hold is never substituted again.
                qInfo().noquote() << QStringLiteral("[%1] %2: %3")
                                         .arg(utils::oneLine(timestamp), utils::oneLine(level),
                                              utils::oneLine(message));
            });
    connect(manager, &DiagnosticUpdaterManager::updateCompleted, this, [delayMs](int totalSeconds) {
        printOutcome(false, QStringLiteral("\n=== Firmware Update Complete ==="), totalTime(totalSeconds), delayMs);
    });
    connect(manager, &DiagnosticUpdaterManager::updateErrorOccurred, this, [delayMs](const QString& message) {
        printOutcome(true, QStringLiteral("\n=== Firmware Update Failed ==="), error(message), delayMs);
    });
    connect(manager, &DiagnosticUpdaterManager::barCameraPhaseStatusChanged, this,
            [](int phaseNumber, const QString& phaseStatus, int progressPercent) {
                const QString number = QString::number(phaseNumber);
                const QString status = utils::oneLine(phaseStatus);
                if (progressPercent >= 0)
                    qInfo().noquote() << QStringLiteral("Camera Phase %1: %2 - %3%")
                                             .arg(number, status, QString::number(progressPercent));
                else
                    qInfo().noquote() << QStringLiteral("Camera Phase %1: %2").arg(number, status);
            });
    connect(manager, &DiagnosticUpdaterManager::barPhaseStatusChanged, this,
            [](int phaseNumber, const QString& phaseStatus) {
                qInfo().noquote() << QStringLiteral("Audio Phase %1: %2")
                                         .arg(QString::number(phaseNumber), utils::oneLine(phaseStatus));
            });
    connect(manager, &DiagnosticUpdaterManager::barAudioProgressChanged, this, [](int percentage) {
        qInfo().noquote() << QStringLiteral("Audio Transfer Progress: %1%").arg(percentage);
    });
    connect(manager, &DiagnosticUpdaterManager::barUpdateCompleted, this, [delayMs](int totalSeconds) {
        printOutcome(false, QStringLiteral("\n=== Bar Firmware Update Complete ==="), totalTime(totalSeconds), delayMs);
    });
    connect(manager, &DiagnosticUpdaterManager::barUpdateErrorOccurred, this, [delayMs](const QString& message) {
        printOutcome(true, QStringLiteral("\n=== Bar Firmware Update Failed ==="), error(message), delayMs);
    });
    connect(manager, &DiagnosticUpdaterManager::cameraUpdateCompleted, this, [delayMs](int totalSeconds) {
        printOutcome(false, QStringLiteral("\n=== Camera Firmware Update Complete ==="), totalTime(totalSeconds),
                     delayMs);
    });
    connect(manager, &DiagnosticUpdaterManager::cameraUpdateErrorOccurred, this, [delayMs](const QString& message) {
        printOutcome(true, QStringLiteral("\n=== Camera Firmware Update Failed ==="), error(message), delayMs);
    });

    const QString& kind = device.kind;
    const bool bar = kind == QLatin1String("bar");
    const bool camera = kind == QLatin1String("camera");
    if (!bar && !camera && kind != QLatin1String("audio") && kind != kBootloaderKind) {
        qCritical() << "Error: Device type not supported for firmware update";
        // A camera in its recovery mode is of no kind: its update is the window's.
        if (device.recovery) {
            for (const QString& line : cli::recoveryCameraLines(device, cli::frontEnd(m_options, m_updaterManager)))
                qCritical().noquote() << line;
        }
        QCoreApplication::exit(1);
        return;
    }
    // The update opens the HID nodes of the device's members: refused, it could send nothing, or stop halfway.
    const QStringList refused = m_nodeAccess ? m_nodeAccess->refusedHidNodes(memberLocations(details)) : QStringList();
    if (!refused.isEmpty()) {
        const QString title = bar      ? QStringLiteral("\n=== Bar Firmware Update Failed ===")
                              : camera ? QStringLiteral("\n=== Camera Firmware Update Failed ===")
                                       : QStringLiteral("\n=== Firmware Update Failed ===");
        const QStringList notice = os::deviceAccessNotice(refused);
        qCritical().noquote() << title;
        qCritical().noquote() << QStringLiteral("Error: ") + notice.constFirst();
        for (const QString& line : notice.mid(1))
            qCritical().noquote() << line;
        QCoreApplication::exit(1);
        return;
    }
    if (bar)
        manager->startBarUpdate(firmwarePath, deviceId);
    else if (camera)
        manager->startCameraUpdate(firmwarePath, deviceId);
    else
        manager->startUpdate(firmwarePath, deviceId);
}
