// The bundle folders an ended run left behind: removed at the next start when they are plainly ours and a day old,
// and nothing else touched; no link followed.
#include "firmware/pfafile.h"
#include "norvamd/bundlefolders.h"
#include "pfawriter.h"
#include "testmain.h"

#include <QTest>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr qint64 kDay = 86400;

// Sets the modification time of `path` (a link itself, not what it names) `seconds` back.
bool age(const QString& path, qint64 seconds)
{
    const timespec then{std::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool writeBundleFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestBundleFolders : public QObject
{
    Q_OBJECT

private slots:
    void leftovers_data();
    void leftovers();
    void extractionFoldersAreNamedAsOurs();
};

// Each row makes one entry "<name>" in the temporary folder (and an "elsewhere" folder beside it for links to
// name), ages what it made, and says whether the entry goes.
void TestBundleFolders::leftovers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");     // "folder": with two files; "file"; "link": to the folder "elsewhere"
    QTest::addColumn<QString>("inside");   // "" nothing more; "folder", "link", "young file": one more entry inside
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<bool>("removed");

    const QString ours = QStringLiteral("norva-camera-controller-bundle-AbCdEf");
    QTest::newRow("left by a crash") << ours << "folder" << "" << 2 * kDay << true;
    QTest::newRow("empty, left") << QStringLiteral("norva-camera-controller-bundle-QwErTy") << "folder" << "empty"
                                 << 2 * kDay << true;
    QTest::newRow("a day old to the second") << ours << "folder" << "" << kDay + 60 << true;
    QTest::newRow("younger than a day") << ours << "folder" << "" << kDay - 3600 << false;
    QTest::newRow("a file in it changed lately") << ours << "folder" << "young file" << 2 * kDay << false;
    QTest::newRow("holds a folder") << ours << "folder" << "folder" << 2 * kDay << false;
    QTest::newRow("holds a link") << ours << "folder" << "link" << 2 * kDay << false;
    QTest::newRow("a link named as ours") << ours << "link" << "" << 2 * kDay << false;
    QTest::newRow("a file named as ours") << ours << "file" << "" << 2 * kDay << false;
    QTest::newRow("five letters") << QStringLiteral("norva-camera-controller-bundle-AbCdE") << "folder" << ""
                                  << 2 * kDay << false;
    QTest::newRow("seven letters") << QStringLiteral("norva-camera-controller-bundle-AbCdEfG") << "folder" << ""
                                   << 2 * kDay << false;
    QTest::newRow("not letters") << QStringLiteral("norva-camera-controller-bundle-Ab.d-f") << "folder" << ""
                                 << 2 * kDay << false;
    QTest::newRow("another program's") << QStringLiteral("qt_temp-AbCdEf") << "folder" << "" << 2 * kDay << false;
}

void TestBundleFolders::leftovers()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, inside);
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, removed);

    QTemporaryDir root;
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(writeBundleFile(elsewhere + QStringLiteral("/keep.bin"), "the user's"));
    QVERIFY(age(elsewhere + QStringLiteral("/keep.bin"), 3 * kDay));
    QVERIFY(age(elsewhere, 3 * kDay));

    const QString entry = tmp + u'/' + name;
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(entry));
        if (inside != QLatin1String("empty")) {
            QVERIFY(writeBundleFile(entry + QStringLiteral("/bar.img"), "bar image"));
            QVERIFY(writeBundleFile(entry + QStringLiteral("/FILES"), "manifest"));
        }
        if (inside == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(entry + QStringLiteral("/sub")));
        if (inside == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/keep.bin"), entry + QStringLiteral("/link")));
        const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        for (const QString& file : QDir(entry).entryList(all))
            QVERIFY(age(entry + u'/' + file, ageSeconds));
        if (inside == QLatin1String("young file"))
            QVERIFY(writeBundleFile(entry + QStringLiteral("/young.bin"), "written lately"));
    } else if (kind == QLatin1String("file")) {
        QVERIFY(writeBundleFile(entry, "a file"));
    } else {
        QVERIFY(QFile::link(elsewhere, entry));
    }
    QVERIFY(age(entry, ageSeconds));

    const QStringList gone = bundlefolders::removeLeftovers(tmp);
    QCOMPARE(gone, removed ? QStringList{name} : QStringList());
    QCOMPARE(QFileInfo(entry).exists() || QFileInfo(entry).isSymLink(), !removed);
    // Nothing a link names is touched.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList{QStringLiteral("keep.bin")});
}

// A bundle's extraction folder is one removeLeftovers() knows, and it stays while its bundle lives.
void TestBundleFolders::extractionFoldersAreNamedAsOurs()
{
    QTemporaryDir root;
    QFile archive(root.filePath(QStringLiteral("bundle.pfa")));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(testkit::exampleBundle().archive());
    archive.close();
    ArchiveLimits limits = PfaFile::defaultLimits();
    limits.temporaryFolder = root.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(limits.temporaryFolder));

    PfaFile bundle(archive.fileName(), limits);
    QVERIFY(bundle.isValid());
    const QString folder = QFileInfo(bundle.filePath(QStringLiteral("FILES"))).absolutePath();
    QVERIFY2(bundlefolders::isFolderName(QFileInfo(folder).fileName()), qPrintable(folder));
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(limits.temporaryFolder).absoluteFilePath());
    QCOMPARE(bundlefolders::removeLeftovers(limits.temporaryFolder), QStringList());
    QVERIFY(QFileInfo::exists(bundle.filePath(bundle.barImage)));
}

NORVA_TEST_GUILESS_MAIN(TestBundleFolders)
#include "tst_bundlefolders.moc"
