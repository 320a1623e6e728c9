// A settings read whose reply spans packets: the reception of a set of packet
// reports, asked for one by one, within the bound on their number, and the
// reassembly of the packet objects into the settings message they carry.
// Input: the reply reports in the order they come (see fuzzsupport.h), report
// byte first; the first is the accepted first reply of the read.
#include "bar/settings/largepackethandler.h"
#include "bar/settings/settingscodec.h"
#include "bar/settings/settingstransfer.h"
#include "fuzzsupport.h"

namespace {

// Small, so that the bound is reached; the device's own is 128.
constexpr int kMaxPackets = 6;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> reports = fuzz::fields(data, size, kMaxPackets + 2);
    const QString version = barsettings::multiPacketVersion();

    barsettings::PacketReception reception(barsettings::decodeSettingsData(reports.first()), version, kMaxPackets);
    int accepted = 0;
    for (qsizetype i = 1; i < reports.size() && reception.wantsMore(); ++i) {
        const int expected = reception.nextIndex();
        const QJsonObject ack = reception.nextAck();
        FUZZ_CHECK(ack.value(QLatin1String("idx")).toInt() == expected - 1);
        if (reception.accept(reports.at(i))) {
            ++accepted;
            FUZZ_CHECK(reception.nextIndex() == expected + 1);
        }
    }
    FUZZ_CHECK(reception.nextIndex() - 1 <= kMaxPackets);
    const barsettings::ReadResult result = reception.result();
    if (result.ok() && reception.spansPackets()) {
        FUZZ_CHECK(!reception.wantsMore() && reception.finalAck().has_value());
        FUZZ_CHECK(accepted == reception.nextIndex() - 2);
    }

    // The same reports as one set of packet objects, in any order.
    QList<LargePacketHandler::PacketInfo> packets;
    for (const QByteArray& report : reports)
        packets.append(LargePacketHandler::packetFromJson(barsettings::decodeSettingsData(report)));
    const QByteArray message = LargePacketHandler::reassembleMessage(packets);
    if (!message.isEmpty()) {
        FUZZ_CHECK(LargePacketHandler::validatePacketSequence(packets));
        qsizetype total = 0;
        for (const LargePacketHandler::PacketInfo& packet : packets) {
            FUZZ_CHECK(LargePacketHandler::validatePacketCRC(packet));
            total += packet.data.size();
        }
        FUZZ_CHECK(total == message.size());
        barsettings::unpack(message);
    }
    return 0;
}
