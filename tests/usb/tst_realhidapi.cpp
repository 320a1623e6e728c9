// The real HID library as the program links it: hidapi enumerates (this
// machine has no HID devices of ours, so the list is empty), and the program's
// own node code opens, reads and writes.
#include "testmain.h"
#include "usb/hidcontroller.h"
#include "usb/hidlibrary.h"
#include "usb/os/linux/hidrawnode.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <array>
#include <tuple>

namespace {

using Listed = std::tuple<QString, ushort, ushort, ushort, ushort>;

// A sysfs tree with hidraw nodes as the kernel lays them out: the class link,
// the node's uevent, and the HID device above it with its uevent and report
// descriptor. An empty text leaves that file out.
class HidrawTree
{
public:
    QString root() const { return m_dir.path(); }

    void addNode(int number, const QByteArray& hidUevent, const QByteArray& reportDescriptor)
    {
        const QString node = QStringLiteral("hidraw%1").arg(number);
        const QString hid = m_dir.path() + QStringLiteral("/devices/usb1/1-1/1-1:1.%1/0003:1234:5678.%2").arg(number).arg(number + 1, 4, 10, QLatin1Char('0'));
        const QString classDevice = hid + QStringLiteral("/hidraw/") + node;
        QVERIFY(QDir().mkpath(classDevice));
        QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/class/hidraw")));
        write(classDevice + QStringLiteral("/uevent"), "MAJOR=241\nMINOR=" + QByteArray::number(number) + "\nDEVNAME=" + node.toUtf8() + "\n");
        write(hid + QStringLiteral("/uevent"), hidUevent);
        write(hid + QStringLiteral("/report_descriptor"), reportDescriptor);
        QVERIFY(QFile::link(hid, classDevice + QStringLiteral("/device")));
        QVERIFY(QFile::link(classDevice, m_dir.path() + QStringLiteral("/class/hidraw/") + node));
    }

private:
    static void write(const QString& path, const QByteArray& text)
    {
        if (text.isEmpty())
            return;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir m_dir;
};

} // namespace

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

    // What hidapi lists: each collection a usage precedes, nested ones too,
    // an extended usage with the page of its high half; (0, 0) for a node
    // without a readable descriptor; not a device of a bus
    // it leaves out, nor one that left while the listing ran (its HID device's
    // uevent gone, which hidapi 0.13.1 takes the length of and crashes on).
    void listsTheCollectionsOfEachNode()
    {
        HidrawTree tree;
        const QByteArray usb = "DRIVER=hid-generic\nHID_ID=0003:00001234:00005678\nHID_NAME=Maker Camera\n";
        // Two top-level collections with report ids, the first with a nested one.
        tree.addNode(3, usb,
                     QByteArray::fromHex("0600ff0901a1018501"
                                         "0903a102150026ff00750895030904" "8102c0c0"
                                         "0601ff0902a1018502"
                                         "0905150026ff007508953f8102c0"));
        tree.addNode(2, usb, {});
        tree.addNode(1, {}, QByteArray::fromHex("0600ff0901a101c0")); // gone
        tree.addNode(0, "HID_ID=0006:00001234:00005678\n", QByteArray::fromHex("0600ff0901a101c0")); // virtual
        tree.addNode(12, "HID_ID=0003:00000BDA:00000001\n", QByteArray::fromHex("050c0901a101c0"));
        // A four-byte usage under the consumer page: the vendor page its high half names.
        tree.addNode(13, usb, QByteArray::fromHex("050c0b0200ffffa101c0"));

        QList<Listed> listed;
        usb::hid::node::enumerate(tree.root(),
                                  [&](const QString& path, ushort vendor, ushort product, ushort page, ushort usage) {
                                      listed.append({path, vendor, product, page, usage});
                                  });
        const QList<Listed> expected{
            {QStringLiteral("/dev/hidraw2"), 0x1234, 0x5678, 0x0000, 0x0000},
            {QStringLiteral("/dev/hidraw3"), 0x1234, 0x5678, 0xFF00, 0x0001},
            {QStringLiteral("/dev/hidraw3"), 0x1234, 0x5678, 0xFF00, 0x0003},
            {QStringLiteral("/dev/hidraw3"), 0x1234, 0x5678, 0xFF01, 0x0002},
            {QStringLiteral("/dev/hidraw12"), 0x0BDA, 0x0001, 0x000C, 0x0001},
            {QStringLiteral("/dev/hidraw13"), 0x1234, 0x5678, 0xFFFF, 0x0002},
        };
        QCOMPARE(listed, expected);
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
        QCOMPARE(node::wait(reading, 0), 0);

        const uint8_t report[] = {0x05, 0xAA, 0x55};
        QCOMPARE(node::write(writing, report, sizeof report), 3);
        // A wait reads nothing: the report is still there for the read.
        QCOMPARE(node::wait(reading, 0), 1);
        QCOMPARE(node::wait(reading, -1), 1);
        QCOMPARE(node::read(reading, buffer, sizeof buffer, -1), 3);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), 3), QByteArray::fromHex("05aa55"));

        node::close(writing);
        writing = node::kNone;
        QCOMPARE(node::wait(reading, 1000), -1); // gone
        QCOMPARE(node::read(reading, buffer, sizeof buffer, 1000), -1);
        node::close(reading);

        QCOMPARE(node::write(node::kNone, report, sizeof report), -1);
        QCOMPARE(node::read(node::kNone, buffer, sizeof buffer, 0), -1);
        QCOMPARE(node::wait(node::kNone, 0), -1);
    }

    // A device that sends its last reports and leaves (a camera that reports its update done and restarts): the
    // node polls readable and hung up at once, as a pipe whose writer wrote and went does. What came before it left
    // is read first, however late the reader runs; then the node is gone.
    void reportsThatCameBeforeTheDeviceLeftAreRead()
    {
        namespace node = usb::hid::node;
        std::array<int, 2> ends{};
        QCOMPARE(::pipe(ends.data()), 0);
        const int reading = ends[0];
        const uint8_t last[] = {0x04, 0x64, 0x00};
        QCOMPARE(node::write(ends[1], last, sizeof last), 3);
        node::close(ends[1]);

        uint8_t buffer[8] = {};
        QCOMPARE(node::wait(reading, 0), 1);
        QCOMPARE(node::read(reading, buffer, sizeof buffer, 0), 3);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), 3), QByteArray::fromHex("046400"));
        QCOMPARE(node::wait(reading, 0), -1);
        QCOMPARE(node::read(reading, buffer, sizeof buffer, 0), -1);
        node::close(reading);
    }
};

NORVA_TEST_GUILESS_MAIN(TestRealHidapi)
#include "tst_realhidapi.moc"
