// One report round trip (write, then read the reply) through the product's HID
// handle and controller, beside the same round trip through the bare HID
// library calls, both against the emulated bus. The ratio of the two is the
// transport's own overhead per report.
#include "hidbus.h"
#include "usb/hidcontroller.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>

namespace {

constexpr int kReportSize = 64;
constexpr int kTimeoutMs = 1000;

std::shared_ptr<emu::HidInterface> echoingInterface()
{
    emu::HidBus::instance().reset();
    emu::HidInterfaceSpec spec;
    spec.usagePages = {0xFF00};
    auto iface = emu::HidBus::instance().add(spec);
    iface->setResponder([](const QByteArray& written) { return QList<emu::Report>{{written, 0}}; });
    return iface;
}

const QByteArray& report()
{
    static const QByteArray bytes(kReportSize, '\x5a');
    return bytes;
}

void BareLibraryRoundTrip(benchmark::State& state)
{
    const auto iface = echoingInterface();
    hid_init();
    hid_device* handle = hid_open_path(iface->path().toUtf8().constData());
    unsigned char reply[1024];
    for (auto _ : state) {
        hid_write(handle, reinterpret_cast<const unsigned char*>(report().constData()), kReportSize);
        benchmark::DoNotOptimize(hid_read_timeout(handle, reply, sizeof reply, kTimeoutMs));
        iface->clearWritten();
    }
    hid_close(handle);
    hid_exit();
}

void ProductHandleRoundTrip(benchmark::State& state)
{
    const auto iface = echoingInterface();
    // The program starts with every logging category switched off.
    QLoggingCategory::setFilterRules(QStringLiteral("hid_.debug=false"));
    usb::hid::Controller controller;
    usb::hid::HIDDevice device({iface->path(), 0xFF00});
    for (auto _ : state) {
        controller.write(device, reinterpret_cast<const uint8_t*>(report().constData()), kReportSize);
        benchmark::DoNotOptimize(controller.read(device, kTimeoutMs));
        iface->clearWritten();
    }
}

} // namespace

BENCHMARK(BareLibraryRoundTrip);
BENCHMARK(ProductHandleRoundTrip);
BENCHMARK_MAIN();
