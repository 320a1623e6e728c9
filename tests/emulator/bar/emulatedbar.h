// An emulated video bar on the emulated machine: an audio function and three
// vendor HID interfaces, one per role of the bar:
//
//   usage page 0xFF00  command     firmware identity, DFU entry
//   usage page 0xFF02  auxiliary   UC profile, firmware auto-update
//   usage page 0xFFAA  settings    settings messages (get/set, packets)
//
// Each interface answers the requests of its own role and ignores the rest.
//
// DFU entry, as the bar does it: 03 01 on the command interface makes the bar
// leave the bus (its HID interfaces and its sysfs folder go) and its DFU
// bootloader arrive at the same port, with its own ids and one interface of
// class 0xFE (application specific), subclass 01 (DFU), protocol 02 (DFU
// mode). dfu-util (the test's stand-in) lists the bootloader while its sysfs
// folder is there, and writes a line into a downloads log for each download
// that reached the device: its arguments, each ended by a NUL byte, then a
// line feed. The bar watches that log: after a download with "-R" (reset) the
// bootloader leaves and the bar comes back on the same port, with a new
// device number and new hidraw nodes. A download that names a port ("-p
// 1-2", as dfu-util matches it: bus, then port numbers from the root) is for
// the bootloader at that port alone; other bars leave it. On a real bus the bootloader's DFU
// interface is bar/dfubootloader.h, and its reset calls resetBootloader().
//
// A video bar powers its camera part only while its own firmware runs: a bar
// of two parts (setCameraPart) takes its camera part off the bus as it goes
// into its bootloader, just before its audio part leaves, and the camera part
// comes back only after the audio part has come back from the bootloader. A
// bar that stays in its bootloader, or never comes back, keeps its camera
// part away. A camera part that hangs in its own restart (after its install)
// stays away until the bar restarts it with itself: the bar's way back from
// its bootloader powers it again, as does a replug of the whole bar.
#pragma once

#include "bar/barcommands.h"
#include "bar/barsettings.h"
#include "machine.h"

#include <QJsonObject>

#include <memory>
#include <mutex>

namespace emu {

class EmulatedCamera;

// A bar with its HID interfaces on the pages above, behind an audio function.
UsbDeviceSpec barSpec(ushort vendorId, ushort productId, const QString& devpath);

// How the bar goes through DFU mode, and the fault switches of it.
struct DfuBehaviour
{
    // The bootloader's USB ids.
    ushort vendorId = 0x7c1a;
    ushort productId = 0x4061;
    // The log that dfu-util writes (see above); empty: no download reaches the bar.
    QString downloadsLog;
    // The bar takes the command and stays as it is.
    bool ignoresCommand = false;
    // The bar leaves this long after the command...
    int leaveDelayMs = 5;
    // ...or, when set, once the test lets it (releaseLeave()): it stays at its port as itself until then.
    bool leaveHeld = false;
    // ...and its bootloader arrives this long after that...
    int entryDelayMs = 5;
    // ...or, when set, once the test releases it (releaseBootloader()): a late entry.
    bool entryHeld = false;
    // A download with reset leaves the bootloader on the bus.
    bool staysInDfuMode = false;
    // Off: after a download with reset the bootloader leaves and the bar never comes back.
    bool comesBack = true;
    // The bar is back this long after its bootloader left.
    int returnDelayMs = 20;
    // The port the bar comes back at, as when its user plugs it in elsewhere while it restarts: from then on its
    // port (the machine gives it a device number and a location there as the kernel does); empty: the port it left.
    QString returnDevpath;
    // Its camera part's hidraw and video nodes appear this long after the camera part's USB device (its drivers
    // bind late); -1: with it, for a device monitor that runs no settle scans.
    int cameraHidrawDelayMs = -1;
    int cameraVideoDelayMs = -1;
};

class EmulatedBar
{
public:
    static constexpr ushort CommandPage = 0xFF00;
    static constexpr ushort AuxiliaryPage = 0xFF02;
    static constexpr ushort SettingsPage = 0xFFAA;

    // Plugs a bar that speaks settings schema `schemaVersion` into `machine`;
    // the destructor leaves it plugged (the machine unplugs everything when it goes).
    explicit EmulatedBar(Machine& machine, const QString& schemaVersion = QStringLiteral("1.1.0"),
                         const UsbDeviceSpec& spec = barSpec(0x1234, 0x5678, QStringLiteral("2")));
    // Pending DFU steps are dropped; what is plugged stays.
    ~EmulatedBar();

    EmulatedBar(const EmulatedBar&) = delete;
    EmulatedBar& operator=(const EmulatedBar&) = delete;

    BarCommands& commands() { return *m_commands; }
    BarSettings& settings() { return *m_settings; }
    const BarSettings& settings() const { return *m_settings; }
    // The bar's current attachment (the last one while it is away).
    PluggedDevice plugged() const;

