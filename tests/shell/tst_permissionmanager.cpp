// Camera permission as device-node access: which nodes of the supported devices count, what the user is told, and
// the permission state the preview asks, over an emulated machine whose nodes answer from a table.
#include "machine.h"
#include "os/linux/permissionmanager.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

namespace {

using ErrorTable = QHash<QString, int>; // node to the error opening it meets; absent: it opens

// The nodes of a machine, answering from a table.
struct NodeTable
{
    ErrorTable errors;
    int checks = 0;

    os::DeviceNodeAccess access(const QString& sysfsRoot)
    {
        return os::DeviceNodeAccess(sysfsRoot, [this](const QString& node) {
            ++checks;
            return errors.value(node, 0);
        });
    }
};

// A camera of the table (7c1a:407b) on root port 1 with two HID interfaces and a capture and a metadata node, and a
// webcam of another maker on root port 2 with its own HID interface.
struct TwoCameras
{
    emu::Machine machine;
    emu::PluggedDevice norva = machine.plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1")));
    emu::PluggedDevice other = machine.plug(otherMaker());

    static emu::UsbDeviceSpec otherMaker()
    {
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x046d, 0x0825, QStringLiteral("2"));
        spec.interfaces[0].videoNodes = {QStringLiteral("video2"), QStringLiteral("video3")};
        return spec;
    }

    // The hidraw nodes of a device, in interface order.
    static QStringList hidrawNodes(const emu::PluggedDevice& device)
    {
        QStringList nodes;
        for (const emu::UsbInterfaceSpec& iface : device.spec.interfaces) {
            for (const QString& name : iface.hidrawNodes)
                nodes.append(QStringLiteral("/dev/") + name);
        }
        return nodes;
    }
};

QStringList lines(const char* text)
{
    return QString::fromUtf8(text).split(u'\n');
}

} // namespace

class TestPermissionManager : public QObject
{
    Q_OBJECT

private slots:
    void refusedNodes_data();
    void refusedNodes();
    void unknownProductsDoNotCount();
    void refusedNodesOfTheDevicesAtLocations();
    void accessErrorOfTheKernel();
    void notice_data();
    void notice();
    void permissionState();
    void permissionOfTheDeviceAskedAbout();
    void oneReadingAnswersItsAsks();
    void requestSeesTheGrant();
    void requestEndsWithTheWait();
    void libraryGivesUp();
};

// The hidraw nodes and the capture node of the table's devices, refused for want of permission; nothing else.
void TestPermissionManager::refusedNodes_data()
{
    QTest::addColumn<QStringList>("refusedHid"); // the Norva camera's hidraw nodes by index: "0", "1"
    QTest::addColumn<ErrorTable>("errors");      // other nodes
    QTest::addColumn<int>("hidError");
    QTest::addColumn<QStringList>("expected");   // "hid0", "hid1" for the camera's hidraw nodes

    QTest::newRow("every node opens") << QStringList() << ErrorTable() << 0 << QStringList();
    QTest::newRow("both hidraw nodes") << QStringList{"0", "1"} << ErrorTable() << EACCES << QStringList{"hid0", "hid1"};
    QTest::newRow("not permitted counts too") << QStringList{"1"} << ErrorTable() << EPERM << QStringList{"hid1"};
    QTest::newRow("capture node") << QStringList() << ErrorTable{{"/dev/video0", EACCES}} << 0
                                  << QStringList{"/dev/video0"};
    QTest::newRow("hidraw and capture node")
        << QStringList{"0"} << ErrorTable{{"/dev/video0", EACCES}} << EACCES << QStringList{"hid0", "/dev/video0"};
    // The metadata node is never opened.
    QTest::newRow("metadata node") << QStringList() << ErrorTable{{"/dev/video1", EACCES}} << 0 << QStringList();
    // Gone, busy or failing otherwise: not a question of permission.
    QTest::newRow("missing node") << QStringList{"0"} << ErrorTable() << ENOENT << QStringList();
    QTest::newRow("busy node") << QStringList() << ErrorTable{{"/dev/video0", EBUSY}} << 0 << QStringList();
}

