/*
 * Packs JSON values into MessagePack bytes and reads such bytes back into JSON values. Writer
 * calls append to one buffer and return the writer, so they chain. A container header states just
 * a count, so the caller must follow it with that many elements, or key and value pairs. Reader
 * walks a buffer with a position that moves forward, calling value again for what maps and arrays
 * hold. A truncated or unsupported object at any depth makes the whole read give nullopt, not a
 * partial result.
 */
#include "barsettingsmsgpack.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace emu::mp {

// The shift starts at the highest byte wanted: 0x1234 in 2 bytes shifts by 8, then by 0, and
// appends 0x12, 0x34. Bits above `bytes` are dropped, which lets number() pass a negative value
// widened to 64 bits.
void Writer::bigEndian(quint64 value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        m_bytes.append(static_cast<char>((value >> shift) & 0xFF));
}

// A fix form below `smallLimit`, else the 8-, 16- or 32-bit length form that
// starts at `base8` (maps and arrays have no 8-bit form: pass base8 = 0).
void Writer::header(quint8 small, int smallLimit, quint8 base8, quint32 length)
{
    // The length goes into the free low bits of `small`, so `smallLimit` must fit them: a 5-byte
    // string is 0xa0 | 5 = 0xa5.
    if (length < static_cast<quint32>(smallLimit)) {
        m_bytes.append(static_cast<char>(small | length));
    } else if (base8 != 0 && length <= 0xFF) {
        m_bytes.append(static_cast<char>(base8));
        bigEndian(length, 1);
    } else if (length <= 0xFFFF) {
        // With a base8 the 16-bit form is the next type byte, 0xd9 + 1 = 0xda. Without one,
        // `small` tells a map from an array: 300 elements give 0xdc 0x01 0x2c.
        m_bytes.append(static_cast<char>(base8 != 0 ? base8 + 1 : small == 0x80 ? 0xde : 0xdc));
        bigEndian(length, 2);
    } else {
        m_bytes.append(static_cast<char>(base8 != 0 ? base8 + 2 : small == 0x80 ? 0xdf : 0xdd));
        bigEndian(length, 4);
    }
}

Writer& Writer::mapHeader(quint32 count)
{
    header(0x80, 16, 0, count);
    return *this;
}

Writer& Writer::arrayHeader(quint32 count)
{
    header(0x90, 16, 0, count);
    return *this;
}

Writer& Writer::string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length counts UTF-8 bytes, not QString's UTF-16 units: "é" is one unit but two bytes.
    header(0xa0, 32, 0xd9, static_cast<quint32>(utf8.size()));
    m_bytes.append(utf8);
    return *this;
}

Writer& Writer::binary(const QByteArray& bytes)
{
    // Bin has no fix form, so even empty input takes a length byte: 0xc4 0x00.
    if (bytes.size() <= 0xFF) {
        m_bytes.append(static_cast<char>(0xc4));
        bigEndian(static_cast<quint64>(bytes.size()), 1);
    } else {
        m_bytes.append(static_cast<char>(0xc5));
        bigEndian(static_cast<quint64>(bytes.size()), 2);
    }
    m_bytes.append(bytes);
    return *this;
}

Writer& Writer::number(double value)
{
    // The bound lies below 2^63, so the casts to 64-bit integers stay in range. NaN and the
    // infinities are not whole and go out as floats.
    const bool whole = std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e18;
    if (whole && value >= 0) {
        const auto n = static_cast<quint64>(value);
        if (n < 128) {
            m_bytes.append(static_cast<char>(n));
        } else {
            // The smallest width that holds the number is taken: 300 needs 2 bytes and becomes
            // 0xcd 0x01 0x2c.
            const int bytes = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFFu ? 4 : 8;
            m_bytes.append(static_cast<char>(bytes == 1 ? 0xcc : bytes == 2 ? 0xcd : bytes == 4 ? 0xce : 0xcf));
            bigEndian(n, bytes);
        }
    } else if (whole) {
        const auto n = static_cast<qint64>(value);
        // From -32 to -1 the low byte of the two's complement is itself the type byte: -1 is 0xff,
        // -32 is 0xe0. Below that a width is chosen: -200 becomes 0xd1 0xff 0x38.
        if (n >= -32) {
            m_bytes.append(static_cast<char>(n));
        } else {
            const int bytes = n >= -128 ? 1 : n >= -32768 ? 2 : n >= INT32_MIN ? 4 : 8;
            m_bytes.append(static_cast<char>(bytes == 1 ? 0xd0 : bytes == 2 ? 0xd1 : bytes == 4 ? 0xd2 : 0xd3));
            bigEndian(static_cast<quint64>(n), bytes);
        }
    } else if (m_float32) {
        const auto single = static_cast<float>(value);
        quint32 bits = 0;
        // Copies the bit pattern; a cast would convert the number to an integer and lose the
        // fraction.
        std::memcpy(&bits, &single, sizeof bits);
        m_bytes.append(static_cast<char>(0xca));
        bigEndian(bits, 4);
    } else {
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        m_bytes.append(static_cast<char>(0xcb));
        bigEndian(bits, 8);
    }
    return *this;
}

Writer& Writer::value(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        m_bytes.append(static_cast<char>(value.toBool() ? 0xc3 : 0xc2));
        break;
    case QJsonValue::Double:
        number(value.toDouble());
        break;
    case QJsonValue::String:
        string(value.toString());
        break;
    case QJsonValue::Array:
        arrayHeader(static_cast<quint32>(value.toArray().size()));
        for (const QJsonValue& element : value.toArray())
            this->value(element);
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        mapHeader(static_cast<quint32>(object.size()));
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            string(it.key()).value(it.value());
        break;
    }
    default:
        m_bytes.append(static_cast<char>(0xc0));
        break;
    }
    return *this;
}

