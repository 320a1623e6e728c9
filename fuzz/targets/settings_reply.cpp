// One reply report of the bar's settings channel: the MessagePack object
// behind the report byte as JSON, and whether each rule takes it for what was
// sent. An object that decodes packs again to the same JSON.
// Input: the report as read, report byte first (0x31 and 1023 bytes from a bar).
#include "bar/settings/settingscodec.h"
#include "bar/settings/settingstransfer.h"
#include "fuzzsupport.h"

#include <QJsonArray>

#include <cmath>

namespace {

// Numbers compare as the doubles a JSON value holds (2^53 + 1 packs as 2^53,
// a float 32 comes back as a float 64), and NaN matches NaN.
bool sameJson(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble()) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.type() != b.type())
        return false;
    if (a.isArray()) {
        const QJsonArray left = a.toArray();
        const QJsonArray right = b.toArray();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!sameJson(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    if (a.isObject()) {
        const QJsonObject left = a.toObject();
        const QJsonObject right = b.toObject();
        if (left.keys() != right.keys())
            return false;
        for (auto it = left.constBegin(); it != left.constEnd(); ++it) {
            if (!sameJson(it.value(), right.value(it.key())))
                return false;
        }
        return true;
    }
    return a == b;
}

QJsonObject with(QJsonObject object, const char* key, const QJsonValue& value)
{
    object.insert(QLatin1String(key), value);
    return object;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray report = fuzz::bytes(data, size);

    const barsettings::Unpacked unpacked = barsettings::unpack(report);
    FUZZ_CHECK(unpacked.size >= 0 && unpacked.size <= report.size());
    FUZZ_CHECK(unpacked.error.isEmpty() || unpacked.value.isNull());
    if (unpacked.error.isEmpty() && unpacked.value.isObject()) {
        const QByteArray packed = barsettings::pack(unpacked.value.toObject());
        const barsettings::Unpacked again = barsettings::unpack(packed);
        FUZZ_CHECK(again.error.isEmpty() && again.size == packed.size());
        FUZZ_CHECK(sameJson(again.value, unpacked.value));
    }

    const QJsonObject reply = barsettings::decodeSettingsData(report);
    barsettings::sequenceOf(reply);
    const QString version = barsettings::multiPacketVersion();
    const QJsonObject get = barsettings::envelope(QStringLiteral("get"), 77, version);
    const QJsonObject set = barsettings::envelope(QStringLiteral("set"), 77, version);
    const QJsonObject packet = with(with(set, "idx", 2), "total", 3);
    const QJsonObject ack = barsettings::ackMessage(77, 1, 0x5e70000, version);
    const QList<QPair<QJsonObject, barsettings::ReplyRule>> exchanges = {
        {get, barsettings::isValidSettingsData},
        {set, barsettings::isValidSettingsData},
        {ack, barsettings::isRequestedPacket},
    };
    for (const auto& [sent, rule] : exchanges) {
        const std::optional<QJsonObject> taken = barsettings::acceptReply(report, sent, rule);
        FUZZ_CHECK(!taken || (!taken->isEmpty() && *taken == reply));
    }
    // A packet of a write takes an "ack", and nothing else.
    const bool acknowledged = barsettings::PacketAcknowledgements().accept(report, packet);
    FUZZ_CHECK(acknowledged == (reply.value(QLatin1String("type")) == QLatin1String("ack")));
    return 0;
}
