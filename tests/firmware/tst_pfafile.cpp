// Firmware bundles: the check against the manifest, the choice of the bar and
// camera images, hostile archive entries and metadata names, compression
// bombs, and the extraction folder's life.
#include "firmware/pfafile.h"
#include "logtap.h"
#include "pfawriter.h"
#include "testmain.h"

#include <QLoggingCategory>
#include <QStorageInfo>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using testkit::PfaBuilder;
using testkit::TarEntry;

namespace {

const QByteArray kOutside = "a file of the user's, outside the bundle\n";

// Every message logged while it lives, as "<level letter>: <text>", and its category; none goes on.
class LogCapture
{
public:
    QStringList lines() const
    {
        QStringList lines;
        for (const norvatest::LogCapture::Line& line : m_capture.lines())
            lines.append(lineOf(line));
        return lines;
    }
    // The category of the first line that starts with `start`.
    QString categoryOf(const QString& start) const
    {
        for (const norvatest::LogCapture::Line& line : m_capture.lines()) {
            if (lineOf(line).startsWith(start))
                return line.category;
        }
        return {};
    }
    bool has(const QString& start) const
    {
        const QStringList all = lines();
        return std::any_of(all.cbegin(), all.cend(), [&](const QString& line) { return line.startsWith(start); });
    }
    // The texts of the lines that start with `start`, in order.
    QStringList matching(const QString& start) const
    {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(start))
                found.append(line.mid(start.size()));
        }
        return found;
    }

private:
    static QString lineOf(const norvatest::LogCapture::Line& line)
    {
        static const char* const kLetters[] = {"D", "W", "C", "F", "I"};
        return QLatin1String(kLetters[line.type]) + QStringLiteral(": ") + line.text;
    }

    norvatest::LogCapture m_capture{norvatest::everyMessage, norvatest::noMessage};
};

// Bytes this process handed to write(2) and its kin so far, whatever the file.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// While it lives no file of this process grows beyond 64 MiB: a reader that
// writes what it should not fails there, not after filling the disk.
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = std::min<rlim_t>(m_previous.rlim_max, rlim_t(64) << 20);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// The example bundle's entries without the two empty blocks that end an
// archive, and the header of one more file of `size` bytes: an archive whose
// last file's data and end are all zeros.
QByteArray exampleAndHeader(const QByteArray& name, qint64 size)
{
    return testkit::exampleBundle().archive().chopped(1024) + testkit::ustarHeader(TarEntry{name, {}, '0', size, {}});
}

QList<TarEntry> withDotSlash(QList<TarEntry> entries)
{
    for (TarEntry& entry : entries)
        entry.name.prepend("./");
    entries.prepend(TarEntry::special("./", '5'));
    return entries;
}

PfaBuilder bundleWithMetadata(const QByteArray& metadata)
{
    return PfaBuilder()
        .member("bar-7.3.img", QByteArray("bar image ").repeated(300))
        .member("camera-std.bin", QByteArray("standard camera image ").repeated(100))
        .member("7.3.0-118", QByteArray("image named by its build "))
        .metadata(metadata);
}

} // namespace

class TestPfaFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("fwup.debug=true")); }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir(m_root->path()).mkdir(QStringLiteral("tmp")));
        QFile outside(m_root->filePath(QStringLiteral("outside.bin")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write(kOutside);
    }

    void bundles_data();
    void bundles();
    void exampleBundle();
    void hostileEntries_data();
    void hostileEntries();
    void compressionBombs_data();
    void compressionBombs();
    void membersLargerThanTheFreeSpace();
    void refusalsAreFirmwareLines();
    void refusalReasons_data();
    void refusalReasons();
    void metadataKeysGivenTwice_data();
    void metadataKeysGivenTwice();
    void namesWithControlCharacters_data();
    void namesWithControlCharacters();
    void noExtractionFolder();
    void bundleNotARegularFile();

private:
    QString writeBundle(const QByteArray& archive)
    {
        QFile file(m_root->filePath(QStringLiteral("bundle.pfa")));
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
            return {};
        return file.fileName();
    }

    ArchiveLimits limits() const
    {
        ArchiveLimits limits = PfaFile::defaultLimits();
        limits.temporaryFolder = m_root->filePath(QStringLiteral("tmp"));
        return limits;
    }

    // What is left around the extraction folder: the bundle, the user's file and the temporary folder.
    void checkNothingElse(const QStringList& extraction)
    {
        QStringList expected{"bundle.pfa", "outside.bin", "tmp/"};
        expected += extraction;
        expected.sort();
        QCOMPARE(testkit::folderTree(m_root->path()), expected);
        QFile outside(m_root->filePath(QStringLiteral("outside.bin")));
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), kOutside);
    }

    std::unique_ptr<QTemporaryDir> m_root;
};

