// The Linux layer under the transport: sysfs property reads, location ids, the
// video-control descriptor walk, and device ids.
#include "machine.h"
#include "norvamd/common.h"
#include "testmain.h"
#include "usb/locationid.h"
#include "usb/os/linux/sysfs.h"
#include "usb/os/linux/uvcdevices.h"

#include <QTest>

using namespace usb;

namespace {

// fromHex skips characters that are not hexadecimal digits instead of failing, so a typing slip in
// a literal shortens or shifts the bytes without a message.
QByteArray hexBytes(const char* text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Each test function, and each row of a data table, runs between its own init and cleanup, so a
// test may plug devices, delete folders or make the listing unreadable without disturbing the next
// one. A slot ending in _data fills the table for the slot of the same name and runs before it.
class TestSysfs : public QObject
{
    Q_OBJECT

private slots:
    // Leaves one camera on bus 3 behind ports 1, 4 and 2. Plugging it also creates the two hubs
    // and the root hub above it, which the listing test counts on. Devices added by a test need
    // another devpath on that bus.
    void init()
    {
        m_machine = std::make_unique<emu::Machine>();
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x8074, QStringLiteral("1.4.2"));
        // The expectations on folder names, location id and UVC path all follow from bus 3 and
        // devpath 1.4.2, so changing either means changing them together.
        spec.bus = 3;
        spec.bcdDevice = 0x0210;
        spec.maxPowerMa = 896;
        m_camera = m_machine->plug(spec);
    }

    // m_camera is not cleared here; its folder points into the destroyed machine until the next
    // init assigns it again.
    void cleanup() { m_machine.reset(); }

    // Reads the same camera from three starting points: the USB device folder, an interface below
    // it and a hidraw entry below that. Values belonging to the device must be reachable from the
    // lower entries as well.
    void propertiesOfTheDeviceAndItsParents()
    {
        const QString device = m_camera.folder;
        const QString control = sysfs::interfaceFolders(device).at(0);
        // The hidraw entry hangs under the interface at index 2 of the sorted folders. The at()
        // calls need that interface and at least one hidraw child to exist.
        const QString hidraw = sysfs::classDevices(sysfs::interfaceFolders(device).at(2), QStringLiteral("hidraw")).at(0);

        QCOMPARE(sysfs::getInt16Property("idVendor", device), int16_t(0x7c1a));
        // A product id of 0x8000 or more does not fit the signed result.
        QCOMPARE(sysfs::getInt16Property("idProduct", device), int16_t(0x8074 - 0x10000));
        QCOMPARE(sysfs::getInt16Property("bcdDevice", device), int16_t(0x0210));
        QCOMPARE(sysfs::getInt8Property("bInterfaceClass", control), int8_t(0x0E));
        QCOMPARE(sysfs::getInt16Property("bInterfaceSubClass", control), int16_t(1));
        QCOMPARE(sysfs::getInt16Property("MaxPowerRequested", device), int16_t(896));
        // The port number is the last part of the devpath: 1.4.2 gives 2.
        QCOMPARE(sysfs::getInt16Property("PortNum", device), int16_t(2));
        // Bus 3 fills the top byte, then each port takes one hexadecimal digit from the left: 1,
        // 4, 2 and three zeros make 0x03142000.
        QCOMPARE(sysfs::getInt64Property("LocationID", hidraw), int64_t(0x03142000));
        // The result is a code and not a speed in megabits; 3 is what speedCodes expects for
        // "5000".
        QCOMPARE(sysfs::getInt64Property("Device Speed", device), int64_t(3));
        QCOMPARE(sysfs::getStringProperty("kUSBSerialNumberString", hidraw), QStringLiteral("CAM0001"));
        QCOMPARE(sysfs::getStringProperty("USB Product Name", control), QStringLiteral("Emulated Camera"));
        QCOMPARE(sysfs::getStringProperty("USB Vendor Name", device), QStringLiteral("Emulated"));
        // Read as a string, a numeric id comes back in decimal and not as the hexadecimal text of
        // the attribute: 0x7c1a is 31770.
        QCOMPARE(sysfs::getStringProperty("idVendor", device), QStringLiteral("31770"));
        QCOMPARE(sysfs::getInt64Property("iSerialNumber", device), int64_t(3));
    }

    // A property is looked up on the entry and its USB device, never on the
    // hubs above: the root hub's serial is its controller's PCI address, and
    // two devices without a serial must not share it.
    void propertiesStopAtTheDevice_data()
    {
        QTest::addColumn<QString>("devpath");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("entry"); // "device", "interface" or "hidraw"
        QTest::addColumn<QString>("value");

        // An empty value here means the search ended at the device although the root hub above it
        // does have a serial. The rows start at different depths because each start climbs a
        // different number of levels before it must stop.
        QTest::newRow("serial of a device on the root hub") << "2" << "kUSBSerialNumberString" << "hidraw" << "";
        QTest::newRow("serial through its interface") << "2" << "USB Serial Number" << "interface" << "";
        QTest::newRow("serial behind a hub") << "1.3" << "kUSBSerialNumberString" << "device" << "";
        QTest::newRow("product behind a hub") << "1.3" << "kUSBProductString" << "hidraw" << "";
        QTest::newRow("manufacturer behind a hub") << "1.3" << "USB Vendor Name" << "interface" << "";
        // Stopping at the device must not mean stopping too early: from the hidraw entry the
        // search still climbs to the device's idVendor, 0x2e2e, which is 11822 in decimal.
        QTest::newRow("the device's own attributes still count") << "1.3" << "idVendor" << "hidraw" << "11822";
        // Asked about directly, the root hub is itself the device, so its PCI address is the right
        // answer here and wrong in the rows above.
        QTest::newRow("the root hub's own serial") << "0" << "kUSBSerialNumberString" << "device" << "0000:00:15.0";
    }

    void propertiesStopAtTheDevice()
    {
        QFETCH(QString, devpath);
        QFETCH(QString, key);
        QFETCH(QString, entry);
        QFETCH(QString, value);
        // Devpath "0" stands for the root hub of bus 3. For other rows the spec starts from its
        // defaults and is filled in below.
        emu::UsbDeviceSpec spec = devpath == QLatin1String("0") ? emu::rootHubSpec(3) : emu::UsbDeviceSpec();
        if (devpath != QLatin1String("0")) {
            // A camera in its boot loader: no serial, product or manufacturer.
            spec.bus = 3;
            spec.devpath = devpath;
            spec.vendorId = 0x2e2e;
            spec.productId = 0x4080;
            // One default interface is enough, but it is required: the "interface" and "hidraw"
            // rows take the first interface, and the latter its first hidraw child.
            spec.interfaces = {emu::UsbInterfaceSpec()};
        }
        const QString device = m_machine->plug(spec).folder;
        QString folder = device;
        // The two steps build on each other. A "hidraw" row passes both: first down to the
        // interface, then to the class device under it.
        if (entry != QLatin1String("device"))
            folder = sysfs::interfaceFolders(device).at(0);
        if (entry == QLatin1String("hidraw"))
            folder = sysfs::classDevices(folder, QStringLiteral("hidraw")).at(0);
        // The temporary from toLatin1 lives until the end of the full expression, so the key
        // pointer is valid during the call. QString compares null and empty as equal, so either
        // result satisfies a row with "".
        QCOMPARE(sysfs::getStringProperty(key.toLatin1().constData(), folder), value);
    }

    void missingPropertiesReadAsZeroOrEmpty()
    {
        // bInterfaceClass belongs to interfaces. The search goes upwards and not down into
        // children, so asking the device folder finds nothing. Callers cannot tell this 0 from an
        // attribute whose value is 0.
        QCOMPARE(sysfs::getInt16Property("bInterfaceClass", m_camera.folder), int16_t(0));
        QCOMPARE(sysfs::getStringProperty("No Such Key", m_camera.folder), QString());
        QCOMPARE(sysfs::getInt64Property("LocationID", m_machine->sysfsRoot() + "/nowhere"), int64_t(0));
    }

    void speedCodes_data()
    {
        QTest::addColumn<QString>("speed");
        // Qt Test checks the type of streamed and fetched values against the column, so the
        // numbers below are cast to qint64 explicitly.
        QTest::addColumn<qint64>("code");
        // Speeds are kept as text because the slowest one, "1.5", is not a whole number.
        QTest::newRow("low") << "1.5" << qint64(0);
        QTest::newRow("full") << "12" << qint64(1);
        QTest::newRow("high") << "480" << qint64(2);
        QTest::newRow("super") << "5000" << qint64(3);
        QTest::newRow("super plus") << "10000" << qint64(4);
    }

    void speedCodes()
    {
        QFETCH(QString, speed);
        QFETCH(qint64, code);
        // Port 2 of the root hub is free; the camera from init occupies port 1 through its hubs.
        emu::UsbDeviceSpec spec = emu::cameraSpec(0x7c1a, 0x4074, QStringLiteral("2"));
        spec.speed = speed;
        QCOMPARE(sysfs::getInt64Property("Device Speed", m_machine->plug(spec).folder), code);
    }

    void devicesAndInterfacesAreListed()
    {
        // The camera sits behind two hubs on the root hub of bus 3.
        QStringList names;
        // The listing contains hubs and root hubs as well as the camera, but no interfaces, whose
        // names contain a colon.
        for (const QString& folder : sysfs::usbDeviceFolders(m_machine->sysfsRoot()))
            names.append(QFileInfo(folder).fileName());
        // The order is part of the expectation: "usb3" sorts after the names beginning with a
        // digit, and the last() call below relies on that to pick the root hub.
        QCOMPARE(names, (QStringList{"3-1", "3-1.4", "3-1.4.2", "usb3"}));
        QVERIFY(m_camera.folder.endsWith(QLatin1String("/0000:00:15.0/usb3/3-1/3-1.4/3-1.4.2")));
        QCOMPARE(sysfs::interfaceFolders(m_camera.folder).size(), 4);
        // A root hub names its interfaces after the bus: "3-0:1.0".
        const QStringList rootHubInterfaces = sysfs::interfaceFolders(sysfs::usbDeviceFolders(m_machine->sysfsRoot()).last());
        QCOMPARE(rootHubInterfaces.size(), 1);
        QVERIFY(rootHubInterfaces.at(0).endsWith(QLatin1String("/usb3/3-0:1.0")));
        // A UVC path is the location id, vendor id and product id run together in hexadecimal with
        // leading zeros dropped: 03142000, 7c1a and 8074 give 0x31420007c1a8074. The second lookup
        // differs only in the last digit and must find no node.
        QCOMPARE(os::captureNodeForUvcPath(m_machine->sysfsRoot(), QStringLiteral("0x31420007c1a8074")),
                 QStringLiteral("/dev/video0"));
        QCOMPARE(os::captureNodeForUvcPath(m_machine->sysfsRoot(), QStringLiteral("0x31420007c1a8075")), QString());
    }

    // An empty list has two meanings, no devices or no readable listing, and only the ok flag
    // separates them. A caller that ignored the flag would take a failed read for every device
    // being unplugged.
    void deviceListFailureIsNotAnEmptyBus()
    {
        bool ok = false;
        const QStringList folders = sysfs::usbDeviceFolders(m_machine->sysfsRoot(), &ok);
        QVERIFY(ok);
        QVERIFY(folders.contains(m_camera.folder));

        // A device gone between the listing and the link: left out.
        QVERIFY(QDir(m_camera.folder).removeRecursively());
        // One vanished device is dropped from the result while the listing as a whole still counts
        // as read, so ok stays true.
        QVERIFY(!sysfs::usbDeviceFolders(m_machine->sysfsRoot(), &ok).contains(m_camera.folder));
        QVERIFY(ok);

        // The fixture is declared after the temporary directory and is therefore destroyed before
        // the directory it works in.
        QTemporaryDir emptyRoot;
        emu::SysfsFixture empty(emptyRoot.path());
        QCOMPARE(sysfs::usbDeviceFolders(emptyRoot.path(), &ok), QStringList());
        QVERIFY(ok);
        // The returned list is the same as a moment ago; ok turning false is the only difference.
        empty.setDeviceListReadable(false);
        QCOMPARE(sysfs::usbDeviceFolders(emptyRoot.path(), &ok), QStringList());
        QVERIFY(!ok);
    }

    void locationIds_data()
    {
        QTest::addColumn<int>("bus");
        QTest::addColumn<QString>("devpath");
        QTest::addColumn<QString>("id");
        // The id is always eight digits, with the bus in the first two and up to six ports after
        // them, one digit each and filled with zeros on the right.
        QTest::newRow("three levels") << 3 << "1.4.2" << "03142000";
        QTest::newRow("root port") << 1 << "9" << "01900000";
        QTest::newRow("root hub") << 2 << "0" << "02000000";
        QTest::newRow("six levels") << 1 << "1.2.3.4.5.6" << "01123456";
        // 15 is the highest port that fits one hexadecimal digit, f. Port 16 takes the hashed form
        // tested below.
        QTest::newRow("port 15") << 1 << "15" << "01f00000";
    }

    void locationIds()
    {
        QFETCH(int, bus);
        QFETCH(QString, devpath);
        QFETCH(QString, id);
        QCOMPARE(locationIdString(locationId(bus, devpath)), id);
    }

    // A port above 15 or a seventh level has no room in six digits. Such a path gets a hash in the
    // lower 24 bits, while the top byte keeps the bus and gains the marker bit 0x80: bus 3 becomes
    // 0x83.
    void pathsThatDoNotFitAreHashedApart()
    {
        const quint32 portAbove15 = locationId(3, QStringLiteral("1.16"));
        const quint32 sevenLevels = locationId(3, QStringLiteral("1.1.1.1.1.1.1"));
        QCOMPARE(portAbove15 >> 24, 0x83u);
        QCOMPARE(sevenLevels >> 24, 0x83u);
        QVERIFY(portAbove15 != sevenLevels);
        QVERIFY(portAbove15 != locationId(3, QStringLiteral("1.17")));
        // The same path must give the same id on every call, since the id is used to find the
        // device again.
        QCOMPARE(locationId(3, QStringLiteral("1.16")), portAbove15);
        // Every regular id of the bus keeps the marker bit clear.
        QCOMPARE(locationId(3, QStringLiteral("15.15.15.15.15.15")) >> 24, 0x03u);
        const QString text = locationIdString(portAbove15);
        QCOMPARE(text.size(), 8);
        // Device ids are written as vendor:product-location. A ':' or '-' inside the location
        // would be cut off when such an id is parsed, as the "extra hyphen part" row of
        // deviceIds_data shows.
        QVERIFY(!text.contains(QLatin1Char(':')) && !text.contains(QLatin1Char('-')));
    }

    void descriptorWalk_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<int>("processingUnit"); // -1: none found
        QTest::addColumn<int>("cameraTerminal");

        const QByteArray terminal = emu::cameraTerminal(1);
        QTest::newRow("terminal and unit") << emu::videoControlHeader({terminal, emu::processingUnit(3)}) << 3 << 1;
        // Unit 6 is built with no controls and is passed over, so the answer is 4, the last unit
        // that has some, and neither 2 nor 6.
        QTest::newRow("last unit with controls wins")
            << emu::videoControlHeader({emu::processingUnit(2), emu::processingUnit(4), emu::processingUnit(6, 0)}) << 4 << -1;
        // The unit itself is well formed, yet it is ignored because the walk accepts only data
        // that begins with the header.
        QTest::newRow("no header first") << emu::processingUnit(3) << -1 << -1;
        // Bytes 5 and 6 hold the total length, here 0, which is less than the 13 bytes that the
        // first byte gives for the header, so there is nothing to walk.
        QTest::newRow("total not beyond the header") << hexBytes("0d2401100100000000000000") + hexBytes("0d") << -1 << -1;

        // A length of zero cannot move the walk forward, so it must end there. Unit 5, found
        // earlier, is kept; unit 7 is never reached, otherwise it would win as the last one.
        QByteArray zeroLength = emu::videoControlHeader({emu::processingUnit(5), hexBytes("002405"), emu::processingUnit(7)});
        QTest::newRow("zero bLength stops the walk") << zeroLength << 5 << -1;

        QByteArray tooLong = emu::videoControlHeader({emu::processingUnit(5)});
        // Low byte first, this makes the total 0x7FFF, or 32767. The walk has to be bounded by the
        // bytes actually present and still find unit 5.
        tooLong[5] = char(0xFF);
        tooLong[6] = char(0x7F);
        QTest::newRow("total beyond the data") << tooLong << 5 << -1;

        // The first 18 bytes end inside the unit's descriptor. A partial descriptor is not used,
        // even though its beginning is there.
        QTest::newRow("descriptor cut short") << emu::videoControlHeader({emu::processingUnit(5)}).left(18) << -1 << -1;
        QTest::newRow("empty") << QByteArray() << -1 << -1;
    }

