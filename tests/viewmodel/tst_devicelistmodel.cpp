// The device list: rows from the controller's signals, roles answered from the controller, and the selector's row
// once rows come and go.
#include "testmain.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodeldoubles.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// Drives a DeviceListModel with signals emitted by hand on a RecordingController, and checks the
// rows, the role data and the row the selector should take. The model handles the signals only
// once the event loop runs, so the cases emit first and then wait with QTRY_COMPARE before they
// read rows. Names and serial numbers come from the controller's `details` and `serials`, looked
// up by the device's id.
class TestDeviceListModel : public QObject
{
    Q_OBJECT

private slots:
    void rowsFollowTheControllerQueued()
    {
        RecordingController controller;
        DeviceListModel model(&controller);
        // Checks the model's consistency at every change it signals and reports a violation as a
        // failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        emit controller.deviceAdded(QStringLiteral("a"));
        QCOMPARE(model.rowCount(), 0); // queued
        emit controller.deviceAdded(QStringLiteral("b"));
        // An id that is already listed gets another row; the model does not merge duplicates.
        emit controller.deviceAdded(QStringLiteral("a"));
        QTRY_COMPARE(model.rowCount(), 3);

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // One removal takes only the first matching row: a, b, a becomes b, a. The unknown id "x"
        // removes nothing, hence a single rowsRemoved.
        emit controller.deviceRemoved(QStringLiteral("a"), QStringLiteral("A"));
        emit controller.deviceRemoved(QStringLiteral("x"), QStringLiteral("X"));
        QTRY_COMPARE(model.rowCount(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model.data(model.index(0, 0), DeviceList::HardwareId).toString(), QStringLiteral("b"));
        QCOMPARE(model.data(model.index(1, 0), DeviceList::HardwareId).toString(), QStringLiteral("a"));
        // The list is flat, so a row has no rows under it.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        emit controller.deviceDetailsChanged(QStringLiteral("a"));
        emit controller.deviceDetailsChanged(QStringLiteral("x"));
        QTRY_COMPARE(changed.count(), 1);
        // "a" now stands in row 1, after the removal above. The unknown "x" must not cause a
        // dataChanged of its own.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    }

    void roles()
    {
        RecordingController controller;
        controller.details.insert(QStringLiteral("a"), {{QStringLiteral("name"), QStringLiteral("Kato 280")}});
        controller.serials.insert(QStringLiteral("a"), QStringLiteral("KT280A1"));
        DeviceListModel model(&controller);
        emit controller.deviceAdded(QStringLiteral("a"));
        emit controller.deviceAdded(QStringLiteral("asleep"));
        QTRY_COMPARE(model.rowCount(), 2);

        const QModelIndex first = model.index(0, 0);
        QCOMPARE(model.data(first, DeviceList::FriendlyName), QVariant(QStringLiteral("Kato 280")));
        QCOMPARE(model.data(first, DeviceList::SerialNumber), QVariant(QStringLiteral("KT280A1")));
        // DummyRole, the standard display role and the value just past SerialNumber all get an
        // invalid QVariant.
        for (int role : {int(DeviceList::DummyRole), int(Qt::DisplayRole), int(DeviceList::SerialNumber) + 1})
            QVERIFY(!model.data(first, role).isValid());
        // Details withheld (sleep, an upgrade): no name, the id still there.
        const QModelIndex second = model.index(1, 0);
        QVERIFY(!model.data(second, DeviceList::FriendlyName).isValid());
        QCOMPARE(model.data(second, DeviceList::HardwareId), QVariant(QStringLiteral("asleep")));
        // With two rows, index(2, 0) is an invalid index, and data() must answer it with an
        // invalid value.
        QVERIFY(!model.data(model.index(2, 0), DeviceList::HardwareId).isValid());

        const QHash<int, QByteArray> names = model.roleNames();
        // Three names for three roles: DummyRole is not offered to views.
        QCOMPARE(names.size(), 3);
        QCOMPARE(names.value(DeviceList::HardwareId), QByteArray("HardwareId"));
        QCOMPARE(names.value(DeviceList::FriendlyName), QByteArray("FriendlyName"));
        QCOMPARE(names.value(DeviceList::SerialNumber), QByteArray("SerialNumber"));
    }

    // The selector keeps the device the user picked, wherever its row went; only when it is gone does the row
    // decide.
    void selectionAfterRemoval_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<int>("selectedRow");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<QString>("expectedId");

        // The list is a, b, c with b selected in row 1. Removing a moves b to row 0, and the
        // selection follows it.
        QTest::newRow("above the selected row") << "a" << 1 << 0 << "b";
        // The selected device is gone, so its row number stays: row 1 now holds c.
        QTest::newRow("the selected row") << "b" << 1 << 1 << "c";
        QTest::newRow("below the selected row") << "c" << 1 << 1 << "b";
        // Row 2 no longer exists in a list of two, so the selection falls back to the last row, 1.
        QTest::newRow("the selected last row") << "c" << 2 << 1 << "b";
        // With no earlier selection (-1), the first row is taken.
        QTest::newRow("nothing selected yet") << "c" << -1 << 0 << "a";
    }

    void selectionAfterRemoval()
    {
        QFETCH(QString, removed);
        QFETCH(int, selectedRow);
        QFETCH(int, expectedRow);
        QFETCH(QString, expectedId);

        RecordingController controller;
        DeviceListModel model(&controller);
        for (const char* id : {"a", "b", "c"})
            emit controller.deviceAdded(QLatin1String(id));
        QTRY_COMPARE(model.rowCount(), 3);
        // The id has to be read before the removal, since the same row may hold another device
        // afterwards.
        const QString selectedId =
            selectedRow < 0 ? QString() : model.data(model.index(selectedRow, 0), DeviceList::HardwareId).toString();

        emit controller.deviceRemoved(removed, QString());
        QTRY_COMPARE(model.rowCount(), 2);
        // Takes the row and id from before the change and answers with a row of the list as it is
        // now.
        const int row = model.selectionRowAfterChange(selectedRow, selectedId);
        QCOMPARE(row, expectedRow);
        QCOMPARE(model.data(model.index(row, 0), DeviceList::HardwareId).toString(), expectedId);
    }

    void selectionOfAnEmptyListAndOfANewDevice()
    {
        RecordingController controller;
        DeviceListModel model(&controller);
        // An empty list has no row to select, whatever was selected before.
        QCOMPARE(model.selectionRowAfterChange(0, QStringLiteral("a")), -1);
        emit controller.deviceAdded(QStringLiteral("a"));
        emit controller.deviceAdded(QStringLiteral("b"));
        QTRY_COMPARE(model.rowCount(), 2);
        QCOMPARE(model.selectionRowAfterChange(-1, QString()), 0);
        // The id wins over the row: row 0 holds "a", but "b" was selected and is found in row 1.
        QCOMPARE(model.selectionRowAfterChange(0, QStringLiteral("b")), 1);
        QCOMPARE(model.rowOf(QStringLiteral("b")), 1);
        // Ids are compared with their case, and an id that is not listed gives -1.
        QCOMPARE(model.rowOf(QStringLiteral("B")), -1);
    }
};

NORVA_TEST_MAIN(TestDeviceListModel)
#include "tst_devicelistmodel.moc"
