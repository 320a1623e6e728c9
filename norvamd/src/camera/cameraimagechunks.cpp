/*
 * Cuts a firmware image into fixed-size chunks, adding up an 8-bit checksum of its bytes on the
 * way. Each next() copies one chunk from a 64 KiB block, which buffered() refills, into the report
 * behind its first two bytes. The caller repeats it while it returns Chunk; any other status is
 * final and tells whether the image matched its announced size.
 */
#include "camera/cameraupgrade.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace camupgrade {

namespace {

// The first size too large for the 32-bit announced size: 4294967295 still fits.
constexpr quint64 kSizeLimit = quint64(1) << 32;
constexpr qsizetype kBlockBytes = 64 * 1024;

// The sum of `count` bytes (at most a chunk), eight at a time: each 16-bit
// lane of `lanes` adds two bytes of every word, which 510 bytes cannot overflow.
unsigned byteSum(const uint8_t* bytes, int count)
{
    constexpr quint64 kEvenBytes = 0x00FF00FF00FF00FFull;
    quint64 lanes = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        quint64 word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        // A lane grows by at most 2 x 255 = 510 per word, so the 63 whole words in 510 bytes reach
        // 32130 of 65535.
        lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
    }
    unsigned sum = 0;
    for (int lane = 0; lane < 4; ++lane)
        sum += unsigned((lanes >> (16 * lane)) & 0xFFFF);
    for (; i < count; ++i)
        sum += bytes[i];
    return sum;
}

} // namespace

bool fitsAnnouncement(qint64 size)
{
    return size >= 0 && quint64(size) < kSizeLimit;
}

// Rounds up, so a partial last chunk counts: kChunkBytes + 1 bytes give 2, and 0 bytes give 0.
quint64 chunkCount(quint64 size)
{
    return (size + kChunkBytes - 1) / kChunkBytes;
}

ImageChunks::ImageChunks(QIODevice& image, quint32 announcedSize)
    : m_image(image)
    , m_size(announcedSize)
{
}

// Gives the number of bytes ready at m_blockStart, reading a new block once the old one is used
// up; 0 means the end of the file, a negative count a read error.
qint64 ImageChunks::buffered()
{
    if (m_blockStart < m_block.size())
        return m_block.size() - m_blockStart;
    m_block.resize(kBlockBytes);
    const qint64 count = m_image.read(m_block.data(), kBlockBytes);
    m_block.resize(std::max<qint64>(count, 0));
    m_blockStart = 0;
    return count;
}

ImageChunks::Status ImageChunks::next()
{
    if (m_final)
        return *m_final;
    if (m_read == m_size) {
        // Every announced byte is out: the file must hold no more.
        const qint64 extra = buffered();
        m_final = extra < 0 ? Status::ReadError : extra > 0 ? Status::Long : Status::End;
        return *m_final;
    }
    const int wanted = int(std::min<quint64>(kChunkBytes, m_size - m_read));
    uint8_t* chunk = m_report.data() + 2;
    // A chunk can straddle two blocks, so it is gathered in pieces; m_read and m_checksum move
    // only once it is whole.
    for (int got = 0; got < wanted;) {
        const qint64 available = buffered();
        if (available <= 0) {
            m_final = available < 0 ? Status::ReadError : Status::Short;
            return *m_final;
        }
        const int count = int(std::min<qint64>(available, wanted - got));
        std::memcpy(chunk + got, m_block.constData() + m_blockStart, size_t(count));
        m_blockStart += count;
        got += count;
    }
    std::fill(chunk + wanted, chunk + kChunkBytes, uint8_t(0));
    m_checksum = uint8_t(m_checksum + byteSum(chunk, wanted));
    m_chunkImageBytes = wanted;
    m_read += quint64(wanted);
    return Status::Chunk;
}

} // namespace camupgrade
