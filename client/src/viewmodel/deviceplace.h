// Where a device is now, read from the USB bus at the moment the words are made: never from the registry's view of it
// (which holds a device's details back while it restarts or upgrades, keeps a place for a device that restarts and
// lists a bar's two parts as one device), nor from how far an update or a restart had come. Every ending of an
// update or a restart tells it: the manager's camera, audio and bar flows, the recovery dialog's upgrade, the command
// line, -t and the quit question, a factory reset and a setting that restarts the camera. The registry gives only how
// the device list names what the bus holds.
//
// A device is found again on the bus by what stays when it restarts, part by part: each part by its own serial
// number first, at whatever port, then at the USB port it was at (a bar's two parts may report two serial numbers;
// the details map gives only one of them). A part that reports none, or one that another device on the bus reports
// too, is found at its port alone, where a device of its product that reports another serial number is another
// device. A device in its recovery mode or a bar in its DFU bootloader may report any serial number, or none: it is
// found by the part's, or at one of the device's ports.
//
// A serial number that the bus showed reported by two devices of one product at once, while one device controller
// lists the devices, tells neither of them apart afterwards, even alone on the bus: their ports do.
//
// Device names are data: the words escape their control characters.
#pragma once

#include <norvamd/common.h>
#include <norvamd/usbsysfs.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DeviceController;

