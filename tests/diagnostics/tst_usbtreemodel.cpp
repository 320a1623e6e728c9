// The item model of the USB diagnostics over the rows of a tree build: its
// shape, indexes and parents, and what each role answers.
#include "diagnosticsfixtures.h"
#include "norvamd/usbdiagnosticsservice.h"
#include "norvamd/usbtreemodel.h"
#include "testmain.h"

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

// The rows take the real path: an emulated machine is enumerated, USBDiagnosticsService turns the
// devices into variant maps, and updateDevices() hands these to the model. The model has three
// levels: one bus node, the devices as its direct children, and the interfaces of each device
// below that. oddRows() skips this path and passes handwritten rows.
class TestUsbTreeModel : public QObject
{
    Q_OBJECT

private:
    // The rows of a machine with a root hub and the maker's camera on its port 1.
    static QVariantList cameraRows()
    {
        emu::Machine machine;
        machine.plug(emu::cameraSpec(0x7c1a, 0x4074, "1"));
        // A named variable, because the diagnostics service receives a pointer to it and needs it
        // alive during the call. The returned rows are used after the machine and both services
        // are gone.
        USBEnumerationService enumeration(machine.sysfsRoot());
        return USBDiagnosticsService(&enumeration).getUSBDeviceTree();
    }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(LoggingRules::quiet()); }

    void shapeIndexesAndParents()
    {
        USBTreeModel model;
        // Attached while the model is still empty, so it also checks the model's consistency
        // through the later resets and reports violations as test failures.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.data(QModelIndex(), USBTreeModel::DisplayRole), QVariant());

        // Counts resets: each updateDevices() and the clear() must cause exactly one, which gives
        // the 3 at the end. Indexes taken before a reset must not be used after it.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.updateDevices(cameraRows());
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 1);

        const QModelIndex bus = model.index(0, 0);
        QCOMPARE(model.parent(bus), QModelIndex());
        QCOMPARE(model.rowCount(bus), 2);
        // The camera is row 1, since the tree rows put the root hub first, unlike the
        // enumeration's walk order. Both are siblings under the bus node, although the camera is
        // plugged into the hub.
        const QModelIndex camera = model.index(1, 0, bus);
        QCOMPARE(model.parent(camera), bus);
        QCOMPARE(model.rowCount(model.index(0, 0, bus)), 0); // the root hub: no interface of a known type
        QCOMPARE(model.rowCount(camera), 2);
        const QModelIndex hid = model.index(1, 0, camera);
        QCOMPARE(model.parent(hid), camera);
        QCOMPARE(model.rowCount(hid), 0);

        // A column or row outside the range gives an invalid index, also at the top level, where
        // the bus is the only row.
        QVERIFY(!model.index(0, 1, bus).isValid());
        QVERIFY(!model.index(2, 0, bus).isValid());
        QVERIFY(!model.index(1, 0).isValid());

        // An empty update keeps the bus node without children, whereas clear() removes that node
        // too.
        model.updateDevices({});
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        model.clear();
        QCOMPARE(resets.size(), 3);
        QCOMPARE(model.rowCount(), 0);
    }

    // Nodes addressed as "bus", "device N" or "interface N M".
    void roles_data()
    {
        QTest::addColumn<QString>("node");
        // Roles are written as numbers, so renumbering the enum fails these rows. 0 is
        // Qt::DisplayRole and 257 is Qt::UserRole + 1.
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");

        // Stands for a role the node does not answer, which differs from an empty answer: the bus
        // has an empty text as device id but no vid at all.
        const QVariant invalid;
        QTest::newRow("bus display") << "bus" << 0 << QVariant("USB Bus");
        // The node types are 1 for the bus, 2 for a device and 3 for an interface.
        QTest::newRow("bus type") << "bus" << 1 << QVariant(1);
        QTest::newRow("bus device id") << "bus" << 257 << QVariant(QString());
        QTest::newRow("bus vid") << "bus" << 2 << invalid;
        QTest::newRow("bus raw data") << "bus" << 8 << QVariant(QVariantMap());
        QTest::newRow("device display") << "device 1" << 0 << QVariant("Emulated Camera (7c1a:4074) @ 0x01100000");
        QTest::newRow("device type") << "device 1" << 1 << QVariant(2);
        QTest::newRow("device id") << "device 1" << 257 << QVariant("7c1a:4074-0x01100000");
        QTest::newRow("vid") << "device 1" << 2 << QVariant("7c1a");
        QTest::newRow("pid") << "device 1" << 3 << QVariant("4074");
        QTest::newRow("location") << "device 1" << 4 << QVariant("0x01100000");
        QTest::newRow("serial") << "device 1" << 5 << QVariant("CAM0001");
        // The state role has a name in roleNames(), but the rows of a tree build give it no value.
        QTest::newRow("state") << "device 1" << 6 << invalid;
        QTest::newRow("capabilities") << "device 1" << 7 << QVariant(QStringList{"UVC", "HID"});
        QTest::newRow("role 9") << "device 1" << 9 << invalid;
        QTest::newRow("role 256") << "device 1" << 256 << invalid;
        QTest::newRow("root hub display") << "device 0" << 0 << QVariant("xHCI Host Controller (1d6b:0002) @ 0x01000000");
        QTest::newRow("interface display") << "interface 1 0" << 0 << QVariant("UVC Interface (USB Video Class)");
        QTest::newRow("interface type") << "interface 1 1" << 1 << QVariant(3);
        QTest::newRow("interface device id") << "interface 1 1" << 257 << QVariant(QString());
        QTest::newRow("interface raw data") << "interface 1 1" << 8 << QVariant(QVariantMap{{"type", "HID"}});
    }

    void roles()
    {
        QFETCH(QString, node);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        USBTreeModel model;
        model.updateDevices(cameraRows());
        const QStringList address = node.split(' ');
        // Starts at the bus and goes one level down for each number: "interface 1 0" is device row
        // 1, then interface row 0. The first word only helps the reader.
        QModelIndex index = model.index(0, 0);
        if (address.size() > 1)
            index = model.index(address.at(1).toInt(), 0, index);
        if (address.size() > 2)
            index = model.index(address.at(2).toInt(), 0, index);
        QVERIFY(index.isValid());
        QCOMPARE(model.data(index, role), expected);
    }

    void roleNames()
    {
        // The whole table is compared, so an additional name, such as one of Qt's default roles,
        // fails the test as well.
        const QHash<int, QByteArray> expected{{257, "deviceId"}, {0, "display"}, {1, "nodeType"}, {2, "vid"},
                                              {3, "pid"},        {4, "location"}, {5, "serial"},  {6, "state"},
                                              {7, "capabilities"}, {8, "rawData"}};
        QCOMPARE(USBTreeModel().roleNames(), expected);
    }

    // Rows that are not what a tree build gives still make nodes.
    void oddRows()
    {
        USBTreeModel model;
        // The first row has interfaces but no names or ids, the second is no map at all, and the
        // third has a number as vendor id and percent signs in its texts.
        model.updateDevices({QVariantMap{{"interfaces", QStringList{"hid", "Foo", ""}}}, QVariant("not a row"),
                             QVariantMap{{"productName", "Cam %1"}, {"vendorId", 31770}, {"productId", "%2"}}});
        const QModelIndex bus = model.index(0, 0);
        QCOMPARE(model.rowCount(bus), 3);
        const QModelIndex bare = model.index(0, 0, bus);
        // Without ids the parentheses hold only the colon, and without a location the "@" part is
        // left out.
        QCOMPARE(model.data(bare).toString(), QString("Unknown Device (:)"));
        // The type is recognised regardless of case and shown in capitals; an unknown type such as
        // "Foo" keeps its spelling and gets no description.
        QCOMPARE(model.data(model.index(0, 0, bare)).toString(), QString("HID Interface (Human Interface Device)"));
        QCOMPARE(model.data(model.index(1, 0, bare)).toString(), QString("Foo Interface"));
        QCOMPARE(model.data(model.index(2, 0, bare)).toString(), QString(" Interface"));
        QCOMPARE(model.data(model.index(1, 0, bus)).toString(), QString("Unknown Device (:)"));
        const QModelIndex numbers = model.index(2, 0, bus);
        // Percent signs in device texts must survive: chained arg() calls would take the "%1" and
        // "%2" for markers. The numeric vendor id is shown in decimal, 31770 and not 7c1a.
        QCOMPARE(model.data(numbers).toString(), QString("Cam %1 (31770:%2)"));
        // The role returns the value as the row held it, here still an int and not a text.
        QCOMPARE(model.data(numbers, USBTreeModel::VidRole), QVariant(31770));
    }
};

NORVA_TEST_GUILESS_MAIN(TestUsbTreeModel)
#include "tst_usbtreemodel.moc"
