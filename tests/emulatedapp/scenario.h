// The emulated machine that norva-emulated-app runs the application on, described by a scenario file:
//
//   {
//     "cameras": [ { "name": "camera", "vid": "7c1a", "pid": "407b", "serial": "KT280A1", "location": "1" } ],
//     "bars":    [ { "name": "bar", "vid": "7c1a", "pid": "4074", "serial": "QTX28B1", "location": "2",
//                    "plugged": false } ]
//   }
//
// "vid" and "pid" are hexadecimal; "location" is the device's port path on bus 1 ("2.1": port 1 of the hub on root
// port 2); "name" (default: "camera1", "camera2" ... "bar1" ...) is how commands name the device; "plugged"
// (default true) says whether it is there when the application starts. "product" (default "Norva Camera", "Norva
// Video Bar") is the product string the device reports. A bar with "camera": { "pid": "407a", "serial": "..." }
// is a bar of two parts behind the pairing hub at its location: its audio part at <location>.1, its camera part at
// <location>.2; one device library device of two members. A camera with "refusesUpgrade": true answers the start of
// a firmware upload with a refusal; one with "hidOnly": true has no video interfaces (as a camera in recovery that
// shows only its HID interfaces); one with "refusesAccess": true has nodes that this user may not open (no udev
// rule): its hidraw opens fail, and its nodes answer EACCES to an access test. A camera, or a bar's "camera",
// with "fenceOn": true holds a fence switched on with four vertices when it is first plugged (its fence is off and
// empty otherwise). A bar's "settings" (a settings object, sections of members: {"network": {"enabled": true, ...}})
// are merged into what the bar stores when it is first plugged, section by section. A device keeps what a real one
// keeps in itself across an unplug and its next plug, at its port or another: a camera its settings, presets and
// fence (switch, vertices; not its measurement mode, which its running firmware holds only until it restarts or loses
// power), a bar its settings and switches. The entries of one kind with the same ids and serial number are one device
// (at the ports they name): a camera unplugged at one and plugged in at another keeps its fence; another camera of the
// product, with another serial number, starts from its own defaults. Two entries may name one location where they are
// never plugged at once (another device plugged in at that port in turn): at most one of them is plugged at the
// start, and plug refuses one while the other is in. A bar with "inBootloader": true is
// one that an earlier update left in its DFU bootloader: it is plugged, then sent there before the application
// looks. A bar of two parts goes through its bootloader as a real one does: its camera part is off from the DFU
// entry until the bar is back from its bootloader (bar/emulatedbar.h).
//
// Each camera's capture node (its sysfs folder names it) is an emulated one (emulatedv4l2.h) that sends a picture of a
// meeting room, from its plug to its unplug.
//
// With "registeredAtStart": true the application scans before its views and command-line step start and waits
// until it has registered every device plugged at start, as the command line's own scan would have found them
// before its operation starts. Only for --list-devices and --update-firmware: a run that would open the window is
// refused (no real start has devices before its device list is connected).
// "systemTray": true or false says whether the desktop shows tray icons (default: whatever the platform says).
// "home" is the user's home folder as the password database would give it (where the log folder is) and "runUser"
// the folder that holds the users' runtime folders in place of /run/user. Without "home" the application runs in a
// private home that norva-emulated-app makes in TMPDIR, with the environment's folders (HOME, XDG_*) pointed into
// it, and removes at the end; "keepHome": true keeps it and names it on standard error.
//
// For the tests that stop an update halfway: a camera (or a bar's "camera") with "installStalls": true takes its
// image and then stays installing, at 40 %, until it is unplugged or asked anew; a camera with "restartsAt":
// "<location>" comes back from its next restart at that location, as when its user plugs it in there while it
// restarts; a camera with "staysAwayAfterRestart": true leaves the bus when it restarts (after its install) and does not come back (within
// the hour), so that its upgrade ends as failed once "cameraReturnMs" has passed (the device library's bound for a
// camera's return after its install; default the program's own; "restartUnlockMs" the bound of a restart that is no
// update, a factory reset's or a setting's, likewise); a bar's "camera" with it stays away until the bar
// itself restarts (back from its bootloader, or unplugged and plugged in again); a camera with "restartsAs": "4078"
// comes back from its restart at its own port as that product, with its HID interfaces only, as a camera whose new
// image does not start comes back in its recovery mode; a camera, or a bar's "camera", with
// "stallsOnce": "upload" takes the first data report of its image and holds the write of the second until it is
// unplugged, or until the console's "release <name>" lets the upload go on (an update held running), "install" takes its image and stays installing at 40 % until it is unplugged: the first time it is
// plugged only, so that it works once plugged in again; "cameraSendHeldOnce": true holds the first camera update
// between the camera's start and its upload until that update has ended (ten minutes at most);
// "commandLineExitDelayMs" is the wait from a command-line update's outcome to the end of the program (default 50);
// "exitBoundMs" how long after it is asked to end (a termination signal, Exit, -t, its operation's end) the program
// ends at the latest, whatever a thread of it is stuck in (default 120000, where the program's own is 5000: the
// sanitizers slow a teardown down); "dfuDownload": "hangs" makes dfu-util's stand-in
// print the first quarter of a download and wait for ever ("hangsIgnoringTerm": and ignore SIGTERM; "fails": and end
// at once with an error, the image not written), and "dfuTransferMaxS" is the longest the firmware update manager's
// DFU transfer may take (default: the program's own), "dfuReconnectMaxS" the longest it waits for a bar to come back
// from its DFU bootloader (default: the program's own). "systemBus": "<address>" is the D-Bus bus where the
// application finds logind (default: none).
// "reportAtEnd": true prints, once the application has ended, "ended <status>" and what became of each device:
//
//   device <name> attached|away|bootloader installs <n> image <sha256 of the camera image it took, or ->
//   dfu-image <sha256 of the image dfu-util last wrote, or ->
//   dfu-util-end <how dfu-util's last download ended: - (none began), running (it outlived the application),
//                 SIGTERM|SIGINT|SIGHUP (the signal that ended one that hung), ended (by itself, or by SIGKILL)>
//   hid <name> opens <n> writes <n>   (the handles opened on its HID interfaces as they are now, the reports written)
//   write <name> <kind> <bytes>       (each write that changed something on it, see EmulatedScenario::writes)
//   bus-timer ended with the application | ended after the application | running
//                                     (the emulated devices' timer thread, against the application object's life)
//
// "tempRoom": <bytes> gives the temporary folder (TMPDIR, or /tmp) no more free room than that, as a full file system
// would (temproom.h).
// "barCameraQuietMs" how long the manager's bar update waits for news of its camera's update before it gives up;
// "barReturnPolls" how many times, 20 ms apart, it looks for the bar's restart and return after its camera stage
// before it gives up (default 3000: the program's own 60 s, however slowly a busy machine runs the restart).
// "barTransferWaitMs" is how long the device library's own upgrade of a bar (the recovery dialog's) waits for
// dfu-util's download (default: the library's 300 s); "upgradeStallMs" how long an upgrade's progress may stand
// still before the upgrade dialog tells a stall (default: the program's 60 s), checked every tenth of it.
// "barCameraSettleMs" is a bar's pause between the camera stage of its upgrade and its own stage (default: the
// device library's short test value); "barHidReadyMs" the firmware update manager's wait between the bar's return
// after its camera stage and its audio stage (default: the short wait of every update here); "barApplyWaitMs" the
// bar's wait, once its image is written, before its update reports Done (default: the device library's 60 s). With
// "bootloaderStays": true a bar's bootloader takes its image and stays on the bus: the bar never restarts into it,
// and its update waits for that as long as it waits. With "dfuCommandIgnored": true a bar takes the DFU-mode report
// and stays as it is: its bootloader never comes. With "dfuLeaveHeld": true a bar takes the DFU-mode report and stays
// at its port as itself until the console's "release <name>" lets it go on into its bootloader.
//
// For the tests of the single-instance start: "holdBeforeListening": true holds the start once it has taken the
// instance lock, before it listens for later starts: it prints "holding before listening" and goes on at the next
// line of its standard input. "holdBeforeLock": true holds it alike at its first try to take the lock, between the
// open of the lock's file and its kernel lock ("holding before the lock"), to widen that gap. "holdAtStep": "<step>"
// holds a run that holds the lock alike at one step of its start or its end ("holding <step>"): "listening" before
// the application is built, "ready" once it has printed "ready", "after the run", once the application has
// returned, before this program's own end, or "probe saw a wait", in a command line refused beside a copy that did
// not answer, once its probe of that copy first finds a thread of it waiting in the kernel. "instanceAnswerWaitMs"
// is how long a start waits to reach a running copy (its connection and its answer), and "instanceEndWaitMs" how
// long -t and a window's start wait for a copy's end: by default 120 s each, the tests' own bound, in place of the
// program's 30 s and 20 s, which a sanitized copy on a busy machine can pass while it answers or ends as it should.
// The message box of a window's start that is refused is never shown (it would wait for a person): its texts are
// printed, "start-refused-box <text> | <informative text, line breaks as \n>", and with "startRefusedPicture":
// "<file.png>" a picture of it is written there, then "ok start-refused-picture"; "holdStartRefused": true then holds
// the start where the box would wait for the user ("holding the refused start's box") until the next line of its
// standard input.
//
// "keepRecords": false (for a soak of thousands of plugs) has the machine keep no record of the control requests it
// answers nor count the opens of its HID nodes, so that what grows is the program's.
//
// The devices plugged at start are on the machine before the application starts, as a machine's are.
#pragma once

