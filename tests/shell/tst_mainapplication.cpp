// The application object itself, as the process's application, over the emulated machine: what each half of its
// construction does, the tray icon and its fallback, device notifications, the views' thumbnail removal.
#include "app/mainapplication.h"
#include "camera/thumbnailcache.h"
#include "discovery/sleepwakenotifier.h"
#include "firmware/diagnosticupdatermanager.h"
#include "registry/devicecontrollerimpl.h"
#include "registryrig.h"
#include "usbdebug/usbdebugmanager.h"

#include <QAction>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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

private:
    MainApplication& m_application;
    emu::Machine& m_machine;
    QString m_logFolder;
    const QList<DiagnosticUpdaterManager*>& m_madeManagers; // as the seams' hook saw them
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
    QVERIFY(m_application.engine()->rootObjects().isEmpty());
}

void TestMainApplication::secondHalf()
{
    QSignalSpy licensesChanged(&m_application, &MainApplication::licensesChanged);
    m_application.completeConstruction();
    QCOMPARE(licensesChanged.size(), 1);
    QCOMPARE(m_application.licenses(), (QStringList{QStringLiteral("EULA"), QStringLiteral("HIDAPI"),
                                                    QStringLiteral("Qt"), QStringLiteral("Qt_Third_party")}));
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
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2, 10000);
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
    seams.sysfsRoot = machine.sysfsRoot();
    QList<DiagnosticUpdaterManager*> madeManagers;
    seams.updaterManagerCreated = [&madeManagers](DiagnosticUpdaterManager& manager) { madeManagers.append(&manager); };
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