    // The HID interface that carries `usagePage`, of the current attachment.
    std::shared_ptr<HidInterface> interfaceFor(ushort usagePage) const;
    // The interface records of the HID interfaces, as device discovery reports them.
    QList<QJsonObject> hidRecords() const;

    void setDfuBehaviour(const DfuBehaviour& behaviour);
    // The sysfs folder in which the bootloader appears (for dfu-util's listing):
    // at the bar's port, or at `devpath`.
    QString dfuDeviceFolder() const;
    QString dfuDeviceFolder(const QString& devpath) const;
    // The bar was told to enter DFU mode (and did not ignore it).
    bool inDfuMode() const;
    // The name of its port as sysfs and dfu-util's -p give it: "1-2.1".
    QString port() const;
    bool isAttached() const;
    bool bootloaderAttached() const;
    // Times the bar came back from its bootloader.
    int returnCount() const;
    // The camera part the bar restarts with itself (see above); null: a bar of one part. The camera is the
    // caller's: once this returns with null, the bar no longer touches the one it had.
    void setCameraPart(EmulatedCamera* camera);
    EmulatedCamera* cameraPart() const;
    // On: the camera part, once it restarts by itself (after its install), leaves the bus and stays away until the
    // bar brings it back (see above). For the camera part set now; setCameraPart(nullptr) before the camera goes.
    void setCameraPartHangsAfterRestart(bool hangs);
    // Lets a bar that holds its leave (DfuBehaviour::leaveHeld) leave for its bootloader: at once if it took the
    // command, else as soon as it takes it.
    void releaseLeave();
    // Lets the bootloader of a held entry (DfuBehaviour::entryHeld) arrive, at
    // once if the bar has left already, else when it leaves. Before the DFU
    // command, it lets the next entry through when that comes.
    void releaseBootloader();

    // The bar as a restart of the whole device takes it: it leaves the bus, and
    // comes back at `devpath` (empty: the port it left), from then on its port.
    // Its hidraw nodes appear `hidrawDelayMs` after its USB device (the HID
    // driver binds late); -1: with it. From the bus's timer thread or the test's.
    void leave();
    void arrive(const QString& devpath = {}, int hidrawDelayMs = -1);
    // Its cable pulled, for good: the bar, or its bootloader, whichever is on the bus, leaves, and its pending DFU
    // steps are dropped (a bootloader on its way never comes). For an object about to go: it does nothing more.
    void unplug();
    // The arguments of the downloads that reached the bootloader.
    QList<QStringList> downloads() const;
    // The bootloader's host reset it after a complete download (a bootloader
    // on a real bus, whose downloads do not go through the log): it leaves,
    // and the bar comes back, as after a logged download with "-R".
    void resetBootloader();

private:
    void attach(int hidrawDelayMs = -1);
    void enterDfuMode();
    // Leaves the bus `leaveMs` from now, and its bootloader arrives `entryMs` after that (unless held).
    void leaveForBootloader(int leaveMs, int entryMs);
    bool isCurrent(const PluggedDevice& device) const;
    void watchDownloads();
    void attachBootloader();
    void resetFromBootloader();
    UsbDeviceSpec bootloaderSpec() const;
    Responder responderFor(const QList<ushort>& usagePages);

    Machine& m_machine;
    UsbDeviceSpec m_spec; // its devpath changes when the bar comes back at another port
    std::shared_ptr<BarCommands> m_commands = std::make_shared<BarCommands>();
    std::shared_ptr<BarSettings> m_settings;
    DeviceLife m_life;

    mutable std::mutex m_mutex;
    PluggedDevice m_device;
    PluggedDevice m_bootloader;
    DfuBehaviour m_dfu;
    bool m_attached = false;
    bool m_bootloaderAttached = false;
    bool m_bootloaderAttaching = false; // on the bus, its state not yet set
    bool m_resetWhenAttached = false;   // a reset that came while it was being attached
    bool m_dfuEntered = false;
    bool m_bootloaderHeld = false; // an entry waits for releaseBootloader()
    bool m_bootloaderDue = false;  // the bar has left; its held bootloader waits
    bool m_bootloaderReleased = false; // released before the command: the next entry is not held
    bool m_leaveDue = false;      // the bar took the command and holds its leave for releaseLeave()
    bool m_leaveReleased = false; // released before the command: the next leave is not held
    int m_entryDelayMs = 0;       // of the entry under way
    int m_returns = 0;
    qint64 m_logRead = 0; // bytes of the downloads log already seen
    QList<QStringList> m_downloads;

    // Held while the bar moves its camera part, so that setCameraPart(nullptr) waits for a move under way.
    mutable std::mutex m_cameraPartMutex;
    EmulatedCamera* m_cameraPart = nullptr;
};

} // namespace emu
