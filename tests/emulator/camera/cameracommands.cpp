/*
 * Plays the camera's side of a request and answer protocol over 64-byte HID reports. respond()
 * parses a written report, finds it in the command table, lets perform() read or change m_state,
 * and has answer() frame the result and apply the fault switches. Thumbnail bytes go out
 * separately through stream(), on the interface set for them. One non-recursive mutex guards the
 * shared state: perform() and its helpers run with it held, while answer(), stream() and the
 * callbacks come after its release. Tests shape the outcome with the setters and read back
 * requests() and state().
 */
#include "cameracommands.h"

#include <QThread>
#include <QtEndian>

#include <algorithm>

namespace emu {

namespace {

// A frame has three magic bytes, group, code, payload length and a zero byte before its payload,
// which leaves 57 of the 64 bytes. Stream reports have a two-byte header instead, hence 62 bytes a
// chunk.
constexpr int kReportLength = 64;
constexpr int kHeaderLength = 7;
constexpr int kStreamChunk = kReportLength - 2;

const QByteArray kMagic = QByteArray::fromHex("aabbcc");
const QByteArray kStreamHeader = QByteArray::fromHex("bb02");
const QByteArray kThumbnailPrefix = "/mnt/app/thumb/thumb_preset_";
const QByteArray kThumbnailSuffix = ".jpg";

enum class Op {
    FwVersion,
    LegacyFwVersion,
    MachineType,
    MinorFwVersion,
    GetMode,
    SetMode,
    GetMaxZoom,
    SetMaxZoom,
    GetMaxMaxZoom,
    GetOrientation,
    SetOrientation,
    GoToPreset,
    SavePreset,
    GetMicrophone,
    SetMicrophone,
    GetLensOptions,
    GetLens,
    SetLens,
    GetUsbStandard,
    GetUcProfile,
    SetUcProfile,
    GetAutoUpdate,
    SetAutoUpdate,
    GetPeopleCount,
    GetFenceFaceCount,
    GetInFenceFaceCount,
    ResetFactory,
    AgingComplete,
    StartUpgrade,
    UploadComplete,
    DownloadFileName,
    SetFenceSwitch,
    SetMeasurementMode,
    SetVertexCount,
    SetVertex,
    GetFenceSwitch,
    GetMeasurementMode,
    GetVertexCount,
    GetVertices,
    GetFacePositions,
    GetFenceState,
    GetFenceMode,
};

// Group and code together identify a command: code 0x06 is LegacyFwVersion in group 0x20 and
// SetLens in group 0x31. The acknowledgement has its own column because it is not always code + 1:
// the microphone pair answers with the request's own code, and GetMaxZoom, 0xAD, answers 0xAF.
struct Command
{
    quint8 group;
    quint8 code;
    quint8 ackCode;
    Op op;
};

constexpr Command kCommands[] = {
    {0x20, 0x14, 0x15, Op::FwVersion},      {0x20, 0x06, 0x07, Op::LegacyFwVersion},
    {0x20, 0x0A, 0x0B, Op::MachineType},    {0x20, 0x22, 0x23, Op::MinorFwVersion},
    {0x20, 0xB0, 0xB1, Op::GetMode},        {0x20, 0x96, 0x97, Op::SetMode},
    {0x20, 0xAD, 0xAF, Op::GetMaxZoom},     {0x20, 0xAB, 0xAC, Op::SetMaxZoom},
    {0x20, 0x56, 0x57, Op::GetMaxMaxZoom},  {0x20, 0xA4, 0xA5, Op::GetOrientation},
    {0x20, 0xA2, 0xA3, Op::SetOrientation}, {0x20, 0x9E, 0x9F, Op::GoToPreset},
    {0x20, 0x9C, 0x9D, Op::SavePreset},     {0x20, 0x17, 0x17, Op::GetMicrophone},
    {0x20, 0x16, 0x16, Op::SetMicrophone},  {0x31, 0xC6, 0xC7, Op::GetLensOptions},
    {0x31, 0x04, 0x05, Op::GetLens},        {0x31, 0x06, 0x07, Op::SetLens},
    {0x31, 0xC4, 0xC5, Op::GetUsbStandard}, {0x20, 0xE2, 0xE3, Op::GetUcProfile},
    {0x20, 0xE0, 0xE1, Op::SetUcProfile},   {0x20, 0xE8, 0xE9, Op::GetAutoUpdate},
    {0x20, 0xE6, 0xE7, Op::SetAutoUpdate},  {0x31, 0x08, 0x09, Op::GetPeopleCount},
    {0x20, 0x6C, 0x6D, Op::GetFenceFaceCount}, {0x20, 0x24, 0x25, Op::GetInFenceFaceCount},
    {0x20, 0xA0, 0xA1, Op::ResetFactory},   {0x24, 0x98, 0x99, Op::AgingComplete},
    {0x22, 0x00, 0x01, Op::StartUpgrade},   {0x22, 0x02, 0x03, Op::UploadComplete},
    {0x26, 0x02, 0x03, Op::DownloadFileName},
    {0x20, 0x5C, 0x5D, Op::SetFenceSwitch},   {0x20, 0x58, 0x59, Op::SetMeasurementMode},
    {0x20, 0x76, 0x77, Op::SetVertexCount},   {0x20, 0x60, 0x61, Op::SetVertex},
    {0x20, 0x5E, 0x5F, Op::GetFenceSwitch},   {0x20, 0x5A, 0x5B, Op::GetMeasurementMode},
    {0x20, 0x78, 0x79, Op::GetVertexCount},   {0x20, 0x62, 0x63, Op::GetVertices},
    {0x20, 0x6E, 0x6F, Op::GetFacePositions}, {0x20, 0x35, 0x36, Op::GetFenceState},
    {0x20, 0x30, 0x31, Op::GetFenceMode},
};

constexpr int kVertexSlots = 32;
constexpr int kFaceRecordLength = 18;
// Magic, group 0x20 and code 0x6D, as the acknowledgement's header already has them. With
// faceCountRepeatsAcknowledgement they are repeated inside the payload, which moves the count from
// byte 7 of the report to byte 12.
const QByteArray kFaceCountAck = QByteArray::fromHex("aabbcc206d");

const Command* findCommand(quint8 group, quint8 code)
{
    for (const Command& command : kCommands) {
        if (command.group == group && command.code == code)
            return &command;
    }
    return nullptr;
}

// A payload of more than 57 bytes is not cut; the report grows past 64 instead. The
// records-per-reply values therefore decide whether a reply fits: six vertex records of 9 bytes,
// or three face records of 18, make 54.
QByteArray frame(quint8 group, quint8 code, const QByteArray& payload)
{
    QByteArray report = kMagic;
    report.append(static_cast<char>(group));
    report.append(static_cast<char>(code));
    report.append(static_cast<char>(payload.size()));
    report.append('\0');
    report.append(payload);
    if (report.size() < kReportLength)
        report.append(QByteArray(kReportLength - report.size(), '\0'));
    return report;
}

QByteArray byte(quint8 value)
{
    return QByteArray(1, static_cast<char>(value));
}

QByteArray littleEndian(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The preset of a thumbnail file name, or -1.
int presetOf(const QByteArray& fileName)
{
    if (!fileName.startsWith(kThumbnailPrefix) || !fileName.endsWith(kThumbnailSuffix))
        return -1;
    // What is left between prefix and suffix has to be a number:
    // "/mnt/app/thumb/thumb_preset_3.jpg" gives 3, while an empty rest or "3a" fails toInt() and
    // gives -1.
    const QByteArray number =
        fileName.mid(kThumbnailPrefix.size(), fileName.size() - kThumbnailPrefix.size() - kThumbnailSuffix.size());
    bool ok = false;
    const int preset = number.toInt(&ok);
    return ok ? preset : -1;
}

} // namespace

Responder CameraCommands::responder()
{
    return [this](const QByteArray& written) { return respond(written); };
}

QList<Report> CameraCommands::respond(const QByteArray& written)
{
    if (written.size() < kHeaderLength || !written.startsWith(kMagic))
        return {};
    const auto group = static_cast<quint8>(written.at(3));
    const auto code = static_cast<quint8>(written.at(4));
    const Command* command = findCommand(group, code);
    if (!command)
        return {};

    // The length byte cuts off the padding; without it a file name would keep its trailing zeros
    // and miss its suffix. A length beyond the end of the report yields just the bytes present.
    const int length = static_cast<quint8>(written.at(5));
    const QByteArray payload = written.mid(kHeaderLength, length);
    Outcome outcome;
    std::function<void()> onReset;
    std::function<void()> onRestart;
    std::function<void(bool, int)> onPreset;
    std::function<UpgradeAnswer(quint8, const QByteArray&)> upgradeHandler;
    {
        // The request is logged and performed under one lock, and the callbacks are copied for use
        // after it. Called from in here, a callback that used this object's methods would lock the
        // mutex a second time.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.append({group, code, payload, QThread::currentThreadId()});
        outcome = perform(group, code, payload);
        if (outcome.factoryReset)
            onReset = m_onFactoryReset;
        if (outcome.restarts)
            onRestart = m_onRestart;
        if (outcome.upgrade)
            upgradeHandler = m_upgradeHandler;
        if (outcome.recalledPreset >= 0 || outcome.savedPreset >= 0)
            onPreset = m_onPreset;
    }
    QList<Report> after;
    // The handler's status replaces the payload from perform(). A refused upgrade command does not
    // reach the handler and answers with the status set for it; without a handler, the 0 from
    // perform() stands.
    if (upgradeHandler) {
        const UpgradeAnswer upgrade = upgradeHandler(code, payload);
        outcome.payload = byte(upgrade.status);
        after = upgrade.after;
    }
    QList<Report> reports;
    if (outcome.answered)
        reports = answer(group, code, command->ackCode, outcome.payload);
    // What follows the answer comes after it, also when the answer is late.
    const int answeredAt = reports.isEmpty() ? 0 : reports.last().delayMs;
    for (Report report : after) {
        report.delayMs += answeredAt;
        reports.append(report);
    }
    // The state was changed before answer() looked at the faults, so a Silent command still
    // streams its thumbnail and runs its callbacks. stream() takes the lock itself, which is free
    // by now.
    if (outcome.thumbnail >= 0)
        stream(outcome.thumbnail);
    if (onReset)
        onReset();
    if (onRestart)
        onRestart();
    if (onPreset)
        onPreset(outcome.savedPreset >= 0, outcome.savedPreset >= 0 ? outcome.savedPreset : outcome.recalledPreset);
    return reports;
}

// Called with the lock held.
CameraCommands::Outcome CameraCommands::perform(quint8 group, quint8 code, const QByteArray& payload)
{
    const Command* command = findCommand(group, code);
    const quint8 value = payload.isEmpty() ? 0 : static_cast<quint8>(payload.at(0));
    const auto status = m_status.constFind({group, code});
    const bool accepted = status == m_status.constEnd() || *status == 0;
    State& s = m_state;
    Outcome outcome;
    outcome.payload = byte(0);
    switch (command->op) {
    case Op::FwVersion:
        outcome.payload = s.fwVersion;
        break;
    case Op::LegacyFwVersion:
        outcome.payload = s.legacyFwVersion;
        break;
    case Op::MachineType:
        outcome.payload = s.machineType;
        break;
    case Op::MinorFwVersion:
        outcome.payload = s.minorFwVersion;
        break;
    case Op::GetMode:
        outcome.payload = byte(s.ePtzMode);
        break;
    case Op::SetMode:
        if (accepted)
            s.ePtzMode = value;
        break;
    case Op::GetMaxZoom:
        outcome.payload = byte(s.maxZoom);
        break;
    case Op::SetMaxZoom:
        s.maxZoom = value;
        outcome.restarts = true;
        break;
    case Op::GetMaxMaxZoom:
        outcome.payload = byte(s.maxMaxZoom);
        break;
    case Op::GetOrientation:
        outcome.payload = byte(s.orientation);
        break;
    case Op::SetOrientation:
        if (accepted)
            s.orientation = value;
        break;
    case Op::GoToPreset:
        if (accepted) {
            s.currentPreset = value;
            outcome.recalledPreset = value;
        }
        break;
    case Op::SavePreset:
        if (accepted) {
            if (!s.savedPresets.contains(value))
                s.savedPresets.append(value);
            outcome.savedPreset = value;
        }
        break;
    case Op::GetMicrophone:
        outcome.payload = byte(s.microphone);
        break;
    case Op::SetMicrophone:
        s.microphone = value;
        outcome.restarts = true;
        break;
    case Op::GetLensOptions:
        outcome.payload = byte(s.lensOptions);
        break;
    case Op::GetLens:
        outcome.payload = byte(s.lensPosition);
        break;
    case Op::SetLens:
        s.lensPosition = value;
        outcome.restarts = true;
        break;
    case Op::GetUsbStandard:
        outcome.payload = byte(s.usbStandard);
        break;
    case Op::GetUcProfile:
        outcome.payload = byte(s.ucProfile);
        break;
    case Op::SetUcProfile:
        if (accepted)
            s.ucProfile = value;
        break;
    case Op::GetAutoUpdate:
        outcome.payload = byte(s.fwAutoUpdate);
        break;
    case Op::SetAutoUpdate:
        s.fwAutoUpdate = value;
        outcome.restarts = true;
        break;
    case Op::GetPeopleCount:
        outcome.payload = littleEndian(s.peopleCount);
        break;
    case Op::GetFenceFaceCount: {
        const quint8 count = s.reportedFaceCount.value_or(static_cast<quint8>(std::min<qsizetype>(s.faces.size(), 255)));
        outcome.payload = s.faceCountRepeatsAcknowledgement ? kFaceCountAck + byte(count) : byte(count);
        break;
    }
    case Op::GetFacePositions:
        // The request's first byte is the index of the first face wanted. With five faces and
        // three per reply, 0 gives faces 0 to 2, 3 gives faces 3 and 4, and 5 gives nothing, which
        // goes unanswered instead of as an empty frame.
        outcome.payload = faceRecords(value);
        outcome.answered = !outcome.payload.isEmpty();
        break;
    case Op::SetFenceSwitch:
        s.fenceSwitch = value;
        break;
    case Op::SetMeasurementMode:
        s.measurementMode = value;
        break;
    case Op::SetVertexCount:
        s.fenceVertexCount = value;
        break;
    case Op::SetVertex:
        // The payload is the slot index, then 8 bytes kept as they come. A shorter payload or an
        // index of 32 or more stores nothing, but is answered in the same way.
        if (payload.size() >= 9 && value < kVertexSlots)
            s.fenceVertices[value] = payload.mid(1, 8);
        break;
    case Op::GetFenceSwitch:
    case Op::GetFenceState:
        outcome.payload = byte(s.fenceSwitch);
        break;
    case Op::GetMeasurementMode:
    case Op::GetFenceMode:
        outcome.payload = byte(s.measurementMode);
        break;
    case Op::GetVertexCount:
        outcome.payload = byte(s.fenceVertexCount);
        break;
    case Op::GetVertices:
        outcome.payload = vertexRecords();
        break;
    case Op::GetInFenceFaceCount:
        outcome.payload = byte(s.inFenceFaceCount);
        break;
    case Op::ResetFactory:
        if (accepted) {
            // s refers to m_state, so the whole state goes back to its defaults. Thumbnails,
            // faults, statuses and logged requests are held outside it and stay.
            s = State();
            outcome.factoryReset = true;
            outcome.restarts = true;
        }
        break;
    case Op::AgingComplete:
        break;
    case Op::StartUpgrade:
    case Op::UploadComplete:
        outcome.upgrade = accepted;
        break;
    case Op::DownloadFileName:
        outcome = download(payload);
        if (!accepted)
            outcome.thumbnail = -1;
        break;
    }
    // A status set for the command takes the first payload byte: with status 2 on GoToPreset the
    // answer is 02 and no preset is recalled, and on GetMode the 2 stands in place of the mode. A
    // status of 0 is written too.
    if (status != m_status.constEnd() && !outcome.payload.isEmpty())
        outcome.payload[0] = static_cast<char>(*status);
    return outcome;
}

// Called with the lock held.
CameraCommands::Outcome CameraCommands::download(const QByteArray& fileName)
{
    Outcome outcome;
    const int preset = presetOf(fileName);
    if (!m_thumbnails.contains(preset)) {
        outcome.payload = byte(1);
        return outcome;
    }
    const quint32 size = m_announcedSize.value_or(static_cast<quint32>(m_thumbnails.value(preset).size()));
    outcome.payload = byte(0) + bigEndian(size);
    outcome.thumbnail = preset;
    return outcome;
}

// Called with the lock held.
QByteArray CameraCommands::vertexRecords() const
{
    const State& s = m_state;
    const int count = std::min({int(s.fenceVertexCount), s.vertexRecordsPerReply, kVertexSlots});
    QByteArray records;
    for (int index = 0; index < count; ++index)
        records += byte(static_cast<quint8>(index)) + s.fenceVertices.at(index);
    return records;
}

// Called with the lock held.
QByteArray CameraCommands::faceRecords(int start) const
{
    const State& s = m_state;
    QByteArray records;
    for (int face = start; face < s.faces.size() && face < start + s.faceRecordsPerReply; ++face)
        records += s.faces.at(face).leftJustified(kFaceRecordLength, '\0', true);
    return records;
}

// Faults are looked up by the request code, not by the acknowledgement code that goes out. Takes
// the lock itself, so the caller must not hold it.
QList<Report> CameraCommands::answer(quint8 group, quint8 requestCode, quint8 ackCode,
                                     const QByteArray& payload) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Fault fault = m_faults.value({group, requestCode});
    if (fault.kind == Fault::Silent)
        return {};
    const int delay = m_replyDelayMs + (fault.kind == Fault::Late ? fault.value : 0);
    QList<Report> reports;
    if (m_unrelatedFirst || fault.kind == Fault::UnrelatedFirst)
        reports.append({frame(group, static_cast<quint8>(ackCode + 2), QByteArray(1, '\x7f')), delay});
    const auto code = fault.kind == Fault::WrongCode ? static_cast<quint8>(fault.value) : ackCode;
    QByteArray report = frame(group, code, payload);
    // Cut after padding, so a length byte that survives still states the full payload.
    if (fault.kind == Fault::Short)
        report.truncate(fault.value);
    reports.append({report, delay});
    return reports;
}

void CameraCommands::stream(int preset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thumbnailInterface)
        return;
    const QByteArray file = m_thumbnails.value(preset);
    int sent = 0;
    // A file of 130 bytes goes out as 62, 62 and 6 bytes, the last report filled up with 56 zeros.
    // Nothing marks that filling, so a reader needs the announced size to find the end.
    for (qsizetype offset = 0; offset < file.size(); offset += kStreamChunk) {
        if (m_streamReportLimit >= 0 && sent == m_streamReportLimit)
            break;
        QByteArray report = kStreamHeader + file.mid(offset, kStreamChunk);
        report.append(QByteArray(kReportLength - report.size(), '\0'));
        // The lock is held here, so sendReport() must not come back into this object on the same
        // thread.
        m_thumbnailInterface->sendReport(report, m_streamDelayMs);
        ++sent;
    }
}

