// The emulated bar's own MessagePack writer and reader, written from the
// format and kept apart from the product's codec so that each checks the other.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace emu::mp {

class Writer
{
public:
    Writer& mapHeader(quint32 count);
    Writer& arrayHeader(quint32 count);
    Writer& string(const QString& text);
    Writer& binary(const QByteArray& bytes);
    // Whole numbers as integers; others as float 64, or float 32 when `float32` is set.
    Writer& number(double value);
    Writer& value(const QJsonValue& value);
    Writer& raw(const QByteArray& bytes);

    void setFloat32(bool on) { m_float32 = on; }
    const QByteArray& bytes() const { return m_bytes; }

private:
    void header(quint8 small, int smallLimit, quint8 base8, quint32 length);
    void bigEndian(quint64 value, int bytes);

    QByteArray m_bytes;
    bool m_float32 = false;
};

// The first object at `offset`; bin values come back as Latin-1 text.
std::optional<QJsonValue> read(const QByteArray& bytes, int offset = 0);

} // namespace emu::mp
