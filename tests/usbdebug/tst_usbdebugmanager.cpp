// The USB debug manager over an emulated machine: what a refresh rebuilds and announces, the rows it hands out, and
// the paired-device lookup through the device controller.
#include "testmain.h"
#include "usbtestmachine.h"

#include "norvamd/devicecontroller.h"
#include "norvamd/usbtreemodel.h"
#include "usbdebug/usbdebugmanager.h"

#include <QAbstractItemModel>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A controller with fixed logical devices, as the registry would hold them.
class FixedController : public DeviceController
{
public:
    explicit FixedController(QMap<QString, QVariantMap> devices)
        : DeviceController(NoDeviceLibrary{})
        , m_devices(std::move(devices))
    {
    }
    QStringList getDeviceList() override { return m_devices.keys(); }
    QVariantMap getVolatileDetails(const QString& id) override { return m_devices.value(id); }

private:
    QMap<QString, QVariantMap> m_devices;
};

QStringList deviceIds(const QVariantList& rows)
{
    QStringList ids;
    for (const QVariant& row : rows)
        ids.append(row.toMap().value(QStringLiteral("deviceId")).toString());
    return ids;
}

// The device rows under the model's bus node.
int modelDeviceCount(QAbstractItemModel* model)
{
    int count = 0;
    QList<QModelIndex> pending{QModelIndex()};
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeFirst();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (index.data(USBTreeModel::NodeTypeRole).toInt() == 2)
                ++count;
            pending.append(index);
        }
    }
    return count;
}

} // namespace

class TestUsbDebugManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("Diagnostics.USB=false\nUSB.Enumeration=false\nSystem.USB=false"));
        m_machine = std::make_unique<UsbTestMachine>();
    }
    void cleanupTestCase() { m_machine.reset(); }
    void refreshRebuildsOnce();
    void rowsByDeviceId();
    void pairedThroughController_data();
    void pairedThroughController();
    void controllerGone();

private:
    // For the tests that do not change the machine.
    std::unique_ptr<UsbTestMachine> m_machine;
};

// One refresh: one announcement, the count and the tree model from that build, a device plugged since included.
void TestUsbDebugManager::refreshRebuildsOnce()
{
    UsbTestMachine machine;
    USBDebugManager manager(machine.lookup(), nullptr, machine.enumeration());
    QObject* const model = manager.treeModel();
    QCOMPARE(manager.deviceCount(), 0);
    QSignalSpy changed(&manager, &USBDebugManager::deviceTreeChanged);

    manager.refreshDevices();
    QCOMPARE(changed.count(), 1);
    // Root hub, two hubs, bar audio and camera, the drive, the camera, the device with hostile strings.
    QCOMPARE(manager.deviceCount(), 8);
    QCOMPARE(manager.getDeviceList().size(), 8);
    QCOMPARE(modelDeviceCount(qobject_cast<QAbstractItemModel*>(model)), 8);

    machine.plugLateDevice();
    manager.refreshDevices();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(manager.deviceCount(), 9);
    QCOMPARE(modelDeviceCount(qobject_cast<QAbstractItemModel*>(model)), 9);
    QCOMPARE(manager.treeModel(), model);

    machine.unplugLateDevice();
    manager.refreshDevices();
    QCOMPARE(changed.count(), 3);
    QCOMPARE(manager.deviceCount(), 8);
}

// The rows of the last build by id; the raw data is the same row; an unknown id gives an empty map.
void TestUsbDebugManager::rowsByDeviceId()
{
    UsbTestMachine& machine = *m_machine;
    USBDebugManager manager(machine.lookup(), nullptr, machine.enumeration());
    manager.refreshDevices();
    const QStringList ids = deviceIds(manager.getDeviceList());
    QVERIFY(ids.contains(machine.barCameraId()));
    for (const QString& id : ids) {
        const QVariantMap row = manager.getDeviceDetails(id);
        QCOMPARE(row.value(QStringLiteral("deviceId")).toString(), id);
        QCOMPARE(manager.getRawData(id), row);
    }
    const QVariantMap camera = manager.getDeviceDetails(machine.barCameraId());
    QCOMPARE(camera.value(QStringLiteral("productName")).toString(), QStringLiteral("Norva Bar Camera"));
    QCOMPARE(camera.value(QStringLiteral("locationId")).toString(), machine.barCameraLocation());
    QCOMPARE(camera.value(QStringLiteral("indentLevel")).toInt(), 2);
    QVERIFY(manager.getDeviceDetails(QStringLiteral("7c1a:4074-0xffffffff")).isEmpty());
}

// The lookup over the controller's logical devices: the other member of the device with a member at the location.
void TestUsbDebugManager::pairedThroughController_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("paired");

    QTest::newRow("bar audio") << "0x01110000" << "0x01120000";
    QTest::newRow("bar camera, digits alone") << "1120000" << "0x01110000";
    QTest::newRow("upper-case prefix") << "0X01120000" << "0x01110000";
    QTest::newRow("standalone camera") << "0x01200000" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("0x alone") << "0x" << "";
}

void TestUsbDebugManager::pairedThroughController()
{
    QFETCH(QString, location);
    QFETCH(QString, paired);

    FixedController controller({{QStringLiteral("01110000"),
                                 {{QStringLiteral("id"), QStringLiteral("7c1a:406a-01110000")},
                                  {QStringLiteral("attached_id"), QStringLiteral("7c1a:4074-01120000")}}},
                                {QStringLiteral("01200000"), {{QStringLiteral("id"), QStringLiteral("7c1a:407b-01200000")}}}});
    USBDebugManager manager(&controller, nullptr, m_machine->enumeration());
    QCOMPARE(manager.getPairedDeviceLocationId(location), paired);
}

// Without a controller, or once it is gone, nothing is paired.
void TestUsbDebugManager::controllerGone()
{
    USBDebugManager without(static_cast<DeviceController*>(nullptr), nullptr, m_machine->enumeration());
    QCOMPARE(without.getPairedDeviceLocationId(QStringLiteral("0x01110000")), QString());

    auto* controller = new FixedController(
        {{QStringLiteral("01110000"), {{QStringLiteral("id"), QStringLiteral("7c1a:406a-01110000")},
                                       {QStringLiteral("attached_id"), QStringLiteral("7c1a:4074-01120000")}}}});
    USBDebugManager manager(controller, nullptr, m_machine->enumeration());
    QCOMPARE(manager.getPairedDeviceLocationId(QStringLiteral("0x01110000")), QStringLiteral("0x01120000"));
    delete controller;
    QCOMPARE(manager.getPairedDeviceLocationId(QStringLiteral("0x01110000")), QString());
}

NORVA_TEST_GUILESS_MAIN(TestUsbDebugManager)
#include "tst_usbdebugmanager.moc"
