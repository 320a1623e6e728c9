/*
 * Drives a camera over two routes: HID command frames, written and answered under one mutex, and
 * UVC image settings, which are delegated to m_uvc. The methods with a trailing underscore block
 * on the device and return plain results; the queueing methods run such calls as pool jobs, which
 * return a Publication that updates the cached member and emits its signal. Simple values are
 * described by rows of the camvalue table, while values that need several steps have getters and
 * setters of their own. Some setters build on state cached by earlier reads, such as the
 * orientation switches and the UC profile.
 */
#include "camera/cameradevice.h"

#include "norvamd/camerafencing.h"
#include "norvamd/productrules.h"
#include "qtutils.h"

#include <QDebug>
#include <QStringList>

#include <climits>
#include <utility>

using namespace camcmd;

namespace {

constexpr uint8_t kAgingComplete = 0x01;
constexpr uint8_t kStatusAccepted = 0;
constexpr int kUcProfileZoom = 3;
constexpr int kUcProfileTeams = 2;
// Profiles above this number, and negative ones, are never reported as needing a restart.
constexpr int kLastUcProfile = 3;

QString hexText(qint32 value)
{
    return QStringLiteral("0x") + utils::hexNumber(value, 2);
}

QByteArray oneByte(quint8 value)
{
    return QByteArray(1, static_cast<char>(value));
}

} // namespace

// m_uvc receives a function instead of an interface, so the UVC interface is looked up when m_uvc
// needs it and not fixed at construction.
CameraDevice::CameraDevice(const QString& id, usb::hid::Controller* hidController,
                           usb::uvc::Controller* uvcController, QObject* parent, const Timing& timing)
    : CompositeDevice(id, hidController, uvcController, parent)
    , m_timing(timing)
    , m_uvc(uvcController, [this] { return getUvcInterface(); })
    , m_thumbnails(*this, m_timing.reader)
    , m_upgrade(*this)
{
    m_usageTypePages = {
        {usb::hid::Command, {0xFF00}},
        {usb::hid::Auxiliary, {0xFF01}},
        {usb::hid::FirmwareData, {0xFF01, 0xFF00}},
    };
    setPoolWaitTimeout(m_timing.poolWaitMs);
    // The usage pages and the pool timeout are set before the reader starts, because it works on
    // this object.
    m_thumbnails.start();
    m_cameraFencing = new CameraFencing(this, this, m_timing.fencing);
}

CameraDevice::~CameraDevice()
{
    qCDebug(cameraLifecycle) << "CameraDevice destructor started for ID:" << id();
    // No job of the work pools runs camera code once this returns.
    beginDestruction();
    // Released only after beginDestruction, when no pool job can still be using the reader.
    m_thumbnails.release();
    qCDebug(cameraLifecycle) << "CameraDevice destructor completed for ID:" << id();
}

void CameraDevice::stopOwnWork()
{
    if (m_cameraFencing) {
        qCDebug(cameraLifecycle) << "Stopping camera fencing at" << m_cameraFencing;
        // Signals are blocked before polling stops, so nothing emitted while stopping reaches a
        // listener. The disconnect then drops every connection made to the fencing's signals.
        m_cameraFencing->blockSignals(true);
        m_cameraFencing->stopFacePolling();
        QObject::disconnect(m_cameraFencing, nullptr, nullptr, nullptr);
    }
    m_thumbnails.stop();
}

CameraFencing* CameraDevice::getCameraFencing() const
{
    return m_cameraFencing;
}

ThumbnailReader* CameraDevice::getThumbnailReader() const
{
    return m_thumbnails.reader();
}

// ---- Command frame -----------------------------------------------------------

bool CameraDevice::writeCommand(usb::hid::HIDDevice& device, const std::vector<uint8_t>& command,
                                const uint8_t* payload, int length)
{
    const Bytes report = frameRequest(command, payload, length);
    return hidWrite(device, report.data(), report.size());
}

void CameraDevice::processReadData(QByteArray& data)
{
    data = replyPayload(data);
}

