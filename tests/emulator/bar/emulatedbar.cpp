/*
 * Plays a bar on an emulated USB bus: it plugs its interfaces, leaves when a command sends it into
 * DFU mode, comes up as a bootloader and returns as a bar after a reset. That reset comes from a
 * "-R" in the downloads log or from resetBootloader. Delayed steps run through m_life. Flags and
 * specs are shared under m_mutex, which is released before the machine plugs or unplugs anything;
 * the camera part has a mutex of its own, and the two are not held together.
 */
#include "emulatedbar.h"

#include "camera/emulatedcamera.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace emu {

namespace {

// The camera part of a bar of two parts comes back a little after its audio part.
constexpr int kCameraPartDelayMs = 5;

// "1-2.1": the bus, then the ports from the root.
QString portName(const UsbDeviceSpec& spec)
{
    return QStringLiteral("%1-%2").arg(spec.bus).arg(spec.devpath);
}

} // namespace

UsbDeviceSpec barSpec(ushort vendorId, ushort productId, const QString& devpath)
{
    UsbDeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.devpath = devpath;
    spec.product = QStringLiteral("Emulated Video Bar 2800");
    spec.manufacturer = QStringLiteral("Emulated");
    spec.serialNumber = QStringLiteral("BAR0001");

    UsbInterfaceSpec audioControl;
    audioControl.number = 0;
    audioControl.interfaceClass = 0x01;
    audioControl.interfaceSubClass = 0x01;
    UsbInterfaceSpec audioStreaming;
    audioStreaming.number = 1;
    audioStreaming.interfaceClass = 0x01;
    audioStreaming.interfaceSubClass = 0x02;

    // attach hands the usage pages of the HID interfaces to responderFor, which picks who answers
    // by these same constants.
    UsbInterfaceSpec command;
    command.number = 3;
    command.hidUsagePages = {EmulatedBar::CommandPage};
    UsbInterfaceSpec auxiliary;
    auxiliary.number = 4;
    auxiliary.hidUsagePages = {EmulatedBar::AuxiliaryPage};
    // The settings travel in 1024-byte reports: 0x30 to the bar, 0x31 back.
    UsbInterfaceSpec settings;
    settings.number = 5;
    settings.hidCollections = {HidCollection{EmulatedBar::SettingsPage, 0x0001, {0x30, 0x31}, {}, 1024}};

    spec.interfaces = {audioControl, audioStreaming, command, auxiliary, settings};
    return spec;
}

EmulatedBar::EmulatedBar(Machine& machine, const QString& schemaVersion, const UsbDeviceSpec& spec)
    : m_machine(machine)
    , m_spec(spec)
    , m_settings(std::make_shared<BarSettings>(schemaVersion))
{
    // Called on the writer's thread: the bar leaves from the bus's timer thread.
    m_commands->setOnDfu([this] { m_life.later(0, [this] { enterDfuMode(); }); });
    // Comes last, so that a DFU command written as soon as the bar is on the bus finds its handler
    // set.
    attach();
}

EmulatedBar::~EmulatedBar()
{
    // Waiting steps capture `this`, so they must end before the members are destroyed.
    m_life.end();
}

// A negative delay leaves the hidraw nodes to the plug itself, unless the spec asks for late ones;
// 0 or more adds them that many milliseconds later.
void EmulatedBar::attach(int hidrawDelayMs)
{
    UsbDeviceSpec spec;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        spec = m_spec;
    }
    // A device described with a late HID driver keeps it; the test adds the nodes then.
    spec.lateHidrawNodes = spec.lateHidrawNodes || hidrawDelayMs >= 0;
    const PluggedDevice device = m_machine.plug(spec);
    for (const std::shared_ptr<HidInterface>& iface : device.hid)
        iface->setResponder(responderFor(iface->spec().usagePages));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_device = device;
        m_attached = true;
    }
    if (hidrawDelayMs >= 0)
        m_life.later(hidrawDelayMs, [this, device] {
            // Within the delay the bar may have left, or left and come back as another attachment
            // with nodes of its own.
            if (isCurrent(device))
                m_machine.addHidrawNodes(device);
        });
}

// A driver binds only to the attachment it was loaded for.
bool EmulatedBar::isCurrent(const PluggedDevice& device) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attached && sameAttachment(device, m_device);
}

// The attachment is taken under the lock and unplugged after it. With nothing taken the call does
// nothing.
void EmulatedBar::leave()
{
    std::optional<PluggedDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        device = takeAttachment(m_attached, m_device);
    }
    if (device)
        m_machine.unplug(*device);
}

