// One discovery cycle over an emulated machine with 30 USB devices (root hubs
// and hubs included), 3 of them supported, beside a bare walk that lists the
// same folders and reads the same attributes with plain system calls. The ratio
// of the two is the cost of the scan's records, filters and diff.
#include "baresysfs.h"
#include "discovery/devicemonitor.h"
#include "machine.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

emu::UsbDeviceSpec supported(ushort productId, const QString& devpath, int bus)
{
    emu::UsbDeviceSpec spec = emu::cameraSpec(0x2e7e, productId, devpath);
    spec.bus = bus;
    return spec;
}

emu::UsbDeviceSpec other(int index, const QString& devpath, int bus)
{
    emu::UsbDeviceSpec spec;
    spec.bus = bus;
    spec.devpath = devpath;
    spec.vendorId = static_cast<ushort>(0x0400 + index);
    spec.productId = static_cast<ushort>(0xc000 + index);
    spec.deviceClass = 0x00;
    spec.deviceSubClass = 0x00;
    spec.product = QStringLiteral("Peripheral %1").arg(index);
    spec.speed = QStringLiteral("12");
    emu::UsbInterfaceSpec iface;
    iface.interfaceClass = index % 3 == 0 ? 0x08 : 0x03; // storage, or a keyboard or mouse
    iface.hidUsagePages = {0x0001};
    spec.interfaces = {iface};
    return spec;
}

// 3 root hubs, 4 hubs, 3 supported devices (two cameras and a bar's camera
// part behind the pairing hub), 20 other devices.
struct Fixture
{
    Fixture()
    {
        emu::UsbDeviceSpec pairingHub = emu::hubSpec(1, QStringLiteral("1"));
        pairingHub.vendorId = 0x2109;
        machine.plug(pairingHub);
        machine.plug(supported(0x4079, QStringLiteral("1.2"), 1));
        machine.plug(supported(0x5001, QStringLiteral("1.3"), 1));
        machine.plug(supported(0x4079, QStringLiteral("2"), 3));
        int index = 0;
        for (int port = 4; port <= 6; ++port)
            machine.plug(other(++index, QString::number(port), 1));
        for (int port = 1; port <= 7; ++port)
            machine.plug(other(++index, QStringLiteral("1.%1").arg(port), 3));
        for (int port = 1; port <= 6; ++port)
            machine.plug(other(++index, QStringLiteral("1.%1").arg(port), 5));
        for (int port = 1; port <= 4; ++port)
            machine.plug(other(++index, QStringLiteral("2.%1").arg(port), 5));
    }

    emu::Machine machine;
};

// The scan writes a speed line per record to the standard error stream.
struct QuietStandardError
{
    QuietStandardError()
        : saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    int saved;
};

// What a cycle reads, without records, filters or the diff: the vendor and
// product of every device, and of a supported one its numbers, strings and
// speed, its pairing hub, its interfaces and their hidraw and video nodes.
int bareWalk(const std::string& root)
{
    int interfaces = 0;
    const std::string devices = root + "/bus/usb/devices";
    for (const std::string& name : bare::list(devices)) {
        if (name.find(':') != std::string::npos)
            continue;
        const std::string device = devices + '/' + name;
        if (bare::readAttribute(device, "idVendor") != "2e7e" || bare::readAttribute(device, "idProduct").empty())
            continue;
        for (const char* attribute : {"busnum", "devnum", "devpath", "product", "serial", "speed"})
            benchmark::DoNotOptimize(bare::readAttribute(device, attribute));
        const std::string hub = devices + '/' + name.substr(0, name.rfind('.'));
        for (const char* attribute : {"bDeviceClass", "bDeviceSubClass", "idVendor", "bcdDevice"})
            benchmark::DoNotOptimize(bare::readAttribute(hub, attribute));
        for (const std::string& child : bare::list(device)) {
            if (child.compare(0, name.size() + 1, name + ':') != 0)
                continue;
            const std::string iface = device + '/' + child;
            const std::string interfaceClass = bare::readAttribute(iface, "bInterfaceClass");
            const std::string subClass = bare::readAttribute(iface, "bInterfaceSubClass");
            benchmark::DoNotOptimize(bare::readAttribute(iface, "bInterfaceNumber"));
            if (interfaceClass == "03") {
                for (const std::string& hid : bare::list(iface)) {
                    for (const std::string& node : bare::list(iface + '/' + hid + "/hidraw"))
                        interfaces += !bare::readAttribute(iface + '/' + hid + "/hidraw/" + node, "dev").empty();
                }
            } else if (interfaceClass == "0e" && subClass == "01") {
                for (const std::string& node : bare::list(iface + "/video4linux")) {
                    benchmark::DoNotOptimize(bare::readAttribute(iface + "/video4linux/" + node, "dev"));
                    benchmark::DoNotOptimize(bare::readAttribute(iface + "/video4linux/" + node, "index"));
                }
            } else if (interfaceClass == "0e" && subClass == "02") {
                ++interfaces;
            }
        }
    }
    return interfaces;
}

void BareWalk(benchmark::State& state)
{
    Fixture fixture;
    const std::string root = fixture.machine.sysfsRoot().toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareWalk(root));
}

void MonitorCycle(benchmark::State& state)
{
    Fixture fixture;
    // The program starts with every logging category switched off.
    QLoggingCategory::setFilterRules(QStringLiteral("dmon=false"));
    DeviceMonitor monitor(fixture.machine.sysfsRoot());
    monitor.setSupportedVids({QStringLiteral("2e7e")});
    const QuietStandardError quiet;
    monitor.enumerateDevices(); // the first cycle announces; the measured ones compare
    for (auto _ : state)
        monitor.enumerateDevices();
}

} // namespace

BENCHMARK(BareWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(MonitorCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
