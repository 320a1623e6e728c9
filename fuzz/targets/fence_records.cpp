// The camera's fence and face records as the fencing reads them: the vertex
// records of a read-back answer and the rectangle that bounds them, a face
// count answer, and the face records of a position answer.
// Input: three bytes (the vertex count asked for, the first face index and
// the faces expected, as a signed byte), then the answer's payload.
#include "fencing/fenceprotocol.h"
#include "fuzzsupport.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int vertexCount = data[0];
    const int startIndex = data[1];
    const int expectedFaces = static_cast<int8_t>(data[2]);
    const QByteArray payload = fuzz::bytes(data + 3, size - 3);

    const QVector<QPointF> vertices = fence::parseVertices(payload, vertexCount);
    FUZZ_CHECK(vertices.size() <= vertexCount && vertices.size() * fence::kVertexRecordSize <= payload.size());
    if (const std::optional<fence::Rectangle> rectangle = fence::boundingRectangle(vertices)) {
        FUZZ_CHECK(rectangle->depthMin <= rectangle->depthMax && rectangle->leftWidth >= 0);
        // The corners of a rectangle give that rectangle back.
        FUZZ_CHECK(fence::boundingRectangle(fence::rectangleVertices(*rectangle)) == rectangle);
    }

    fence::faceCount(payload);
    const QVariantList faces = fence::parseFaces(payload, startIndex, expectedFaces);
    FUZZ_CHECK(faces.size() <= fence::kMaxFacesPerReply && faces.size() * fence::kFaceRecordSize <= payload.size());
    for (const QVariant& face : faces) {
        const QVariantMap map = face.toMap();
        const int index = map.value(QStringLiteral("index")).toInt();
        FUZZ_CHECK(index >= 0 && index <= 255);
        for (const QVariant& value : map.value(QStringLiteral("bbox")).toMap())
            FUZZ_CHECK(std::isfinite(value.toDouble()) && value.toDouble() >= 0);
    }
    return 0;
}
