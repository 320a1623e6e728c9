// A camera firmware image as the upload reads it into the camera's data
// reports: exactly the announced bytes, in reports of BB 00 and 510 bytes
// zero-filled after the image's end, their 8-bit sum, and the image that ends
// early, holds more or fails to read, whatever the pieces its reads return.
// Input: the announced size's distance from the image's size (a signed byte),
// the most bytes one read returns (a byte, 0 for no limit), the bytes that
// read before every further read fails (16 bits, big-endian; at least the
// image's size: none fails), then the image.
#include "camera/cameraupgrade.h"
#include "fuzzsupport.h"

#include <QBuffer>

#include <algorithm>

namespace {

constexpr int kHeaderBytes = 4;

// An image read in pieces of at most `piece` bytes, whose reads fail once its
// first `good` bytes have been read.
class PiecewiseImage : public QBuffer
{
public:
    PiecewiseImage(const QByteArray& bytes, qint64 piece, qint64 good)
        : m_piece(piece)
        , m_good(good)
    {
        setData(bytes);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (pos() >= m_good && m_good < buffer().size())
            return -1;
        qint64 wanted = std::min(maxSize, m_good - pos());
        if (m_piece > 0)
            wanted = std::min(wanted, m_piece);
        return QBuffer::readData(data, wanted);
    }

private:
    qint64 m_piece;
    qint64 m_good;
};

unsigned sumOf(const QByteArray& bytes)
{
    unsigned sum = 0;
    for (const char byte : bytes)
        sum += uint8_t(byte);
    return sum & 0xFF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Status = camupgrade::ImageChunks::Status;
    if (size < kHeaderBytes)
        return 0;
    const QByteArray image = fuzz::bytes(data + kHeaderBytes, size - kHeaderBytes);
    const qint64 length = image.size();
    const qint64 announced = std::max<qint64>(0, length + int8_t(data[0]));
    const qint64 piece = data[1];
    const qint64 good = qint64(data[2]) << 8 | data[3];

    FUZZ_CHECK(camupgrade::fitsAnnouncement(announced));
    FUZZ_CHECK(camupgrade::chunkCount(quint64(announced)) * camupgrade::kChunkBytes >= quint64(announced));

    PiecewiseImage file(image, piece, good);
    camupgrade::ImageChunks chunks(file, quint32(announced));
    QByteArray sent;
    Status status;
    while ((status = chunks.next()) == Status::Chunk) {
        const camupgrade::DataReport& report = chunks.report();
        FUZZ_CHECK(report[0] == camupgrade::kDataReportId && report[1] == 0x00);
        const int imageBytes = chunks.chunkImageBytes();
        FUZZ_CHECK(imageBytes > 0 && imageBytes <= camupgrade::kChunkBytes);
        FUZZ_CHECK(std::all_of(report.begin() + 2 + imageBytes, report.end(), [](uint8_t b) { return b == 0; }));
        sent.append(reinterpret_cast<const char*>(report.data()) + 2, imageBytes);
        FUZZ_CHECK(sent.size() <= announced);
    }
    // The end is told once and stays told.
    FUZZ_CHECK(chunks.next() == status && chunks.next() == status);

    // Whatever went out is the image's start, and its sum is the one confirmed.
    FUZZ_CHECK(quint64(sent.size()) == chunks.bytesRead());
    FUZZ_CHECK(sent == image.left(sent.size()));
    FUZZ_CHECK(chunks.checksum() == sumOf(sent));

    const qint64 readable = std::min(length, good);
    if (announced <= readable) {
        FUZZ_CHECK(sent.size() == announced);
        if (announced == length)
            FUZZ_CHECK(status == Status::End);
        else
            FUZZ_CHECK(status == (announced < good ? Status::Long : Status::ReadError));
    } else {
        FUZZ_CHECK(status == (good < length ? Status::ReadError : Status::Short));
        FUZZ_CHECK(sent.size() == readable / camupgrade::kChunkBytes * camupgrade::kChunkBytes);
    }
    return 0;
}
