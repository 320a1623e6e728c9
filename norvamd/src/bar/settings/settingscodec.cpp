/*
 * Turns JSON settings messages into MessagePack request reports, turns reply reports back into
 * JSON, and decides whether a reply answers what was sent. On the way out, messageReport packs an
 * object through packWith and packObject, and requestReport puts the report byte in front and the
 * fill behind. On the way in, acceptReply has decodeSettingsData skip the report byte and call
 * unpack, then lets the given rule judge the result. unpack works in three steps whose order
 * matters: Scanner checks the lengths, msgpack-c parses, and toJson copies the values out before
 * the parsed object is freed.
 */
#include "bar/settings/settingscodec.h"

#include "core/logging.h"

#include <msgpack.h>

#include <QDebug>
#include <QJsonArray>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace barsettings {

namespace {

// Shared by Scanner and unpack, so a failure reads the same whichever of the two finds it.
const char* const kInsufficientBytes = "insufficient bytes";
const char* const kParseError = "parse error";

// --- Packing -----------------------------------------------------------------

// The packer's output: msgpack-c's growable buffer, whose failure to grow is
// raised rather than leaving a message cut short.
int writeToBuffer(void* buffer, const char* bytes, size_t length)
{
    // The results of the msgpack_pack calls in this file are not looked at, so a failed growth has
    // to leave as an exception. PackBuffer's destructor frees what was written so far.
    if (msgpack_sbuffer_write(buffer, bytes, length) != 0)
        throw std::bad_alloc();
    return 0;
}

// msgpack-c's buffer, which starts at 8192 bytes and grows.
struct PackBuffer
{
    PackBuffer() { msgpack_sbuffer_init(&data); }
    ~PackBuffer() { msgpack_sbuffer_destroy(&data); }
    // A copy would hold the same storage pointer, and both destructors would free it.
    PackBuffer(const PackBuffer&) = delete;
    PackBuffer& operator=(const PackBuffer&) = delete;

    msgpack_sbuffer data;
};

// Raw bytes behind what the packer wrote.
void appendRaw(msgpack_packer* packer, const char* bytes, size_t length)
{
    // Writes through packer->data, the pointer given to msgpack_packer_init, so the bytes land
    // right behind the library's own. It takes that pointer for a msgpack_sbuffer, so a packer
    // handed to packJsonObject or packJsonArray must write into one as well.
    writeToBuffer(packer->data, bytes, length);
}

// Declared early because the calls form a loop: packObject calls packValue, which reaches
// packObject again through packJsonObject.
void packValue(msgpack_packer* packer, const QJsonValue& value);

// Appends the text's UTF-8 form behind its str header; ASCII, the common case,
// goes straight into the output.
void packString(msgpack_packer* packer, const QString& text)
{
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray utf8 = text.toUtf8();
        msgpack_pack_str_with_body(packer, utf8.constData(), static_cast<size_t>(utf8.size()));
        return;
    }
    // For ASCII the number of UTF-16 units equals the number of UTF-8 bytes, so the header can be
    // written before the text is converted. An empty string is its header alone, as the loop below
    // does not run.
    msgpack_pack_str(packer, static_cast<size_t>(text.size()));
    char latin1[256];
    // Narrows the text piece by piece in a stack buffer, which saves a heap copy: 600 characters
    // go out as 256, 256 and 88.
    for (qsizetype start = 0; start < text.size(); start += sizeof latin1) {
        const qsizetype length = std::min<qsizetype>(sizeof latin1, text.size() - start);
        for (qsizetype i = 0; i < length; ++i)
            latin1[i] = static_cast<char>(text.at(start + i).unicode());
        appendRaw(packer, latin1, static_cast<size_t>(length));
    }
}

