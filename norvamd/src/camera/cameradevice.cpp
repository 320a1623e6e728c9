#include "camera/cameradevice.h"

#include "norvamd/camerafencing.h"
#include "qtutils.h"

#include <QDebug>

#include <climits>
#include <utility>

using namespace camcmd;

namespace {

constexpr uint8_t kAgingComplete = 0x01;
constexpr uint8_t kStatusAccepted = 0;
constexpr int kUcProfileZoom = 3;
constexpr int kUcProfileTeams = 2;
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

CameraDevice::CameraDevice(const QString& id, usb::hid::Controller* hidController,
                           usb::uvc::Controller* uvcController, QObject* parent, const Timing& timing)
    : CompositeDevice(id, hidController, uvcController, parent)
    , m_uvc(uvcController, [this] { return getUvcInterface(); })
    , m_timing(timing)
{
    m_usageTypePages = {
        {usb::hid::Command, {0xFF00}},
        {usb::hid::Auxiliary, {0xFF01}},
        {usb::hid::FirmwareData, {0xFF01, 0xFF00}},
    };
    m_thumbnailReader = new ThumbnailReader(this, m_timing.reader);
    connect(m_thumbnailReader, &ThumbnailReader::snapshotReady, this, &CameraDevice::snapshotReady,
            Qt::QueuedConnection);
    m_thumbnailReader->initialize();
    m_cameraFencing = new CameraFencing(this, this, m_timing.fencing);
}

CameraDevice::~CameraDevice()
{
    qCDebug(cameraLifecycle) << "CameraDevice destructor started for ID:" << id();
    if (m_cameraFencing) {
        qCDebug(cameraLifecycle) << "Stopping camera fencing at" << m_cameraFencing;
        m_cameraFencing->blockSignals(true);
        m_cameraFencing->stopFacePolling();
        QObject::disconnect(m_cameraFencing, nullptr, nullptr, nullptr);
    }
    if (m_thumbnailReader) {
        qCDebug(cameraLifecycle) << "Stopping thumbnail reader thread...";
        m_thumbnailReader->disconnectDevice();
        m_thumbnailReader->kill();
        m_thumbnailReader->stopRead();
    }
    // No job of the work pools runs camera code once this returns.
    beginDestruction();
    if (m_thumbnailReader)
        stopThumbnailReader();
    qCDebug(cameraLifecycle) << "CameraDevice destructor completed for ID:" << id();
}

// The reader stops within one read of its thumbnail interface, or when it
// has handled the picture it holds. It is never terminated, and never deleted
// while its thread runs: a thread that has not ended within the stop wait is
// left behind, without its camera, and its reader deletes itself when it ends.
void CameraDevice::stopThumbnailReader()
{
    qCDebug(cameraLifecycle) << "Waiting for thumbnail reader thread to finish...";
    ThumbnailReader* reader = std::exchange(m_thumbnailReader, nullptr);
    if (!reader->wait(m_timing.reader.stopWaitMs)) {
        qCCritical(cameraLifecycle) << "ThumbnailReader thread did not stop within" << m_timing.reader.stopWaitMs
                                    << "ms; it is left to end on its own, and its reader is deleted then";
        reader->setParent(nullptr);
        connect(reader, &QThread::finished, reader, &QObject::deleteLater);
        if (reader->isFinished())
            reader->deleteLater();
        return;
    }
    qCDebug(cameraLifecycle) << "Deleting thumbnail reader...";
    delete reader;
    qCDebug(cameraLifecycle) << "Thumbnail reader deleted";
}

CameraFencing* CameraDevice::getCameraFencing() const
{
    return m_cameraFencing;
}

ThumbnailReader* CameraDevice::getThumbnailReader() const
{
    return m_thumbnailReader;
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
    const std::lock_guard<std::mutex> hold(m_commandMutex);
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
    return writeCommand(device, command, reinterpret_cast<const uint8_t*>(payload.constData()),
                        static_cast<int>(payload.size()));
}

std::optional<QByteArray> CameraDevice::exchange(const std::vector<uint8_t>& command,
                                                 const std::vector<uint8_t>& ack, int timeoutMs,
                                                 const QString& label, const QByteArray& payload)
{
    const std::lock_guard<std::mutex> hold(m_commandMutex);
    usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
    if (!writeCommand(device, command, reinterpret_cast<const uint8_t*>(payload.constData()),
                      static_cast<int>(payload.size())))
        return std::nullopt;
    return hidWaitForAck(device, ack, timeoutMs, label);
}

qint32 CameraDevice::queryByte(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack,
                               const QString& label, qint32 failure, const char* query, const NoReply& noReply)
{
    qCDebug(campoll) << query;
    const std::optional<QByteArray> payload = exchange(command, ack, m_timing.ackTimeoutMs, label);
    if (!payload)
        return failure;
    if (payload->isEmpty()) {
        if (noReply.signature)
            qCDebug(noReply.category) << noReply.signature << noReply.text;
        else
            qCDebug(noReply.category) << noReply.text;
        return failure;
    }
    return unsignedByte(*payload);
}

// Writes one byte after which the camera restarts; its answer is not awaited.
bool CameraDevice::writeRestarting(const std::vector<uint8_t>& command, quint8 value, LogCategory category,
                                   const char* text, qint32 requested)
{
    qCDebug(category) << text << requested;
    if (!send(command, oneByte(value)))
        return false;
    emit deviceWillRestart(true);
    return true;
}

bool CameraDevice::writeAcknowledged(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack,
                                     int timeoutMs, quint8 value, const char* text, qint32 requested)
{
    qCDebug(cameraEPtz) << text << requested;
    const std::optional<QByteArray> payload = exchange(command, ack, timeoutMs, {}, oneByte(value));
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
    return getFirmwareVersion();
}

bool CameraDevice::channelAlive() const
{
    return isAlive();
}

void CameraDevice::queueGuardedCommandJob(std::function<Publication(bool cameraUsable)> work)
{
    queueCommandJob([this, work = std::move(work)] {
        const DeviceAccessGuard guard(this);
        return work(guard.isValid());
    });
}

CompositeDevice::Publication CameraDevice::publication(IntMember member, IntSignal changed, int value)
{
    return [this, member, changed, value] {
        this->*member = value;
        emit (this->*changed)(value);
    };
}

void CameraDevice::queueGetter(Getter read, IntMember member, IntSignal changed)
{
    queueJob(Pool::Hid, [this, read, member, changed] { return publication(member, changed, (this->*read)()); });
}

void CameraDevice::queueSetter(Setter write, qint32 value, IntMember member, IntSignal changed)
{
    queueJob(Pool::Hid, [this, write, value, member, changed]() -> Publication {
        if (!(this->*write)(value))
            return {};
        return publication(member, changed, value);
    });
}

// ---- ePTZ mode ---------------------------------------------------------------

std::optional<qint32> CameraDevice::get_ePtzMode_()
{
    qCDebug(campoll) << "Getting ePtz mode";
    const std::optional<QByteArray> payload =
        exchange(GET_AUTOFRAMING, GET_AUTOFRAMING_ACK, m_timing.ackTimeoutMs, QStringLiteral("GET_AUTOFRAMING"));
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
    if (value == 0 && *old != kTilingMode) {
        qCDebug(cameraTiling) << "Already not in tiling mode";
        return true;
    }
    const qint32 from = old.value_or(0);
    const qint32 mode = value != 0 ? kTilingMode : 0;
    qCDebug(cameraTiling) << "Changing EPTZ mode from" << from << "(" << hexText(from) << ")"
                          << "to" << mode << "(" << hexText(mode) << ")";
    return set_ePtzMode_(mode);
}

void CameraDevice::get_ePtzAutoFraming()
{
    queueGetter(&CameraDevice::get_ePtzAutoFraming_, &CameraDevice::m_ePtzAutoFraming,
                &CameraDevice::ePtzAutoFramingChanged);
}

void CameraDevice::set_ePtzAutoFraming(const qint32& value)
{
    queueSetter(&CameraDevice::set_ePtzAutoFraming_, value, &CameraDevice::m_ePtzAutoFraming,
                &CameraDevice::ePtzAutoFramingChanged);
}

void CameraDevice::get_ePtzTiling()
{
    queueGetter(&CameraDevice::get_ePtzTiling_, &CameraDevice::m_ePtzTiling, &CameraDevice::ePtzTilingChanged);
}

void CameraDevice::set_ePtzTiling(const qint32& value)
{
    queueSetter(&CameraDevice::set_ePtzTiling_, value, &CameraDevice::m_ePtzTiling, &CameraDevice::ePtzTilingChanged);
}

// ---- Zoom limits, orientation and presets ---------------------------------------

qint32 CameraDevice::get_ePtzMaxZoom_()
{
    return queryByte(GET_MAX_ZOOM, GET_MAX_ZOOM_ACK, QStringLiteral("GET_MAX_ZOOM"), -1, "Getting ePtzMaxZoom",
                     {cameraEPtz, nullptr, "MaxZoom cmd not implemented."});
}

qint32 CameraDevice::get_maxMaxZoom_()
{
    return queryByte(GET_MAXMAXZOOM, GET_MAXMAXZOOM_ACK, QStringLiteral("GET_MAXMAXZOOM"), INT32_MIN,
                     "Getting max max zoom",
                     {cameraEPtz, "qint32 CameraDevice::get_maxMaxZoom_()", "GET_MAXMAXZOOM cmd not implemented."});
}

bool CameraDevice::set_ePtzMaxZoom_(const qint32& value)
{
    return writeRestarting(SET_MAX_ZOOM, static_cast<quint8>(value), cameraEPtz, "Setting ePtzMaxZoom:", value);
}

// A code that could not be read is no code: the cached switches stay as they were.
qint32 CameraDevice::get_ePtzMirroring_()
{
    qCDebug(campoll) << "Getting ePtzMirroring";
    const std::optional<QByteArray> payload =
        exchange(GET_EPTZMIRRORING, GET_EPTZMIRRORING_ACK, m_timing.slowAckTimeoutMs);
    if (!payload || payload->isEmpty())
        return kNoOrientation;
    const qint32 code = signedByte(*payload);
    m_isHMirrored = isMirrored(code);
    m_isRotated180 = isRotated(code);
    return code;
}

bool CameraDevice::setOrientation(bool mirrored, bool rotated, const char* text, qint32 requested)
{
    return writeAcknowledged(SET_EPTZMIRRORING, SET_EPTZMIRRORING_ACK, m_timing.slowAckTimeoutMs,
                             static_cast<quint8>(orientationCode(mirrored, rotated)), text, requested);
}

bool CameraDevice::set_ePtzHMirroring_(const qint32& value)
{
    const bool mirrored = value != 0;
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
    m_isRotated180 = rotated;
    return true;
}

bool CameraDevice::set_goToEPtzPosition_(const qint32& preset)
{
    return writeAcknowledged(GOTO_EPTZPOSITION, GOTO_EPTZPOSITION_ACK, m_timing.ackTimeoutMs, static_cast<quint8>(preset),
                             "Setting go to ePtz position:", preset);
}

bool CameraDevice::set_saveToEPtzPosition_(const qint32& preset)
{
    return writeAcknowledged(SAVE_EPTZPOSITION, SAVE_EPTZPOSITION_ACK, m_timing.ackTimeoutMs, static_cast<quint8>(preset),
                             "Setting save to ePtz position:", preset);
}

void CameraDevice::get_ePtzMaxZoom()
{
    queueGetter(&CameraDevice::get_ePtzMaxZoom_, &CameraDevice::m_ePtzMaxZoom, &CameraDevice::ePtzMaxZoomChanged);
}

void CameraDevice::set_ePtzMaxZoom(const qint32& value)
{
    queueSetter(&CameraDevice::set_ePtzMaxZoom_, value, &CameraDevice::m_ePtzMaxZoom,
                &CameraDevice::ePtzMaxZoomChanged);
}

void CameraDevice::get_maxMaxZoom()
{
    queueGetter(&CameraDevice::get_maxMaxZoom_, &CameraDevice::m_maxMaxZoom, &CameraDevice::maxMaxZoomChanged);
}

void CameraDevice::get_ePtzMirroring()
{
    queueGetter(&CameraDevice::get_ePtzMirroring_, &CameraDevice::m_ePtzMirroring,
                &CameraDevice::ePtzMirroringChanged);
}

void CameraDevice::set_ePtzHMirroring(const qint32& value)
{
    queueSetter(&CameraDevice::set_ePtzHMirroring_, value, &CameraDevice::m_ePtzHMirroring,
                &CameraDevice::ePtzHMirroringChanged);
}

void CameraDevice::set_ePtzRotate180(const qint32& value)
{
    queueSetter(&CameraDevice::set_ePtzRotate180_, value, &CameraDevice::m_ePtzRotate180,
                &CameraDevice::ePtzRotate180Changed);
}

void CameraDevice::set_goToEPtzPosition(const qint32& preset)
{
    queueSetter(&CameraDevice::set_goToEPtzPosition_, preset, &CameraDevice::m_goToEPtzPosition,
                &CameraDevice::goToEPtzPositionChanged);
}

void CameraDevice::set_saveToEPtzPosition(const qint32& preset)
{
    queueSetter(&CameraDevice::set_saveToEPtzPosition_, preset, &CameraDevice::m_saveToEPtzPosition,
                &CameraDevice::saveToEPtzPositionChanged);
}

// ---- Microphone, lens and USB standard -------------------------------------------

qint32 CameraDevice::get_microphoneActive_()
{
    return queryByte(GET_MICROPHONEACTIVE, GET_MICROPHONEACTIVE_ACK, {}, INT32_MIN, "Getting microphone active",
                     {cameraSettings, nullptr, "Microphone status cmd not implemented."});
}

bool CameraDevice::set_microphoneActive_(const qint32& value)
{
    return writeRestarting(SET_MICROPHONEACTIVE, value != 0 ? 1 : 0, cameraSettings, "Setting microphone active:",
                           value);
}

qint32 CameraDevice::get_lensOptions_()
{
    return queryByte(GET_LENS_OPTIONS, GET_LENS_OPTIONS_ACK, QStringLiteral("GET_LENS_OPTIONS"), INT32_MIN,
                     "Getting lens options",
                     {cameraLifecycle, "qint32 CameraDevice::get_lensOptions_()", "GET_LENSOPTIONS cmd not implemented."});
}

qint32 CameraDevice::get_lensPosition_()
{
    return queryByte(GET_LENS, GET_LENS_ACK, QStringLiteral("GET_LENS"), INT32_MIN, "Getting lens position",
                     {cameraLifecycle, "qint32 CameraDevice::get_lensPosition_()", "GET_LENS cmd not implemented."});
}

bool CameraDevice::set_lensPosition_(const qint32& value)
{
    return writeRestarting(SET_LENS, static_cast<quint8>(value), cameraEPtz, "Setting lens position:", value);
}

// The USB standard comes from the USB speed found when the camera was enumerated.
qint32 CameraDevice::get_usbStandard_()
{
    qCDebug(campoll) << "DEPRECATED: get_usbStandard_() called - USB speed should be from enumeration";
    return INT32_MIN;
}

void CameraDevice::get_microphoneActive()
{
    queueGetter(&CameraDevice::get_microphoneActive_, &CameraDevice::m_microphoneActive,
                &CameraDevice::microphoneActiveChanged);
}

void CameraDevice::set_microphoneActive(const qint32& value)
{
    queueSetter(&CameraDevice::set_microphoneActive_, value, &CameraDevice::m_microphoneActive,
                &CameraDevice::microphoneActiveChanged);
}

void CameraDevice::get_lensOptions()
{
    queueGetter(&CameraDevice::get_lensOptions_, &CameraDevice::m_lensOptions, &CameraDevice::lensOptionsChanged);
}

void CameraDevice::get_lensPosition()
{
    queueGetter(&CameraDevice::get_lensPosition_, &CameraDevice::m_lensPosition, &CameraDevice::lensPositionChanged);
}

void CameraDevice::set_lensPosition(const qint32& value)
{
    queueSetter(&CameraDevice::set_lensPosition_, value, &CameraDevice::m_lensPosition,
                &CameraDevice::lensPositionChanged);
}

// ---- UC profile, firmware auto-update and factory reset ------------------------------

bool CameraDevice::ucProfileChangeNeedsRestart(int ucProfile)
{
    const int cached = m_ucProfile;
    if (static_cast<unsigned>(ucProfile) > static_cast<unsigned>(kLastUcProfile) || ucProfile == cached) {
        qCDebug(cameraLifecycle) << "No restart needed for UC Profile change";
        return false;
    }
    const bool restart = ucProfile == kUcProfileZoom || cached == kUcProfileZoom
                         || (ucProfile == kUcProfileTeams && m_fwAutoUpdate <= 0);
    qCDebug(cameraLifecycle) << "UC Profile change needs restart:" << restart;
    return restart;
}

bool CameraDevice::supportsPeopleCount() const
{
    return true;
}

qint32 CameraDevice::get_ucProfile_()
{
    return queryByte(GET_UC_PROFILE, GET_UC_PROFILE_ACK, {}, INT32_MIN, "Getting UC profile",
                     {cameraLifecycle, "virtual qint32 CameraDevice::get_ucProfile_()", "UC Profile cmd not implemented."});
}

qint32 CameraDevice::get_fwAutoUpdate_()
{
    return queryByte(GET_FWAUTOUPDATE, GET_FWAUTOUPDATE_ACK, {}, INT32_MIN, "Getting FW auto update",
                     {cameraLifecycle, "virtual qint32 CameraDevice::get_fwAutoUpdate_()",
                      "GET_FWAUTOUPDATE cmd not implemented."});
}

// The restart question is put after the write, while the cached profile still
// holds the previous one; a profile that restarts the camera is not acknowledged.
bool CameraDevice::set_ucProfile_(const qint32& value)
{
    qCDebug(cameraLifecycle) << "Setting UC profile:" << value;
    {
        const std::lock_guard<std::mutex> hold(m_commandMutex);
        usb::hid::HIDDevice device(getHidInterface(usb::hid::Command));
        const uint8_t profile = static_cast<uint8_t>(value);
        if (!writeCommand(device, SET_UC_PROFILE, &profile, 1))
            return false;
        if (!ucProfileChangeNeedsRestart(value))
            return !hidWaitForAck(device, SET_UC_PROFILE_ACK, m_timing.slowAckTimeoutMs).isEmpty();
    }
    emit deviceWillRestart(true);
    return true;
}

bool CameraDevice::set_fwAutoUpdate_(const qint32& value)
{
    return writeRestarting(SET_FWAUTOUPDATE, value != 0 ? 1 : 0, cameraFirmware, "Setting FW auto update:", value);
}

bool CameraDevice::executeAgingCompleteCommand()
{
    const std::optional<QByteArray> payload = exchange(EXECUTE_AGING_COMPLETE, EXECUTE_AGING_COMPLETE_ACK,
                                                       m_timing.ackTimeoutMs, QStringLiteral("EXECUTE_AGING_COMPLETE"),
                                                       oneByte(kAgingComplete));
    return payload && !payload->isEmpty() && payload->at(0) == kStatusAccepted;
}

bool CameraDevice::resetFactoryParameters()
{
    const std::optional<QByteArray> payload = exchange(RESET_FACTORY_PARAMETERS, RESET_FACTORY_PARAMETERS_ACK,
                                                       m_timing.ackTimeoutMs, QStringLiteral("RESET_FACTORY_PARAMETERS"));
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
        return {};
    });
}

void CameraDevice::get_uvcSettings()
{
    queueJob(Pool::Uvc, [this] { return uvcSettingsPublication(get_uvcSettings_()); });
}

// Only settings the camera took are published: the written object itself.
void CameraDevice::set_uvcSettings(const QJsonObject& settings)
{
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

// ---- People count ------------------------------------------------------------------

// Reads the camera's fence switch without touching the fencing's own state,
// which belongs to the GUI thread.
bool CameraDevice::isFencingEnabled()
{
    return m_cameraFencing && m_cameraFencing->supportsFeature() && m_cameraFencing->readDeviceFenceEnabled();
}

qint32 CameraDevice::get_peopleCount_()
{
    qCDebug(campoll) << "Getting people count";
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
    if (!payload)
        return -1;
    if (payload->isEmpty()) {
        qCDebug(cameraPeopleCount) << "qint32 CameraDevice::get_fenceFaceCount_()"
                                   << "GET_IN_FENCE_FACE_COUNT cmd not implemented.";
        return -1;
    }
    return signedByte(*payload);
}

void CameraDevice::get_peopleCount()
{
    queueGetter(&CameraDevice::get_peopleCount_, &CameraDevice::m_peopleCount, &CameraDevice::peopleCountChanged);
}
