// A whole emulated camera on the emulated machine: its USB device (a
// video-control interface, the command interface on usage page 0xFF00 and the
// thumbnail interface on 0xFF01), its command protocol with the preset
// thumbnail stream, its UVC image controls, and its restarts: after a request
// that makes it restart, the camera detaches from the bus and attaches again
// a little later, on new hidraw nodes. Its firmware upload takes data reports
// on the thumbnail interface and ends, once installed, with a restart.
#pragma once

#include "camera/cameracommands.h"
#include "camera/cameraupload.h"
#include "machine.h"
#include "uvcstore.h"

#include <QJsonObject>

#include <memory>
#include <mutex>

namespace emu {

class EmulatedCamera
{
public:
    static constexpr int kDefaultDetachDelayMs = 5;
    static constexpr int kDefaultAttachDelayMs = 20;

    // Plugs the camera in.
    EmulatedCamera(Machine& machine, const UsbDeviceSpec& spec);
    // Unplugs it; a pending restart is dropped.
    ~EmulatedCamera();

    EmulatedCamera(const EmulatedCamera&) = delete;
    EmulatedCamera& operator=(const EmulatedCamera&) = delete;

    CameraCommands& commands() { return m_commands; }
    CameraUpload& upload() { return m_upload; }

    PluggedDevice device() const;
    std::shared_ptr<HidInterface> commandInterface() const;
    std::shared_ptr<HidInterface> thumbnailInterface() const;
    // "vvvv:pppp-location", the id the device model gives the camera.
    QString deviceId() const;
    // Interface records as device discovery writes them, for the camera's
    // current attachment: its HID interface `index` (0 command, 1 thumbnails)
    // and its video-control interface.
    QJsonObject hidRecord(int index) const;
    QJsonObject uvcRecord() const;

    // The camera restarts: it detaches after the first delay and attaches
    // again after the second.
    void setRestartDelays(int detachMs, int attachMs);
    void restart();
    // Off: a request that restarts the camera is applied, and the camera stays attached.
    void setRestartsOnRequest(bool on);
    bool isAttached() const;
    // Restarts the camera has come back from.
    int restartCount() const;

    // The thirteen image controls with a camera's usual values, on the camera
    // terminal and processing unit of the USB Video Class.
    static void installImageControls(UvcControlStore& store, int terminalId = 1, int processingUnitId = 2);

private:
    void attach();
    void detach();
    void restartOnRequest();
    QJsonObject record(const QString& path, int entry) const;

    Machine& m_machine;
    const UsbDeviceSpec m_spec;
    CameraCommands m_commands;
    CameraUpload m_upload;
    DeviceLife m_life;

    mutable std::mutex m_mutex;
    PluggedDevice m_device;
    bool m_attached = false;
    bool m_restartsOnRequest = true;
    int m_attachments = 0;
    int m_detachDelayMs = kDefaultDetachDelayMs;
    int m_attachDelayMs = kDefaultAttachDelayMs;
};

} // namespace emu