// Whole numbers within the 64-bit ranges travel as the shortest integer,
// everything else (fractions, NaN, infinities) as float 64.
void packNumber(msgpack_packer* packer, double number)
{
    // Both limits are powers of two, which a double holds exactly. The largest 64-bit unsigned
    // value is not, and would round up to 2^64, hence the strict comparison with twoTo64 below.
    constexpr double twoTo64 = 18446744073709551616.0;
    constexpr double twoTo63 = 9223372036854775808.0;
    // NaN differs from its own floor and so is not whole. An infinity equals its floor, and it is
    // the range tests that send it to float 64. As examples, 5.0 becomes the single byte 05, 300
    // becomes cd 01 2c, and 1.5 takes nine bytes.
    const bool whole = number == std::floor(number);
    if (whole && number >= 0 && number < twoTo64)
        msgpack_pack_uint64(packer, static_cast<uint64_t>(number));
    else if (whole && number < 0 && number >= -twoTo63)
        msgpack_pack_int64(packer, static_cast<int64_t>(number));
    else
        msgpack_pack_double(packer, number);
}

// The object's members in key order, with `extraKey` and its packed value
// among them when given.
void packObject(msgpack_packer* packer, const QJsonObject& object, const QString& extraKey = {},
                const QByteArray& extraValue = {})
{
    // A null key means there is no extra member; an empty key that is not null still counts as
    // one.
    bool extraPending = !extraKey.isNull();
    // The value goes in raw because it is packed already. Clearing the flag keeps the member from
    // being written a second time after the loop.
    const auto packExtra = [&] {
        packString(packer, extraKey);
        appendRaw(packer, extraValue.constData(), static_cast<size_t>(extraValue.size()));
        extraPending = false;
    };
    // The map header states the number of entries ahead of them, so the extra member has to be
    // counted here.
    msgpack_pack_map(packer, static_cast<size_t>(object.size() + (extraPending ? 1 : 0)));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // The extra member goes in front of the first larger key. With "seq", "type" and "ver" in
        // the object and "settings" as the extra key, the order is "seq", "settings", "type",
        // "ver". A key the object already has would appear twice, since nothing here replaces the
        // first.
        if (extraPending && extraKey < it.key())
            packExtra();
        packString(packer, it.key());
        packValue(packer, it.value());
    }
    // Still pending when the object is empty or has no key greater than the extra one.
    if (extraPending)
        packExtra();
}


void packValue(msgpack_packer* packer, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        value.toBool() ? msgpack_pack_true(packer) : msgpack_pack_false(packer);
        break;
    case QJsonValue::Double:
        packNumber(packer, value.toDouble());
        break;
    case QJsonValue::String:
        packString(packer, value.toString());
        break;
    // Nested containers go through the public functions with the same packer, so their bytes
    // follow in place without a buffer in between.
    case QJsonValue::Array:
        packJsonArray(packer, value.toArray());
        break;
    case QJsonValue::Object:
        packJsonObject(packer, value.toObject());
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined: // an object cannot hold one
        msgpack_pack_nil(packer);
        break;
    }
}

// --- Unpacking ---------------------------------------------------------------

// Walks the first object without building it. A container that announces more
// elements than bytes remain is cut short whatever follows, so it fails here
// before the library reserves memory for the count it announces.
class Scanner
{
public:
    // Borrows the bytes, which must outlive the scan. The position is not reset, so one Scanner
    // serves one check.
    Scanner(const uchar* data, qsizetype length)
        : m_data(data)
        , m_length(length)
    {
    }

    QString check()
    {
        // Counts the objects still owed instead of recursing, so deep nesting costs no stack. For
        // 81 a1 61 01, which is {"a":1}, the map header raises the count to 2, the key brings it
        // to 1 and the value to 0. The scan ends there, and bytes after the first object are not
        // looked at.
        quint64 pending = 1;
        while (pending > 0 && !m_error) {
            // Covers empty input too, and keeps the read below from going past the end.
            if (remaining() == 0) {
                m_error = kInsufficientBytes;
                break;
            }
            --pending;
            const Header header = readHeader(m_data[m_pos++]);
            // After a failed length read the header holds made-up zeros and must not be used.
            if (m_error)
                break;
            // An owed object takes at least one byte, so more objects than bytes cannot be
            // complete. The header dd ff ff ff ff followed by two bytes announces 4294967295
            // elements and fails here. Since the pending count stays within the remaining bytes,
            // the sum cannot overflow its 64 bits.
            if (header.payload > remaining() || pending + header.elements > remaining()) {
                m_error = kInsufficientBytes;
                break;
            }
            m_pos += static_cast<qsizetype>(header.payload);
            pending += header.elements;
        }
        return m_error ? QString::fromLatin1(m_error) : QString();
    }

private:
    struct Header
    {
        quint64 payload = 0;  // bytes after the header
        quint64 elements = 0; // objects that follow (two per map entry)
    };

