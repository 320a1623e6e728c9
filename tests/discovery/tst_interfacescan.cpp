// The interface scan over the emulated machine's sysfs: which interfaces of
// which devices it reports, and their records, byte for byte.
#include "discoveryfixtures.h"
#include "testmain.h"
#include "usb/os/linux/interfacescan.h"

#include <QJsonObject>
#include <QTest>

#include <QFile>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using usb::InterfaceType;

// Each test plugs devices into an emulated machine, runs usb::os::scanInterfaces over its sysfs
// root and checks the returned map, or the text written meanwhile, against fixed expectations. The
// machine is new for each test and each data row, so device numbers start over and the entry ids
// built from them can be written out literally. Plug order therefore matters: it decides those
// numbers. The table-driven tests cover filters, record contents and speeds, while the others
// change the machine between scans or take a device away under one. The metatype declarations let
// the lists travel through the test tables.
Q_DECLARE_METATYPE(QList<emu::UsbDeviceSpec>)
Q_DECLARE_METATYPE(QList<usb::InterfaceType>)

namespace {

// The scan takes its types as a list, and rows that are not about one type ask for these three.
// The expected records follow the order of the entry ids, not the order of this list.
const QList<InterfaceType> kAllTypes{InterfaceType::UAC, InterfaceType::UVC, InterfaceType::HID};

// The records of the camera at 1-1.2, device number 3, behind the pairing hub at 1-1.
const char* const kCameraRecords = R"([
 ["UVC", {"path": "0x11200002e7e4079", "device_id": "2e7e:4079-01120000", "vid": "2e7e", "pid": "4079",
          "name": "Emulated Camera", "pairing_key_0": "01100000", "serial_number": "CAM0001", "entry_id": "1003001",
          "usb_speed": 0}],
 ["HID", {"path": "/dev/hidraw0", "location_id": "01120000", "device_id": "2e7e:4079-01120000", "vid": "2e7e",
          "pid": "4079", "name": "Emulated Camera", "serial_number": "CAM0001", "entry_id": "1003004",
          "usb_speed": 0}],
 ["HID", {"path": "/dev/hidraw1", "location_id": "01120000", "device_id": "2e7e:4079-01120000", "vid": "2e7e",
          "pid": "4079", "name": "Emulated Camera", "serial_number": "CAM0001", "entry_id": "1003005",
          "usb_speed": 0}]
])";

// The records of the bar at 1-1.3, device number 4, behind the pairing hub at 1-1.
const char* const kBarRecords = R"([
 ["UAC", {"path": "0x11300002e7e5001", "device_id": "2e7e:5001-01130000", "vid": "2e7e", "pid": "5001",
          "name": "Emulated Bar", "pairing_key_0": "01100000", "serial_number": "BAR0001", "entry_id": "1004001",
          "usb_speed": 1}],
 ["UAC", {"path": "0x11300002e7e5001", "device_id": "2e7e:5001-01130000", "vid": "2e7e", "pid": "5001",
          "name": "Emulated Bar", "pairing_key_0": "01100000", "serial_number": "BAR0001", "entry_id": "1004002",
          "usb_speed": 1}],
 ["HID", {"path": "/dev/hidraw2", "location_id": "01130000", "device_id": "2e7e:5001-01130000", "vid": "2e7e",
          "pid": "5001", "name": "Emulated Bar", "serial_number": "BAR0001", "entry_id": "1004003",
          "usb_speed": 1}]
])";