void EmulatedBar::unplug()
{
    // A step running on the bus's timer thread (the bootloader's arrival) completes first; none runs after.
    m_life.end();
    std::optional<PluggedDevice> bootloader;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bootloader = takeAttachment(m_bootloaderAttached, m_bootloader);
    }
    if (bootloader)
        m_machine.unplug(*bootloader);
    // Either form of the bar may be on the bus, so both are tried.
    leave();
}

// Does nothing while the bar or its bootloader is attached. An empty `devpath` brings the bar back
// on its last port, and clearing m_dfuEntered lets it take a DFU command again.
void EmulatedBar::arrive(const QString& devpath, int hidrawDelayMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_attached || m_bootloaderAttached)
            return;
        if (!devpath.isEmpty())
            m_spec.devpath = devpath;
        m_dfuEntered = false;
    }
    attach(hidrawDelayMs);
}

void EmulatedBar::enterDfuMode()
{
    int leaveMs = 0;
    int entryMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A repeated command is ignored until the bar has returned, as m_dfuEntered stays set for
        // the whole round.
        if (m_dfu.ignoresCommand || m_dfuEntered || !m_attached)
            return;
        m_dfuEntered = true;
        // A release that came before the command lets this entry through.
        m_bootloaderHeld = m_dfu.entryHeld && !std::exchange(m_bootloaderReleased, false);
        // The delays are copied now, so a later setDfuBehaviour does not change the entry under
        // way.
        leaveMs = m_dfu.leaveDelayMs;
        entryMs = m_dfu.entryDelayMs;
        m_entryDelayMs = entryMs;
        // With a held leave the bar stays attached and m_leaveDue hands the rest to releaseLeave.
        // If the release came first, it is used up here and the bar leaves as usual.
        if (m_dfu.leaveHeld && !std::exchange(m_leaveReleased, false)) {
            m_leaveDue = true;
            return;
        }
    }
    leaveForBootloader(leaveMs, entryMs);
}

// Works on either side of the command: with no leave due the release is kept for the next one,
// otherwise the bar leaves at once, without the leave delay.
void EmulatedBar::releaseLeave()
{
    int entryMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!std::exchange(m_leaveDue, false)) {
            m_leaveReleased = true;
            return;
        }
        // Unplugged meanwhile: the entry went with it.
        if (!m_attached)
            return;
        entryMs = m_entryDelayMs;
    }
    leaveForBootloader(0, entryMs);
}

void EmulatedBar::leaveForBootloader(int leaveMs, int entryMs)
{
    m_life.later(leaveMs, [this, entryMs] {
        PluggedDevice device;
        bool held = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            device = m_device;
            m_attached = false;
            // Read under the same lock that marks the bar as gone, so a release either comes
            // before and clears the hold, or comes after and finds the bootloader due. In both
            // cases it is attached once.
            held = m_bootloaderHeld;
            m_bootloaderDue = held;
        }
        // Its camera part loses its power first.
        {
            std::lock_guard<std::mutex> lock(m_cameraPartMutex);
            if (m_cameraPart)
                m_cameraPart->leave();
        }
        m_machine.unplug(device);
        if (!held)
            m_life.later(entryMs, [this] { attachBootloader(); });
    });
}

// Three cases: a bootloader already due is attached now; a hold on a bar that has not left yet is
// lifted, and the leaving step attaches the bootloader after its delay; with neither, the release
// is remembered.
void EmulatedBar::releaseBootloader()
{
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        due = std::exchange(m_bootloaderDue, false);
        // No entry waits yet: the release holds for the next one.
        if (!due && !m_bootloaderHeld)
            m_bootloaderReleased = true;
        m_bootloaderHeld = false;
    }
    if (due)
        m_life.later(0, [this] { attachBootloader(); });
}

void EmulatedBar::attachBootloader()
{
    const UsbDeviceSpec spec = bootloaderSpec();
    {
        // Downloads logged before the bootloader came never reached it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logRead = m_dfu.downloadsLog.isEmpty() ? 0 : QFileInfo(m_dfu.downloadsLog).size();
        // Covers the gap until m_bootloader is recorded: a reset in that time has no device to
        // unplug yet, so resetBootloader notes it in m_resetWhenAttached and it is carried out
        // below.
        m_bootloaderAttaching = true;
    }
    // The host sees the bootloader as soon as it is plugged, and may reset it at once.
    const PluggedDevice bootloader = m_machine.plug(spec);
    bool reset = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bootloader = bootloader;
        m_bootloaderAttached = true;
        m_bootloaderAttaching = false;
        reset = std::exchange(m_resetWhenAttached, false);
    }
    if (reset)
        resetFromBootloader();
    else
        watchDownloads();
}

