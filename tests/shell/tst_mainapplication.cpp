// The application object itself, as the process's application, over the emulated machine: what each half of its
// construction does, the tray icon and its fallback, device notifications, the views' thumbnail removal.
#include "app/mainapplication.h"
#include "eventwait.h"
#include "logtap.h"
#include "app/qmlmodule.h"
#include "discovery/sleepwakenotifier.h"
#include "firmware/diagnosticupdatermanager.h"
#include "norvamd/thumbnailcache.h"
#include "registry/deviceregistry.h"
#include "settings/os/linux/privatefiles.h"
#include "registryrig.h"
#include "usbdebug/usbdebugmanager.h"
#include "viewmodel/deviceviewmodel.h"

#include <QAction>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

using ManagerReports = std::function<void(DiagnosticUpdaterManager&)>;
Q_DECLARE_METATYPE(ManagerReports)

namespace {

// The default category's messages while it lives, as "INF text" or "CRT text"; no message goes on.
class ConsoleLines
{
public:
    QStringList lines() const
    {
        QStringList lines;
        for (const norvatest::LogCapture::Line& line : m_capture.lines()) {
            const char* level = line.type == QtInfoMsg       ? "INF"
                                : line.type == QtCriticalMsg ? "CRT"
                                : line.type == QtWarningMsg  ? "WRN"
                                                             : "DBG";
            lines.append(QLatin1String(level) + u' ' + line.text);
        }
        return lines;
    }
    void clear() { m_capture.clear(); }

private:
    norvatest::LogCapture m_capture{norvatest::inCategory("default"), norvatest::noMessage};
};

} // namespace

class TestMainApplication : public QObject
{
    Q_OBJECT

public:
    TestMainApplication(MainApplication& application, emu::Machine& machine, const QString& logFolder,
                        const QList<DiagnosticUpdaterManager*>& madeManagers)
        : m_application(application)
        , m_machine(machine)
        , m_logFolder(logFolder)
        , m_madeManagers(madeManagers)
    {
    }

private slots:
    void firstHalfTouchesNothing();
    void secondHalf();
    void deviceNotifications();
    void usbDiagnosticsReadTheMachine();
    void trayAndViews();
    void updateManagerForTheViews();
    void removeDeviceThumbnails_data();
    void removeDeviceThumbnails();
    void presetPicturesInTheHomeWhateverTheEnvironment();
    void nodeGivenUpOnIsTold();
    void commandLineRunPrintsReports_data();
    void commandLineRunPrintsReports();
    void quitAsksDuringAnUpdate();
    void theEndStopsTheUpdateItself();

private:
    MainApplication& m_application;
    emu::Machine& m_machine;
    QString m_logFolder;
    const QList<DiagnosticUpdaterManager*>& m_madeManagers; // as the seams' hook saw them
    bool m_commandLineRunStarted = false;
};

// Before the instance check: no log file, no licences, no device library; init() waits for the second half.
void TestMainApplication::firstHalfTouchesNothing()
{
    QVERIFY(!m_application.deviceController());
    QVERIFY(m_application.licenses().isEmpty());
    QVERIFY(!QFileInfo::exists(m_logFolder));
    QVERIFY(m_application.startMinimized());
    QVERIFY(!m_application.debugMode());
    m_application.init();
    QVERIFY(!m_application.engine());
}