bool CameraDevice::send(const std::vector<uint8_t>& command, const QByteArray& payload)
{
    // True means only that the report was written: no reply is awaited, so the lock covers just
    // the write.
    const std::lock_guard<std::mutex> hold(m_commandMutex);
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
    return writeCommand(device, command, reinterpret_cast<const uint8_t*>(payload.constData()),
                        static_cast<int>(payload.size()));
}

std::optional<QByteArray> CameraDevice::exchange(const std::vector<uint8_t>& command,
                                                 const std::vector<uint8_t>& ack, int timeoutMs,
                                                 const QString& label, const QByteArray& payload)
{
    // Held from the write to the end of the wait, so another thread's command cannot slip in
    // between and mix its reply with this one. The mutex is not recursive: code that already holds
    // it must use writeCommand and hidWaitForAck directly, as set_ucProfile_ does. A failed write
    // gives nullopt, while a wait without an answer gives an empty array; callers that need to
    // tell them apart can.
    const std::lock_guard<std::mutex> hold(m_commandMutex);
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
    if (!writeCommand(device, command, reinterpret_cast<const uint8_t*>(payload.constData()),
                      static_cast<int>(payload.size())))
        return std::nullopt;
    return hidWaitForAck(device, ack, timeoutMs, label);
}

// ---- Values --------------------------------------------------------------------

int CameraDevice::waitMs(camvalue::Wait wait) const
{
    return wait == camvalue::Wait::SlowAck ? m_timing.slowAckTimeoutMs : m_timing.ackTimeoutMs;
}

qint32 CameraDevice::readValue(CameraValue value)
{
    // A row either names a member function, called on this camera, or holds a Query for the
    // generic path. A further kind of read would need its own branch before std::get, which throws
    // on a mismatch.
    const camvalue::Read& read = camvalue::row(value).read;
    if (const camvalue::Getter* byHand = std::get_if<camvalue::Getter>(&read))
        return (this->*(*byHand))();
    Q_ASSERT(std::holds_alternative<camvalue::Query>(read));
    return query(std::get<camvalue::Query>(read));
}

bool CameraDevice::writeValue(CameraValue value, qint32 requested)
{
    // Mirrors readValue: a setter of its own takes the requested value unchanged, and a Command
    // row goes through command and writeByte.
    const camvalue::Write& write = camvalue::row(value).write;
    if (const camvalue::Setter* byHand = std::get_if<camvalue::Setter>(&write))
        return (this->*(*byHand))(requested);
    Q_ASSERT(std::holds_alternative<camvalue::Command>(write));
    return command(std::get<camvalue::Command>(write), requested);
}

qint32 CameraDevice::query(const camvalue::Query& query)
{
    qCDebug(campoll) << query.text;
    const std::optional<QByteArray> payload =
        exchange(*query.request, *query.ack, waitMs(query.wait), QLatin1String(query.label));
    // A failed write and an empty reply give the same failure value, chosen by the row; only the
    // empty reply logs the row's "no reply" text.
    if (!payload)
        return query.failure;
    if (payload->isEmpty()) {
        if (query.noReplySignature)
            qCDebug(query.noReplyCategory) << query.noReplySignature << query.noReply;
        else
            qCDebug(query.noReplyCategory) << query.noReply;
        return query.failure;
    }
    // The row decides how the byte is read: 0xFF is -1 as a signed byte and 255 as an unsigned
    // one.
    return query.byte == camvalue::Byte::Signed ? signedByte(*payload) : unsignedByte(*payload);
}

bool CameraDevice::command(const camvalue::Command& command, qint32 requested)
{
    const bool on = requested != 0;
    // A Switch payload turns any non-zero request into 1, while the other payloads keep the low
    // eight bits. A request of 256 is thus sent as 1 for a switch and as 0 otherwise.
    const quint8 byte = command.payload == camvalue::Payload::Switch ? quint8(on) : static_cast<quint8>(requested);
    return writeByte(command, byte, requested);
}

