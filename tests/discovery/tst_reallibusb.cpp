// The hot-plug source over the system's own libusb: it starts on a machine
// without USB devices too, and stopping ends its event thread's wait at once.
#include "discovery/devicemonitor.h"
#include "testmain.h"
#include "usb/os/linux/hotplugsource.h"
#include "watchdog.h"

#include <QTest>

#include <QTemporaryDir>

using namespace std::chrono_literals;

class TestRealLibusb : public QObject
{
    Q_OBJECT

private slots:
    void startsAndStops()
    {
        usb::os::HotplugSource source;
        source.setSettleTime(std::chrono::hours(1));
        QCOMPARE(source.start([](usb::os::HotplugSource::Event) {}), QString());
        QVERIFY(source.isRunning());
        dfx::Watchdog watchdog("stopping the hot-plug source", 30s);
        source.stop();
        QVERIFY(!source.isRunning());
    }

    void monitorStartsAgainAfterAStop()
    {
        dfx::Watchdog watchdog("starting and stopping the monitor", 30s);
        QTemporaryDir root;
        DeviceMonitor monitor(root.path());
        monitor.start();
        monitor.stop();
        monitor.start();
    }
};

NORVA_TEST_GUILESS_MAIN(TestRealLibusb)
#include "tst_reallibusb.moc"
