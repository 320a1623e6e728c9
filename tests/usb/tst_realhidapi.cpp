// The real HID library as the program links it: hidapi enumerates (this
// machine has no HID devices of ours, so the list is empty), and the program's
// own node code opens, reads and writes.
#include "usb/hidcontroller.h"
#include "usb/hidlibrary.h"
#include "usb/os/linux/hidrawnode.h"

#include <QtTest>

#include <unistd.h>

#include <array>

class TestRealHidapi : public QObject
{
    Q_OBJECT

private slots:
    void initialisesAndEnumerates()
    {
        usb::hid::Controller controller;
        controller.enumerate();
        QVERIFY(controller.getUsagePages(QStringLiteral("/dev/hidraw-none")).isEmpty());
        QVERIFY(controller.open(QStringLiteral("/dev/hidraw-none")).isEmpty());
    }

    // A node that opens but does not answer the report descriptor's size, as
    // a hidraw node does whose device has just gone. hidapi 0.13.1 writes into
    // the handle it has just freed on this path; the program's open refuses
    // it and goes on.
    void refusesWhatIsNoHidrawNode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("opens, no descriptor size") << QStringLiteral("/dev/null");
        QTest::newRow("missing") << QStringLiteral("/dev/hidraw-none");
    }

    void refusesWhatIsNoHidrawNode()
    {
        QFETCH(QString, path);
        usb::hid::library::Handle handle(path);
        QVERIFY(!handle.isOpen());
        const uint8_t report[] = {0x01, 0x02};
        QCOMPARE(handle.write(report, sizeof report), -1);
        uint8_t buffer[4];
        QCOMPARE(handle.read(buffer, sizeof buffer, 0), -1);
    }

    // Reads and writes on a pipe, which polls as a hidraw node does: readable
    // with a report, a hang-up once its other end has gone.
    void readsAndWritesANode()
    {
        namespace node = usb::hid::node;
        std::array<int, 2> ends{};
        QCOMPARE(::pipe(ends.data()), 0);
        const int reading = ends[0];
        int writing = ends[1];

        uint8_t buffer[8] = {};
        QCOMPARE(node::read(reading, buffer, sizeof buffer, 20), 0); // nothing came in time

        const uint8_t report[] = {0x05, 0xAA, 0x55};
        QCOMPARE(node::write(writing, report, sizeof report), 3);
        QCOMPARE(node::read(reading, buffer, sizeof buffer, -1), 3);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), 3), QByteArray::fromHex("05aa55"));

        node::close(writing);
        writing = node::kNone;
        QCOMPARE(node::read(reading, buffer, sizeof buffer, 1000), -1); // gone
        node::close(reading);

        QCOMPARE(node::write(node::kNone, report, sizeof report), -1);
        QCOMPARE(node::read(node::kNone, buffer, sizeof buffer, 0), -1);
    }
};

QTEST_GUILESS_MAIN(TestRealHidapi)
#include "tst_realhidapi.moc"