void TestPfaFile::bundles_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("verdict"); // the first words of the line that tells the verdict
    QTest::addColumn<QString>("barImage");
    QTest::addColumn<QString>("standardCamera"); // member for "QTX2500" and "qtx2800"
    QTest::addColumn<QString>("wideCamera");     // member for "QTX2800"

    const QString found = QStringLiteral("I: Bar firmware image found: ");
    const QString mismatch = QStringLiteral("W: Firmware bundle contents do not match the manifest.");
    const QString checksum = QStringLiteral("W: Checksum failure for ");
    const QString noImage = QStringLiteral("W: No bar firmware image found");
    const QString empty = QStringLiteral("W: Empty firmware bundle");
    const QString unextracted = QStringLiteral("W: Couldn't extract files.");
    const PfaBuilder example = testkit::exampleBundle();
    const QByteArray cameras = "CAMERAIMAGE=camera-std.bin\nCAMERAIMAGE_QTX2800=camera-wide.bin\n";

    QTest::newRow("example") << example.archive() << found + "\"bar-7.3.img\"" << "bar-7.3.img"
                             << "camera-std.bin" << "camera-wide.bin";
    QTest::newRow("example, gzip") << testkit::gzip(example.archive()) << found + "\"bar-7.3.img\""
                                   << "bar-7.3.img" << "camera-std.bin" << "camera-wide.bin";
    QTest::newRow("./ names") << testkit::tarArchive(withDotSlash(example.entries())) << found + "\"bar-7.3.img\""
                              << "bar-7.3.img" << "camera-std.bin" << "camera-wide.bin";
    QTest::newRow("CRLF metadata")
        << testkit::exampleBundle(QByteArray(testkit::kExampleMetadata).replace("\n", "\r\n")).archive()
        << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "camera-std.bin" << "camera-wide.bin";

    // The manifest: count and digests.
    QByteArray withoutMetadata;
    for (const QByteArray& line : example.manifestText().split('\n')) {
        if (!line.isEmpty() && !line.endsWith("firmware_metadata"))
            withoutMetadata += line + '\n';
    }
    QTest::newRow("metadata not listed") << PfaBuilder(example).manifest(withoutMetadata).archive() << mismatch
                                         << "" << "" << "";
    QTest::newRow("unlisted member") << PfaBuilder(example).extra(TarEntry::file("notes.txt", "x")).archive()
                                     << mismatch << "" << "" << "";
    // Members of the same content each have their line: the manifest is read by member name.
    QTest::newRow("two members alike")
        << PfaBuilder(example).member("copy.bin", QByteArray("bar image 7.3.0-118 ").repeated(200)).archive()
        << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "camera-std.bin" << "camera-wide.bin";
    const QByteArray sameImage = QByteArray("camera image, either lens ").repeated(150);
    QTest::newRow("camera images alike")
        << PfaBuilder()
               .member("bar-7.3.img", QByteArray("bar image 7.3.0-118 ").repeated(200))
               .member("camera-std.bin", sameImage)
               .member("camera-wide.bin", sameImage)
               .metadata(testkit::kExampleMetadata)
               .archive()
        << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "camera-std.bin" << "camera-wide.bin";
    const QByteArray wideLine = example.manifestText().split('\n').at(2) + '\n';
    QTest::newRow("a member listed twice")
        << PfaBuilder(example).manifest(example.manifestText() + wideLine).archive()
        << QStringLiteral("W: Firmware bundle manifest lists a member twice: \"camera-wide.bin\"") << "" << ""
        << "";
    QTest::newRow("a member listed twice, digests apart")
        << PfaBuilder(example)
               .manifest(example.manifestText() + testkit::sha256Hex("another") + "  camera-wide.bin\n")
               .archive()
        << QStringLiteral("W: Firmware bundle manifest lists a member twice: \"camera-wide.bin\"") << "" << ""
        << "";
    const QByteArray stdDigest = testkit::sha256Hex(QByteArray("camera image, standard lens ").repeated(150));
    QTest::newRow("digest in upper case")
        << PfaBuilder(example).manifest(example.manifestText().replace(stdDigest, stdDigest.toUpper())).archive()
        << checksum + "\"camera-std.bin\"" << "" << "" << "";
    QTest::newRow("binary-mode asterisk")
        << PfaBuilder(example).manifest(example.manifestText().replace("  bar-7.3.img", " *bar-7.3.img")).archive()
        << checksum + "\"*bar-7.3.img\"" << "" << "" << "";
    QList<TarEntry> changed = example.entries();
    changed[3].data = "a different wide-lens image";
    QTest::newRow("member changed in place")
        << testkit::tarArchive(changed) << checksum + "\"camera-wide.bin\"" << "" << "" << "";

    // The bar image: IMAGE, else BUILD_ID, and only as a verified member.
    QTest::newRow("IMAGE in quotes") << bundleWithMetadata("IMAGE=\"bar-7.3.img\"\n" + cameras).archive()
                                     << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "camera-std.bin" << "";
    QTest::newRow("blanks around =: BUILD_ID")
        << bundleWithMetadata("IMAGE = bar-7.3.img\nBUILD_ID=7.3.0-118\n").archive() << found + "\"7.3.0-118\""
        << "7.3.0-118" << "" << "";
    QTest::newRow("BUILD_ID no member")
        << bundleWithMetadata("IMAGE=bar-7.4.img\nBUILD_ID=7.4.0-2\n" + cameras).archive() << noImage << "" << ""
        << "";
    QTest::newRow("neither key") << bundleWithMetadata(cameras).archive() << noImage << "" << "" << "";
    QTest::newRow("key given twice")
        << bundleWithMetadata("IMAGE=camera-std.bin\nIMAGE=bar-7.3.img\n").archive()
        << QStringLiteral("W: Firmware bundle metadata gives a key twice: \"IMAGE\"") << "" << "" << "";
    QTest::newRow("BUILD_ID=value=rest") << bundleWithMetadata("BUILD_ID=bar-7.3.img=rc\n").archive()
                                         << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "" << "";
    QTest::newRow("lines without =")
        << bundleWithMetadata("\n   \nIMAGE\nIMAGE=bar-7.3.img\nnothing here\n").archive()
        << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "" << "";
    QTest::newRow("only CAMERAIMAGE")
        << bundleWithMetadata("IMAGE=bar-7.3.img\nCAMERAIMAGE=camera-std.bin\n").archive()
        << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "camera-std.bin" << "";

    // Names the metadata must not turn into paths.
    QTest::newRow("IMAGE out of the folder")
        << bundleWithMetadata("IMAGE=../../outside.bin\nBUILD_ID=../../outside.bin\n").archive() << noImage << ""
        << "" << "";
    QTest::newRow("IMAGE absolute") << bundleWithMetadata("IMAGE=/etc/hostname\n").archive() << noImage << ""
                                    << "" << "";
    QTest::newRow("IMAGE the manifest") << bundleWithMetadata("IMAGE=FILES\nBUILD_ID=FILES\n").archive()
                                        << noImage << "" << "" << "";
    QTest::newRow("IMAGE a hidden file")
        << bundleWithMetadata("IMAGE=.image\n").extra(TarEntry::file(".image", "hidden")).archive() << noImage
        << "" << "" << "";
    QTest::newRow("IMAGE an unlisted folder member")
        << bundleWithMetadata("IMAGE=sub/bar.img\n")
               .extra(TarEntry::special("sub/", '5'))
               .extra(TarEntry::file("sub/bar.img", "nested"))
               .archive()
        << noImage << "" << "" << "";
    QTest::newRow("camera keys out of the folder")
        << bundleWithMetadata("IMAGE=bar-7.3.img\nCAMERAIMAGE=../../outside.bin\nCAMERAIMAGE_QTX2800=FILES\n")
               .archive()
        << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "" << "";
    QTest::newRow("camera image no member")
        << bundleWithMetadata("IMAGE=bar-7.3.img\nCAMERAIMAGE=missing.bin\n").archive()
        << found + "\"bar-7.3.img\"" << "bar-7.3.img" << "" << "";
    // FILES lists a file outside with its real digest in place of a member.
    const QByteArray outsideManifest = testkit::sha256Hex(kOutside) + "  ../../outside.bin\n"
                                       + testkit::sha256Hex("IMAGE=../../outside.bin\n") + "  firmware_metadata\n";
    QTest::newRow("manifest lists a file outside")
        << PfaBuilder()
               .member("filler.bin", "x")
               .metadata("IMAGE=../../outside.bin\n")
               .manifest(outsideManifest)
               .archive()
        << checksum + "\"../../outside.bin\"" << "" << "" << "";

    // No members.
    QTest::newRow("only hidden files and folders")
        << testkit::tarArchive({TarEntry::file(".FILES", "x"), TarEntry::special("sub/", '5'),
                                TarEntry::file("sub/FILES", example.manifestText())})
        << empty << "" << "" << "";
    QTest::newRow("not an archive") << QByteArray("no tar archive at all\n").repeated(40) << unextracted << ""
                                    << "" << "";
    QTest::newRow("empty file") << QByteArray() << unextracted << "" << "" << "";
    QTest::newRow("truncated") << example.archive().left(3000) << unextracted << "" << "" << "";
}

