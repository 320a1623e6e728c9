// What the application is built on besides the command line: by default the real system; the test executable over
// the emulated machine puts its own controller, folders and hooks here.
#pragma once

#include <QString>

#include <functional>

class DeviceController;
class MainApplication;
class QObject;

struct ApplicationSeams {
    // Makes the device controller with the given parent. Empty: the device library on the real system.
    std::function<DeviceController*(QObject* parent)> createController;
    // The folder of the log files. Empty: "$XDG_STATE_HOME/norva-camera-controller" (LogFile::defaultFolder()).
    QString logFolder;
    // The folder of the single-instance lock and socket. Empty: the user's runtime folder.
    QString runtimeFolder;
    // The machine's sysfs tree that the USB diagnostics read. Empty: /sys, as the device library's default.
    QString sysfsRoot;
    // From init() to the start of a command-line operation. Negative: MainApplication::kCommandLineActionDelayMs.
    int commandLineActionDelayMs = -1;
    // Runs once the application is initialised (tray, views), right before the event loop.
    std::function<void(MainApplication& application)> initialised;

    // The objects of later issues take their seams here:
    //  - the firmware update front end: the dfu-util candidate list;
    //  - the view model and the firmware update front end: their delays.
};
