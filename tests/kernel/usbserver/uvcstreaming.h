// The video-streaming function of an emulated camera on a cable: its class
// descriptors (one uncompressed YUY2 format in one frame size and rate), its
// isochronous alternate setting, the probe and commit controls by which the
// host agrees the stream's parameters, and the stream itself, from the byte
// layouts of the USB Video Class 1.1.
//
// The stream is one isochronous packet per service interval (a millisecond):
// a picture starts every frame interval, its bytes go out in the packets that
// follow, each behind a 2-byte payload header (the frame id, which toggles
// from picture to picture, and end-of-frame on its last packet), and the
// packets between pictures are empty.
#pragma once

#include "usbdescriptors.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace usbserver {

class UvcStreaming
{
public:
    // 16:9, as the cameras' own pictures, in whose pixels their face records are.
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;
    static constexpr int kFrameBytes = kWidth * kHeight * 2;
    static constexpr quint32 kFrameInterval = 2000000; // 100 ns units: 5 frames a second

    static constexpr int kPacketsPerFrame = int(kFrameInterval / 10000); // one packet a millisecond

    // The pictures, as YUY2 bytes of kFrameBytes, by frame number.
    using FrameSource = std::function<QByteArray(quint32 frame)>;

    UvcStreaming(Speed speed, int outputTerminalId, quint8 endpointAddress, FrameSource frames);

    QByteArray classDescriptors() const;
    Endpoint endpoint() const;

    // A class request on the streaming interface: the reply's data (empty for
    // a SET), or nothing for a stall.
    std::optional<QByteArray> request(quint8 requestType, quint8 request, quint16 value, quint16 length,
                                      const QByteArray& data);
    bool committed() const { return m_committed; }

    // A new stream: the next packet is the first of a picture.
    void startStream();
    // The stream's next packet.
    QByteArray nextPacket();
    // Pictures begun since the function was made.
    quint32 framesSent() const { return m_frames; }

private:
    QByteArray control(quint8 request) const;

    Speed m_speed;
    int m_outputTerminalId;
    quint8 m_endpointAddress;
    FrameSource m_source;
    QByteArray m_probe;
    bool m_committed = false;

    // The stream.
    int m_packet = 0; // within the frame interval
    QByteArray m_picture;
    qsizetype m_sent = 0;
    quint8 m_frameId = 0;
    quint32 m_frames = 0;
};

} // namespace usbserver
