#include "app/mainapplication.h"

#include "app/appfunctions.h"
#include "app/programend.h"
#include "app/qmlmodule.h"
#include "app/thumbnailimageprovider.h"
#include "app/timezonehelper.h"
#include "buildinfo/buildinfo.h"
#include "cli/commandlinedevices.h"
#include "firmware/diagnosticupdatermanager.h"
#include "firmware/firmwareupdateguard.h"
#include "firmware/recoveryupgradewords.h"
#include "firmware/updateending.h"
#include "logging/applogcategories.h"
#include "logging/loggingrules.h"
#include "logging/messagehandler.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/servicecoordinator.h"
#include "norvamd/thumbnailcache.h"
#include "norvamd/usbenumerationservice.h"
#include "norvamd/usbsysfs.h"
#include "settings/appsettingsmanager.h"
#include "textescape.h"
#include "usbdebug/usbdebugmanager.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodel/deviceviewmodel.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <utility>

MainApplication::MainApplication(int& argc, char** argv, ApplicationSeams seams)
    : QApplication(argc, argv)
    , m_seams(std::move(seams))
    , m_logFile(m_seams.logFolder.isEmpty() ? LogFile::defaultFolder() : m_seams.logFolder)
    , m_commandLine(new CommandLineOperations(this))
{
    initClientResources();
    // The preset pictures live beside the settings, in the home the password database names.
    ThumbnailCache::setDefaultBase(&utils::getAppLocalDataLocation);

    // The program may run on the Qt it was built against or a later one of the same major version.
    if (!isQtRuntimeAccepted(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)))
        qFatal("Qt runtime version mismatch");

    // A log file the user named that cannot be written is refused with the command line's other mistakes.
    const ParsedCommandLine parsed = withLogFileChecked(parseOptions(arguments()));
    switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::Run:
        break;
    case ParsedCommandLine::Outcome::ShowHelp:
    case ParsedCommandLine::Outcome::ShowVersion:
        std::fputs(qPrintable(parsed.text), stdout);
        std::fflush(stdout);
        m_exitCodeBeforeRun = 0;
        return;
    case ParsedCommandLine::Outcome::Error:
        std::fputs(qPrintable(parsed.text), stderr);
        m_exitCodeBeforeRun = 1;
        return;
    }
    m_options = parsed.options;
    m_commandLine->setOptions(m_options);
    if (m_seams.commandLineActionDelayMs >= 0)
        setCommandLineActionDelay(m_seams.commandLineActionDelayMs);
    if (m_seams.commandLineExitDelayMs >= 0)
        setCommandLineExitDelay(m_seams.commandLineExitDelayMs);
    if (m_seams.bootloaderLookMs >= 0)
        setBootloaderLookMs(m_seams.bootloaderLookMs);
    // Where the option was typed; the log has it too once it is chosen (the logging rules permitting).
    if (!m_options.refusedVids.isEmpty())
        std::fputs(qPrintable(refusedVendorIdsWarning(m_options.refusedVids) + u'\n'), stderr);
    if (m_options.startMinimized)
        emit startMinimizedChanged();
    if (m_options.testmode)
        emit testmodeChanged();
    if (m_options.debugMode)
        emit debugModeChanged();

    m_settings = new AppSettingsManager(this);
    // No restore on the application turning active: an application turns active whenever one of its windows takes
    // focus, and the main window would jump over the configuration window.

    LogSinks& sinks = LogSinks::instance();
    sinks.setUseSyslog(m_options.useSyslog);
    sinks.setCommandLineMode(m_options.commandLineMode());
    if (!m_options.logFile.isEmpty())
        m_logFile.setCommandLineFile(m_options.logFile);
    installMessageHandler();
    updateLoggingRules();
    connect(m_settings, &AppSettingsManager::logLevelChanged, this, &MainApplication::updateLoggingRules);
    connect(m_settings, &AppSettingsManager::loggingSettingsChanged, this, &MainApplication::updateLoggingRules);
}

