// The process's application object. It is built in two halves so that a start that only hands over to a running
// instance, asks it to quit or runs a task touches neither the log files nor the devices:
//  - the constructor: the Qt version test, the command line, the settings, the message handler and the logging
//    rules;
//  - completeConstruction(), only once this process is the running instance: the first log lines, the log file, the
//    firmware update's input looked at, the licence list, the device library and the firmware update front end, and
//    for the window the objects that present the devices, the tray icon and the time zones.
// init() then puts up the tray icon and the views; a command-line operation builds nothing of the window's.
#pragma once

#include "app/applicationseams.h"
#include "cli/commandline.h"
#include "cli/commandlineoperations.h"
#include "firmware/updateending.h"
#include "logging/logfile.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AppSettingsManager;
class DeviceController;
class DeviceListModel;
class DeviceViewModel;
class DiagnosticUpdaterManager;
class FirmwareUpdateGuard;
class QMenu;
class QQmlApplicationEngine;
class QTimer;
class USBDebugManager;
class USBEnumerationService;

namespace utils {
class TimezoneHelper;
}

class MainApplication : public QApplication
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap appInfo READ getAppInfo CONSTANT)
    Q_PROPERTY(QStringList licenses READ licenses NOTIFY licensesChanged)
    Q_PROPERTY(bool startMinimized READ startMinimized NOTIFY startMinimizedChanged)
    Q_PROPERTY(bool devMode READ devMode NOTIFY devModeChanged)
    Q_PROPERTY(bool auInstallType READ auInstallType NOTIFY auInstallTypeChanged)
    Q_PROPERTY(bool testmode READ testmode NOTIFY testmodeChanged)
    Q_PROPERTY(bool debugMode READ debugMode NOTIFY debugModeChanged)
    Q_PROPERTY(bool firmwareUpdateRunning READ firmwareUpdateRunning NOTIFY firmwareUpdateRunningChanged)
    // The ids of the devices whose update runs, as the device list gives them (FirmwareUpdateGuard::deviceIds).
    Q_PROPERTY(QStringList firmwareUpdateDevices READ firmwareUpdateDevices NOTIFY firmwareUpdateDevicesChanged)
    // The question Exit, Quit and closing the window ask while an update runs, as the updates stand now.
    Q_PROPERTY(firmware::QuitQuestion quitQuestion READ quitQuestion NOTIFY quitQuestionChanged)

