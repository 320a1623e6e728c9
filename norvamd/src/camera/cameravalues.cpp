// The table of the camera's values.
//
// The special values, read or written by operations of their own in
// cameradevice.cpp:
// - autoframing and tiling: two views of the one ePTZ mode byte (signed),
//   which a switch reads before it writes;
// - the orientation: one signed code read with a slow wait into the cached
//   mirroring and rotation switches, and written one switch at a time with
//   the other switch's cached state;
// - the thumbnail download: a file name sent, the size answered, the
//   thumbnail reader armed with it (camerathumbnails.cpp);
// - the USB standard: never asked of the camera (the USB speed comes from
//   enumeration);
// - the people count: the in-fence face count while fencing is on, else the
//   camera's 32-bit count;
// - the UC profile's write: acknowledged unless the profile restarts the
//   camera, which only the restart rule knows once the byte is out.
#include "camera/cameravalues.h"

#include "camera/cameradevice.h"
#include "core/logging.h"

#include <climits>
#include <iterator>

using namespace camcmd;

namespace camvalue {

namespace {

// A write after which the camera restarts: nothing is awaited.
Command restarting(const Bytes& request, Payload payload, LogCategory category, const char* text)
{
    return {&request, nullptr, Wait::Ack, payload, category, text};
}

// A write that succeeds when the camera acknowledges it.
Command acknowledged(const Bytes& request, const Bytes& ack, Wait wait, const char* text)
{
    return {&request, &ack, wait, Payload::LowByte, cameraEPtz, text};
}

} // namespace

const Row& row(CameraValue value)
{
    using Camera = CameraDevice;
    static const Row rows[] = {
        {CameraValue::EPtzAutoFraming, &Camera::m_ePtzAutoFraming, &Camera::ePtzAutoFramingChanged,
         &Camera::get_ePtzAutoFraming_, &Camera::set_ePtzAutoFraming_,
         {"getEPtzAutoFraming", "setEPtzAutoFraming", Argument::Flag}},
        {CameraValue::EPtzTiling, &Camera::m_ePtzTiling, &Camera::ePtzTilingChanged, &Camera::get_ePtzTiling_,
         &Camera::set_ePtzTiling_, {"getEPtzTiling", "setEPtzTiling", Argument::Value}},
        {CameraValue::EPtzMaxZoom, &Camera::m_ePtzMaxZoom, &Camera::ePtzMaxZoomChanged,
         Query{&GET_MAX_ZOOM, &GET_MAX_ZOOM_ACK, Wait::Ack, "GET_MAX_ZOOM", Byte::Unsigned, -1, "Getting ePtzMaxZoom",
               cameraEPtz, nullptr, "MaxZoom cmd not implemented."},
         restarting(SET_MAX_ZOOM, Payload::LowByte, cameraEPtz, "Setting ePtzMaxZoom:"),
         {"getEPtzMaxZoom", "setEPtzMaxZoom", Argument::Byte}},
        {CameraValue::EPtzMirroring, &Camera::m_ePtzMirroring, &Camera::ePtzMirroringChanged,
         &Camera::get_ePtzMirroring_, NoWrite(), {"getEPtzMirroring", nullptr, Argument::None}},
        {CameraValue::MicrophoneActive, &Camera::m_microphoneActive, &Camera::microphoneActiveChanged,
         Query{&GET_MICROPHONEACTIVE, &GET_MICROPHONEACTIVE_ACK, Wait::Ack, nullptr, Byte::Unsigned, INT32_MIN,
               "Getting microphone active", cameraSettings, nullptr, "Microphone status cmd not implemented."},
         restarting(SET_MICROPHONEACTIVE, Payload::Switch, cameraSettings, "Setting microphone active:"),
         {"getMicrophoneActive", "setMicrophoneActive", Argument::Byte}},
        {CameraValue::EPtzHMirroring, &Camera::m_ePtzHMirroring, &Camera::ePtzHMirroringChanged, NoRead(),
         &Camera::set_ePtzHMirroring_, {nullptr, "setEPtzHMirroring", Argument::Value}},
        {CameraValue::EPtzRotate180, &Camera::m_ePtzRotate180, &Camera::ePtzRotate180Changed, NoRead(),
         &Camera::set_ePtzRotate180_, {nullptr, "setEPtzRotate180", Argument::Value}},
        {CameraValue::GoToEPtzPosition, &Camera::m_goToEPtzPosition, &Camera::goToEPtzPositionChanged, NoRead(),
         acknowledged(GOTO_EPTZPOSITION, GOTO_EPTZPOSITION_ACK, Wait::Ack, "Setting go to ePtz position:"),
         {nullptr, "goToEPtzPosition", Argument::Preset}},
        {CameraValue::SaveToEPtzPosition, &Camera::m_saveToEPtzPosition, &Camera::saveToEPtzPositionChanged, NoRead(),
         acknowledged(SAVE_EPTZPOSITION, SAVE_EPTZPOSITION_ACK, Wait::Ack, "Setting save to ePtz position:"),
         {nullptr, "saveToEPtzPosition", Argument::Preset}},
        {CameraValue::ThumbnailDownload, &Camera::m_thumbnailDownload, &Camera::thumbnailDownloadChanged, NoRead(),
         &Camera::set_thumbnailDownload_, {nullptr, "presetDownload", Argument::Slot}},
        {CameraValue::MaxMaxZoom, &Camera::m_maxMaxZoom, &Camera::maxMaxZoomChanged,
         Query{&GET_MAXMAXZOOM, &GET_MAXMAXZOOM_ACK, Wait::Ack, "GET_MAXMAXZOOM", Byte::Unsigned, INT32_MIN,
               "Getting max max zoom", cameraEPtz, "qint32 CameraDevice::get_maxMaxZoom_()",
               "GET_MAXMAXZOOM cmd not implemented."},
         NoWrite(), {"getMaxMaxZoom", nullptr, Argument::None}},
        {CameraValue::UsbStandard, &Camera::m_usbStandard, &Camera::usbStandardChanged, &Camera::get_usbStandard_,
         NoWrite(), {nullptr, nullptr, Argument::None}},
        {CameraValue::LensOptions, &Camera::m_lensOptions, &Camera::lensOptionsChanged,
         Query{&GET_LENS_OPTIONS, &GET_LENS_OPTIONS_ACK, Wait::Ack, "GET_LENS_OPTIONS", Byte::Unsigned, INT32_MIN,
               "Getting lens options", cameraLifecycle, "qint32 CameraDevice::get_lensOptions_()",
               "GET_LENSOPTIONS cmd not implemented."},
         NoWrite(), {"getLensOptions", nullptr, Argument::None}},
        {CameraValue::LensPosition, &Camera::m_lensPosition, &Camera::lensPositionChanged,
         Query{&GET_LENS, &GET_LENS_ACK, Wait::Ack, "GET_LENS", Byte::Unsigned, INT32_MIN, "Getting lens position",
               cameraLifecycle, "qint32 CameraDevice::get_lensPosition_()", "GET_LENS cmd not implemented."},
         restarting(SET_LENS, Payload::LowByte, cameraEPtz, "Setting lens position:"),
         {"getLensPosition", "setLensPosition", Argument::Byte}},
        {CameraValue::PeopleCount, &Camera::m_peopleCount, &Camera::peopleCountChanged, &Camera::get_peopleCount_,
         NoWrite(), {"getPeopleCount", nullptr, Argument::None}},
        // Every device's: the controller offers them on the logical device's
        // first member, whatever its kind.
        {CameraValue::UcProfile, nullptr, nullptr,
         Query{&GET_UC_PROFILE, &GET_UC_PROFILE_ACK, Wait::Ack, nullptr, Byte::Unsigned, INT32_MIN,
               "Getting UC profile", cameraLifecycle, "virtual qint32 CameraDevice::get_ucProfile_()",
               "UC Profile cmd not implemented."},
         &Camera::set_ucProfile_, {nullptr, nullptr, Argument::None}},
        {CameraValue::FwAutoUpdate, nullptr, nullptr,
         Query{&GET_FWAUTOUPDATE, &GET_FWAUTOUPDATE_ACK, Wait::Ack, nullptr, Byte::Unsigned, INT32_MIN,
               "Getting FW auto update", cameraLifecycle, "virtual qint32 CameraDevice::get_fwAutoUpdate_()",
               "GET_FWAUTOUPDATE cmd not implemented."},
         restarting(SET_FWAUTOUPDATE, Payload::Switch, cameraFirmware, "Setting FW auto update:"),
         {nullptr, nullptr, Argument::None}},
    };
    static_assert(std::size(rows) == size_t(kCount), "one row per value");
    Q_ASSERT(rows[int(value)].value == value);
    return rows[int(value)];
}

} // namespace camvalue