void TestPfaFile::bundles()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, verdict);
    QFETCH(QString, barImage);
    QFETCH(QString, standardCamera);
    QFETCH(QString, wideCamera);
    const bool valid = !barImage.isEmpty();

    {
        LogCapture log;
        PfaFile bundle(writeBundle(archive), limits());
        const QString folder = QFileInfo(bundle.filePath(QStringLiteral("x"))).absolutePath();
        const auto member = [&](const QString& path) {
            if (path.isEmpty())
                return QString();
            return QFileInfo(path).absolutePath() == folder ? QFileInfo(path).fileName() : path;
        };

        for (int check = 0; check < 2; ++check) {
            QCOMPARE(bundle.isValid(), valid);
            QCOMPARE(bundle.barImage, barImage);
            QCOMPARE(member(bundle.cameraImagePath(QStringLiteral("QTX2500"))), standardCamera);
            QCOMPARE(member(bundle.cameraImagePath(QStringLiteral("qtx2800"))), standardCamera);
            QCOMPARE(member(bundle.cameraImagePath(QStringLiteral("QTX2800"))), wideCamera);
        }
        QVERIFY2(log.has(verdict), qPrintable(log.lines().join(QLatin1Char('\n'))));
        if (!valid)
            QVERIFY(!log.has(QStringLiteral("I: Bar firmware image found")));
        if (verdict.startsWith(QStringLiteral("W: Couldn't")))
            QVERIFY(bundle.files().isEmpty());
    }
    checkNothingElse({});
}

