// The settings codec on a 5 KB settings object: the whole multi-packet write
// and read path (pack, split, CRC-32, packet reports, reassembly, unpack to
// JSON) beside bare msgpack-c packing and unpacking of the same object.
// BM_CodecToBareRatio reports how many times slower the codec is (target: below 3).
#include "bar/settings/largepackethandler.h"
#include "bar/settings/settingscodec.h"
#include "bar/settings/settingstransfer.h"

#include <benchmark/benchmark.h>
#include <msgpack.h>

#include <QJsonArray>
#include <QLoggingCategory>

#include <chrono>

namespace {

// The object is built by measuring it: presets are added until its packed form reaches 5000 bytes,
// so the final number of presets follows from the codec's own encoding. Repacking on each pass is
// slow, but the callers build the object before their timed loops.
QJsonObject settingsObject()
{
    QJsonObject settings{
        {QStringLiteral("network"), QJsonObject{{QStringLiteral("auth_mode"), QStringLiteral("peap")},
                                                {QStringLiteral("dhcp"), true},
                                                {QStringLiteral("address"), QStringLiteral("192.168.10.42")}}},
        {QStringLiteral("time"), QJsonObject{{QStringLiteral("zone"), QStringLiteral("Europe/Oslo")}}},
    };
    QJsonArray presets;
    while (barsettings::pack(settings).size() < 5000) {
        // The array's length before the append numbers the preset: the fourth pass has i = 3 and
        // adds "preset 3" with eq [3, -3, 1.5].
        const int i = static_cast<int>(presets.size());
        presets.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("preset %1").arg(i)},
                                   {QStringLiteral("eq"), QJsonArray{i, -i, 0.5 * i}}});
        // QJsonObject holds its own value of the array, so the grown array has to be inserted
        // again, replacing the previous "audio" entry. Without this the packed size would stay the
        // same and the loop would not end.
        settings.insert(QStringLiteral("audio"), QJsonObject{{QStringLiteral("presets"), presets}});
    }
    return settings;
}

// Written by the host, read back as the bar would send the same packets.
QJsonObject codecRoundTrip(const QJsonObject& settings)
{
    const barsettings::WritePlan plan = barsettings::prepareWrite(settings, 7, barsettings::multiPacketVersion());
    QList<LargePacketHandler::PacketInfo> packets;
    for (const barsettings::Outgoing& outgoing : plan.reports) {
        // A copy, so that changing the first byte to the reply's report id leaves the plan's
        // report as it was.
        QByteArray reply = outgoing.report;
        reply[0] = barsettings::ReplyReportId;
        packets.append(LargePacketHandler::packetFromJson(barsettings::decodeSettingsData(reply)));
    }
    const QByteArray message = LargePacketHandler::reassembleMessage(packets);
    // The checksum carried by the first packet is checked against the whole joined message, so the
    // list must hold at least one packet. A mismatch gives an empty object and skips the
    // unpacking.
    if (!LargePacketHandler::validateMessageCRC(message, packets.first().crc_set))
        return {};
    return barsettings::unpack(message).value.toObject();
}

// Recursion follows the nesting of the JSON. A msgpack map or array starts with its element count,
// so each branch must write exactly as many values as it announced.
void packBare(msgpack_packer* packer, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        msgpack_pack_map(packer, static_cast<size_t>(object.size()));
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QByteArray key = it.key().toUtf8();
            msgpack_pack_str_with_body(packer, key.constData(), static_cast<size_t>(key.size()));
            packBare(packer, it.value());
        }
        break;
    }
    case QJsonValue::Array:
        msgpack_pack_array(packer, static_cast<size_t>(value.toArray().size()));
        for (const QJsonValue& element : value.toArray())
            packBare(packer, element);
        break;
    case QJsonValue::String: {
        // The length msgpack stores is in bytes, so it is taken from the UTF-8 form and not from
        // the QString, which counts UTF-16 units.
        const QByteArray text = value.toString().toUtf8();
        msgpack_pack_str_with_body(packer, text.constData(), static_cast<size_t>(text.size()));
        break;
    }
    // QJsonValue reports whole numbers as Double too, so 3 and 1.5 both take this branch.
    case QJsonValue::Double:
        msgpack_pack_double(packer, value.toDouble());
        break;
    case QJsonValue::Bool:
        value.toBool() ? msgpack_pack_true(packer) : msgpack_pack_false(packer);
        break;
    // Null and undefined still write one value, which keeps the enclosing count right.
    default:
        msgpack_pack_nil(packer);
        break;
    }
}

// msgpack-c alone: pack the object into its buffer and unpack it again.
size_t bareRoundTrip(const QJsonObject& settings)
{
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    packBare(&packer, settings);

    msgpack_unpacked unpacked;
    msgpack_unpacked_init(&unpacked);
    size_t offset = 0;
    msgpack_unpack_next(&unpacked, buffer.data, buffer.size, &offset);
    // Copied out before the two destroy calls release the unpacked tree and the buffer. The root
    // is an object, so the map member is the valid one; here it has 3 entries: network, time and
    // audio.
    const size_t entries = unpacked.data.via.map.size;
    msgpack_unpacked_destroy(&unpacked);
    msgpack_sbuffer_destroy(&buffer);
    return entries;
}

void quietLogs()
{
    // The rules hold for the whole process, so they stay in force for benchmarks run later. Only
    // debug messages are turned off.
    QLoggingCategory::setFilterRules(QStringLiteral("bar_.debug=false\nlargePacket.debug=false"));
}

void BM_CodecRoundTrip(benchmark::State& state)
{
    quietLogs();
    const QJsonObject settings = settingsObject();
    for (auto _ : state)
        benchmark::DoNotOptimize(codecRoundTrip(settings));
    // Counts the packed settings, not the packet reports, so the byte rate can be compared with
    // the bare benchmark's.
    state.SetBytesProcessed(state.iterations() * barsettings::pack(settings).size());
}
BENCHMARK(BM_CodecRoundTrip);

void BM_BareMsgpack(benchmark::State& state)
{
    const QJsonObject settings = settingsObject();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareRoundTrip(settings));
    state.SetBytesProcessed(state.iterations() * barsettings::pack(settings).size());
}
BENCHMARK(BM_BareMsgpack);

// Both round trips run in each iteration, so a change in the machine's speed during the run
// touches both sums. The time Google Benchmark prints for this one covers the two together; the
// counter is the result.
void BM_CodecToBareRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    quietLogs();
    const QJsonObject settings = settingsObject();
    Clock::duration codec{};
    Clock::duration bare{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(codecRoundTrip(settings));
        // One reading ends the codec's interval and starts the bare one.
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(bareRoundTrip(settings));
        codec += middle - start;
        bare += Clock::now() - middle;
    }
    // Converted to floating-point seconds before dividing, as integer ticks would lose the
    // fraction: 30 ms against 12 ms gives 2.5, not 2.
    state.counters["ratio"] = std::chrono::duration<double>(codec).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_CodecToBareRatio);

} // namespace

BENCHMARK_MAIN();
