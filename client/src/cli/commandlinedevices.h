// What the command-line operations read from a logical device's details: its kind, its USB vendor and product ids,
// and its values made safe for one console line; and the devices they list and choose from, the bars waiting in
// their DFU bootloader among them.
#pragma once

#include "cli/commandline.h"
#include "firmware/updateending.h"
#include "firmware/updateflow.h"
#include "norvamd/usbsysfs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DeviceController;
class DiagnosticUpdaterManager;

namespace cli {

// "bar" (both "uac" and "uvc" among the capabilities), "audio" ("uac" alone), "camera" ("uvc" alone), or "" for
// none; entries are compared whole and in their letter case.
QString deviceKind(const QStringList& caps);

// The checked "vvvv:pppp" pairs of the device's members: the first member's ("id"), then the second's
// ("attached_id") when there is one. A member id that holds no pair of four hexadecimal digits gives none.
QStringList vidPidPairs(const QVariantMap& details);

// One device as the command line lists it and chooses it.
struct Device
{
    QString id;
    QString name;
    bool hasName = false; // the details have a name (it may be empty)
    QString kind;         // deviceKind(), or kBootloaderKind
    QStringList vidPids;
    QString serialNumber;
    QStringList caps;
    // A camera in its recovery mode: reached through its HID interfaces alone, it is of no kind.
    bool recovery = false;
};

Device fromDetails(const QString& id, const QVariantMap& details);
// A bar waiting in its DFU bootloader.
Device fromBootloader(const usb::os::DfuDevice& bootloader);

// The registry's devices in id order, then the bars waiting in their DFU bootloader that the manager's audio
// updater finds; either may be null.
QList<Device> listDevices(DeviceController* controller, DiagnosticUpdaterManager* manager);

// One device selector given on the command line, and the devices it names.
struct Selector
{
    enum class Kind { Id, VidPid, Name, Type };
    Kind kind = Kind::Id;
    QString option; // "--device-id", "--device-vidpid", "--device-name", "--device-type"
    QString value;  // as typed
    QList<Device> named;
};

// The selectors that have a value, in the order id, VID:PID, name, type, each with the devices of `devices` it
// names: the device of that id (exactly); those with a part of that VID:PID, those whose name holds the text, those
// of that kind (each in any letter case).
QList<Selector> selectorsOf(const CommandLineOptions& options, const QList<Device>& devices);

// How the console names a selector and its value ("ID: \"01100000\""), the line that tells it named no device, and
// the lines that tell it found `device`: each from the one table of the selectors' kinds.
QString selectorWhat(const Selector& selector);
QString notFoundLine(const Selector& selector);
QStringList foundLines(const Selector& selector, const Device& device);


// The devices that every one of `selectors` names, in their order.
QList<Device> namedByAll(const QList<Selector>& selectors);

// Whether `selector` would have named the bar that now waits in `bootloader` (a device of kBootloaderKind), which
// an update left there under the bootloader's own ids: the bar's kind ("bar", or "audio" for a bar without a camera
// part), the id the bar had at that port, the VID:PID of a bar's part, or a part of a bar's name (as the product
// table names the bars: the bootloader does not tell which bar it is).
bool wouldHaveNamedBarIn(const Selector& selector, const Device& bootloader);

// The selector arguments that name the bar of `update`, which waits in its DFU bootloader under `bootloaderId` ("":
// the bootloader listed at the update's port), and no other device of `devices` (the bars in their bootloader
// listed as listDevices() gives them; the bar counts as there while it is away, as after a lost connection): the
// first of its kind ("--device-type bootloader") and its id that names it alone, as selectorsOf() reads them.
// Empty when the bar's bootloader is not known.
QStringList bootloaderSelector(const firmware::RunningUpdate& update, const QString& bootloaderId,
                               QList<Device> devices);

// What the command line tells of `camera`, a camera in its recovery mode, which it does not update: that it is one,
// and where its update is, the window's upgrade dialog (started as `front.program`, or this process's program).
QStringList recoveryCameraLines(const Device& camera, const firmware::FrontEnd& front);

// Whether `selector`, which named no device, would have named `camera` in its recovery mode: the kind "camera".
bool wouldHaveNamedCameraIn(const Selector& selector, const Device& camera);

// Where the user of this run is, for the words that tell how to update a bar in its bootloader again: at the
// command line in its modes, else at the window; the program as this user starts it; the selector that names the
// bar among the bootloaders `manager` then finds.
firmware::FrontEnd frontEnd(const CommandLineOptions& options, DiagnosticUpdaterManager* manager);

} // namespace cli
