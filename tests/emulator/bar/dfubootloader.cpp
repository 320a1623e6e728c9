/*
 * Steps a DFU state machine through a download: after a block the host must ask for the status
 * before it may send the next, and an empty download ends the image. Two more status requests then
 * store it and return to idle. A refused request goes through stall, which relies on its caller
 * holding the mutex and leaves the error state for a clear or a reset to end.
 */
#include "bar/dfubootloader.h"

namespace emu {

namespace {

constexpr quint8 kDownload = 1;
constexpr quint8 kGetStatus = 3;
constexpr quint8 kClearStatus = 4;
constexpr quint8 kGetState = 5;
constexpr quint8 kAbort = 6;

constexpr quint8 kStatusOk = 0x00;
constexpr quint8 kStatusStalledPacket = 0x0F;

} // namespace

std::optional<QByteArray> DfuBootloader::stall()
{
    m_state = Error;
    m_status = kStatusStalledPacket;
    return std::nullopt;
}

std::optional<QByteArray> DfuBootloader::request(quint8 requestType, quint8 request, quint16 value, quint16 length,
                                                 const QByteArray& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool toDevice = (requestType & 0x80) == 0;
    switch (request) {
    case kDownload:
        if (!toDevice)
            return stall();
        // The end is taken only after a block whose status was fetched, so an empty image is
        // refused.
        if (length == 0) {
            if (m_state != DownloadIdle)
                return stall();
            m_state = ManifestSync;
            return QByteArray();
        }
        // The block number on the wire has 16 bits while the counter runs on: block 65536 must
        // arrive as 0.
        if ((m_state != DfuIdle && m_state != DownloadIdle) || value != m_nextBlock % 0x10000)
            return stall();
        // A first block drops what an aborted download left; m_image still holds the last complete
        // one.
        if (m_state == DfuIdle)
            m_receiving.clear();
        m_receiving.append(data.left(length));
        ++m_nextBlock;
        m_state = DownloadSync;
        return QByteArray();
    case kGetStatus: {
        if (toDevice)
            return stall();
        // The state moves before the reply is built, so the status after a block already reports
        // 5, DownloadIdle.
        switch (m_state) {
        case DownloadSync: m_state = DownloadIdle; break;
        case ManifestSync:
            m_image = m_receiving;
            m_manifested = true;
            m_state = Manifest;
            break;
        case Manifest:
            m_state = DfuIdle;
            m_nextBlock = 0;
            break;
        default: break;
        }
        // bStatus, bwPollTimeout (0 ms, three bytes), bState, iString.
        QByteArray status;
        status.append(char(m_status)).append(QByteArray(3, '\0')).append(char(m_state)).append(char(0));
        return status.left(length);
    }
    case kClearStatus:
        if (!toDevice || m_state != Error)
            return stall();
        m_state = DfuIdle;
        m_status = kStatusOk;
        m_nextBlock = 0;
        return QByteArray();
    case kGetState:
        if (toDevice)
            return stall();
        return QByteArray(1, char(m_state)).left(length);
    case kAbort:
        if (!toDevice || (m_state != DfuIdle && m_state != DownloadIdle && m_state != DownloadSync))
            return stall();
        m_state = DfuIdle;
        m_nextBlock = 0;
        return QByteArray();
    default:
        return stall();
    }
}

bool DfuBootloader::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is used up here: a second reset returns false.
    const bool manifested = m_manifested;
    m_manifested = false;
    m_state = DfuIdle;
    m_status = kStatusOk;
    m_nextBlock = 0;
    return manifested;
}

DfuBootloader::State DfuBootloader::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

QByteArray DfuBootloader::image() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_image;
}

} // namespace emu
