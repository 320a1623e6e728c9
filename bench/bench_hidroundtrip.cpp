// One report round trip (write, then read the reply) as a device's exchange
// makes it: a handle to the interface the device holds open, made for the
// exchange and dropped after it. Beside it the least any program must do: a
// write and a read on one open handle of the bare HID library. Both run
// against the emulated bus; the ratio of the two is the transport's own
// overhead per report, and the opens and closes of the node per round trip
// (counted by the emulated library) are what the exchange costs the kernel.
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

// The opens and closes of the node during the loop, per round trip.
class NodeTraffic
{
public:
    explicit NodeTraffic(const QString& path)
        : m_path(path)
        , m_opens(emu::HidBus::instance().openCount(path))
        , m_closes(emu::HidBus::instance().closeCount(path))
    {
    }

    void report(benchmark::State& state) const
    {
        const emu::HidBus& bus = emu::HidBus::instance();
        state.counters["opens"] = benchmark::Counter(bus.openCount(m_path) - m_opens, benchmark::Counter::kAvgIterations);
        state.counters["closes"] =
            benchmark::Counter(bus.closeCount(m_path) - m_closes, benchmark::Counter::kAvgIterations);
    }

private:
    QString m_path;
    int m_opens;
    int m_closes;
};

void BareLibraryRoundTrip(benchmark::State& state)
{
    const auto iface = echoingInterface();
    hid_init();
    hid_device* handle = hid_open_path(iface->path().toUtf8().constData());
    unsigned char reply[1024];
    const NodeTraffic traffic(iface->path());
    for (auto _ : state) {
        hid_write(handle, reinterpret_cast<const unsigned char*>(report().constData()), kReportSize);
        benchmark::DoNotOptimize(hid_read_timeout(handle, reply, sizeof reply, kTimeoutMs));
        iface->clearWritten();
    }
    traffic.report(state);
    hid_close(handle);
    hid_exit();
}

void ProductExchangeRoundTrip(benchmark::State& state)
{
    const auto iface = echoingInterface();
    // The program starts with every logging category switched off.
    QLoggingCategory::setFilterRules(QStringLiteral("hid_.debug=false"));
    usb::hid::Controller controller;
    controller.enumerate();
    // Opened as a device opens its interface when it is added.
    const QList<usb::hid::InterfaceDesc> collections = controller.open(iface->path());
    if (collections.isEmpty()) {
        state.SkipWithError("the emulated interface did not open");
        return;
    }
    const NodeTraffic traffic(iface->path());
    for (auto _ : state) {
        usb::hid::HIDDevice device(collections.first());
        controller.write(device, reinterpret_cast<const uint8_t*>(report().constData()), kReportSize);
        benchmark::DoNotOptimize(controller.read(device, kTimeoutMs));
        iface->clearWritten();
    }
    traffic.report(state);
}

} // namespace

BENCHMARK(BareLibraryRoundTrip);
BENCHMARK(ProductExchangeRoundTrip);
BENCHMARK_MAIN();
