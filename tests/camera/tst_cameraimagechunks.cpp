// The reader that turns a camera image into the 510-byte chunks of its data
// reports: exactly the announced bytes, the zero fill of the last chunk, the
// 8-bit sum, and the image that ends early, holds more or cannot be read.
#include "camerarig.h"
#include "testmain.h"

#include <QBuffer>
#include <QTest>

using Status = camupgrade::ImageChunks::Status;

namespace {

// An image whose reads fail once its first `good` bytes have been read.
class FailingImage : public QBuffer
{
public:
    FailingImage(const QByteArray& bytes, qint64 good)
        : m_good(good)
    {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (pos() >= m_good && m_good < buffer().size())
            return -1;
        return QBuffer::readData(data, qMin(maxSize, m_good - pos()));
    }

private:
    qint64 m_good;
};

struct ChunkCase
{
    const char* name;
    int fileSize;
    quint32 announced;
    int failAfter; // -1: reads never fail
    QList<Status> statuses;
    quint64 bytesRead;
    uint8_t checksum;
};

const ChunkCase kChunkCases[] = {
    {"two whole chunks", 1020, 1020, -1, {Status::Chunk, Status::Chunk, Status::End}, 1020, 0x1a},
    {"last chunk filled", 1000, 1000, -1, {Status::Chunk, Status::Chunk, Status::End}, 1000, 0xac},
    {"empty", 0, 0, -1, {Status::End, Status::End}, 0, 0},
    {"file ends early", 600, 1020, -1, {Status::Chunk, Status::Short, Status::Short}, 510, 0x4f},
    {"file holds more", 511, 510, -1, {Status::Chunk, Status::Long}, 510, 0x4f},
    {"read error", 1020, 1020, 600, {Status::Chunk, Status::ReadError}, 510, 0x4f},
};

} // namespace

class TestCameraImageChunks : public QObject
{
    Q_OBJECT

private slots:
    void imageChunks_data() { rig::addRows(kChunkCases); }

    void imageChunks()
    {
        QFETCH(int, row);
        const ChunkCase& c = kChunkCases[row];
        FailingImage file(rig::image(c.fileSize), c.failAfter < 0 ? c.fileSize : c.failAfter);
        camupgrade::ImageChunks chunks(file, c.announced);

        QList<Status> statuses;
        QByteArray sent;
        while (statuses.size() < c.statuses.size()) {
            const Status status = chunks.next();
            statuses.append(status);
            if (status == Status::Chunk) {
                const camupgrade::DataReport& report = chunks.report();
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(report.data()), 2), rig::hex("bb00"));
                sent.append(reinterpret_cast<const char*>(report.data()) + 2, camupgrade::kChunkBytes);
            }
        }
        QCOMPARE(statuses, c.statuses);
        QCOMPARE(chunks.bytesRead(), c.bytesRead);
        QCOMPARE(int(chunks.checksum()), int(c.checksum));
        QByteArray expected = rig::image(qsizetype(c.bytesRead));
        expected.append(QByteArray(sent.size() - expected.size(), '\0'));
        QCOMPARE(sent, expected);
    }
};

NORVA_TEST_GUILESS_MAIN(TestCameraImageChunks)
#include "tst_cameraimagechunks.moc"
