// The system-wide USB enumeration over emulated sysfs trees: the record of
// each device, its place in the USB tree, the walk's failures and the queries.
#include "diagnosticsfixtures.h"
#include "norvamd/usbenumerationservice.h"
#include "testmain.h"

#include <QLoggingCategory>
#include <QTest>
#include <QVariantMap>

namespace {

using DeviceInfo = USBEnumerationService::USBDeviceInfo;

// Goes through QDebug so that a value is printed together with its type: a mismatch between the
// number 3 and the text "3" stays visible, and lists print whole.
QString show(const QVariant& value)
{
    QString text;
    // The temporary QDebug writes into `text` and is destroyed at the end of this statement, so
    // its output is complete before the return.
    QDebug(&text) << value;
    return text;
}

// Fails unless every entry of `expected` stands in `actual` with that value.
bool containsAll(const QVariantMap& actual, const QVariantMap& expected, QString* difference)
{
    // Only the keys of `expected` are looked up, so a row may name just the fields it is about.
    // The first mismatch ends the comparison.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // A key missing from `actual` yields an invalid QVariant, which differs from any valid
        // expected value, so a missing field counts as a mismatch.
        if (actual.value(it.key()) != it.value()) {
            *difference = QStringLiteral("%1 is %2, expected %3").arg(it.key(), show(actual.value(it.key())), show(it.value()));
            return false;
        }
    }
    return true;
}

// A camera of the maker on port 3 of the root hub of bus 1.
emu::UsbDeviceSpec camera()
{
    // The speed is not set here, so the "High Speed (480 Mbps)" of the first row in records_data()
    // rests on the default of UsbDeviceSpec.
    emu::UsbDeviceSpec spec;
    spec.bus = 1;
    spec.devpath = QStringLiteral("3");
    // This vendor id is what makes isNorvaDevice true; the row that changes it to 0x0001 expects
    // false.
    spec.vendorId = 0x7c1a;
    spec.productId = 0x4074;
    spec.bcdDevice = 0x0100;
    spec.deviceClass = 0xEF;
    spec.manufacturer = QStringLiteral("Maker");
    spec.product = QStringLiteral("Cam");
    spec.serialNumber = QStringLiteral("S1");
    spec.maxPowerMa = 500;
    emu::UsbInterfaceSpec video;
    video.interfaceClass = 0x0E;
    video.interfaceSubClass = 0x01;
    // Only the number is set; the row that expects {"UVC", "HID"} relies on the default class of
    // UsbInterfaceSpec being HID.
    emu::UsbInterfaceSpec hid;
    hid.number = 1;
    spec.interfaces = {video, hid};
    return spec;
}

// Each call changes a fresh copy of the base camera, so a row differs from it only in what its
// lambda sets. The lambda must take the spec by reference, because a change to a copy would be
// lost.
template <typename Change>
emu::UsbDeviceSpec camera(Change change)
{
    emu::UsbDeviceSpec spec = camera();
    change(spec);
    return spec;
}

// Keeps the order and any duplicates, so comparing the result with a list also checks the walk
// order and that no device appears twice.
QStringList deviceIds(const QList<DeviceInfo>& devices)
{
    QStringList ids;
    for (const DeviceInfo& device : devices)
        ids.append(device.deviceId);
    return ids;
}

} // namespace