public:
    // The main window's device notifications stay this long on the screen.
    static constexpr int kNotificationMs = 5000;
    // From init() to the start of a command-line operation.
    static constexpr int kCommandLineActionDelayMs = 2000;
    // From the outcome of a command-line firmware update to the end of the event loop.
    static constexpr int kCommandLineExitDelayMs = CommandLineOperations::kExitDelayMs;
    // How long an end that stops a bar sent to its DFU bootloader, still at its port, reads the bus for where the bar
    // went before it tells the stop (endProgram()); inside the end's bound (ProgramEnd::kExitBoundMs).
    static constexpr int kBootloaderLookMs = 2000;
    // The tray icon, made for the small sizes of Linux panels.
    static constexpr const char* kTrayIconPath = ":/resources/norva_tray.svg";

    // The first half (see above). A command line that asks for help or the version, or that is wrong, stops here:
    // the text is printed and exitCodeBeforeRun() holds the exit code.
    MainApplication(int& argc, char** argv, ApplicationSeams seams = {});
    // The views go first (the engine with the thumbnail provider, whose loading thread asks the controller; that
    // thread ended before the engine goes), then the objects that use the controller, then the device library.
    ~MainApplication() override;

    std::optional<int> exitCodeBeforeRun() const { return m_exitCodeBeforeRun; }
    const CommandLineOptions& options() const { return m_options; }

    // The second half (see above); once, before init(). A firmware update whose own input is wrong (its file, its
    // selectors' values, see CommandLineOperations::checkFirmwareUpdateInput) stops it once the log file is chosen,
    // before the device library starts: commandLineInputRefused() then holds, and the program ends with status 1.
    void completeConstruction();
    bool commandLineInputRefused() const { return m_commandLineInputRefused; }
    // Tray icon, QML engine and module, thumbnail provider and main window; in the command-line modes none of them,
    // but the operation 2000 ms after its start, with the devices looked for from there. Where the desktop has no
    // tray, closing the main window ends the program.
    void init();

    // The command-line operations (client/src/cli). The wait from init() to the operation, in which the devices are
    // looked for and the views come up; set before init().
    void setCommandLineActionDelay(int milliseconds);
    int commandLineActionDelay() const { return m_commandLineActionDelayMs; }
    // The wait from a firmware update's outcome, printed, to the end of the event loop.
    void setCommandLineExitDelay(int milliseconds) { m_commandLine->setExitDelay(milliseconds); }
    int commandLineExitDelay() const { return m_commandLine->exitDelay(); }
    // The operations themselves (CommandLineOperations).
    void handleListDevices() { m_commandLine->handleListDevices(); }
    void handleFirmwareUpdate() { m_commandLine->handleFirmwareUpdate(); }
    QString findTargetDevice() { return m_commandLine->findTargetDevice(); }
    void triggerFirmwareUpdate(const QString& deviceId) { m_commandLine->triggerFirmwareUpdate(deviceId); }

    QStringList licenses() const { return m_licenses; }
    bool startMinimized() const { return m_options.startMinimized; }
    bool devMode() const { return false; }
    bool auInstallType() const { return false; }
    bool testmode() const { return m_options.testmode; }
    bool debugMode() const { return m_options.debugMode; }
    // A firmware update runs (see FirmwareUpdateGuard): ending the program now would cut it off.
    bool firmwareUpdateRunning() const;
    QStringList firmwareUpdateDevices() const { return m_firmwareUpdateDevices; }
    // Of those, one whose outcome is not known yet and that a stop ends: a device that holds its whole image and
    // restarts is not.
    bool firmwareUpdateUnfinished() const;
    // The names of the devices whose firmware update runs, as the window names them (FirmwareUpdateGuard::updates).
    QStringList firmwareUpdateNames() const;
    firmware::QuitQuestion quitQuestion() const;

    DeviceController* deviceController() const { return m_controller; }
    AppSettingsManager* settings() const { return m_settings; }
    // The views' engine: null in the command-line modes and before init().
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    USBDebugManager* usbDebugManager() const { return m_usbDebugManager; }
    DiagnosticUpdaterManager* updaterManager() const { return m_updaterManager; }

    // The title and text of the tray message for a device that came or went: the name given, or else the one in
    // the device's details.
    struct TrayMessage {
        QString title;
        QString text;
    };
    TrayMessage deviceNotification(bool connected, const QString& id, const QString& name) const;

    // For the views.
    Q_INVOKABLE QVariantMap getAppInfo() const;
    Q_INVOKABLE QVariantMap getVersionInfo() const;
    Q_INVOKABLE QString getFullVersionString() const;
    Q_INVOKABLE QString getLicenseText(const QString& fileName) const;
    Q_INVOKABLE void copyLicenseToClipboard(const QString& fileName) const;
    Q_INVOKABLE void setClipboardText(const QString& text) const;
    Q_INVOKABLE QString getClipboardText() const;
    Q_INVOKABLE QString getAppLocalDataLocation() const;
    Q_INVOKABLE void createDirectoryIfNotExists(const QString& path) const;
    Q_INVOKABLE bool fileExists(const QString& path) const;
    // Removes the device's cached preset thumbnails, and nothing else: nothing for an empty serial number.
    Q_INVOKABLE void removeDeviceThumbnails(const QString& serialNumber) const;
    // Chooses the log file for the current "Log debug to file" setting and starts it with the system block.
    Q_INVOKABLE void updateLogFile();
    Q_INVOKABLE void updateLoggingRules();
    Q_INVOKABLE QString getCurrentLogFile() const;
    // Called by the main window once it is complete; keeps nothing.
    Q_INVOKABLE void setRootWindow(QObject* window);
    // Scans for devices in the background; the devices found arrive as deviceAdded.
    Q_INVOKABLE void enumerateDevices();
    Q_INVOKABLE void refreshDevices();
    // The answer "quit" to that question: ends the program, stopping the update.
    Q_INVOKABLE void quitStoppingUpdates();
    // What every way of quitting does (Exit, the tray's Quit, the quit question's answer, -t, a signal), `why` saying
    // which. An update whose outcome is not known yet is stopped, as its stop does, and that is logged (and printed in
    // the command-line modes) with what to do (firmware/updateending.h): the status is 1. Otherwise `why` is logged,
    // with what a device that has its whole image does now, and the status is 0, or in the command-line modes the
    // outcome the operation printed (1 when it had none). programEnding() comes before the stop, then the event loop
    // ends with the status, which is returned. A later call without an update to stop ends it with the status of the
    // first.
    // A bar that its update has sent to its DFU bootloader and that is still at its port as itself goes there within
    // moments, unless it ignored the command: then the updates are stopped first, and the bus is read again as USB
    // devices come and go, until the bar's bootloader is at its port, for kBootloaderLookMs at most, before the end is
    // told and the event loop ends. A bar whose bootloader is there (or listed there, on its way) by then is told to
    // wait in its bootloader; one whose port is empty, that it is not on the USB bus and to plug it in again; one
    // still at its port as itself, to start the update again. A later call meanwhile
    // changes nothing.
    int endProgram(const QString& why);
    // What the end stopped or left to finish, for a later start's -t: sentences that follow "Norva Camera Controller
    // ended; " (firmware::endReport); empty when no update ran.
    QStringList endReport() const { return m_endReport; }
    // Calls `told` with endReport() once the end has told it: at once, unless the end still reads where a bar went.
    void whenEndTold(std::function<void(const QStringList& report)> told);
    void setBootloaderLookMs(int milliseconds) { m_bootloaderLookMs = qMax(0, milliseconds); }
    // What that answer stops: every update that runs, as a stop does; whether one ran. Ends nothing.
    bool stopRunningUpdates();
    // Lets go of the devices, the views and the device library, as the destructor would: after the event loop, while
    // the single-instance lock is still held, so that no later start runs beside what is left of this one.
    void shutDown();
    // The status the program ends with if it had to end now: 1 while an update is unfinished or a command-line
    // operation has no outcome yet, else 0 or that outcome.
    int statusIfEndedNow() const;
    // Whether closing the main window ends the program (there is no tray to bring it back).
    Q_INVOKABLE bool mainWindowCloseQuits() const;