    // The cast relies on m_pos never passing m_length, so whatever moves the position has to check
    // what remains first.
    quint64 remaining() const { return static_cast<quint64>(m_length - m_pos); }

    // A big-endian length field of `bytes` bytes.
    quint64 readLength(int bytes)
    {
        // The zero returned here is a placeholder; m_error is what tells check to stop. On success
        // the bytes 01 2c give 1 * 256 + 44 = 300.
        if (remaining() < static_cast<quint64>(bytes)) {
            m_error = kInsufficientBytes;
            return 0;
        }
        quint64 length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | m_data[m_pos++];
        return length;
    }

    Header readHeader(uchar type)
    {
        // Small integers from -32 to 127 sit in the type byte itself, so nothing follows.
        if (type <= 0x7f || type >= 0xe0)
            return {};
        // The low four bits count entries, and an entry is a key and a value: 0x83 owes six
        // objects.
        if (type <= 0x8f)
            return {0, 2u * (type & 0x0fu)};
        if (type <= 0x9f)
            return {0, type & 0x0fu};
        // The low five bits are the string's length, so 0xa3 is followed by three bytes.
        if (type <= 0xbf)
            return {type & 0x1fu, 0};
        switch (type) {
        case 0xc0: case 0xc2: case 0xc3: return {};
        case 0xcc: case 0xd0: return {1, 0};
        // 0xd4 is an extension with one data byte; its type byte makes the payload two. The sizes
        // for 0xd5 to 0xd8 include that byte in the same way, up to 16 + 1 = 17.
        case 0xcd: case 0xd1: case 0xd4: return {2, 0};
        case 0xd5: return {3, 0};
        case 0xca: case 0xce: case 0xd2: return {4, 0};
        case 0xd6: return {5, 0};
        case 0xcb: case 0xcf: case 0xd3: return {8, 0};
        case 0xd7: return {9, 0};
        case 0xd8: return {17, 0};
        case 0xc4: case 0xd9: return {readLength(1), 0};
        case 0xc5: case 0xda: return {readLength(2), 0};
        case 0xc6: case 0xdb: return {readLength(4), 0};
        case 0xc7: return {readLength(1) + 1, 0}; // ext: the type byte, then the data
        case 0xc8: return {readLength(2) + 1, 0};
        case 0xc9: return {readLength(4) + 1, 0};
        case 0xdc: return {0, readLength(2)};
        case 0xdd: return {0, readLength(4)};
        // Doubled for key and value. The length is 64 bits wide, so doubling the largest 32-bit
        // count below does not wrap.
        case 0xde: return {0, 2 * readLength(2)};
        case 0xdf: return {0, 2 * readLength(4)};
        default: // 0xc1 is never used
            m_error = kParseError;
            return {};
        }
    }

    const uchar* m_data;
    qsizetype m_length;
    // Index of the next unread byte.
    qsizetype m_pos = 0;
    // Null while the input is sound; otherwise one of the constant texts above.
    const char* m_error = nullptr;
};

bool isAscii(QLatin1String text)
{
    // Where char is signed, a byte from 0x80 up is negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uchar>(c) < 0x80; });
}

QString bytesAsBase64(const char* data, uint32_t size)
{
    return QString::fromLatin1(QByteArray(data, static_cast<qsizetype>(size)).toBase64());
}

