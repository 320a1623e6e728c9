// The device listing and the firmware update's entry and choice of the device. The devices are the registry's and
// the bars waiting in their DFU bootloader, which the registry does not hold. Every selector given must name the
// device chosen, and selectors that name more than one device together choose none: a firmware file meant for one
// device must not reach another because a selector was read before the others or the device came first in the list.
// A selector that finds no bar because the bar waits in its DFU bootloader, where an update that did not complete
// leaves it, is told so and how to update it there: the bootloader is a device of a kind of its own, never chosen in
// the bar's place.
#include "cli/commandlineoperations.h"

#include "cli/commandlinedevices.h"
#include "firmware/diagnosticupdatermanager.h"
#include "norvamd/devicecontroller.h"
#include "textescape.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>

CommandLineOperations::CommandLineOperations(QObject* parent)
    : QObject(parent)
{
}

void CommandLineOperations::setDevices(DeviceController* controller, DiagnosticUpdaterManager* updaterManager)
{
    m_controller = controller;
    m_updaterManager = updaterManager;
}

void CommandLineOperations::run()
{
    if (m_options.listDevicesAndExit) {
        handleListDevices();
        return;
    }
    if (!m_options.firmwareUpdateFile.isEmpty())
        handleFirmwareUpdate();
}

void CommandLineOperations::handleListDevices()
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
        qInfo().noquote() << QStringLiteral("  Name:        %1").arg(utils::oneLine(name));
        qInfo().noquote() << QStringLiteral("  ID:          %1").arg(utils::oneLine(device.id));
        qInfo().noquote() << QStringLiteral("  Type:        %1").arg(type);
        qInfo().noquote() << QStringLiteral("  VID:PID:     %1").arg(device.vidPids.join(QStringLiteral(", ")));
        qInfo().noquote() << QStringLiteral("  Serial:      %1").arg(utils::oneLine(device.serialNumber));
        qInfo().noquote()
            << QStringLiteral("  Caps:        %1").arg(utils::oneLine(device.caps.join(QStringLiteral(", "))));
        qInfo().noquote() << "";
    }
    QCoreApplication::exit(0);
}

namespace {

const QString kNoSelector = QStringLiteral(
    "Error: No target device specified. Use --device-name, --device-id, --device-type, or --device-vidpid");

// The reason no device was found, then the two closing lines.
void noTarget(const QString& reason)
{
    qCritical().noquote() << reason;
    qCritical() << "Error: Could not find target device";
    qCritical() << "Hint: Use --list-devices to see all connected devices";
}

// "Kato 280 (ID: 01100000)", one device after the other.
QString devicesShown(const QList<cli::Device>& devices)
{
    QStringList shown;
    for (const cli::Device& device : devices)
        shown << QStringLiteral("%1 (ID: %2)").arg(utils::oneLine(device.name), utils::oneLine(device.id));
    return shown.join(QStringLiteral(", "));
}

// The bars waiting in their DFU bootloader that a selector which named no device would have named: the bar an update
// left there is listed as a bootloader, under ids of its own. Told after the closing lines, with the command that
// updates each there from the file given.
void tellBarsInTheirBootloader(const QList<cli::Selector>& selectors, const QList<cli::Device>& devices,
                               const QString& firmwarePath, const firmware::FrontEnd& front)
{
    QList<cli::Device> waiting;
    for (const cli::Device& device : devices) {
        if (std::any_of(selectors.cbegin(), selectors.cend(), [&device](const cli::Selector& selector) {
                return selector.named.isEmpty() && cli::wouldHaveNamedBarIn(selector, device);
            }))
            waiting.append(device);
    }
    if (waiting.isEmpty())
        return;
    firmware::FrontEnd commandLine = front;
    const auto command = [&](const cli::Device& bar) {
        commandLine.bootloaderSelector = [&devices, &bar](const firmware::RunningUpdate& update) {
            return cli::bootloaderSelector(update, bar.id, devices);
        };
        firmware::RunningUpdate update;
        update.firmwarePath = firmwarePath;
        return firmware::updateAgainCommand(update, commandLine);
    };
    if (waiting.size() == 1) {
        qCritical().noquote() << QStringLiteral("A bar waits in its DFU bootloader, where an update that did not "
                                                "complete leaves it: %1")
                                     .arg(devicesShown(waiting));
        qCritical().noquote() << QStringLiteral("Hint: Update it with: ") + command(waiting.constFirst());
        return;
    }
    qCritical().noquote() << QStringLiteral("%1 bars wait in their DFU bootloader, where an update that did not "
                                            "complete leaves a bar: %2")
                                 .arg(waiting.size())
                                 .arg(devicesShown(waiting));
    qCritical() << "Hint: Update each with its own command:";
    for (const cli::Device& bar : std::as_const(waiting))
        qCritical().noquote() << QStringLiteral("  ") + command(bar);
}

// The cameras in their recovery mode that a selector which named no device would have named: a camera there is of no
// kind, and its update is the window's. Told after the closing lines.
void tellCamerasInRecovery(const QList<cli::Selector>& selectors, const QList<cli::Device>& devices,
                           const firmware::FrontEnd& front)
{
    for (const cli::Device& device : devices) {
        if (std::none_of(selectors.cbegin(), selectors.cend(), [&device](const cli::Selector& selector) {
                return selector.named.isEmpty() && cli::wouldHaveNamedCameraIn(selector, device);
            }))
            continue;
        for (const QString& line : cli::recoveryCameraLines(device, front))
            qCritical().noquote() << line;
    }
}

} // namespace

