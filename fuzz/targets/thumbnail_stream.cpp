// A preset thumbnail download through the camera object and its thumbnail
// reader: the camera's announcement of the file (status and size) and the
// stream of reports that carry the file, which the reader gathers, checks as
// a JPEG picture and keeps in the camera's cache folder. Nothing is written
// anywhere else.
// Input: the answer to the file-name request, then the reports the camera
// streams on its thumbnail interface (see fuzzsupport.h).
#include "camera/cameradevice.h"
#include "camerasetup.h"
#include "fuzzsupport.h"
#include "norvamd/thumbnailcache.h"
#include "pfawriter.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

constexpr int kMaxStreamReports = 1024;
constexpr int kWaitMs = 10000;

// Until the download has arrived whole or been given up.
void waitWhileTransferring(const ThumbnailReader& reader)
{
    const auto transferring = [&reader] {
        const ThumbnailReader::ReadState state = reader.readState();
        return state == ThumbnailReader::Reading || state == ThumbnailReader::Complete;
    };
    const QDeadlineTimer deadline(kWaitMs);
    while (transferring() && !deadline.hasExpired())
        QThread::usleep(200);
    FUZZ_CHECK(!transferring());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CameraSetup& setup = fuzz::CameraSetup::instance();
    CameraDevice* camera = setup.camera();
    ThumbnailReader* reader = camera->getThumbnailReader();
    const QList<QByteArray> reports = fuzz::fields(data, size, kMaxStreamReports + 1);

    auto answered = std::make_shared<bool>(false);
    setup.answerWith([reports, answered, thumbnails = setup.thumbnailInterface()](const QByteArray&) {
        if (*answered)
            return QList<emu::Report>();
        *answered = true;
        for (qsizetype i = 1; i < reports.size(); ++i)
            thumbnails->sendReport(reports.at(i));
        return QList<emu::Report>{emu::Report{reports.first(), 0}};
    });

    if (camera->set_thumbnailDownload_(1)) {
        waitWhileTransferring(*reader);
        // The reader decodes and keeps the picture after its transfer; it takes
        // the next download only once that is done. A one-byte download that
        // ends is the sign, and no input's picture is still being handled when
        // the next input comes or the process ends.
        auto stream = std::make_shared<usb::hid::HIDDevice>(camera->getHidInterface(usb::hid::Auxiliary));
        FUZZ_CHECK(reader->startRead(2, 1, stream));
        setup.thumbnailInterface()->sendReport(QByteArray("\xbb\x02\x00", 3));
        waitWhileTransferring(*reader);
    }
    setup.answerWith({});
    fuzz::CameraSetup::processEvents();

    // Only the camera's own folder below the cache root.
    const QString folder = ThumbnailCache::folderName(setup.serialNumber());
    for (const QString& path : testkit::folderTree(setup.cacheRoot()))
        FUZZ_CHECK(path == folder + QLatin1Char('/') || path.startsWith(folder + QLatin1Char('/')));
    return 0;
}