void TestPfaFile::exampleBundle()
{
    const PfaBuilder example = testkit::exampleBundle();
    LogCapture log;
    {
        PfaFile bundle(writeBundle(example.archive()), limits());
        QVERIFY(bundle.isValid());

        const QString folder = QFileInfo(bundle.filePath(QStringLiteral("x"))).absolutePath();
        QCOMPARE(log.matching(QStringLiteral("I: extracted ")),
                 QStringList(QStringLiteral("QList(bar-7.3.img, camera-std.bin, camera-wide.bin, FILES, "
                                            "firmware_metadata) to ")
                             + folder));
        // Members are unpacked byte for byte; the manifest's members are checked in the order of their names.
        QMap<QByteArray, QString> byName;
        for (const TarEntry& entry : example.entries()) {
            QFile file(bundle.filePath(QString::fromLatin1(entry.name)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), entry.data);
            if (entry.name != "FILES")
                byName.insert(entry.name, QStringLiteral("\"Verifying checksum for %1...\"")
                                              .arg(QString::fromLatin1(entry.name)));
        }
        QCOMPARE(log.matching(QStringLiteral("D: ")), byName.values());
        QCOMPARE(bundle.refusal(), QString());
        QStringList extraction{QStringLiteral("tmp/%1/").arg(QFileInfo(folder).fileName())};
        for (const QString& name : bundle.files())
            extraction.append(extraction.first() + name);
        checkNothingElse(extraction);
    }
    checkNothingElse({});
}

void TestPfaFile::hostileEntries_data()
{
    QTest::addColumn<QList<TarEntry>>("entries"); // "@ROOT@" stands for the test's folder
    QTest::addColumn<bool>("refused");            // else skipped
    QTest::addColumn<qint64>("entryCap");
    QTest::addColumn<qint64>("totalCap");
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<bool>("compressed");

    const QList<TarEntry> example = testkit::exampleBundle().entries();
    const qint64 cap = ArchiveLimits::kFileLimit;
    const auto last = [&](const QList<TarEntry>& hostile) { return example + hostile; };
    const auto first = [&](const QList<TarEntry>& hostile) { return hostile + example; };

    QTest::newRow("symbolic link") << last({TarEntry::special("link", '2', "@ROOT@/outside.bin")}) << true << cap
                                   << cap << 1024 << false;
    QTest::newRow("symbolic link as the image")
        << first({TarEntry::special("bar-7.3.img", '2', "@ROOT@/outside.bin")}) << true << cap << cap << 1024
        << false;
    QTest::newRow("symbolic link in a folder") << last({TarEntry::special("sub/link", '2', "/etc")}) << true << cap
                                               << cap << 1024 << false;
    QTest::newRow("hard link") << last({TarEntry::special("hard", '1', "FILES")}) << true << cap << cap << 1024
                               << false;
    QTest::newRow("hard link out") << last({TarEntry::special("hard", '1', "@ROOT@/outside.bin")}) << true << cap
                                   << cap << 1024 << false;
    QTest::newRow("FIFO as the image") << first({TarEntry::special("bar-7.3.img", '6')}) << true << cap << cap
                                       << 1024 << false;
    QTest::newRow("character device") << last({TarEntry::special("tty", '3')}) << true << cap << cap << 1024
                                      << false;
    QTest::newRow("block device") << last({TarEntry::special("disk", '4')}) << true << cap << cap << 1024 << false;
    QTest::newRow("..") << last({TarEntry::file("../escape.bin", "out")}) << true << cap << cap << 1024 << false;
    QTest::newRow(".. inside a name") << last({TarEntry::file("sub/../../escape.bin", "out")}) << true << cap << cap
                                      << 1024 << false;
    QTest::newRow("absolute") << last({TarEntry::file("@ROOT@/absolute.bin", "out")}) << true << cap << cap << 1024
                              << false;
    QTest::newRow("name given twice") << last({TarEntry::file("FILES", "another manifest")}) << true << cap << cap
                                      << 1024 << false;
    QTest::newRow("declared size of 4 GiB") << last({TarEntry{"huge.bin", {}, '0', cap + 1, {}}}) << true << cap
                                            << cap << 1024 << false;
    QTest::newRow("hidden, declared 4 GiB") << first({TarEntry{".huge", {}, '0', cap + 1, {}}}) << true << cap
                                            << cap << 1024 << false;
    QTest::newRow("data shorter than declared") << first({TarEntry{"cut.bin", "abc", '0', 100000, {}}}) << true
                                                << cap << cap << 1024 << false;
    QTest::newRow("entry over its cap") << example << true << qint64(3000) << cap << 1024 << false;
    QTest::newRow("total over its cap") << example << true << cap << qint64(10000) << 1024 << false;
    QTest::newRow("too many entries") << last({TarEntry::special("sub/", '5')}) << true << cap << cap << 5 << false;
    QTest::newRow("as many entries as allowed") << example << false << cap << cap << 5 << false;
    QList<TarEntry> bigManifest = example;
    bigManifest[0].data += QByteArray(PfaFile::kTextMemberCap + 1 - bigManifest[0].data.size(), '\n');
    QTest::newRow("manifest over 64 KiB") << bigManifest << true << cap << cap << 1024 << false;
    QList<TarEntry> bigMetadata = example;
    bigMetadata[4].data += QByteArray(PfaFile::kTextMemberCap + 1 - bigMetadata[4].data.size(), '\n');
    QTest::newRow("metadata over 64 KiB") << bigMetadata << true << cap << cap << 1024 << false;
    const QByteArray zeros(8 << 20, '\0');
    QTest::newRow("compressed bomb") << last({TarEntry::file("bomb.bin", zeros)}) << true << qint64(1 << 20) << cap
                                     << 1024 << true;
    QTest::newRow("hidden compressed bomb") << first({TarEntry::file(".bomb", zeros)}) << true << qint64(1 << 20)
                                            << cap << 1024 << true;

    QTest::newRow("hidden file") << last({TarEntry::file(".hidden", "x")}) << false << cap << cap << 1024 << false;
    QTest::newRow("hidden after ./") << last({TarEntry::file("./.hidden", "x")}) << false << cap << cap << 1024
                                     << false;
    QTest::newRow("folders and their files")
        << first({TarEntry::special("sub/", '5'), TarEntry::file("sub/FILES", "nested manifest"),
                  TarEntry::special("sub/deeper/", '5'), TarEntry::file("sub/deeper/bar-7.3.img", "nested")})
        << false << cap << cap << 1024 << false;
    QTest::newRow("./ folder") << first({TarEntry::special("./", '5'), TarEntry::special(".", '5')}) << false << cap
                               << cap << 1024 << false;
}

