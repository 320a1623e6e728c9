// A video bar of two parts that restarts after its camera image is
// installed: a hub (whose bcdDevice pairs the parts), the bar's audio part at
// <hub>.1 and its camera part at <hub>.2. It restarts as a whole, as the bar
// does, or its camera part alone, as a bar may.
//
// The camera part takes its image over its own upload (see cameraupload.h);
// once the install's last progress is out, the bar leaves the bus: the camera
// part, the audio part, then the hub, one after the other, as the kernel
// removes a hub's children before the hub. It is gone for a time the test sets, or until the test lets
// it come back, and returns with the same serial numbers, at the same port or
// another one: the hub first, then the audio part, then the camera part, each
// a USB arrival of its own, and each part's drivers binding later still (its
// hidraw nodes, and the camera's video nodes, appear some time after its USB
// device, separately). A bar that never leaves installs and stays; a bar whose
// camera does not come back returns with its audio part alone. A bar that
// restarts its camera part alone keeps its hub and its audio part on the bus:
// the camera part leaves and comes back at its own port. Through its DFU
// bootloader the bar goes as bar/emulatedbar.h says: its camera part is away
// from the DFU entry until the bar is back from the bootloader.
//
// Everything runs on the HID bus's timer thread, or on the test's.
#pragma once

#include "bar/emulatedbar.h"
#include "camera/emulatedcamera.h"
#include "machine.h"

#include <memory>
#include <mutex>

namespace emu {

struct BarRestart
{
    bool leaves = true;        // off: the bar installs its camera image and stays on the bus
    int leaveDelayMs = 5;      // from the install's last progress to the bar leaving
    int awayMs = 30;           // gone for this long; -1: until comeBack()
    QString returnHubPath;     // the hub's port when the bar comes back; empty: the port it left
    bool cameraReturns = true; // off: the audio part comes back alone (no video interface)
    bool cameraOnly = false;   // the camera part alone restarts; the hub and the audio part stay
    int partDelayMs = 5;       // between the parts' departures, and between the hub's, the audio part's and the
                               // camera part's arrivals
    int hidrawDelayMs = 10;    // from a part's USB arrival to its hidraw nodes
    int videoDelayMs = 20;     // from the camera part's USB arrival to its video nodes
};

class RestartingBar
{
public:
    // Plugs the hub, then the audio part and the camera part, whose devpaths
    // lie below the hub's.
    RestartingBar(Machine& machine, const UsbDeviceSpec& hub, const UsbDeviceSpec& audio, const UsbDeviceSpec& camera);
    // Pending steps are dropped; the camera part is unplugged, the rest stays.
    ~RestartingBar();

    RestartingBar(const RestartingBar&) = delete;
    RestartingBar& operator=(const RestartingBar&) = delete;

    EmulatedBar& audio() { return *m_audio; }
    EmulatedCamera& camera() { return *m_camera; }

    void setRestart(const BarRestart& restart);
    // The bar restarts now, as after an install.
    void restart();
    // A bar held away (awayMs -1) comes back now.
    void comeBack();

    // The hub's port now (the last one while the bar is away).
    QString hubPath() const;
    // The port of the audio part below the hub at `hubPath`.
    QString audioPath(const QString& hubPath) const;
    // Times the bar left, and times it came back.
    int departures() const;
    int returns() const;
    bool isAway() const;

private:
    void leave();
    void arrive();
    QString below(const QString& hubPath, const QString& partPath) const;

    Machine& m_machine;
    UsbDeviceSpec m_hubSpec;
    const QString m_firstHubPath;
    const QString m_audioPath;
    const QString m_cameraPath;
    std::unique_ptr<EmulatedBar> m_audio;
    std::unique_ptr<EmulatedCamera> m_camera;
    DeviceLife m_life;

    mutable std::mutex m_mutex;
    BarRestart m_restart;
    PluggedDevice m_hub;
    bool m_away = false; // leaving or gone
    bool m_gone = false; // every part has left
    bool m_held = false; // away until comeBack()
    int m_departures = 0;
    int m_returns = 0;
};

} // namespace emu
