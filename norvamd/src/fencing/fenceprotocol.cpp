/*
 * Converts between the byte records of the fence commands and Qt values, without keeping any state
 * between calls. One direction builds command bytes and vertex records; the other reads vertices,
 * a face count or face records out of an answer's payload. Numbers are little-endian on the wire
 * whatever the host's order. Fence shapes pass between a rectangle in whole centimetres and its
 * four corners. Parsers take as many whole records as the payload holds, so a short answer yields
 * fewer items rather than an error.
 */
#include "fencing/fenceprotocol.h"

#include <QtEndian>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace fence {

namespace {

const QByteArray kCommandPrefix = QByteArray::fromHex("aabbcc20");

float floatAt(const char* bytes)
{
    // Reads from any address, which matters because vertex records place their floats at the odd
    // offsets 1 and 5.
    return qFromLittleEndian<float>(bytes);
}

quint16 wordAt(const char* bytes)
{
    return qFromLittleEndian<quint16>(bytes);
}

void appendFloat(QByteArray& bytes, float value)
{
    char field[4];
    qToLittleEndian(value, field);
    bytes.append(field, sizeof(field));
}

bool withinBound(float value)
{
    // The finite test turns away NaN and infinities before the size is compared.
    return std::isfinite(value) && std::fabs(value) <= kCoordinateBound;
}

} // namespace

QByteArray command(quint8 code, const QByteArray& payload)
{
    QByteArray bytes = kCommandPrefix;
    bytes.append(static_cast<char>(code));
    bytes.append(payload);
    return bytes;
}

QByteArray vertexRecord(quint8 index, float x, float y)
{
    QByteArray record;
    record.reserve(kVertexRecordSize);
    record.append(static_cast<char>(index));
    appendFloat(record, x);
    appendFloat(record, y);
    return record;
}

QVector<QPointF> parseVertices(const QByteArray& payload, int count)
{
    // A negative count becomes 0 and a trailing partial record is ignored: with 9-byte records, 20
    // bytes and a count of 4 give 2 vertices. The index byte is not read, so vertices keep payload
    // order.
    const int records = std::min(static_cast<int>(payload.size() / kVertexRecordSize), std::max(count, 0));
    QVector<QPointF> vertices;
    vertices.reserve(records);
    for (int k = 0; k < records; ++k) {
        const char* record = payload.constData() + k * kVertexRecordSize;
        vertices.append(QPointF(floatAt(record + 1), floatAt(record + 5)));
    }
    return vertices;
}

QVector<QPointF> rectangleVertices(const Rectangle& rectangle)
{
    const float nearY = static_cast<float>(rectangle.depthMin);
    const float farY = static_cast<float>(rectangle.depthMax);
    const float leftX = -static_cast<float>(rectangle.leftWidth);
    const float rightX = static_cast<float>(rectangle.rightWidth);
    // Corners run near left, near right, far right, far left. Left is negative x: depths 50 to 300
    // with widths 100 and 120 start at (-100, 50) and end at (-100, 300).
    return {QPointF(leftX, nearY), QPointF(rightX, nearY), QPointF(rightX, farY), QPointF(leftX, farY)};
}

std::optional<int> roundCentimetres(float value)
{
    if (!withinBound(value))
        return std::nullopt;
    // The cast cuts towards zero, so adding half with the value's sign rounds halves away from
    // zero: 2.5 becomes 3, -2.5 becomes -3, 2.4 becomes 2.
    const float sum = value + std::copysign(0.5f, value);
    return static_cast<int>(sum);
}

std::optional<Rectangle> boundingRectangle(const QVector<QPointF>& vertices)
{
    if (vertices.isEmpty())
        return std::nullopt;
    float minX = FLT_MAX;
    float maxX = -FLT_MAX;
    float minY = FLT_MAX;
    float maxY = -FLT_MAX;
    for (const QPointF& vertex : vertices) {
        const float x = static_cast<float>(vertex.x());
        const float y = static_cast<float>(vertex.y());
        // One bad coordinate rejects the whole shape; it also keeps the dereferences below valid.
        if (!withinBound(x) || !withinBound(y))
            return std::nullopt;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // Every value is within the bound, so each rounds.
    return Rectangle{*roundCentimetres(minY), *roundCentimetres(maxY), *roundCentimetres(std::fabs(minX)),
                     *roundCentimetres(maxX)};
}

FaceCount faceCount(const QByteArray& payload)
{
    if (payload.isEmpty())
        return {};
    static const QByteArray acknowledgement = QByteArray::fromHex("aabbcc206d");
    // The extra byte is the count itself. AA BB CC 20 6D 03 gives 3 with the flag set; a lone 03
    // gives 3 without it.
    if (payload.size() >= acknowledgement.size() + 1 && payload.startsWith(acknowledgement))
        return {static_cast<quint8>(payload.at(acknowledgement.size())), true};
    return {static_cast<quint8>(payload.at(0)), false};
}

int facesToParse(int payloadSize, int startIndex, int totalExpectedFaces)
{
    const int fromDataSize = std::min(payloadSize / kFaceRecordSize, kMaxFacesPerReply);
    // A total of 0 or less sets no limit of its own. Otherwise the rest after startIndex counts: 7
    // expected from index 5 leaves 2. The 64-bit subtraction cannot overflow.
    const qint64 expectedInBatch = totalExpectedFaces > 0
                                       ? std::min<qint64>(qint64(totalExpectedFaces) - startIndex, kMaxFacesPerReply)
                                       : kMaxFacesPerReply;
    return static_cast<int>(std::min<qint64>(fromDataSize, expectedInBatch));
}

// Reads bytes 1 to 17 unchecked, so the caller must pass a whole record.
QVariantMap faceMap(const char* record, int index)
{
    const QVariantMap box{
        {QStringLiteral("x"), wordAt(record + 2) / double(kPictureWidth)},
        {QStringLiteral("y"), wordAt(record + 4) / double(kPictureHeight)},
        {QStringLiteral("width"), wordAt(record + 6) / double(kPictureWidth)},
        {QStringLiteral("height"), wordAt(record + 8) / double(kPictureHeight)},
    };
    const QVariantMap overhead{
        {QStringLiteral("x"), QVariant::fromValue(floatAt(record + 10))},
        {QStringLiteral("y"), QVariant::fromValue(floatAt(record + 14))},
    };
    return {
        {QStringLiteral("index"), index},
        {QStringLiteral("insideFence"), record[1] == 1},
        {QStringLiteral("bbox"), box},
        {QStringLiteral("overhead"), overhead},
    };
}

QVariantList parseFaces(const QByteArray& payload, int startIndex, int totalExpectedFaces)
{
    QVariantList faces;
    const int count = facesToParse(static_cast<int>(payload.size()), startIndex, totalExpectedFaces);
    // Indexes wrap within a byte: start 255 numbers its second face 0.
    for (int i = 0; i < count; ++i)
        faces.append(faceMap(payload.constData() + i * kFaceRecordSize,
                             static_cast<int>((static_cast<unsigned>(startIndex) + unsigned(i)) & 0xFFu)));
    return faces;
}

} // namespace fence
