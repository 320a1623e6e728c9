// The fence and face traffic of a camera: its command entries, the vertex
// record, the fence rectangle and its vertices, and the face records. Framing
// and reply payloads are the camera's, which frames the requests the fencing
// hands it (fencing/fencechannel.h): a request is its header (AA BB CC 20,
// code, payload length, 00) and its payload, and the payload of an answer
// begins at report byte 7.
//
// A fence vertex is a point in centimetres on the floor in front of the
// camera: x across (negative left of the camera's axis), y away from the
// camera. On the wire it is a 9-byte record: the index, then x and y as
// little-endian single-precision floats.
#pragma once

#include "fencing/fencechannel.h"

#include <QByteArray>
#include <QPointF>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <optional>

namespace fence {

// Requests and the acknowledgements that answer them (the request code plus one).
inline const Bytes GET_FENCE_ENABLE{0xAA, 0xBB, 0xCC, 0x20, 0x5E, 0x00, 0x00};
inline const Bytes GET_FENCE_ENABLE_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x5F};
inline const Bytes SET_FENCE_ENABLE{0xAA, 0xBB, 0xCC, 0x20, 0x5C, 0x00, 0x00};
inline const Bytes SET_FENCE_ENABLE_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x5D};
inline const Bytes SET_FENCE_MEASUREMENT_MODE{0xAA, 0xBB, 0xCC, 0x20, 0x58, 0x00, 0x00};
inline const Bytes SET_FENCE_MEASUREMENT_MODE_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x59};
inline const Bytes GET_FENCE_MEASUREMENT_MODE{0xAA, 0xBB, 0xCC, 0x20, 0x5A, 0x00, 0x00};
inline const Bytes GET_FENCE_MEASUREMENT_MODE_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x5B};
inline const Bytes SET_FENCE_VERTICES_NUMBER{0xAA, 0xBB, 0xCC, 0x20, 0x76, 0x00, 0x00};
inline const Bytes SET_FENCE_VERTICES_NUMBER_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x77};
inline const Bytes GET_FENCE_VERTICES_NUMBER{0xAA, 0xBB, 0xCC, 0x20, 0x78, 0x00, 0x00};
inline const Bytes GET_FENCE_VERTICES_NUMBER_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x79};
inline const Bytes SET_FENCE_VERTEX_POSITIONS{0xAA, 0xBB, 0xCC, 0x20, 0x60, 0x00, 0x00};
inline const Bytes SET_FENCE_VERTEX_POSITIONS_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x61};
inline const Bytes GET_FENCE_VERTEX_POSITIONS{0xAA, 0xBB, 0xCC, 0x20, 0x62, 0x00, 0x00};
inline const Bytes GET_FENCE_VERTEX_POSITIONS_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x63};
inline const Bytes GET_FENCE_FACE_COUNT{0xAA, 0xBB, 0xCC, 0x20, 0x6C, 0x00, 0x00};
inline const Bytes GET_FENCE_FACE_COUNT_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x6D};
// Its payload is one byte, the index of the first face wanted.
inline const Bytes GET_FENCE_FACE_POSITION{0xAA, 0xBB, 0xCC, 0x20, 0x6E, 0x01, 0x00};
inline const Bytes GET_FENCE_FACE_POSITION_ACK{0xAA, 0xBB, 0xCC, 0x20, 0x6F};

// The code of a request entry.
inline quint8 codeOf(const Bytes& request)
{
    return request.at(4);
}

// Queries of the fence state and of the measurement mode, sent by code alone:
// the camera answers with the code plus one.
constexpr quint8 kFenceStateQuery = 0x35;
constexpr quint8 kMeasurementModeQuery = 0x30;

// A fence command as the fencing builds it: AA BB CC 20, the code, the payload.
QByteArray command(quint8 code, const QByteArray& payload = {});

// ---- Vertices ------------------------------------------------------------------

constexpr int kVertexRecordSize = 9;
constexpr int kMaxVertices = 32;
// What one answer carries: six whole records fill 54 of its 56 payload bytes.
constexpr int kMaxVerticesPerReply = kMaxAnswerPayload / kVertexRecordSize;

// The record of one vertex: the index, x and y, as the camera takes them.
QByteArray vertexRecord(quint8 index, float x, float y);

// The vertices of a read-back payload: the whole records from its start, in
// their order, at most `count` of them; the index bytes are not read.
// Coordinates come back as they arrived, NaN and infinities included.
QVector<QPointF> parseVertices(const QByteArray& payload, int count);

// ---- The fence rectangle -----------------------------------------------------------

// Coordinates no room reaches: a vertex beyond this, in centimetres, is not a fence.
constexpr float kCoordinateBound = 1000000.0f;

// The four values of a rectangular fence, in whole centimetres: the near and
// far edges (distance from the camera) and the widths left and right of the
// camera's axis (the left corners lie at x = -leftWidth).
struct Rectangle
{
    int depthMin = 0;
    int depthMax = 0;
    int leftWidth = 0;
    int rightWidth = 0;

    bool operator==(const Rectangle& other) const
    {
        return depthMin == other.depthMin && depthMax == other.depthMax && leftWidth == other.leftWidth
               && rightWidth == other.rightWidth;
    }
};

// The four corners: near left, near right, far right, far left. The values
// pass through single precision; a left width of 0 gives x = -0.
QVector<QPointF> rectangleVertices(const Rectangle& rectangle);

// The rectangle that bounds `vertices` (narrowed to single precision), each
// edge rounded to whole centimetres, halves away from zero. Nothing when a
// coordinate is not finite or lies beyond kCoordinateBound, or when there is
// no vertex. Whether the points form a rectangle is not asked.
std::optional<Rectangle> boundingRectangle(const QVector<QPointF>& vertices);

// Rounds to whole centimetres as the camera's fences are read back: half
// carrying the value's sign is added in single precision, and the sum is
// truncated. Nothing for a value that is not finite or lies beyond kCoordinateBound.
std::optional<int> roundCentimetres(float value);

// ---- Faces --------------------------------------------------------------------

constexpr int kFaceRecordSize = 18;
constexpr int kMaxFacesPerReply = 3;
// The picture the face boxes are measured in, in pixels.
constexpr int kPictureWidth = 3840;
constexpr int kPictureHeight = 2160;

// The face count of a count answer: byte 5 when the payload repeats the
// acknowledgement (AA BB CC 20 6D, then the count), else byte 0.
struct FaceCount
{
    int count = 0;
    bool repeatsAcknowledgement = false;
};
FaceCount faceCount(const QByteArray& payload);

// How many records of a position answer of `payloadSize` bytes are taken for
// the faces from `startIndex` on, out of `totalExpectedFaces` (0 or less: not
// known): at most three, no more than the payload holds whole, none beyond the
// expected total. Zero or less: none.
int facesToParse(int payloadSize, int startIndex, int totalExpectedFaces);

// One face record as a face map: "index" (the given index), "insideFence"
// (record byte 1 is 1), "bbox" (x, y, width and height as fractions of the
// picture, unclamped) and "overhead" (x and y in centimetres, as the floats
// the camera sent). `record` holds at least kFaceRecordSize bytes.
QVariantMap faceMap(const char* record, int index);

// The faces of a position answer asked for from `startIndex`: their maps in
// record order, face i with the index (startIndex + i) modulo 256.
QVariantList parseFaces(const QByteArray& payload, int startIndex, int totalExpectedFaces);

} // namespace fence