#include "camera/cameracommands.h"
#include "machine.h"
#include "usb/uvctransport.h"
#include "uvcstore.h"

#include <QList>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace emu {
class EmulatedBar;
class EmulatedCamera;
namespace v4l2 {
class Camera;
}
} // namespace emu

struct ScenarioDevice {
    enum class Kind { Camera, Bar };
    Kind kind = Kind::Camera;
    QString name;
    ushort vendorId = 0;
    ushort productId = 0;
    QString serialNumber;
    QString location;
    bool plugged = true;
    QString product;
    // A bar's camera part; 0: a bar of one part.
    ushort cameraProductId = 0;
    QString cameraSerialNumber;
    // A camera that refuses the start of a firmware upload.
    bool refusesUpgrade = false;
    // A camera without its video interfaces.
    bool hidOnly = false;
    // A camera whose hidraw and video nodes refuse this user.
    bool refusesAccess = false;
    // A bar in its DFU bootloader.
    bool inBootloader = false;
    // A camera, or a bar's camera part, that never ends its install.
    bool installStalls = false;
    // A camera that does not come back from a restart.
    bool staysAwayAfterRestart = false;
    // A camera that comes back from its restart as this product (its recovery product), without its video
    // interfaces; 0: as itself.
    ushort restartsAsProductId = 0;
    QString restartsAt; // a camera's location once it has restarted; "" its own
    QString stallsOnce; // a camera's: "", "upload" or "install"
    // A camera (or a bar's camera part) whose fence is on, with four vertices, when it is plugged.
    bool fenceOn = false;
    bool cameraFenceOn = false;
    // Merged into a bar's stored settings.
    QJsonObject settings;
    bool cameraInstallStalls = false;
    bool cameraStaysAwayAfterRestart = false;
    QString cameraStallsOnce; // "", "upload" or "install"
};