// Values map to their JSON counterparts; binary and extension values keep their
// bytes as Base64 text, and integers beyond the signed 64-bit range become doubles.
QJsonValue toJson(const msgpack_object& object, QString& error)
{
    switch (object.type) {
    case MSGPACK_OBJECT_NIL:
        return QJsonValue(QJsonValue::Null);
    case MSGPACK_OBJECT_BOOLEAN:
        return object.via.boolean;
    case MSGPACK_OBJECT_POSITIVE_INTEGER:
        // Above this limit a cast to qint64 would turn negative, so 9223372036854775808 becomes a
        // double instead.
        if (object.via.u64 <= static_cast<uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(object.via.u64);
        return static_cast<double>(object.via.u64);
    case MSGPACK_OBJECT_NEGATIVE_INTEGER:
        return static_cast<qint64>(object.via.i64);
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64:
        // msgpack-c widens a float 32 into the same f64 member, so one read serves both types.
        return object.via.f64;
    case MSGPACK_OBJECT_STR:
        return QString::fromUtf8(object.via.str.ptr, static_cast<qsizetype>(object.via.str.size));
    case MSGPACK_OBJECT_BIN:
        return bytesAsBase64(object.via.bin.ptr, object.via.bin.size);
    case MSGPACK_OBJECT_EXT:
        // The extension's type number is not carried over, just its data.
        return bytesAsBase64(object.via.ext.ptr, object.via.ext.size);
    case MSGPACK_OBJECT_ARRAY: {
        QJsonArray array;
        // `error` is shared by the whole recursion, so the first failure ends the loops at every
        // level. The partial result is then dropped by unpack.
        for (uint32_t i = 0; i < object.via.array.size && error.isEmpty(); ++i)
            array.append(toJson(object.via.array.ptr[i], error));
        return array;
    }
    case MSGPACK_OBJECT_MAP: {
        QJsonObject map;
        for (uint32_t i = 0; i < object.via.map.size && error.isEmpty(); ++i) {
            const msgpack_object_kv& entry = object.via.map.ptr[i];
            // A JSON object can only have text keys, so an integer or binary key fails the whole
            // message.
            if (entry.key.type != MSGPACK_OBJECT_STR) {
                error = QStringLiteral("map key is not a string");
                break;
            }
            // A view on the key's bytes, not a copy. ASCII reads the same in Latin-1 and UTF-8, so
            // such a key can be inserted straight from the view; any other has to be decoded as
            // UTF-8. When a key comes twice, insert replaces the earlier value and the last one
            // stays.
            const QLatin1String latin1(entry.key.via.str.ptr, static_cast<qsizetype>(entry.key.via.str.size));
            if (isAscii(latin1))
                map.insert(latin1, toJson(entry.val, error));
            else
                map.insert(QString::fromUtf8(latin1.data(), latin1.size()), toJson(entry.val, error));
        }
        return map;
    }
    }
    // Reached by a type without a case above, since the cases all return.
    error = QStringLiteral("unknown MessagePack type");
    return {};
}

} // namespace

msgpack_packer* packJsonObject(msgpack_packer* packer, const QJsonObject& object)
{
    // Appends at the packer's current position and resets nothing, so the caller can have written
    // something before it.
    packObject(packer, object);
    return packer;
}

msgpack_packer* packJsonArray(msgpack_packer* packer, const QJsonArray& array)
{
    msgpack_pack_array(packer, static_cast<size_t>(array.size()));
    for (const QJsonValue& element : array)
        packValue(packer, element);
    return packer;
}

QString multiPacketVersion()
{
    return QStringLiteral("1.1.0");
}

bool carriesMultiPacket(const QString& version)
{
    // An exact match, not a minimum: "1.2.0" does not count.
    return version == multiPacketVersion();
}

// `packedValue` must be exactly one complete MessagePack object. The map header counts it as one
// value, so anything more or less would shift the members behind it.
QByteArray packWith(const QJsonObject& object, const QString& key, const QByteArray& packedValue)
{
    PackBuffer buffer;
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer.data, writeToBuffer);
    packObject(&packer, object, key, packedValue);
    // Copies the bytes, because the buffer's storage is freed when this function returns.
    return QByteArray(buffer.data.data, static_cast<qsizetype>(buffer.data.size));
}

QByteArray pack(const QJsonObject& object)
{
    // The null key tells packObject that there is no extra member.
    return packWith(object, QString(), QByteArray());
}