// Polls the downloads log while the bootloader is on the bus.
void EmulatedBar::watchDownloads()
{
    QString log;
    qint64 from = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ends the chain of polls once another path has taken the bootloader off the bus.
        if (!m_bootloaderAttached)
            return;
        log = m_dfu.downloadsLog;
        from = m_logRead;
    }
    bool reset = false;
    QFile file(log);
    // A log that is unnamed, missing or not grown is no error; the next poll looks again.
    if (!log.isEmpty() && file.open(QIODevice::ReadOnly) && file.size() > from && file.seek(from)) {
        const QByteArray added = file.readAll();
        // Takes whole lines only, as the writer may be in the middle of one. With 5 new bytes
        // "-R", newline, "-p" read from 100, `complete` is 3 and the next poll starts at 103.
        // Without a newline lastIndexOf gives -1, so `complete` is 0 and nothing is taken.
        const qsizetype complete = added.lastIndexOf('\n') + 1;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logRead = from + complete;
        for (const QByteArray& line : added.left(complete).split('\n')) {
            // The split leaves an empty piece behind the last newline.
            if (line.isEmpty())
                continue;
            // A line holds the arguments of one call, separated by NUL. One NUL at the end is cut
            // off first, or the split would add an empty argument.
            QStringList arguments;
            for (const QByteArray& argument : line.chopped(line.endsWith('\0') ? 1 : 0).split('\0'))
                arguments.append(QString::fromUtf8(argument));
            // A line without "-p" counts as meant for this bar. A "-p" at the very end has an
            // empty value, which matches no port, so that line is skipped.
            const qsizetype portAt = arguments.indexOf(QStringLiteral("-p"));
            if (portAt >= 0 && arguments.value(portAt + 1) != portName(m_spec))
                continue; // written to another device
            m_downloads.append(arguments);
            reset = reset || arguments.contains(QStringLiteral("-R"));
        }
        // Decided after the loop, so the lines behind a "-R" are still recorded. A bar that stays
        // in DFU mode records the downloads and keeps polling.
        reset = reset && !m_dfu.staysInDfuMode;
    }
    if (reset)
        resetFromBootloader();
    else
        m_life.later(2, [this] { watchDownloads(); });
}

void EmulatedBar::resetBootloader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dfu.staysInDfuMode)
            return;
        // The bootloader is plugged but not yet recorded; attachBootloader does the reset as soon
        // as it is.
        if (m_bootloaderAttaching) {
            m_resetWhenAttached = true;
            return;
        }
        if (!m_bootloaderAttached)
            return;
    }
    resetFromBootloader();
}

void EmulatedBar::resetFromBootloader()
{
    PluggedDevice bootloader;
    bool comesBack = false;
    int returnMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The log poll and resetBootloader can both get here for one bootloader. The first clears
        // the flag under the lock, so the second neither unplugs again nor schedules another
        // return.
        if (!m_bootloaderAttached)
            return; // it left already
        bootloader = m_bootloader;
        m_bootloaderAttached = false;
        comesBack = m_dfu.comesBack;
        returnMs = m_dfu.returnDelayMs;
    }
    m_machine.unplug(bootloader);
    if (!comesBack)
        return;
    m_life.later(returnMs, [this] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read at the time of the return, not of the reset. The new port stays in m_spec, so
            // later rounds start from it.
            if (!m_dfu.returnDevpath.isEmpty())
                m_spec.devpath = m_dfu.returnDevpath;
        }
        attach();
        {
            // Counted after attach, so a caller that sees the count rise finds the bar on the bus.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dfuEntered = false;
            ++m_returns;
        }
        m_life.later(kCameraPartDelayMs, [this] {
            int hidrawMs = -1;
            int videoMs = -1;
            {
                // The delays are copied and m_mutex let go before the camera's mutex is taken,
                // which rules out a deadlock over lock order.
                std::lock_guard<std::mutex> lock(m_mutex);
                hidrawMs = m_dfu.cameraHidrawDelayMs;
                videoMs = m_dfu.cameraVideoDelayMs;
            }
            std::lock_guard<std::mutex> lock(m_cameraPartMutex);
            if (m_cameraPart)
                m_cameraPart->arrive({}, hidrawMs, videoMs);
        });
    });
}

