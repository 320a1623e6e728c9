// The camera's answers on its command interface, through the camera object
// itself: the acknowledgement each request waits for and the payload cut from
// it, the firmware identity strings, the one-byte queries, the people count
// and the thumbnail file announcement.
// Input: the camera's reports (see fuzzsupport.h); the n-th answers the n-th
// request the camera object writes, and once they are used up the camera is
// silent. The requests come in the order of the calls below.
#include "camera/cameradevice.h"
#include "camerasetup.h"
#include "fuzzsupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CameraSetup& setup = fuzz::CameraSetup::instance();
    CameraDevice* camera = setup.camera();
    setup.answerWith(fuzz::CameraSetup::repliesInOrder(fuzz::fields(data, size, 64)));

    const QVariantMap info = camera->get_fwInfo_();
    for (const QVariant& text : info)
        FUZZ_CHECK(!text.toString().contains(QChar(u'\0')));
    const std::optional<qint32> mode = camera->get_ePtzMode_();
    FUZZ_CHECK(!mode || (*mode >= -128 && *mode <= 127));
    const qint32 orientation = camera->get_ePtzMirroring_();
    FUZZ_CHECK(orientation == CameraDevice::kNoOrientation || (orientation >= -128 && orientation <= 127));
    for (const qint32 value : {camera->get_ePtzMaxZoom_(), camera->get_maxMaxZoom_(), camera->get_microphoneActive_(),
                               camera->get_lensOptions_(), camera->get_lensPosition_(), camera->get_usbStandard_(),
                               camera->get_ucProfile_(), camera->get_fwAutoUpdate_()})
        FUZZ_CHECK(value == -1 || value == INT32_MIN || (value >= 0 && value <= 255));
    camera->get_peopleCount_();
    camera->setDownloadFileName(1);

    setup.answerWith({});
    fuzz::CameraSetup::processEvents();
    return 0;
}