namespace deviceplace {

// One USB device of a device's, as it was last listed.
struct TracedPart
{
    QString location;  // eight hexadecimal digits
    QString productId; // four lower-case hexadecimal digits; "" when not known
    QString serialNumber; // its own USB serial number; "" when it reports none or it is not known
    // Another device of its product reported its serial number too when it was traced: the serial number does not
    // tell which of them it is.
    bool serialShared = false;
    // The locations of those other devices then. Where each is still there, reporting the serial number, the one
    // device of its product past them that reports it is this part.
    QStringList othersWithSerial;
    bool inDfuMode = false; // a bar waiting in its DFU bootloader (a QTX 2500 part has the bootloader's ids outside it)
};

// The device an ending speaks of, as it was known before it left.
struct DeviceTrace
{
    QString name; // as the window named it ("Kato 280", "Sorel QTX 2800"); the words' subject
    // Its USB devices as last listed: a camera's one; a bar's audio part, then its camera part where it had one.
    // Empty when not known.
    QList<TracedPart> parts;
    nmd::DeviceType type = nmd::DeviceType::Unknown;
    QString firmware; // its own firmware version as last listed; "" when not known
    QString cameraFirmware; // a bar's camera part's firmware version as last listed; "" when not known
};

// The trace of a device from its details as the registry gives them ("name", "serial_number", "fw_info", "id" and a
// bar's "attached_id"), its type `type`; `name` where the details give none. A part known by its location alone:
// `location`, when the details give no "id". The details' serial number is their last part's (a bar's camera part
// where it has one): each part's own is read from `bus` where given (the device on it now).
DeviceTrace traceOfDetails(const QVariantMap& details, nmd::DeviceType type, const QString& name = {},
                           const QString& location = {}, const usb::os::Bus* bus = nullptr);

// Each part of `trace` found at its location on `bus` as its product: its own serial number and whether it is in
// DFU mode; and whether another device of its product reports its serial number.
void readParts(DeviceTrace& trace, const usb::os::Bus& bus);

// The trace of the logical device (or bootloader) `id` as the registry lists it now, its parts as `bus` holds them;
// its name where the details give none: `name`, else the id.
DeviceTrace traceOf(DeviceController* controller, const QString& id, const QString& name = {},
                    const usb::os::Bus* bus = nullptr);

// Where the device is now.
struct DevicePlace
{
    enum class Where {
        Itself,        // on the bus as itself, with its firmware
        WithoutCamera, // a bar on the bus as itself without its camera part
        WithoutVideo,  // a camera on the bus as its product without its video interfaces: its firmware did not start
                       // whole
        Recovery,      // on the bus in its recovery mode: its own firmware does not start
        Bootloader,    // a bar waiting in its DFU bootloader, with no firmware of its own running
        Gone,          // not on the bus
        Untold,        // not at its port, and another device reports its serial number, or (a device that reports
                       // none, known by its port alone) a device of its product is elsewhere: the bus cannot tell
        Unknown,       // the bus cannot be read
    };
    Where where = Where::Gone;
    QString listedName; // how the device list names it now ("Kato 280 (Recovery)", "Bar in DFU bootloader mode
                        // (USB port 1-2.1)"); "" when gone
    QString deviceId;   // its id in the device list (a bootloader's own id); "" when gone or not listed
    QString port;       // its USB port ("1-2.1"); the port it was at where it cannot be told; "" when gone
    QString firmware;   // its firmware version where it is itself and the device list tells it
    QString cameraFirmware; // a bar's camera part's, likewise
    // Untold, for a device that reports no serial number: the USB port of a device of its product elsewhere.
    QString productElsewhere;
};

// Reads where `trace`'s device is on `bus` (usb::os::readBus), named as the registry behind `controller` lists it.
DevicePlace locateDevice(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace);
// The same, named from the ids `listed` that the registry lists now (one listing for several questions).
DevicePlace locateDevice(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace,
                         const QStringList& listed);
// The same, the bus read now under `sysfsRoot`.
DevicePlace locateDevice(const QString& sysfsRoot, DeviceController* controller, const DeviceTrace& trace);

// The id under which the device list holds `trace`'s device now as it was traced: itself (a bar with or without its
// camera part), or in its recovery mode where it was traced in it; found on `bus` as locateDevice finds it. "" where
// the list holds it otherwise or not at all: gone, in another mode, not listed yet (or with its details held back),
// or not to be told apart from another device that reports its serial number. The one answer to whether a device
// listed now is the one a view was opened for.
QString listedAs(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace);
// The same, named from the ids `listed` that the registry lists now.
QString listedAs(const usb::os::Bus& bus, DeviceController* controller, const DeviceTrace& trace,
                 const QStringList& listed);

// `trace`'s device found on `bus` as itself: each part found there as itself keeps, beside the devices of its product
// that reported its serial number when it was traced, those that report it now. What once named two devices does not
// tell them apart again when one of them is left alone on the bus: the port does (readParts forgets nothing of it
// here).
void learnSharedSerials(DeviceTrace& trace, const usb::os::Bus& bus);

// Notes each serial number that two devices of one product report on `bus` now, for as long as `controller` lives:
// from then on, neither of them is found by it alone (see above).
void noteSerialsShared(DeviceController* controller, const usb::os::Bus& bus);

// Whether the listed device whose details are `details` may report a serial number of one of `trace`'s parts (one
// of its parts of a product of the trace's, the details' serial number one of the trace's). Details held back
// (empty): no.
bool mayShareSerial(const QVariantMap& details, const DeviceTrace& trace);

// Whether the listed device whose details are `details` may be `trace`'s device, as listedAs could find it: one of its
// parts is at the location of a part of the trace, or of the product of one with a serial number of the trace's (or
// none to tell). Details held back (empty) may be any.
bool mayList(const QVariantMap& details, const DeviceTrace& trace);

// The USB port ("3-1.4") of a location ("03140000"); "" for a location that carries no port numbers (a hash of a
// path too deep or too wide).
QString portOfLocation(const QString& location);

// How the device lists name a bar waiting in its DFU bootloader at `port`.
QString bootloaderName(const QString& port);

// "<name> now waits in its DFU bootloader (listed as "<bootloaderName>") until it is updated again.", the list's
// name left out where it is not known; ""<name>" stays in its DFU bootloader ..." where it is the subject's own.
QString waitsInBootloader(const QString& name, const QString& bootloaderName);

// The buttons of the window's notice of bars in their DFU bootloader, one a bar, each of which opens its bar's update:
// this name, followed by the bar's USB port as the device lists name it (updateBarButton). The words send the user
// to them by that text.
inline const QString kUpdateBarButton = QStringLiteral("Update Bar");

// The text of the notice's button of the bar in its DFU bootloader at USB port `port` ("1-2.1"): "Update Bar (USB
// port 1-2.1)"; kUpdateBarButton alone for a port not known.
QString updateBarButton(const QString& port);

// The window's one way to update a bar waiting in its DFU bootloader at `port` ("" not known), to follow "To update
// it, " or "To update it again: ": its button on the notice at the top of the window, the bundle, the start.
QString updateOnTheNotice(const QString& port);

// One sentence that says where the device is now, its subject the trace's name: "Kato 280 is listed as itself, with
// firmware 1.2.3.", "Sorel QTX 2800 is listed without its camera.", "Kato 280 is back in its recovery mode (listed
// as "Kato 280 (Recovery)"): its firmware does not start.", "Sorel QTX 2800 now waits in its DFU bootloader (listed
// as "Bar in DFU bootloader mode (USB port 1-2.1)") until it is updated again.", "Kato 280 is not on the USB bus.",
// "Kato 280 is not at USB port 1-1, and another device reports its serial number: which one is Kato 280 cannot be
// told.", "Kato 280 is not at USB port 1-1, and it reports no serial number: whether the device of its product at USB
// port 1-4 is Kato 280 cannot be told.".
QString placeSentence(const DeviceTrace& trace, const DevicePlace& place);

// What the user does about a device that is not back as itself, whole: after a restart that is no update (a
// factory reset, a setting that restarts it), or below an update's ending: for a camera in its recovery mode, its
// recovery dialog; for a bar in its bootloader, the bootloader's update; for a bar without its camera part a replug;
// for a device gone, to plug it in again (at its port, where another device reports its serial number). "" for a
// device back as itself, or where the bus cannot be read. `program`: at a command line, the program as the user
// starts it there (the recovery dialog is the window's); "" at the window.
QString wayBack(const DeviceTrace& trace, const DevicePlace& place, const QString& program = {});

// How a camera in its recovery mode, listed as `listedName`, is updated: in its recovery dialog, which its entry in
// the window's device list opens. `program`: at a command line, the program as the user starts it there ("Update it
// in the window: start Norva Camera Controller (<program>), choose ..."); "" at the window ("To update it, choose
// ...").
QString updateInRecoveryDialog(const QString& listedName, const QString& program = {});

// "<subject> did not come back <when>.": the one sentence for a device, or a part of it, that is not back as itself
// when its restart or its update's wait ended ("Kato 280", "after its factory reset"). Neither is escaped here.
QString notBackSentence(const QString& subject, const QString& when);

// What restarted a device where no update did.
enum class RestartCause {
    Setting,      // a setting that restarts it (the microphone, the maximum zoom, ...)
    FactoryReset, // its factory reset
};

// The words of a restart that is no update, read as the restart ends (the device is back, or the restart's bound
// passed without it): that the device did not come back as itself, where it is now and what to do. Empty for a device
// back as itself: the restart is complete.
QStringList restartEndLines(const DeviceTrace& trace, const DevicePlace& place, RestartCause cause);

} // namespace deviceplace