void TestMainApplication::secondHalf()
{
    QSignalSpy licensesChanged(&m_application, &MainApplication::licensesChanged);
    m_application.completeConstruction();
    QCOMPARE(licensesChanged.size(), 1);
    QCOMPARE(m_application.licenses(),
             (QStringList{QStringLiteral("EULA"), QStringLiteral("GLib"), QStringLiteral("GStreamer"),
                          QStringLiteral("HIDAPI"), QStringLiteral("Qt"), QStringLiteral("Qt_Third_party"),
                          QStringLiteral("libarchive"), QStringLiteral("libglvnd"), QStringLiteral("libusb"),
                          QStringLiteral("msgpack-c"), QStringLiteral("zlib")}));
    QVERIFY(m_application.getLicenseText(QStringLiteral("HIDAPI")).contains(QLatin1String("hidapi")));
    QVERIFY(m_application.getLicenseText(QStringLiteral("Qt")).contains(QLatin1String("LGPL-3")));
    QVERIFY(m_application.getLicenseText(QStringLiteral("Qt_Third_party")).contains(QLatin1String("3rdparty")));
    QVERIFY(!m_application.getLicenseText(QStringLiteral("EULA")).isEmpty());

    QVERIFY(m_application.deviceController());
    QCOMPARE(m_application.getCurrentLogFile(), m_logFolder + QStringLiteral("/ncc.log"));
    QVERIFY(QFileInfo(m_application.getCurrentLogFile()).isFile());

    // Once only.
    DeviceController* controller = m_application.deviceController();
    m_application.completeConstruction();
    QCOMPARE(m_application.deviceController(), controller);
    QCOMPARE(licensesChanged.size(), 1);
}

// The USB debug manager reads the machine the device library scans, and asks the controller for paired devices.
void TestMainApplication::usbDiagnosticsReadTheMachine()
{
    USBDebugManager* manager = m_application.usbDebugManager();
    QVERIFY(manager);
    QSignalSpy changed(manager, &USBDebugManager::deviceTreeChanged);
    manager->refreshDevices();
    QCOMPARE(changed.size(), 1);
    QStringList products;
    for (const QVariant& row : manager->getDeviceList())
        products.append(row.toMap().value(QStringLiteral("productName")).toString());
    QVERIFY2(products.contains(QStringLiteral("Other Kato")), qPrintable(products.join(u',')));
    QCOMPARE(manager->deviceCount(), products.size());
    // A camera of one member has no partner.
    QCOMPARE(manager->getPairedDeviceLocationId(QStringLiteral("0x01200000")), QString());
}

// The tray message names the device by the name the removal carries, or by its details when it came.
void TestMainApplication::deviceNotifications()
{
    DeviceController* controller = m_application.deviceController();
    QVERIFY(controller);
    QSignalSpy added(controller, &DeviceController::deviceAdded);
    m_machine.plug(emu::cameraSpec(registryrig::kVendor, registryrig::kCameraProduct, QStringLiteral("1")));
    QCOMPARE(m_application.deviceController()->getDeviceList(), QStringList());
    // The first scan finds it, and the vendor given on the command line counts from there on.
    emu::UsbDeviceSpec otherVendor = emu::cameraSpec(0xabcd, registryrig::kCameraProduct, QStringLiteral("2"));
    otherVendor.product = QStringLiteral("Other Kato");
    m_machine.plug(otherVendor);
    m_application.enumerateDevices();
    QTRY_COMPARE(added.size(), 2);
    QCOMPARE(controller->getDeviceList(), (QStringList{QStringLiteral("01100000"), QStringLiteral("01200000")}));

    const MainApplication::TrayMessage cameToBe = m_application.deviceNotification(true, QStringLiteral("01200000"), {});
    QCOMPARE(cameToBe.title, QStringLiteral("Other Kato"));
    QCOMPARE(cameToBe.text, QStringLiteral("connected"));
    const MainApplication::TrayMessage went =
        m_application.deviceNotification(false, QStringLiteral("01200000"), QStringLiteral("Given name"));
    QCOMPARE(went.title, QStringLiteral("Given name"));
    QCOMPARE(went.text, QStringLiteral("disconnected"));
    const MainApplication::TrayMessage unknown = m_application.deviceNotification(true, QStringLiteral("09900000"), {});
    QCOMPARE(unknown.title, QString());
}

