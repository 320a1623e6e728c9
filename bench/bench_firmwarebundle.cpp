// A 64 MiB firmware bundle: unpacking it and checking every member against
// the manifest, beside the least any reader must do with it: copy the
// archive once and hash it once (QCryptographicHash, SHA-256).
// BM_UnpackToCopyRatio reports how many times slower the bundle is (target: below 2).
#include "firmware/pfafile.h"
#include "pfawriter.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

// One mebibyte: the buffer size for both passes of copyAndHash().
constexpr qsizetype kBlock = qsizetype(1) << 20;

// Fills the array with a xorshift sequence, so a given seed yields the same bytes on every run.
// The seed must not be zero, since shifts and XORs would keep it at zero. The size should be a
// multiple of 8, because the loop stores whole 8-byte words only.
QByteArray noise(qsizetype size, quint64 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        std::memcpy(data.data() + i, &seed, 8);
    }
    return data;
}

// The bundle on disk, written once for every benchmark of the run.
struct Bundle
{
    Bundle()
    {
        // Debug and info messages of the default category are switched off so that writing them
        // does not add to the measured times.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
        // 48 + 8 + 8 MiB make the 64 MiB of payload; a seed of its own gives each member different
        // content.
        const QByteArray archive = testkit::PfaBuilder()
                                       .member("bar-7.3.img", noise(48 << 20, 1))
                                       .member("camera-std.bin", noise(8 << 20, 2))
                                       .member("camera-wide.bin", noise(8 << 20, 3))
                                       .metadata(testkit::kExampleMetadata)
                                       .archive();
        path = folder.filePath(QStringLiteral("bundle.pfa"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(archive);
        size = archive.size();
    }

    QTemporaryDir folder;
    QString path;
    qint64 size = 0;
};

const Bundle& bundle()
{
    // Built on the first call, which is why the benchmarks call bundle() once before their timed
    // loops.
    static const Bundle instance;
    return instance;
}

bool unpackAndVerify()
{
    // The object lives for one call, so its construction and destruction count towards the
    // measured time.
    PfaFile file(bundle().path);
    return file.isValid() && !file.cameraImagePath(QStringLiteral("QTX2800")).isEmpty();
}

// Copies the archive through the process and hashes it once.
QByteArray copyAndHash()
{
    const QString copyPath = bundle().folder.filePath(QStringLiteral("copy.pfa"));
    QFile source(bundle().path);
    QFile copy(copyPath);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
        return {};
    QByteArray buffer(kBlock, Qt::Uninitialized);
    for (qint64 n; (n = source.read(buffer.data(), buffer.size())) > 0;)
        copy.write(buffer.constData(), n);
    // Closing flushes what QFile still buffers, so the whole copy is written before the hashing
    // pass starts.
    copy.close();

    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash takes a second read from the start instead of sharing the copy's loop.
    source.seek(0);
    for (qint64 n; (n = source.read(buffer.data(), buffer.size())) > 0;)
        hash.addData(QByteArrayView(buffer.constData(), n));
    QFile::remove(copyPath);
    return hash.result();
}

void BM_UnpackAndVerify(benchmark::State& state)
{
    bundle();
    for (auto _ : state)
        benchmark::DoNotOptimize(unpackAndVerify());
    state.SetBytesProcessed(state.iterations() * bundle().size);
}
BENCHMARK(BM_UnpackAndVerify)->Unit(benchmark::kMillisecond);

void BM_CopyAndHash(benchmark::State& state)
{
    bundle();
    for (auto _ : state)
        benchmark::DoNotOptimize(copyAndHash());
    state.SetBytesProcessed(state.iterations() * bundle().size);
}
BENCHMARK(BM_CopyAndHash)->Unit(benchmark::kMillisecond);

void BM_UnpackToCopyRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    bundle();
    Clock::duration unpacked{};
    Clock::duration copied{};
    bool valid = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The call stands left of && so that it still runs after an earlier failure; the other way
        // round, short-circuiting would skip the unpacking and shrink its total.
        valid = unpackAndVerify() && valid;
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(copyAndHash());
        unpacked += middle - start;
        copied += Clock::now() - middle;
    }
    if (!valid)
        state.SkipWithError("the bundle did not pass its check");
    // Divides the summed times, not the average of per-iteration ratios: totals of 300 ms and 200
    // ms give 1.5.
    state.counters["ratio"] =
        std::chrono::duration<double>(unpacked).count() / std::chrono::duration<double>(copied).count();
}
BENCHMARK(BM_UnpackToCopyRatio)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