// The tests' own bound on a wait (norvatest::kEventWaitMs), which the program's bounds take here by default.
inline constexpr int kTestsBoundMs = 120000;

// What a scenario says beside its devices.
struct ScenarioOptions {
    bool registeredAtStart = false;
    std::optional<bool> systemTray;
    QString systemBus;
    QString dfuDownload; // "", "hangs", "hangsIgnoringTerm" or "fails"
    // The DFU updater's longest transfer, in seconds; negative: the program's own.
    int dfuTransferMaxS = -1;
    // The DFU updater's longest wait for the bar's return from its bootloader, in seconds; negative: the program's own.
    int dfuReconnectMaxS = -1;
    bool reportAtEnd = false;
    // False: the machine keeps no records of the requests it answers (a soak of thousands of plugs).
    bool keepRecords = true;
    int commandLineExitDelayMs = 50;
    // How long after it is asked to end the program ends at the latest ("exitBoundMs"; default 120 s).
    int exitBoundMs = kTestsBoundMs;
    // The user's folders; empty: the user's own.
    QString home;
    QString runUser;
    // Keep the private home of a run without "home".
    bool keepHome = false;
    // A bar's pause after its camera stage; negative: the default.
    int barCameraSettleMs = -1;
    // The manager's wait from the bar's return to its audio stage; negative: the default.
    int barHidReadyMs = -1;
    // The bar's wait for its image to be applied; negative: the default.
    int barApplyWaitMs = -1;
    // How long a camera that has installed its image has to come back from its restart; negative: the program's own.
    int cameraReturnMs = -1;
    // The device library's bound on a restart's return; negative: the default.
    int restartUnlockMs = -1;
    // How long the manager's bar update waits for news of its camera's update; negative: the default.
    int barCameraQuietMs = -1;
    // How many times the manager looks for the bar's restart and return; negative: the default.
    int barReturnPolls = -1;
    // How long the device library's own upgrade of a bar waits for dfu-util's download; negative: the default.
    int barTransferWaitMs = -1;
    // How long an upgrade's progress may stand still before the upgrade dialog tells a stall (checked every tenth
    // of it); negative: the program's own.
    int upgradeStallMs = -1;
    // The camera updater's first update waits between the camera's start and its upload until it has ended.
    bool cameraSendHeldOnce = false;
    bool bootloaderStays = false;
    bool dfuCommandIgnored = false;
    bool dfuLeaveHeld = false;
    // How long the program's end reads where a bar sent to its bootloader went; negative: the program's own.
    int bootloaderLookMs = -1;
    bool holdBeforeListening = false;
    bool holdBeforeLock = false;
    bool holdStartRefused = false;
    QString holdAtStep;
    // How long a start waits to reach a running copy, and for a copy's end; negative: the program's own.
    int instanceAnswerWaitMs = kTestsBoundMs;
    int instanceEndWaitMs = kTestsBoundMs;
    QString startRefusedPicture;
    // The free room of the temporary folder's file system, in bytes (temproom.h); negative: as it is.
    qint64 tempRoom = -1;
};

