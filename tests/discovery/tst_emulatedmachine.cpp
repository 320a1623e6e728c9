// The emulated machine hands out device numbers and device nodes as the
// kernel does, and lets devices go as the kernel does: the discovery tests
// catch only what the machine does not hide.
#include "discoveryfixtures.h"
#include "emulatedlibusb.h"
#include "testmain.h"

#include <QTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <hidapi/hidapi.h>
#include <libusb.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

namespace {

emu::UsbDeviceSpec mouseAt(const QString& devpath, int bus = 1)
{
    emu::UsbDeviceSpec spec = dfx::mouse(devpath);
    spec.bus = bus;
    return spec;
}

QStringList videoNodes(const emu::PluggedDevice& device)
{
    return device.spec.interfaces.at(0).videoNodes;
}

QString attribute(const QString& folder, const char* name)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// The hot-plug events of the emulated libusb, as a program registered for
// them sees them: "arrived 1-2", "left 1-2" (bus and device number).
class HotplugEvents
{
public:
    HotplugEvents()
    {
        libusb_init(&m_context);
        libusb_hotplug_register_callback(m_context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &HotplugEvents::record, this, nullptr);
    }
    ~HotplugEvents() { libusb_exit(m_context); }

    // The events raised so far.
    QStringList take()
    {
        timeval now{0, 0};
        libusb_handle_events_timeout(m_context, &now);
        return std::exchange(m_events, {});
    }

private:
    static int LIBUSB_CALL record(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* events)
    {
        static_cast<HotplugEvents*>(events)->m_events.append(
            QStringLiteral("%1 %2-%3")
                .arg(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "arrived" : "left")
                .arg(libusb_get_bus_number(device))
                .arg(libusb_get_device_address(device)));
        return 0;
    }

    libusb_context* m_context = nullptr;
    QStringList m_events;
};

} // namespace