void TestPermissionManager::refusedNodes()
{
    QFETCH(QStringList, refusedHid);
    QFETCH(ErrorTable, errors);
    QFETCH(int, hidError);
    QFETCH(QStringList, expected);

    TwoCameras machine;
    const QStringList norvaHid = TwoCameras::hidrawNodes(machine.norva);
    QCOMPARE(norvaHid.size(), 2);
    NodeTable table{errors};
    for (const QString& index : refusedHid)
        table.errors.insert(norvaHid.at(index.toInt()), hidError);
    // The other maker's webcam refuses everything: not ours to tell.
    for (const QString& node : TwoCameras::hidrawNodes(machine.other))
        table.errors.insert(node, EACCES);

    expected.replaceInStrings(QStringLiteral("hid0"), norvaHid.at(0));
    expected.replaceInStrings(QStringLiteral("hid1"), norvaHid.at(1));
    QCOMPARE(table.access(machine.machine.sysfsRoot()).refusedNodes(), expected);
}

// The nodes of the devices at some locations: all of them, what the live picture of one device the user sees opens
// (a bar of two parts is two USB devices); their hidraw nodes alone, what a firmware update of them opens. Nothing of
// the devices elsewhere.
void TestPermissionManager::refusedNodesOfTheDevicesAtLocations()
{
    emu::Machine machine;
    const emu::PluggedDevice first = machine.plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1")));
    const emu::PluggedDevice second = machine.plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("3.2")));
    NodeTable table;
    for (const QString& node : TwoCameras::hidrawNodes(first) + TwoCameras::hidrawNodes(second))
        table.errors.insert(node, EACCES);
    // The first camera's capture node, and the second's metadata node, which is not opened.
    table.errors.insert(QStringLiteral("/dev/video0"), EACCES);
    table.errors.insert(QStringLiteral("/dev/video3"), EACCES);
    const os::DeviceNodeAccess access = table.access(machine.sysfsRoot());
    const QStringList firstNodes = TwoCameras::hidrawNodes(first) + QStringList{QStringLiteral("/dev/video0")};

    // Bus 1, root port 1; bus 1, port 2 of the hub on root port 3.
    QCOMPARE(access.refusedHidNodes({QStringLiteral("01100000")}), TwoCameras::hidrawNodes(first));
    QCOMPARE(access.refusedNodes({QStringLiteral("01100000")}), firstNodes);
    QCOMPARE(access.refusedHidNodes({QStringLiteral("01320000")}), TwoCameras::hidrawNodes(second));
    QCOMPARE(access.refusedNodes({QStringLiteral("01320000")}), TwoCameras::hidrawNodes(second));
    QCOMPARE(access.refusedHidNodes({QStringLiteral("01320000"), QStringLiteral("01100000")}),
             TwoCameras::hidrawNodes(first) + TwoCameras::hidrawNodes(second));
    QCOMPARE(access.refusedNodes({QStringLiteral("01320000"), QStringLiteral("01100000")}),
             firstNodes + TwoCameras::hidrawNodes(second));
    for (const QStringList& elsewhere : {QStringList{QStringLiteral("01200000")}, QStringList()}) {
        QCOMPARE(access.refusedHidNodes(elsewhere), QStringList());
        QCOMPARE(access.refusedNodes(elsewhere), QStringList());
    }
    table.errors.clear();
    QCOMPARE(table.access(machine.sysfsRoot()).refusedHidNodes({QStringLiteral("01100000")}), QStringList());
    QCOMPARE(table.access(machine.sysfsRoot()).refusedNodes({QStringLiteral("01100000")}), QStringList());
}

// A vendor's product that the table does not list is not looked at.
void TestPermissionManager::unknownProductsDoNotCount()
{
    emu::Machine machine;
    const emu::PluggedDevice unlisted = machine.plug(emu::cameraSpec(0x7c1a, 0x4001, QStringLiteral("1")));
    NodeTable table;
    for (const QString& node : TwoCameras::hidrawNodes(unlisted))
        table.errors.insert(node, EACCES);
    table.errors.insert(QStringLiteral("/dev/video0"), EACCES);
    QCOMPARE(table.access(machine.sysfsRoot()).refusedNodes(), QStringList());
    QCOMPARE(table.checks, 0);
}