// The tests come in pairs: a function ending in _data fills a table, and Qt Test runs the function
// of the same name once for each row, with QFETCH reading the columns by name and type. Tests that
// enumerate build their own emulated machine, plug devices into it and point the service at its
// sysfs root, so one row does not see the devices of another. identification() needs no machine,
// since it calls static functions only.
class TestUsbEnumeration : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other tests. unreadableDeviceList() sets a rule of its own later,
    // because it depends on log messages.
    void initTestCase() { QLoggingCategory::setFilterRules(LoggingRules::quiet()); }

    // One device on port 3 of bus 1 beside its root hub; the fields of its record.
    void records_data()
    {
        QTest::addColumn<emu::UsbDeviceSpec>("spec");
        QTest::addColumn<QVariantMap>("expected");

        // A typed empty list, because an invalid QVariant as the expected value would also match a
        // record that lacks the key.
        const QStringList none;
        // Names all 21 keys of a record; together with the size check in records() this leaves no
        // room for an unlisted field. The location holds the bus in its top byte and one port in
        // each following hex digit: bus 1, port 3 gives 0x01300000.
        QTest::newRow("the maker's camera")
            << camera()
            << QVariantMap{{"vendorId", "7c1a"},
                           {"productId", "4074"},
                           {"locationId", "0x01300000"},
                           {"deviceId", "7c1a:4074-0x01300000"},
                           {"serialNumber", "S1"},
                           {"productName", "Cam"},
                           {"manufacturer", "Maker"},
                           {"deviceClass", "Miscellaneous"},
                           {"deviceClassCode", 239},
                           {"bcdDevice", "100"},
                           {"interfaces", QStringList{"UVC", "HID"}},
                           {"interfaceDetails", none},
                           {"parentHubId", "0x01000000"},
                           {"portNumber", 3},
                           {"depth", 1},
                           {"speed", "High Speed (480 Mbps)"},
                           {"maxPower", 500},
                           {"registryEntryId", ""},
                           {"instancePath", ""},
                           {"isNorvaDevice", true},
                           {"isHub", false}};
        // Vendor and product ids are padded to four hex digits but the release is not: 0x0001
        // becomes "0001" as a vendor and "1" as bcdDevice.
        QTest::newRow("ids keep their leading zeros")
            << camera([](auto& s) { s.vendorId = 0x0001; s.productId = 0xffff; s.bcdDevice = 0x0001; s.deviceClass = 0; })
            << QVariantMap{{"vendorId", "0001"}, {"productId", "ffff"}, {"bcdDevice", "1"}, {"deviceClass", "Device"},
                           {"deviceClassCode", 0}, {"deviceId", "0001:ffff-0x01300000"}, {"isNorvaDevice", false}};
        // Ids with the top bit set must stay four digits; a signed 16-bit conversion would turn
        // 0x8000 into ffff8000.
        QTest::newRow("vendor 8000, release 2109")
            << camera([](auto& s) { s.vendorId = 0x8000; s.bcdDevice = 0x2109; })
            << QVariantMap{{"vendorId", "8000"}, {"bcdDevice", "2109"}};
        QTest::newRow("class ff") << camera([](auto& s) { s.deviceClass = 0xFF; })
                                  << QVariantMap{{"deviceClass", "Vendor Specific"}, {"deviceClassCode", 255}};
        // A class code without a name in the service still reports its number: 0x11 is 17 beside
        // the text "Unknown".
        QTest::newRow("class 11") << camera([](auto& s) { s.deviceClass = 0x11; })
                                  << QVariantMap{{"deviceClass", "Unknown"}, {"deviceClassCode", 17}};
        QTest::newRow("class dc") << camera([](auto& s) { s.deviceClass = 0xDC; })
                                  << QVariantMap{{"deviceClass", "Diagnostic"}};
        QTest::newRow("a hub") << camera([](auto& s) { s.deviceClass = 0x09; })
                               << QVariantMap{{"deviceClass", "Hub"}, {"isHub", true}};

        // The speed rows feed the plain number of Mbit/s, as sysfs gives it, and expect the label
        // derived from it.
        QTest::newRow("low speed") << camera([](auto& s) { s.speed = "1.5"; })
                                   << QVariantMap{{"speed", "Low Speed (1.5 Mbps)"}};
        QTest::newRow("full speed") << camera([](auto& s) { s.speed = "12"; })
                                    << QVariantMap{{"speed", "Full Speed (12 Mbps)"}};
        QTest::newRow("super speed") << camera([](auto& s) { s.speed = "5000"; })
                                     << QVariantMap{{"speed", "Super Speed (5 Gbps)"}};
        QTest::newRow("super speed plus") << camera([](auto& s) { s.speed = "10000"; })
                                          << QVariantMap{{"speed", "Super Speed+ (10 Gbps)"}};
        // 20000 shares the label of 10000, so the text cannot be used to tell the two rates apart.
        QTest::newRow("20 Gbit/s") << camera([](auto& s) { s.speed = "20000"; })
                                   << QVariantMap{{"speed", "Super Speed+ (10 Gbps)"}};
        // A number without a label and an empty speed both end as "Unknown".
        QTest::newRow("wireless speed") << camera([](auto& s) { s.speed = "2500"; }) << QVariantMap{{"speed", "Unknown"}};
        QTest::newRow("no speed") << camera([](auto& s) { s.speed.clear(); }) << QVariantMap{{"speed", "Unknown"}};

        // Without a serial string the record falls back to the string index in the device
        // descriptor, which is 0 when the device has no such string.
        QTest::newRow("no serial string: its index, 0")
            << camera([](auto& s) { s.serialNumber.clear(); }) << QVariantMap{{"serialNumber", "0"}};
        // Here the device has a serial string but its attribute is missing, so the nonzero index 3
        // from the descriptors stands in for it.
        QTest::newRow("serial string unread: its index")
            << camera([](auto& s) { s.missingAttributes = QStringList{"serial"}; }) << QVariantMap{{"serialNumber", "3"}};
        // With the descriptors gone as well there is no index to fall back to, and the serial
        // stays empty instead of becoming "0".
        QTest::newRow("no serial, no descriptors")
            << camera([](auto& s) { s.serialNumber.clear(); s.missingAttributes = QStringList{"descriptors"}; })
            << QVariantMap{{"serialNumber", ""}};

        // Missing numbers count as zero and missing texts as empty, and the device is still
        // listed. Its id keeps the real location, which comes from the bus number and device path,
        // and its interfaces are found without these attributes.
        QTest::newRow("missing attributes")
            << camera([](auto& s) {
                   s.product.clear(); s.manufacturer.clear(); s.speed.clear();
                   s.missingAttributes = QStringList{"idVendor", "idProduct", "bcdDevice", "bDeviceClass", "bMaxPower"};
               })
            << QVariantMap{{"vendorId", "0000"}, {"productId", "0000"}, {"bcdDevice", "0"}, {"deviceClass", "Device"},
                           {"deviceClassCode", 0}, {"maxPower", 0}, {"productName", ""}, {"manufacturer", ""},
                           {"speed", "Unknown"}, {"deviceId", "0000:0000-0x01300000"}, {"isNorvaDevice", false},
                           {"interfaces", QStringList{"UVC", "HID"}}};
        // Location and parent need the bus number, while port and depth come from the device path
        // "3" alone and survive.
        QTest::newRow("no bus number: no location")
            << camera([](auto& s) { s.missingAttributes = QStringList{"busnum"}; })
            << QVariantMap{{"locationId", "0x00000000"}, {"parentHubId", ""}, {"portNumber", 3}, {"depth", 1}};
        // The known bus is not enough for a location: the result is 0x00000000, not 0x01000000,
        // which would be the location of the root hub.
        QTest::newRow("no device path: no place in the tree")
            << camera([](auto& s) { s.missingAttributes = QStringList{"devpath"}; })
            << QVariantMap{{"locationId", "0x00000000"}, {"parentHubId", ""}, {"portNumber", 0}, {"depth", 0}};

        // Twelve interfaces come down to three types, in the order of the interface numbers.
        // Sorting the folder names as text would put interface 10 before interface 2.
        QTest::newRow("twelve interfaces, by number")
            << emu::dockSpec(1, "3") << QVariantMap{{"interfaces", QStringList{"UAC", "HID", "UVC"}}};
        QTest::newRow("no interface of a known class")
            << plainDevice(1, "3", "Disk", {0x08}) << QVariantMap{{"interfaces", QStringList()}};
        // Markup, escape sequences and line breaks reach the record unchanged, so code that
        // displays these fields cannot assume plain printable text.
        QTest::newRow("strings are kept as the device gave them")
            << emu::hostileStringsSpec(1, "3")
            << QVariantMap{{"productName", QString::fromUtf8("<b>Cam</b>\x1b[2J\x1b]0;owned\x07")},
                           {"manufacturer", QString::fromUtf8("Line\nBreak\rMaker\x7f")},
                           {"serialNumber", QString::fromUtf8("SN\u009b31m&amp;")}};
    }

    void records()
    {
        QFETCH(emu::UsbDeviceSpec, spec);
        QFETCH(QVariantMap, expected);
        emu::Machine machine;
        machine.plug(spec);

        const QList<DeviceInfo> devices = USBEnumerationService(machine.sysfsRoot()).enumerateAllDevices();
        // The second device is the root hub, which the emulated machine adds for the bus of the
        // plugged device.
        QCOMPARE(devices.size(), 2);
        // Picks the device that is not the root hub by location, so the test does not depend on
        // the walk order. It also works for rows without a location, whose 0x00000000 differs from
        // the root hub's.
        const DeviceInfo& device = devices.at(0).locationId == QLatin1String("0x01000000") ? devices.at(1) : devices.at(0);
        const QVariantMap map = device.toVariantMap();
        QCOMPARE(map.size(), 21);
        QString difference;
        QVERIFY2(containsAll(map, expected, &difference), qPrintable(difference));
    }

    // Bus 3: hub 1, hub 1.4 behind it, a camera on its port 2 and a device on
    // its port 16 (a location that does not fit the nibbles: hashed), a device
    // on root port 2.
    void topology_data()
    {
        QTest::addColumn<QString>("devpath");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("isHub");

        // The root hub is the bus byte alone: no port digits, no parent, port 0 and depth 0.
        QTest::newRow("root hub") << "0" << "0x03000000" << "" << 0 << 0 << true;
        QTest::newRow("hub on the root hub") << "1" << "0x03100000" << "0x03000000" << 1 << 1 << true;
        QTest::newRow("device on the root hub") << "2" << "0x03200000" << "0x03000000" << 2 << 1 << false;
        QTest::newRow("hub behind a hub") << "1.4" << "0x03140000" << "0x03100000" << 4 << 2 << true;
        // Each port of the path fills the next hex digit: bus 3 and 1.4.2 give 03, 1, 4, 2, then
        // zeros. The parent is the same path without its last port, 0x03140000, and the depth is
        // the number of ports, 3.
        QTest::newRow("device two hubs down") << "1.4.2" << "0x03142000" << "0x03140000" << 2 << 3 << false;
        // Port 16 needs more than one hex digit. Only the device's own location is hashed: the
        // parent path 1.4 still fits, and port and depth are read from the path as usual. The
        // literal pins the hash, so changing the hash function fails this row.
        QTest::newRow("port 16") << "1.4.16" << "0x83c4d687" << "0x03140000" << 16 << 3 << false;
    }

    void topology()
    {
        QFETCH(QString, devpath);
        QFETCH(QString, location);
        QFETCH(QString, parent);
        QFETCH(int, port);
        QFETCH(int, depth);
        QFETCH(bool, isHub);
        emu::Machine machine;
        // Every row sees the same five plugged devices, which with the root hub of bus 3 make the
        // six checked below.
        machine.plug(emu::hubSpec(3, "1"));
        machine.plug(emu::hubSpec(3, "1.4"));
        machine.plug(plainDevice(3, "1.4.2", "Camera"));
        machine.plug(plainDevice(3, "1.4.16", "Far"));
        machine.plug(plainDevice(3, "2", "Near"));

        const QList<DeviceInfo> devices = USBEnumerationService(machine.sysfsRoot()).enumerateAllDevices();
        QCOMPARE(devices.size(), 6);
        QList<DeviceInfo> found;
        for (const DeviceInfo& device : devices) {
            if (device.locationId == location)
                found.append(device);
        }
        // Exactly one match proves that the location is unique on this bus, the hashed one
        // included. A failure here also leaves the function before at(0) could read an empty list.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).parentHubId, parent);
        QCOMPARE(found.at(0).portNumber, port);
        QCOMPARE(found.at(0).depth, depth);
        QCOMPARE(found.at(0).isHub, isHub);
    }

    // sysfs links lead back up the tree (port and device, driver, subsystem):
    // the walk follows none of them and lists every device once.
    void linksBackUpTheTreeAreNotFollowed()
    {
        emu::Machine machine;
        machine.plug(emu::hubSpec(1, "1"));
        machine.plug(emu::hubSpec(1, "1.4"));
        const QString camera = machine.plug(emu::cameraSpec(0x7c1a, 0x4074, "1.4.2")).folder;
        // These three checks prove that the emulated tree really contains links leading back to
        // the camera and its interface; without them the test could pass on a tree with no loops.
        QCOMPARE(QFileInfo(camera + "/port/device").canonicalFilePath(), camera);
        QCOMPARE(QFileInfo(camera + "/driver/1-1.4.2").canonicalFilePath(), camera);
        QCOMPARE(QFileInfo(camera + "/1-1.4.2:1.4/driver/1-1.4.2:1.4").canonicalFilePath(), camera + "/1-1.4.2:1.4");

        const QList<DeviceInfo> devices = USBEnumerationService(machine.sysfsRoot()).enumerateAllDevices();
        // The order is that of the folder names: 1-1, 1-1.4, 1-1.4.2, then usb1, which puts the
        // root hub last. Interface folders such as 1-1.4.2:1.4 do not appear as devices.
        QCOMPARE(deviceIds(devices), (QStringList{"05e3:0610-0x01100000", "05e3:0610-0x01140000",
                                                  "7c1a:4074-0x01142000", "1d6b:0002-0x01000000"}));
        // A hub has an interface too, but not one of a known type, so its list is empty.
        QCOMPARE(devices.at(1).interfaces, QList<usb::InterfaceType>());
        QCOMPARE(devices.at(2).interfaces, (QList<usb::InterfaceType>{usb::InterfaceType::UVC, usb::InterfaceType::HID}));
    }

    void unreadableDeviceList_data()
    {
        QTest::addColumn<bool>("sysfsExists");
        QTest::addColumn<int>("error");
        // The error column is the errno value that the warning must carry, so the two causes stay
        // distinguishable in the log.
        QTest::newRow("list cannot be read") << true << ENOTDIR;
        QTest::newRow("no sysfs at all") << false << ENOENT;
    }

    void unreadableDeviceList()
    {
        QFETCH(bool, sysfsExists);
        QFETCH(int, error);
        emu::Machine machine;
        // With a camera plugged in, an empty result can only come from the failure and not from an
        // empty bus.
        machine.plug(camera());
        machine.sysfs().setDeviceListReadable(false);
        const QString root = sysfsExists ? machine.sysfsRoot() : machine.sysfsRoot() + "/gone";

        // The quiet rules from initTestCase() would hold back the messages expected below, so the
        // category is switched on first.
        const LoggingRules rules(QStringLiteral("USB.Enumeration=true"));
        // Must be registered before the call that logs. Qt Test fails the test if the announced
        // message does not arrive, so this checks the warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Failed to get matching services: %1").arg(error)));
        QVERIFY(USBEnumerationService(root).enumerateAllDevices().isEmpty());

        // An empty bus is no failure.
        emu::Machine empty;
        // A machine with nothing plugged has no root hub either, hence 0 devices, reported as
        // information and not as a warning.
        QTest::ignoreMessage(QtInfoMsg, "Enumerated 0 USB devices");
        QVERIFY(USBEnumerationService(empty.sysfsRoot()).enumerateAllDevices().isEmpty());
    }

    // Bus 1: the maker's camera at 1 and audio device at 2, a hub at 3 with a
    // keyboard behind it. Walk order is the order of the folder names.
    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("expected");

        const QString cam = "7c1a:4074-0x01100000";
        const QString audio = "7c1a:406a-0x01200000";
        const QString hub = "05e3:0610-0x01300000";
        const QString keyboard = "3a11:2201-0x01310000";
        const QString root = "1d6b:0002-0x01000000";
        QTest::newRow("by vendor") << "byVendor" << "7c1a" << QStringList{cam, audio};
        // The vendor is compared as exact text against lower-case ids, so callers must pass lower
        // case.
        QTest::newRow("by vendor in capitals") << "byVendor" << "7C1A" << QStringList();
        // An empty vendor matches nothing; it does not mean every vendor.
        QTest::newRow("by empty vendor") << "byVendor" << "" << QStringList();
        QTest::newRow("by other vendor") << "byVendor" << "3a11" << QStringList{keyboard};
        QTest::newRow("maker's devices") << "norva" << "" << QStringList{cam, audio};
        // The root hub counts as a hub and comes last, since its folder usb1 sorts after 1-3.
        QTest::newRow("hubs") << "hubs" << "" << QStringList{hub, root};
        // The tree is a flat list in walk order with every device in it; the nesting is carried
        // only by each record's parentHubId.
        QTest::newRow("flat tree") << "tree" << "" << QStringList{cam, audio, hub, keyboard, root};
        QTest::newRow("by location") << "location" << "0x01310000" << QStringList{keyboard};
        QTest::newRow("root hub by location") << "location" << "0x01000000" << QStringList{root};
        // A location must match the record's text exactly; this row and the next ones show that no
        // prefix, case or padding is normalised, although the same number is meant.
        QTest::newRow("location without 0x") << "location" << "01310000" << QStringList();
        QTest::newRow("location in capitals") << "location" << "0X01310000" << QStringList();
        QTest::newRow("location without leading zero") << "location" << "0x1310000" << QStringList();
        QTest::newRow("device id is no location") << "location" << keyboard << QStringList();
        QTest::newRow("device library's location") << "location" << "01100000" << QStringList();
    }

    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QString, argument);
        QFETCH(QStringList, expected);
        emu::Machine machine;
        emu::UsbDeviceSpec cam = camera();
        cam.devpath = "1";
        machine.plug(cam);
        emu::UsbDeviceSpec audio = plainDevice(1, "2", "Audio", {0x01, 0x01});
        // Takes the maker's vendor id in place of the fixture's, so the vendor queries have two
        // devices to find.
        audio.vendorId = 0x7c1a;
        audio.productId = 0x406a;
        machine.plug(audio);
        machine.plug(emu::hubSpec(1, "3"));
        machine.plug(plainDevice(1, "3.1", "Keyboard"));
        const USBEnumerationService service(machine.sysfsRoot());

        // Stays empty when a location is not found: getDeviceInfo() then returns a default record,
        // recognised by comparing the variant maps. The last branch also takes any query word not
        // listed before it, so a new query needs its own branch.
        QList<DeviceInfo> result;
        if (query == "byVendor")
            result = service.enumerateDevicesByVendor(argument);
        else if (query == "norva")
            result = service.enumerateNorvaDevices();
        else if (query == "hubs")
            result = service.enumerateHubs();
        else if (query == "tree")
            result = service.buildDeviceTree();
        else if (const DeviceInfo found = service.getDeviceInfo(argument); found.toVariantMap() != DeviceInfo().toVariantMap())
            result = {found};
        QCOMPARE(deviceIds(result), expected);
    }

    void identification_data()
    {
        QTest::addColumn<QString>("vendorId");
        QTest::addColumn<QString>("productId");
        QTest::addColumn<bool>("isCamera");
        QTest::addColumn<bool>("isAudio");
        QTest::addColumn<QString>("model");

        QTest::newRow("4074") << "7c1a" << "4074" << true << false << "Kato 250";
        // Being a camera and having a model name are decided separately: 4078 is a camera, yet its
        // model is "Unknown Device".
        QTest::newRow("4078, a camera without a model name") << "7c1a" << "4078" << true << false << "Unknown Device";
        QTest::newRow("407b") << "7c1a" << "407b" << true << false << "Kato 280";
        QTest::newRow("407c") << "7c1a" << "407c" << true << false << "Kato 280";
        QTest::newRow("406a") << "7c1a" << "406a" << false << true << "QTX 2800";
        QTest::newRow("406e") << "7c1a" << "406e" << false << true << "Unknown Device";
        // 407a lies between the cameras 4078 and 407b but is none itself, so product ids are
        // matched one by one and not as a range.
        QTest::newRow("407a") << "7c1a" << "407a" << false << false << "Unknown Device";
        QTest::newRow("406f") << "7c1a" << "406f" << false << false << "Unknown Device";
        // Both ids are matched in lower case only, as the enumeration writes them.
        QTest::newRow("product in capitals") << "7c1a" << "407B" << false << false << "Unknown Device";
        QTest::newRow("vendor in capitals") << "7C1A" << "407b" << false << false << "Unknown Device";
        QTest::newRow("other vendor") << "3a11" << "4074" << false << false << "Unknown Device";
    }

    void identification()
    {
        QFETCH(QString, vendorId);
        QFETCH(QString, productId);
        QFETCH(bool, isCamera);
        QFETCH(bool, isAudio);
        QFETCH(QString, model);
        QCOMPARE(USBEnumerationService::isNorvaCamera(vendorId, productId), isCamera);
        QCOMPARE(USBEnumerationService::isNorvaAudioDevice(vendorId, productId), isAudio);
        // The third argument never shows in the result: unknown ids give "Unknown Device", not
        // "anything".
        QCOMPARE(USBEnumerationService::identifyDevice(vendorId, productId, "anything"), model);
    }
};

// The .moc file is included after this because the Q_OBJECT class is declared in a .cpp file;
// without it the class's meta-object code would be missing at link time.
NORVA_TEST_GUILESS_MAIN(TestUsbEnumeration)
#include "tst_usbenumeration.moc"