// The tray icon's menu and activation; without a tray (offscreen) the window started minimised comes up anyway.
void TestMainApplication::trayAndViews()
{
    QSignalSpy restore(&m_application, &MainApplication::restoreRequested);
    QSignalSpy about(&m_application, &MainApplication::aboutRequested);
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    m_application.init();

    auto* window = qobject_cast<QQuickWindow*>(m_application.engine()->rootObjects().value(0));
    QVERIFY(window);
    QCOMPARE(restore.size(), 1);
    QTRY_VERIFY(window->isVisible());

    QSystemTrayIcon* tray = m_application.trayIcon();
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->toolTip(), QCoreApplication::applicationName());
    QVERIFY(!tray->icon().isNull());
    const QList<QAction*> actions = tray->contextMenu()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("&About"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("&Quit"));
    actions.at(0)->trigger();
    QCOMPARE(about.size(), 1);

    emit tray->activated(QSystemTrayIcon::Context);
    QCOMPARE(restore.size(), 1);
    emit tray->activated(QSystemTrayIcon::Trigger);
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(restore.size(), 3);

    // The main window announced itself; anything else is refused with a message.
    m_application.setRootWindow(window);
    for (QObject* notAWindow : {static_cast<QObject*>(nullptr), static_cast<QObject*>(tray)}) {
        QTest::ignoreMessage(QtCriticalMsg, "Failed to get root window.");
        m_application.setRootWindow(notAWindow);
    }

    // No restore when one of the windows takes focus.
    emit m_application.applicationStateChanged(Qt::ApplicationActive);
    QCOMPARE(restore.size(), 3);
}

// The firmware update manager comes with the second half, once, through the seams' hook, and the views reach that
// very object as the singleton DiagnosticUpdaterManager.
void TestMainApplication::updateManagerForTheViews()
{
    DiagnosticUpdaterManager* manager = m_application.updaterManager();
    QVERIFY(manager);
    QCOMPARE(m_madeManagers, QList<DiagnosticUpdaterManager*>{manager});
    QCOMPARE(manager->parent(), &m_application);

    QQmlComponent component(m_application.engine());
    component.setData(
        "import QtQml\nimport NORVA 1.0\nQtObject { property QtObject manager: DiagnosticUpdaterManager }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("manager").value<QObject*>(), manager);

    // The short forms of the starts act on the device the main window shows.
    auto* viewModel = qobject_cast<DeviceViewModel*>(qmlModuleObjects().viewModel);
    QVERIFY(viewModel);
    viewModel->selectDevice(QStringLiteral("09900000"), false);
    QCOMPARE(manager->selectedDeviceId(), QStringLiteral("09900000"));
    viewModel->selectDevice(QString(), false);
    QCOMPARE(manager->selectedDeviceId(), QString());
}

void TestMainApplication::removeDeviceThumbnails_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("removed"); // of the folders "KT280A1", "OTHER" and the file "../outside"

    QTest::newRow("own folder") << QStringLiteral("KT280A1") << QStringList{QStringLiteral("KT280A1")};
    QTest::newRow("empty serial") << QString() << QStringList();
    QTest::newRow("parent") << QStringLiteral("..") << QStringList();
    QTest::newRow("escape") << QStringLiteral("../outside") << QStringList();
    QTest::newRow("into another") << QStringLiteral("KT280A1/../OTHER") << QStringList();
    QTest::newRow("absolute") << QStringLiteral("/") << QStringList();
    QTest::newRow("dot") << QStringLiteral(".") << QStringList();
    QTest::newRow("unknown") << QStringLiteral("NOPE") << QStringList();
}