void MainApplication::completeConstruction()
{
    if (m_constructionCompleted || m_exitCodeBeforeRun)
        return;
    m_constructionCompleted = true;

    // A log file that stops taking lines while the program runs is told in the window, as a file it may not use at
    // the start is (standard error hears it too).
    LogSinks::instance().setFileStopReceiver(m_settings, [settings = m_settings](const QString& notice) {
        settings->showFileProblem(notice);
    });
    // The file given with --file is written, and so made, only by the instance that runs: not by -t, nor by a start
    // that found the program running.
    if (!m_options.logFile.isEmpty())
        LogSinks::instance().setLogFile(m_options.logFile);
    qCInfo(app_).noquote() << applicationName() << getFullVersionString();
    qCInfo(app_).noquote() << "Using Qt version:" << qVersion();
    updateLogFile();

    // A firmware update's own mistakes (its file, its selectors' values) are told now, in the log as on the console,
    // and no device is looked for.
    if (!m_commandLine->checkFirmwareUpdateInput()) {
        m_commandLineInputRefused = true;
        return;
    }

    m_licenses = utils::licenseFileNames();
    emit licensesChanged();

    // The device library: HID and UVC access, hot-plug monitoring, the device-identification table.
    m_controller = m_seams.createController ? m_seams.createController(this) : new DeviceController(this);
    // A node the device library gave up opening, a while after its device came, for want of permission: the user
    // hears what to install, as for the nodes refused when a command-line operation starts.
    connect(m_controller, &DeviceController::interfaceAccessRefused, this, [this](const QString&, const QString& node) {
        if (nodeAccess().refusedNodes().contains(node))
            tellRefusedNodes({node});
    });

    // What the views bind to, the live picture's GStreamer among it: the window's alone. A command-line operation
    // reaches the devices through the controller and the firmware update front end only.
    const bool window = !m_options.commandLineMode();
    if (window) {
        m_viewModel = new DeviceViewModel(m_controller, m_settings,
                                          m_seams.createPreview ? m_seams.createPreview() : nullptr, this);
        if (!m_seams.sysfsRoot.isEmpty())
            m_viewModel->setSysfsRoot(m_seams.sysfsRoot);
        m_viewModel->permissionManager()->setNodeAccess(nodeAccess());
        if (m_seams.permissionGrantWaitMs >= 0)
            m_viewModel->permissionManager()->setGrantWait(m_seams.permissionGrantWaitMs);
        m_deviceListModel = new DeviceListModel(m_controller, this);
    }

    // The firmware update front end. Its audio updater finds dfu-util where the seams say and the bar's DFU
    // bootloader on the machine the device library scans; the camera updater is its own over the controller.
    const QList<DfuUtilLocator::Candidate> dfuUtilCandidates =
        m_seams.dfuUtilCandidates.isEmpty() ? DfuUtilLocator::defaultCandidates() : m_seams.dfuUtilCandidates;
    const QString sysfsRoot =
        m_seams.sysfsRoot.isEmpty() ? QString::fromLatin1(usb::sysfs::kDefaultRoot) : m_seams.sysfsRoot;
    auto audioUpdater = std::make_unique<DiagnosticFirmwareUpdater>(dfuUtilCandidates, sysfsRoot);
    m_updaterManager = new DiagnosticUpdaterManager(m_controller, std::move(audioUpdater), nullptr, this);
    // The short forms of the starts act on the device the main window shows.
    if (m_viewModel) {
        connect(m_viewModel, &DeviceViewModel::idChanged, m_updaterManager,
                [this] { m_updaterManager->setSelectedDeviceId(m_viewModel->selectedDeviceId()); });
    }
    if (m_seams.updaterManagerCreated)
        m_seams.updaterManagerCreated(*m_updaterManager);
    m_commandLine->setDevices(m_controller, m_updaterManager);
    m_commandLine->setNodeAccess(nodeAccess());
    m_updaterManager->setFrontEnd(cli::frontEnd(m_options, m_updaterManager));
    m_updateGuard = new FirmwareUpdateGuard(m_updaterManager, m_controller,
                                            m_seams.systemBus ? m_seams.systemBus() : QDBusConnection::systemBus(), this);
    connect(m_updateGuard, &FirmwareUpdateGuard::updatingChanged, this, &MainApplication::firmwareUpdateRunningChanged);
    // The upgrade dialog's failure tells, below the device library's words, where the device is now and its way
    // back; a start refused while the upgrade runs is told in the dialog. Only the window has the dialog.
    if (m_viewModel) {
        const QPointer<RecoveryUpgradeWords> words = new RecoveryUpgradeWords(m_controller, m_updaterManager, this);
        m_viewModel->setFailureLines(
            [words](const QString& id) { return words ? words->failureLines(id) : QStringList(); });
        connect(m_controller, &DeviceController::fwUpgradeRefused, m_viewModel, [this, words](const QString& id) {
            if (words)
                m_viewModel->showUpgradeNotice(id, words->refusal(id));
        });
    }
    // What ending now would mean follows the updates and the command line's outcome.
    const auto outcome = [this](int status) {
        return [this, status] {
            if (m_options.commandLineMode())
                m_commandLineOutcome = status;
            emit statusIfEndedNowChanged(statusIfEndedNow());
        };
    };
    using M = DiagnosticUpdaterManager;
    connect(m_updaterManager, &M::updateCompleted, this, outcome(0));
    connect(m_updaterManager, &M::cameraUpdateCompleted, this, outcome(0));
    connect(m_updaterManager, &M::barUpdateCompleted, this, outcome(0));
    connect(m_updaterManager, &M::updateErrorOccurred, this, outcome(1));
    connect(m_updaterManager, &M::cameraUpdateErrorOccurred, this, outcome(1));
    connect(m_updaterManager, &M::barUpdateErrorOccurred, this, outcome(1));
    connect(m_updateGuard, &FirmwareUpdateGuard::updatesChanged, this, [this] {
        emit statusIfEndedNowChanged(statusIfEndedNow());
        emit quitQuestionChanged();
        if (const QStringList ids = m_updateGuard->deviceIds(); ids != m_firmwareUpdateDevices) {
            m_firmwareUpdateDevices = ids;
            emit firmwareUpdateDevicesChanged();
        }
    });

    if (window) {
        // The USB diagnostics of the Configuration window, over the machine the device library scans.
        if (!m_seams.sysfsRoot.isEmpty())
            m_usbEnumeration = std::make_unique<USBEnumerationService>(m_seams.sysfsRoot);
        m_usbDebugManager = new USBDebugManager(m_controller, this, m_usbEnumeration.get());
        m_trayIcon = new QSystemTrayIcon(this);
        m_timezoneHelper = new utils::TimezoneHelper(this);
    }

    if (!m_options.refusedVids.isEmpty())
        qCWarning(app_).noquote() << refusedVendorIdsWarning(m_options.refusedVids);
    if (!m_options.vids.isEmpty())
        m_controller->appendToVidFilter(m_options.vids);

    connect(m_controller, &DeviceController::deviceAdded, this,
            [this](const QString& id) { showDeviceNotification(true, id, QString()); });
    connect(m_controller, &DeviceController::deviceRemoved, this,
            [this](const QString& id, const QString& name) { showDeviceNotification(false, id, name); });
}

