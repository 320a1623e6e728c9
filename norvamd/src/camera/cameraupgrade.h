// The camera's firmware upload over HID: its timings and the reader that
// turns an image file into the camera's data reports.
//
// An upgrade announces the image's size with START_UPGRADE (a 32-bit number),
// sends the image as data reports of 512 bytes (BB 00, then the next 510
// bytes of the image; the last report zero-filled), confirms the upload with
// UPLOAD_FILE_COMPLETE carrying the 8-bit sum of the image, then follows the
// install progress the camera pushes until it reaches 100 and the camera
// restarts. CameraDevice drives it (cameraupgrade.cpp).
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <optional>

class QIODevice;

// How long the camera's firmware upgrade waits for things; each wait has its
// documented value as the default (CameraTiming::upgrade).
struct CameraUpgradeTiming
{
    int ackTimeoutMs = 100;        // each read (three at most) for the answer to START_UPGRADE and UPLOAD_FILE_COMPLETE
    int progressTimeoutMs = 20000; // each read (three at most) for the camera's next install progress report
    int stallTimeoutMs = 60000;    // the watchdog: an upgrade whose progress stands still this long fails
    int stallLogSpacingMs = 5000;  // least spacing of the lines that say the progress stands still
};

namespace camupgrade {

constexpr int kChunkBytes = 510;
constexpr int kDataReportBytes = kChunkBytes + 2;
constexpr uint8_t kDataReportId = 0xBB;

// One data report: BB 00, then 510 bytes of the image.
using DataReport = std::array<uint8_t, kDataReportBytes>;

// Whether an image of `size` bytes can be announced: sizes 0 to 2^32 - 1.
bool fitsAnnouncement(qint64 size);

// The number of data reports that carry `size` bytes.
quint64 chunkCount(quint64 size);

// Reads an image of the size announced to the camera into its data reports,
// and keeps the 8-bit sum of the image. It reads ahead in blocks of 64 KiB,
// never the whole image. It gives out exactly the announced bytes: a file that
// ends early or holds more than was announced, and a read error, fail before
// the upload is confirmed.
class ImageChunks
{
public:
    enum class Status {
        Chunk,     // report() holds the next 510 bytes, zero-filled after the image's end
        End,       // every announced byte has been given out and the file holds no more
        ReadError, // the file could not be read
        Short,     // the file ended before the announced size
        Long,      // the file holds more than the announced size
    };

    ImageChunks(QIODevice& image, quint32 announcedSize);

    Status next();
    const DataReport& report() const { return m_report; }
    // Image bytes in the report last given out (its zero fill not counted).
    int chunkImageBytes() const { return m_chunkImageBytes; }
    // Image bytes in every report given out so far.
    quint64 bytesRead() const { return m_read; }
    // The 8-bit sum of those bytes.
    uint8_t checksum() const { return m_checksum; }

private:
    // Bytes read ahead and not yet given out; a read error or the file's end
    // when none could be read.
    qint64 buffered();

    QIODevice& m_image;
    const quint64 m_size;
    quint64 m_read = 0;
    int m_chunkImageBytes = 0;
    uint8_t m_checksum = 0;
    std::optional<Status> m_final; // once the image has ended, how
    DataReport m_report{kDataReportId, 0x00};
    QByteArray m_block;
    qsizetype m_blockStart = 0;
};

} // namespace camupgrade