void TestMainApplication::removeDeviceThumbnails()
{
    QFETCH(QString, serial);
    QFETCH(QStringList, removed);

    const QString data = m_application.getAppLocalDataLocation();
    const ThumbnailCache cache;
    QVERIFY(!data.isEmpty());
    for (const QString& camera : {QStringLiteral("KT280A1"), QStringLiteral("OTHER")}) {
        QDir().mkpath(cache.cameraFolder(camera));
        QFile picture(cache.imagePath(camera, 0));
        QVERIFY(picture.open(QIODevice::WriteOnly));
    }
    QFile outside(data + QStringLiteral("/../outside"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();

    m_application.removeDeviceThumbnails(serial);

    QCOMPARE(!QFileInfo::exists(cache.cameraFolder(QStringLiteral("KT280A1"))), removed.contains(QStringLiteral("KT280A1")));
    QVERIFY(QFileInfo::exists(cache.imagePath(QStringLiteral("OTHER"), 0)));
    QVERIFY(outside.exists());
    QVERIFY(QFileInfo(data).isDir());
    outside.remove();
}

// The preset pictures are kept in the home folder as the password database names it, beside the settings, whatever
// HOME and XDG_DATA_HOME say: a picture stored and read back there, nothing where the environment points. The home
// stands in for the database's; Qt's test folders are off for the run.
void TestMainApplication::presetPicturesInTheHomeWhateverTheEnvironment()
{
    QTemporaryDir home;
    QTemporaryDir environment;
    QVERIFY(home.isValid() && environment.isValid());
    const QByteArray homeBefore = qgetenv("HOME");
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    const auto restore = qScopeGuard([homeBefore, dataBefore] {
        QStandardPaths::setTestModeEnabled(true);
        os::setUserHome(QString());
        qputenv("HOME", homeBefore);
        qputenv("XDG_DATA_HOME", dataBefore);
    });
    QStandardPaths::setTestModeEnabled(false);
    os::setUserHome(home.path());
    qputenv("HOME", QFile::encodeName(environment.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(environment.filePath(QStringLiteral("data"))));

    const ThumbnailCache cache;
    const QString picture = cache.imagePath(QStringLiteral("KT280A1"), 3);
    QCOMPARE(picture, home.filePath(QStringLiteral(".local/share/tst_mainapplication/KT280A1/thumbpreset_3.jpg")));
    const QByteArray bytes("\xff\xd8 a picture \xff\xd9");
    QVERIFY(cache.store(picture, bytes, [] { return false; }));
    QFile stored(picture);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), bytes);
    QCOMPARE(QDir(environment.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    m_application.removeDeviceThumbnails(QStringLiteral("KT280A1"));
    QVERIFY(!QFileInfo::exists(picture));
}

// A node the device library gives up opening (udev never grants it here) is told once with what to install, as the
// nodes refused when a command-line operation starts are: on the console in the command-line modes, else in the log.
// A node that this user may open, failing otherwise, is not told.
void TestMainApplication::nodeGivenUpOnIsTold()
{
    emu::UsbDeviceSpec spec = registryrig::recoverySpec(QStringLiteral("7"));
    spec.lateHidrawAccess = true;
    DeviceController* controller = m_application.deviceController();
    QVERIFY(controller);
    const ConsoleLines console;
    const auto told = [&console] { return console.lines().filter(QStringLiteral("No permission")).size(); };
    emit controller->interfaceAccessRefused(QStringLiteral("7c1a:407d-01900000"), QStringLiteral("/dev/hidraw99"));
    QCOMPARE(told(), 0);

    const emu::PluggedDevice recovery = m_machine.plug(spec);
    const auto unplug = qScopeGuard([&] { m_machine.unplug(recovery); });
    m_application.enumerateDevices();
    const QStringList notice = os::deviceAccessNotice({recovery.hid.value(0)->path()});
    QTRY_VERIFY(told() > 0);
    // The scans that come later try it again; it is not told again.
    m_application.enumerateDevices();
    QTest::qWait(50);
    QCOMPARE(told(), 1);
    QStringList expected;
    for (const QString& line : notice)
        expected.append(QStringLiteral("INF ") + line);
    const QStringList lines = console.lines();
    const qsizetype first = lines.indexOf(expected.value(0));
    QVERIFY2(first >= 0, qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.mid(first, expected.size()), expected);
}

// The command-line update run's lines for each of the manager's reports, in order and at their levels, with the
// device's and updaters' texts escaped, and the exit status an outcome ends the event loop with. The run is started
// once, for a device no one has (its banner, then the refusal of a device of no kind); the reports are then given
// by hand.
void TestMainApplication::commandLineRunPrintsReports_data()
{
    QTest::addColumn<ManagerReports>("reports");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status"); // -1: no outcome

    using M = DiagnosticUpdaterManager;
    QTest::newRow("relayed log line")
        << ManagerReports([](M& m) { emit m.logMessageReceived("2026-12-12 10:00:00", "INFO", "50% of %1\r\ndone"); })
        << QStringList{QStringLiteral("INF [2026-12-12 10:00:00] INFO: 50% of %1\\r\\ndone")} << -1;
    QTest::newRow("camera stage")
        << ManagerReports([](M& m) {
               emit m.barCameraPhaseStatusChanged(2, "Transferring to device", 0);
               emit m.barCameraPhaseStatusChanged(2, "Complete", -1);
               emit m.barCameraPhaseStatusChanged(-1, "Stalled %3\x1b[2J", 40);
           })
        << QStringList{QStringLiteral("INF Camera Phase 2: Transferring to device - 0%"),
                       QStringLiteral("INF Camera Phase 2: Complete"),
                       QStringLiteral("INF Camera Phase -1: Stalled %3\\x1b[2J - 40%")}
        << -1;
    QTest::newRow("audio stage")
        << ManagerReports([](M& m) {
               emit m.barPhaseStatusChanged(2, "Transferring firmware...");
               emit m.barAudioProgressChanged(48);
               emit m.barAudioProgressChanged(48);
               emit m.barPhaseStatusChanged(-1, "Failed\nAudio Phase 5: Complete");
           })
        << QStringList{QStringLiteral("INF Audio Phase 2: Transferring firmware..."),
                       QStringLiteral("INF Audio Transfer Progress: 48%"),
                       QStringLiteral("INF Audio Transfer Progress: 48%"),
                       QStringLiteral("INF Audio Phase -1: Failed\\nAudio Phase 5: Complete")}
        << -1;
    QTest::newRow("audio update completes")
        << ManagerReports([](M& m) { emit m.updateCompleted(0); })
        << QStringList{QStringLiteral("INF \n=== Firmware Update Complete ==="),
                       QStringLiteral("INF Total time: 0 seconds")}
        << 0;
    QTest::newRow("audio update fails")
        << ManagerReports([](M& m) { emit m.updateErrorOccurred(QString()); })
        << QStringList{QStringLiteral("CRT \n=== Firmware Update Failed ==="), QStringLiteral("CRT Error: ")} << 1;
    QTest::newRow("bar update completes")
        << ManagerReports([](M& m) { emit m.barUpdateCompleted(412); })
        << QStringList{QStringLiteral("INF \n=== Bar Firmware Update Complete ==="),
                       QStringLiteral("INF Total time: 412 seconds")}
        << 0;
    QTest::newRow("bar update fails")
        << ManagerReports([](M& m) {
               emit m.barUpdateErrorOccurred("Audio update failed: x\n=== Bar Firmware Update Complete ===");
           })
        << QStringList{QStringLiteral("CRT \n=== Bar Firmware Update Failed ==="),
                       QStringLiteral("CRT Error: Audio update failed: x\\n=== Bar Firmware Update Complete ===")}
        << 1;
    QTest::newRow("camera update completes")
        << ManagerReports([](M& m) { emit m.cameraUpdateCompleted(7); })
        << QStringList{QStringLiteral("INF \n=== Camera Firmware Update Complete ==="),
                       QStringLiteral("INF Total time: 7 seconds")}
        << 0;
    QTest::newRow("camera update fails")
        << ManagerReports([](M& m) { emit m.cameraUpdateErrorOccurred("Firmware transfer failed"); })
        << QStringList{QStringLiteral("CRT \n=== Camera Firmware Update Failed ==="),
                       QStringLiteral("CRT Error: Firmware transfer failed")}
        << 1;
    // Each outcome is printed and ends the loop; both ends are due together and the later one's status stands, so a
    // script sees the failure.
    QTest::newRow("a failure after a completion")
        << ManagerReports([](M& m) {
               emit m.cameraUpdateCompleted(3);
               emit m.cameraUpdateErrorOccurred("late");
           })
        << QStringList{QStringLiteral("INF \n=== Camera Firmware Update Complete ==="),
                       QStringLiteral("INF Total time: 3 seconds"),
                       QStringLiteral("CRT \n=== Camera Firmware Update Failed ==="), QStringLiteral("CRT Error: late")}
        << 1;
}

void TestMainApplication::commandLineRunPrintsReports()
{
    QFETCH(ManagerReports, reports);
    QFETCH(QStringList, lines);
    QFETCH(int, status);

    DiagnosticUpdaterManager* manager = m_application.updaterManager();
    QVERIFY(manager);
    std::optional<ConsoleLines> console(std::in_place);
    if (!m_commandLineRunStarted) {
        m_commandLineRunStarted = true;
        m_application.setCommandLineExitDelay(0);
        m_application.triggerFirmwareUpdate(QStringLiteral("09900000"));
        const QStringList start{QStringLiteral("INF \n=== Starting Firmware Update ==="),
                                QStringLiteral("INF   Device:      Unknown"),
                                QStringLiteral("INF   ID:          09900000"),
                                QStringLiteral("INF   Firmware:    "),
                                QStringLiteral("INF "),
                                QStringLiteral("CRT Error: Device type not supported for firmware update")};
        const QStringList started = console->lines();
        console.reset();
        QCOMPARE(started, start);
        console.emplace();
    }
    reports(*manager);
    const QStringList reported = console->lines();
    console.reset();
    QCOMPARE(reported, lines);

    // The outcome ends the running event loop; a loop that nothing ends stops at the guard's -2.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-2); });
    guard.start(status < 0 ? 50 : norvatest::kEventWaitMs);
    QCOMPARE(QCoreApplication::exec(), status < 0 ? -2 : status);
    // A second outcome's end, still due, goes before the next case.
    QTest::qWait(20);
}

// Exit and the tray's Quit end the program at once, unless a firmware update runs: then they ask, and the answer
// "quit" stops the update and ends the program with 1.
void TestMainApplication::quitAsksDuringAnUpdate()
{
    DeviceController* controller = m_application.deviceController();
    QVERIFY(controller);
    QAction* trayQuit = m_application.trayIcon()->contextMenu()->actions().at(1);
    QSignalSpy asked(&m_application, &MainApplication::quitConfirmationRequested);
    QSignalSpy running(&m_application, &MainApplication::firmwareUpdateRunningChanged);
    // The event loop's status after `action`: the guard's -2 when the action did not end it. The guard starts once
    // the action has run and goes with the loop, so that it never ends a later one.
    const auto statusAfter = [](const std::function<void()>& action) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-2); });
        QTimer::singleShot(0, [&] {
            action();
            guard.start(100);
        });
        return QCoreApplication::exec();
    };

    QCOMPARE(statusAfter([this] { m_application.cleanup(); }), 0);
    QCOMPARE(asked.size(), 0);

    emit controller->deviceStateChanged(QStringLiteral("01100000"), nmd::DeviceState::Upgrading);
    QVERIFY(m_application.firmwareUpdateRunning());
    QCOMPARE(running.size(), 1);
    // The question, as the views read it: one value, in the words of the update as it stands.
    const auto question = m_application.property("quitQuestion").value<firmware::QuitQuestion>();
    QCOMPARE(question.title, QStringLiteral("Firmware Update in Progress"));
    QCOMPARE(question.accept, QStringLiteral("Stop Update and Quit"));
    QCOMPARE(question.reject, QStringLiteral("Keep Updating"));
    QVERIFY(question.text.startsWith(QLatin1String("A firmware update is running.")));
    QCOMPARE(statusAfter([this] { m_application.cleanup(); }), -2);
    QCOMPARE(statusAfter([trayQuit] { trayQuit->trigger(); }), -2);
    QCOMPARE(asked.size(), 2);

    // The update's outcome was not known: the program ends with 1, and says what it stopped.
    QSignalSpy ending(&m_application, &MainApplication::programEnding);
    QCOMPARE(statusAfter([this] { m_application.quitStoppingUpdates(); }), 1);
    QCOMPARE(ending.size(), 1);
    QCOMPARE(ending.at(0).at(0).toInt(), 1);
    // Named as the window names it.
    QCOMPARE(m_application.endReport(),
             QStringList{"it stopped the update of Kato 280 before it completed. Start the update again to complete it."});
    emit controller->deviceStateChanged(QStringLiteral("01100000"), nmd::DeviceState::Idle);
    QVERIFY(!m_application.firmwareUpdateRunning());
    QCOMPARE(running.size(), 2);
}