// The bytes must already be packed. Below a map or array header they have to hold as many objects
// as the count still expects.
Writer& Writer::raw(const QByteArray& bytes)
{
    m_bytes.append(bytes);
    return *this;
}

namespace {

class Reader
{
public:
    Reader(const QByteArray& bytes, int offset)
        : m_bytes(bytes)
        , m_pos(offset)
    {
    }

    std::optional<QJsonValue> value(int depth = 0)
    {
        // The depth limit keeps a deeply nested message from exhausting the stack.
        if (depth > 64 || !has(1))
            return std::nullopt;
        const quint8 type = next();
        // The order of these range tests matters: each upper bound relies on the lower ranges, and
        // on 0xe0 and above, being gone already.
        if (type <= 0x7f)
            return QJsonValue(type);
        if (type >= 0xe0)
            return QJsonValue(static_cast<qint8>(type));
        if (type <= 0x8f)
            return map(type & 0x0f, depth);
        if (type <= 0x9f)
            return array(type & 0x0f, depth);
        if (type <= 0xbf)
            return text(type & 0x1f);
        switch (type) {
        case 0xc0: return QJsonValue(QJsonValue::Null);
        case 0xc2: return QJsonValue(false);
        case 0xc3: return QJsonValue(true);
        // unsignedOf moves the position past the length, so text starts at the first byte of the
        // content.
        case 0xc4: case 0xd9: return has(1) ? text(static_cast<int>(unsignedOf(1))) : std::nullopt;
        case 0xc5: case 0xda: return has(2) ? text(static_cast<int>(unsignedOf(2))) : std::nullopt;
        case 0xcc: return integer(1, false);
        case 0xcd: return integer(2, false);
        case 0xce: return integer(4, false);
        case 0xcf: return integer(8, false);
        case 0xd0: return integer(1, true);
        case 0xd1: return integer(2, true);
        case 0xd2: return integer(4, true);
        case 0xd3: return integer(8, true);
        case 0xca: return floating(4);
        case 0xcb: return floating(8);
        case 0xdc: return has(2) ? array(static_cast<int>(unsignedOf(2)), depth) : std::nullopt;
        case 0xde: return has(2) ? map(static_cast<int>(unsignedOf(2)), depth) : std::nullopt;
        default: return std::nullopt; // the host sends nothing else
        }
    }

private:
    bool has(qsizetype count) const { return m_pos + count <= m_bytes.size(); }
    quint8 next() { return static_cast<quint8>(m_bytes.at(m_pos++)); }

    quint64 unsignedOf(int bytes)
    {
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | next();
        return value;
    }

    std::optional<QJsonValue> integer(int bytes, bool isSigned)
    {
        if (!has(bytes))
            return std::nullopt;
        const quint64 raw = unsignedOf(bytes);
        if (!isSigned)
            return QJsonValue(static_cast<double>(raw));
        // Extends the sign: the byte 0x9c moves up 56 bits, which puts its sign bit on top, and
        // the signed shift back down gives -100.
        const int unused = 64 - bytes * 8;
        return QJsonValue(static_cast<double>(static_cast<qint64>(raw << unused) >> unused));
    }

    std::optional<QJsonValue> floating(int bytes)
    {
        if (!has(bytes))
            return std::nullopt;
        const quint64 raw = unsignedOf(bytes);
        if (bytes == 4) {
            float single = 0;
            const auto bits = static_cast<quint32>(raw);
            std::memcpy(&single, &bits, sizeof single);
            return QJsonValue(static_cast<double>(single));
        }
        double value = 0;
        std::memcpy(&value, &raw, sizeof value);
        return QJsonValue(value);
    }

    std::optional<QJsonValue> text(int length)
    {
        if (!has(length))
            return std::nullopt;
        const QString result = QString::fromUtf8(m_bytes.mid(m_pos, length));
        m_pos += length;
        return QJsonValue(result);
    }

    std::optional<QJsonValue> array(int count, int depth)
    {
        // Nothing is reserved for `count`, so a large count in a short message fails at the first
        // missing element.
        QJsonArray result;
        for (int i = 0; i < count; ++i) {
            const std::optional<QJsonValue> element = value(depth + 1);
            if (!element)
                return std::nullopt;
            result.append(*element);
        }
        return QJsonValue(result);
    }

    std::optional<QJsonValue> map(int count, int depth)
    {
        QJsonObject result;
        for (int i = 0; i < count; ++i) {
            const std::optional<QJsonValue> key = value(depth + 1);
            // A key that is not a string ends the map before its value is read. Of duplicate keys
            // the last one stays.
            const std::optional<QJsonValue> entry = key && key->isString() ? value(depth + 1) : std::nullopt;
            if (!entry)
                return std::nullopt;
            result.insert(key->toString(), *entry);
        }
        return QJsonValue(result);
    }

    // A reference, not a copy: the buffer must outlive the reader.
    const QByteArray& m_bytes;
    qsizetype m_pos;
};

} // namespace

// Bytes behind the first object are ignored, so fill after a message does no harm.
std::optional<QJsonValue> read(const QByteArray& bytes, int offset)
{
    return Reader(bytes, offset).value();
}

} // namespace emu::mp
