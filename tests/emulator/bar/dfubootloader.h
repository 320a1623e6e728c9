// The device side of the bar's DFU bootloader on a USB cable: the class
// requests of the Device Firmware Upgrade class 1.1 in DFU mode, answered by
// its state machine from the class definition's tables, with the image the
// host downloaded kept whole for the test to compare.
//
//   request (bRequest)   data stage       states taken
//   DNLOAD 1             block wBlockNum  dfuIDLE, dfuDNLOAD-IDLE -> dfuDNLOAD-SYNC;
//                        none (the end)   dfuDNLOAD-IDLE -> dfuMANIFEST-SYNC
//   GETSTATUS 3          6 bytes back     dfuDNLOAD-SYNC -> dfuDNLOAD-IDLE;
//                                         dfuMANIFEST-SYNC -> dfuMANIFEST -> dfuIDLE
//   CLRSTATUS 4          -                dfuERROR -> dfuIDLE
//   GETSTATE 5           1 byte back      -
//   ABORT 6              -                any idle state -> dfuIDLE
//
// The bootloader is manifestation tolerant (its functional descriptor's
// attributes are 0x07): once the image is in, it is back in dfuIDLE, and the
// next USB reset starts the new image. DETACH, a request of run-time mode,
// stalls, as does a request out of turn, which leaves dfuERROR with
// errSTALLEDPKT.
#pragma once

#include <QByteArray>

#include <mutex>
#include <optional>

namespace emu {

class DfuBootloader
{
public:
    enum State : quint8 {
        DfuIdle = 2,
        DownloadSync = 3,
        DownloadIdle = 5,
        ManifestSync = 6,
        Manifest = 7,
        Error = 10,
    };

    // A class request to the DFU interface: the data to send back (empty for
    // a request without data stage), or nothing for a stall.
    std::optional<QByteArray> request(quint8 requestType, quint8 request, quint16 value, quint16 length,
                                      const QByteArray& data);
    // A USB reset: true when it follows a complete download, after which the bar starts its new image.
    bool reset();

    State state() const;
    // The image of the last complete download, block by block as it came.
    QByteArray image() const;

private:
    std::optional<QByteArray> stall();

    mutable std::mutex m_mutex;
    State m_state = DfuIdle;
    quint8 m_status = 0;
    int m_nextBlock = 0;
    bool m_manifested = false; // an image is in, and no reset has come since
    QByteArray m_receiving;
    QByteArray m_image;
};

} // namespace emu
