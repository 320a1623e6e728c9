// The room a bundle asks of the temporary folder: what the whole unpacking needs (every member written, in whole
// blocks), so that freeing what the words tell lets the same bundle unpack; and an extraction folder that cannot be
// made for want of room told as room. The folder's free space and the making of its extraction folders go through
// temproom (fstatvfs and mkdtemp of this program); the last cases fill a small file system of the kernel's own.
#include "firmware/pfafile.h"
#include "norvamd/updatersupport.h"
#include "pfawriter.h"
#include "smallfilesystem.h"
#include "temproom.h"
#include "testmain.h"

#include <QTest>

#include <cerrno>
#include <sys/statvfs.h>

using testkit::PfaBuilder;
using testkit::TarEntry;

namespace {

// Three images of 64, 200 and 200 KiB with the manifest and the metadata: 4 KiB blocks hold them in 16 + 50 + 50
// blocks and one each for the two text members, 118 blocks of 4096 bytes.
PfaBuilder threeImages()
{
    return PfaBuilder()
        .member("bar.img", QByteArray(64 * 1024, 'b'))
        .member("camera-std.bin", QByteArray(200 * 1024, 's'))
        .member("camera-wide.bin", QByteArray(200 * 1024, 'w'))
        .metadata("BUILD_ID=7.3.0\nIMAGE=bar.img\nCAMERAIMAGE=camera-std.bin\nCAMERAIMAGE_QTX2800=camera-wide.bin\n");
}

constexpr qint64 kThreeImagesNeed = 118 * 4096;

} // namespace

class TestBundleRoom : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wholeBundleAsked_data();
    void wholeBundleAsked();
    void folderNotMade_data();
    void folderNotMade();
    void fullFileSystemOfTheKernel();

private:
    QString writeBundle(const QByteArray& archive)
    {
        QFile file(m_root->filePath(QStringLiteral("bundle.pfa")));
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
            return {};
        return file.fileName();
    }
    QString temporaryFolder() const { return m_root->filePath(QStringLiteral("tmp")); }
    ArchiveLimits limits() const
    {
        ArchiveLimits limits = PfaFile::defaultLimits();
        limits.temporaryFolder = temporaryFolder();
        return limits;
    }
    // The figures below are counted in blocks of 4 KiB.
    bool fourKiBBlocks() const
    {
        struct statvfs status {};
        return ::statvfs(QFile::encodeName(temporaryFolder()).constData(), &status) == 0 && status.f_frsize == 4096;
    }

    std::unique_ptr<QTemporaryDir> m_root;
};

void TestBundleRoom::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(temporaryFolder()));
}

void TestBundleRoom::cleanup()
{
    temproom::limit(QString(), -1);
    temproom::failFolders(QString(), 0);
    m_root.reset();
}

// Whatever room is free, the figure is the whole bundle's; with that much free it unpacks, with a block less it is
// refused again with the same figure.
void TestBundleRoom::wholeBundleAsked_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<QString>("words");

    QTest::newRow("three images, 8 KB free")
        << threeImages().archive() << qint64(8192) << kThreeImagesNeed
        << "The bundle needs at least 484 KB in \"%1\", which has 8 KB free: free 476 KB there";
    // The first image fits, the others do not: still the whole bundle.
    QTest::newRow("three images, the first fits")
        << threeImages().archive() << qint64(73 * 4096) << kThreeImagesNeed
        << "The bundle needs at least 484 KB in \"%1\", which has 299 KB free: free 185 KB there";
    // An entry the manifest does not list is not written, and asks no room; an empty member takes no block.
    QTest::newRow("unlisted entry and an empty member")
        << PfaBuilder(threeImages())
               .member("empty.bin", QByteArray())
               .extra(TarEntry::file("notes.txt", QByteArray(1 << 20, 'n')))
               .archive()
        << qint64(8192) << kThreeImagesNeed
        << "The bundle needs at least 484 KB in \"%1\", which has 8 KB free: free 476 KB there";
}

void TestBundleRoom::wholeBundleAsked()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, free);
    QFETCH(qint64, needed);
    QFETCH(QString, words);
    if (!fourKiBBlocks())
        QSKIP("the figures are those of 4 KiB blocks");
    const QString path = writeBundle(archive);
    const QString folder = QFileInfo(temporaryFolder()).absoluteFilePath();

    temproom::limit(temporaryFolder(), free);
    {
        PfaFile bundle(path, limits());
        QVERIFY(!bundle.isValid());
        const std::optional<TarFile::RoomShortage> room = bundle.roomShortage();
        QVERIFY(room);
        QCOMPARE(room->folder, folder);
        QCOMPARE(room->needed, needed);
        QCOMPARE(room->free, free);
        QVERIFY(bundle.files().isEmpty());
        // In the updaters' words: what to free is the difference.
        const QString told = fwupdate::roomShortageReason(room->folder, room->needed, room->free);
        QVERIFY2(told.startsWith(words.arg(folder) + QStringLiteral(", or start ")), qPrintable(told));
    }
    // A block less than told: the same figure again.
    temproom::limit(temporaryFolder(), needed - 4096);
    {
        PfaFile bundle(path, limits());
        QVERIFY(!bundle.isValid());
        QVERIFY(bundle.roomShortage());
        QCOMPARE(bundle.roomShortage()->needed, needed);
    }
    // Freed as told: it unpacks.
    temproom::limit(temporaryFolder(), needed);
    PfaFile bundle(path, limits());
    QVERIFY(bundle.files().contains(QStringLiteral("camera-wide.bin")));
    QVERIFY(!bundle.roomShortage());
    QCOMPARE(bundle.extractionRefusal(), QString());
}

