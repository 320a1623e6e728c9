/*
 * Converts between the camera's bytes and C++ values without keeping state: a request is framed
 * into a report, and a reply is cut to its payload before the decoders read it.
 */
#include "camera/cameraprotocol.h"

#include <QtEndian>

#include <algorithm>

namespace camcmd {

namespace {

constexpr size_t kLengthByte = 5;
constexpr int kPayloadOffset = 7;

} // namespace

Bytes frameRequest(const Bytes& request, const uint8_t* payload, int length)
{
    const size_t count = static_cast<size_t>(std::max(length, 0));
    const size_t reportLength = std::max(request.size() + count, static_cast<size_t>(kReportLength));
    Bytes report;
    report.reserve(reportLength);
    report.insert(report.end(), request.begin(), request.end());
    // Overwrites a byte of the copied header, so the request must have at least six bytes.
    report[kLengthByte] = static_cast<uint8_t>(length);
    if (count > 0)
        report.insert(report.end(), payload, payload + count);
    report.resize(reportLength, 0);
    return report;
}

QByteArray replyPayload(const QByteArray& reply)
{
    return reply.mid(kPayloadOffset, kMaxReplyPayload);
}

QString payloadText(const QByteArray& payload)
{
    return QString::fromLocal8Bit(payload).remove(QChar(u'\0'));
}

// Four bytes or more hold a little-endian count, fewer a signed first byte, where FF gives -1; the
// payload must not be empty.
qint32 peopleCount(const QByteArray& payload)
{
    if (payload.size() >= 4)
        return qFromLittleEndian<qint32>(payload.constData());
    return static_cast<qint8>(payload.at(0));
}

// Neither switch gives 3; 0 means rotated only.
int orientationCode(bool mirrored, bool rotated)
{
    if (mirrored)
        return rotated ? 2 : 1;
    return rotated ? 0 : 3;
}

QByteArray thumbnailFileName(qint32 index)
{
    return QByteArrayLiteral("/mnt/app/thumb/thumb_preset_") + QByteArray::number(index) + QByteArrayLiteral(".jpg");
}

} // namespace camcmd