class TestEmulatedMachine : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_machine = std::make_unique<emu::Machine>(); }
    void cleanup() { m_machine.reset(); }

    // Per bus, from the number after the last one given, skipping those in
    // use; from 127 on to 1 again, where the root hub holds 1.
    void deviceNumbersGoRound()
    {
        const emu::PluggedDevice first = m_machine->plug(mouseAt("1"));
        const emu::PluggedDevice second = m_machine->plug(mouseAt("2"));
        QCOMPARE(first.spec.devnum, 2);
        QCOMPARE(second.spec.devnum, 3);
        QCOMPARE(m_machine->plug(mouseAt("1", 2)).spec.devnum, 2); // a bus of its own
        m_machine->unplug(first);
        QCOMPARE(m_machine->plug(mouseAt("1")).spec.devnum, 4); // not the number just freed

        m_machine->setNextDeviceNumber(1, 127);
        QCOMPARE(m_machine->plug(mouseAt("5")).spec.devnum, 127);
        QCOMPARE(m_machine->plug(mouseAt("6")).spec.devnum, 2); // 1 is the root hub's, 2 free again
        QCOMPARE(m_machine->plug(mouseAt("7")).spec.devnum, 5); // 3 and 4 in use

        // A hub written on a device's way takes a number too.
        const emu::PluggedDevice behind = m_machine->plug(mouseAt("8.1"));
        QCOMPARE(behind.spec.devnum, 6);
        QCOMPARE(attribute(QFileInfo(behind.folder).absolutePath(), "devnum"), QStringLiteral("7"));
    }

    // Video nodes are system-wide, each the lowest number free.
    void videoNodesTakeTheLowestFreeNumber()
    {
        const emu::PluggedDevice first = m_machine->plug(dfx::camera("1"));
        const emu::PluggedDevice second = m_machine->plug(dfx::camera("2"));
        QCOMPARE(videoNodes(first), (QStringList{"video0", "video1"}));
        QCOMPARE(videoNodes(second), (QStringList{"video2", "video3"}));
        m_machine->unplug(first);
        const emu::PluggedDevice third = m_machine->plug(dfx::camera("3"));
        QCOMPARE(videoNodes(third), (QStringList{"video0", "video1"}));
        QVERIFY(QFileInfo::exists(m_machine->sysfsRoot() + "/class/video4linux/video3"));
    }

    // Hidraw nodes are system-wide too, numbered as hidraw gives out its minors: the lowest number free, and the
    // number of a device that has gone stays taken until the last handle on it closes.
    void hidrawNodesTakeTheLowestNumberFree()
    {
        emu::HidBus& bus = emu::HidBus::instance();
        const auto plugNode = [&bus] { return bus.add(emu::HidInterfaceSpec{})->path(); };
        const QString first = plugNode();
        const QString second = plugNode();
        QCOMPARE(first, QStringLiteral("/dev/hidraw0"));
        QCOMPARE(second, QStringLiteral("/dev/hidraw1"));

        bus.remove(first);
        QCOMPARE(plugNode(), QStringLiteral("/dev/hidraw0"));

        hid_device* held = hid_open_path("/dev/hidraw1");
        QVERIFY(held);
        bus.remove(second);
        QCOMPARE(plugNode(), QStringLiteral("/dev/hidraw2"));
        hid_close(held);
        QCOMPARE(plugNode(), QStringLiteral("/dev/hidraw1"));
    }

    // A device's folder leaves the tree at once and is deleted by the next departure: a long run of plugs leaves
    // one behind, not one for each.
    void departedFoldersDoNotPileUp()
    {
        const QDir gone(m_machine->sysfsRoot() + "/gone");
        for (int round = 0; round < 3; ++round) {
            const emu::PluggedDevice mouse = m_machine->plug(mouseAt("1"));
            QVERIFY(QFileInfo::exists(mouse.folder));
            m_machine->unplug(mouse);
            QVERIFY(!QFileInfo::exists(mouse.folder));
            QCOMPARE(gone.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        }
    }

    // A hub's devices leave with it as the kernel disconnects them: port by
    // port, a hub's own devices before the hub, each with its own departure;
    // a device already gone, and a driver binding to it, change nothing.
    void devicesLeaveWithTheirHub()
    {
        HotplugEvents events;
        const emu::PluggedDevice hub = m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::hub("1.2"));
        emu::UsbDeviceSpec lateCamera = dfx::camera("1.2.1");
        lateCamera.lateVideoNodes = true;
        const emu::PluggedDevice camera = m_machine->plug(lateCamera);
        m_machine->plug(mouseAt("1.1"));
        const emu::PluggedDevice other = m_machine->plug(mouseAt("2"));
        QCOMPARE(events.take(), (QStringList{"arrived 1-2", "arrived 1-3", "arrived 1-4", "arrived 1-5", "arrived 1-6"}));

        m_machine->unplug(hub);
        QCOMPARE(events.take(), (QStringList{"left 1-5", "left 1-4", "left 1-3", "left 1-2"}));
        QVERIFY(!m_machine->isPlugged(camera));
        QVERIFY(m_machine->isPlugged(other));
        QVERIFY(!emu::HidBus::instance().find(camera.hid.at(0)->path()));
        QVERIFY(!QFileInfo::exists(m_machine->sysfsRoot() + "/bus/usb/devices/1-1.2.1"));

        m_machine->addVideoNodes(camera);
        m_machine->unplug(camera);
        QCOMPARE(events.take(), QStringList());
        QVERIFY(!QFileInfo::exists(m_machine->sysfsRoot() + "/class/video4linux/video0"));
    }

    // As hidraw's disconnect waits for a write in progress, an unplug returns
    // only once the device has answered a write it is answering, so that
    // what answers may go with it; a device that unplugs itself while it
    // answers does not wait for itself.
    void unplugWaitsForTheAnswerInProgress()
    {
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1"));
        const std::shared_ptr<emu::HidInterface> iface = camera.hid.at(0);
        std::promise<void> answering;
        std::promise<void> answer;
        std::shared_future<void> answered = answer.get_future().share();
        iface->setResponder([&answering, answered](const QByteArray&) {
            answering.set_value();
            answered.wait();
            return QList<emu::Report>{};
        });
        hid_device* handle = hid_open_path(iface->path().toUtf8().constData());
        QVERIFY(handle);
        const unsigned char report[] = {0x09, 0x01};
        std::future<int> written = std::async(std::launch::async, [&] { return hid_write(handle, report, 2); });
        answering.get_future().wait();
        std::future<void> unplugged = std::async(std::launch::async, [&] { m_machine->unplug(camera); });
        const bool unpluggedEarly = unplugged.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
        answer.set_value();
        unplugged.wait();
        QCOMPARE(written.get(), 2);
        hid_close(handle);
        QVERIFY(!unpluggedEarly);

        const emu::PluggedDevice again = m_machine->plug(dfx::camera("1"));
        again.hid.at(0)->setResponder([this, &again](const QByteArray&) {
            m_machine->unplug(again);
            return QList<emu::Report>{};
        });
        handle = hid_open_path(again.hid.at(0)->path().toUtf8().constData());
        QVERIFY(handle);
        QCOMPARE(hid_write(handle, report, 2), 2);
        hid_close(handle);
        QVERIFY(!m_machine->isPlugged(again));
    }

private:
    std::unique_ptr<emu::Machine> m_machine;
};

NORVA_TEST_GUILESS_MAIN(TestEmulatedMachine)
#include "tst_emulatedmachine.moc"