public slots:
    // Exit, the tray menu's Quit and closing the window where that ends the program: ends it (endProgram), or, while a
    // firmware update runs, asks first (quitConfirmationRequested) and ends nothing.
    void cleanup();
    // Brings the main window forward (a later start of the program).
    void restoreApp();

signals:
    void licensesChanged();
    void startMinimizedChanged();
    void devModeChanged();
    void auInstallTypeChanged();
    void testmodeChanged();
    void debugModeChanged();
    void aboutRequested();
    void restoreRequested();
    void firmwareUpdateRunningChanged();
    void firmwareUpdateDevicesChanged();
    void quitQuestionChanged();
    // Exit or Quit came while a firmware update runs: the views ask whether to stop it and quit.
    void quitConfirmationRequested();
    // endProgram() ends the program with `status`; before it stops anything.
    void programEnding(int status);
    // What the program would end with now changed (statusIfEndedNow()).
    void statusIfEndedNowChanged(int status);

private:
    void initSystray();
    void initQmlLayer();
    bool systemTrayAvailable() const;
    // The nodes of the machine the device library scans.
    os::DeviceNodeAccess nodeAccess() const;
    void runCommandLineAction();
    // Prints what to install for those of `nodes` this user may not open that have not been told yet: on the
    // console in the command-line modes, else in the log.
    void tellRefusedNodes(const QStringList& nodes);
    void showDeviceNotification(bool connected, const QString& id, const QString& name);
    // Logs (and prints in the command-line modes) what ending now means for `updates`, `why` saying what asked, and
    // keeps the report for -t.
    void tellEnd(const QString& why, const QList<FirmwareUpdateGuard::Update>& updates);
    // The end's read of the bus for where the bars of `updates` sent to their bootloader went (see endProgram()).
    void lookWhereBarsWent(const QString& why, const QList<FirmwareUpdateGuard::Update>& updates);

    ApplicationSeams m_seams;
    std::optional<int> m_exitCodeBeforeRun;
    CommandLineOptions m_options;
    QStringList m_licenses;
    LogFile m_logFile;
    bool m_constructionCompleted = false;
    bool m_commandLineInputRefused = false;
    int m_commandLineActionDelayMs = kCommandLineActionDelayMs;
    CommandLineOperations* m_commandLine = nullptr; // child
    QStringList m_toldRefusedNodes;
    // The outcome a command-line firmware update printed: 0 done, 1 failed.
    std::optional<int> m_commandLineOutcome;
    std::optional<int> m_endStatus; // set by endProgram()
    QStringList m_endReport;
    int m_bootloaderLookMs = kBootloaderLookMs;
    // While the end reads where a bar went: its bound; and those waiting for its report.
    QPointer<QTimer> m_bootloaderLook;
    QList<std::function<void(const QStringList&)>> m_endReportWaiters;
    bool m_shutDown = false;

    // Owned here and destroyed first: the engine owns the thumbnail image provider. Made by init() for the window.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    AppSettingsManager* m_settings = nullptr;                 // child
    DeviceController* m_controller = nullptr;                 // child, deleted by the destructor before the others
    DeviceViewModel* m_viewModel = nullptr;                   // child
    DeviceListModel* m_deviceListModel = nullptr;             // child
    DiagnosticUpdaterManager* m_updaterManager = nullptr;     // child (firmware update front end)
    FirmwareUpdateGuard* m_updateGuard = nullptr;             // child, deleted by the destructor before the manager
    QStringList m_firmwareUpdateDevices;                       // its deviceIds(), as last told
    // The USB diagnostics over the seams' sysfs tree; null for /sys (the process-wide service).
    std::unique_ptr<USBEnumerationService> m_usbEnumeration;
    USBDebugManager* m_usbDebugManager = nullptr;             // child, deleted by the destructor before the controller
    QSystemTrayIcon* m_trayIcon = nullptr;                    // child
    std::unique_ptr<QMenu> m_trayMenu;                        // a widget: no QObject parent here
    utils::TimezoneHelper* m_timezoneHelper = nullptr;        // child
};
