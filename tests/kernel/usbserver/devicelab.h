// The emulated devices of the real-kernel lane and the cables they are
// plugged into. The devices are those of the emulated machine (tests/emulator):
// cameras, a camera in its boot loader, and a bar of two parts behind a hub
// with its DFU bootloader. Whatever a device does on the emulated machine
// (plugged, unplugged, restarted, come back as its bootloader) it does on its
// cable, at the port its devpath names; a hub is the virtual machine's own
// and is not put on a cable.
//
// The guest drives the lab through a line protocol (one line in, one line
// back, "ok ..." or "error ..."):
//
//   plug camera NAME PORT [SERIAL [MODEL]]
//                                    a camera of MODEL (kato280, the default,
//                                    or kato250: shippeddevices.h), its
//                                    picture a test pattern with its name
//   plug recovery NAME PORT          a Kato 280 in its boot loader
//   plug bar NAME HUBPORT            a QTX 2800: its audio part at HUBPORT.1,
//                                    its camera part (NAME/camera) at HUBPORT.2
//   plug bar-audio NAME PORT         a QTX 2800's audio part alone
//   plug shared-node NAME PORT       a camera whose command and thumbnail
//                                    collections share one interface, with
//                                    report ids 1 and 2 (devicelab.cpp)
//   unplug NAME...                   all of them at once
//   unplug-all                       whatever is plugged
//   move NAME PORT                   a camera leaves and comes back at PORT
//   written NAME PAGE                the reports written to the interface on
//                                    usage page PAGE (hex) since the last ask,
//                                    each as hex
//   hold NAME PAGE on|off            the interface's hold switch
//   dfu-image PORT                   size and SHA-256 of the image the
//                                    bootloader at PORT took last
//   settings NAME                    the bar's settings store, as compact JSON
//   uvc-set PORT                     the image-control writes (SET_CUR) the camera
//                                    at PORT took since the last ask, each as
//                                    unit:selector:hex
//   uvc-reads PORT UNIT SELECTOR     how many current-value reads (GET_CUR) of
//                                    that control the camera at PORT answered
//                                    since the last ask
//   uvc-get PORT UNIT SELECTOR       the control's current value, as hex
//   uvc-autoupdate PORT on|off       whether the camera plugged at PORT from
//                                    now on marks its zoom and pan/tilt as
//                                    AutoUpdate controls (GET_INFO bit 3); off
//                                    by default
//   frames PORT                      pictures the camera at PORT began to send
//   fence NAME on|off                the camera's fence switch, and on: the two
//                                    faces of its picture in its face reports
//   uploaded NAME                    size and SHA-256 of the image the camera
//                                    took last, and its installs
//   state NAME                       attached, in DFU mode, returns
//
// A camera's presets hold its zoom: saving one keeps the zoom of the moment,
// recalling one moves the zoom there (to 200, 300 and 400 for presets 0 to 2
// never saved), as a camera's preset recall moves its view, and the camera
// announces the change on its status endpoint.
#pragma once

#include "bar/restartingbar.h"
#include "camera/emulatedcamera.h"
#include "machine.h"
#include "usbcable.h"

#include <QMap>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

namespace emu {
class DfuBootloader;
class UvcControlStore;
} // namespace emu

namespace usbserver {

class DeviceLab : public QObject
{
    Q_OBJECT

public:
    explicit DeviceLab(const QList<UsbCable*>& cables, QObject* parent = nullptr);
    ~DeviceLab() override;

    QString command(const QString& line);

private:
    struct Device
    {
        std::unique_ptr<emu::EmulatedCamera> camera;
        std::unique_ptr<emu::RestartingBar> bar;
        std::unique_ptr<emu::EmulatedBar> audio; // a bar's audio part alone
        std::optional<emu::PluggedDevice> raw; // plugged as it is, without a model behind it
    };

    void onMachineEvent(const emu::PluggedDevice& device, bool plugged);
    std::shared_ptr<emu::HidInterface> interfaceOf(const QString& name, ushort page) const;
    // The bar (or a bar's audio part) of an entry; null for the other kinds.
    static emu::EmulatedBar* barOf(Device& device);
    std::shared_ptr<emu::UvcControlStore> imageControlsFor(const emu::UsbDeviceSpec& spec);
    void forgetPort(const QString& port);
    // The camera at `port` moves its zoom to preset `preset`, or keeps its zoom as that preset.
    void onPreset(const QString& port, bool saved, int preset);
    QString uvcCommand(const QStringList& words);
    QString plug(const QStringList& words);
    QString unplug(const QStringList& names);

    QMap<QString, UsbCable*> m_cables; // by port
    emu::Machine m_machine;
    std::map<QString, Device> m_devices;
    QMap<QString, std::shared_ptr<emu::DfuBootloader>> m_bootloaders; // by port
    QMap<QString, std::shared_ptr<emu::UvcControlStore>> m_imageControls; // by port
    QMap<QString, bool> m_autoUpdate;                                     // by port
    QMap<QString, QMap<int, QByteArray>> m_presetZoom;                    // by port, by preset
    QMap<QString, QMap<QString, qsizetype>> m_requestsSeen;               // by port, by command
};

} // namespace usbserver
