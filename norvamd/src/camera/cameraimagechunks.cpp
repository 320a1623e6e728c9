#include "camera/cameraupgrade.h"

#include <QIODevice>

#include <algorithm>

namespace camupgrade {

namespace {

constexpr quint64 kSizeLimit = quint64(1) << 32;

} // namespace

bool fitsAnnouncement(qint64 size)
{
    return size >= 0 && quint64(size) < kSizeLimit;
}

quint64 chunkCount(quint64 size)
{
    return (size + kChunkBytes - 1) / kChunkBytes;
}

ImageChunks::ImageChunks(QIODevice& image, quint32 announcedSize)
    : m_image(image)
    , m_size(announcedSize)
{
}

ImageChunks::Status ImageChunks::next()
{
    if (m_final)
        return *m_final;
    if (m_read == m_size) {
        // Every announced byte is out: the file must hold no more.
        char extra = 0;
        const qint64 count = m_image.read(&extra, 1);
        m_final = count < 0 ? Status::ReadError : count > 0 ? Status::Long : Status::End;
        return *m_final;
    }
    const int wanted = int(std::min<quint64>(kChunkBytes, m_size - m_read));
    auto* data = reinterpret_cast<char*>(m_chunk.data());
    for (int got = 0; got < wanted;) {
        const qint64 count = m_image.read(data + got, wanted - got);
        if (count <= 0) {
            m_final = count < 0 ? Status::ReadError : Status::Short;
            return *m_final;
        }
        got += int(count);
    }
    std::fill(m_chunk.begin() + wanted, m_chunk.end(), uint8_t(0));
    uint8_t sum = m_checksum;
    for (int i = 0; i < wanted; ++i)
        sum = uint8_t(sum + m_chunk[size_t(i)]);
    m_checksum = sum;
    m_chunkImageBytes = wanted;
    m_read += quint64(wanted);
    return Status::Chunk;
}

} // namespace camupgrade
