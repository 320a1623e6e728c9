// A whole emulated camera on the emulated machine: its USB device (a
// video-control interface, the command interface on usage page 0xFF00 and the
// thumbnail interface on 0xFF01), its command protocol with the preset
// thumbnail stream, its UVC image controls, and its restarts: after a request
// that makes it restart, the camera detaches from the bus and attaches again
// a little later, on new hidraw nodes, with what it stores (its settings,
// presets and fence) and without its fence measurement mode, which only its
// running firmware holds. Its firmware upload takes data reports
// on the thumbnail interface and ends, once installed, with a restart, from
// which it comes back with the version its new image names.
#pragma once

#include "camera/cameracommands.h"
#include "camera/cameraupload.h"
#include "machine.h"
#include "uvcstore.h"

#include <QJsonObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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
    // From its next restart on the camera is the device `spec` describes, at the port it left: a camera whose new
    // image does not start comes back as its recovery product.
    void setReturnsAs(const UsbDeviceSpec& spec);
    // From its next restart on the camera is at USB port path `devpath` ("4"), as when its user plugs it in elsewhere
    // while it restarts; empty: the port it left.
    void setReturnsAt(const QString& devpath);
    // Off: a request that restarts the camera is applied, and the camera stays attached.
    void setRestartsOnRequest(bool on);
    bool isAttached() const;
    // Restarts the camera has come back from.
    int restartCount() const;

    // A restart the camera makes by itself (on request, after an install)
    // goes to `handler` instead, on the bus's timer thread: the camera part of
    // a bar restarts with its bar. Empty: the camera restarts alone.
    void setRestartHandler(std::function<void()> handler);
    // The camera as a restart of its whole device takes it: it leaves the
    // bus, and comes back at `devpath` (empty: the port it left), from then on
    // its port. Its hidraw nodes and its video nodes appear that long after
    // its USB device, each on its own (the drivers bind late); -1: with it.
    void leave();
    void arrive(const QString& devpath = {}, int hidrawDelayMs = -1, int videoDelayMs = -1);

    // The thirteen image controls with a camera's usual values, on the camera
    // terminal and processing unit of the USB Video Class.
    static void installImageControls(UvcControlStore& store, int terminalId = 1, int processingUnitId = 2);

private:
    void attach(int hidrawDelayMs = -1, int videoDelayMs = -1);
    void detach();
    bool isCurrent(const PluggedDevice& device) const;
    void restartOnRequest();
    // The version of the image it installed becomes its own (see the .cpp).
    void takeInstalledVersion();
    QJsonObject record(const QString& path, int entry) const;

    Machine& m_machine;
    UsbDeviceSpec m_spec; // its devpath changes when the camera comes back at another port
    CameraCommands m_commands;
    CameraUpload m_upload;
    DeviceLife m_life;

    mutable std::mutex m_mutex;
    PluggedDevice m_device;
    bool m_attached = false;
    bool m_restartsOnRequest = true;
    std::function<void()> m_restartHandler;
    std::optional<UsbDeviceSpec> m_returnsAs;
    QString m_returnsAt;
    int m_attachments = 0;
    int m_detachDelayMs = kDefaultDetachDelayMs;
    int m_attachDelayMs = kDefaultAttachDelayMs;
};

} // namespace emu
