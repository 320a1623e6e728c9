// The command-line operations of the device-listing and firmware-update modes: the device listing, the firmware
// update's entry and its choice of the device (commandlineoperations.cpp), and the update run with its console lines
// and exit status (firmwareupdaterun.cpp). The application object runs the one the options ask for, a while after
// its start, and keeps its members of these names as forwards.
//
// Every line is a log message of the default category, which the message handler also prints on the console in
// these modes; a device's own values (names, ids, serial numbers) and what the updaters say are printed with their
// control characters and line breaks escaped, so that a device cannot start a line of its own or steer the
// terminal. Each operation ends the event loop itself (QCoreApplication::exit): 0 or 1.
#pragma once

#include "cli/commandline.h"
#include "os/linux/permissionmanager.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class DeviceController;
class DiagnosticUpdaterManager;

class CommandLineOperations : public QObject
{
    Q_OBJECT

public:
    // From the outcome of a firmware update, printed, to the end of the event loop.
    static constexpr int kExitDelayMs = 500;

    explicit CommandLineOperations(QObject* parent = nullptr);

    // The parsed command line: the operation, the firmware file and the device selectors.
    void setOptions(const CommandLineOptions& options) { m_options = options; }
    // The device library and the firmware update front end; until they are given, every operation fails.
    void setDevices(DeviceController* controller, DiagnosticUpdaterManager* updaterManager);
    // Which device nodes this user may not open; until it is given, an update does not ask.
    void setNodeAccess(os::DeviceNodeAccess access) { m_nodeAccess = std::move(access); }
    void setExitDelay(int milliseconds);
    int exitDelay() const { return m_exitDelayMs; }

    // The device listing when the options ask for it, else the firmware update when they name a file, else nothing.
    void run();
    // What a firmware update is given, looked at before the device library starts: the file (firmwareFileProblem),
    // then the selectors (at least one, their values by selectorValueProblems). Prints "Firmware file:" once the
    // file passes, and each mistake; false when the update cannot run. Nothing to look at outside an update: true.
    bool checkFirmwareUpdateInput();
    // Prints every registered device and ends the event loop: 0, or 1 without a device controller.
    void handleListDevices();
    // Picks the device and starts its update (the input looked at first, unless checkFirmwareUpdateInput() has
    // passed); ends the event loop with 1 on a failure.
    void handleFirmwareUpdate();
    // The one device that every selector given names (its id, a VID:PID of one of its parts, its name, its kind): a
    // device of the registry or a bar waiting in its DFU bootloader. "" with the reason logged when a selector names
    // none, when the selectors name different devices (each is listed with the devices it names), or when they
    // name several together (they are listed). A selector that names no device but would have named a bar that waits
    // in its DFU bootloader (its kind, the id it had, a VID:PID or a name of a bar) has that bar told, as the listing
    // names the bootloader, with the selector that updates it there (--device-type bootloader).
    QString findTargetDevice();
    // Runs the update of that device from the firmware file, the flow chosen by the device's kind; prints its course
    // and its outcome, which ends the event loop (0 done, 1 failed) a short while later. A device whose HID nodes
    // this user may not open is not updated: the failure names them and what to install, and ends the loop with 1.
    void triggerFirmwareUpdate(const QString& deviceId);

private:
    CommandLineOptions m_options;
    QPointer<DeviceController> m_controller;
    QPointer<DiagnosticUpdaterManager> m_updaterManager;
    std::optional<os::DeviceNodeAccess> m_nodeAccess;
    int m_exitDelayMs = kExitDelayMs;
    bool m_inputChecked = false;
};
