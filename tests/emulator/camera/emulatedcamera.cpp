/*
 * Ties a camera's command protocol and firmware upload to a USB device on the emulated machine,
 * and takes that device off the bus and puts it back. attach() plugs the device in and routes
 * writes on its HID interfaces to the protocol or the upload; detach() undoes this. A restart is a
 * detach and a later attach, both run as delayed tasks. m_mutex guards the attachment and the
 * restart settings, and is released before the machine, a handler or another method that locks it
 * is called.
 */
#include "emulatedcamera.h"

#include <QRegularExpression>

#include <QtEndian>

#include <utility>

namespace emu {

namespace {

constexpr ushort kCommandPage = 0xFF00;
// Firmware data reports travel on this page too, so attach() looks up the upload's interface with
// it.
constexpr ushort kThumbnailPage = 0xFF01;

// A little-endian field of `length` bytes.
QByteArray field(qint32 value, int length)
{
    // All four bytes are written, then the low-order ones kept, so a negative value stays in two's
    // complement: -64 with length 2 gives C0 FF. A length above 4 still gives four bytes.
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes.left(length);
}

UvcControlStore::Control control(int length, qint32 cur, qint32 min, qint32 max, qint32 res, qint32 def)
{
    // The fields are filled by position: current, minimum, maximum, resolution, default.
    return {field(cur, length), field(min, length), field(max, length), field(res, length), field(def, length)};
}

// Pan and tilt: two signed 32-bit values in one 8-byte control.
UvcControlStore::Control panTilt(qint32 cur, qint32 min, qint32 max, qint32 res, qint32 def)
{
    // Both axes get the same value: -36000 becomes 60 73 FF FF twice.
    const auto pair = [](qint32 value) { return field(value, 4) + field(value, 4); };
    return {pair(cur), pair(min), pair(max), pair(res), pair(def)};
}

} // namespace

// The callbacks are set before attach(), so they are in place when the first request can arrive.
EmulatedCamera::EmulatedCamera(Machine& machine, const UsbDeviceSpec& spec)
    : m_machine(machine)
    , m_spec(spec)
{
    m_commands.setOnRestart([this] { restartOnRequest(); });
    m_commands.setUpgradeHandler([this](quint8 code, const QByteArray& payload) { return m_upload.request(code, payload); });
    // Upload tasks run through m_life, so those still waiting when the destructor ends it do
    // nothing.
    m_upload.setScheduler([this](int delayMs, std::function<void()> task) { m_life.later(delayMs, std::move(task)); });
    // Installed, it restarts with the version its new image names.
    m_upload.setOnRestart([this] {
        // The version is taken even when restarts on request are off, since only
        // restartOnRequest() looks at that switch.
        takeInstalledVersion();
        restartOnRequest();
    });
    // No attach is scheduled here, so the camera stays away until arrive() is called.
    m_upload.setOnUnplug([this] { detach(); });
    attach();
}

// An image names its version as its first "<digits>.<digits>[.<digits>]" within its first 4 KiB ("camera image 4.2
// ..." is 4.2); one that names none leaves the version as it was.
void EmulatedCamera::takeInstalledVersion()
{
    static const QRegularExpression named(QStringLiteral("(\\d+\\.\\d+(?:\\.\\d+)?)"));
    // Latin-1 turns each byte into one character, so binary data around the version cannot upset
    // the decoding. A version that crosses the 4096-byte limit is seen only up to it.
    const QRegularExpressionMatch match = named.match(QString::fromLatin1(m_upload.image().left(4096)));
    if (!match.hasMatch())
        return;
    CameraCommands::State state = m_commands.state();
    state.fwVersion = match.captured(1).toLatin1();
    state.legacyFwVersion = state.fwVersion;
    state.minorFwVersion = state.fwVersion + ".0";
    m_commands.setState(state);
}

void EmulatedCamera::restartOnRequest()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_restartsOnRequest)
        return;
    // The handler is copied and then called unlocked: restart() takes m_mutex itself, and so does
    // anything a handler calls on this camera that locks it.
    const std::function<void()> handler = m_restartHandler;
    lock.unlock();
    if (handler)
        handler();
    else
        restart();
}

void EmulatedCamera::setRestartHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartHandler = std::move(handler);
}

