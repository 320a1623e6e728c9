// The device library's public object. It finds the supported cameras and
// bars as they are plugged in (the device registry behind it)
// and names each device the user sees by its logical-device id: deviceAdded
// announces it, and every later signal carries it first.
//
// Every device feature is an operation that takes that id first. Most queue
// the device exchange on the device's own work thread and return at once; the
// outcome arrives later as the signal of the feature (a read always, with the
// device's failure value when it did not answer; a write only when the device
// took it). A few answer at once (the questions, the thumbnails, the details).
// An id that names no device, and a device that is locked while it restarts,
// are refused without a word: nothing is queued, nothing logged, nothing
// signalled, and the questions answer false or a null image. A device without
// the feature (a camera operation on a bar alone, a camera in its boot loader)
// is refused with the debug line "feature not supported" in "ctrl". Values the
// device takes as one byte outside 0-255, and presets outside 0-2, are refused
// with a warning before anything is written.
//
// Threads. The controller is made, used and destroyed on one thread (the GUI
// thread), where its signals are emitted. The thumbnail operations
// (loadEPtzThumbnail, getThumbnail, loadThumbnailFromCache) may also be called
// from worker threads that stop before the controller goes: they then hold the
// registry's device lock for the call.
//
// Substitutes. Every operation is virtual; a derived class made with the
// protected constructor starts no device library, and each operation it does
// not override answers as for an unknown id. Client tests derive a recording
// double from it and emit its signals themselves.
#pragma once

#include "norvamd/common.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class BarDevice;
class CameraDevice;
class CameraFencing;
class DeviceRegistry;
struct DeviceControllerEnvironment;

class DeviceController : public QObject
{
    Q_OBJECT
public:
    using Environment = DeviceControllerEnvironment;

    // Starts the device library on the real system: HID and UVC controllers,
    // device discovery with its hot-plug events, the device-identification
    // table (a table that is missing or unusable stops the program) and the
    // sleep and wake notifier. Nothing is scanned until enumerateDevices().
    explicit DeviceController(QObject* parent = nullptr);
    // The same over the machine and the timings the environment names (an
    // emulated machine in tests).
    DeviceController(const Environment& environment, QObject* parent = nullptr);
    // Stops discovery first, then drops the devices, then the controllers;
    // signals still on their way from the devices are dropped.
    ~DeviceController() override;

    // The registry behind the controller (the library's registry/deviceregistry.h):
    // for the device library's own parts and tests, which reach its delays
    // and queries there. Only on a controller that runs the device library.
    DeviceRegistry& registry() const;
    // The controller's own part behind it: the registry, the forwarding of
    // its devices' signals, the operations.
    class Impl;

    // ---- Devices --------------------------------------------------------------

    // Scans on a thread of the registry's own; the devices found arrive as signals.
    virtual void enumerateDevices();
    // Calls `then` on the controller's thread once what discovery announced before this call has been taken in (the
    // devices it found made, paired and announced): the registry takes it a few pieces a turn of the event loop.
    // Without a device library, from the event loop.
    virtual void whenAnnouncedTaken(std::function<void()> then);
    // Vendor ids (four lower-case hexadecimal digits) scanned besides the
    // table's, from the next scan on.
    virtual void appendToVidFilter(const QList<QString>& vids);
    // Drops the logical device's primary device and scans for it again.
    virtual void reconnectDevice(const QString& id);
    // Drops every device of the logical device; the next scan finds every
    // device again.
    virtual void disconnectDevice(const QString& id);

    // The device's details; empty while the system sleeps or a firmware
    // update or device restart is under way, and for an unknown id.
    virtual QVariantMap getVolatileDetails(const QString& id);
    virtual QString getSerialNumber(const QString& id);
    virtual bool resetFactoryParameters(const QString& id);
    // Every logical-device id, in text order; not one whose devices have all
    // left and that waits for nothing (deviceRemoved follows for it).
    virtual QStringList getDeviceList();
    virtual nmd::DeviceType getDeviceType(const QString& id);
    // The id of the logical device that has the device of `vidPid` ("vvvv:pppp") at `location` among its first two
    // members (the devices its details name as "id" and "attached_id"); "" for none. Reads no device's details.
    // Without a registry: the list walked through the details.
    virtual QString listingOf(const QString& vidPid, const QString& location);

    // ---- Settings maps ------------------------------------------------------------

