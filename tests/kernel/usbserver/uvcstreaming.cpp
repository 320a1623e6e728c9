#include "uvcstreaming.h"

namespace usbserver {

namespace {

constexpr quint8 kSetCur = 0x01;
constexpr quint8 kGetCur = 0x81;
constexpr quint8 kGetMin = 0x82;
constexpr quint8 kGetMax = 0x83;
constexpr quint8 kGetRes = 0x84;
constexpr quint8 kGetLen = 0x85;
constexpr quint8 kGetInfo = 0x86;
constexpr quint8 kGetDef = 0x87;

constexpr int kProbeSelector = 0x01;
constexpr int kCommitSelector = 0x02;
constexpr int kControlBytes = 34; // the probe and commit controls of version 1.1

} // namespace

UvcStreaming::UvcStreaming(Speed speed, int outputTerminalId, quint8 endpointAddress, FrameSource frames)
    : m_speed(speed)
    , m_outputTerminalId(outputTerminalId)
    , m_endpointAddress(endpointAddress)
    , m_source(std::move(frames))
{
    m_probe = control(kGetDef);
}

Endpoint UvcStreaming::endpoint() const
{
    Endpoint endpoint;
    endpoint.address = m_endpointAddress;
    endpoint.type = kEndpointIsochronous | 0x04; // asynchronous
    // One packet a millisecond: 1024 bytes every eighth microframe at high speed, 512 a frame at full speed.
    endpoint.maxPacketSize = m_speed == Speed::High ? 1024 : 512;
    endpoint.interval = m_speed == Speed::High ? 4 : 1;
    return endpoint;
}

QByteArray UvcStreaming::classDescriptors() const
{
    QByteArray format;
    format.append(char(27)).append(char(0x24)).append(char(0x04)); // VS_FORMAT_UNCOMPRESSED
    format.append(char(1)).append(char(1));                        // format 1, one frame descriptor
    format.append(QByteArray::fromHex("5955593200001000800000aa00389b71")); // YUY2
    format.append(char(16)).append(char(1));                       // 16 bits a pixel, default frame 1
    format.append(QByteArray(4, '\0'));                            // aspect ratio, interlacing, copy protection

    QByteArray frame;
    frame.append(char(30)).append(char(0x24)).append(char(0x05)); // VS_FRAME_UNCOMPRESSED
    frame.append(char(1)).append(char(0));                        // frame 1, no still images
    frame += little16(kWidth);
    frame += little16(kHeight);
    const quint32 bitRate = quint32(kFrameBytes) * 8 * (10000000 / kFrameInterval);
    frame += little32(bitRate);
    frame += little32(bitRate);
    frame += little32(kFrameBytes);
    frame += little32(kFrameInterval);
    frame.append(char(1)); // one discrete interval
    frame += little32(kFrameInterval);

    QByteArray header;
    const int total = 14 + int(format.size() + frame.size());
    header.append(char(14)).append(char(0x24)).append(char(0x01)); // VS_INPUT_HEADER
    header.append(char(1));                                        // one format
    header += little16(total);
    header.append(char(m_endpointAddress)).append(char(0));        // bmInfo
    header.append(char(m_outputTerminalId));
    header.append(char(0)).append(char(0)).append(char(0));        // no still capture, no trigger
    header.append(char(1)).append(char(0));                        // bControlSize, the format's controls
    return header + format + frame;
}

QByteArray UvcStreaming::control(quint8 request) const
{
    Q_UNUSED(request); // one format, one frame, one rate: every bound is the same
    QByteArray out;
    out += little16(0x0001); // bmHint: keep the frame interval
    out.append(char(1)).append(char(1)); // format 1, frame 1
    out += little32(kFrameInterval);
    out += little16(0); // wKeyFrameRate
    out += little16(0); // wPFrameRate
    out += little16(0); // wCompQuality
    out += little16(0); // wCompWindowSize
    out += little16(0); // wDelay
    out += little32(kFrameBytes); // dwMaxVideoFrameSize
    out += little32(endpoint().maxPacketSize); // dwMaxPayloadTransferSize
    out += little32(48000000); // dwClockFrequency
    out.append(char(0x03)); // bmFramingInfo: frame id and end of frame in every header
    out.append(char(0)).append(char(0)).append(char(0)); // versions (payload formats) unused here
    return out;
}

std::optional<QByteArray> UvcStreaming::request(quint8 requestType, quint8 request, quint16 value, quint16 length,
                                                const QByteArray& data)
{
    const int selector = value >> 8;
    if (selector != kProbeSelector && selector != kCommitSelector)
        return std::nullopt;
    const bool toDevice = (requestType & 0x80) == 0;
    if (toDevice) {
        if (request != kSetCur || data.size() < 26)
            return std::nullopt;
        // The host may ask for anything: the camera keeps the one setting it has, as the probe's answer shows.
        m_probe = control(kGetCur);
        if (selector == kCommitSelector)
            m_committed = true;
        return QByteArray();
    }
    QByteArray reply;
    switch (request) {
    case kGetCur: reply = m_probe; break;
    case kGetMin:
    case kGetMax:
    case kGetDef: reply = control(request); break;
    case kGetRes: reply = QByteArray(kControlBytes, '\0'); break;
    case kGetLen: reply = QByteArray::fromHex("2200"); break;
    case kGetInfo: reply = QByteArray::fromHex("03"); break; // GET and SET
    default: return std::nullopt;
    }
    return reply.left(length);
}

void UvcStreaming::startStream()
{
    m_packet = 0;
    m_picture.clear();
    m_sent = 0;
}

QByteArray UvcStreaming::nextPacket()
{
    if (m_packet == 0) {
        m_picture = m_source(m_frames++);
        m_sent = 0;
        m_frameId ^= 1;
    }
    m_packet = (m_packet + 1) % kPacketsPerFrame;
    if (m_sent >= m_picture.size())
        return {};
    constexpr int kHeaderBytes = 2;
    const qsizetype room = endpoint().maxPacketSize - kHeaderBytes;
    const QByteArray data = m_picture.mid(m_sent, room);
    m_sent += data.size();
    constexpr quint8 kEndOfHeader = 0x80;
    constexpr quint8 kEndOfFrame = 0x02;
    const quint8 info = kEndOfHeader | m_frameId | (m_sent == m_picture.size() ? kEndOfFrame : 0);
    QByteArray packet;
    packet.append(char(kHeaderBytes)).append(char(info));
    return packet + data;
}

} // namespace usbserver
