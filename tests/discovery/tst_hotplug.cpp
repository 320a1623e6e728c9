// The device monitor driven by USB hot-plug events through the emulated
// libusb: cycles on the event thread, the settle cycle for late nodes, start-up
// failures, shutdown idle and mid-cycle, and cycles of several threads at once.
#include "discovery/devicemonitor.h"
#include "discoveryfixtures.h"
#include "emulatedlibusb.h"
#include "testmain.h"
#include "usb/os/linux/hotplugsource.h"
#include "usb/os/linux/sysfs.h"

#include <QTest>

#include <QSemaphore>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <libusb.h>

using namespace std::chrono_literals;

namespace {

constexpr int kHour = 3600 * 1000;

// Blocks the event thread inside the next cycle that starts, until released.
// Its state belongs to the connection, which the monitor keeps after the gate
// has gone out of scope.
class CycleGate
{
public:
    explicit CycleGate(DeviceMonitor& monitor)
    {
        QObject::connect(&monitor, &DeviceMonitor::devicesChanged, &monitor, [state = m_state] {
            if (state->armed.exchange(false)) {
                state->entered.release();
                if (!state->open.tryAcquire(1, norvatest::kEventWaitMs))
                    qFatal("cycle gate never opened");
            }
        }, Qt::DirectConnection);
    }

    void arm() { m_state->armed = true; }
    bool waitUntilEntered() { return m_state->entered.tryAcquire(1, norvatest::kEventWaitMs); }
    void open() { m_state->open.release(); }

private:
    struct State
    {
        std::atomic<bool> armed{false};
        QSemaphore entered;
        QSemaphore open;
    };
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

class TestHotplug : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_machine = std::make_unique<emu::Machine>();
        m_monitor = std::make_unique<DeviceMonitor>(m_machine->sysfsRoot());
        m_monitor->setSupportedVids({QStringLiteral("2e7e")});
        m_monitor->setSettleTimeMs(kHour);
        m_log = std::make_unique<dfx::SignalLog>(*m_monitor);
    }

    void cleanup()
    {
        {
            dfx::Watchdog watchdog("destroying the monitor", 30s);
            m_monitor.reset();
        }
        m_log.reset();
        QCOMPARE(emu::libusb::openContextCount(), 0);
        m_machine.reset();
    }

    void eventsRunCyclesOnTheEventThread()
    {
        m_monitor->start();
        // Each event's cycle completes before the next device comes or goes.
        m_machine->plug(dfx::hub("1"));
        QTRY_VERIFY(emu::libusb::idle());
        QCOMPARE(m_log->take(), QStringList{"changed"});
        const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
        QTRY_VERIFY(emu::libusb::idle());
        QCOMPARE(m_log->take(), (QStringList{"changed", "changed"} + kCameraAdded));
        // A mouse changes nothing that is announced.
        const emu::PluggedDevice mouse = m_machine->plug(dfx::mouse("2"));
        QTRY_VERIFY(emu::libusb::idle());
        QCOMPARE(m_log->take(), QStringList{"changed"});
        m_machine->unplug(mouse);
        QTRY_VERIFY(emu::libusb::idle());
        QCOMPARE(m_log->take(), QStringList{"changed"});
        m_machine->unplug(camera);
        QTRY_VERIFY(emu::libusb::idle());
        QCOMPARE(m_log->texts(), (QStringList{"changed", "changed"} + kCameraRemoved));

        const QList<dfx::SignalLog::Entry> entries = m_log->entries();
        QThread* const eventThread = entries.first().thread;
        QVERIFY(eventThread != QThread::currentThread());
        for (const dfx::SignalLog::Entry& entry : entries)
            QCOMPARE(entry.thread, eventThread);
    }

    void devicesPresentBeforeStartWaitForARequest()
    {
        m_machine->plug(dfx::hub("1"));
        m_machine->plug(dfx::camera("1.2"));
        m_monitor->start();
        QCOMPARE(m_log->texts(), QStringList());
        QCOMPARE(emu::libusb::pendingEventCount(), 0);

        m_monitor->enumerateDevices();
        QCOMPARE(m_log->texts(), (QStringList{"changed", "changed"} + kCameraAdded));
    }