    void descriptorWalk()
    {
        QFETCH(QByteArray, blob);
        QFETCH(int, processingUnit);
        QFETCH(int, cameraTerminal);
        const os::VideoControlUnits units = os::walkVideoControlDescriptors(blob);
        // The walk reports a missing unit as an empty optional, which value_or maps to the table's
        // -1.
        QCOMPARE(units.processingUnitId.value_or(-1), processingUnit);
        QCOMPARE(units.cameraTerminalId.value_or(-1), cameraTerminal);
    }

    void classDescriptorsBelongToTheirInterface()
    {
        emu::UsbDeviceSpec spec;
        emu::UsbInterfaceSpec first;
        first.number = 0;
        // The first byte of each descriptor is its own length, 5 here and 4 for the second
        // interface. It must match the bytes given, because the scan steps by it.
        first.classDescriptors = hexBytes("052401aabb");
        emu::UsbInterfaceSpec second;
        // Number 1 is left out on purpose of the lookups below: they go by interface number and
        // not by position, so asking for 1 must return nothing although the list has a second
        // entry.
        second.number = 2;
        second.classDescriptors = hexBytes("0424ccdd");
        spec.interfaces = {first, second};
        const QByteArray descriptors = emu::usbDescriptors(spec);

        QCOMPARE(os::classDescriptorsOf(descriptors, 2), hexBytes("0424ccdd"));
        // Only the beginning is compared for interface 0, so further descriptors may follow it,
        // whereas interface 2 has to match whole.
        QVERIFY(os::classDescriptorsOf(descriptors, 0).startsWith(hexBytes("052401aabb")));
        QVERIFY(os::classDescriptorsOf(descriptors, 1).isEmpty());
        // The leading length of 0 would keep a scan on the same byte forever; it must end with an
        // empty result.
        QVERIFY(os::classDescriptorsOf(hexBytes("0002"), 0).isEmpty());
    }