// A sysfs attribute that answers its first reader and then reads empty, as the
// attribute of a device that leaves the bus mid-scan does: a named pipe served
// by a thread.
class AttributeReadOnce
{
public:
    // Puts a named pipe in the attribute's place and starts the thread that serves it. The thread
    // works on this object's members, so the object has to stay where it is until the destructor
    // has joined it.
    AttributeReadOnce(const QString& path, const QByteArray& content)
        : m_path(QFile::encodeName(path))
    {
        ::unlink(m_path.constData());
        // mkfifo fails if the path exists, which is why the regular attribute file is unlinked
        // first. On failure no thread is started, and m_ready tells both ready() and the
        // destructor so.
        m_ready = ::mkfifo(m_path.constData(), 0600) == 0;
        if (!m_ready)
            return;
        // The thread is started in the constructor's body, when every member is already
        // initialised, so it can read m_path and the flags at once. The content is captured by
        // value because the caller's array may be a temporary.
        m_thread = std::thread([this, content] {
            // Each turn serves one open of the pipe. Only the first turn writes; the later ones
            // open and close, so a later reader meets end of file with no bytes, which looks like
            // an empty attribute. If the first reader still holds its end, the open returns at
            // once and the loop turns again without adding anything to what it reads.
            for (bool first = true;; first = false) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC); // waits for a reader
                // The stop flag is looked at after the open, because the open is where the thread
                // spends its time waiting. A failed open ends the loop too, so the thread cannot
                // spin on a pipe that is gone.
                if (fd < 0 || m_stop) {
                    if (fd >= 0)
                        ::close(fd);
                    break;
                }
                // A short write counts as a failure like an error does, since the reader would get
                // only part of the attribute. Closing the descriptor afterwards is what gives the
                // reader its end of file.
                if (first && ::write(fd, content.constData(), size_t(content.size())) != content.size())
                    m_failed = true;
                ::close(fd);
            }
            // Set on the way out of the loop, whatever ended it, since the destructor keeps
            // opening the pipe until it sees this.
            m_done = true;
        });
    }

    // Ends the thread by waking it out of its blocking open, then joins it. The pipe must still
    // exist at this point, because the wake-up goes through its path; the emulated machine that
    // holds the folder therefore has to outlive this object.
    ~AttributeReadOnce()
    {
        if (!m_ready)
            return;
        // Set before the first wake-up, so that a thread whose open returns because of the reader
        // below sees the flag and leaves instead of serving another turn.
        m_stop = true;
        // One wake-up may not be enough: a reader that opens and closes while the thread is
        // between two opens goes unnoticed, and the next open would block again. Hence the
        // repetition until the thread reports that it is done.
        while (!m_done) { // a reader of our own lets the thread's open return
            // O_NONBLOCK lets a read-only open of a pipe succeed without a writer, so the
            // destructor itself cannot get stuck here. The descriptor stays open for a millisecond
            // to give the thread time to meet it.
            const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QThread::msleep(1);
            if (fd >= 0)
                ::close(fd);
        }
        // Joining is required even though the loop is over: destroying a std::thread that is still
        // joinable terminates the program.
        m_thread.join();
    }

    // Tells whether the pipe is in place and no write has failed so far. A test asks before it
    // scans, as without the pipe the scan would find no attribute at all.
    bool ready() const { return m_ready && !m_failed; }

private:
    QByteArray m_path;
    // Written only before the thread starts, so unlike the flags below it needs no atomic.
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// Splices two JSON arrays given as text into one: the first loses its closing bracket, the second
// its opening one, and a comma goes between. "[a]" and "[b]" become "[a,b]". Both must hold at
// least one element, or the comma would be left without a neighbour and the text would not parse.
// Trimming comes first so that the characters cut off are the brackets and not white space.
QByteArray joined(const char* first, const char* second)
{
    QByteArray both = QByteArray(first).trimmed();
    both.chop(1);
    return both + ',' + QByteArray(second).trimmed().mid(1);
}

} // namespace

