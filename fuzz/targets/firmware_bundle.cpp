// A firmware bundle as it comes from the user or a download: the archive is
// refused or unpacked into its private folder, and nothing is written outside
// that folder, nor left behind once the bundle object is gone. Then the whole
// check and the camera image lookups.
// Input: the bundle file's bytes (tar, or tar compressed with gzip, bzip2, xz or zstd).
#include "firmware/pfafile.h"
#include "fuzzsupport.h"
#include "pfawriter.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString base = fuzz::scratchFolder();
    static const QString bundlePath = base + QStringLiteral("/bundle.pfa");
    static const QString extractionBase = base + QStringLiteral("/tmp");
    static const bool made = QDir().mkpath(extractionBase);
    FUZZ_CHECK(made);
    fuzz::writeFile(bundlePath, fuzz::bytes(data, size));

    // Small caps, so that a compressed bomb is refused within a run.
    ArchiveLimits limits = PfaFile::defaultLimits();
    limits.maxEntrySize = 1 << 20;
    limits.maxTotalSize = 4 << 20;
    limits.maxEntries = 64;
    limits.temporaryFolder = extractionBase;
    {
        PfaFile bundle(bundlePath, limits);
        const QString folder = QFileInfo(bundle.filePath(QStringLiteral("x"))).absolutePath();
        const QString folderName = QFileInfo(folder).fileName();
        FUZZ_CHECK(QFileInfo(folder).absolutePath() == extractionBase);

        // Only the members, each a regular file right in the extraction folder.
        const QStringList members = bundle.files();
        for (const QString& member : members) {
            FUZZ_CHECK(!member.contains(QLatin1Char('/')) && !member.startsWith(QLatin1Char('.')));
            FUZZ_CHECK(!QFileInfo(bundle.filePath(member)).isSymLink());
        }
        QStringList expected{QStringLiteral("bundle.pfa"), QStringLiteral("tmp/"),
                             QStringLiteral("tmp/") + folderName + QLatin1Char('/')};
        for (const QString& member : members)
            expected.append(QStringLiteral("tmp/") + folderName + QLatin1Char('/') + member);
        expected.sort();
        FUZZ_CHECK(testkit::folderTree(base) == expected);

        const bool valid = bundle.isValid();
        FUZZ_CHECK(valid == !bundle.barImage.isEmpty());
        FUZZ_CHECK(!valid || (members.contains(bundle.barImage) && bundle.barImage != PfaFile::kManifest));
        for (const QString& model : {QStringLiteral("QTX2500"), QStringLiteral("QTX2800")}) {
            const QString image = bundle.cameraImagePath(model);
            FUZZ_CHECK(image.isEmpty() || (valid && QFileInfo(image).absolutePath() == folder
                                           && members.contains(QFileInfo(image).fileName())
                                           && QFileInfo(image).fileName() != PfaFile::kManifest));
        }
    }
    FUZZ_CHECK(testkit::folderTree(base) == QStringList({QStringLiteral("bundle.pfa"), QStringLiteral("tmp/")}));
    return 0;
}
