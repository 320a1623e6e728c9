// The USB device tree of the diagnostics view over emulated sysfs trees: rows
// and indents, locations that do not make a tree, the log, the cache and its
// refresh, and the debug service's paired lookup.
#include "diagnosticsfixtures.h"
#include "norvamd/usbdebugservice.h"
#include "norvamd/usbdiagnosticsservice.h"
#include "testmain.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

namespace {

using DeviceInfo = USBEnumerationService::USBDeviceInfo;

// "displayName/indentLevel" of each row, in row order.
QStringList outline(const QVariantList& rows)
{
    // The level is compared as text, so a row without the key shows up as a line ending in the
    // slash.
    QStringList lines;
    for (const QVariant& row : rows) {
        const QVariantMap map = row.toMap();
        lines.append(map.value("displayName").toString() + '/' + map.value("indentLevel").toString());
    }
    return lines;
}

// The spec is taken by value, so the caller's preset stays as it was. The missing attributes
// replace the preset's whole list and do not add to it.
emu::UsbDeviceSpec named(emu::UsbDeviceSpec spec, const QString& product, const QStringList& missing = {})
{
    spec.product = product;
    spec.missingAttributes = missing;
    return spec;
}

// The root hub and the hubs on the way to a deep path are not plugged by the tests; the machine
// supplies them, and they appear in the rows under these names.
const QString kRootHub = QStringLiteral("xHCI Host Controller");
const QString kHub = QStringLiteral("USB2.1 Hub");

// The device library's logical devices for the paired lookup: a bar whose
// audio part leads (its camera part attached), a camera of its own, and a
// camera whose location has letters, paired with an audio part.
LogicalDeviceLookup logicalDevices(QStringList* asked = nullptr)
{
    // QMap keeps its keys sorted, so the ids come out in this order, on which
    // pairedLocationWithoutDevices() relies. The last key is the location of the attached part,
    // not that of the leading one, 03150000.
    const QMap<QString, QVariantMap> details{
        {"01200000", {{"id", "7c1a:406a-01200000"}, {"attached_id", "7c1a:4074-01100000"}, {"name", "Bar"}}},
        {"02300000", {{"id", "7c1a:407b-02300000"}, {"name", "Camera"}}},
        {"0314a000", {{"id", "7c1a:406b-03150000"}, {"attached_id", "7c1a:4079-0314a000"}}},
    };
    // The map is captured by value, so the lookup outlives this function. The list behind asked is
    // captured as a pointer and must live as long as the lookup is used.
    return LogicalDeviceLookup{[details] { return details.keys(); },
                               [details, asked](const QString& id) {
                                   if (asked)
                                       asked->append(id);
                                   // An id that is not in the map gives an empty map.
                                   return details.value(id);
                               }};
}

} // namespace

