// The firmware update run of the command line: the device's update through the firmware update front end, its
// course printed on the console, its outcome the exit status. What the device and the updaters say (the name, the
// id, the path, relayed log lines, status and error texts) is printed with its control characters and line breaks
// escaped, so that it can neither steer the terminal nor print a result block of its own; the run's own texts keep
// their line breaks.
#include "app/mainapplication.h"

#include "cli/commandlinedevices.h"
#include "controller/devicecontroller.h"
#include "firmware/diagnosticupdatermanager.h"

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
    return QStringLiteral("Error: %1").arg(cli::printable(message));
}

} // namespace

void MainApplication::setCommandLineExitDelay(int milliseconds)
{
    m_commandLineExitDelayMs = qMax(0, milliseconds);
}

void MainApplication::triggerFirmwareUpdate(const QString& deviceId)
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
    cli::Device device = cli::fromDetails(deviceId, m_controller ? m_controller->getVolatileDetails(deviceId)
                                                                 : QVariantMap());
    for (const cli::Device& listed : cli::listDevices(nullptr, m_updaterManager)) {
        if (listed.id == deviceId)
            device = listed;
    }
    const QString name = device.hasName ? device.name : QStringLiteral("Unknown");
    const QString& firmwarePath = m_options.firmwareUpdateFile;

    qInfo().noquote() << "\n=== Starting Firmware Update ===";
    qInfo().noquote() << QStringLiteral("  Device:      %1").arg(cli::printable(name));
    qInfo().noquote() << QStringLiteral("  ID:          %1").arg(cli::printable(deviceId));
    qInfo().noquote() << QStringLiteral("  Firmware:    %1").arg(cli::printable(firmwarePath));
    qInfo().noquote() << "";

    // Connected before the flow starts: a refusal comes while the start is still running.
    DiagnosticUpdaterManager* const manager = m_updaterManager;
    const int delayMs = m_commandLineExitDelayMs;
    connect(manager, &DiagnosticUpdaterManager::logMessageReceived, this,
            [](const QString& timestamp, const QString& level, const QString& message) {
                // One substitution: what the values hold is never substituted again.
                qInfo().noquote() << QStringLiteral("[%1] %2: %3")
                                         .arg(cli::printable(timestamp), cli::printable(level),
                                              cli::printable(message));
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
                const QString status = cli::printable(phaseStatus);
                if (progressPercent >= 0)
                    qInfo().noquote() << QStringLiteral("Camera Phase %1: %2 - %3%")
                                             .arg(number, status, QString::number(progressPercent));
                else
                    qInfo().noquote() << QStringLiteral("Camera Phase %1: %2").arg(number, status);
            });
    connect(manager, &DiagnosticUpdaterManager::barPhaseStatusChanged, this,
            [](int phaseNumber, const QString& phaseStatus) {
                qInfo().noquote() << QStringLiteral("Audio Phase %1: %2")
                                         .arg(QString::number(phaseNumber), cli::printable(phaseStatus));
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
    if (kind == QLatin1String("bar")) {
        manager->startBarUpdate(firmwarePath, deviceId);
    } else if (kind == QLatin1String("camera")) {
        manager->startCameraUpdate(firmwarePath, deviceId);
    } else if (kind == QLatin1String("audio") || kind == cli::kBootloaderKind) {
        manager->startUpdate(firmwarePath, deviceId);
    } else {
        qCritical() << "Error: Device type not supported for firmware update";
        QCoreApplication::exit(1);
    }
}