// The default check asks the kernel for reading and writing, as an open would.
void TestPermissionManager::accessErrorOfTheKernel()
{
    QTemporaryDir folder;
    const QString node = folder.filePath(QStringLiteral("hidraw0"));
    QFile file(node);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(os::DeviceNodeAccess::accessError(node), 0);
    QCOMPARE(os::DeviceNodeAccess::accessError(folder.filePath(QStringLiteral("hidraw1"))), ENOENT);
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
    if (::geteuid() == 0)
        QSKIP("root may write to any file");
    QCOMPARE(os::DeviceNodeAccess::accessError(node), EACCES);
}

// The nodes, then the commands that install the rule and apply it to the devices plugged in, as scripts/run does; or,
// where it is installed, that it serves the seat only and the commands that apply it.
void TestPermissionManager::notice_data()
{
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QString>("installedIn"); // "" none, else the folder (of two) that holds the rule
    QTest::addColumn<bool>("sourceExists");
    QTest::addColumn<QStringList>("expected"); // "%RULES%": the rules folder, "%SOURCE%": the source copy

    QTest::newRow("nothing refused") << QStringList() << QString() << true << QStringList();
    QTest::newRow("rule missing")
        << QStringList{"/dev/hidraw3", "/dev/video0"} << QString() << true
        << lines("No permission to open /dev/hidraw3, /dev/video0.\n"
                 "Install the udev rule and apply it, as root:\n"
                 "sudo install -D -m 0644 %SOURCE% /etc/udev/rules.d/70-norva-camera-controller.rules\n"
                 "sudo udevadm control --reload-rules\n"
                 "sudo udevadm trigger --action=change --subsystem-match=usb --subsystem-match=hidraw");
    QTest::newRow("rule missing, sources gone")
        << QStringList{"/dev/hidraw3"} << QString() << false
        << lines("No permission to open /dev/hidraw3.\n"
                 "Install the udev rule and apply it, as root:\n"
                 "sudo install -D -m 0644 packaging/linux/70-norva-camera-controller.rules "
                 "/etc/udev/rules.d/70-norva-camera-controller.rules\n"
                 "sudo udevadm control --reload-rules\n"
                 "sudo udevadm trigger --action=change --subsystem-match=usb --subsystem-match=hidraw");
    QTest::newRow("rule installed")
        << QStringList{"/dev/hidraw3"} << QStringLiteral("lib") << true
        << lines("No permission to open /dev/hidraw3.\n"
                 "The udev rule %RULES%/70-norva-camera-controller.rules lets only the user at this computer's own "
                 "screen open them, once udev has applied it. Apply it as root:\n"
                 "sudo udevadm control --reload-rules\n"
                 "sudo udevadm trigger --action=change --subsystem-match=usb --subsystem-match=hidraw");
}

void TestPermissionManager::notice()
{
    QFETCH(QStringList, refused);
    QFETCH(QString, installedIn);
    QFETCH(bool, sourceExists);
    QFETCH(QStringList, expected);

    QTemporaryDir root;
    os::UdevRuleLocations rule;
    rule.folders = {root.filePath(QStringLiteral("etc")), root.filePath(QStringLiteral("lib"))};
    rule.source = root.filePath(QStringLiteral("source/70-norva-camera-controller.rules"));
    for (const QString& folder : rule.folders + QStringList{root.filePath(QStringLiteral("source"))})
        QVERIFY(QDir().mkpath(folder));
    if (sourceExists) {
        QFile source(rule.source);
        QVERIFY(source.open(QIODevice::WriteOnly));
    }
    if (!installedIn.isEmpty()) {
        QFile installed(root.filePath(installedIn + QStringLiteral("/70-norva-camera-controller.rules")));
        QVERIFY(installed.open(QIODevice::WriteOnly));
    }
    expected.replaceInStrings(QStringLiteral("%RULES%"), root.filePath(installedIn));
    expected.replaceInStrings(QStringLiteral("%SOURCE%"), rule.source);
    QCOMPARE(os::deviceAccessNotice(refused, rule), expected);
}