void TestPfaFile::hostileEntries()
{
    QFETCH(QList<TarEntry>, entries);
    QFETCH(bool, refused);
    QFETCH(qint64, entryCap);
    QFETCH(qint64, totalCap);
    QFETCH(int, maxEntries);
    QFETCH(bool, compressed);

    for (TarEntry& entry : entries) {
        entry.name.replace("@ROOT@", QFile::encodeName(m_root->path()));
        entry.linkName.replace("@ROOT@", QFile::encodeName(m_root->path()));
    }
    const QByteArray archive = testkit::tarArchive(entries);
    ArchiveLimits caps = limits();
    caps.maxEntrySize = entryCap;
    caps.maxTotalSize = totalCap;
    caps.maxEntries = maxEntries;

    {
        LogCapture log;
        PfaFile bundle(writeBundle(compressed ? testkit::gzip(archive) : archive), caps);
        const QString folder = QStringLiteral("tmp/")
                               + QFileInfo(QFileInfo(bundle.filePath(QStringLiteral("x"))).absolutePath()).fileName();
        QCOMPARE(log.has(QStringLiteral("W: Couldn't extract files.")), refused);
        QCOMPARE(bundle.isValid(), !refused);
        if (refused) {
            QVERIFY(bundle.files().isEmpty());
            checkNothingElse({folder + QLatin1Char('/')});
        } else {
            const QStringList members{"bar-7.3.img", "camera-std.bin", "camera-wide.bin", "FILES",
                                      "firmware_metadata"};
            QCOMPARE(bundle.files(), members);
            QStringList extraction{folder + QLatin1Char('/')};
            for (const QString& name : members)
                extraction.append(folder + QLatin1Char('/') + name);
            checkNothingElse(extraction);
        }
    }
    checkNothingElse({});
}

// A bundle that unpacks to gigabytes is refused before anything large is
// written: a file above its cap by its header, a member the manifest does not
// list never written at all.
void TestPfaFile::compressionBombs_data()
{
    QTest::addColumn<QByteArray>("bundle");
    QTest::addColumn<QString>("verdict");

    // A file just below 4 GiB, so that the bundle stays below any firmware file's size: its data, its padding
    // and the end of the archive are 255 runs of 16 MiB of zeros.
    constexpr qint64 zeros = qint64(255) << 24;
    const QString refused = QStringLiteral("W: Archive entry \"zeros.bin\" refused: larger than its limit");
    const QByteArray bomb = exampleAndHeader("zeros.bin", zeros - 1024);
    QTest::newRow("zstd, 4 GiB unlisted") << testkit::zstdWithZeros(bomb, zeros) << refused;
    QTest::newRow("gzip, 4 GiB unlisted") << testkit::gzipWithZeroRuns(bomb, 255) << refused;
    constexpr qint64 below = qint64(300) << 20;
    QTest::newRow("zstd, 300 MiB unlisted")
        << testkit::zstdWithZeros(exampleAndHeader("zeros.bin", below), below + 1024)
        << QStringLiteral("W: Firmware bundle contents do not match the manifest.");
}

