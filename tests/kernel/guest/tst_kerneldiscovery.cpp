// Device discovery on the real kernel: the device library, linked with the
// real HID code (hidraw) and libusb, finds the devices the device server plugs
// into the virtual machine through usbcore, sysfs, udev and libusb's hot-plug
// events, with what the kernel's sysfs says of them.
#include "lab.h"

#include "norvamd/devicecontroller.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kFoundMs = 30000;

// The logical device whose details name `deviceId` as its own or its attached member's.
QString logicalIdOf(DeviceController& controller, const QString& deviceId)
{
    for (const QString& id : controller.getDeviceList()) {
        const QVariantMap details = controller.getVolatileDetails(id);
        if (details.value(QStringLiteral("id")).toString() == deviceId
            || details.value(QStringLiteral("attached_id")).toString() == deviceId)
            return id;
    }
    return {};
}

QString deviceIdOf(const lab::SysfsDevice& device)
{
    return QStringLiteral("%1:%2-%3").arg(device.vendorId, device.productId, lab::locationIdOf(device));
}

bool nodesReady(const QString& port, int hidrawCount)
{
    const std::optional<lab::SysfsDevice> device = lab::deviceAt(port);
    return device && lab::hidrawNodes(*device).size() == hidrawCount;
}

} // namespace

class KernelDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        lab::serialiseTestLog();
        // Present before the program starts: a camera, a camera in its boot loader (no serial), and a bar whose
        // audio and camera parts sit behind a hub that has a serial of its own.
        lab::Server& server = lab::Server::instance();
        QVERIFY(server.command(QStringLiteral("ping")));
        server.plugCamera(QStringLiteral("c1"), QStringLiteral("1"));
        server.plugRecovery(QStringLiteral("r1"), QStringLiteral("2"));
        server.plugBar(QStringLiteral("b1"), QStringLiteral("9"));
        QVERIFY(lab::waitFor([] {
            return nodesReady(QStringLiteral("1"), 2) && nodesReady(QStringLiteral("2"), 1)
                   && nodesReady(QStringLiteral("9.1"), 3) && nodesReady(QStringLiteral("9.2"), 2);
        }));
        m_controller = std::make_unique<DeviceController>();
        m_controller->enumerateDevices();
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        lab::Server::instance().unplug({QStringLiteral("c1"), QStringLiteral("r1"), QStringLiteral("b1")});
    }

    // Every device present at the start is found with the kernel's ids, serial, speed and location.
    void presentAtStart_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("serial"); // as the details carry it
        QTest::addColumn<bool>("recovery");
        QTest::newRow("camera") << "1" << "KT280A1" << false;
        // The kernel gives the boot loader no serial attribute; its root hub's serial is the controller's
        // PCI address, and must not take its place.
        QTest::newRow("camera in its boot loader") << "2" << "" << true;
        // Behind the machine's hub, which has a serial of its own.
        QTest::newRow("bar's audio part behind a hub") << "9.1" << "QTX28B1" << false;
    }

    void presentAtStart()
    {
        QFETCH(QString, port);
        QFETCH(QString, serial);
        QFETCH(bool, recovery);
        const std::optional<lab::SysfsDevice> kernel = lab::deviceAt(port);
        QVERIFY(kernel);
        QCOMPARE(kernel->serial, serial);
        const QString deviceId = deviceIdOf(*kernel);
        QVERIFY2(lab::waitFor([&] { return !logicalIdOf(*m_controller, deviceId).isEmpty(); }, kFoundMs),
                 qPrintable(deviceId));
        const QString id = logicalIdOf(*m_controller, deviceId);
        QCOMPARE(id, lab::locationIdOf(*kernel));
        const QVariantMap details = m_controller->getVolatileDetails(id);
        QCOMPARE(details.value(QStringLiteral("id")).toString(), deviceId);
        QCOMPARE(details.value(QStringLiteral("serial_number")).toString(), serial);
        QCOMPARE(m_controller->getSerialNumber(id), serial.toLower()); // the registry keeps it in lower case
        QCOMPARE(details.value(QStringLiteral("is_recovery")).toBool(), recovery);
        // USB 2 (1) for every speed below 5000 Mb/s.
        QCOMPARE(details.value(QStringLiteral("usb_speed")).toInt(), kernel->speed.toInt() >= 5000 ? 0 : 1);
    }

    // The bar's camera part and audio part, behind one hub, make one device.
    void barPartsPairedThroughTheirHub()
    {
        const std::optional<lab::SysfsDevice> audio = lab::deviceAt(QStringLiteral("9.1"));
        const std::optional<lab::SysfsDevice> camera = lab::deviceAt(QStringLiteral("9.2"));
        QVERIFY(audio && camera);
        QVERIFY(lab::waitFor(
            [&] {
                const QString id = logicalIdOf(*m_controller, deviceIdOf(*audio));
                return !id.isEmpty() && id == logicalIdOf(*m_controller, deviceIdOf(*camera));
            },
            kFoundMs));
        const QString id = logicalIdOf(*m_controller, deviceIdOf(*audio));
        const QStringList caps = m_controller->getVolatileDetails(id).value(QStringLiteral("caps")).toStringList();
        QVERIFY2(caps.contains(QStringLiteral("uac")) && caps.contains(QStringLiteral("uvc")), qPrintable(caps.join(',')));
        QCOMPARE(m_controller->getDeviceType(id), nmd::DeviceType::Bar);
    }

    // A camera plugged while the program runs is found, and goes when unplugged; the times are measured.
    void pluggedLaterAndUnplugged()
    {
        QSignalSpy added(m_controller.get(), &DeviceController::deviceAdded);
        QSignalSpy removed(m_controller.get(), &DeviceController::deviceRemoved);
        QElapsedTimer timer;
        timer.start();
        lab::Server::instance().plugCamera(QStringLiteral("c2"), QStringLiteral("3"), QStringLiteral("KT280B7"));
        const lab::Unplugged unplug({QStringLiteral("c2")});
        QVERIFY(lab::waitFor([&] { return !added.isEmpty(); }, kFoundMs));
        lab::measure(QStringLiteral("plug-to-listed-ms"), QString::number(timer.elapsed()));
        const std::optional<lab::SysfsDevice> kernel = lab::deviceAt(QStringLiteral("3"));
        QVERIFY(kernel);
        QCOMPARE(added.first().at(0).toString(), lab::locationIdOf(*kernel));
        QCOMPARE(m_controller->getSerialNumber(lab::locationIdOf(*kernel)), QStringLiteral("kt280b7"));

        timer.restart();
        lab::Server::instance().unplug({QStringLiteral("c2")});
        QVERIFY(lab::waitFor([&] { return !removed.isEmpty(); }, kFoundMs));
        lab::measure(QStringLiteral("unplug-to-removed-ms"), QString::number(timer.elapsed()));
        QCOMPARE(removed.first().at(0).toString(), lab::locationIdOf(*kernel));
        QVERIFY(!m_controller->getDeviceList().contains(lab::locationIdOf(*kernel)));
    }

    // A camera that leaves and comes back at another port is found there, under its new location.
    void replugAtAnotherPort()
    {
        lab::Server& server = lab::Server::instance();
        server.plugCamera(QStringLiteral("c3"), QStringLiteral("4"), QStringLiteral("KT280C3"));
        const lab::Unplugged unplug({QStringLiteral("c3")});
        QVERIFY(lab::waitFor([&] { return m_controller->getDeviceList().contains(QStringLiteral("01400000")); },
                             kFoundMs));
        QVERIFY(server.command(QStringLiteral("move c3 5")));
        QVERIFY(lab::waitFor(
            [&] {
                const QStringList list = m_controller->getDeviceList();
                return !list.contains(QStringLiteral("01400000")) && list.contains(QStringLiteral("01500000"));
            },
            kFoundMs));
        QCOMPARE(m_controller->getSerialNumber(QStringLiteral("01500000")), QStringLiteral("kt280c3"));
        server.unplug({QStringLiteral("c3")});
        QVERIFY(lab::waitFor([&] { return !m_controller->getDeviceList().contains(QStringLiteral("01500000")); },
                             kFoundMs));
    }

private:
    std::unique_ptr<DeviceController> m_controller;
};

QTEST_GUILESS_MAIN(KernelDiscovery)
#include "tst_kerneldiscovery.moc"