    // The bar's settings object (network, 802.1X, audio, time, control):
    // hidSettingsChanged after every read, after a write the bar took.
    virtual void getHidSettings(const QString& id);
    virtual void setHidSettings(const QString& id, const QJsonObject& settings);
    // The camera's image controls with their ranges: uvcSettingsChanged.
    virtual void getUvcSettings(const QString& id);
    virtual void setUvcSettings(const QString& id, const QJsonObject& settings);
    // Sets the camera's image controls back to their defaults, after the
    // image-setting writes queued before it; no signal (a getUvcSettings
    // after it reads the defaults).
    virtual void setUvcImageSettingsToDefault(const QString& id);

    // ---- Camera ePTZ and microphone -------------------------------------------

    virtual void getEPtzAutoFraming(const QString& id);
    // Any value but 0 switches autoframing on; the signal carries 1 or 0.
    virtual void setEPtzAutoFraming(const QString& id, int value);
    virtual void getEPtzTiling(const QString& id);
    virtual void setEPtzTiling(const QString& id, int value);
    // -1 when the camera did not answer.
    virtual void getEPtzMaxZoom(const QString& id);
    // 0-255; the camera restarts (deviceLockChanged).
    virtual void setEPtzMaxZoom(const QString& id, int value);
    // The orientation code: 0 rotated, 1 mirrored, 2 both, 3 neither.
    virtual void getEPtzMirroring(const QString& id);
    virtual void setEPtzHMirroring(const QString& id, int value);
    virtual void setEPtzRotate180(const QString& id, int value);
    // Preset 0-255.
    virtual void goToEPtzPosition(const QString& id, int position);
    virtual void saveToEPtzPosition(const QString& id, int position);
    // Downloads the thumbnail of preset 0-2; snapshotReady when it is there.
    virtual void loadEPtzThumbnail(const QString& id, int value);
    virtual void getMicrophoneActive(const QString& id);
    // 0 off, 1 on; the camera restarts.
    virtual void setMicrophoneActive(const QString& id, int value);

    // ---- Profile, firmware and camera values ----------------------------------

    // On the logical device's first member (a bar with its camera: the bar,
    // which brings its camera along: then the signal comes for the camera
    // first, then for the bar).
    virtual void getUcProfile(const QString& id);
    // Profile 0-255 (0-3 are the known ones); the device may restart.
    virtual void setUcProfile(const QString& id, int value);
    virtual void getFwAutoUpdate(const QString& id);
    virtual void setFwAutoUpdate(const QString& id, int value);
    // On the logical device's camera.
    virtual void getMaxMaxZoom(const QString& id);
    // Does nothing: the USB speed is in the details ("usb_speed").
    virtual void getUsbStandard(const QString& id);
    virtual void getLensOptions(const QString& id);
    virtual void getLensPosition(const QString& id);
    // 0-255; the camera restarts.
    virtual void setLensPosition(const QString& id, int value);
    virtual void getPeopleCount(const QString& id);

    // Answered at once, from what was last read or written.
    virtual bool ucProfileChangeNeedsRestart(const QString& id, int profile);
    virtual bool ucProfileCanToggleAutoUpdate(const QString& id, int profile);
    virtual bool supportsPeopleCount(const QString& id);
    // Loads preset 0-2's cached thumbnail (snapshotReady follows); true when loaded.
    virtual bool loadThumbnailFromCache(const QString& id, int index);
    // Preset 0-2's thumbnail; null when there is none.
    virtual QImage getThumbnail(const QString& id, int index);

    // A firmware upgrade: start with the image, then send. Reported through
    // fwUpgradeStateChanged, fwUpgradeProgressChanged, errorStringChanged,
    // fwUpdateComponentChanged, fwImageInstalled, and at its end either
    // fwUpgradeCompleted or fwUpgradeErrorOccured (see the signals).
    // Made on the logical device's first member, in its boot loader too. Refused
    // while the logical device upgrades (its state is Upgrading): nothing is
    // changed or sent, and fwUpgradeRefused tells it, at once.
    virtual void startFwUpgrade(const QString& id, const QString& path);
    virtual void sendFwUpgrade(const QString& id);
    // Stops the logical device's upgrade, also while the upgrade has it locked or without a member (a bar in its
    // bootloader): a camera's upload sends nothing more of its image, a bar's job ends (dfu-util killed), and the
    // upgrade state goes back to None. An upgrade that its stop ended ends once, as failed: deviceStateChanged
    // (Idle), errorStringChanged ("Firmware update stopped before it completed.") and fwUpgradeErrorOccured, from
    // the device's threads; never with its completion. Returns at once.
    virtual void cancelFwUpgrade(const QString& id);
    // Ends the logical device's upgrade as failed with `error`, for a front end that gave up on it (a member that
    // did not come back within its wait): its work is told to stop, and it ends as its own failure would:
    // deviceStateChanged (Idle), errorStringChanged (`error`) and fwUpgradeErrorOccured; its locks are released, so
    // that it answers again with the members it has. Nothing when it has no upgrade under way. Returns at once.
    virtual void failFwUpgrade(const QString& id, const QString& error);