// No extraction folder could be made: for want of room (no free block, a used-up quota) told as room, what the
// bundle needs there with the folder's own block; for another reason, or for a bundle refused whatever the room, as
// the refusal it always was.
void TestBundleRoom::folderNotMade_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("free"); // -1: not limited
    QTest::addColumn<int>("error");   // of mkdtemp; 0: none, the room alone decides
    QTest::addColumn<qint64>("needed"); // 0: no room asked
    QTest::addColumn<QString>("refusal");

    const QString noFolder = QStringLiteral("No folder to unpack the bundle into could be made in \"%1\"");
    QTest::newRow("no free block") << threeImages().archive() << qint64(0) << 0 << kThreeImagesNeed + 4096 << noFolder;
    QTest::newRow("less than a block") << threeImages().archive() << qint64(4095) << 0 << kThreeImagesNeed + 4096
                                       << noFolder;
    QTest::newRow("ENOSPC") << threeImages().archive() << qint64(8192) << ENOSPC << kThreeImagesNeed + 4096 << noFolder;
    QTest::newRow("EDQUOT") << threeImages().archive() << qint64(8192) << EDQUOT << kThreeImagesNeed + 4096 << noFolder;
    QTest::newRow("EACCES") << threeImages().archive() << qint64(8192) << EACCES << qint64(0) << noFolder;
    QTest::newRow("ENOSPC, a link in the bundle")
        << PfaBuilder(threeImages()).extra(TarEntry::special("link", '2', "/etc/passwd")).archive() << qint64(0) << 0
        << qint64(0) << QStringLiteral("The bundle's entry \"link\" is refused: symbolic link");
}

void TestBundleRoom::folderNotMade()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, free);
    QFETCH(int, error);
    QFETCH(qint64, needed);
    QFETCH(QString, refusal);
    if (!fourKiBBlocks())
        QSKIP("the figures are those of 4 KiB blocks");
    const QString path = writeBundle(archive);
    const QString folder = QFileInfo(temporaryFolder()).absoluteFilePath();

    temproom::limit(temporaryFolder(), free);
    temproom::failFolders(temporaryFolder(), error);
    {
        PfaFile bundle(path, limits());
        QVERIFY(!bundle.isValid());
        QCOMPARE(bundle.refusal(), refusal.contains(u'%') ? refusal.arg(folder) : refusal);
        QCOMPARE(QDir(temporaryFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        const std::optional<TarFile::RoomShortage> room = bundle.roomShortage();
        QCOMPARE(bool(room), needed > 0);
        if (!room)
            return;
        QCOMPARE(room->folder, folder);
        QCOMPARE(room->needed, needed);
        QCOMPARE(room->free, free / 4096 * 4096);
    }
    // The room told is given, and the folder can be made again: it unpacks.
    temproom::failFolders(QString(), 0);
    temproom::limit(temporaryFolder(), needed);
    PfaFile bundle(path, limits());
    QVERIFY(bundle.isValid());
}

// A tmpfs of the kernel's own: full, the figure told and freed to the byte, then the bundle unpacks. Out of inodes,
// a member's file or the folder cannot be made there (ENOSPC): told as room.
void TestBundleRoom::fullFileSystemOfTheKernel()
{
    norvatest::SmallFileSystem disk(QStringLiteral("size=1m,nr_inodes=64"));
    if (!disk.isValid())
        QSKIP(qPrintable(disk.errorString()));
    const QString path = writeBundle(threeImages().archive());
    ArchiveLimits caps = limits();
    caps.temporaryFolder = disk.path();
    QVERIFY(disk.fillWith(QStringLiteral("filler")));

    qint64 needed = 0;
    {
        PfaFile bundle(path, caps);
        QVERIFY(!bundle.isValid());
        const std::optional<TarFile::RoomShortage> room = bundle.roomShortage();
        QVERIFY(room);
        QCOMPARE(room->free, 0);
        needed = room->needed;
        QVERIFY2(needed >= kThreeImagesNeed, qPrintable(QString::number(needed)));
    }
    QFile filler(disk.filePath(QStringLiteral("filler")));
    QVERIFY(filler.resize(filler.size() - needed));
    {
        PfaFile bundle(path, caps);
        QVERIFY2(bundle.isValid(), qPrintable(bundle.refusal()));
    }

    // One inode left: the folder takes it, and the first member's file cannot be made (ENOSPC). Told as room, what
    // the whole bundle needs; nothing stays.
    const QString folder = QFileInfo(disk.path()).absoluteFilePath();
    QVERIFY(disk.useUpInodes(QStringLiteral("empty")));
    QVERIFY(QFile::remove(disk.filePath(QStringLiteral("empty-0"))));
    {
        PfaFile bundle(path, caps);
        QVERIFY(!bundle.isValid());
        QVERIFY2(bundle.extractionRefusal().startsWith(
                     QStringLiteral("The temporary folder ran out of room for the bundle's member ")),
                 qPrintable(bundle.extractionRefusal()));
        QVERIFY(bundle.roomShortage());
        QCOMPARE(bundle.roomShortage()->folder, folder);
        QCOMPARE(bundle.roomShortage()->needed, needed);
        QVERIFY(bundle.files().isEmpty());
    }
    // No inode left: no folder can be made there.
    QVERIFY(disk.useUpInodes(QStringLiteral("more")));
    PfaFile bundle(path, caps);
    QVERIFY(!bundle.isValid());
    QCOMPARE(bundle.refusal(),
             QStringLiteral("No folder to unpack the bundle into could be made in \"%1\"").arg(folder));
    QVERIFY(bundle.roomShortage());
    QCOMPARE(bundle.roomShortage()->folder, folder);
    QCOMPARE(bundle.roomShortage()->needed, needed + 4096);
}

NORVA_TEST_GUILESS_MAIN(TestBundleRoom)
#include "tst_bundleroom.moc"