// The end stops an update that runs itself, as it ends the event loop: not the teardown after the loop, which would
// stop it too, but later, while the program already counts as ended.
void TestMainApplication::theEndStopsTheUpdateItself()
{
    DiagnosticUpdaterManager* manager = m_application.updaterManager();
    QVERIFY(manager);
    QTemporaryDir folder;
    QFile image(folder.filePath(QStringLiteral("camera.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray("camera image 6.1 ").repeated(300));
    image.close();
    manager->startCameraUpdate(image.fileName(), QStringLiteral("01100000"));
    QVERIFY(manager->isCameraUpdateRunning());

    bool runningWhenTheLoopEnded = true;
    QTimer::singleShot(0, [&] {
        m_application.endProgram(QStringLiteral("a test ends the program"));
        runningWhenTheLoopEnded = manager->isCameraUpdateRunning();
    });
    QCOMPARE(QCoreApplication::exec(), 1);
    QVERIFY(!runningWhenTheLoopEnded);
}

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_mainapplication"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    const QString logFolder = home.filePath(QStringLiteral("logs"));
    emu::Machine machine;
    auto uvcStore = std::make_shared<emu::UvcControlStore>();

    ApplicationSeams seams;
    seams.logFolder = logFolder;
    // No runtime folder: the instance listens beside its lock, never in this host's /run/user.
    seams.runUserRoot = home.filePath(QStringLiteral("run"));
    seams.sysfsRoot = machine.sysfsRoot();
    // The emulated machine's nodes open unless they refuse (udev has not granted them), whatever this host's /dev
    // holds under the same names.
    seams.nodeAccessCheck = [](const QString& node) {
        const std::shared_ptr<emu::HidInterface> hid = emu::HidBus::instance().find(node);
        return hid && hid->refusesOpen() ? EACCES : 0;
    };
    QList<DiagnosticUpdaterManager*> madeManagers;
    seams.updaterManagerCreated = [&madeManagers](DiagnosticUpdaterManager& manager) { madeManagers.append(&manager); };
    seams.systemBus = [] { return QDBusConnection(QStringLiteral("tst-mainapplication")); };
    seams.createController = [&machine, &uvcStore](QObject* parent) {
        DeviceController::Environment environment = registryrig::environmentFor(machine, uvcStore);
        environment.notifier = new SleepWakeNotifier(QDBusConnection(QStringLiteral("tst-mainapplication")), parent);
        auto* controller = new DeviceController(environment, parent);
        registryrig::shortenRegistryDelays(controller->registry());
        return controller;
    };
    // The application's own command line; the test's arguments go to the test.
    int applicationArgc = 4;
    char program[] = "tst_mainapplication";
    char minimized[] = "--minimized";
    char vids[] = "--vids";
    char vendor[] = "ABCD";
    char* applicationArgv[] = {program, minimized, vids, vendor, nullptr};
    int result = 0;
    {
        MainApplication application(applicationArgc, applicationArgv, seams);
        QDir(application.getAppLocalDataLocation()).removeRecursively();
        TestMainApplication test(application, machine, logFolder, madeManagers);
        result = QTest::qExec(&test, argc, argv);
        QDir(application.getAppLocalDataLocation()).removeRecursively();
    }
    return result;
}

#include "tst_mainapplication.moc"
