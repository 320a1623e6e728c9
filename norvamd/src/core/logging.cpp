/*
 * Defines the category functions that the library logs through; the string in each macro is the
 * name that logging rules match, so changing one changes which rules reach it.
 */
#include "core/logging.h"

namespace usb::hid {
// The macro defines its function in the enclosing namespace, so it has to stand inside usb::hid to
// match the declaration.
Q_LOGGING_CATEGORY(hid_, "hid_")
} // namespace usb::hid

namespace usb::uvc {
Q_LOGGING_CATEGORY(uvc_, "uvc_")
} // namespace usb::uvc

// A rule for "Camera.*" reaches "Camera.Video" and its siblings, but not "cam_", "campoll" or
// "norva.camerafencing", whose names begin otherwise.
Q_LOGGING_CATEGORY(dmon, "dmon")
Q_LOGGING_CATEGORY(sleepWake, "sleepwake")

Q_LOGGING_CATEGORY(cdev, "cdev")
Q_LOGGING_CATEGORY(ldev, "ldev")
Q_LOGGING_CATEGORY(barPairing, "Bar.Pairing")
Q_LOGGING_CATEGORY(barCoordination, "Bar.Coordination")

Q_LOGGING_CATEGORY(cam_, "cam_")
Q_LOGGING_CATEGORY(campoll, "campoll")
Q_LOGGING_CATEGORY(fw_, "fw_")
Q_LOGGING_CATEGORY(cameraLifecycle, "Camera.Lifecycle")
Q_LOGGING_CATEGORY(cameraFirmware, "Camera.Firmware")
Q_LOGGING_CATEGORY(cameraVideo, "Camera.Video")
Q_LOGGING_CATEGORY(cameraSettings, "Camera.Settings")
Q_LOGGING_CATEGORY(cameraEPtz, "Camera.EPtz")
Q_LOGGING_CATEGORY(cameraTiling, "Camera.Tiling")
Q_LOGGING_CATEGORY(cameraAutoframing, "Camera.Autoframing")
Q_LOGGING_CATEGORY(cameraThumbnails, "Camera.Thumbnails")
Q_LOGGING_CATEGORY(cameraFencing, "Camera.Fencing")
Q_LOGGING_CATEGORY(cameraPeopleCount, "Camera.PeopleCount")
Q_LOGGING_CATEGORY(cameraPolling, "Camera.Polling")
Q_LOGGING_CATEGORY(thumb, "thumb")
Q_LOGGING_CATEGORY(cameraFencingLog, "norva.camerafencing")

Q_LOGGING_CATEGORY(audioLifecycle, "Audio.Lifecycle")
Q_LOGGING_CATEGORY(audioFirmware, "Audio.Firmware")
Q_LOGGING_CATEGORY(audioSettings, "Audio.Settings")
Q_LOGGING_CATEGORY(bar_, "bar_")
Q_LOGGING_CATEGORY(largePacket, "largePacket")

Q_LOGGING_CATEGORY(fwup, "fwup")
Q_LOGGING_CATEGORY(deviceMgmt, "deviceManagement")
Q_LOGGING_CATEGORY(ctrl, "ctrl")
Q_LOGGING_CATEGORY(usbEnum, "USB.Enumeration")
