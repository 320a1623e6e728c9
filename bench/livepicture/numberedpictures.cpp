/*
 * Draws each picture's number into it as six black or white blocks, one per bit, and reads the
 * number back from a decoded video frame. Drawing and reading find the blocks through the same
 * centre calculation, so they agree even when the frame has been scaled. The encoded pictures can
 * also be written out as files for a camera in another process.
 */
#include "numberedpictures.h"

#include "roompicture.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>

namespace livepicture {
namespace {

constexpr int kBits = 6; // kPictureCount is 2 to this
constexpr int kBlock = 96;
constexpr int kBlockStep = 128;

QPoint blockCentre(int bit, const QSize& size)
{
    // Block 0 is centred at (176, 176) in a full-size picture and at (88, 88) in one of 960x540.
    // Reading at the centre keeps 48 full-size pixels from the edges, where compression and
    // scaling blur the colour.
    return {(kBlockStep + bit * kBlockStep + kBlock / 2) * size.width() / kWidth,
            (kBlockStep + kBlock / 2) * size.height() / kHeight};
}

// The brightness at `at`: the luma of a YUV picture, the green of an RGB one; -1 for other formats.
int brightness(const QVideoFrame& frame, const QPoint& at)
{
    // Valid only while the frame is mapped. The first plane is enough: it holds the luma of the
    // planar formats and all of the packed ones.
    const uchar* row = frame.bits(0) + qsizetype(at.y()) * frame.bytesPerLine(0);
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        return row[at.x()];
    case QVideoFrameFormat::Format_YUYV:
        return row[at.x() * 2];
    case QVideoFrameFormat::Format_UYVY:
        return row[at.x() * 2 + 1];
    case QVideoFrameFormat::Format_BGRX8888:
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_RGBX8888:
    case QVideoFrameFormat::Format_RGBA8888:
        return row[at.x() * 4 + 1];
    default:
        return -1;
    }
}

} // namespace

std::vector<Jpeg> numberedPictures()
{
    const QImage room = testpicture::meetingRoom(QSize(kWidth, kHeight)).convertToFormat(QImage::Format_RGB32);
    std::vector<Jpeg> pictures;
    for (int number = 0; number < kPictureCount; ++number) {
        QImage picture = room;
        {
            QPainter painter(&picture);
            for (int bit = 0; bit < kBits; ++bit) {
                const QPoint centre = blockCentre(bit, picture.size());
                // Bit 0 is the leftmost block, so number 5 (binary 101) has blocks 0 and 2 white
                // and the others black.
                painter.fillRect(QRect(centre - QPoint(kBlock / 2, kBlock / 2), QSize(kBlock, kBlock)),
                                 (number >> bit) & 1 ? Qt::white : Qt::black);
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 90);
        pictures.emplace_back(bytes.cbegin(), bytes.cend());
    }
    return pictures;
}

int pictureNumber(const QVideoFrame& frame)
{
    // Mapping needs a frame that is not const; the copy shares the picture's data.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly))
        return -1;
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int value = brightness(mapped, blockCentre(bit, mapped.size()));
        if (value < 0) {
            number = -1;
            break;
        }
        // The middle of the range separates the two colours in full-range and in video-range luma,
        // where black is 16 and white 235.
        if (value > 128)
            number |= 1 << bit;
    }
    mapped.unmap();
    return number;
}

bool writePictures(const std::vector<Jpeg>& pictures, const QString& folder)
{
    for (size_t number = 0; number < pictures.size(); ++number) {
        // The probe in the peer looks for the same two-digit names, counting up from 00, and stops
        // at the first one missing.
        QFile file(QDir(folder).filePath(QStringLiteral("%1.jpg").arg(number, 2, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char*>(pictures[number].data()), qint64(pictures[number].size()))
                   != qint64(pictures[number].size()))
            return false;
    }
    return true;
}

} // namespace livepicture