    // Drivers bind some time after the USB arrival: the settle cycle finds the
    // nodes that came after the arrival's cycle. A driver binding after the
    // settle time raises no USB event: the monitor looks again after each
    // settle time while a supported device's interfaces wait for their nodes,
    // at most ten times.
    void lateNodes_data()
    {
        QTest::addColumn<int>("nodesAtCycle");
        QTest::addColumn<QStringList>("expected");
        // Until the nodes are there, a cycle's one signal is its start: arrival,
        // settle, then the further looks.
        QTest::newRow("bound before the settle cycle")
            << 2 << QStringList{"changed", "changed", "changed"} + kCameraAdded;
        QTest::newRow("bound at the second further look")
            << 4 << QStringList{"changed", "changed", "changed", "changed", "changed"} + kCameraAdded;
        QStringList twelve;
        for (int cycle = 0; cycle < 12; ++cycle)
            twelve << QStringLiteral("changed");
        QTest::newRow("never bound") << 0 << twelve;
    }

    void lateNodes()
    {
        QFETCH(int, nodesAtCycle);
        QFETCH(QStringList, expected);
        m_monitor->setSettleTimeMs(0);
        // Shared with the connection, which lasts as long as the monitor.
        struct Late
        {
            emu::PluggedDevice camera;
            QSemaphore plugged; // the cycles may run before plug() has returned
        };
        const auto late = std::make_shared<Late>();
        // Connected after the log: runs once the log has the cycle's start.
        QObject::connect(m_monitor.get(), &DeviceMonitor::devicesChanged, m_monitor.get(), [this, late, nodesAtCycle] {
            if (m_log->texts() == QStringList(nodesAtCycle, QStringLiteral("changed"))) {
                if (!late->plugged.tryAcquire(1, norvatest::kEventWaitMs))
                    qFatal("the camera was never plugged");
                m_machine->addHidrawNodes(late->camera);
                m_machine->addVideoNodes(late->camera);
            }
        }, Qt::DirectConnection);

        m_machine->plug(dfx::hub("1"));
        m_monitor->start();
        emu::UsbDeviceSpec spec = dfx::camera("1.2");
        spec.lateHidrawNodes = true;
        spec.lateVideoNodes = true;
        late->camera = m_machine->plug(spec);
        late->plugged.release();
        QTRY_COMPARE(m_log->texts(), expected);
        QTest::qWait(100); // and no further cycle
        QCOMPARE(m_log->texts(), expected);
    }

    void oneSettleCycleForTheArrivalsWithinIt()
    {
        m_monitor->setSettleTimeMs(0);
        CycleGate gate(*m_monitor);
        m_monitor->start();

        gate.arm();
        m_machine->plug(dfx::hub("1"));
        QVERIFY(gate.waitUntilEntered());
        // Two more arrivals while the first one's cycle runs: they take one cycle together.
        m_machine->plug(dfx::camera("1.2"));
        const emu::PluggedDevice mouse = m_machine->plug(dfx::mouse("2"));
        gate.open();
        QTRY_COMPARE(m_log->count(QStringLiteral("changed")), 4);

        // A departure as the end mark: no settle cycle came in between.
        m_machine->unplug(mouse);
        QTRY_COMPARE(m_log->count(QStringLiteral("changed")), 5);
        QCOMPARE(m_log->texts(),
                 (QStringList{"changed", "changed"} + kCameraAdded
                  + QStringList{"changed" /* both arrivals */, "changed" /* settle */, "changed" /* departure */}));
    }