// Each test plugs devices into an emulated machine, lets an enumeration service read its sysfs
// tree, and hands that enumeration by address to the service under test. The declaration order
// matters: objects are destroyed in reverse, so the service goes before the enumeration it points
// to, and the enumeration before the machine.
class TestUsbDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. From here on the diagnostics categories are silent unless a test
    // holds a LoggingRules object.
    void initTestCase() { QLoggingCategory::setFilterRules(LoggingRules::quiet()); }

    void rowsFollowTheHubs()
    {
        // The order of plugging is deliberately not that of the rows: 1.4 is plugged before 1.1,
        // yet the hub at 1.1 is expected first.
        emu::Machine machine;
        machine.plug(emu::hubSpec(1, "1"));
        machine.plug(emu::hubSpec(1, "1.4"));
        machine.plug(emu::cameraSpec(0x7c1a, 0x4074, "1.4.2"));
        // A hub with an additional interface. Its row is expected under the plain name, without
        // the list of kinds in brackets that other devices get.
        emu::UsbDeviceSpec keysHub = named(emu::hubSpec(1, "1.1"), "Hub With Keys");
        emu::UsbInterfaceSpec keys;
        keys.number = 1;
        keysHub.interfaces.append(keys);
        machine.plug(keysHub);
        // An empty product name becomes Unknown Device. The kinds are listed in a set order and
        // not in that of the interfaces: HID comes first here, yet the label reads camera, HID.
        machine.plug(plainDevice(1, "1.4.1", "", {0x03, 0x0E}));
        machine.plug(emu::dockSpec(1, "2"));
        machine.plug(plainDevice(2, "1", "Headset", {0x03, 0x01}));
        // Interface class 0x08 has no word in the label, so the row shows the bare name.
        machine.plug(plainDevice(2, "2", "Disk", {0x08}));

        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDiagnosticsService service(&enumeration);
        const QVariantList rows = service.getUSBDeviceTree();

        QCOMPARE(outline(rows), (QStringList{
                                    kRootHub + "/0",
                                    kHub + "/1",
                                    "Hub With Keys/2",
                                    kHub + "/2",
                                    "Unknown Device (camera, HID)/3",
                                    "Emulated Camera (camera, HID)/3",
                                    "USB-C Dock (camera, audio, HID)/1",
                                    kRootHub + "/0",
                                    "Headset (audio, HID)/1",
                                    "Disk/1",
                                }));
        // A row is the record's map form and the two row keys.
        const QVariantMap camera = rows.at(5).toMap();
        // The record gives 21 entries, and displayName and indentLevel make 23. A node in
        // treeNodes() has 22, the same 21 and its children.
        QCOMPARE(camera.size(), 23);
        // The location has two digits for the bus and then one for each port: bus 1 and path 1.4.2
        // give 01, 1, 4, 2 and zeros, that is 0x01142000.
        QCOMPARE(camera.value("deviceId"), QVariant("7c1a:4074-0x01142000"));
        // Row 3 is the hub at 1.4, the nearest row above the camera that is one level up.
        QCOMPARE(camera.value("parentHubId"), rows.at(3).toMap().value("locationId"));
        // outline() turns the level into text, so the number type has to be checked separately.
        QCOMPARE(camera.value("indentLevel").typeId(), QMetaType::Int);
        QCOMPARE(camera.value("depth"), QVariant(3));
    }

    // Locations that do not make a tree: every record still gets exactly one
    // row, and the walk ends. The hashed locations of the deep paths below
    // coincide (a port above 15 does not fit the nibbles).
    void everyRecordGetsOneRow_data()
    {
        QTest::addColumn<QList<emu::UsbDeviceSpec>>("specs");
        QTest::addColumn<QStringList>("expected");

        // Without its busnum, Hub A gets a location other than the one Dev A names as its parent.
        // Dev A then has no listed parent and starts a tree of its own at level 0.
        QTest::newRow("parent not listed")
            << QList<emu::UsbDeviceSpec>{named(emu::hubSpec(1, "1"), "Hub A", {"busnum"}),
                                         plainDevice(1, "1.3", "Dev A")}
            << QStringList{"Hub A/0", "Dev A (HID)/0", kRootHub + "/0"};
        QTest::newRow("a hub and its device share a location")
            << QList<emu::UsbDeviceSpec>{named(emu::hubSpec(1, "2.24.18.4.4"), "Hub A"),
                                         plainDevice(1, "2.24.18.4.4.24", "Dev A")}
            << QStringList{kRootHub + "/0", kHub + "/1", kHub + "/2", kHub + "/3", kHub + "/4", "Hub A/5", "Dev A (HID)/6"};
        // With Hub A elsewhere, the parent location of Dev A matches Dev A alone. No top-level row
        // leads to it, so it has to be added after the walk, last and at level 0.
        QTest::newRow("a device its own parent, its hub not listed")
            << QList<emu::UsbDeviceSpec>{named(emu::hubSpec(1, "2.24.18.4.4"), "Hub A", {"busnum"}),
                                         plainDevice(1, "2.24.18.4.4.24", "Dev A")}
            << QStringList{"Hub A/0", kRootHub + "/0", kHub + "/1", kHub + "/2", kHub + "/3", kHub + "/4", "Dev A (HID)/0"};
        // Hub A and Hub B share a location, so both devices match either hub. The hub visited
        // first, Hub B, takes both, and Hub A is left without children. The 12 rows are the 12
        // devices, with the hub at port 8 counted once.
        QTest::newRow("four devices on one location")
            << QList<emu::UsbDeviceSpec>{named(emu::hubSpec(1, "8.28.8.28.1"), "Hub A"),
                                         plainDevice(1, "8.28.8.28.1.28", "Dev A"),
                                         named(emu::hubSpec(1, "8.22.16.9.5"), "Hub B"),
                                         plainDevice(1, "8.22.16.9.5.28", "Dev B")}
            << QStringList{kRootHub + "/0", kHub + "/1", kHub + "/2", kHub + "/3", kHub + "/4", "Hub B/5",
                           "Dev B (HID)/6", "Dev A (HID)/6", kHub + "/2", kHub + "/3", kHub + "/4", "Hub A/5"};
    }

    void everyRecordGetsOneRow()
    {
        QFETCH(QList<emu::UsbDeviceSpec>, specs);
        QFETCH(QStringList, expected);
        emu::Machine machine;
        for (const emu::UsbDeviceSpec& spec : specs)
            machine.plug(spec);

        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDiagnosticsService service(&enumeration);
        QCOMPARE(outline(service.getUSBDeviceTree()), expected);
    }

    void everyDeviceOfACrowdedMachine()
    {
        emu::Machine machine;
        emu::plugCrowdedMachine(machine);
        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDiagnosticsService service(&enumeration);
        const QVariantList rows = service.getUSBDeviceTree();
        QCOMPARE(rows.size(), 100);
        // Depth first: each row's parent is the nearest row above it one level up.
        QList<QString> parents; // location of the last row seen at each level
        for (const QVariant& element : rows) {
            const QVariantMap row = element.toMap();
            const int level = row.value("indentLevel").toInt();
            // Holds because all parents are listed here. Where a parent is missing, a row starts
            // again at level 0 whatever its depth.
            QCOMPARE(row.value("depth").toInt(), level);
            if (level > 0)
                QCOMPARE(row.value("parentHubId").toString(), parents.at(level - 1));
            // Drops the locations of the branch just left. After levels 0, 1, 2 and 3, a row at
            // level 2 cuts the list to two entries and becomes the third, so the next row at level
            // 3 is compared with it.
            parents.resize(level);
            parents.append(row.value("locationId").toString());
        }
    }

    // The log of one build is the tree as box-drawn blocks, device strings quoted and escaped.
    void logOfOneBuild()
    {
        emu::Machine machine;
        machine.plug(emu::cameraSpec(0x7c1a, 0x4074, "1"));
        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDiagnosticsService service(&enumeration);

        // The rules are set before the capture and the build, and the destructor silences the
        // category again even when a QCOMPARE leaves the test early.
        const LoggingRules rules(QStringLiteral("Diagnostics.USB.info=true"));
        const CategoryCapture log("Diagnostics.USB");
        // The rows are discarded; the call is made for what it logs.
        service.getUSBDeviceTree();
        // The indent argument counts levels of two spaces, so 2 gives the four quoted spaces of
        // the last expected line.
        service.logDeviceInfo(enumeration.enumerateNorvaDevices().at(0), 2);

        const QString rule(52, QChar(0x2501));
        // Texts from a device and the indents pass through QDebug as strings and so appear in
        // quotes, even the empty indent of the root hub. The last branch of a block has the corner
        // sign, and the camera's interfaces form a nested block of their own.
        QCOMPARE(log.lines(), (QStringList{
                                  rule,
                                  "Building USB Device Tree (Full System View)",
                                  rule,
                                  "Found 2 USB devices in system",
                                  "",
                                  "\"\" Device # 1",
                                  "\"\" ├─ Name: \"xHCI Host Controller\"",
                                  "\"\" ├─ Manufacturer: \"Linux 6.1.0-18-amd64 xhci-hcd\"",
                                  "\"\" ├─ VID:PID: \"1d6b\" : \"0002\"",
                                  "\"\" ├─ Location ID: \"0x01000000\"",
                                  "\"\" ├─ Serial: \"0000:00:14.0\"",
                                  "\"\" ├─ Device Class: \"Hub\"",
                                  "\"\" ├─ Speed: \"High Speed (480 Mbps)\"",
                                  "\"\" └─ Interfaces: None",
                                  "",
                                  "\"  \" Device # 2",
                                  "\"  \" ├─ Name: \"Emulated Camera\"",
                                  "\"  \" ├─ Manufacturer: \"Emulated\"",
                                  "\"  \" ├─ VID:PID: \"7c1a\" : \"4074\"",
                                  "\"  \" ├─ Location ID: \"0x01100000\"",
                                  "\"  \" ├─ Serial: \"CAM0001\"",
                                  "\"  \" ├─ Device Class: \"Miscellaneous\"",
                                  "\"  \" ├─ Speed: \"Super Speed (5 Gbps)\"",
                                  "\"  \" └─ Interfaces:",
                                  "\"  \" \"   ├─\" \"UVC\"",
                                  "\"  \" \"   └─\" \"HID\"",
                                  "",
                                  rule,
                                  "Total devices: 2",
                                  "  - Norva devices (VID 7c1a): 1",
                                  "  - USB Hubs: 1",
                                  rule,
                                  "\"    \" \"Emulated Camera\" ( \"7c1a\" : \"4074\" )",
                              }));
    }

    void deviceStringsCannotForgeLogLines()
    {
        emu::Machine machine;
        machine.plug(emu::hostileStringsSpec(1, "1"));
        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDiagnosticsService service(&enumeration);

        const LoggingRules rules(QStringLiteral("Diagnostics.USB.info=true"));
        const CategoryCapture log("Diagnostics.USB");
        const QVariantList rows = service.getUSBDeviceTree();
        // The row keeps the device's characters as they are; escaping belongs to the log alone.
        QCOMPARE(rows.at(1).toMap().value("displayName").toString(),
                 QString::fromUtf8("<b>Cam</b>\x1b[2J\x1b]0;owned\x07 (HID)"));
        // Each entry is one logged message, so a line break inside a device string would be caught
        // here as a control character too.
        for (const QString& line : log.lines()) {
            for (const QChar c : line)
                QVERIFY2(c.category() != QChar::Other_Control, qPrintable(line));
        }
        // The loop above would also pass on an empty log, so this confirms that the name was
        // logged, and in its escaped form.
        QVERIFY(log.lines().contains("\"  \" ├─ Name: \"<b>Cam</b>\\u001B[2J\\u001B]0;owned\\u0007\""));
    }

    // The cache answers the details lookup until a refresh empties it; each
    // refresh announces one tree change, through the debug service too.
    void cacheUntilRefresh()
    {
        emu::Machine machine;
        const emu::PluggedDevice camera = machine.plug(emu::cameraSpec(0x7c1a, 0x4074, "1"));
        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDebugService debug(LogicalDeviceLookup{}, nullptr, &enumeration);
        // The spy is in place before the first call, so the counts below also show that lookups
        // and tree builds send no signal.
        QSignalSpy changes(&debug, &USBDebugService::deviceTreeChanged);
        const QString id = "7c1a:4074-0x01100000";

        // A message announced with ignoreMessage must arrive or the test fails, so the warnings
        // have to be switched on for these checks to work.
        const LoggingRules rules(QStringLiteral("Diagnostics.USB.warning=true"));
        QTest::ignoreMessage(QtWarningMsg, "Device not found in cache: \"7c1a:4074-0x01100000\"");
        // Nothing has been built yet, so the cache is empty and the lookup misses although the
        // camera is plugged in.
        QCOMPARE(debug.getDeviceDetails(id), QVariantMap());

        const QVariantList rows = debug.getUSBDeviceTree();
        QCOMPARE(debug.getDeviceDetails(id), rows.at(1).toMap());
        QCOMPARE(debug.getRawEnumerationData(id), rows.at(1).toMap());
        // Ids are matched with their case, so the capital vendor misses an entry that is in the
        // cache.
        QTest::ignoreMessage(QtWarningMsg, "Device not found in cache: \"7C1A:4074-0x01100000\"");
        QCOMPARE(debug.getDeviceDetails("7C1A:4074-0x01100000"), QVariantMap());

        // Gone from the machine, still in the cache: lookups never walk.
        machine.unplug(camera);
        QCOMPARE(debug.getDeviceDetails(id), rows.at(1).toMap());

        // Emptied by the time listeners hear of the change.
        QVariantMap seenInHandler{{"unset", true}};
        // The map starts with a dummy entry because an empty one is the expected result: if the
        // handler did not run, the comparison below would fail.
        const QMetaObject::Connection handler = connect(&debug, &USBDebugService::deviceTreeChanged, this,
                                                        [&] { seenInHandler = debug.getDeviceDetails(id); });
        // Announced before the refresh, since the handler's lookup logs it while refreshDevices()
        // is still running.
        QTest::ignoreMessage(QtWarningMsg, "Device not found in cache: \"7c1a:4074-0x01100000\"");
        debug.refreshDevices();
        // Otherwise the second refresh would run the handler again, with another lookup and its
        // warning.
        disconnect(handler);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(seenInHandler, QVariantMap());
        QTest::ignoreMessage(QtWarningMsg, "Device not found in cache: \"7c1a:4074-0x01100000\"");
        QCOMPARE(debug.getDeviceDetails(id), QVariantMap());

        // Building again reads the machine afresh: the camera is gone and the root hub remains.
        QCOMPARE(debug.getUSBDeviceTree().size(), 1);
        debug.refreshDevices();
        QCOMPARE(changes.size(), 2);
    }

    // Nested nodes: every record of the list at most once below the device,
    // so that shared locations end too.
    void treeNodes()
    {
        emu::Machine machine;
        machine.plug(named(emu::hubSpec(1, "2.24.18.4.4"), "Hub A"));
        machine.plug(plainDevice(1, "2.24.18.4.4.24", "Dev A"));
        machine.plug(plainDevice(1, "2.24.18.4.4.3", "Dev B"));
        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDiagnosticsService service(&enumeration);
        // The nodes are built from this one list, so the tree is that of a single enumeration.
        const QList<DeviceInfo> all = enumeration.enumerateAllDevices();
        // The result of the search is used without a check, so the name must be in the list.
        const auto byName = [&](const QString& name) {
            return *std::find_if(all.cbegin(), all.cend(), [&](const DeviceInfo& d) { return d.productName == name; });
        };

        const QVariantMap hub = service.buildTreeNode(byName("Hub A"), all);
        QCOMPARE(hub.size(), 22);
        const QVariantList children = hub.value("children").toList();
        // Dev A has the hub's location, so Dev B would fit below either. It is expected beside Dev
        // A and not a second time beneath it.
        QCOMPARE(children.size(), 2);
        QCOMPARE(children.at(0).toMap().value("productName"), QVariant("Dev A"));
        QCOMPARE(children.at(0).toMap().value("children"), QVariant(QVariantList()));
        QCOMPARE(children.at(1).toMap().value("productName"), QVariant("Dev B"));
        QCOMPARE(children.at(1).toMap().value("children"), QVariant(QVariantList()));

        // Starting from Dev A, the node leaves out Dev A itself, although it matches its own
        // location.
        const QVariantMap device = service.buildTreeNode(byName("Dev A"), all);
        QCOMPARE(device.value("children").toList().size(), 1); // Dev B, on the location Dev A shares
        // findChildren() compares locations and nothing else, so it returns both devices; leaving
        // out records already placed is up to buildTreeNode().
        QCOMPARE(USBDiagnosticsService::findChildren(byName("Hub A").locationId, all).size(), 2);
    }

    // The paired lookup compares numbers: the argument's hexadecimal value
    // with the location part of each logical device's members.
    void pairedLocation_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("paired");

        // The argument may name either member of a pair, and the answer is the location of the
        // other one, written with 0x and eight digits.
        QTest::newRow("primary member") << "0x01200000" << "0x01100000";
        QTest::newRow("secondary member") << "0x01100000" << "0x01200000";
        QTest::newRow("standalone device") << "0x02300000" << "";
        QTest::newRow("empty") << "" << "";
        // The prefix without digits is no number and must not be read as location 0.
        QTest::newRow("prefix alone") << "0x" << "";
        QTest::newRow("upper-case prefix and digits") << "0X0314A000" << "0x03150000";
        QTest::newRow("digits alone") << "0314a000" << "0x03150000";
        // Seven digits have the same value as the eight of 0314a000, which a comparison of texts
        // would miss.
        QTest::newRow("without leading zero") << "0x314a000" << "0x03150000";
        // This is the number 1, not the beginning of a location, so it matches no device although
        // several locations contain that digit.
        QTest::newRow("part of a location") << "0x1" << "";
        QTest::newRow("not a number") << "0x01zz0000" << "";
        // Nine digits exceed 32 bits. Cut down to the lower 32 they would read 01200000 and
        // wrongly find the bar, so the value has to be refused.
        QTest::newRow("too long") << "0x101200000" << "";
        QTest::newRow("no such device") << "0x09900000" << "";
    }

    void pairedLocation()
    {
        QFETCH(QString, location);
        QFETCH(QString, paired);
        // The machine stays empty: the answers come from the logical devices and need no USB
        // device to be present.
        emu::Machine machine;
        USBEnumerationService enumeration(machine.sysfsRoot());
        USBDebugService debug(logicalDevices(), nullptr, &enumeration);
        QCOMPARE(debug.getPairedDeviceLocationId(location), paired);
    }

    void pairedLocationWithoutDevices()
    {
        emu::Machine machine;
        USBEnumerationService enumeration(machine.sysfsRoot());
        QStringList asked;
        USBDebugService debug(logicalDevices(&asked), nullptr, &enumeration);
        // The camera matches but has no attached part, so the answer is empty. The match still
        // ends the search, and the third device is not asked.
        QCOMPARE(debug.getPairedDeviceLocationId("0x02300000"), QString());
        QCOMPARE(asked, QStringList({"01200000", "02300000"})); // none after the match

        // A lookup whose functions are set but that lists no device gives an empty answer, as
        // opposed to the lookup without functions below.
        USBDebugService none(LogicalDeviceLookup{[] { return QStringList(); }, [](const QString&) { return QVariantMap(); }},
                             nullptr, &enumeration);
        QCOMPARE(none.getPairedDeviceLocationId("0x01200000"), QString());

        USBDebugService noController(LogicalDeviceLookup{}, nullptr, &enumeration);
        // Debug messages are off by default in these tests, and the announced message must arrive
        // for the test to pass.
        const LoggingRules rules(QStringLiteral("Diagnostics.USB.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, "getPairedDeviceLocationId: controller is null");
        QCOMPARE(noController.getPairedDeviceLocationId("0x01200000"), QString());
    }
};

NORVA_TEST_GUILESS_MAIN(TestUsbDiagnostics)
#include "tst_usbdiagnostics.moc"