    // ---- Device objects -----------------------------------------------------------
    //
    // Owned by the registry, and gone when the device is unplugged,
    // reconnected or disconnected or the system sleeps: callers keep them in a
    // QPointer and use them on the controller's thread.

    // The fence object of the logical device's camera; null for an unknown or
    // locked device, a bar alone and a camera in its boot loader.
    virtual CameraFencing* getCameraFencing(const QString& id);
    // The logical device's camera, locked or in its boot loader too; null without one.
    virtual CameraDevice* getCameraDevice(const QString& id);
    // The logical device's bar; null without one.
    virtual BarDevice* getBarDevice(const QString& id);

signals:
    void deviceAdded(const QString& id);
    void deviceRemoved(const QString& id, const QString& friendlyName);
    void deviceLockChanged(const QString& id, bool locked);
    void deviceStateChanged(const QString& id, nmd::DeviceState state);
    void deviceDetailsChanged(const QString& id);
    void hidSettingsChanged(const QString& id, const QJsonObject& settings);
    void ePtzAutoFramingChanged(const QString& id, const int& value);
    void ePtzTilingChanged(const QString& id, const int& value);
    void ePtzMaxZoomChanged(const QString& id, const int& value);
    void ePtzMirroringChanged(const QString& id, const int& value);
    void ePtzHMirroringChanged(const QString& id, const int& value);
    void ePtzRotate180Changed(const QString& id, const int& value);
    void goToEPtzPositionChanged(const QString& id, const int& value);
    void saveToEPtzPositionChanged(const QString& id, const int& value);
    void microphoneActiveChanged(const QString& id, const int& value);
    void ucProfileChanged(const QString& id, const int& value);
    void fwAutoUpdateChanged(const QString& id, const int& value);
    void maxMaxZoomChanged(const QString& id, const int& value);
    void usbStandardChanged(const QString& id, const int& value);
    void lensOptionsChanged(const QString& id, const int& value);
    void lensPositionChanged(const QString& id, const int& value);
    void peopleCountChanged(const QString& id, const int& value);
    void snapshotReady(const QString& id, const int& index);
    void uvcSettingsChanged(const QString& id, const QJsonObject& settings);
    void fwUpgradeStateChanged(const QString& id, nmd::fw::UpgradeState state);
    // 0 to 100; 255 while the progress is not known.
    void fwUpgradeProgressChanged(const QString& id, uchar progress);
    void errorStringChanged(const QString& id, const QString& error);
    // The upgrade has ended as failed: its words came before (errorStringChanged), and the device has left its
    // upgrading state (deviceStateChanged).
    void fwUpgradeErrorOccured(const QString& id);
    // A camera (or a bar's camera) holds and has installed its whole new image: it restarts now, and the upgrade goes
    // on (the device stays upgrading) until its devices are back, or, for a bar, through the bar's own stage. Not the
    // upgrade's end.
    void fwImageInstalled(const QString& id);
    // The upgrade has ended with its devices back as themselves, after the device left its upgrading state
    // (deviceStateChanged, Idle): once per upgrade, and only at its end.
    void fwUpgradeCompleted(const QString& id);
    // A start or send of an upgrade refused because the device's upgrade runs; that upgrade goes on.
    void fwUpgradeRefused(const QString& id);
    void fwUpdateComponentChanged(const QString& id, const QString& component);
    // An interface of a supported device (its hidraw node, say) still could
    // not be opened after discovery had looked at it again for a while: most
    // often the udev rule that gives the user at the seat access to the
    // devices is missing. `deviceId` is the composite device's id
    // ("vvvv:pppp-location"), `path` the interface's ("/dev/hidraw3"). Once
    // per interface while it stays plugged in.
    void interfaceAccessRefused(const QString& deviceId, const QString& path);
    // A USB device of the machine may have come or gone (any device: a bar's
    // DFU bootloader too, which is none of the devices above): at each scan of
    // the devices, hot-plug events included. On the controller's thread.
    void usbDevicesChanged();

protected:
    // For substitutes: starts no device library (no HID or USB library, no
    // discovery, no device-identification table). Every operation the derived
    // class does not override answers as for an unknown id.
    struct NoDeviceLibrary
    {
    };
    explicit DeviceController(NoDeviceLibrary, QObject* parent = nullptr);

private:
    std::unique_ptr<Impl> d;
};

// A camera the controller handed out as the QObject it is, so that the
// program can watch it go (a QPointer) without the library's own headers.
QObject* deviceObject(CameraDevice* camera);