    void stopsWhileIdle()
    {
        m_monitor->start();
        m_machine->plug(dfx::mouse("2")); // a settle cycle an hour away
        QTRY_COMPARE(m_log->texts(), QStringList{"changed"});
        {
            dfx::Watchdog watchdog("stopping an idle monitor", 30s);
            m_monitor->stop();
        }
        QCOMPARE(emu::libusb::registeredCallbackCount(), 0);
        QCOMPARE(emu::libusb::openContextCount(), 0);

        // Stopped: events run no cycle, requests still do.
        m_machine->plug(dfx::camera("3"));
        QCOMPARE(emu::libusb::pendingEventCount(), 0);
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->count(QStringLiteral("changed")), 3);
    }

    void destroyedWhileIdle()
    {
        m_monitor->start();
        m_machine->plug(dfx::mouse("2")); // leaves a settle cycle an hour away
        QTRY_VERIFY(emu::libusb::idle());
        {
            dfx::Watchdog watchdog("destroying an idle monitor", 30s);
            m_monitor.reset();
        }
        QCOMPARE(emu::libusb::openContextCount(), 0);
        QCOMPARE(m_log->texts(), QStringList{"changed"});
    }

    void destroyedMidCycle()
    {
        CycleGate gate(*m_monitor);
        m_monitor->start();
        gate.arm();
        m_machine->plug(dfx::camera("1"));
        QVERIFY(gate.waitUntilEntered());

        // Opens the gate once the destructor has deregistered the callbacks.
        std::thread opener([&gate] {
            for (int i = 0; i < 10000 && emu::libusb::registeredCallbackCount() > 0; ++i)
                std::this_thread::sleep_for(1ms);
            gate.open();
        });
        {
            dfx::Watchdog watchdog("destroying the monitor mid-cycle", 30s);
            m_monitor.reset();
        }
        opener.join();
        // The cycle under way completed before the destructor returned.
        QCOMPARE(m_log->texts(), (QStringList{"changed", "changed", "added UVC 1002001", "added HID 1002004",
                                              "added HID 1002005"}));
    }

    void startFailures_data()
    {
        QTest::addColumn<int>("initResult");
        QTest::addColumn<bool>("hotplug");
        QTest::addColumn<int>("refusedEvent");
        QTest::addColumn<QString>("failure");

        QTest::newRow("init fails") << int(LIBUSB_ERROR_ACCESS) << true << 0
                                    << "failed to initialise libusb: LIBUSB_ERROR_ACCESS";
        QTest::newRow("no hot-plug") << 0 << false << 0 << "Hotplug capabilities are not supported";
        QTest::newRow("arrival refused") << 0 << true << int(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
                                         << "Error registering plug callback";
        QTest::newRow("departure refused") << 0 << true << int(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
                                           << "Error registering unplug callback";
    }

    void startFailures()
    {
        QFETCH(int, initResult);
        QFETCH(bool, hotplug);
        QFETCH(int, refusedEvent);
        QFETCH(QString, failure);

        emu::libusb::setInitResult(initResult);
        emu::libusb::setHotplugCapability(hotplug);
        if (refusedEvent)
            emu::libusb::setRegisterResult(refusedEvent, LIBUSB_ERROR_NO_MEM);
        usb::os::HotplugSource source;
        QCOMPARE(source.start([](usb::os::HotplugSource::Event) {}), failure);
        QVERIFY(!source.isRunning());
        QCOMPARE(emu::libusb::registeredCallbackCount(), 0);
        QCOMPARE(emu::libusb::openContextCount(), 0);
    }

    void cyclesOfSeveralThreadsAndClearing()
    {
        m_monitor->setSettleTimeMs(0);
        m_monitor->start();
        // Three threads request cycles as the registry's jobs on the thread
        // pool do (plain threads: a QThreadPool's own bookkeeping across its
        // threads is invisible to ThreadSanitizer and reported as races).
        std::vector<std::thread> requesters;
        for (int job = 0; job < 3; ++job) {
            requesters.emplace_back([this] {
                for (int cycle = 0; cycle < 15; ++cycle)
                    m_monitor->enumerateDevices();
            });
        }
        m_machine->plug(dfx::hub("1"));
        for (int round = 0; round < 4; ++round) {
            const emu::PluggedDevice camera = m_machine->plug(dfx::camera("1.2"));
            const emu::PluggedDevice bar = m_machine->plug(dfx::bar("1.3"));
            m_monitor->clearDeviceState();
            m_machine->unplug(camera);
            if (round < 3)
                m_machine->unplug(bar);
        }
        for (std::thread& requester : requesters)
            requester.join();
        QTRY_COMPARE(emu::libusb::pendingEventCount(), 0);
        m_monitor->stop();

        // One cycle at a time: the signals of a cycle are not mixed with
        // another's, and in each cycle every removal comes before every addition.
        const QList<dfx::SignalLog::Entry> entries = m_log->entries();
        QThread* thread = nullptr;
        bool adding = false;
        for (const dfx::SignalLog::Entry& entry : entries) {
            const bool cycleStart = entry.text == QLatin1String("changed");
            if (entry.thread != thread)
                QVERIFY2(cycleStart, qPrintable(entry.text));
            if (cycleStart)
                adding = false;
            else if (entry.text.startsWith(QLatin1String("added")))
                adding = true;
            else
                QVERIFY2(!adding, qPrintable(entry.text + QStringLiteral(" after an addition")));
            thread = entry.thread;
        }

        // What is attached now: the last bar.
        m_monitor->clearDeviceState();
        m_log->take();
        m_monitor->enumerateDevices();
        const QStringList announced = m_log->take();
        QCOMPARE(announced.size(), 5);
        QVERIFY(announced.at(2).startsWith(QLatin1String("added UAC")));
        m_monitor->enumerateDevices();
        QCOMPARE(m_log->take(), QStringList{"changed"});
    }

private:
    const QStringList kCameraAdded{"added UVC 1003001", "added HID 1003004", "added HID 1003005"};
    const QStringList kCameraRemoved{"removed UVC 1003001", "removed HID 1003004", "removed HID 1003005"};

    std::unique_ptr<emu::Machine> m_machine;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::unique_ptr<dfx::SignalLog> m_log;
};

NORVA_TEST_GUILESS_MAIN(TestHotplug)
#include "tst_hotplug.moc"