bool CameraDevice::writeByte(const camvalue::Command& command, quint8 byte, qint32 requested)
{
    qCDebug(command.category) << command.text << requested;
    // A command without an ack is one after which the camera restarts: a successful write is all
    // that can be confirmed, and the restart is announced at once.
    if (!command.ack) {
        if (!send(*command.request, oneByte(byte)))
            return false;
        emit deviceWillRestart(true);
        return true;
    }
    const std::optional<QByteArray> payload =
        exchange(*command.request, *command.ack, waitMs(command.wait), {}, oneByte(byte));
    // Any non-empty reply counts as success; its content is not examined.
    return payload && !payload->isEmpty();
}

// ---- Jobs ------------------------------------------------------------------------

void CameraDevice::queueCommandJob(std::function<Publication()> work)
{
    queueJob(Pool::Hid, std::move(work));
}

// ---- The fencing's command channel -------------------------------------------------

static_assert(kMaxReplyPayload == fence::kMaxAnswerPayload, "the fencing reads the camera's answers");

QString CameraDevice::channelDeviceId() const
{
    return id();
}

QString CameraDevice::channelFirmwareVersion()
{
    // Costs up to two exchanges with the camera and blocks meanwhile, unlike the other two channel
    // queries here.
    return getFirmwareVersion();
}

bool CameraDevice::channelAlive() const
{
    return isAlive();
}

void CameraDevice::queueGuardedCommandJob(std::function<Publication(bool cameraUsable)> work)
{
    queueCommandJob([this, work = std::move(work)] {
        // The guard lives until the work has returned, so the camera stays guarded during it, but
        // the returned publication runs without it. The work is called even when the guard is
        // invalid, with false, and has to decide itself what to publish then.
        const DeviceAccessGuard guard(this);
        return work(guard.isValid());
    });
}

CompositeDevice::Publication CameraDevice::publication(CameraValue value, int published)
{
    const camvalue::Row& row = camvalue::row(value);
    // Nothing changes until the returned function is called. It then stores the value before
    // emitting, so a slot that looks at the cached member already finds the new one.
    return [this, member = row.member, changed = row.changed, published] {
        this->*member = published;
        emit (this->*changed)(published);
    };
}

void CameraDevice::queueRead(CameraValue value)
{
    // A failed read is published too, with whatever failure value readValue returned.
    queueJob(Pool::Hid, [this, value] { return publication(value, readValue(value)); });
}

void CameraDevice::queueWrite(CameraValue value, qint32 requested)
{
    queueJob(Pool::Hid, [this, value, requested]() -> Publication {
        // A refused write yields an empty publication, so the cached member keeps its value and no
        // signal is emitted. After a successful one the requested value is published without
        // reading it back.
        if (!writeValue(value, requested))
            return {};
        return publication(value, requested);
    });
}

// ---- ePTZ mode ---------------------------------------------------------------

std::optional<qint32> CameraDevice::get_ePtzMode_()
{
    qCDebug(campoll) << "Getting ePtz mode";
    const std::optional<QByteArray> payload =
        exchange(GET_AUTOFRAMING, GET_AUTOFRAMING_ACK, m_timing.ackTimeoutMs, QStringLiteral("GET_AUTOFRAMING"));
    // No value means "could not be read", which differs from mode 0; set_ePtzTiling_ depends on
    // that difference.
    if (!payload || payload->isEmpty())
        return std::nullopt;
    const qint32 mode = signedByte(*payload);
    qCDebug(cameraEPtz) << "Raw EPTZ mode from camera:" << mode << "(" << hexText(mode) << ")";
    return mode;
}

bool CameraDevice::set_ePtzMode_(const qint32& mode)
{
    qCDebug(cameraEPtz) << "Setting ePtz mode:" << mode << "(" << hexText(mode) << ")";
    const std::optional<QByteArray> payload =
        exchange(SET_AUTOFRAMING, SET_AUTOFRAMING_ACK, m_timing.ackTimeoutMs, {}, oneByte(static_cast<quint8>(mode)));
    return payload && !payload->isEmpty();
}