// A copy of its own, as BarSettings::received() gives.
QList<CameraCommands::Request> CameraCommands::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copying by iterators builds a separate list under the lock; returning m_requests itself
    // would share its data with the caller through Qt's implicit sharing.
    return QList<Request>(m_requests.cbegin(), m_requests.cend());
}

void CameraCommands::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

CameraCommands::State CameraCommands::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void CameraCommands::setState(const State& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
}

void CameraCommands::modify(const std::function<void(State&)>& change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs with the lock held, so no request comes between the function's reads and writes of the
    // state. The function must not call this object's own methods.
    change(m_state);
}

void CameraCommands::setThumbnail(int preset, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thumbnails.insert(preset, bytes);
}

void CameraCommands::removeThumbnail(int preset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thumbnails.remove(preset);
}

void CameraCommands::setThumbnailInterface(std::shared_ptr<HidInterface> thumbnails)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thumbnailInterface = std::move(thumbnails);
}

void CameraCommands::setAnnouncedSize(std::optional<quint32> size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_announcedSize = size;
}

void CameraCommands::setStreamReportLimit(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamReportLimit = count;
}

void CameraCommands::setStreamDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamDelayMs = ms;
}

void CameraCommands::setStatus(quint8 group, quint8 code, quint8 status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.insert({group, code}, status);
}

void CameraCommands::setFault(quint8 group, quint8 code, Fault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.insert({group, code}, fault);
}

// Drops the statuses too, but leaves the reply delay, the stream settings and the unrelated report
// switch as they are.
void CameraCommands::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_status.clear();
}

// respond() copies the handler under the lock and calls it later, so a request under way on
// another thread can still run the old one after this returns. The same holds for the handlers set
// below.
void CameraCommands::setOnFactoryReset(std::function<void()> onReset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onFactoryReset = std::move(onReset);
}

void CameraCommands::setOnRestart(std::function<void()> onRestart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onRestart = std::move(onRestart);
}

void CameraCommands::setOnPreset(std::function<void(bool, int)> onPreset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onPreset = std::move(onPreset);
}

void CameraCommands::setUpgradeHandler(std::function<UpgradeAnswer(quint8, const QByteArray&)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upgradeHandler = std::move(handler);
}

void CameraCommands::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyDelayMs = ms;
}

void CameraCommands::setUnrelatedReportFirst(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unrelatedFirst = on;
}

} // namespace emu
