// The USB device tree of the diagnostics view over an emulated machine of 100
// USB devices, beside a bare listing of the same folders that reads the same
// attributes with plain system calls. The ratio of the two is the cost of the
// records, the rows and the tree walk; the target is below 2.
#include "baresysfs.h"
#include "machine.h"
#include "norvamd/usbdiagnosticsservice.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <string>

namespace {

struct Fixture
{
    Fixture() { emu::plugCrowdedMachine(machine); }
    emu::Machine machine;
};

// What a tree build reads: every device's ids, strings, class, release,
// speed, power, bus number and device path (the serial index when it has no
// serial), and the number and class of each of its interfaces.
int bareListing(const std::string& root)
{
    int interfaces = 0;
    const std::string devices = root + "/bus/usb/devices";
    for (const std::string& name : bare::list(devices)) {
        if (name.find(':') != std::string::npos)
            continue;
        const std::string device = devices + '/' + name;
        for (const char* attribute : {"idVendor", "idProduct", "product", "manufacturer", "bDeviceClass", "bcdDevice",
                                      "speed", "bMaxPower", "busnum", "devpath"})
            benchmark::DoNotOptimize(bare::readAttribute(device, attribute));
        if (bare::readAttribute(device, "serial").empty())
            benchmark::DoNotOptimize(bare::readAttribute(device, "descriptors"));
        const std::string prefix = name.compare(0, 3, "usb") == 0 ? name.substr(3) + "-0:" : name + ':';
        for (const std::string& child : bare::list(device)) {
            if (child.compare(0, prefix.size(), prefix) != 0)
                continue;
            benchmark::DoNotOptimize(bare::readAttribute(device + '/' + child, "bInterfaceNumber"));
            interfaces += !bare::readAttribute(device + '/' + child, "bInterfaceClass").empty();
        }
    }
    return interfaces;
}

void BareListing(benchmark::State& state)
{
    Fixture fixture;
    const std::string root = fixture.machine.sysfsRoot().toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareListing(root));
}

void DeviceTree(benchmark::State& state)
{
    Fixture fixture;
    // The program starts with the diagnostics' categories switched off.
    QLoggingCategory::setFilterRules(QStringLiteral("USB.Enumeration=false\nDiagnostics.USB=false"));
    USBEnumerationService enumeration(fixture.machine.sysfsRoot());
    USBDiagnosticsService service(&enumeration);
    for (auto _ : state)
        benchmark::DoNotOptimize(service.getUSBDeviceTree());
}

} // namespace

BENCHMARK(BareListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeviceTree)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