    void deviceIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("text");

        // The last column is the parsed id written out again. Both separators are always written,
        // so an id with missing parts does not return to its input: "7c1a" becomes ":-".
        QTest::newRow("well formed") << "7c1a:4074-1f20" << "7c1a" << "4074" << "1f20" << "7c1a:4074-1f20";
        QTest::newRow("empty") << "" << "" << "" << "" << ":-";
        QTest::newRow("no colon") << "7c1a" << "" << "" << "" << ":-";
        QTest::newRow("no location") << "7c1a:4074" << "7c1a" << "4074" << "" << "7c1a:4074-";
        QTest::newRow("nothing after the colon") << "7c1a:" << "7c1a" << "" << "" << "7c1a:-";
        QTest::newRow("leading colon") << ":4074-01" << "" << "4074" << "01" << ":4074-01";
        // Anything after a second separator is dropped, so "ab-cd" leaves the location "ab".
        QTest::newRow("extra hyphen part") << "7c1a:4074-ab-cd" << "7c1a" << "4074" << "ab" << "7c1a:4074-ab";
        QTest::newRow("extra colon part") << "a:b:c" << "a" << "b" << "" << "a:b-";
        QTest::newRow("case kept") << "7C1A:4074-AB" << "7C1A" << "4074" << "AB" << "7C1A:4074-AB";
    }

    void deviceIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        QFETCH(QString, location);
        QFETCH(QString, text);
        const DeviceId parsed(id);
        QCOMPARE(parsed.vid, vid);
        QCOMPARE(parsed.pid, pid);
        QCOMPARE(parsed.location, location);
        QCOMPARE(parsed.toString(), text);
        QCOMPARE(parsed.vidPid(), vid + QLatin1Char(':') + pid);
    }

    void presence()
    {
        // Another maker's device with the product id searched for, and one
        // of ours whose ids cannot be read.
        emu::UsbDeviceSpec other = emu::cameraSpec(0x046d, 0x4061, QStringLiteral("5"));
        m_machine->plug(other);
        emu::UsbDeviceSpec unreadable = emu::cameraSpec(0x7c1a, 0x4062, QStringLiteral("6"));
        // With this attribute gone the device is still listed, but its vendor cannot be compared.
        unreadable.missingAttributes = {QStringLiteral("idVendor")};
        m_machine->plug(unreadable);

        const QString root = m_machine->sysfsRoot();
        // As a signed property this product id reads as a negative number, so finding the camera
        // also shows that the lookup matches ids with the top bit set.
        const sysfs::DeviceLookup camera = sysfs::findUsbDevice(root, 0x7c1a, 0x8074);
        QCOMPARE(camera.presence, sysfs::Presence::Present);
        QCOMPARE(camera.folder, m_camera.folder);
        // Both ids have to match; product 0x4061 alone, under another vendor, is not enough.
        QCOMPARE(sysfs::findUsbDevice(root, 0x7c1a, 0x4061).presence, sysfs::Presence::Absent);
        // A single device with an unreadable id counts as no match. Unknown is kept for the case
        // where the listing itself cannot be read.
        QCOMPARE(sysfs::findUsbDevice(root, 0x7c1a, 0x4062).presence, sysfs::Presence::Absent);
        QCOMPARE(sysfs::findUsbDevice(root, 0x046d, 0x4061).presence, sysfs::Presence::Present);

        m_machine->plug(emu::cameraSpec(0x7c1a, 0x4061, QStringLiteral("7")));
        QCOMPARE(sysfs::findUsbDevice(root, 0x7c1a, 0x4061).presence, sysfs::Presence::Present);

        // The camera is still plugged in, so Absent would be a false statement; the lookup must
        // say Unknown and give no folder.
        m_machine->sysfs().setDeviceListReadable(false);
        const sysfs::DeviceLookup unknown = sysfs::findUsbDevice(root, 0x7c1a, 0x8074);
        QCOMPARE(unknown.presence, sysfs::Presence::Unknown);
        QCOMPARE(unknown.folder, QString());
        // The next lookup reads the listing afresh, so an earlier failure does not stick.
        m_machine->sysfs().setDeviceListReadable(true);
        QCOMPARE(sysfs::findUsbDevice(root, 0x7c1a, 0x8074).presence, sysfs::Presence::Present);
    }

    void checkedVidPids_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("checked");

        // A checked pair has exactly four hexadecimal digits on each side of the colon, keeps its
        // case and leaves out the location. Anything else gives an empty string.
        QTest::newRow("well formed") << "7c1a:4079-03142000" << "7c1a:4079";
        QTest::newRow("upper case") << "7C1A:407A-03142000" << "7C1A:407A";
        QTest::newRow("mixed case") << "7c1A:407a-1" << "7c1A:407a";
        QTest::newRow("short vendor") << "7c1:4079-03142000" << "";
        QTest::newRow("short product") << "7c1a:479-03142000" << "";
        QTest::newRow("long product") << "7c1a:40791-03142000" << "";
        QTest::newRow("non-hexadecimal vendor") << "7g1a:4079-03142000" << "";
        QTest::newRow("non-hexadecimal product") << "7c1a:40x9-03142000" << "";
        // This row and the next have the right length of four and would pass a lenient number
        // conversion, so every character has to be checked.
        QTest::newRow("signed product") << "7c1a:+079-03142000" << "";
        QTest::newRow("blank in product") << "7c1a: 079-03142000" << "";
        QTest::newRow("no '-'") << "7c1a:4079" << "7c1a:4079";
        // Without the '-' the location becomes part of the product, which is then twelve
        // characters long and is refused for its length.
        QTest::newRow("no '-', location run on") << "7c1a:407903142000" << "";
        // There is no colon, so parsing leaves both ids empty and the check has nothing to accept.
        QTest::newRow("logical device id") << "03142000" << "";
        QTest::newRow("empty vendor") << ":4079-03142000" << "";
        QTest::newRow("empty") << "" << "";
    }

    void checkedVidPids()
    {
        QFETCH(QString, id);
        QFETCH(QString, checked);
        QCOMPARE(DeviceId(id).checkedVidPid(), checked);
    }

private:
    std::unique_ptr<emu::Machine> m_machine;
    emu::PluggedDevice m_camera;
};

// The class is declared in a source file, so the moc output included below must stay: it supplies
// the meta-object through which Qt Test finds the slots.
NORVA_TEST_GUILESS_MAIN(TestSysfs)
#include "tst_sysfs.moc"
