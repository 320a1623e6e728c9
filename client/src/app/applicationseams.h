// What the application is built on besides the command line: by default the real system; the test executable over
// the emulated machine puts its own controller, folders and hooks here.
#pragma once

#include "norvamd/dfuutillocator.h"
#include "os/linux/permissionmanager.h"

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class DeviceController;
class DiagnosticUpdaterManager;
class PreviewBackend;
class MainApplication;
class QMessageBox;
class QObject;

struct ApplicationSeams {
    // Makes the device controller with the given parent. Empty: the device library on the real system.
    std::function<DeviceController*(QObject* parent)> createController;
    // The folder of the log files and of the single-instance lock. Empty: LogFile::defaultFolder().
    QString logFolder;
    // Where logind makes the users' runtime folders, one of which holds the single-instance socket. Empty:
    // RunGuard::defaultRunUserRoot().
    QString runUserRoot;
    // From init() to the start of a command-line operation. Negative: MainApplication::kCommandLineActionDelayMs.
    int commandLineActionDelayMs = -1;
    // From the outcome of a command-line firmware update to the end of the event loop. Negative:
    // MainApplication::kCommandLineExitDelayMs.
    int commandLineExitDelayMs = -1;
    // Whether the desktop shows tray icons. Empty: QSystemTrayIcon::isSystemTrayAvailable().
    std::function<bool()> systemTrayAvailable;
    // How long after it is asked to end (a termination signal, Exit, -t, the end of its operation) the program ends
    // at the latest. Negative: ProgramEnd::kExitBoundMs.
    int exitBoundMs = -1;
    // How long an end that stops a bar sent to its DFU bootloader reads the bus for where it went. Negative:
    // MainApplication::kBootloaderLookMs.
    int bootloaderLookMs = -1;
    // How long a start waits to reach a running copy (its connection, its answer; with -t, one that is starting).
    // Negative: RunGuard::kDefaultConnectTimeoutMs.
    int instanceAnswerWaitMs = -1;
    // How long -t waits for the running copy to end, and a window's start for a copy that is ending. Negative:
    // RunGuard::kDefaultEndWaitMs.
    int instanceEndWaitMs = -1;
    // Runs once the application is initialised (tray, views), right before the event loop.
    std::function<void(MainApplication& application)> initialised;
    // Runs once this start holds the single-instance lock, right before it listens for later starts.
    std::function<void()> beforeListening;
    // Runs between the open of the single-instance lock's file and its kernel lock, at each try to take it.
    std::function<void()> beforeLocking;
    // Runs when a command line refused beside a copy that did not answer probes that copy's threads, at the first
    // look that finds one of them waiting in the kernel with the probe pending.
    std::function<void()> probeSawWait;
    // Runs once this start holds the single-instance lock and listens, before the application is built.
    std::function<void()> listening;
    // Gets the message box that tells why a window's start was refused, where there is a display. Empty: the box is
    // shown until the user closes it.
    std::function<void(QMessageBox& box)> startRefused;

    // The live picture's back end. Empty: the camera's capture node through GStreamer (CapturePreview).
    std::function<std::unique_ptr<PreviewBackend>()> createPreview;
    // The machine's sysfs tree, where the view model finds a camera's capture node, the USB diagnostics read every
    // USB device and the camera permission finds the devices' nodes. Empty: "/sys".
    QString sysfsRoot;
    // What opening a device node would meet (0 or an error number). Empty: access(2).
    os::DeviceNodeAccess::Check nodeAccessCheck;
    // How long the camera permission waits for udev to grant a node that refuses this user. Negative:
    // PermissionManagerWrapper::kGrantWaitMs.
    int permissionGrantWaitMs = -1;

    // Where the firmware update front end's audio updater looks for dfu-util. Empty: DfuUtilLocator's defaults.
    QList<DfuUtilLocator::Candidate> dfuUtilCandidates;
    // Runs once on the firmware update front end right after it is made (its delays, its updaters' timings).
    std::function<void(DiagnosticUpdaterManager& manager)> updaterManagerCreated;
    // The system bus, where logind keeps the system up while a firmware update runs. Empty: the system bus.
    std::function<QDBusConnection()> systemBus;
};