MainApplication::~MainApplication()
{
    // Before the settings object goes with the application's children.
    LogSinks::instance().setFileStopReceiver(nullptr, nullptr);
    shutDown();
    // A command line that stopped the start installed no handler: nothing to tell.
    if (!m_exitCodeBeforeRun)
        qCInfo(app_) << "Done";
}

namespace {

// Ends the engine's image-loading thread (Qt Quick's pixmap reader, a QThread child of the engine that loads the
// views' asynchronous images and asks the image providers) and waits for it, before the engine goes.
//
// Qt 6.4's reader, destroyed with the engine's children, posts two events to its own thread and then waits for it:
// one that asks it to look at its jobs, and the deferred delete of an object whose destruction quits its event loop.
// The first wakes the thread; awake, it may take the second too, quit and finish, deleting its event dispatcher,
// while the posting thread is still between queueing that second event and waking the dispatcher it read: a call
// into freed memory, now and then, at the end of a run. Quit here (QThread::exit holds the thread's lock, which its
// finish needs before it lets the dispatcher go) and waited for, the thread has ended when the engine goes: the
// reader's own end finds no thread object to post to, and the deferred delete it posts finds no dispatcher to wake.
void endImageLoading(QQmlEngine& engine)
{
    const QList<QThread*> threads = engine.findChildren<QThread*>(Qt::FindDirectChildrenOnly);
    for (QThread* thread : threads) {
        if (qstrcmp(thread->metaObject()->className(), "QQuickPixmapReader") != 0)
            continue;
        thread->quit();
        thread->wait();
    }
}

} // namespace

