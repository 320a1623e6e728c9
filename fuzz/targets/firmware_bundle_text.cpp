// The two text members of a firmware bundle: the metadata (KEY=VALUE lines)
// and the manifest ("<sha256>  <name>" lines), in a bundle whose images are
// fixed, through the whole check and the camera image lookups. A name the
// metadata gives is used only as a verified member, never as a path.
//
// Input: two fields (see fuzzsupport.h), firmware_metadata then FILES. A
// manifest line whose digest is "@" gets the real digest of the member it
// names, so that the fuzzer reaches the metadata checks behind the digests.
#include "firmware/pfafile.h"
#include "fuzzsupport.h"
#include "pfawriter.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QList<QPair<QByteArray, QByteArray>> kImages = {
    {"bar-7.3.img", "bar image 7.3.0-118\n"},
    {"camera-std.bin", "camera image, standard lens\n"},
    {"camera-wide.bin", "camera image, wide lens\n"},
    {"7.3.0-118", "image named by its build\n"},
};

QByteArray withDigests(const QByteArray& manifest, const QByteArray& metadata)
{
    QList<QByteArray> lines = manifest.split('\n');
    for (QByteArray& line : lines) {
        if (!line.startsWith("@ "))
            continue;
        const QByteArray name = line.mid(2).trimmed();
        if (name == "firmware_metadata")
            line = testkit::sha256Hex(metadata) + line.mid(1);
        for (const auto& [image, content] : kImages) {
            if (name == image)
                line = testkit::sha256Hex(content) + line.mid(1);
        }
    }
    return lines.join('\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> texts = fuzz::fields(data, size, 2);
    const QByteArray metadata = texts.value(0);
    const QByteArray manifest = texts.value(1);

    testkit::PfaBuilder builder;
    for (const auto& [image, content] : kImages)
        builder.member(image, content);
    builder.metadata(metadata).manifest(withDigests(manifest, metadata));

    static const QString base = fuzz::scratchFolder();
    static const QString bundlePath = base + QStringLiteral("/bundle.pfa");
    fuzz::writeFile(bundlePath, builder.archive());
    ArchiveLimits limits = PfaFile::defaultLimits();
    limits.temporaryFolder = base;

    PfaFile bundle(bundlePath, limits);
    const QString folder = QFileInfo(bundle.filePath(QStringLiteral("x"))).absolutePath();
    const bool valid = bundle.isValid();
    FUZZ_CHECK(valid == !bundle.barImage.isEmpty());
    const QStringList members = bundle.files();
    FUZZ_CHECK(!valid || (members.contains(bundle.barImage) && bundle.barImage != PfaFile::kManifest));
    for (const QString& model : {QStringLiteral("QTX2500"), QStringLiteral("QTX2800"), QStringLiteral("qtx2800")}) {
        const QString image = bundle.cameraImagePath(model);
        const QString name = QFileInfo(image).fileName();
        FUZZ_CHECK(image.isEmpty()
                   || (valid && QFileInfo(image).absolutePath() == folder && members.contains(name)
                       && name != PfaFile::kManifest));
    }
    return 0;
}