void TestPfaFile::compressionBombs()
{
    QFETCH(QByteArray, bundle);
    QFETCH(QString, verdict);
    QVERIFY(bundle.size() < (5 << 20));
    const QString path = writeBundle(bundle);

    {
        const FileSizeLimit fileSizeLimit;
        LogCapture log;
        const qint64 before = bytesWritten();
        PfaFile pfa(path, limits());
        QVERIFY(!pfa.isValid());
        const qint64 written = bytesWritten() - before;
        QVERIFY2(before >= 0 && written < (1 << 20), qPrintable(QString::number(written)));
        QVERIFY2(log.has(verdict), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
    checkNothingElse({});
}

// The members together never take more than the extraction folder has free. The huge member's data is a hole of
// the bundle file: its reading skips it, and nothing is written.
void TestPfaFile::membersLargerThanTheFreeSpace()
{
    const qint64 free = QStorageInfo(m_root->filePath(QStringLiteral("tmp"))).bytesAvailable();
    QVERIFY(free > 0);
    ArchiveLimits caps = limits();
    caps.maxEntrySize = caps.maxTotalSize = qint64(1) << 50;
    const qint64 hugeSize = free + (qint64(1) << 30);
    // Listed in FILES, so that it is to be written.
    const PfaBuilder example = testkit::exampleBundle();
    const QByteArray listed = example.manifestText() + QByteArray(64, '0') + "  huge.bin\n";
    const QByteArray head = PfaBuilder(example).manifest(listed).archive().chopped(1024)
                            + testkit::ustarHeader(TarEntry{"huge.bin", {}, '0', hugeSize, {}});
    const QString path = writeBundle(head);
    {
        QFile bundle(path);
        const qint64 end = head.size() + (hugeSize + 511) / 512 * 512;
        QVERIFY(bundle.open(QIODevice::ReadWrite) && bundle.resize(end + 1024));
    }

    LogCapture log;
    const qint64 before = bytesWritten();
    PfaFile bundle(path, caps);
    QVERIFY(!bundle.isValid());
    QVERIFY2(bytesWritten() - before < (1 << 20), qPrintable(QString::number(bytesWritten() - before)));
    QVERIFY2(log.has(QStringLiteral(
                 "W: Archive entry \"huge.bin\" refused: members larger than the free space of the temporary folder")),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
    QVERIFY(bundle.files().isEmpty());
    // Told as room missing: where, what all the members need, and what was free.
    const std::optional<TarFile::RoomShortage> room = bundle.roomShortage();
    QVERIFY(room);
    QCOMPARE(room->folder, QFileInfo(m_root->filePath(QStringLiteral("tmp"))).absoluteFilePath());
    QVERIFY2(room->needed > hugeSize && room->free > 0 && room->free < room->needed,
             qPrintable(QStringLiteral("%1 %2").arg(room->needed).arg(room->free)));

    // The same header with no data behind it: an archive that breaks off is refused as that, whatever the room, and
    // no room is asked for it.
    LogCapture truncatedLog;
    PfaFile truncated(writeBundle(head), caps);
    QVERIFY(!truncated.isValid());
    QVERIFY(!truncated.roomShortage());
    QVERIFY2(truncated.refusal().startsWith(QStringLiteral("The bundle is not a readable archive: ")),
             qPrintable(truncated.refusal()));
}

// Why a bundle was refused is told in the firmware lines, which the firmware
// logging switches show.
void TestPfaFile::refusalsAreFirmwareLines()
{
    const QList<TarEntry> link = testkit::exampleBundle().entries() << TarEntry::special("link", '2', "/etc/passwd");
    QList<TarEntry> changed = testkit::exampleBundle().entries();
    changed[3].data = "a different wide-lens image";
    const QList<QPair<QByteArray, QString>> cases = {
        {testkit::tarArchive(link), QStringLiteral("W: Archive entry \"link\" refused: symbolic link")},
        {testkit::tarArchive(changed), QStringLiteral("W: Checksum failure for \"camera-wide.bin\"")},
    };
    for (const auto& [archive, reason] : cases) {
        LogCapture log;
        PfaFile bundle(writeBundle(archive), limits());
        QVERIFY(!bundle.isValid());
        QCOMPARE(log.categoryOf(reason), QStringLiteral("fwup"));
    }
}

// Why a bundle is refused, in a line of its own that names the member and the rule.
void TestPfaFile::refusalReasons_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("reason");

    const PfaBuilder example = testkit::exampleBundle();
    QByteArray withoutMetadata;
    for (const QByteArray& line : example.manifestText().split('\n')) {
        if (!line.isEmpty() && !line.endsWith("firmware_metadata"))
            withoutMetadata += line + '\n';
    }
    QList<TarEntry> changed = example.entries();
    changed[3].data = "a different wide-lens image";
    const QByteArray ghostLine = testkit::sha256Hex("ghost") + "  ghost.bin\n";

    QTest::newRow("listed twice") << PfaBuilder(example)
                                         .manifest(example.manifestText() + example.manifestText().split('\n').at(0)
                                                   + '\n')
                                         .archive()
                                  << "FILES lists the member \"bar-7.3.img\" twice";
    QTest::newRow("a member not listed") << PfaBuilder(example).manifest(withoutMetadata).archive()
                                         << "FILES does not list the member \"firmware_metadata\"";
    QTest::newRow("an unlisted entry") << PfaBuilder(example).extra(TarEntry::file("notes.txt", "x")).archive()
                                       << "FILES does not list the member \"notes.txt\"";
    QTest::newRow("a listed name that is no member, one line more")
        << PfaBuilder(example).manifest(example.manifestText() + ghostLine).archive()
        << "FILES lists \"ghost.bin\", which is no member of the bundle";
    QTest::newRow("a listed name that is no member, in a member's place")
        << PfaBuilder(example).manifest(withoutMetadata + ghostLine).archive()
        << "FILES lists \"ghost.bin\", which is no member of the bundle";
    QTest::newRow("digest differs") << testkit::tarArchive(changed)
                                    << "The member \"camera-wide.bin\" does not match its SHA-256 digest in FILES";
    QTest::newRow("no bar image") << bundleWithMetadata("IMAGE=bar-7.4.img\nBUILD_ID=7.4.0-2\n").archive()
                                  << "firmware_metadata names no bar image that FILES lists (IMAGE \"bar-7.4.img\", "
                                     "BUILD_ID \"7.4.0-2\")";
    QTest::newRow("a link in the archive")
        << testkit::tarArchive(example.entries() << TarEntry::special("link", '2', "/etc/passwd"))
        << "The bundle's entry \"link\" is refused: symbolic link";
    QTest::newRow("no archive") << QByteArray("no tar archive at all\n").repeated(40)
                                << "The bundle is not a readable archive: Unrecognized archive format";
    QTest::newRow("no member") << testkit::tarArchive({TarEntry::file(".FILES", "x")})
                               << "The bundle holds no member";
}

void TestPfaFile::refusalReasons()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, reason);
    PfaFile bundle(writeBundle(archive), limits());
    QVERIFY(!bundle.isValid());
    QCOMPARE(bundle.refusal(), reason);
}