void MainApplication::shutDown()
{
    if (std::exchange(m_shutDown, true))
        return;
    // The views and the image provider the engine owns, the engine's image-loading thread ended first.
    if (m_engine)
        endImageLoading(*m_engine);
    m_engine.reset();

    // The objects that reach the controller go before it, in this order: the USB diagnostics manager, the firmware
    // update front end, the device list model, the device view model.
    delete m_usbDebugManager;
    m_usbDebugManager = nullptr;
    m_usbEnumeration.reset();
    delete m_updateGuard;
    m_updateGuard = nullptr;
    delete m_updaterManager;
    m_updaterManager = nullptr;
    delete m_deviceListModel;
    m_deviceListModel = nullptr;
    delete m_viewModel;
    m_viewModel = nullptr;

    if (m_controller) {
        ServiceCoordinator::instance().shutdown();
        delete m_controller;
        m_controller = nullptr;
    }
    m_trayMenu.reset();
}

void MainApplication::init()
{
    if (!m_constructionCompleted || m_commandLineInputRefused)
        return;
    // The command-line operations (device listing, firmware update) start 2000 ms from here, behind the devices found
    // by then, and build nothing of the window's: no tray icon, no QML engine, no views, no live picture. The search
    // for the devices, which the main window starts once it opens, starts here; an operation ends the program itself.
    if (m_options.commandLineMode()) {
        QTimer::singleShot(m_commandLineActionDelayMs, Qt::CoarseTimer, this, [this] {
            if (!m_controller) {
                runCommandLineAction();
                return;
            }
            const QPointer<MainApplication> application(this);
            m_controller->whenAnnouncedTaken([application] {
                if (application)
                    application->runCommandLineAction();
            });
        });
        enumerateDevices();
        return;
    }
    initSystray();
    // Without a tray nothing could bring a closed main window back: closing it ends the program and so frees the
    // single-instance lock for the next start.
    QGuiApplication::setQuitOnLastWindowClosed(!systemTrayAvailable());
    initQmlLayer();
}

void MainApplication::initSystray()
{
    m_trayIcon->setIcon(QIcon(QString::fromLatin1(kTrayIconPath)));
    m_trayIcon->setToolTip(getAppInfo().value(QStringLiteral("name")).toString());
    m_trayMenu = std::make_unique<QMenu>();
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Context)
            emit restoreRequested();
    });
    auto* about = new QAction(QStringLiteral("&About"), this);
    connect(about, &QAction::triggered, this, &MainApplication::aboutRequested);
    auto* quit = new QAction(QStringLiteral("&Quit"), this);
    connect(quit, &QAction::triggered, this, &MainApplication::cleanup);
    m_trayMenu->addAction(about);
    m_trayMenu->addAction(quit);
    m_trayIcon->setContextMenu(m_trayMenu.get());
    m_trayIcon->show();
}

