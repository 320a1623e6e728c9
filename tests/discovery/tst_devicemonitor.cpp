// The device monitor's scan cycles on the calling thread: what each cycle
// announces, in which order, against the cache of the cycle before.
#include "discovery/devicemonitor.h"
#include "discoveryfixtures.h"
#include "childend.h"
#include "eventwait.h"
#include "processend.h"
#include "emulatedlibusb.h"

#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <libusb.h>

#include <cstring>

namespace {

// The test program starts itself with this argument, and main() then takes the path that ends in a
// fatal error instead of running the tests.
const char* const kFatalStartArgument = "--start-with-refused-plug-callback";

// A key is the bus, then the device number and the interface in three digits each: 1003001 is bus
// 1, device 3, interface 1. The list fits a camera plugged on bus 1 right after one hub, since the
// root hub holds number 1, the hub gets 2 and the camera 3.
const QStringList kCameraAdded{"added UVC 1003001", "added HID 1003004", "added HID 1003005"};

} // namespace

// Lets the data-driven test below keep device specs in a QTest column and fetch them back.
Q_DECLARE_METATYPE(emu::UsbDeviceSpec)

class TestDeviceMonitor : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so device numbers and the monitor's cache
    // start afresh. The log is attached before a cycle can run and so misses no signal.
    void init()
    {
        m_machine = std::make_unique<emu::Machine>();
        m_monitor = std::make_unique<DeviceMonitor>(m_machine->sysfsRoot());
        m_monitor->setSupportedVids({QStringLiteral("2e7e")});
        m_log = std::make_unique<dfx::SignalLog>(*m_monitor);
    }

    // Takes things down in the reverse order of init(), so that the tree the monitor reads
    // outlasts the monitor.
    void cleanup()
    {
        m_log.reset();
        m_monitor.reset();
        m_machine.reset();
    }

    // The one "changed" marks the start of the cycle and comes even when no supported device is
    // found.
    void nothingAttached()
    {
        m_machine->plug(dfx::mouse("1"));
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});
    }

    // The second "changed" says that the number of interfaces differs from the cached one, here 3
    // against 0. It comes before the additions.
    void firstCycleAnnouncesEverything()
    {
        m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        // texts() leaves the log filled, unlike take(), because the entries are read again below.
        QCOMPARE(m_log->texts(), (QStringList{"changed", "changed"} + kCameraAdded));

        // A scan made apart from the monitor gives the record to compare with. Entry 2 of the log
        // is the UVC addition, behind the two "changed".
        const std::optional<UsbDevInfoMap> scan =
            usb::os::scanInterfaces(m_machine->sysfsRoot(), {usb::InterfaceType::UVC}, {{"2e7e"}, {}, {}});
        QJsonObject announced = m_log->entries().at(2).record;
        QJsonObject scanned = scan->at(QStringLiteral("1003001")).info;
        // Dropped on both sides, so the comparison covers the other fields of the record and says
        // nothing about this one.
        announced.remove(QStringLiteral("pairing_key_0"));
        scanned.remove(QStringLiteral("pairing_key_0"));
        QCOMPARE(announced, scanned);
    }

    void unchangedCycle()
    {
        m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        m_log->take();
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});
    }

    // Device numbers move on rather than being reused at once, so the same camera at the same port
    // returns as device 4 and its keys go from 1003... to 1004...
    void replugBetweenCyclesRemovesFirst()
    {
        m_machine->plug(dfx::hub("1"));
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        // Copied before take() empties the log, as the removal is compared with it at the end.
        const QList<dfx::SignalLog::Entry> first = m_log->entries();
        m_log->take();

        m_machine->unplug(camera);
        m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        // The same number of interfaces: devicesChanged once. The old keys go
        // before the device returns under new ones.
        QCOMPARE(m_log->texts(),
                 (QStringList{"changed", "removed UVC 1003001", "removed HID 1003004", "removed HID 1003005",
                              "added UVC 1004001", "added HID 1004004", "added HID 1004005"}));
        // A removal carries the record last seen.
        QCOMPARE(m_log->entries().at(1).record, first.at(2).record);
    }

    // Three interfaces go and three others come, so the totals match and the second "changed"
    // stays out although nothing of the old set is left. The total alone does not tell a listener
    // that devices were exchanged.
    void oneGoneOneNew()
    {
        m_machine->plug(dfx::hub("1"));
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        m_log->take();

        m_machine->unplug(camera);
        m_machine->plug(dfx::bar("1.3"));
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "removed UVC 1003001", "removed HID 1003004",
                                             "removed HID 1003005", "added UAC 1004001", "added UAC 1004002",
                                             "added HID 1004003"}));
    }

    // A scan that fails is not the same as a scan that finds nothing: taking it for an empty
    // result would report the attached camera as removed.
    void failedScanKeepsTheCache()
    {
        m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        m_log->take();

        m_machine->sysfs().setDeviceListReadable(false);
        // QTest fails the test if an announced message does not come, so these lines also demand
        // both warnings and the count of 3 in the second.
        QTest::ignoreMessage(QtWarningMsg, "Failed to get matching services");
        QTest::ignoreMessage(QtWarningMsg, "Device scan failed - keeping the 3 cached interfaces");
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});

        // The camera is found again and not announced, which shows that the cache survived the
        // failure. An emptied cache would have given three additions here.
        m_machine->sysfs().setDeviceListReadable(true);
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});
    }

    // Clearing raises no signal by itself, not even removals. The next cycle then compares 3
    // interfaces with an empty cache and announces them as new.
    void clearingAnnouncesEverythingAgain()
    {
        m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        m_log->take();

        m_monitor->clearDeviceState();
        QCOMPARE(m_log->take(), QStringList());
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed"} + kCameraAdded));
    }

    // Of six cached interfaces the camera's three are dropped, so the next cycle finds 6 against
    // 3: a second "changed" and the camera's additions, while the bar stays unmentioned.
    void forgettingOneDevice()
    {
        m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::camera("1.2"));
        m_machine->plug(dfx::bar("1.3"));
        m_monitor->enumerateDevices();
        m_log->take();

        QCOMPARE(m_monitor->forgetDevice(QStringLiteral("2e7e:4079-01120000")), 3);
        // The same vendor and product with another ending matches nothing, so the part after the
        // dash counts too. The result is the number of interfaces forgotten.
        QCOMPARE(m_monitor->forgetDevice(QStringLiteral("2e7e:4079-01990000")), 0);
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed"} + kCameraAdded));
    }

    // A device that takes the device number of one that left before the next
    // cycle comes under that one's keys: the one that left is removed and the
    // one that came added, key by key.
    void deviceNumberTakenOverBetweenCycles_data()
    {
        QTest::addColumn<emu::UsbDeviceSpec>("next");
        QTest::addColumn<QStringList>("expected");
        // Key 1003001 is in both sets, as UVC before and UAC after. A comparison by key alone
        // would take it for an interface that stayed.
        QTest::newRow("another device at another port")
            << dfx::bar("1.3")
            << QStringList{"changed", "removed UVC 1003001", "removed HID 1003004", "removed HID 1003005",
                           "added UAC 1003001", "added UAC 1003002", "added HID 1003003"};
        // Keys, types and port are all the same as before, so the replug has to be recognised by
        // something other than these.
        QTest::newRow("the same camera at its port again")
            << dfx::camera("1.2") << QStringList{"changed", "removed UVC 1003001", "removed HID 1003004",
                                                 "removed HID 1003005"} + kCameraAdded;
    }

    void deviceNumberTakenOverBetweenCycles()
    {
        QFETCH(emu::UsbDeviceSpec, next);
        QFETCH(QStringList, expected);
        m_machine->plug(dfx::hub("1"));
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        m_log->take();

        m_machine->unplug(camera);
        // Without this the new device would get number 4, and the case would be the plain replug
        // tested above.
        m_machine->setNextDeviceNumber(1, camera.spec.devnum);
        // Checks the setup itself: the rows' expected keys hold only if the number really was
        // taken over.
        QCOMPARE(m_machine->plug(next).spec.devnum, camera.spec.devnum);
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), expected);
        // A second cycle finds nothing to report, so the first one left the new device in the
        // cache and not the old one.
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});
    }

    // The HID driver binds again (a reset, a driver reloaded): the kernel
    // makes the interface's node anew, under another number, while the key
    // and the attachment stay. The interface went with its old node and came
    // with its new one.
    void nodeMadeAnewUnderTheSameKey()
    {
        m_machine->plug(dfx::hub("1"));
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        m_log->take();

        // Renaming the node's folder in the emulated tree stands for the new binding. The device
        // is not unplugged, so its number and keys stay.
        QDirIterator nodes(camera.folder, {QStringLiteral("hidraw0")}, QDir::Dirs, QDirIterator::Subdirectories);
        QVERIFY(nodes.hasNext());
        const QString node = nodes.next();
        QVERIFY(QDir().rename(node, QFileInfo(node).path() + QStringLiteral("/hidraw9")));
        m_monitor->enumerateDevices();
        const QList<dfx::SignalLog::Entry> entries = m_log->entries();
        QStringList seen;
        // The path is added to the text because the signal texts alone would show the same key
        // going and coming. A "changed" has no path, and trimmed() takes off the blank left behind
        // it.
        for (const dfx::SignalLog::Entry& entry : entries)
            seen.append((entry.text + u' ' + entry.record.value(QStringLiteral("path")).toString()).trimmed());
        QCOMPARE(seen, (QStringList{"changed", "removed HID 1003004 /dev/hidraw0", "added HID 1003004 /dev/hidraw9"}));
    }

    // An interface handed back because it could not be used yet is announced
    // again by the next cycle that finds it; its count lasts while the scans
    // find it and until the cache is cleared.
    void handingBackAnInterface()
    {
        m_machine->plug(dfx::hub("1"));
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        m_log->take();

        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004")), 1);
        m_monitor->enumerateDevices();
        // One "changed" only: an interface handed back still belongs to the total, so 3 stands
        // against 3.
        QCOMPARE(m_log->take(), (QStringList{"changed", "added HID 1003004"}));
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004")), 2);
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003005")), 1);
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "added HID 1003004", "added HID 1003005"}));
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1009004")), 0); // nothing there

        // Its hidraw node goes and comes back: counted afresh.
        QDirIterator nodes(camera.folder, {QStringLiteral("hidraw0")}, QDir::Dirs, QDirIterator::Subdirectories);
        QVERIFY(nodes.hasNext());
        // Without its "dev" entry the node no longer counts as usable, and the scan finds two
        // interfaces instead of three.
        const QString dev = nodes.next() + QStringLiteral("/dev");
        QVERIFY(QFile::rename(dev, dev + QStringLiteral(".away")));
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed", "removed HID 1003004"}));
        QVERIFY(QFile::rename(dev + QStringLiteral(".away"), dev));
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed", "added HID 1003004"}));
        // The scan that missed the interface ended its count, which had reached 2.
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004")), 1);

        // This interface was found by the scans throughout, so its earlier 1 goes on to 2. Only
        // clearing the cache takes it back to 1.
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003005")), 2);
        m_monitor->clearDeviceState();
        m_monitor->enumerateDevices();
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003005")), 1);

        // Counted by the caller's looks: the hand-backs of one look count
        // once, and every one of them is announced again all the same.
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004"), 7), 1);
        m_monitor->enumerateDevices();
        m_log->take();
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004"), 7), 1);
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "added HID 1003004"}));
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004"), 7), 1);
        // The count rises when the look differs from that of the call before: 7 again keeps 1, 8
        // gives 2. A call without a look always counts and gives 3, and after it even 8 counts as
        // new and gives 4.
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004"), 8), 2);
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004")), 3);
        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004"), 8), 4);
    }

    // An interface handed back still leaves: its departure is reported though
    // it went before it was announced again, and though the report that it
    // could not be used came after another device had taken its device number.
    void handedBackInterfaceStillLeaves_data()
    {
        QTest::addColumn<bool>("numberTakenOver");
        QTest::newRow("gone before it was announced again") << false;
        QTest::newRow("its number taken over before it was handed back") << true;
    }

    // Removals are reported for all three interfaces, the handed-back one included. Handing back
    // therefore marks an interface for another announcement but does not make the monitor forget
    // it, as forgetDevice() does.
    void handedBackInterfaceStillLeaves()
    {
        QFETCH(bool, numberTakenOver);
        m_machine->plug(dfx::hub("1"));
        emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
        m_monitor->enumerateDevices();
        if (numberTakenOver) {
            m_machine->unplug(camera);
            m_machine->setNextDeviceNumber(1, camera.spec.devnum);
            // The second camera sits at another port but has number 3 again, so key 1003004 now
            // means its interface, and the late hand-back lands on that one.
            camera = m_machine->plug(dfx::camera("1.3"));
            m_monitor->enumerateDevices();
        }
        m_log->take();

        QCOMPARE(m_monitor->retryInterface(QStringLiteral("1003004")), 1);
        m_machine->unplug(camera);
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed", "removed UVC 1003001", "removed HID 1003004",
                                             "removed HID 1003005"}));
    }

    // Each bus numbers its devices on its own, so both cameras get number 2 and their keys differ
    // in the bus alone. Compared as text, "1" sorts before "9", which puts 10002001 ahead of
    // 9002001.
    void keysInTextOrder()
    {
        // Keys 9002001... and 10002001...: as text, bus 10 comes first.
        emu::UsbDeviceSpec onBus9 = dfx::camera("1");
        onBus9.bus = 9;
        emu::UsbDeviceSpec onBus10 = dfx::camera("1");
        onBus10.bus = 10;
        m_machine->plug(onBus9);
        m_machine->plug(onBus10);
        m_monitor->setSupportedPids({QStringLiteral("4079")});
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(),
                 (QStringList{"changed", "changed", "added UVC 10002001", "added HID 10002004", "added HID 10002005",
                              "added UVC 9002001", "added HID 9002004", "added HID 9002005"}));
    }

    // Setting a filter raises no signal. The next cycle compares what the filters now let through
    // with the cache.
    void filtersTakeEffectAtTheNextCycle()
    {
        m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::camera("1.2"));
        // An empty vendor list lets no device through; it does not mean "any vendor".
        m_monitor->setSupportedVids({});
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});

        m_monitor->appendSupportedVids({QStringLiteral("046d"), QStringLiteral("2e7e")});
        QCOMPARE(m_monitor->supportedVids(), (QStringList{"046d", "2e7e"}));
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed"} + kCameraAdded));

        // The blacklist wins over the supported vendor, and a camera that is still attached is
        // reported as removed.
        m_monitor->setPidBlacklist({QStringLiteral("4079")});
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed", "removed UVC 1003001", "removed HID 1003004",
                                             "removed HID 1003005"}));
    }

    // A failed start ends the whole process, so it is tried in a child process, which is this same
    // program.
    void startFailureIsFatal()
    {
        QProcess child;
        norvatest::endsWithTest(child);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kFatalStartArgument)});
        QVERIFY(norvatest::waitForEnd(child));
        // A fatal message may end the child by a crash or by an exit code, depending on the
        // platform, so either will do. The text on standard error then shows that it ended for the
        // expected reason.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        QVERIFY(child.readAllStandardError().contains("Error registering plug callback"));
    }

    // The monitor starts with empty filters, and with an empty vendor list it announces nothing
    // until one is set.
    void defaults()
    {
        const DeviceMonitor monitor;
        QCOMPARE(monitor.supportedVids(), QStringList());
        QCOMPARE(monitor.supportedPids(), QStringList());
        QCOMPARE(monitor.pidBlacklist(), QStringList()); // the registry's comes from the product table
        QCOMPARE(monitor.settleTimeMs(), 1000);
    }

private:
    std::unique_ptr<emu::Machine> m_machine;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::unique_ptr<dfx::SignalLog> m_log;
};

// Written out instead of a QTest main macro because the child's argument must be caught before
// QTest parses the command line.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], kFatalStartArgument) == 0) {
        // Makes the emulated libusb refuse the callback for arrivals, which is what start() then
        // fails on.
        emu::libusb::setRegisterResult(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_ERROR_NO_MEM);
        DeviceMonitor monitor(QStringLiteral("/nonexistent"));
        monitor.start();
        return 0; // not reached: a monitor that cannot start ends the program
    }
    TestDeviceMonitor test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_devicemonitor.moc"