// Authorised while every node opens; a fresh refusal is undetermined for the grant wait, then final; a node that
// opens and is refused again (plugged in again) waits afresh.
void TestPermissionManager::permissionState()
{
    TwoCameras machine;
    const QString hidraw = TwoCameras::hidrawNodes(machine.norva).at(0);
    NodeTable table;
    qint64 now = 1000;
    PermissionManagerWrapper permission;
    permission.setNodeAccess(table.access(machine.machine.sysfsRoot()));
    permission.setClock([&now] { return now; });
    permission.setGrantWait(5000);

    QVERIFY(permission.cameraIsAuthorized());
    QVERIFY(!permission.cameraAuthIsNotDetermined());

    table.errors.insert(hidraw, EACCES);
    QVERIFY(!permission.cameraIsAuthorized());
    QVERIFY(permission.cameraAuthIsNotDetermined());
    now += 4999;
    QVERIFY(permission.cameraAuthIsNotDetermined());
    now += 1;
    QVERIFY(!permission.cameraAuthIsNotDetermined());
    QVERIFY(!permission.cameraIsAuthorized());

    // A second node refused later waits on its own.
    table.errors.insert(QStringLiteral("/dev/video0"), EACCES);
    QVERIFY(permission.cameraAuthIsNotDetermined());
    now += 5000;
    QVERIFY(!permission.cameraAuthIsNotDetermined());

    table.errors.clear();
    QVERIFY(permission.cameraIsAuthorized());
    table.errors.insert(hidraw, EACCES);
    QVERIFY(permission.cameraAuthIsNotDetermined());
}

// Asked about one device (the locations of its USB devices), the permission is its nodes' alone: another device's
// refusal neither refuses it nor is named. Each refusal keeps its age whichever device is asked about, so that one the
// device library gave up on stays final. Asked about no device, every device counts.
void TestPermissionManager::permissionOfTheDeviceAskedAbout()
{
    emu::Machine machine;
    const emu::PluggedDevice first = machine.plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1")));
    const emu::PluggedDevice second = machine.plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("2")));
    const QString refused = TwoCameras::hidrawNodes(second).at(0);
    NodeTable table{{{refused, EACCES}}};
    qint64 now = 1000;
    PermissionManagerWrapper permission;
    permission.setNodeAccess(table.access(machine.sysfsRoot()));
    permission.setClock([&now] { return now; });

    permission.setDeviceLocations(QStringList{QStringLiteral("01100000")});
    QVERIFY(permission.cameraIsAuthorized());
    QCOMPARE(permission.refusedNodes(), QStringList());
    QVERIFY(!permission.cameraAuthIsNotDetermined());
    permission.nodeAccessRefused(refused);

    permission.setDeviceLocations(QStringList{QStringLiteral("01200000")});
    QCOMPARE(permission.refusedNodes(), QStringList{refused});
    QVERIFY(!permission.cameraAuthIsNotDetermined());
    // Both devices, as a bar with its camera.
    permission.setDeviceLocations(QStringList{QStringLiteral("01100000"), QStringLiteral("01200000")});
    QCOMPARE(permission.refusedNodes(), QStringList{refused});
    // A device without location: nothing of the others.
    permission.setDeviceLocations(QStringList());
    QCOMPARE(permission.refusedNodes(), QStringList());
    permission.setDeviceLocations(std::nullopt);
    QCOMPARE(permission.refusedNodes(), QStringList{refused});

    // A refusal of the first camera, fresh, waits for udev's grant; the second camera's stays final.
    table.errors.insert(QStringLiteral("/dev/video0"), EACCES);
    permission.setDeviceLocations(QStringList{QStringLiteral("01100000")});
    QCOMPARE(permission.refusedNodes(), QStringList{QStringLiteral("/dev/video0")});
    QVERIFY(permission.cameraAuthIsNotDetermined());
    permission.setDeviceLocations(QStringList{QStringLiteral("01200000")});
    QVERIFY(!permission.cameraAuthIsNotDetermined());
}

