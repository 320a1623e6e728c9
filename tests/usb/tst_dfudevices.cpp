// The devices a DFU update deals with, read from an emulated sysfs tree: the device at a USB location and port, the
// hidraw nodes of its HID interfaces, and devices in DFU mode known by their DFU interface in DFU mode (class FE,
// subclass 01, protocol 02), whatever their ids.
#include "machine.h"
#include "testmain.h"
#include "usb/locationid.h"
#include "usb/os/linux/dfudevices.h"

#include <QTest>

using namespace usb;

namespace {

// A device with one DFU interface of protocol `protocol` (1: run-time, beside the device's own function; 2: DFU mode).
emu::UsbDeviceSpec dfuSpec(ushort productId, const QString& devpath, int protocol)
{
    emu::UsbDeviceSpec spec;
    spec.vendorId = 0x7c1a;
    spec.productId = productId;
    spec.devpath = devpath;
    spec.product = QStringLiteral("USB download gadget");
    emu::UsbInterfaceSpec dfu;
    dfu.interfaceClass = 0xFE;
    dfu.interfaceSubClass = 0x01;
    dfu.interfaceProtocol = protocol;
    spec.interfaces = {dfu};
    return spec;
}

} // namespace

class TestDfuDevices : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_machine = std::make_unique<emu::Machine>(); }
    void cleanup() { m_machine.reset(); }

    // A location names one port, however deep or wide: a port above 15 gets a hashed location id.
    void portsByLocation_data()
    {
        QTest::addColumn<QString>("devpath");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("port");
        QTest::newRow("root port") << "2" << "01200000" << "1-2";
        QTest::newRow("behind a hub") << "2.1.3" << "01213000" << "1-2.1.3";
        QTest::newRow("port 16") << "16" << locationIdString(locationId(1, QStringLiteral("16"))) << "1-16";
    }

    void portsByLocation()
    {
        QFETCH(QString, devpath);
        QFETCH(QString, location);
        QFETCH(QString, port);
        const QString root = m_machine->sysfsRoot();
        m_machine->plug(emu::cameraSpec(0x7c1a, 0x407b, QStringLiteral("3")));
        QCOMPARE(os::portAtLocation(root, location), QString());
        const emu::PluggedDevice device = m_machine->plug(emu::cameraSpec(0x7c1a, 0x4074, devpath));
        QCOMPARE(os::portAtLocation(root, location), port);

        const os::PortDevice atPort = os::deviceAtPort(root, port);
        QCOMPARE(atPort.presence, sysfs::Presence::Present);
        QCOMPARE(atPort.folder, device.folder);
        QCOMPARE(atPort.vendorId, 0x7c1a);
        QCOMPARE(atPort.productId, 0x4074);
        QVERIFY(!atPort.inDfuMode);
        // Its own nodes, not the other camera's.
        QStringList nodes;
        for (const std::shared_ptr<emu::HidInterface>& hid : device.hid)
            nodes.append(hid->path());
        QCOMPARE(os::hidrawNodes(device.folder), nodes);

        m_machine->unplug(device);
        QCOMPARE(os::deviceAtPort(root, port).presence, sysfs::Presence::Absent);
        m_machine->sysfs().setDeviceListReadable(false);
        QCOMPARE(os::deviceAtPort(root, port).presence, sysfs::Presence::Unknown);
        QCOMPARE(os::portAtLocation(root, location), QString());
        m_machine->sysfs().setDeviceListReadable(true);
    }

    // In DFU mode by its interface: a run-time DFU interface is not DFU mode, and the ids alone say nothing.
    void devicesInDfuMode()
    {
        const QString root = m_machine->sysfsRoot();
        m_machine->plug(dfuSpec(0x4061, QStringLiteral("4"), 1));                          // run-time interface
        m_machine->plug(emu::cameraSpec(0x7c1a, 0x4061, QStringLiteral("3")));             // the ids, no DFU
        const emu::PluggedDevice bootloader = m_machine->plug(dfuSpec(0x4061, QStringLiteral("2.1"), 2));
        m_machine->plug(dfuSpec(0x4062, QStringLiteral("5"), 2));                          // other ids

        QVERIFY(os::isInDfuMode(bootloader.folder));
        QVERIFY(os::deviceAtPort(root, QStringLiteral("1-2.1")).inDfuMode);
        QVERIFY(!os::deviceAtPort(root, QStringLiteral("1-4")).inDfuMode);
        QVERIFY(!os::deviceAtPort(root, QStringLiteral("1-3")).inDfuMode);

        const QList<os::DfuDevice> found = os::devicesInDfuMode(root, 0x7c1a, 0x4061);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().port, QStringLiteral("1-2.1"));
        QCOMPARE(found.first().location, QStringLiteral("01210000"));
        QCOMPARE(found.first().deviceId, QStringLiteral("7c1a:4061-01210000"));
        QCOMPARE(found.first().product, QStringLiteral("USB download gadget"));
        QCOMPARE(found.first().serialNumber, QString());
    }

private:
    std::unique_ptr<emu::Machine> m_machine;
};

NORVA_TEST_GUILESS_MAIN(TestDfuDevices)
#include "tst_dfudevices.moc"
