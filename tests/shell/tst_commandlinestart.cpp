// The start of a command-line operation, as the process's application over the emulated machine. It builds nothing
// of the window's; its delay runs from init() on, and so does the search for the devices; where the start takes
// longer than the delay, the devices the first scan found meanwhile are taken in before the operation runs.
#include "app/mainapplication.h"
#include "discovery/devicemonitor.h"
#include "discovery/sleepwakenotifier.h"
#include "logtap.h"
#include "registry/deviceregistry.h"
#include "registryrig.h"
#include "viewmodel/deviceviewmodel.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>

class TestCommandLineStart : public QObject
{
    Q_OBJECT

public:
    TestCommandLineStart(MainApplication& application, const std::atomic<int>& announced, int interfaces)
        : m_application(application)
        , m_announced(announced)
        , m_interfaces(interfaces)
    {
    }

private slots:
    void devicesFoundWhileTheViewsLoadAreListed();

private:
    MainApplication& m_application;
    const std::atomic<int>& m_announced;
    const int m_interfaces;
};

// The delay is 1 ms: it is over long before the views are up. (With 0 the operation would be queued at once, ahead of
// whatever the scan queues.) The first scan has announced every interface by the time
// the event loop runs (the test waits for it without running the loop, as a slow start would), and the listing that
// is due then shows both devices whole: the camera, and the bar with its camera part paired.
void TestCommandLineStart::devicesFoundWhileTheViewsLoadAreListed()
{
    m_application.completeConstruction();
    m_application.init();
    // Nothing of the window's: no engine, no views, no view model (and with it no live picture), no tray icon.
    QVERIFY(!m_application.engine());
    QVERIFY(!m_application.findChild<DeviceViewModel*>());
    QVERIFY(!m_application.trayIcon());
    const QDeadlineTimer deadline(norvatest::kEventWaitMs);
    while (m_announced.load() < m_interfaces && !deadline.hasExpired())
        QThread::msleep(5);
    QCOMPARE(m_announced.load(), m_interfaces);

    // The default category's messages, as the console shows them without their prefixes.
    QStringList consoleLines;
    int status = 0;
    {
        const norvatest::LogCapture console(norvatest::inCategory("default"), norvatest::noMessage);
        // A listing that never comes ends at the guard's -2.
        QTimer::singleShot(norvatest::kEventWaitMs, &m_application, [] { QCoreApplication::exit(-2); });
        status = QCoreApplication::exec();
        consoleLines = console.texts();
    }
    QCOMPARE(status, 0);
    const qsizetype found = consoleLines.indexOf(QStringLiteral("Found 2 device(s):\n"));
    QVERIFY2(found >= 0, qPrintable(consoleLines.join(u'\n')));
    const QStringList ids = consoleLines.filter(QStringLiteral("  ID:  "));
    QCOMPARE(ids, (QStringList{QStringLiteral("  ID:          01100000"), QStringLiteral("  ID:          01210000")}));
    const QStringList types = consoleLines.filter(QStringLiteral("  Type:  "));
    QCOMPARE(types, (QStringList{QStringLiteral("  Type:        camera"), QStringLiteral("  Type:        bar")}));
}

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_commandlinestart"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    emu::Machine machine;
    auto uvcStore = std::make_shared<emu::UvcControlStore>();
    // A camera on root port 1 and a bar of two parts behind the pairing hub on root port 2, there before the start.
    const QList<emu::PluggedDevice> devices{
        machine.plug(registryrig::cameraSpec(QStringLiteral("1"))),
        machine.plug(registryrig::pairingHubSpec(QStringLiteral("2"))),
        machine.plug(registryrig::barSpec(QStringLiteral("2.1"))),
        machine.plug(registryrig::barCameraSpec(QStringLiteral("2.2"))),
    };
    // Each device's HID interfaces and its video or audio interface; the hub has none.
    int interfaces = 0;
    for (const emu::PluggedDevice& device : {devices.at(0), devices.at(2), devices.at(3)})
        interfaces += int(device.hid.size()) + 1;
    std::atomic<int> announced{0};

    ApplicationSeams seams;
    seams.logFolder = home.filePath(QStringLiteral("logs"));
    // No runtime folder: the instance listens beside its lock, never in this host's /run/user.
    seams.runUserRoot = home.filePath(QStringLiteral("run"));
    seams.sysfsRoot = machine.sysfsRoot();
    seams.nodeAccessCheck = [](const QString& node) {
        const std::shared_ptr<emu::HidInterface> hid = emu::HidBus::instance().find(node);
        return hid && hid->refusesOpen() ? EACCES : 0;
    };
    seams.systemBus = [] { return QDBusConnection(QStringLiteral("tst-commandlinestart")); };
    seams.commandLineActionDelayMs = 1;
    seams.createController = [&machine, &uvcStore, &announced](QObject* parent) {
        DeviceController::Environment environment = registryrig::environmentFor(machine, uvcStore);
        environment.notifier = new SleepWakeNotifier(QDBusConnection(QStringLiteral("tst-commandlinestart")), parent);
        auto* controller = new DeviceController(environment, parent);
        registryrig::shortenRegistryDelays(controller->registry());
        // Counted on the scan's own thread, as the monitor announces them; the registry takes them in on the
        // application's thread.
        QObject::connect(&controller->registry().deviceMonitor(), &DeviceMonitor::interfaceAdded, controller,
                         [&announced] { ++announced; }, Qt::DirectConnection);
        return controller;
    };
    int applicationArgc = 2;
    char program[] = "tst_commandlinestart";
    char listDevices[] = "--list-devices";
    char* applicationArgv[] = {program, listDevices, nullptr};
    int result = 0;
    {
        MainApplication application(applicationArgc, applicationArgv, seams);
        TestCommandLineStart test(application, announced, interfaces);
        result = QTest::qExec(&test, argc, argv);
    }
    for (const emu::PluggedDevice& device : devices)
        machine.unplug(device);
    return result;
}

#include "tst_commandlinestart.moc"