// A driver binds only to the attachment it was loaded for.
bool EmulatedCamera::isCurrent(const PluggedDevice& device) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The delayed node tasks ask this first, so a task left over from an attachment that has ended
    // adds no nodes.
    return m_attached && sameAttachment(device, m_device);
}

void EmulatedCamera::leave()
{
    detach();
}

void EmulatedCamera::arrive(const QString& devpath, int hidrawDelayMs, int videoDelayMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A camera still on the bus ignores the whole call, the new port included.
        if (m_attached)
            return;
        if (!devpath.isEmpty())
            m_spec.devpath = devpath;
    }
    attach(hidrawDelayMs, videoDelayMs);
}

EmulatedCamera::~EmulatedCamera()
{
    // Ending m_life first waits for a task that is running and stops later ones, so no pending
    // restart can attach again after the detach below. The wait is on a lock held while a task
    // runs, so the camera must not be destroyed from one of its own tasks.
    m_life.end();
    detach();
}

void EmulatedCamera::attach(int hidrawDelayMs, int videoDelayMs)
{
    // A copy, so the late-node flags set below count for this attachment only and m_spec keeps its
    // own.
    UsbDeviceSpec spec;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        spec = m_spec;
    }
    // A device described with late drivers keeps them; the test adds the nodes then.
    spec.lateHidrawNodes = spec.lateHidrawNodes || hidrawDelayMs >= 0;
    spec.lateVideoNodes = spec.lateVideoNodes || videoDelayMs >= 0;
    const PluggedDevice device = m_machine.plug(spec);
    const std::shared_ptr<HidInterface> command = device.interfaceOnPage(kCommandPage);
    const std::shared_ptr<HidInterface> data = device.interfaceOnPage(kThumbnailPage);
    // Two missing interfaces also compare equal, hence the second test; they fall to the other
    // branch, which checks each pointer.
    if (command == data && command) {
        // One node for both: data reports and commands on one stream.
        command->setResponder([this](const QByteArray& written) {
            // On a shared node the first two bytes decide: BB 00 is a data report, anything else
            // goes to the command protocol.
            return written.startsWith(QByteArray::fromHex("bb00")) ? m_upload.data(written) : m_commands.respond(written);
        });
    } else {
        if (command)
            command->setResponder(m_commands.responder());
        if (data)
            data->setResponder([this](const QByteArray& written) { return m_upload.data(written); });
    }
    if (data)
        data->setWriteRefusal([this](const QByteArray& report) { return m_upload.refusesWrite(report); });
    m_commands.setThumbnailInterface(data);
    m_upload.setCommandInterface(command);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_device = device;
        m_attached = true;
        ++m_attachments;
    }
    // A delay of 0 still schedules a task; only a negative one leaves the nodes to plug(). The
    // task keeps its own copy of the device to compare with the current attachment.
    if (hidrawDelayMs >= 0)
        m_life.later(hidrawDelayMs, [this, device] {
            if (isCurrent(device))
                m_machine.addHidrawNodes(device);
        });
    if (videoDelayMs >= 0)
        m_life.later(videoDelayMs, [this, device] {
            if (isCurrent(device))
                m_machine.addVideoNodes(device);
        });
}

void EmulatedCamera::detach()
{
    std::optional<PluggedDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        device = takeAttachment(m_attached, m_device);
    }
    // With no attachment to give up, the call ends here, so leave(), an unplug and the destructor
    // may follow one another.
    if (!device)
        return;
    // Both parts let go of their interfaces before the machine unplugs the device.
    m_commands.setThumbnailInterface(nullptr);
    m_upload.setCommandInterface(nullptr);
    m_machine.unplug(*device);
    // The fence's measurement mode is a mode of the running firmware: a restart, or the power gone, ends it. What the
    // camera stores (its fence, its settings) stays.
    m_commands.modify([](CameraCommands::State& state) { state.measurementMode = 0; });
}

