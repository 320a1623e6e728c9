// Every logging category of the device library, in one header at the bottom
// of the library, so that any part may log to the category of another
// without including that part. Each is a function that returns its category;
// every level from debug upwards is enabled in the category itself, and the
// application's logging rules decide. The three categories the program
// defines and the library logs to as well come from common/logcategories.h.
#pragma once

#include "logcategories.h"

#include <QLoggingCategory>

// ---- Transport and discovery ------------------------------------------------

namespace usb::hid {
// "hid_": the HID library, its interfaces and their reports.
const QLoggingCategory& hid_();
} // namespace usb::hid

namespace usb::uvc {
// "uvc_": the cameras' video controls.
const QLoggingCategory& uvc_();
} // namespace usb::uvc

// "dmon": the device monitor, its interface scan and probes.
const QLoggingCategory& dmon();
// "sleepwake": the sleep and wake notifier.
const QLoggingCategory& sleepWake();

// ---- Devices ----------------------------------------------------------------

// "cdev": composite devices.
const QLoggingCategory& cdev();
// "ldev", "Bar.Pairing", "Bar.Coordination": logical devices, the pairing of
// a bar with its camera, and their restarts together.
const QLoggingCategory& ldev();
const QLoggingCategory& barPairing();
const QLoggingCategory& barCoordination();

// ---- Cameras ----------------------------------------------------------------

const QLoggingCategory& cam_();
const QLoggingCategory& campoll();
const QLoggingCategory& fw_();
const QLoggingCategory& cameraLifecycle();
const QLoggingCategory& cameraFirmware();
const QLoggingCategory& cameraVideo();
const QLoggingCategory& cameraSettings();
const QLoggingCategory& cameraEPtz();
const QLoggingCategory& cameraTiling();
const QLoggingCategory& cameraAutoframing();
const QLoggingCategory& cameraThumbnails();
const QLoggingCategory& cameraFencing();
const QLoggingCategory& cameraPeopleCount();
const QLoggingCategory& cameraPolling();
// "thumb": the thumbnail reader and the thumbnail service.
const QLoggingCategory& thumb();
// "norva.camerafencing": the fencing object of a camera and face polling.
const QLoggingCategory& cameraFencingLog();

// ---- Bars -------------------------------------------------------------------

const QLoggingCategory& audioLifecycle();
const QLoggingCategory& audioFirmware();
const QLoggingCategory& audioSettings();
// "bar_": every line of the bar and of its settings channel.
const QLoggingCategory& bar_();
// "largePacket": splitting, checking and joining of multi-packet transfers.
const QLoggingCategory& largePacket();

// ---- Firmware, services, registry and diagnostics ---------------------------

// "fwup": the lines of firmware updates, the bundle reader's and why it
// refused a bundle among them.
const QLoggingCategory& fwup();
// "deviceManagement": the per-device service managers.
const QLoggingCategory& deviceMgmt();
// "ctrl": the device controller, its registry and the service coordinator.
const QLoggingCategory& ctrl();
// "USB.Enumeration": the system-wide USB enumeration. The diagnostics
// service, the debug service and the tree model log to the program's
// categories (common/logcategories.h).
const QLoggingCategory& usbEnum();