// Metadata that gives a key the program reads twice is ambiguous, whichever line would win: refused, with the key
// named. A key that nothing reads may come twice.
void TestPfaFile::metadataKeysGivenTwice_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<QString>("reason"); // "" for a bundle that passes

    const QByteArray image = "IMAGE=bar-7.3.img\n";
    const QByteArray cameras = "CAMERAIMAGE=camera-std.bin\nCAMERAIMAGE_QTX2800=camera-std.bin\n";
    const QString twice = QStringLiteral("firmware_metadata gives the key \"%1\" twice");
    QTest::newRow("IMAGE, two images") << "IMAGE=camera-std.bin\n" + image + cameras << twice.arg("IMAGE");
    QTest::newRow("IMAGE, the same image") << image + cameras + image << twice.arg("IMAGE");
    QTest::newRow("IMAGE, CRLF") << QByteArray(image + cameras + image).replace("\n", "\r\n") << twice.arg("IMAGE");
    QTest::newRow("BUILD_ID") << "BUILD_ID=7.3.0-118\n" + image + "BUILD_ID=bar-7.3.img\n" << twice.arg("BUILD_ID");
    QTest::newRow("CAMERAIMAGE") << image + cameras + "CAMERAIMAGE=bar-7.3.img\n" << twice.arg("CAMERAIMAGE");
    QTest::newRow("CAMERAIMAGE_QTX2800") << "CAMERAIMAGE_QTX2800=bar-7.3.img\n" + image + cameras
                                         << twice.arg("CAMERAIMAGE_QTX2800");
    QTest::newRow("IMAGE in quotes, then bare") << "IMAGE=\"bar-7.3.img\"\n" + image << twice.arg("IMAGE");
    QTest::newRow("a key nothing reads") << "NOTES=first\n" + image + "NOTES=second\n" << QString();
    // "IMAGE " (a blank before "=") is another key than IMAGE.
    QTest::newRow("IMAGE and IMAGE-blank") << image + "IMAGE = camera-std.bin\n" << QString();
}

void TestPfaFile::metadataKeysGivenTwice()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QString, reason);
    LogCapture log;
    PfaFile bundle(writeBundle(bundleWithMetadata(metadata).archive()), limits());
    for (int check = 0; check < 2; ++check) {
        QCOMPARE(bundle.isValid(), reason.isEmpty());
        QCOMPARE(bundle.refusal(), reason);
        QCOMPARE(bundle.barImage, reason.isEmpty() ? QStringLiteral("bar-7.3.img") : QString());
        if (!reason.isEmpty()) {
            QCOMPARE(bundle.cameraImagePath(QStringLiteral("QTX2500")), QString());
            QCOMPARE(bundle.cameraImagePath(QStringLiteral("QTX2800")), QString());
        }
    }
    if (!reason.isEmpty())
        QVERIFY(log.has(QStringLiteral("W: Firmware bundle metadata gives a key twice: ")));
}

