// What the firmware front end's three update flows share.
#pragma once

#include <QString>

#include <functional>

namespace firmware {

// The text of a start refused because another flow holds the updater it needs.
inline const QString kBusyMessage = QStringLiteral("Another firmware update is in progress");

// The words that refuse a second start while the update of `running` (the device's name) goes on: of the same
// device, or of another one, `kind` ("camera", "bar") naming the device asked for.
inline QString alreadyRunningMessage(const QString& running, bool sameDevice, const QString& kind)
{
    if (sameDevice)
        return QStringLiteral("The firmware update of %1 is already running: wait for its end, then start the update "
                              "again.")
            .arg(running);
    return QStringLiteral("The firmware update of %1 is running: wait for its end, then start the update of this %2.")
        .arg(running, kind);
}

// Whole seconds on the front end's clock; a duration is the difference of two readings.
using SecondsNow = std::function<int()>;

// How far an update that runs has brought its device, for what ending it now leaves behind.
enum class UpdateStage {
    // Nothing of the device's own image is in place yet: a stop leaves the device with the firmware it had (a
    // bar's camera stage included), and the update is started again.
    Stoppable,
    // A bar's camera has its whole new image and applies it by itself, the bar's own image still to come: a stop
    // ends the bar's update there, leaving the bar's own firmware as it was (to be updated again), and the camera
    // restarts with its new firmware by itself.
    CameraImageOnDevice,
    // The bar waits in its DFU bootloader for its image (sent there, found there, or being written): a stop leaves
    // it there, without firmware of its own, until it is updated again.
    InBootloader,
    // The device has its whole new image and applies it by itself: nothing is left to stop.
    ImageOnDevice,
};

// An update that runs, as the end of the program tells it.
struct RunningUpdate
{
    QString deviceId; // the device's id as the device list gives it (a bootloader's own id); "" when not known
    UpdateStage stage = UpdateStage::Stoppable;
    QString port;         // the USB port of a bar in its bootloader ("1-2.1"); "" when not known
    QString firmwarePath; // the file it updates from; "" when not known
    // The bar was sent to its DFU bootloader and its bootloader is not at its port, configured, yet: where it went is
    // read from the bus again (FirmwareUpdateGuard::whereItWent). Stage Stoppable while it is still at its port as
    // itself (it may have ignored the command), or its port is empty; InBootloader once the bus lists its bootloader
    // there, on its way (the kernel has not configured it yet).
    bool sentToBootloader = false;
    // Of a bar sent to its bootloader: its port was empty when the bus was last read, nothing of it there. Unplugged,
    // as far as the bus tells, unless its bootloader comes: a stop tells it is not on the USB bus.
    bool away = false;
};

} // namespace firmware