// A mode that could not be read reads as neither autoframing nor tiling.
qint32 CameraDevice::get_ePtzAutoFraming_()
{
    qCDebug(campoll) << "Getting ePtzAutoFraming";
    const qint32 mode = get_ePtzMode_().value_or(0);
    const qint32 autoFraming = autoFramingOf(mode);
    if (mode == kTilingMode)
        qCDebug(cameraTiling) << "Detected tiling mode (0x08), autoframing is disabled";
    else
        qCDebug(cameraAutoframing) << "Mode:" << mode << "(" << hexText(mode) << ")"
                                   << "Autoframing enabled:" << (autoFraming == 1);
    return autoFraming;
}

qint32 CameraDevice::get_ePtzTiling_()
{
    qCDebug(campoll) << "Getting ePtzTiling";
    const qint32 mode = get_ePtzMode_().value_or(0);
    qCDebug(cameraTiling) << "Mode:" << mode << "(" << hexText(mode) << ")"
                          << "Tiling mode enabled:" << (mode == kTilingMode);
    return tilingOf(mode);
}

bool CameraDevice::set_ePtzAutoFraming_(const qint32& value)
{
    qCDebug(cameraAutoframing) << "Setting ePtzAutoFraming:" << value;
    // Read for the log only, so a failed read does not stop the write. The new mode replaces the
    // old one entirely: switching autoframing on or off also ends tiling.
    const qint32 old = get_ePtzMode_().value_or(0);
    const qint32 mode = value != 0 ? 1 : 0;
    qCDebug(cameraAutoframing) << "Changing EPTZ mode from" << old << "(" << hexText(old) << ")"
                               << "to" << mode << "(" << hexText(mode) << ")";
    return set_ePtzMode_(mode);
}

// Switching tiling off needs the current mode: it is written only when the
// camera tiles, and a mode that could not be read fails the switch.
bool CameraDevice::set_ePtzTiling_(const qint32& value)
{
    qCDebug(cameraTiling) << "Setting ePtzTiling:" << value;
    const std::optional<qint32> old = get_ePtzMode_();
    if (value == 0 && !old) {
        qCWarning(cameraTiling) << "Cannot switch tiling off: the ePTZ mode could not be read";
        return false;
    }
    // Without this check, switching tiling off in mode 1 would write mode 0 and so end autoframing
    // as well. The request already holds, hence true.
    if (value == 0 && *old != kTilingMode) {
        qCDebug(cameraTiling) << "Already not in tiling mode";
        return true;
    }
    // Reached without a known mode only when tiling is switched on; the 0 then serves the log
    // alone.
    const qint32 from = old.value_or(0);
    const qint32 mode = value != 0 ? kTilingMode : 0;
    qCDebug(cameraTiling) << "Changing EPTZ mode from" << from << "(" << hexText(from) << ")"
                          << "to" << mode << "(" << hexText(mode) << ")";
    return set_ePtzMode_(mode);
}

// ---- Zoom limits, orientation and presets ---------------------------------------

// A code that could not be read is no code: the cached switches stay as they were.
qint32 CameraDevice::get_ePtzMirroring_()
{
    qCDebug(campoll) << "Getting ePtzMirroring";
    const std::optional<QByteArray> payload =
        exchange(GET_EPTZMIRRORING, GET_EPTZMIRRORING_ACK, m_timing.slowAckTimeoutMs);
    if (!payload || payload->isEmpty())
        return kNoOrientation;
    const qint32 code = signedByte(*payload);
    // The mirroring and rotation setters rebuild the full code from these two switches, so each
    // successful read refreshes both.
    m_isHMirrored = isMirrored(code);
    m_isRotated180 = isRotated(code);
    return code;
}

// The orientation's write: one code for both switches.
bool CameraDevice::setOrientation(bool mirrored, bool rotated, const char* text, qint32 requested)
{
    // A command row made on the spot, so that the write can share writeByte. The byte is passed
    // ready-made, which leaves the row's payload kind without effect, and `requested` appears only
    // in the log.
    const camvalue::Command orientation{&SET_EPTZMIRRORING, &SET_EPTZMIRRORING_ACK, camvalue::Wait::SlowAck,
                                        camvalue::Payload::LowByte, cameraEPtz, text};
    return writeByte(orientation, static_cast<quint8>(orientationCode(mirrored, rotated)), requested);
}