void EmulatedCamera::restart()
{
    int detachMs = 0;
    int attachMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The delays are read when the restart is asked for; changing them later does not affect
        // one already pending.
        detachMs = m_detachDelayMs;
        attachMs = m_attachDelayMs;
    }
    m_life.later(detachMs, [this, attachMs] {
        detach();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_returnsAs) {
                const QString devpath = m_spec.devpath;
                // The exchange uses the replacement up, but m_spec keeps it for later restarts as
                // well. The port is saved around it, because the new description brings its own.
                m_spec = *std::exchange(m_returnsAs, std::nullopt);
                m_spec.devpath = devpath;
            }
            // This comes after the replacement so that a requested port wins: leaving port "2"
            // with "4" requested, the camera returns at "4", otherwise at "2".
            if (!m_returnsAt.isEmpty())
                m_spec.devpath = std::exchange(m_returnsAt, QString());
        }
        // Scheduled only after the detach, so the second delay counts from then: with the
        // defaults, 5 ms to the detach and 20 ms more to the attach.
        m_life.later(attachMs, [this] { attach(); });
    });
}

void EmulatedCamera::setReturnsAs(const UsbDeviceSpec& spec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_returnsAs = spec;
}

void EmulatedCamera::setReturnsAt(const QString& devpath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_returnsAt = devpath;
}

void EmulatedCamera::setRestartDelays(int detachMs, int attachMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detachDelayMs = detachMs;
    m_attachDelayMs = attachMs;
}

void EmulatedCamera::setRestartsOnRequest(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartsOnRequest = on;
}

bool EmulatedCamera::isAttached() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attached;
}

int EmulatedCamera::restartCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The constructor's attach is not a restart: after it and one restart m_attachments is 2, and
    // this gives 1. A return through arrive() counts too.
    return m_attachments - 1;
}

PluggedDevice EmulatedCamera::device() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device;
}

std::shared_ptr<HidInterface> EmulatedCamera::commandInterface() const
{
    return device().interfaceOnPage(kCommandPage);
}

std::shared_ptr<HidInterface> EmulatedCamera::thumbnailInterface() const
{
    return device().interfaceOnPage(kThumbnailPage);
}

QString EmulatedCamera::deviceId() const
{
    return device().deviceId();
}

QJsonObject EmulatedCamera::record(const QString& path, int entry) const
{
    int attachments = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        attachments = m_attachments;
    }
    // The number changes with each attachment: on the second, the video record gets 200 and the
    // HID records 201 and 202.
    return device().interfaceRecord(path, attachments * 100 + entry);
}

QJsonObject EmulatedCamera::hidRecord(int index) const
{
    const PluggedDevice plugged = device();
    // The index must be within the device's HID list. Adding 1 keeps entry 0 for the video record.
    return record(plugged.hid.at(index)->path(), index + 1);
}

QJsonObject EmulatedCamera::uvcRecord() const
{
    return record(device().uvcPath, 0);
}

void EmulatedCamera::installImageControls(UvcControlStore& store, int terminalId, int processingUnitId)
{
    // Selectors and lengths of the USB Video Class camera terminal and processing unit.
    store.setControl(terminalId, 0x0B, control(2, 100, 100, 400, 1, 100));            // zoom absolute
    // A step of 3600 from -36000 to 36000 gives 21 positions on each axis.
    store.setControl(terminalId, 0x0D, panTilt(0, -36000, 36000, 3600, 0));           // pan/tilt absolute
    store.setControl(processingUnitId, 0x01, control(2, 1, 0, 2, 1, 1));              // backlight compensation
    store.setControl(processingUnitId, 0x02, control(2, 0, -64, 64, 1, 0));           // brightness
    store.setControl(processingUnitId, 0x03, control(2, 32, 0, 95, 1, 32));           // contrast
    store.setControl(processingUnitId, 0x05, control(1, 1, 0, 2, 1, 1));              // power line frequency
    store.setControl(processingUnitId, 0x06, control(2, 0, -40, 40, 1, 0));           // hue
    store.setControl(processingUnitId, 0x07, control(2, 64, 0, 100, 1, 64));          // saturation
    store.setControl(processingUnitId, 0x08, control(2, 3, 0, 7, 1, 3));              // sharpness
    store.setControl(processingUnitId, 0x09, control(2, 100, 100, 300, 1, 100));     // gamma
    store.setControl(processingUnitId, 0x0A, control(2, 4600, 2800, 6500, 10, 4600)); // white balance temperature
    store.setControl(processingUnitId, 0x0B, control(1, 1, 0, 1, 1, 1));              // white balance temperature, auto
}

} // namespace emu