QByteArray requestReport(const QByteArray& packed)
{
    // 1023 bytes and the report byte fill the 1024 exactly; 1024 packed bytes are refused.
    if (packed.size() > MaxPackedSize) {
        qCCritical(bar_) << "Settings message of" << packed.size() << "bytes does not fit one report of" << ReportSize
                         << "bytes - nothing sent";
        return {};
    }
    QByteArray report;
    report.reserve(ReportSize);
    report.append(RequestReportId).append(packed);
    // A 100-byte message has made the report 101 bytes long by now, so 923 fill bytes follow. A
    // message of 1023 bytes gets none.
    report.append(ReportSize - report.size(), static_cast<char>(0xFF));
    return report;
}

Unpacked unpack(const char* data, qsizetype length)
{
    Unpacked result;
    // Has to come before the library call, which reserves memory for the counts a container
    // announces.
    result.error = Scanner(reinterpret_cast<const uchar*>(data), length).check();
    if (!result.error.isEmpty())
        return result;

    msgpack_unpacked unpacked;
    msgpack_unpacked_init(&unpacked);
    size_t offset = 0;
    switch (msgpack_unpack_next(&unpacked, data, static_cast<size_t>(length), &offset)) {
    case MSGPACK_UNPACK_SUCCESS:
    // Bytes after the object are normal here, as a report is filled up behind its message.
    case MSGPACK_UNPACK_EXTRA_BYTES:
        result.value = toJson(unpacked.data, result.error);
        result.size = static_cast<qsizetype>(offset);
        break;
    case MSGPACK_UNPACK_CONTINUE:
        result.error = QString::fromLatin1(kInsufficientBytes);
        break;
    case MSGPACK_UNPACK_PARSE_ERROR:
        result.error = QString::fromLatin1(kParseError);
        break;
    case MSGPACK_UNPACK_NOMEM_ERROR:
        result.error = QStringLiteral("out of memory");
        break;
    }
    // The parsed object's memory goes away here. The strings and containers made by toJson are
    // copies and stay valid.
    msgpack_unpacked_destroy(&unpacked);
    // toJson may have failed halfway, so a partly built value is replaced by null.
    if (!result.error.isEmpty())
        result.value = QJsonValue();
    return result;
}

Unpacked unpack(const QByteArray& bytes)
{
    return unpack(bytes.constData(), bytes.size());
}

quint32 uint32Of(const QJsonValue& value)
{
    // The default of -1 sends anything that is not a number into the range test. 4294967295 is
    // accepted, while 4294967296, 1.5 and "7" give 0, which cannot be told from a real 0.
    const double number = value.toDouble(-1);
    if (number < 0 || number > std::numeric_limits<quint32>::max() || number != std::floor(number))
        return 0;
    return static_cast<quint32>(number);
}

quint32 sequenceOf(const QJsonObject& message)
{
    return uint32Of(message.value(QLatin1String("seq")));
}

QJsonObject envelope(const QString& type, quint32 seq, const QString& version)
{
    // Widened to qint64 so that numbers from 2^31 up stay positive in the JSON value.
    return QJsonObject{
        {QStringLiteral("ver"), version.isEmpty() ? QStringLiteral("1.0.0") : version},
        {QStringLiteral("seq"), static_cast<qint64>(seq)},
        {QStringLiteral("type"), type},
    };
}

QJsonObject ackMessage(quint32 seq, int idx, quint32 seqSet, const QString& version)
{
    return QJsonObject{
        {QStringLiteral("ver"), version},
        {QStringLiteral("seq"), static_cast<qint64>(seq)},
        {QStringLiteral("type"), QStringLiteral("ack")},
        {QStringLiteral("idx"), idx},
        {QStringLiteral("seq_set"), static_cast<qint64>(seqSet)},
    };
}

QJsonObject getSettingsCommandJson(const QString& type, const QString& version)
{
    return envelope(type, QRandomGenerator::global()->generate(), version);
}

QByteArray messageReport(const QJsonObject& message)
{
    return requestReport(pack(message));
}

std::vector<uint8_t> getPreparedSettingsCommand(const QJsonObject& message)
{
    const QByteArray report = messageReport(message);
    return std::vector<uint8_t>(report.cbegin(), report.cend());
}