// Reads a scenario; false, with the reason in `error`, for a file that cannot be read or a device entry that is
// incomplete, repeats a name or a location.
bool readScenario(const QString& path, QList<ScenarioDevice>* devices, ScenarioOptions* options, QString* error);

class EmulatedScenario
{
public:
    // Whether a camera is still plugged, for the control transports the program holds on it; a request is answered
    // under its lock, so that none lands once the camera has gone.
    struct CameraPlug
    {
        std::mutex mutex;
        bool attached = true;
    };

    explicit EmulatedScenario(QList<ScenarioDevice> devices);
    // Unplugs every device, then the machine goes.
    ~EmulatedScenario();

    emu::Machine& machine() { return m_machine; }
    // The UVC control requests of each camera (and each bar's camera part) go to its own control store, found by the
    // capture node the program opens: a transport opened on a camera that has left answers ENODEV, as the node of an
    // unplugged camera does, and a node no camera has now cannot be opened (ENOENT).
    usb::uvc::TransportFactory uvcTransports();
    // Off (a soak of thousands of plugs), the cameras plugged from then on record no control request.
    void setUvcRequestsRecorded(bool recorded);

    // Where dfu-util records the downloads that reached a bootloader; bars plugged from then on watch it.
    void setDfuDownloadsLog(const QString& path);
    // Bars plugged from then on keep their bootloader on the bus after a download.
    void setBootloaderStays(bool stays) { m_bootloaderStays = stays; }
    // Bars plugged from then on take the DFU-mode report and stay as they are.
    void setDfuCommandIgnored(bool ignored) { m_dfuCommandIgnored = ignored; }
    // Bars plugged from then on take the DFU-mode report and stay at their port until released.
    void setDfuLeaveHeld(bool held) { m_dfuLeaveHeld = held; }
    // Lets the bar of that name, holding its leave, go on into its bootloader; false for no such bar.
    bool releaseLeave(const QString& name);
    // Lets the camera of that name, holding the write of its upload ("stallsOnce": "upload"), go on with it, at once
    // or when the write comes; false for no such camera.
    bool releaseUpload(const QString& name);
    // Plugs the devices marked as plugged at start.
    void plugInitialDevices();
    // The sysfs folder in which the scenario's first bar's DFU bootloader appears; "" without a bar.
    QString firstBarBootloaderFolder();
    // False for an unknown name or a device already in that state.
    bool plug(const QString& name);
    bool unplug(const QString& name);
    QStringList names() const;
    // What became of each device, one line each (see above).
    QStringList report() const;
    // The writes that changed something on the device of that name (and on its camera part), since the start of the
    // run, through its unplugs: "write <name> <kind> <bytes>" each (see records()); empty for an unknown name. A
    // camera's image controls are among them: "write <name> uvc <unit> <selector> <data>" for each SET_CUR its control
    // store took (in hexadecimal, the data as sent), "write <name> v4l2 <control id> <value>" for each control its
    // capture node took (the id in hexadecimal).
    QStringList writes(const QString& name) const;
    // What the device of that name holds now (plugged) or kept when it was last unplugged: for a camera, and a bar's
    // camera part, "holds <name> fence <switch> mode <measurement mode> vertices <count> <x,y>..." (the vertices as
    // the camera holds them, in centimetres); for a bar "holds <name> settings <its settings, compact JSON>"; empty
    // for an unknown name or one never plugged.
    QStringList holds(const QString& name) const;
    // What opening `node` for reading and writing meets: EACCES for a node of a camera that refuses access, 0 for
    // the other nodes of the plugged devices, ENOENT for a node that is not there.
    int accessError(const QString& node) const;

private:
    // What a device keeps in itself while it is unplugged, as a real one keeps it in its flash: a camera's settings,
    // presets and fence (its measurement mode is a mode of its running firmware, and goes with the power), a bar's
    // settings and switches.
    struct KeptState
    {
        std::optional<emu::CameraCommands::State> camera;
        std::optional<emu::CameraCommands::State> cameraPart;
        std::optional<QJsonObject> barSettings;
        int ucProfile = 0;
        int autoUpdate = 1;
    };

