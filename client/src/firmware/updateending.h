// What ending the program now means for the firmware updates that run (FirmwareUpdateGuard::updates()), in the words
// the user reads: in the log and on the command line as the program ends, in the answer a later start's -t gets, and
// in the question the window asks before Exit. An update that a stop ends is stopped, and started again; a bar that
// the stop leaves in its DFU bootloader is said to wait there, with how to update it again from where the user is; a
// device that has its whole image applies it by itself, and is to be left plugged in until it has restarted.
//
// Device names and file paths are data: their control characters are escaped.
#pragma once

#include "firmware/firmwareupdateguard.h"
#include "viewmodel/deviceplace.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace firmware {

// The front end the user who would update a device again is at, the window or a command line, and how they start
// the program there. (Where the device is, is a deviceplace::DevicePlace.)
struct FrontEnd
{
    bool commandLine = false; // at a command line, else at the window
    // The program as this user starts it from a shell (os::programCommand()); "": this process's.
    QString program;
    // The command line's selector arguments that name the bar of an update in its bootloader, and it alone (the
    // command line's selectors decide); unset or empty: --device-type bootloader.
    std::function<QStringList(const RunningUpdate&)> bootloaderSelector;
};

// The program as the user of `front` starts it from a shell (FrontEnd::program, else os::programCommand()).
QString programOf(const FrontEnd& front);

// The lines the program logs (and prints on the command line) as it ends with `updates` running, `why` saying what
// asked: the stop's lines when a stop ends one of them, else `why` and what finishes by itself. Empty when nothing
// runs.
QStringList endingLines(const QString& why, const QList<FirmwareUpdateGuard::Update>& updates,
                        const FrontEnd& front);

// What the program that ended tells a later start's -t, one sentence each, to follow "Norva Camera Controller
// ended; ": -t runs at a command line (`front` says how the selectors and the program are named there), which is
// where the user updates a device again.
QStringList endReport(const QList<FirmwareUpdateGuard::Update>& updates, const FrontEnd& front = {});

// What a failed update that left its bar in its DFU bootloader tells, in the stop's words: that the bar waits
// there, and how to update it again from `front`.
QStringList leftInBootloaderLines(const FirmwareUpdateGuard::Update& told, const FrontEnd& front);

// The notice's buttons, named in deviceplace with the window's one way to update a bar in its DFU bootloader.
using deviceplace::kUpdateBarButton;
using deviceplace::updateBarButton;

// What the window's notice of bars waiting in their DFU bootloader says, whatever else it lists (the bootloaders'
// USB `ports`, in the order of the notice's buttons): where each is, as the device lists name it, and how to update
// it from there, its button. "" for none. `front` is not read: the notice is the window's own.
QString bootloaderNotice(const QStringList& ports, const FrontEnd& front);

// The question the window asks when Exit, Quit or closing the window comes while an update runs; the views read it as
// one value.
struct QuitQuestion
{
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QString accept MEMBER accept CONSTANT)
    Q_PROPERTY(QString reject MEMBER reject CONSTANT)

public:
    QString title;
    QString text;
    QString accept; // the answer that quits
    QString reject; // the answer that keeps the program
};
QuitQuestion quitQuestion(const QList<FirmwareUpdateGuard::Update>& updates);

// An update that ended after something of it reached its device, as its ending's words need it.
struct EndedUpdate
{
    QString firmwarePath; // the file it updated from; "" when not known
    UpdateStage reached = UpdateStage::Stoppable; // the furthest stage it came to
    bool ownFirmware = false; // the device's own firmware ("Its own firmware"), beside a camera of its
    // Its ending was told earlier with the device away from itself, and so to start the update again.
    bool toldAway = false;
    // A bar's camera part updated as a camera (a camera picker's update of a bar): the version that tells is the
    // camera part's, not the bar's own.
    bool cameraPart = false;
};

// The words of an ending that say where its device is now (deviceplace::placeSentence) and what to do from `front`:
// for a bar in its DFU bootloader, its update again from `front` (as leftInBootloaderLines tells it); for any other
// place deviceplace::wayBack from `front`. For an update's ending (`update` given) whether the device is updated,
// from what it holds: a device back as itself whose firmware version is the one it had is not updated, whatever
// stage the update reached, and neither is one that was away since its ending was told (unless its version is a new
// one): it is to be started again, as it is for a device away once it is back.
QStringList placeLines(const deviceplace::DeviceTrace& trace, const deviceplace::DevicePlace& now,
                       const FrontEnd& front, const std::optional<EndedUpdate>& update = std::nullopt);

// The command that updates the bar of `update`, waiting in its DFU bootloader, again: the program as `front` starts
// it, the update's file as an absolute path (a relative one would be taken from wherever the command is typed), and
// the selector that names that bar alone, each a shell word that names exactly what it stands for.
QString updateAgainCommand(const RunningUpdate& update, const FrontEnd& front);

} // namespace firmware