QJsonObject decodeSettingsData(const QByteArray& report)
{
    // Without the test an empty report would give unpack a length of -1.
    const Unpacked unpacked = report.isEmpty() ? Unpacked{{}, 0, QString::fromLatin1(kInsufficientBytes)}
                                               : unpack(report.constData() + 1, report.size() - 1);
    if (!unpacked.error.isEmpty()) {
        qCCritical(bar_).noquote() << "Error decoding settings data: " + unpacked.error;
        return {};
    }
    // A value that decodes but is no object, such as a bare number, also comes back as an empty
    // object, without a log line.
    return unpacked.value.toObject();
}

bool sameSequence(const QJsonObject& sent, const QJsonObject& reply)
{
    const quint32 sentSeq = sequenceOf(sent);
    const quint32 replySeq = sequenceOf(reply);
    // sequenceOf gives 0 for a missing or malformed number too, so such replies pass. With 7 sent,
    // 7 and 0 are taken and 8 is refused. Retrying is left to the caller.
    if (replySeq == 0 || replySeq == sentSeq)
        return true;
    qCDebug(bar_) << QStringLiteral("tx/rx seq mismatch: %1 != %2 - retrying...").arg(sentSeq).arg(replySeq);
    return false;
}

bool isValidSettingsData(const QJsonObject& request, const QJsonObject& reply)
{
    // A reply that failed to decode arrives empty, reads as sequence 0 and would pass
    // sameSequence, so emptiness is tested first.
    if (request.isEmpty() || reply.isEmpty() || !sameSequence(request, reply))
        return false;
    const QString type = reply.value(QLatin1String("type")).toString();
    // For a sent type other than "get" or "set" this is the one test of the reply's type.
    if (type == QLatin1String("nack")) {
        qCWarning(bar_) << "Received NACK - incorrect payload";
        return false;
    }
    const QString sentType = request.value(QLatin1String("type")).toString();
    bool expected = true;
    if (sentType == QLatin1String("get"))
        expected = type == QLatin1String("resp");
    else if (sentType == QLatin1String("set"))
        expected = type == QLatin1String("ack");
    if (!expected)
        qCWarning(bar_) << "Received unexpected response type";
    return expected;
}

// The bar answers the host's ack of packet k with packet k + 1 of the same set.
bool isRequestedPacket(const QJsonObject& ack, const QJsonObject& reply)
{
    if (ack.isEmpty() || reply.isEmpty())
        return false;
    // After an ack with idx 3 the reply must have idx 4. A missing idx reads as 0, so an ack
    // without one expects packet 1.
    const int expected = ack.value(QLatin1String("idx")).toInt() + 1;
    const int idx = reply.value(QLatin1String("idx")).toInt();
    const bool sameSet = uint32Of(reply.value(QLatin1String("seq_set"))) == uint32Of(ack.value(QLatin1String("seq_set")));
    if (idx != expected || !sameSet) {
        qCWarning(bar_) << "Invalid packet received - expected idx:" << expected << "got:" << idx;
        return false;
    }
    // At this point idx and seq_set have been compared. The CRC is printed as the packet states it
    // and is not checked against the data.
    qCDebug(bar_) << "Packet" << idx << "received and validated - CRC:"
                  << QString::number(uint32Of(reply.value(QLatin1String("crc"))));
    return true;
}

std::optional<QJsonObject> acceptReply(const QByteArray& report, const QJsonObject& sent, ReplyRule rule)
{
    QJsonObject reply = decodeSettingsData(report);
    // `rule` is called without a null test, so it must point to a function. It also gets the empty
    // object of a failed decode and has to judge that itself.
    if (!rule(sent, reply))
        return std::nullopt;
    return reply;
}

QJsonValue findSettingsItem(const QJsonObject& settings, const QString& path)
{
    QJsonValue item = settings;
    // Goes down one level per segment: "network/auth_mode" takes "network" from the settings, then
    // "auth_mode" from that object. An empty path still yields one segment and looks up the empty
    // key.
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        const QString key = segment.trimmed();
        const QJsonObject object = item.toObject();
        if (!item.isObject() || !object.contains(key)) {
            qWarning() << "Key not found or is not an object:" << key;
            return QJsonValue();
        }
        item = object.value(key);
    }
    // A stored null looks the same as the failure above, apart from the warning.
    return item;
}

} // namespace barsettings
