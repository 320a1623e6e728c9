// The video-streaming function of an emulated camera on a cable: its class
// descriptors (one uncompressed YUY2 format in one frame size and rate), its
// isochronous alternate setting, and the probe and commit controls by which
// the host agrees the stream's parameters, from the byte layouts of the USB
// Video Class 1.1.
#pragma once

#include "usbdescriptors.h"

#include <QByteArray>

#include <optional>

namespace usbserver {

class UvcStreaming
{
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;
    static constexpr int kFrameBytes = kWidth * kHeight * 2;
    static constexpr quint32 kFrameInterval = 2000000; // 100 ns units: 5 frames a second

    UvcStreaming(Speed speed, int outputTerminalId, quint8 endpointAddress);

    QByteArray classDescriptors() const;
    Endpoint endpoint() const;

    // A class request on the streaming interface: the reply's data (empty for
    // a SET), or nothing for a stall.
    std::optional<QByteArray> request(quint8 requestType, quint8 request, quint16 value, quint16 length,
                                      const QByteArray& data);
    bool committed() const { return m_committed; }

private:
    QByteArray control(quint8 request) const;

    Speed m_speed;
    int m_outputTerminalId;
    quint8 m_endpointAddress;
    QByteArray m_probe;
    bool m_committed = false;
};

} // namespace usbserver
