// What the application is built on besides the command line: by default the real system; the test executable over
// the emulated machine puts its own controller, folders and hooks here.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class DeviceController;
class PreviewBackend;
class MainApplication;
class QObject;

struct ApplicationSeams {
    // Makes the device controller with the given parent. Empty: the device library on the real system.
    std::function<DeviceController*(QObject* parent)> createController;
    // The folder of the log files. Empty: "$XDG_STATE_HOME/norva-camera-controller" (LogFile::defaultFolder()).
    QString logFolder;
    // The folder of the single-instance lock and socket. Empty: the user's runtime folder.
    QString runtimeFolder;
    // Runs once the application is initialised (tray, views), right before the event loop.
    std::function<void(MainApplication& application)> initialised;

    // The live picture's camera back end. Empty: Qt Multimedia.
    std::function<std::unique_ptr<PreviewBackend>()> createPreview;
    // Where the view model finds a camera's capture node. Empty: "/sys".
    QString sysfsRoot;

    // The objects of later issues take their seams here:
    //  - the firmware update front end: the dfu-util candidate list;
    //  - the firmware update front end and the command-line operations: their delays.
};