bool CommandLineOperations::checkFirmwareUpdateInput()
{
    if (m_options.listDevicesAndExit || m_options.firmwareUpdateFile.isEmpty())
        return true;
    const QString& path = m_options.firmwareUpdateFile;
    if (const QString problem = firmwareFileProblem(path); !problem.isEmpty()) {
        qCritical().noquote() << problem;
        return false;
    }
    qInfo() << "Firmware file:" << path;

    if (!m_options.hasSelector()) {
        noTarget(kNoSelector);
        return false;
    }
    const QStringList problems = selectorValueProblems(m_options);
    for (const QString& problem : problems)
        qCritical().noquote() << problem;
    m_inputChecked = problems.isEmpty();
    return m_inputChecked;
}

void CommandLineOperations::handleFirmwareUpdate()
{
    if (!m_inputChecked && !checkFirmwareUpdateInput()) {
        QCoreApplication::exit(1);
        return;
    }
    const QString deviceId = findTargetDevice();
    if (!deviceId.isEmpty()) {
        triggerFirmwareUpdate(deviceId);
        return;
    }
    QCoreApplication::exit(1);
}

QString CommandLineOperations::findTargetDevice()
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
    const QList<cli::Selector> selectors = cli::selectorsOf(m_options, devices);
    if (selectors.isEmpty()) {
        noTarget(kNoSelector);
        return QString();
    }

    // Every selector given must name the device: one that names none is told in its own words.
    bool unnamed = false;
    for (const cli::Selector& selector : selectors) {
        if (selector.named.isEmpty()) {
            qCritical().noquote() << cli::notFoundLine(selector);
            unnamed = true;
        }
    }
    if (unnamed) {
        // Where a camera in its recovery mode is what every selector that named nothing asked for, its own words are
        // the one way on: the device list would show it, and it is not updated here.
        const bool allInRecovery = std::all_of(selectors.cbegin(), selectors.cend(), [&devices](const cli::Selector& selector) {
            return !selector.named.isEmpty()
                   || std::any_of(devices.cbegin(), devices.cend(), [&selector](const cli::Device& device) {
                          return cli::wouldHaveNamedCameraIn(selector, device);
                      });
        });
        if (!allInRecovery) {
            qCritical() << "Error: Could not find target device";
            qCritical() << "Hint: Use --list-devices to see all connected devices";
        }
        const firmware::FrontEnd front = cli::frontEnd(m_options, m_updaterManager);
        tellBarsInTheirBootloader(selectors, devices, m_options.firmwareUpdateFile, front);
        tellCamerasInRecovery(selectors, devices, front);
        return QString();
    }

    const QList<cli::Device> matches = cli::namedByAll(selectors);
    if (matches.isEmpty()) {
        // Each names a device, no device is named by all: which names which.
        QStringList options;
        for (const cli::Selector& selector : selectors)
            options << selector.option;
        qCritical().noquote() << QStringLiteral("Error: %1 name different devices:")
                                     .arg(joinedWith(QStringLiteral("and"), options));
        for (const cli::Selector& selector : selectors)
            qCritical().noquote() << QStringLiteral("  %1 %2: %3")
                                         .arg(selector.option, consoleQuoted(selector.value),
                                              devicesShown(selector.named));
        qCritical() << "Hint: Give selectors that all name the device to update, or --device-id alone";
        return QString();
    }
    if (matches.size() > 1) {
        QStringList criteria;
        for (const cli::Selector& selector : selectors)
            criteria << cli::selectorWhat(selector);
        qCritical().noquote() << QStringLiteral("Error: %1 devices match %2")
                                     .arg(matches.size())
                                     .arg(criteria.join(QStringLiteral(" and ")));
        for (const cli::Device& device : matches)
            qCritical().noquote() << QStringLiteral("  %1 (ID: %2)").arg(utils::oneLine(device.name),
                                                                         utils::oneLine(device.id));
        qCritical() << "Hint: Use --device-id with the ID of the device to update";
        return QString();
    }

    for (const cli::Selector& selector : selectors) {
        for (const QString& line : cli::foundLines(selector, matches.first()))
            qInfo().noquote() << line;
    }
    return matches.first().id;
}