// The test object. Qt Test runs the private slots as tests, feeds records and speedOfRecords from
// the slots of the same name ending in _data, and treats init and cleanup as hooks around them.
class TestInterfaceScan : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each row of a table, so a row never
    // sees the devices of the row before it.
    void init() { m_machine = std::make_unique<emu::Machine>(); }
    void cleanup() { m_machine.reset(); }

    // Builds the table for records(). Each row gives the devices in plug order, the three filter
    // lists, the types to scan for and the expected records as a JSON array of type and record
    // pairs. The columns are fetched by name in records(), and the values of a row must follow the
    // order declared here.
    void records_data()
    {
        QTest::addColumn<QList<emu::UsbDeviceSpec>>("devices");
        QTest::addColumn<QStringList>("vids");
        QTest::addColumn<QStringList>("pids");
        QTest::addColumn<QStringList>("blacklist");
        QTest::addColumn<QList<InterfaceType>>("types");
        QTest::addColumn<QByteArray>("expected");

        const QStringList vendor{QStringLiteral("2e7e")};
        const QStringList none;
        // The hub comes first because the others hang on its ports. It takes device number 2, the
        // camera 3 and the bar 4, hence entry ids such as 1003001 and 1004001. The location is
        // written in hex digits: bus 01, then one digit per port, filled up with zeros, so 1-1.2
        // becomes 01120000. The path of a video or audio record is that number without its leading
        // zero, followed by vendor and product.
        const QList<emu::UsbDeviceSpec> hubCameraBar{dfx::hub("1"), dfx::camera("1.2"), dfx::bar("1.3")};

        QTest::newRow("camera and bar behind a pairing hub")
            << hubCameraBar << vendor << none << none << kAllTypes << joined(kCameraRecords, kBarRecords);
        QTest::newRow("HID scan")
            << hubCameraBar << vendor << none << none << QList<InterfaceType>{InterfaceType::HID}
            << QByteArray(R"([
 ["HID", {"path": "/dev/hidraw0", "location_id": "01120000", "device_id": "2e7e:4079-01120000", "vid": "2e7e",
          "pid": "4079", "name": "Emulated Camera", "serial_number": "CAM0001", "entry_id": "1003004",
          "usb_speed": 0}],
 ["HID", {"path": "/dev/hidraw1", "location_id": "01120000", "device_id": "2e7e:4079-01120000", "vid": "2e7e",
          "pid": "4079", "name": "Emulated Camera", "serial_number": "CAM0001", "entry_id": "1003005",
          "usb_speed": 0}],
 ["HID", {"path": "/dev/hidraw2", "location_id": "01130000", "device_id": "2e7e:5001-01130000", "vid": "2e7e",
          "pid": "5001", "name": "Emulated Bar", "serial_number": "BAR0001", "entry_id": "1004003",
          "usb_speed": 1}]
])");
        QTest::newRow("other vendors left out")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), dfx::camera("1.2"), dfx::mouse("2")} << vendor << none
            << none << kAllTypes << QByteArray(kCameraRecords);
        // The vendor filter compares case-sensitively against the lower-case ids, so "2E7E"
        // matches nothing, and the scan still succeeds with an empty result.
        QTest::newRow("upper-case vendor in the filter") << hubCameraBar << QStringList{QStringLiteral("2E7E")}
                                                         << none << none << kAllTypes << QByteArray("[]");
        // An empty vendor list lets nothing through, whereas an empty product list, as in the
        // first row, puts no limit on the products.
        QTest::newRow("no vendor listed") << hubCameraBar << none << none << none << kAllTypes << QByteArray("[]");
        QTest::newRow("product filter") << hubCameraBar << vendor << QStringList{QStringLiteral("4079")} << none
                                        << kAllTypes << QByteArray(kCameraRecords);
        // The bar's product is on both lists and is left out, so the blacklist wins over the
        // product filter.
        QTest::newRow("listed and blacklisted product")
            << hubCameraBar << vendor << QStringList{QStringLiteral("4079"), QStringLiteral("5001")}
            << QStringList{QStringLiteral("5001")} << kAllTypes << QByteArray(kCameraRecords);

        // The two missing strings are treated differently: the name stays in the record as an
        // empty string, while the serial_number key is absent altogether.
        emu::UsbDeviceSpec anonymous = dfx::camera("1.2");
        anonymous.product.clear();
        anonymous.serialNumber.clear();
        QTest::newRow("no product string, no serial number")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), anonymous} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::UVC} << QByteArray(R"([
 ["UVC", {"path": "0x11200002e7e4079", "device_id": "2e7e:4079-01120000", "vid": "2e7e", "pid": "4079",
          "name": "", "pairing_key_0": "01100000", "entry_id": "1003001", "usb_speed": 0}]
])");

        const QByteArray cameraOnRootPort(R"([
 ["UVC", {"path": "0x12000002e7e4079", "device_id": "2e7e:4079-01200000", "vid": "2e7e", "pid": "4079",
          "name": "Emulated Camera", "pairing_key_0": "<random>", "serial_number": "CAM0001", "entry_id": "1002001",
          "usb_speed": 0}]
])");
        // With no hub plugged in, the camera is device number 2 at location 01200000, and there is
        // no pairing hub whose location could serve as key. The expected key is therefore marked
        // as random instead of being spelled out.
        QTest::newRow("on a root port: random key")
            << QList<emu::UsbDeviceSpec>{dfx::camera("2")} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::UVC} << cameraOnRootPort;
        const QByteArray cameraBehindOtherHub(R"([
 ["UVC", {"path": "0x11200002e7e4079", "device_id": "2e7e:4079-01120000", "vid": "2e7e", "pid": "4079",
          "name": "Emulated Camera", "pairing_key_0": "<random>", "serial_number": "CAM0001", "entry_id": "1003001",
          "usb_speed": 0}]
])");
        // Being behind a hub is not enough for a pairing key: this row changes the hub's vendor
        // and the next one its subclass, and either change leads to a random key. Location and
        // entry id stay those of a camera at 1-1.2.
        QTest::newRow("hub of another vendor: random key")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1", 0x05e3), dfx::camera("1.2")} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::UVC} << cameraBehindOtherHub;
        QTest::newRow("hub with a subclass: random key")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1", 0x2109, 1), dfx::camera("1.2")} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::UVC} << cameraBehindOtherHub;
        // The port number takes one hex digit in the location: port 12 becomes c, giving 011c0000.
        // Written in decimal it would take two digits and read like port 1 followed by port 2.
        QTest::newRow("port 12 of the pairing hub")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), dfx::camera("1.12")} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::UVC} << QByteArray(R"([
 ["UVC", {"path": "0x11c00002e7e4079", "device_id": "2e7e:4079-011c0000", "vid": "2e7e", "pid": "4079",
          "name": "Emulated Camera", "pairing_key_0": "01100000", "serial_number": "CAM0001", "entry_id": "1003001",
          "usb_speed": 0}]
])");

        // Two bars of one model, each behind a hub of one model: each pairs by its own hub.
        QTest::newRow("two bars behind two pairing hubs of one model")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), dfx::hub("2"), dfx::bar("1.3"), dfx::bar("2.3")} << vendor
            << none << none << QList<InterfaceType>{InterfaceType::UAC} << QByteArray(R"([
 ["UAC", {"path": "0x11300002e7e5001", "device_id": "2e7e:5001-01130000", "vid": "2e7e", "pid": "5001",
          "name": "Emulated Bar", "pairing_key_0": "01100000", "serial_number": "BAR0001", "entry_id": "1004001",
          "usb_speed": 1}],
 ["UAC", {"path": "0x11300002e7e5001", "device_id": "2e7e:5001-01130000", "vid": "2e7e", "pid": "5001",
          "name": "Emulated Bar", "pairing_key_0": "01100000", "serial_number": "BAR0001", "entry_id": "1004002",
          "usb_speed": 1}],
 ["UAC", {"path": "0x12300002e7e5001", "device_id": "2e7e:5001-01230000", "vid": "2e7e", "pid": "5001",
          "name": "Emulated Bar", "pairing_key_0": "01200000", "serial_number": "BAR0001", "entry_id": "1005001",
          "usb_speed": 1}],
 ["UAC", {"path": "0x12300002e7e5001", "device_id": "2e7e:5001-01230000", "vid": "2e7e", "pid": "5001",
          "name": "Emulated Bar", "pairing_key_0": "01200000", "serial_number": "BAR0001", "entry_id": "1005002",
          "usb_speed": 1}]
])");

        // The twins share vendor, product, name and serial number, so only their place on the bus
        // tells them apart. A speed looked up by ids alone would give both the same value; here
        // the one at 1.2 must report 0 and the one at 1.3, set to 480, must report 1.
        emu::UsbDeviceSpec slowTwin = dfx::camera("1.3");
        slowTwin.speed = QStringLiteral("480");
        QTest::newRow("two identical cameras keep their own speeds")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), dfx::camera("1.2"), slowTwin} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::UVC} << QByteArray(R"([
 ["UVC", {"path": "0x11200002e7e4079", "device_id": "2e7e:4079-01120000", "vid": "2e7e", "pid": "4079",
          "name": "Emulated Camera", "pairing_key_0": "01100000", "serial_number": "CAM0001", "entry_id": "1003001",
          "usb_speed": 0}],
 ["UVC", {"path": "0x11300002e7e4079", "device_id": "2e7e:4079-01130000", "vid": "2e7e", "pid": "4079",
          "name": "Emulated Camera", "pairing_key_0": "01100000", "serial_number": "CAM0001", "entry_id": "1004001",
          "usb_speed": 1}]
])");

        // UAC is asked for along with UVC to show that a camera waiting for its capture node is
        // not reported as an audio device in the meantime either.
        emu::UsbDeviceSpec noCaptureNode = dfx::camera("1.2");
        noCaptureNode.lateVideoNodes = true;
        QTest::newRow("camera without its capture node yet")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), noCaptureNode} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::UVC, InterfaceType::UAC} << QByteArray("[]");
        // Its microphone waits with its video: alone it would make the camera a bar.
        emu::UsbDeviceSpec withMicrophone = noCaptureNode;
        // A USB audio function made of two interfaces of class 0x01: a control interface with
        // subclass 0x01 and a streaming interface with subclass 0x02. The second is a copy of the
        // first, so only the number and the subclass have to change.
        emu::UsbInterfaceSpec audioControl;
        audioControl.number = 2;
        audioControl.interfaceClass = 0x01;
        audioControl.interfaceSubClass = 0x01;
        emu::UsbInterfaceSpec audioStreaming = audioControl;
        audioStreaming.number = 3;
        audioStreaming.interfaceSubClass = 0x02;
        // The audio interfaces take the numbers 2 and 3, and the HID records keep the entry ids
        // ending in 004 and 005 that they have without a microphone.
        withMicrophone.interfaces.insert(2, audioControl);
        withMicrophone.interfaces.insert(3, audioStreaming);
        // All three types are scanned, yet only the HID records appear: the missing capture node
        // holds back video and audio but not the hidraw interfaces.
        QTest::newRow("camera with a microphone without its capture node yet")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), withMicrophone} << vendor << none << none << kAllTypes
            << QByteArray(R"([
 ["HID", {"path": "/dev/hidraw0", "location_id": "01120000", "device_id": "2e7e:4079-01120000", "vid": "2e7e",
          "pid": "4079", "name": "Emulated Camera", "serial_number": "CAM0001", "entry_id": "1003004",
          "usb_speed": 0}],
 ["HID", {"path": "/dev/hidraw1", "location_id": "01120000", "device_id": "2e7e:4079-01120000", "vid": "2e7e",
          "pid": "4079", "name": "Emulated Camera", "serial_number": "CAM0001", "entry_id": "1003005",
          "usb_speed": 0}]
])");
        // The reverse case: a HID record's path is its hidraw node, so an interface without that
        // node is not reported.
        emu::UsbDeviceSpec noHidraw = dfx::camera("1.2");
        noHidraw.lateHidrawNodes = true;
        QTest::newRow("camera without its hidraw nodes yet")
            << QList<emu::UsbDeviceSpec>{dfx::hub("1"), noHidraw} << vendor << none << none
            << QList<InterfaceType>{InterfaceType::HID} << QByteArray("[]");
    }

    void records()
    {
        QFETCH(QList<emu::UsbDeviceSpec>, devices);
        QFETCH(QStringList, vids);
        QFETCH(QStringList, pids);
        QFETCH(QStringList, blacklist);
        QFETCH(QList<InterfaceType>, types);
        QFETCH(QByteArray, expected);

        // Plugging in list order gives the devices the numbers that the expected entry ids rely
        // on, and puts each hub in place before the devices behind it.
        for (const emu::UsbDeviceSpec& spec : devices)
            m_machine->plug(spec);
        const std::optional<UsbDevInfoMap> found =
            usb::os::scanInterfaces(m_machine->sysfsRoot(), types, {vids, pids, blacklist});
        // An empty map is a valid result and passes here; only a failed scan gives no value. The
        // check has to come before the dereference below.
        QVERIFY(found);
        QVERIFY(dfx::sameInterfaces(dfx::pairs(*found), expected));
    }

    // Entry ids hold still while a device stays plugged in and change when it comes back under a
    // new device number, so a replug shows up as other interfaces.
    void replugGivesNewEntryIds()
    {
        m_machine->plug(dfx::hub("1"));
        const emu::PluggedDevice first = m_machine->plug(dfx::camera("1.2"));
        const usb::os::InterfaceFilters filters{{QStringLiteral("2e7e")}, {}, {}};
        const auto keys = [&] {
            QStringList list;
            const std::optional<UsbDevInfoMap> found = usb::os::scanInterfaces(m_machine->sysfsRoot(), kAllTypes, filters);
            for (const auto& [key, usbInfo] : *found)
                list.append(key);
            return list;
        };
        const QStringList before = keys();
        QCOMPARE(before, (QStringList{"1003001", "1003004", "1003005"}));
        // A second scan of the unchanged machine must give the same keys; otherwise the change
        // seen after the replug would prove nothing.
        QCOMPARE(keys(), before);

        m_machine->unplug(first);
        m_machine->plug(dfx::camera("1.2"));
        // The camera was number 3 and comes back as 4, because the machine moves on to the next
        // number instead of reusing the free one. The middle of each key goes from 003 to 004
        // while its ending stays.
        QCOMPARE(keys(), (QStringList{"1004001", "1004004", "1004005"}));
    }

    // A device that gets the device number of one that left comes under that
    // one's keys; the attachment tells the two apart, and stays while a device does.
    void attachmentOfEachPlug()
    {
        const usb::os::InterfaceFilters filters{{QStringLiteral("2e7e")}, {}, {}};
        const auto scan = [&] { return *usb::os::scanInterfaces(m_machine->sysfsRoot(), kAllTypes, filters); };
        const emu::PluggedDevice first = m_machine->plug(dfx::camera("2"));
        const UsbDevInfoMap before = scan();
        QCOMPARE(before.size(), size_t(3));
        // One value is taken as the reference; the loop below then requires that all interfaces of
        // the device carry the same attachment.
        const quint64 attachment = before.at(QStringLiteral("1002001")).attachment;
        QVERIFY(attachment != 0);
        for (const auto& [key, found] : before)
            QCOMPARE(found.attachment, attachment);
        // Taken from a new scan and from another interface, so it shows that the attachment
        // belongs to the plugged device and not to a single scan.
        QCOMPARE(scan().at(QStringLiteral("1002004")).attachment, attachment);

        m_machine->unplug(first);
        // Makes the next device take the number just freed. Without this the camera would come
        // back under new keys, as in the replug test, and the attachment would not be what tells
        // the two apart.
        m_machine->setNextDeviceNumber(1, first.spec.devnum);
        QCOMPARE(m_machine->plug(dfx::camera("2")).spec.devnum, first.spec.devnum);
        const UsbDevInfoMap after = scan();
        QCOMPARE(after.size(), size_t(3));
        // Equal sizes together with each new key being found among the old ones mean that the two
        // key sets are the same, so the attachment is the only thing compared that differs.
        for (const auto& [key, found] : after) {
            QVERIFY(before.count(key));
            QVERIFY(found.attachment != attachment);
        }
    }

    // Pairs each sysfs speed with the usb_speed of the record and the exact trace line. Speeds
    // from 1.5 to 480 map to 1 and those from 5000 to 0.
    void speedOfRecords_data()
    {
        QTest::addColumn<QString>("speed");
        QTest::addColumn<int>("usbSpeed");
        QTest::addColumn<QByteArray>("trace");

        const QByteArray prefix("[USB_SPEED] 2e7e:4079-01200000: ");
        const QByteArray legend(" (0=USB3.0, 1=USB2.0, INT32_MIN=Unknown)\n");
        QTest::newRow("low") << "1.5" << 1 << prefix + "libusb speed=1, mapped=1" + legend;
        QTest::newRow("full") << "12" << 1 << prefix + "libusb speed=2, mapped=1" + legend;
        QTest::newRow("high") << "480" << 1 << prefix + "libusb speed=3, mapped=1" + legend;
        QTest::newRow("super") << "5000" << 0 << prefix + "libusb speed=4, mapped=0" + legend;
        QTest::newRow("super plus") << "10000" << 0 << prefix + "libusb speed=5, mapped=0" + legend;
        QTest::newRow("super plus 2x2") << "20000" << 0 << prefix + "libusb speed=5, mapped=0" + legend;
        // A speed that is present but not recognised goes through the mapping as libusb speed 0
        // and comes out as INT_MIN, which prints as -2147483648. The last row has no speed to map
        // at all: the same value results, but with a different message and without the legend.
        QTest::newRow("wireless") << "2500" << INT_MIN << prefix + "libusb speed=0, mapped=-2147483648" + legend;
        QTest::newRow("unknown") << "UNKNOWN" << INT_MIN << prefix + "libusb speed=0, mapped=-2147483648" + legend;
        QTest::newRow("missing") << "" << INT_MIN << prefix + "NO MATCH - setting INT32_MIN\n";
    }

    void speedOfRecords()
    {
        QFETCH(QString, speed);
        QFETCH(int, usbSpeed);
        QFETCH(QByteArray, trace);

        emu::UsbDeviceSpec spec = dfx::camera("2");
        spec.speed = speed;
        m_machine->plug(spec);
        std::optional<UsbDevInfoMap> found;
        // The scan runs inside the capture so that its trace can be compared as a whole. Asking
        // for UVC alone keeps it to one record and one trace line; the result leaves the lambda
        // through the captured optional.
        const QByteArray written = dfx::standardErrorOf([&] {
            found = usb::os::scanInterfaces(m_machine->sysfsRoot(), {InterfaceType::UVC},
                                            {{QStringLiteral("2e7e")}, {}, {}});
        });
        QVERIFY(found && found->size() == 1);
        QCOMPARE(found->begin()->second.info.value(QStringLiteral("usb_speed")).toInt(), usbSpeed);
        QCOMPARE(written, trace);
    }

    void vanishedDeviceIsSkipped()
    {
        m_machine->plug(dfx::hub("1"));
        const emu::PluggedDevice gone = m_machine->plug(dfx::camera("1.2"));
        m_machine->plug(dfx::bar("1.3"));
        // Unplugged while the list was read: the link is still listed, its folder is gone.
        QVERIFY(QDir(gone.folder).removeRecursively());

        // One unreadable device must not fail the whole scan: it still returns a value, and the
        // bar, plugged in third, keeps device number 4 and thus the records expected above.
        const std::optional<UsbDevInfoMap> found =
            usb::os::scanInterfaces(m_machine->sysfsRoot(), kAllTypes, {{QStringLiteral("2e7e")}, {}, {}});
        QVERIFY(found);
        QVERIFY(dfx::sameInterfaces(dfx::pairs(*found), kBarRecords));
    }

    // The records of one scan come from one reading of the device: one that
    // leaves after its ids were read keeps them in every record, so that the
    // next scan's removal finds the interfaces this one reported.
    void deviceLeavingMidScanKeepsItsIds()
    {
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("2"));
        // The pipe replaces the attribute after plugging, since the folder has to exist first. If
        // the scan read idProduct a second time it would get nothing, and the ids in the record
        // would no longer match. As a local object it is destroyed before cleanup() drops the
        // machine whose folder it needs.
        AttributeReadOnce product(camera.folder + QStringLiteral("/idProduct"), "4079\n");
        QVERIFY(product.ready());

        const std::optional<UsbDevInfoMap> found =
            usb::os::scanInterfaces(m_machine->sysfsRoot(), {InterfaceType::UVC}, {{QStringLiteral("2e7e")}, {}, {}});
        QVERIFY(found && found->size() == 1);
        const QJsonObject record = found->begin()->second.info;
        // The expected values come from the plugged device itself, so they do not depend on the
        // attribute the scan could read only once.
        QCOMPARE(record.value(QStringLiteral("device_id")).toString(), camera.deviceId());
        QCOMPARE(record.value(QStringLiteral("path")).toString(), camera.uvcPath);
    }

    void unreadableDeviceListIsAFailedScan()
    {
        m_machine->plug(dfx::camera("2"));
        m_machine->sysfs().setDeviceListReadable(false);
        // Has to be announced before the scan that logs it. Qt Test also fails the test if the
        // message does not arrive, so this checks the warning as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, "Failed to get matching services");
        // No value is different from an empty map: a caller that took an unreadable list for an
        // empty one would conclude that every device had been removed.
        QVERIFY(!usb::os::scanInterfaces(m_machine->sysfsRoot(), kAllTypes, {{QStringLiteral("2e7e")}, {}, {}}));

        // The failure leaves nothing behind: once the list can be read again, the next scan
        // reports the camera's three interfaces.
        m_machine->sysfs().setDeviceListReadable(true);
        QCOMPARE(usb::os::scanInterfaces(m_machine->sysfsRoot(), kAllTypes, {{QStringLiteral("2e7e")}, {}, {}})->size(),
                 size_t(3));
    }

private:
    // Owned by the test object but replaced around each test, so references into the machine must
    // not be kept from one test to the next.
    std::unique_ptr<emu::Machine> m_machine;
};

// The test class is declared in this source file and not in a header, so the code that moc
// generates for its Q_OBJECT has to be included here, after the class.
NORVA_TEST_GUILESS_MAIN(TestInterfaceScan)
#include "tst_interfacescan.moc"