bool CameraDevice::set_ePtzHMirroring_(const qint32& value)
{
    const bool mirrored = value != 0;
    // The camera takes both switches in one code, so the cached rotation is sent along to keep it
    // as it is. With rotation cached as on, switching mirroring on sends the code for both.
    if (!setOrientation(mirrored, m_isRotated180, "Setting ePtzHMirroring:", value))
        return false;
    m_isHMirrored = mirrored;
    return true;
}

bool CameraDevice::set_ePtzRotate180_(const qint32& value)
{
    const bool rotated = value != 0;
    if (!setOrientation(m_isHMirrored, rotated, "Setting ePtzRotate180:", value))
        return false;
    // Updated only after the camera answered; a failed write must not change the value that the
    // next mirroring write sends along.
    m_isRotated180 = rotated;
    return true;
}

// ---- USB standard -------------------------------------------------------------------

// The USB standard comes from the USB speed found when the camera was enumerated.
qint32 CameraDevice::get_usbStandard_()
{
    qCDebug(campoll) << "DEPRECATED: get_usbStandard_() called - USB speed should be from enumeration";
    return INT32_MIN;
}

// ---- UC profile, firmware auto-update and factory reset ------------------------------

bool CameraDevice::ucProfileChangeNeedsRestart(int ucProfile)
{
    // One copy of the cached profile serves both tests below.
    const int cached = m_ucProfile;
    // The casts let one comparison cover both ends of the range: -1 becomes 4294967295, which is
    // above 3.
    if (static_cast<unsigned>(ucProfile) > static_cast<unsigned>(kLastUcProfile) || ucProfile == cached) {
        qCDebug(cameraLifecycle) << "No restart needed for UC Profile change";
        return false;
    }
    // Entering or leaving profile 3 restarts the camera, while entering profile 2 does so only if
    // the cached auto-update value is zero or negative. From 1 to 3 and from 3 to 0 give true;
    // from 0 to 2 gives false when auto-update is 1.
    const bool restart = ucProfile == kUcProfileZoom || cached == kUcProfileZoom
                         || (ucProfile == kUcProfileTeams && m_fwAutoUpdate <= 0);
    qCDebug(cameraLifecycle) << "UC Profile change needs restart:" << restart;
    return restart;
}

bool CameraDevice::supportsPeopleCount() const
{
    return true;
}

// The restart question is put after the write, while the cached profile still
// holds the previous one; a profile that restarts the camera is not acknowledged.
bool CameraDevice::set_ucProfile_(const qint32& value)
{
    qCDebug(cameraLifecycle) << "Setting UC profile:" << value;
    {
        // Taken here directly because exchange would lock the same mutex again, and because
        // whether to wait for a reply is decided only after the write.
        const std::lock_guard<std::mutex> hold(m_commandMutex);
        usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
        const uint8_t profile = static_cast<uint8_t>(value);
        if (!writeCommand(device, SET_UC_PROFILE, &profile, 1))
            return false;
        if (!ucProfileChangeNeedsRestart(value))
            return !hidWaitForAck(device, SET_UC_PROFILE_ACK, m_timing.slowAckTimeoutMs).isEmpty();
    }
    // Emitted after the block has released the mutex, so a directly connected slot can send
    // commands without a deadlock.
    emit deviceWillRestart(true);
    return true;
}

bool CameraDevice::executeAgingCompleteCommand()
{
    const std::optional<QByteArray> payload = exchange(EXECUTE_AGING_COMPLETE, EXECUTE_AGING_COMPLETE_ACK,
                                                       m_timing.ackTimeoutMs, QStringLiteral("EXECUTE_AGING_COMPLETE"),
                                                       oneByte(kAgingComplete));
    // Stricter than the plain value writes: the first reply byte must be 0, and any other status
    // is a failure.
    return payload && !payload->isEmpty() && payload->at(0) == kStatusAccepted;
}

bool CameraDevice::resetFactoryParameters()
{
    const std::optional<QByteArray> payload = exchange(RESET_FACTORY_PARAMETERS, RESET_FACTORY_PARAMETERS_ACK,
                                                       m_timing.ackTimeoutMs, QStringLiteral("RESET_FACTORY_PARAMETERS"));
    // The restart is announced only once the camera has accepted the reset; a missing reply or a
    // non-zero status leaves listeners undisturbed.
    if (!payload || payload->isEmpty() || payload->at(0) != kStatusAccepted)
        return false;
    emit deviceWillRestart(true);
    return true;
}