// Locks m_mutex, so it must not be called with it held. The bootloader takes over the bar's bus
// and port, which is why watchDownloads can match "-p" against m_spec.
UsbDeviceSpec EmulatedBar::bootloaderSpec() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UsbDeviceSpec spec = dfuModeSpec(m_dfu.vendorId, m_dfu.productId, m_spec.devpath);
    spec.bus = m_spec.bus;
    spec.manufacturer = m_spec.manufacturer;
    spec.speed = m_spec.speed;
    return spec;
}

Responder EmulatedBar::responderFor(const QList<ushort>& usagePages)
{
    // Shared pointers: the bus may still call a responder while a test ends.
    const std::shared_ptr<BarCommands> commands = m_commands;
    const std::shared_ptr<BarSettings> settings = m_settings;
    return [usagePages, commands, settings](const QByteArray& written) {
        // The pages are tested one by one, not as alternatives: an interface with several of them
        // collects the replies in this order, and one with none of them stays silent.
        QList<Report> replies;
        if (usagePages.contains(CommandPage))
            replies += commands->respondCommand(written);
        if (usagePages.contains(AuxiliaryPage))
            replies += commands->respondAuxiliary(written);
        if (usagePages.contains(SettingsPage))
            replies += settings->handle(written);
        return replies;
    };
}

PluggedDevice EmulatedBar::plugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device;
}

std::shared_ptr<HidInterface> EmulatedBar::interfaceFor(ushort usagePage) const
{
    return plugged().interfaceOnPage(usagePage);
}

QList<QJsonObject> EmulatedBar::hidRecords() const
{
    const PluggedDevice device = plugged();
    QList<QJsonObject> records;
    // The records are numbered from 1: the size is read before the append, so the first gets 0 +
    // 1.
    for (const std::shared_ptr<HidInterface>& iface : device.hid)
        records.append(device.interfaceRecord(iface->path(), static_cast<int>(records.size()) + 1));
    return records;
}

// The pointer is not owned: the camera must stay alive until another one, or null, is set here.
void EmulatedBar::setCameraPart(EmulatedCamera* camera)
{
    std::lock_guard<std::mutex> lock(m_cameraPartMutex);
    m_cameraPart = camera;
}

// Needs the camera part to be set first; without one the call has no effect.
void EmulatedBar::setCameraPartHangsAfterRestart(bool hangs)
{
    std::lock_guard<std::mutex> lock(m_cameraPartMutex);
    if (!m_cameraPart)
        return;
    // The handler captures the camera, not the bar, so it runs without m_cameraPartMutex.
    EmulatedCamera* camera = m_cameraPart;
    // Called on the bus's timer thread by the camera's own restart: it leaves, and nothing of it arrives again.
    camera->setRestartHandler(hangs ? std::function<void()>([camera] { camera->leave(); }) : std::function<void()>());
}

EmulatedCamera* EmulatedBar::cameraPart() const
{
    std::lock_guard<std::mutex> lock(m_cameraPartMutex);
    return m_cameraPart;
}

// Replaces the behaviour as a whole. Switches read in later steps, such as comesBack at the reset,
// take effect even in a round already begun.
void EmulatedBar::setDfuBehaviour(const DfuBehaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dfu = behaviour;
}

// Worked out from the spec, so it can be asked for before the bootloader is on the bus.
QString EmulatedBar::dfuDeviceFolder() const
{
    return m_machine.sysfs().deviceFolder(bootloaderSpec());
}

QString EmulatedBar::dfuDeviceFolder(const QString& devpath) const
{
    UsbDeviceSpec spec = bootloaderSpec();
    spec.devpath = devpath;
    return m_machine.sysfs().deviceFolder(spec);
}

QString EmulatedBar::port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return portName(m_spec);
}

// True from the moment the command is accepted, so also while the bar still waits to leave, and
// until it is back.
bool EmulatedBar::inDfuMode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dfuEntered;
}

bool EmulatedBar::isAttached() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attached;
}

bool EmulatedBar::bootloaderAttached() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bootloaderAttached;
}

int EmulatedBar::returnCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_returns;
}

// Holds the calls without "-p" too, in log order and over all rounds, as nothing clears the list.
QList<QStringList> EmulatedBar::downloads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloads;
}

} // namespace emu