void MainApplication::initQmlLayer()
{
    QmlModuleObjects objects;
    objects.application = this;
    objects.settings = m_settings;
    objects.timezoneHelper = m_timezoneHelper;
    objects.updaterManager = m_updaterManager;
    objects.usbDebugManager = m_usbDebugManager;
    objects.viewModel = m_viewModel;
    objects.deviceList = m_deviceListModel;
    setQmlModuleObjects(objects);

    m_engine = std::make_unique<QQmlApplicationEngine>();
    // The engine owns the provider and is destroyed before the controller.
    m_engine->addImageProvider(QStringLiteral("thumbnail"), new ThumbnailImageProvider(m_controller));
    prepareQmlEngine(*m_engine);
    m_engine->load(QUrl(QString::fromLatin1(kMainWindowUrl)));

    if (!systemTrayAvailable()) {
        // Without a tray, nothing could bring a hidden main window up, and device notifications are not shown.
        qCWarning(app_) << "No system tray on this desktop: the main window is shown and stays the only way in.";
        if (m_options.startMinimized)
            emit restoreRequested();
    }
}

bool MainApplication::systemTrayAvailable() const
{
    return m_seams.systemTrayAvailable ? m_seams.systemTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

MainApplication::TrayMessage MainApplication::deviceNotification(bool connected, const QString& id,
                                                                 const QString& name) const
{
    TrayMessage message;
    message.title = name;
    if (message.title.isEmpty() && m_controller)
        message.title = m_controller->getVolatileDetails(id).value(QStringLiteral("name")).toString();
    message.text = connected ? QStringLiteral("connected") : QStringLiteral("disconnected");
    return message;
}

void MainApplication::showDeviceNotification(bool connected, const QString& id, const QString& name)
{
    const TrayMessage message = deviceNotification(connected, id, name);
    // Without a tray the message would fall back to a balloon of its own at a corner of the screen.
    if (m_trayIcon && m_trayIcon->isVisible() && systemTrayAvailable())
        m_trayIcon->showMessage(message.title, message.text, QSystemTrayIcon::Information, kNotificationMs);
}

QVariantMap MainApplication::getAppInfo() const
{
    return utils::getAppInfo();
}

QVariantMap MainApplication::getVersionInfo() const
{
    return utils::getVersionInfo();
}

QString MainApplication::getFullVersionString() const
{
    return fullVersionString();
}

QString MainApplication::getLicenseText(const QString& fileName) const
{
    return utils::getLicenseText(fileName);
}

void MainApplication::copyLicenseToClipboard(const QString& fileName) const
{
    utils::copyLicenseToClipboard(fileName);
}

void MainApplication::setClipboardText(const QString& text) const
{
    utils::setClipboardText(text);
}

QString MainApplication::getClipboardText() const
{
    return utils::getClipboardText();
}

QString MainApplication::getAppLocalDataLocation() const
{
    return utils::getAppLocalDataLocation();
}

void MainApplication::createDirectoryIfNotExists(const QString& path) const
{
    utils::createDirectoryIfNotExists(path);
}

bool MainApplication::fileExists(const QString& path) const
{
    return utils::fileExists(path);
}

void MainApplication::removeDeviceThumbnails(const QString& serialNumber) const
{
    ThumbnailCache().removeCameraFolder(serialNumber);
}

void MainApplication::updateLogFile()
{
    const QString path = m_logFile.update(m_settings->getLogDebugToFile());
    LogSinks::instance().setLogFile(path);
    const QString problem = m_logFile.problem();
    // The command-line modes print a refusal on standard error, as they print a refused settings file: once, when
    // it is new; the window shows it among the user's files.
    if (m_options.commandLineMode() && !problem.isEmpty() && problem != m_settings->fileProblem())
        std::fputs(qPrintable(problem + u'\n'), stderr);
    m_settings->showFileProblem(problem);
}

void MainApplication::updateLoggingRules()
{
    installLoggingRules(*m_settings, m_options.debugMode);
}

QString MainApplication::getCurrentLogFile() const
{
    return LogSinks::instance().logFile();
}

os::DeviceNodeAccess MainApplication::nodeAccess() const
{
    return os::DeviceNodeAccess(m_seams.sysfsRoot, m_seams.nodeAccessCheck);
}

void MainApplication::setCommandLineActionDelay(int milliseconds)
{
    m_commandLineActionDelayMs = qMax(0, milliseconds);
}

void MainApplication::runCommandLineAction()
{
    // A device whose nodes this user may not open is listed with less than it has and cannot be updated: what to
    // install comes first.
    tellRefusedNodes(nodeAccess().refusedNodes());
    m_commandLine->run();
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

void MainApplication::setRootWindow(QObject* window)
{
    if (!window || !window->isWindowType())
        qCritical() << "Failed to get root window.";
}

void MainApplication::enumerateDevices()
{
    if (m_controller)
        m_controller->enumerateDevices();
}

void MainApplication::refreshDevices()
{
    enumerateDevices();
}

bool MainApplication::firmwareUpdateRunning() const
{
    return m_updateGuard && m_updateGuard->isUpdating();
}

bool MainApplication::firmwareUpdateUnfinished() const
{
    return m_updateGuard && m_updateGuard->isUpdateUnfinished();
}

QStringList MainApplication::firmwareUpdateNames() const
{
    QStringList names;
    if (m_updateGuard) {
        for (const FirmwareUpdateGuard::Update& update : m_updateGuard->updates())
            names.append(update.name);
    }
    return names;
}

firmware::QuitQuestion MainApplication::quitQuestion() const
{
    return firmware::quitQuestion(m_updateGuard ? m_updateGuard->updates() : QList<FirmwareUpdateGuard::Update>());
}

void MainApplication::cleanup()
{
    if (!firmwareUpdateRunning()) {
        endProgram(QStringLiteral("Quit: the user quit the program"));
        return;
    }
    qCInfo(app_) << "Quit asked for while a firmware update runs - asking first";
    emit quitConfirmationRequested();
}

void MainApplication::quitStoppingUpdates()
{
    endProgram(QStringLiteral("Stop Update and Quit: the user quit the program"));
}

// The end tells where the bar went before its bound ends the process, with time left for the teardown.
static_assert(MainApplication::kBootloaderLookMs <= ProgramEnd::kExitBoundMs / 2);

int MainApplication::endProgram(const QString& why)
{
    // The end reads where a bar went: it goes on, and ends the program.
    if (m_bootloaderLook)
        return *m_endStatus;
    int status = 0;
    // A second ask (-t after Exit, a signal after -t) ends the program as the first did, unless an update began.
    if (m_endStatus && !firmwareUpdateUnfinished()) {
        QCoreApplication::exit(*m_endStatus);
        return *m_endStatus;
    }
    // A camera's upload is settled before its words are made: stopped here, or the camera already asked to install
    // its whole image, which it then does whatever the program does.
    if (m_updaterManager && m_updaterManager->cameraUpdater())
        m_updaterManager->cameraUpdater()->settleUpload();
    const QList<FirmwareUpdateGuard::Update> updates = m_updateGuard ? m_updateGuard->updates()
                                                                     : QList<FirmwareUpdateGuard::Update>();
    if (std::any_of(updates.cbegin(), updates.cend(),
                    [](const FirmwareUpdateGuard::Update& told) { return told.update.sentToBootloader; })) {
        status = 1;
        m_endStatus = status;
        emit programEnding(status);
        // Nothing more is sent while the bus is read: the bar goes on by itself.
        stopRunningUpdates();
        lookWhereBarsWent(why, updates);
        return status;
    }
    tellEnd(why, updates);
    if (firmwareUpdateUnfinished()) {
        status = 1;
        m_endStatus = status;
        // Before the stop, which may meet a thread that is held up.
        emit programEnding(status);
        stopRunningUpdates();
    } else {
        status = statusIfEndedNow();
        m_endStatus = status;
        // A device that holds its whole image and restarts is left to finish by itself.
        emit programEnding(status);
    }
    QCoreApplication::exit(status);
    return status;
}

void MainApplication::tellEnd(const QString& why, const QList<FirmwareUpdateGuard::Update>& updates)
{
    const firmware::FrontEnd front = cli::frontEnd(m_options, m_updaterManager);
    const QStringList lines = firmware::endingLines(why, updates, front);
    m_endReport = firmware::endReport(updates, front);
    if (lines.isEmpty())
        qInfo().noquote() << why;
    // Default category: the log keeps its critical lines whatever the logging settings, and the command-line modes
    // print them on standard error.
    for (const QString& line : lines)
        qCritical().noquote() << line;
}

void MainApplication::lookWhereBarsWent(const QString& why, const QList<FirmwareUpdateGuard::Update>& updates)
{
    QStringList names;
    for (const FirmwareUpdateGuard::Update& told : updates) {
        if (told.update.sentToBootloader)
            names.append(utils::oneLine(told.name));
    }
    qInfo().noquote() << QStringLiteral("%1: %2 was sent to its DFU bootloader - looking on the USB bus for where it "
                                        "went (%3 ms at most)")
                             .arg(why, names.join(QStringLiteral(", ")), QString::number(m_bootloaderLookMs));
    const QPointer<FirmwareUpdateGuard> guard = m_updateGuard;
    const auto settled = [guard, updates](bool* onTheWay) {
        QList<FirmwareUpdateGuard::Update> now;
        for (const FirmwareUpdateGuard::Update& told : updates)
            now.append(guard ? guard->whereItWent(told) : told);
        *onTheWay = std::any_of(now.cbegin(), now.cend(),
                                [](const FirmwareUpdateGuard::Update& told) { return told.update.sentToBootloader; });
        return now;
    };
    auto* bound = new QTimer(this);
    m_bootloaderLook = bound;
    bound->setSingleShot(true);
    const auto end = [this, why, settled, bound](bool boundPassed) {
        if (m_bootloaderLook != bound)
            return;
        bool onTheWay = false;
        const QList<FirmwareUpdateGuard::Update> now = settled(&onTheWay);
        if (onTheWay && !boundPassed)
            return;
        m_bootloaderLook = nullptr;
        bound->deleteLater();
        tellEnd(why, now);
        for (const auto& told : std::exchange(m_endReportWaiters, {}))
            told(m_endReport);
        QCoreApplication::exit(*m_endStatus);
    };
    connect(bound, &QTimer::timeout, this, [end] { end(true); });
    if (m_controller)
        connect(m_controller, &DeviceController::usbDevicesChanged, bound, [end] { end(false); });
    bound->start(m_bootloaderLookMs);
    // It may have gone already.
    end(false);
}

void MainApplication::whenEndTold(std::function<void(const QStringList& report)> told)
{
    if (m_bootloaderLook)
        m_endReportWaiters.append(std::move(told));
    else
        told(m_endReport);
}

int MainApplication::statusIfEndedNow() const
{
    if (m_endStatus)
        return *m_endStatus;
    if (firmwareUpdateUnfinished())
        return 1;
    if (m_options.commandLineMode())
        return m_commandLineOutcome.value_or(1);
    return 0;
}

bool MainApplication::stopRunningUpdates()
{
    if (!m_updateGuard || !m_updateGuard->isUpdating())
        return false;
    qCWarning(app_) << "Quitting during a firmware update - the update is stopped";
    m_updateGuard->stopAll();
    return true;
}

bool MainApplication::mainWindowCloseQuits() const
{
    return QGuiApplication::quitOnLastWindowClosed();
}

void MainApplication::restoreApp()
{
    emit restoreRequested();
}