// ---- UVC image settings --------------------------------------------------------

QJsonObject CameraDevice::get_uvcSettings_()
{
    return m_uvc.read();
}

bool CameraDevice::set_uvcSettings_(const QJsonObject& settings)
{
    return m_uvc.write(settings);
}

void CameraDevice::fillUvcRangeCache()
{
    m_uvc.fillRangeCache();
}

bool CameraDevice::setAutoWhiteBalance(const qint32& value)
{
    return m_uvc.setAutoWhiteBalance(value);
}

QVariantMap CameraDevice::getWhiteBalanceRange()
{
    return m_uvc.whiteBalanceRange();
}

void CameraDevice::setUvcImageSettingsToDefault()
{
    m_uvc.resetToDefaults();
}

void CameraDevice::queueUvcImageSettingsToDefault()
{
    queueJob(Pool::Uvc, [this]() -> Publication {
        setUvcImageSettingsToDefault();
        // Nothing is published after a reset, so the cached settings and their listeners learn the
        // defaults only from a later get_uvcSettings.
        return {};
    });
}

void CameraDevice::get_uvcSettings()
{
    // Runs in the UVC pool, apart from the HID command jobs.
    queueJob(Pool::Uvc, [this] { return uvcSettingsPublication(get_uvcSettings_()); });
}

// Only settings the camera took are published: the written object itself.
void CameraDevice::set_uvcSettings(const QJsonObject& settings)
{
    // The settings are captured by value, because the job may run after the caller's object is
    // gone.
    queueJob(Pool::Uvc, [this, settings]() -> Publication {
        if (!set_uvcSettings_(settings))
            return {};
        return uvcSettingsPublication(settings);
    });
}

CompositeDevice::Publication CameraDevice::uvcSettingsPublication(const QJsonObject& settings)
{
    return [this, settings] {
        m_uvcSettings = settings;
        emit uvcSettingsChanged(settings);
    };
}

// ---- Firmware identification ----------------------------------------------------

// The version, with the legacy query as a fallback; the minor version of the
// products that have one; the machine type.
QString CameraDevice::readToString(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack)
{
    const std::optional<QByteArray> payload = exchange(command, ack, m_timing.firmwareAckTimeoutMs);
    // A command that could not be written reads as an empty string, which getFirmwareVersion takes
    // as the sign to try the legacy query.
    return payload ? payloadText(*payload) : QString();
}

QString CameraDevice::getFirmwareVersion()
{
    QString version;
    // In recovery only the legacy query is sent. Otherwise an empty first answer leads to a second
    // exchange, so a silent camera can cost two firmware timeouts.
    if (!isRecovery())
        version = readToString(INFO_FWVERSION, INFO_FWVERSION_ACK);
    if (version.isEmpty())
        version = readToString(INFO_FWVERSION_LEGACY, INFO_FWVERSION_LEGACY_ACK);
    return version;
}

bool CameraDevice::supportsMinorFwVersion() const
{
    const QString deviceId = id();
    if (deviceId.isEmpty()) {
        qCDebug(cameraLifecycle) << "Device ID is empty";
        return false;
    }
    const QStringList parts = deviceId.split(QLatin1Char(':'));
    // Exactly one colon is accepted, since the product id is looked for in the second part.
    if (parts.size() != 2) {
        qCDebug(cameraLifecycle) << "Invalid device ID format:" << deviceId;
        return false;
    }
    const QString pidPart = parts.at(1).toLower();
    // Only the first four characters count, and in lower case: an id such as "1A2B:3C4D-1" is
    // looked up as "3c4d".
    const QString pid = pidPart.left(4);
    const bool supported = ProductRules::shipped().showsMinorVersion(pid);
    qCDebug(cameraLifecycle) << "Device" << deviceId << "PID extracted:" << pid << "from:" << pidPart
                             << "- supported:" << supported;
    return supported;
}

