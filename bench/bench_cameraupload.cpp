// A 4 MiB camera firmware image sent by CameraDevice::sendFwUpgrade_blocking
// to the emulated camera (data reports, confirmation and a one-step install),
// beside the least any sender must do: hid_write of the same data reports to
// the same emulated interface. BM_SendToBareRatio reports how many times
// slower the send is (target: below 1.5) and the send's image rate (target:
// at least 3.2 MB/s, 50 times full-speed HID).
#include "camera/cameradevice.h"
#include "camera/emulatedcamera.h"
#include "device/logicaldevice.h"
#include "machine.h"

#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kImageBytes = qsizetype(4) << 20;
constexpr int kChunk = 510;

QByteArray imageBytes()
{
    QByteArray bytes(kImageBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < kImageBytes; ++i)
        bytes[i] = char((i * 131 + 17) & 0xFF);
    return bytes;
}

// START_UPGRADE with the image's size, as the camera reads it.
QByteArray startReport()
{
    QByteArray report = QByteArray::fromHex("aabbcc22000400");
    QByteArray size(4, '\0');
    qToBigEndian(quint32(kImageBytes), size.data());
    report.append(size);
    report.append(QByteArray(64 - report.size(), '\0'));
    return report;
}

// The data reports of the image: BB 00 and 510 bytes each, the last zero-filled.
QList<QByteArray> dataReports(const QByteArray& image)
{
    QList<QByteArray> reports;
    for (qsizetype offset = 0; offset < image.size(); offset += kChunk) {
        QByteArray report = QByteArray::fromHex("bb00") + image.mid(offset, kChunk);
        report.append(QByteArray(kChunk + 2 - report.size(), '\0'));
        reports.append(report);
    }
    return reports;
}

// One emulated camera with its camera object in a logical device, and the
// image on disk; made once for every benchmark of the run.
struct Setup
{
    Setup()
        : hid(nullptr, machine.sysfsRoot())
    {
        // The program starts with every logging category switched off.
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        emulated = std::make_unique<emu::EmulatedCamera>(
            machine, emu::cameraSpec(0x2e7e, 0x4079, QStringLiteral("1")));
        emulated->setRestartsOnRequest(false);
        emulated->upload().setInstall({{100}, 0, false, false});
        hid.enumerate();
        camera = std::make_unique<CameraDevice>(emulated->deviceId(), &hid, nullptr);
        camera->addInterface(usb::InterfaceType::HID, emulated->hidRecord(0));
        camera->addInterface(usb::InterfaceType::HID, emulated->hidRecord(1));
        logical = std::make_unique<LogicalDevice>(QStringLiteral("01000000"), QString(), QStringList{});
        logical->addMediaDevice(camera.get());
        image = imageBytes();
        reports = dataReports(image);
        path = folder.filePath(QStringLiteral("camera.bin"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(image);
    }

    // Announces the image, then sends it from a worker thread as the bar's
    // upgrade does; true when the camera installed it.
    bool send()
    {
        if (!camera->startFwUpgrade_blocking(path))
            return false;
        const auto start = Clock::now();
        bool sent = false;
        std::thread worker([this, &sent] { sent = camera->sendFwUpgrade_blocking(); });
        worker.join();
        sendTime += Clock::now() - start;
        tidy();
        return sent;
    }

    // Announces the image with a report of its own, then writes the data reports.
    void bareWrite()
    {
        const QByteArray announcement = startReport();
        hid_device* command = hid_open_path(emulated->commandInterface()->path().toUtf8().constData());
        hid_device* data = hid_open_path(emulated->thumbnailInterface()->path().toUtf8().constData());
        hid_write(command, reinterpret_cast<const unsigned char*>(announcement.constData()), size_t(announcement.size()));
        const auto start = Clock::now();
        for (const QByteArray& report : reports)
            hid_write(data, reinterpret_cast<const unsigned char*>(report.constData()), size_t(report.size()));
        bareTime += Clock::now() - start;
        hid_close(data);
        hid_close(command);
        tidy();
    }

    // Drops what the emulated bus recorded and runs what the camera posted to its thread.
    void tidy()
    {
        emulated->commandInterface()->clearWritten();
        emulated->thumbnailInterface()->clearWritten();
        QCoreApplication::processEvents();
    }

    emu::Machine machine;
    usb::hid::Controller hid;
    std::unique_ptr<emu::EmulatedCamera> emulated;
    std::unique_ptr<CameraDevice> camera;
    std::unique_ptr<LogicalDevice> logical;
    QTemporaryDir folder;
    QString path;
    QByteArray image;
    QList<QByteArray> reports;
    Clock::duration sendTime{};
    Clock::duration bareTime{};
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

void BM_BareWrite(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state)
        s.bareWrite();
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_BareWrite)->Unit(benchmark::kMillisecond);

void BM_Send(benchmark::State& state)
{
    Setup& s = setup();
    bool installed = true;
    for (auto _ : state)
        installed = s.send() && installed;
    if (!installed)
        state.SkipWithError("the camera did not install the image");
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_Send)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in one loop, so that both see the same machine load.
void BM_SendToBareRatio(benchmark::State& state)
{
    Setup& s = setup();
    s.sendTime = {};
    s.bareTime = {};
    bool installed = true;
    for (auto _ : state) {
        installed = s.send() && installed;
        s.bareWrite();
    }
    if (!installed)
        state.SkipWithError("the camera did not install the image");
    const double sendSeconds = std::chrono::duration<double>(s.sendTime).count();
    state.counters["ratio"] = sendSeconds / std::chrono::duration<double>(s.bareTime).count();
    state.counters["send_MB_per_s"] = double(kImageBytes) * double(state.iterations()) / 1e6 / sendSeconds;
}
BENCHMARK(BM_SendToBareRatio)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
