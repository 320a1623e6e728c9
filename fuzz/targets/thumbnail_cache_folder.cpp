// The thumbnail cache's folder of a camera, named after the serial number the
// camera reports: the folder and each slot's file lie directly inside the
// cache root, and removing the camera's folder removes nothing else.
// Input: the serial number as UTF-8 text.
#include "fuzzsupport.h"
#include "norvamd/thumbnailcache.h"
#include "pfawriter.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString root = fuzz::scratchFolder() + QStringLiteral("/cache");
    static const QString outside = fuzz::scratchFolder() + QStringLiteral("/outside");
    static const bool made = QDir().mkpath(root) && QDir().mkpath(outside + QStringLiteral("/keep"));
    FUZZ_CHECK(made);
    const QString serial = QString::fromUtf8(fuzz::bytes(data, size));

    const ThumbnailCache cache(root);
    const QString name = ThumbnailCache::folderName(serial);
    FUZZ_CHECK(!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
               && name != QLatin1String(".."));
    const QString folder = cache.cameraFolder(serial);
    FUZZ_CHECK(folder.isEmpty() || QFileInfo(folder).path() == QDir::cleanPath(root));
    for (qint32 index = 0; index < 3; ++index) {
        const QString image = cache.imagePath(serial, index);
        FUZZ_CHECK(image.isEmpty() || QFileInfo(image).path() == folder);
    }

    // Another camera's folder beside it stays whatever this serial says.
    FUZZ_CHECK(QDir().mkpath(root + QStringLiteral("/other-camera")));
    cache.removeCameraFolder(serial);
    FUZZ_CHECK(QFileInfo::exists(outside + QStringLiteral("/keep")));
    FUZZ_CHECK(name == QLatin1String("other-camera") || QFileInfo::exists(root + QStringLiteral("/other-camera")));
    return 0;
}