    const ScenarioDevice* find(const QString& name) const;
    // The device itself, wherever it is plugged: its kind, ids and serial number (its name where it reports none).
    // Two entries of the scenario with one identity are one device at two ports; another of the same product has
    // another serial number, and starts from its own defaults.
    static QString identity(const ScenarioDevice& device);
    // Keeps what the device of that name holds, as it is unplugged.
    void keepState(const QString& name);

    // A plugged camera's image controls: its UVC control store, whether it is still plugged (for the transports the
    // program holds), its capture node and the emulated node there.
    struct ImageControls
    {
        emu::EmulatedCamera* camera = nullptr;
        std::shared_ptr<emu::UvcControlStore> store;
        std::shared_ptr<CameraPlug> plug;
        std::shared_ptr<emu::v4l2::Camera> capture;
    };
    // Plugs the camera (a bar's camera part: "<bar>/camera"), its capture node and a control store of its own.
    emu::EmulatedCamera* plugCamera(const QString& part, const emu::UsbDeviceSpec& spec);
    // The part leaves: the transports opened on it answer ENODEV from now on, its capture node goes.
    void unplugImageControls(const QString& part);
    // The store of the camera whose capture node is `node` now; null when none is plugged there.
    std::shared_ptr<emu::UvcControlStore> storeAt(const QString& node, std::shared_ptr<CameraPlug>* plug) const;

    emu::Machine m_machine;
    // By camera part (a bar's under "<bar>/camera"); the transports look in it from the program's threads.
    mutable QMutex m_imageMutex;
    std::map<QString, ImageControls> m_imageControls;
    bool m_uvcRecorded = true;
    QList<ScenarioDevice> m_devices;
    QString m_dfuDownloadsLog;
    bool m_bootloaderStays = false;
    bool m_dfuCommandIgnored = false;
    bool m_dfuLeaveHeld = false;
    std::map<QString, std::unique_ptr<emu::EmulatedCamera>> m_cameras;
    std::map<QString, std::unique_ptr<emu::EmulatedBar>> m_bars;
    // The pairing hubs of bars of two parts, whose camera parts are in m_cameras under "<name>/camera".
    std::map<QString, emu::PluggedDevice> m_pairingHubs;
    // Times each device was plugged.
    std::map<QString, int> m_plugs;
    // The writes of the attachments that have gone, per device (a bar's camera part under "<bar>/camera").
    std::map<QString, QStringList> m_pastWrites;
    // The DFU-mode requests of a bar's set-up ("inBootloader"), which are no write of the program's.
    std::map<QString, int> m_setUpDfuRequests;
    // What each device kept at its last unplug, by identity().
    std::map<QString, KeptState> m_kept;
    // The writes of the device of that name as it is plugged now.
    QStringList currentWrites(const QString& name) const;
};
