// Where a device is now: read from the device registry and the bus at the moment the words are made, never taken
// from how far an update or a restart had come. Every ending of an update or a restart tells it: the manager's
// camera, audio and bar flows, the recovery dialog's upgrade, the command line, -t and the quit question, a factory
// reset and a setting that restarts the camera.
//
// A device is found again by what stays when it restarts: its serial number, else the USB port it was at. A bar's
// bootloader has no serial number of the bar's: it is found at one of the bar's ports.
//
// Device names are data: the words escape their control characters.
#pragma once

#include <norvamd/common.h>
#include <norvamd/usbsysfs.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceController;

namespace deviceplace {

// The device an ending speaks of, as it was known before it left.
struct DeviceTrace
{
    QString name;         // as the window named it ("Kato 280", "Sorel QTX 2800"); the words' subject
    QString serialNumber; // "" when not known
    // The USB locations (eight hexadecimal digits) of its parts as last listed: a camera's one, a bar's audio part's
    // and its camera part's. Empty when not known.
    QStringList locations;
    nmd::DeviceType type = nmd::DeviceType::Unknown;
    // For a bar's camera part: the bar's name, the device to unplug and plug in again; "" for a device of its own.
    QString partOf;
    // A bar that was listed with its camera part: listed again without it, it is not whole.
    bool withCamera = false;
};

// The trace of the logical device `id` as the registry lists it now; its name where the details give none: `name`.
DeviceTrace traceOf(DeviceController* controller, const QString& id, const QString& name = {});

// Where the device is now.
struct DevicePlace
{
    enum class Where {
        Itself,     // listed as itself, with its firmware
        WithoutCamera, // a bar listed as itself without its camera part
        Recovery,   // listed in its recovery mode: its own firmware does not start
        Bootloader, // a bar waiting in its DFU bootloader, with no firmware of its own running
        Gone,       // not on the bus
    };
    Where where = Where::Gone;
    QString listedName; // how the device list names it now ("Kato 280 (Recovery)", "Bar in DFU bootloader mode
                        // (USB port 1-2.1)"); "" when gone
    QString deviceId;   // its id in the device list (a bootloader's own id); "" when gone
    QString port;       // its USB port ("1-2.1") where known
    QString firmware;   // its firmware version where listed as itself and the device told it
};

// Whether a device is plugged at a USB port ("1-2.1") now, as the bus shows it (DiagnosticFirmwareUpdater::presenceAt).
using PresenceAt = std::function<usb::sysfs::Presence(const QString& port)>;

// Reads where `trace`'s device is: the registry's devices through `controller` (their details), and `bootloaders`,
// the bars in their DFU bootloader on the bus now (DiagnosticFirmwareUpdater::bootloaders()). A device the registry
// holds but whose details it holds back (it is locked in a restart, or upgrades) counts as itself, unless the bus
// shows it in its bootloader, or, with `presenceAt`, nothing at its port (pulled: the registry has not seen it go).
DevicePlace locateDevice(DeviceController* controller, const QList<usb::os::DfuDevice>& bootloaders,
                         const DeviceTrace& trace, const PresenceAt& presenceAt = {});

// The USB port ("3-1.4") of a location ("03140000"); "" for a location that carries no port numbers (a hash of a
// path too deep or too wide).
QString portOfLocation(const QString& location);

// How the device lists name a bar waiting in its DFU bootloader at `port`.
QString bootloaderName(const QString& port);

// One sentence that says where the device is now, its subject the trace's name: "Kato 280 is listed as itself, with
// firmware 1.2.3.", "Sorel QTX 2800 is listed without its camera.", "Kato 280 is back in its recovery mode (listed
// as "Kato 280 (Recovery)"): its firmware does not start.", "Sorel QTX 2800 now waits in its DFU bootloader (listed
// as "Bar in DFU bootloader mode (USB port 1-2.1)") until it is updated again.", "Kato 280 is not on the USB bus.".
QString placeSentence(const DeviceTrace& trace, const DevicePlace& place);

// What the user does about a device that is not back as itself, whole: after a restart that is no update (a
// factory reset, a setting that restarts it), or below an update's ending: for a camera in its recovery mode, its
// recovery dialog; for a bar in its bootloader, the bootloader's update; for a bar without its camera part, or a
// device gone, a replug (of the bar, for a bar's camera part). "" for a device back as itself.
QString wayBack(const DeviceTrace& trace, const DevicePlace& place);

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