// Within a reading the nodes are looked at once, whatever is asked of them, and a device asked about meanwhile gets
// its own nodes from that reading; outside one, and in the next, every ask looks again.
void TestPermissionManager::oneReadingAnswersItsAsks()
{
    emu::Machine machine;
    const emu::PluggedDevice first = machine.plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("1")));
    const emu::PluggedDevice second = machine.plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("2")));
    const QString refused = TwoCameras::hidrawNodes(second).at(0);
    NodeTable table{{{refused, EACCES}}};
    PermissionManagerWrapper permission;
    permission.setNodeAccess(table.access(machine.sysfsRoot()));
    permission.setDeviceLocations(QStringList{QStringLiteral("01100000")});

    QVERIFY(permission.cameraIsAuthorized());
    const int oneLook = table.checks;
    QVERIFY(oneLook > 0);
    QVERIFY(permission.cameraIsAuthorized());
    QCOMPARE(table.checks, 2 * oneLook);
    {
        const PermissionManagerWrapper::Reading reading(permission);
        QVERIFY(permission.cameraIsAuthorized());
        const int read = table.checks;
        QVERIFY(!permission.cameraAuthIsNotDetermined());
        QCOMPARE(permission.refusedNodes(), QStringList());
        QCOMPARE(table.checks, read);
        // Another device asked about: its own nodes, once.
        permission.setDeviceLocations(QStringList{QStringLiteral("01200000")});
        QCOMPARE(permission.refusedNodes(), QStringList{refused});
        const int readBoth = table.checks;
        QVERIFY(readBoth > read);
        QVERIFY(!permission.cameraIsAuthorized());
        QCOMPARE(table.checks, readBoth);
        // What changes within the reading is seen by the next one.
        table.errors.clear();
        QCOMPARE(permission.refusedNodes(), QStringList{refused});
    }
    QVERIFY(permission.cameraIsAuthorized());
}

// A request looks again until the nodes open, then announces the grant once and stops looking.
void TestPermissionManager::requestSeesTheGrant()
{
    TwoCameras machine;
    const QString hidraw = TwoCameras::hidrawNodes(machine.norva).at(1);
    NodeTable table{{{hidraw, EACCES}}};
    PermissionManagerWrapper permission;
    permission.setNodeAccess(table.access(machine.machine.sysfsRoot()));
    permission.setRecheckInterval(1);
    QSignalSpy granted(&permission, &PermissionManagerWrapper::cameraAuthGranted);

    QVERIFY(permission.cameraAuthIsNotDetermined());
    permission.requestCameraAuthorization();
    permission.requestCameraAuthorization();
    QTest::qWait(20);
    QCOMPARE(granted.size(), 0);
    table.errors.clear();
    QTRY_COMPARE(granted.size(), 1);
    const int checks = table.checks;
    QTest::qWait(20);
    QCOMPARE(granted.size(), 1);
    QCOMPARE(table.checks, checks);
}

// A request whose refusals outlast the grant wait ends without a grant.
void TestPermissionManager::requestEndsWithTheWait()
{
    TwoCameras machine;
    NodeTable table{{{QStringLiteral("/dev/video0"), EACCES}}};
    qint64 now = 0;
    PermissionManagerWrapper permission;
    permission.setNodeAccess(table.access(machine.machine.sysfsRoot()));
    permission.setClock([&now] { return now; });
    permission.setRecheckInterval(1);
    QSignalSpy granted(&permission, &PermissionManagerWrapper::cameraAuthGranted);

    QVERIFY(permission.cameraAuthIsNotDetermined());
    permission.requestCameraAuthorization();
    const int firstChecks = table.checks;
    QTRY_VERIFY(table.checks > firstChecks);
    now += PermissionManagerWrapper::kGrantWaitMs;
    // The next look finds the wait over and stops looking: a grant that comes later is not watched for.
    const int beforeTheLook = table.checks;
    QTRY_VERIFY(table.checks > beforeTheLook);
    const int checks = table.checks;
    table.errors.clear();
    QTest::qWait(20);
    QCOMPARE(table.checks, checks);
    QCOMPARE(granted.size(), 0);
}

// When the device library reports that it gave up opening a node, its refusal is final at once.
void TestPermissionManager::libraryGivesUp()
{
    TwoCameras machine;
    const QString hidraw = TwoCameras::hidrawNodes(machine.norva).at(0);
    NodeTable table{{{hidraw, EACCES}}};
    PermissionManagerWrapper permission;
    permission.setNodeAccess(table.access(machine.machine.sysfsRoot()));
    QVERIFY(permission.cameraAuthIsNotDetermined());
    permission.nodeAccessRefused(hidraw);
    QVERIFY(!permission.cameraAuthIsNotDetermined());
    QVERIFY(!permission.cameraIsAuthorized());

    // Once it opens, a later refusal is a new one.
    table.errors.clear();
    QVERIFY(permission.cameraIsAuthorized());
    table.errors.insert(hidraw, EACCES);
    QVERIFY(permission.cameraAuthIsNotDetermined());
}

NORVA_TEST_GUILESS_MAIN(TestPermissionManager)
#include "tst_permissionmanager.moc"
