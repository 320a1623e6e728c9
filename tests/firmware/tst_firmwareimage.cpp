// A firmware image opened once under the files' rule, for a file of whoever's: what it opens and reads, what it
// refuses and the errno it reports, never one a call before it left.
#include "filemodes.h"
#include "firmware/firmwareimage.h"
#include "plantedfiles.h"
#include "testmain.h"
#include "userfiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

namespace {

// What stands at the image's path.
enum class ImageAt { Image, EmptyName, Nothing, LinkToNothing, Folder, Fifo, Device, Unreadable, FailingCheck };

int imageCheckFails(int, struct stat*)
{
    errno = EIO;
    return -1;
}

const QByteArray kImageBytes("camera image 4.2");

} // namespace

Q_DECLARE_METATYPE(ImageAt)
Q_DECLARE_METATYPE(FirmwareImage::Failure)

class TestFirmwareImage : public QObject
{
    Q_OBJECT

private slots:
    void opening_data()
    {
        QTest::addColumn<ImageAt>("at");
        QTest::addColumn<FirmwareImage::Failure>("failure");
        QTest::addColumn<int>("error");
        using Failure = FirmwareImage::Failure;
        QTest::newRow("image") << ImageAt::Image << Failure::None << 0;
        QTest::newRow("empty name") << ImageAt::EmptyName << Failure::Missing << ENOENT;
        QTest::newRow("nothing there") << ImageAt::Nothing << Failure::Missing << ENOENT;
        QTest::newRow("link to nothing") << ImageAt::LinkToNothing << Failure::Missing << ENOENT;
        QTest::newRow("folder") << ImageAt::Folder << Failure::NotRegular << EISDIR;
        QTest::newRow("FIFO") << ImageAt::Fifo << Failure::NotRegular << EINVAL;
        QTest::newRow("device") << ImageAt::Device << Failure::NotRegular << EINVAL;
        QTest::newRow("unreadable") << ImageAt::Unreadable << Failure::Unreadable << EACCES;
        // A check that fails on the descriptor is no kind of file: the image cannot be read.
        QTest::newRow("failing check") << ImageAt::FailingCheck << Failure::Unreadable << EIO;
    }

    void opening()
    {
        QFETCH(ImageAt, at);
        QFETCH(FirmwareImage::Failure, failure);
        QFETCH(int, error);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QString path = folder.filePath(QStringLiteral("camera.bin"));
        switch (at) {
        case ImageAt::Image:
        case ImageAt::FailingCheck:
            planted::writeFile(path, kImageBytes);
            break;
        case ImageAt::Unreadable:
            if (!norvatest::honourFileModes())
                QSKIP("this test may read any file");
            planted::writeFile(path, kImageBytes);
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
            break;
        case ImageAt::EmptyName:
            path.clear();
            break;
        case ImageAt::Nothing:
            break;
        case ImageAt::LinkToNothing:
            planted::plantFile(Planted::LinkToNothing, path, folder.filePath(QStringLiteral("elsewhere")));
            break;
        case ImageAt::Folder:
            QVERIFY(QDir().mkpath(path));
            break;
        case ImageAt::Fifo:
            planted::plantFile(Planted::Fifo, path, folder.filePath(QStringLiteral("elsewhere")));
            break;
        case ImageAt::Device:
            path = QStringLiteral("/dev/null");
            break;
        }

        if (at == ImageAt::FailingCheck)
            userfiles::setFstatFunction(&imageCheckFails);
        errno = EBADF; // what a call before left
        const FirmwareImage::Opened opened = FirmwareImage::open(path);
        userfiles::setFstatFunction(nullptr);

        QCOMPARE(opened.failure, failure);
        QCOMPARE(opened.error, error);
        QCOMPARE(opened.image != nullptr, failure == FirmwareImage::Failure::None);
        if (opened.image) {
            QCOMPARE(opened.image->size(), qint64(kImageBytes.size()));
            QCOMPARE(opened.image->reader()->readAll(), kImageBytes);
        }
    }

    void readsTheBytesOfItsOpen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("written over in place") << "overwrite";
        QTest::newRow("emptied") << "truncate";
        QTest::newRow("grown") << "append";
        QTest::newRow("another file in its place") << "rename";
    }

    // What the file holds after its open, or what its name names then, is never read: a reader, the first or a
    // later one, reads the bytes of the open, and the size and the checks stay those of the open.
    void readsTheBytesOfItsOpen()
    {
        QFETCH(QString, change);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("camera.bin"));
        // More than one block of any reader's read-ahead.
        const QByteArray before = QByteArray("image of the open ").repeated(20000);
        const QByteArray after = QByteArray("written later ").repeated(uint(before.size() / 14 + 1)).left(before.size());
        planted::writeFile(path, before);
        const FirmwareImage::Opened opened = FirmwareImage::open(path);
        QVERIFY(opened.image);
        const std::unique_ptr<QIODevice> early = opened.image->reader();
        QCOMPARE(early->read(100), before.left(100));

        if (change == QLatin1String("rename")) {
            const QString other = folder.filePath(QStringLiteral("other.bin"));
            planted::writeFile(other, after);
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(change == QLatin1String("append") ? QIODevice::Append
                              : change == QLatin1String("truncate") ? QIODevice::WriteOnly | QIODevice::Truncate
                                                                      : QIODevice::ReadWrite));
            if (change != QLatin1String("truncate"))
                QCOMPARE(file.write(after), qint64(after.size()));
        }

        QCOMPARE(opened.image->size(), qint64(before.size()));
        QCOMPARE(opened.image->currentSize(), qint64(before.size()));
        QCOMPARE(early->readAll(), before.mid(100));
        QCOMPARE(opened.image->reader()->readAll(), before);
    }
};

NORVA_TEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