QString CameraDevice::getMinorFirmwareVersion()
{
    // Products without a minor version are not asked, which spares them a wait for a reply.
    if (!supportsMinorFwVersion()) {
        qCDebug(cameraLifecycle) << "Device does not support minor firmware version command (skipping)";
        return {};
    }
    qCDebug(cameraLifecycle) << "Attempting to get minor firmware version...";
    const QString minor = readToString(GET_NORVA_MINOR_FW_VERSION, GET_NORVA_MINOR_FW_VERSION_ACK);
    if (!minor.isEmpty())
        qCDebug(cameraLifecycle) << "Minor firmware version retrieved:" << minor;
    else
        qCDebug(cameraLifecycle)
            << "Minor firmware version command returned empty string (camera may not support extended version)";
    return minor;
}

QVariantMap CameraDevice::get_fwInfo_()
{
    qCDebug(campoll) << "Getting firmware info for device" << id();
    // Each query takes the command mutex for itself, so other commands may run between them.
    const QString version = getFirmwareVersion();
    const QString minor = getMinorFirmwareVersion();
    const QString machineType = readToString(INFO_MACHINE_TYPE, INFO_MACHINE_TYPE_ACK);
    // These two keys are present even when their text is empty, while "fw_version_minor" is added
    // only when there is one.
    QVariantMap info{{QStringLiteral("machine_type"), machineType}, {QStringLiteral("fw_version"), version}};
    if (!minor.isEmpty()) {
        info.insert(QStringLiteral("fw_version_minor"), minor);
        qCDebug(cameraLifecycle) << "Added fw_version_minor to device info:" << minor;
    }
    // Done on every read, whether or not the queries succeeded, so the fencing does not keep
    // working from an older firmware version.
    invalidateCameraFencingCache();
    return info;
}

void CameraDevice::invalidateCameraFencingCache()
{
    if (m_cameraFencing)
        m_cameraFencing->invalidateFirmwareCache();
}

// ---- People count ------------------------------------------------------------------

// Reads the camera's fence switch without touching the fencing's own state,
// which belongs to the GUI thread.
bool CameraDevice::isFencingEnabled()
{
    // The order matters: the camera's switch is read last, and only if fencing exists and supports
    // the feature.
    return m_cameraFencing && m_cameraFencing->supportsFeature() && m_cameraFencing->readDeviceFenceEnabled();
}

qint32 CameraDevice::get_peopleCount_()
{
    qCDebug(campoll) << "Getting people count";
    // Asked anew on each call, so a changed fence switch takes effect with the next count. If the
    // in-fence count then fails, its -1 is returned as it is, without falling back to the total.
    if (isFencingEnabled()) {
        qCDebug(cameraPeopleCount) << "Fencing enabled - using fence face count";
        return get_fenceFaceCount_();
    }
    qCDebug(cameraPeopleCount) << "Fencing not enabled - using total people count";
    const std::optional<QByteArray> payload = exchange(GET_PEOPLE_COUNT, GET_PEOPLE_COUNT_ACK, m_timing.ackTimeoutMs);
    if (!payload)
        return -1;
    if (payload->isEmpty()) {
        qCDebug(cameraPeopleCount) << "qint32 CameraDevice::get_peopleCount_()" << "GET_PEOPLE_COUNT cmd not implemented.";
        return -1;
    }
    return peopleCount(*payload);
}

qint32 CameraDevice::get_fenceFaceCount_()
{
    qCDebug(campoll) << "Getting in-fence face count";
    const std::optional<QByteArray> payload =
        exchange(GET_IN_FENCE_FACE_COUNT, GET_IN_FENCE_FACE_COUNT_ACK, m_timing.ackTimeoutMs);
    // A failed write and an empty reply both give -1, but only the empty reply is logged as a
    // command the camera does not implement.
    if (!payload)
        return -1;
    if (payload->isEmpty()) {
        qCDebug(cameraPeopleCount) << "qint32 CameraDevice::get_fenceFaceCount_()"
                                   << "GET_IN_FENCE_FACE_COUNT cmd not implemented.";
        return -1;
    }
    return signedByte(*payload);
}
