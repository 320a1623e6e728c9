// One log line through the product's message handler into the log file, beside a bare open, append and close of
// the same bytes. The ratio of the two is what the handler adds per line: formatting, the escape, the sinks' lock.
#include "logging/messagehandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kMessage = QStringLiteral("Set ePTZ mode for device \"03142000\" to 2 (autoframing) after 3 attempts");
const QMessageLogContext kContext("cameradevice.cpp", 118, "setMode", "cam_");

// A line as long as the handler writes.
QByteArray sampleLine()
{
    return QByteArrayLiteral("[2026-03-01 14:05:09:007][INF][cam_:118][0x7f5a2c3ff640]: ") + kMessage.toUtf8() + '\n';
}

void BareOpenAppendClose(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bare.log")));
    const QByteArray line = sampleLine();
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        benchmark::DoNotOptimize(::write(fd, line.constData(), static_cast<size_t>(line.size())));
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * line.size());
}

void HandlerToLogFile(benchmark::State& state)
{
    QTemporaryDir dir;
    LogSinks::instance().reset();
    LogSinks::instance().setLogFile(dir.filePath(QStringLiteral("handler.log")));
    for (auto _ : state)
        messageHandler(QtInfoMsg, kContext, kMessage);
    LogSinks::instance().reset();
    state.SetBytesProcessed(state.iterations() * sampleLine().size());
}

} // namespace

BENCHMARK(BareOpenAppendClose);
BENCHMARK(HandlerToLogFile);
BENCHMARK_MAIN();