// A name of the bundle with control characters or line breaks is shown with them escaped, in the reason of a
// refusal and in the log: it never starts a line of its own nor reaches a terminal as a control sequence.
void TestPfaFile::namesWithControlCharacters_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("line feed") << QByteArray("x\n=== Bar Firmware Update Complete ===")
                               << "x\\n=== Bar Firmware Update Complete ===";
    QTest::newRow("carriage return") << QByteArray("x\r=== Bar Firmware Update Complete ===")
                                     << "x\\r=== Bar Firmware Update Complete ===";
    QTest::newRow("escape sequence") << QByteArray("x\x1b[2K\x1b[1Gdone") << "x\\x1b[2K\\x1b[1Gdone";
    QTest::newRow("bell, backspace, delete") << QByteArray("a\x07" "b\x08" "c\x7f") << "a\\x07b\\x08c\\x7f";
    QTest::newRow("C1 control sequence introducer") << QByteArray("a\xc2\x9b" "2Kb") << "a\\u009b2Kb";
    QTest::newRow("next line") << QByteArray("a\xc2\x85" "b") << "a\\u0085b";
    QTest::newRow("right-to-left override") << QByteArray("fw\xe2\x80\xaenib.pfa") << "fw\\u202enib.pfa";
}

void TestPfaFile::namesWithControlCharacters()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    const auto controls = [](const QString& text) {
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
            return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) || c == QChar(0x202e);
        });
    };

    // An entry FILES does not list; a symbolic link, refused as it is read.
    const PfaBuilder example = testkit::exampleBundle();
    QList<QPair<QByteArray, QString>> cases{
        {PfaBuilder(example).extra(TarEntry::file(name, "x")).archive(),
         QStringLiteral("FILES does not list the member \"%1\"").arg(shown)},
        {testkit::tarArchive(example.entries() << TarEntry::special(name, '2', "/etc/passwd")),
         QStringLiteral("The bundle's entry \"%1\" is refused: symbolic link").arg(shown)},
    };
    // Names that can stand in a line of FILES or of the metadata: listed, named by IMAGE, named but no member.
    if (!name.contains('\n') && !name.contains('\r') && !name.contains("\xc2\x85")) {
        cases.append({PfaBuilder(example)
                          .manifest(example.manifestText() + testkit::sha256Hex("ghost") + "  " + name + '\n')
                          .archive(),
                      QStringLiteral("FILES lists \"%1\", which is no member of the bundle").arg(shown)});
        cases.append({PfaBuilder().member(name, "listed").metadata("IMAGE=" + name + "\n").archive(), QString()});
        cases.append({bundleWithMetadata("IMAGE=" + name + "\nBUILD_ID=" + name + "\n").archive(),
                      QStringLiteral("firmware_metadata names no bar image that FILES lists (IMAGE \"%1\", "
                                     "BUILD_ID \"%1\")")
                          .arg(shown)});
    }
    for (const auto& [archive, reason] : std::as_const(cases)) {
        LogCapture log;
        PfaFile bundle(writeBundle(archive), limits());
        const bool valid = bundle.isValid();
        QCOMPARE(valid, reason.isEmpty());
        QCOMPARE(bundle.refusal(), reason);
        if (valid)
            QCOMPARE(bundle.barImage, QString::fromUtf8(name)); // the name itself, for the image's path
        for (const QString& line : log.lines())
            QVERIFY2(!controls(line), qPrintable(line.toUtf8().toPercentEncoding(" :\"()")));
        if (valid)
            QVERIFY(log.has(QStringLiteral("I: extracted ")));
    }
}

void TestPfaFile::noExtractionFolder()
{
    ArchiveLimits caps = limits();
    caps.temporaryFolder = m_root->filePath(QStringLiteral("missing/folder"));
    LogCapture log;
    PfaFile bundle(writeBundle(testkit::exampleBundle().archive()), caps);
    QVERIFY(!bundle.isValid());
    QCOMPARE(log.lines(), QStringList({"W: Can't get a valid temporary directory.", "W: Empty firmware bundle"}));
    QCOMPARE(bundle.refusal(), QStringLiteral("No folder to unpack the bundle into could be made in \"%1\"")
                                   .arg(caps.temporaryFolder));
    QCOMPARE(bundle.filePath(QStringLiteral("FILES")), QString());
    QCOMPARE(bundle.cameraImagePath(QStringLiteral("QTX2500")), QString());
}

// A FIFO would block in open(); neither it nor a folder is read, and the refusal says which it is, in the words of
// the files' rule.
void TestPfaFile::bundleNotARegularFile()
{
    const QString fifo = m_root->filePath(QStringLiteral("fifo.pfa"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QList<QPair<QString, QString>> refused{
        {fifo, QStringLiteral("The bundle cannot be read: it is a FIFO, not a regular file")},
        {m_root->filePath(QStringLiteral("tmp")), QStringLiteral("The bundle cannot be read: it is a folder, not a regular file")},
    };
    for (const auto& [path, reason] : refused) {
        LogCapture log;
        PfaFile bundle(path, limits());
        QVERIFY(!bundle.isValid());
        QCOMPARE(bundle.refusal(), reason);
        QVERIFY(log.has(QStringLiteral("W: Couldn't extract files.")));
    }
}

NORVA_TEST_GUILESS_MAIN(TestPfaFile)
#include "tst_pfafile.moc"
