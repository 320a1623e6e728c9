// The fence of a camera: its commands, the rectangle and its vertices, the
// support gate, the switch and measurement mode, and the synchronisation with
// the camera. Face detection is facedetection.cpp.
#include "norvamd/camerafencing.h"

#include "core/logging.h"
#include "fencing/fencechannel.h"
#include "fencing/fenceprotocol.h"
#include "norvamd/common.h"
#include "norvamd/productrules.h"
#include "qtutils.h"

#include <QDebug>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

using namespace fence;

namespace {

// Keeps a rectangular camera fence as four slider values in centimetres and carries it to and from
// the camera. A slider setter stores a clamped value, works out the corner vertices and, while the
// fence is on, uploads them as a count followed by one command per vertex. Reading runs the other
// way: the vertices held by the camera give a bounding rectangle, which becomes the slider values
// and then the change signals. Switching on needs a complete upload first. The answer on firmware
// support is cached separately, under a mutex.
constexpr int kWidthRangeMinimum = 0;
const QString kMinimumFirmware = QStringLiteral("1.2.0");
// The order must match the vertex order of rectangleVertices(), because logCurrentFenceSettings()
// pairs name i with vertex i: round the rectangle from near left to near right, far right and far
// left.
const QStringList kCornerNames = {QStringLiteral("Near Left"), QStringLiteral("Near Right"),
                                  QStringLiteral("Far Right"), QStringLiteral("Far Left")};

// The cast keeps only the low eight bits, so 300 would go out as 44. The callers here check the
// range first or pass a plain 0 or 1.
QByteArray oneByte(int value)
{
    return QByteArray(1, static_cast<char>(value));
}

// Bytes in lower-case hexadecimal, a blank between two.
QString spaced(const QByteArray& bytes)
{
    return utils::hexString(bytes, QLatin1Char(' ')).trimmed();
}

// The header of a fence command: its five command bytes, then 00 00.
Bytes headerOf(const QByteArray& command)
{
    // Needs at least five bytes, or the end iterator would lie past the array. sendHidCommand()
    // checks the size before it calls this. A six-byte command thus gives a seven-byte header
    // here, and its sixth byte travels separately as the payload.
    Bytes header(command.cbegin(), command.cbegin() + 5);
    header.resize(7, 0);
    return header;
}

Bytes toBytes(const QByteArray& bytes)
{
    return Bytes(bytes.cbegin(), bytes.cend());
}

// Borrows the encoder of the upload, so that the report shows the very bytes that a coordinate has
// on the wire. The value is put in the X place of a throwaway record, and bytes 1 to 4 are cut out
// behind the index byte. A Y coordinate goes through the X place too, since only its encoding
// matters here.
QByteArray floatBytes(double value)
{
    return vertexRecord(0, static_cast<float>(value), 0.0f).mid(1, 4);
}

} // namespace

CameraFencing::CameraFencing(fence::CommandChannel* camera, QObject* parent, const Timing& timing)
    : QObject(parent)
    , camera_(camera)
    , timing_(timing)
{
    qCDebug(cameraFencingLog) << "CameraFencing created at" << this << "thread:" << QThread::currentThread();
}

CameraFencing::~CameraFencing()
{
    qCDebug(cameraFencingLog) << "CameraFencing destructor started at" << this << "thread:" << QThread::currentThread();
    // From here on nothing that runs during the teardown can reach a listener through a signal of
    // this half-destroyed object.
    blockSignals(true);
    if (facePollTimer_) {
        facePollTimer_->stop();
        // Cuts every connection from the timer's signals, whoever receives them, before the timer
        // is deleted.
        QObject::disconnect(facePollTimer_, nullptr, nullptr, nullptr);
        delete facePollTimer_;
        facePollTimer_ = nullptr;
    }
    // The channel is only forgotten, not deleted: this class borrows it.
    camera_ = nullptr;
    qCDebug(cameraFencingLog) << "CameraFencing destructor completed";
}

// The shared way to report a failure: the same text goes to the log and to the listeners of
// communicationError. Several callers add their own message on top, so one failed write can reach
// the listeners first as a communication error and then as the operation that failed, such as
// "Failed to enable fence".
void CameraFencing::emitError(const QString& message)
{
    qCWarning(cameraFencingLog).noquote() << message;
    emit communicationError(message);
}

void CameraFencing::logSettingChange(const QString& setting, int value) const
{
    qCDebug(cameraFencingLog) << "Camera Fencing -" << setting << ":" << value;
}

// ---- Fence commands ------------------------------------------------------------

QByteArray CameraFencing::buildHidCommand(quint8 code, const QByteArray& payload) const
{
    const QByteArray built = command(code, payload);
    qCDebug(cameraFencingLog).noquote() << "Camera Fencing: Built HID command:" << spaced(built);
    return built;
}

// Splits a built command into the padded header and the payload behind byte five, and hands both
// to the channel. True means that the channel took the write; no answer from the camera is read
// here, so it does not prove that the camera acted on it.
bool CameraFencing::sendHidCommand(const QByteArray& command)
{
    if (!camera_) {
        emitError(QStringLiteral("Camera fencing communication error: Camera device not available"));
        return false;
    }
    qCDebug(cameraFencingLog).noquote() << "Camera Fencing: Sending HID command:" << spaced(command);
    // Protects headerOf(), which reads five bytes without a check of its own.
    if (command.size() < 5) {
        qCWarning(cameraFencingLog) << "Invalid command size";
        return false;
    }
    if (!camera_->send(headerOf(command), command.mid(5))) {
        emitError(QStringLiteral("Camera fencing communication error: Failed to write HID command"));
        return false;
    }
    qCDebug(cameraFencingLog) << "HID command sent successfully";
    return true;
}

// Sends a query without payload and waits for its acknowledgement. False covers three cases, each
// reported through emitError(): no camera, a write that failed, and no answer in time. `response`
// keeps its old content in the first two and is empty in the third, so callers use it only after
// true.
bool CameraFencing::sendHidQuery(quint8 code, QByteArray& response)
{
    if (!camera_) {
        emitError(QStringLiteral("Camera fencing communication error: Camera device not available for query"));
        return false;
    }
    const Bytes header = headerOf(command(code));
    // The acknowledgement has the code of the query plus one: a query 0x10 would be answered by
    // 0x11. It is passed on as built, without the two zero bytes that headerOf() appends to the
    // request.
    const Bytes ack = toBytes(command(static_cast<quint8>(code + 1)));
    qCDebug(cameraFencingLog).noquote() << "Camera Fencing: Sending query 0x" + utils::hexNumber(code);
    const QString label = QStringLiteral("FENCE_CMD_0x%1").arg(utils::hexNumber(code, 2));
    const std::optional<QByteArray> answer = camera_->exchange(header, ack, timing_.queryAckTimeoutMs, label);
    // The channel's result has two levels: no value means that the request was not written, an
    // empty array that it was written but nothing came back. The other exchanges in this class
    // make the same distinction.
    if (!answer) {
        emitError(QStringLiteral("Camera fencing communication error: Failed to write HID query command"));
        return false;
    }
    response = *answer;
    if (response.isEmpty()) {
        emitError(QStringLiteral("Camera fencing communication error: No ACK response received"));
        return false;
    }
    qCDebug(cameraFencingLog).noquote() << "Camera Fencing: Query response:" << spaced(response) << "("
                                        << response.size() << "bytes)";
    return true;
}

// ---- Fence geometry and the vertex upload --------------------------------------------

Rectangle CameraFencing::sliders() const
{
    return {distanceCurrentMin_, distanceCurrentMax_, leftWidthCurrentMax_, rightWidthCurrentMax_};
}

// Equal edges do not count as inverted: 300 against 200 is inverted, 200 against 200 is not and
// may be uploaded.
bool CameraFencing::fenceIsInverted() const
{
    return distanceCurrentMin_ > distanceCurrentMax_;
}

QVector<QPointF> CameraFencing::calculateVerticesFromSliders() const
{
    const QVector<QPointF> vertices = rectangleVertices(sliders());
    qCDebug(cameraFencingLog) << "Camera Fencing: Calculated" << vertices.size() << "vertices from sliders";
    for (int i = 0; i < vertices.size(); ++i)
        qCDebug(cameraFencingLog) << "  Vertex" << i << ": X=" << vertices[i].x() << "cm, Y=" << vertices[i].y() << "cm";
    return vertices;
}

// Sends the count first and then each position in index order, and stops at the first failure.
// What was sent before stays in the camera, so after false the camera may hold a mix of old and
// new vertices. Callers therefore update currentVertices_ only after true, and setEnabled() does
// not switch the fence on.
bool CameraFencing::setDeviceVertices(const QVector<QPointF>& vertices)
{
    const int count = static_cast<int>(vertices.size());
    if (count > kMaxVertices) {
        qCWarning(cameraFencingLog) << "Too many vertices:" << count;
        return false;
    }
    if (!setDeviceVertexCount(count))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!setDeviceVertexPosition(i, static_cast<float>(vertices[i].x()), static_cast<float>(vertices[i].y()))) {
            qCWarning(cameraFencingLog) << "Failed to set vertex" << i;
            return false;
        }
    }
    qCDebug(cameraFencingLog) << "Successfully set" << count << "vertices";
    return true;
}

bool CameraFencing::setDeviceVertexCount(int count)
{
    // The conversion to unsigned catches negative counts with the same comparison: -1 becomes a
    // huge number and is refused. Zero and kMaxVertices itself are allowed.
    if (static_cast<unsigned>(count) > static_cast<unsigned>(kMaxVertices)) {
        qCWarning(cameraFencingLog) << "Invalid vertex count:" << count;
        return false;
    }
    const QByteArray built = buildHidCommand(codeOf(SET_FENCE_VERTICES_NUMBER), oneByte(count));
    qCDebug(cameraFencingLog) << "Setting device vertex count:" << count;
    return sendHidCommand(built);
}

// A coordinate that is not a number goes nowhere: the camera would fence with it.
bool CameraFencing::setDeviceVertexPosition(int index, float x, float y)
{
    // Same conversion as for the count, but with >= because this is an index: the last valid one
    // is kMaxVertices - 1.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kMaxVertices)) {
        qCWarning(cameraFencingLog) << "Invalid vertex index:" << index;
        return false;
    }
    // The check runs on the float values. A finite double too large for a float may have become
    // infinite in the caller's conversion, and it is caught here as well.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        qCWarning(cameraFencingLog) << "Invalid vertex position:" << index << x << y;
        return false;
    }
    const QByteArray built =
        buildHidCommand(codeOf(SET_FENCE_VERTEX_POSITIONS), vertexRecord(static_cast<quint8>(index), x, y));
    qCDebug(cameraFencingLog) << "Setting device vertex position:" << index << x << y;
    return sendHidCommand(built);
}

// Coordinates that are not finite or lie beyond any room would be rounded
// into an int (undefined), summed into the report and uploaded again: the
// list is refused and the values stay.
bool CameraFencing::calculateFenceDimensionsFromVertices(const QVector<QPointF>& vertices)
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Calculating fence dimensions from" << vertices.size() << "vertices";
    // The sliders can describe only a rectangle, so a fence with any other number of corners is
    // refused rather than squeezed into one.
    if (vertices.size() != 4) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Expected 4 vertices for rectangular fence, got"
                                    << vertices.size();
        return false;
    }
    for (int i = 0; i < vertices.size(); ++i)
        qCDebug(cameraFencingLog) << "  Vertex" << i << ": X=" << vertices[i].x() << ", Y=" << vertices[i].y();
    const std::optional<Rectangle> rectangle = boundingRectangle(vertices);
    if (!rectangle) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Vertex coordinates are not finite or lie beyond"
                                    << kCoordinateBound << "cm; the fence is not taken";
        return false;
    }
    qCDebug(cameraFencingLog) << "Camera Fencing: Depth range:" << rectangle->depthMin << "to" << rectangle->depthMax
                              << "cm, left width:" << rectangle->leftWidth << "cm, right width:"
                              << rectangle->rightWidth << "cm";
    // Reached only with a checked rectangle, so the four values change together or not at all. No
    // signal is sent from here; the caller calls emitSliders() when it is ready.
    distanceCurrentMin_ = rectangle->depthMin;
    distanceCurrentMax_ = rectangle->depthMax;
    leftWidthCurrentMax_ = rectangle->leftWidth;
    rightWidthCurrentMax_ = rectangle->rightWidth;
    copySlidersToFloats();
    return true;
}

// ---- The support gate -----------------------------------------------------------------

// The firmware is read once a call; only an answer computed from a version
// that was read is cached, under that version.
bool CameraFencing::supportsFeature() const
{
    QString firmware;
    // Read before the lock is taken, so the mutex is not held during this call. Without a camera
    // the text stays empty, which gives a null version below: the answer is then false and is not
    // cached.
    if (camera_)
        firmware = camera_->channelFirmwareVersion();
    const QVersionNumber current = QVersionNumber::fromString(firmware);

    const std::lock_guard<std::mutex> lock(supportMutex_);
    if (supportCached_) {
        // The parsed versions are compared, not the texts. QVersionNumber stops at the first part
        // that is not a number, so "1.3.0" and "1.3.0-beta" count as the same version and share
        // one cached answer.
        if (QVersionNumber::compare(cachedFwVersion_, current) == 0) {
            std::fprintf(stderr, "[FENCING] supportsFeature() returning CACHED value: %d (fw=%s)\n",
                         cachedSupportValue_ ? 1 : 0, qUtf8Printable(cachedFwVersion_.toString()));
            return cachedSupportValue_;
        }
        std::fprintf(stderr, "[FENCING] Firmware version changed (%s -> %s), auto-invalidating cache\n",
                     qUtf8Printable(cachedFwVersion_.toString()), qUtf8Printable(current.toString()));
        supportCached_ = false;
        cachedSupportValue_ = false;
        cachedFwVersion_ = QVersionNumber();
    }
    // Runs with supportMutex_ held. The mutex is not recursive, so checkFirmwareSupport() must not
    // call supportsFeature() or invalidateFirmwareCache(), or the thread would lock itself out.
    cachedSupportValue_ = checkFirmwareSupport(firmware);
    // A null version means that the firmware text was empty or did not start with a number.
    // Leaving supportCached_ false makes the next call ask again, so a camera that cannot report
    // its version yet is not written off for good.
    if (current.isNull()) {
        std::fprintf(stderr, "[FENCING] supportsFeature() FIRST CHECK result: %d (NOT cached - firmware version invalid)\n",
                     cachedSupportValue_ ? 1 : 0);
        return cachedSupportValue_;
    }
    supportCached_ = true;
    cachedFwVersion_ = current;
    std::fprintf(stderr, "[FENCING] supportsFeature() FIRST CHECK result: %d (now cached, fw=%s)\n",
                 cachedSupportValue_ ? 1 : 0, qUtf8Printable(cachedFwVersion_.toString()));
    return cachedSupportValue_;
}

// Three conditions in turn: a camera, a product id that the product rules list for fencing, and a
// firmware of at least kMinimumFirmware. The caller passes the firmware text in, so that the
// answer belongs to the same version it is cached under.
bool CameraFencing::checkFirmwareSupport(const QString& firmwareVersion) const
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Checking firmware support";
    if (!camera_) {
        qCDebug(cameraFencingLog) << "  - Camera device is null, feature not supported";
        return false;
    }
    const QString deviceId = camera_->channelDeviceId();
    const QString pid = DeviceId(deviceId).pid;
    qCDebug(cameraFencingLog) << "  - Device ID:" << deviceId << "PID:" << pid;
    if (!ProductRules::shipped().fences(pid)) {
        qCDebug(cameraFencingLog) << "  - PID" << pid << "not in supported list, feature not supported";
        return false;
    }
    qCDebug(cameraFencingLog) << "  - Firmware version:" << firmwareVersion;
    if (firmwareVersion.isEmpty()) {
        qCDebug(cameraFencingLog) << "  - Firmware version is empty, feature not supported";
        return false;
    }
    const QVersionNumber current = QVersionNumber::fromString(firmwareVersion);
    const QVersionNumber minimum = QVersionNumber::fromString(kMinimumFirmware);
    // Versions are compared number by number, so 1.10.0 passes the minimum of 1.2.0 although it
    // would sort lower as text. A missing part counts as lower than a zero: 1.2 is below 1.2.0.
    const bool supported = QVersionNumber::compare(current, minimum) >= 0;
    qCDebug(cameraFencingLog) << "  - Version" << current.toString() << "against minimum" << minimum.toString() << ":"
                              << supported;
    return supported;
}

// Makes the next supportsFeature() compute its answer afresh, even for an unchanged version.
// cachedFwVersion_ may keep its old value, because supportsFeature() looks at it only while
// supportCached_ is set. No signal is sent, so whoever shows the support state has to ask again.
void CameraFencing::invalidateFirmwareCache()
{
    const std::lock_guard<std::mutex> lock(supportMutex_);
    std::fprintf(stderr, "[FENCING] *** INVALIDATING CACHE *** (was cached=%d, value=%d)\n", supportCached_ ? 1 : 0,
                 cachedSupportValue_ ? 1 : 0);
    qCDebug(cameraFencingLog) << "Camera Fencing: Invalidating firmware support cache";
    supportCached_ = false;
    cachedSupportValue_ = false;
    std::fprintf(stderr, "[FENCING] Cache invalidated (no signal emitted yet)\n");
}

// ---- The fence switch and measurement mode -------------------------------------------------

std::optional<bool> CameraFencing::queryFenceSwitch()
{
    if (!camera_) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Camera device not available";
        return std::nullopt;
    }
    const std::optional<QByteArray> answer =
        camera_->exchange(GET_FENCE_ENABLE, GET_FENCE_ENABLE_ACK, timing_.stateAckTimeoutMs);
    if (!answer) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Could not write GET_FENCE_ENABLE command";
        return std::nullopt;
    }
    if (answer->isEmpty()) {
        qCDebug(cameraFencingLog) << "Camera Fencing: GET_FENCE_ENABLE cmd not implemented or no response";
        return std::nullopt;
    }
    // Only the value 1 counts as on; any other first byte is taken as off. The empty answer was
    // sorted out above, so at(0) is within range.
    const bool on = answer->at(0) == 1;
    qCDebug(cameraFencingLog).noquote() << "Camera Fencing: GET_FENCE_ENABLE reply:" << spaced(answer->left(8))
                                        << "- fence enabled:" << on;
    return on;
}

// A state that could not be read changes nothing: taken as off, it would
// drop the cache while the camera keeps fencing, and the user's next edits
// would not reach the camera.
bool CameraFencing::getFenceEnable()
{
    const std::optional<bool> state = queryFenceSwitch();
    if (!state) {
        qCDebug(cameraFencingLog) << "Camera Fencing: Fence state unknown, keeping" << enabled_;
        return false;
    }
    // The signal goes out only on a real change, so repeated polling does not disturb the
    // listeners.
    if (*state != enabled_) {
        qCDebug(cameraFencingLog) << "Camera Fencing: Fence state changed on the device:" << *state;
        enabled_ = *state;
        deviceFenceEnabled_ = *state;
        emit enabledChanged(enabled_);
    }
    return true;
}

// Not a plain getter: each call sends a query to the camera and may emit enabledChanged before it
// returns. If the camera does not answer, the result is the last known state.
bool CameraFencing::isEnabled()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Querying enabled state from device";
    getFenceEnable();
    qCDebug(cameraFencingLog) << "Camera Fencing: Enabled state:" << enabled_;
    return enabled_;
}

// An invalid QVariant stands for "could not be read", which a caller can tell apart from false.
// isEnabled() gives the last known state in that case.
QVariant CameraFencing::readEnabled()
{
    if (!getFenceEnable())
        return {};
    return enabled_;
}

// Reports the camera's answer without storing it or sending enabledChanged. Unknown comes out as
// false here, so a caller that must tell the two apart uses readEnabled().
bool CameraFencing::readDeviceFenceEnabled()
{
    return queryFenceSwitch().value_or(false);
}

// Switching on after a failed or refused upload would fence with a mix of
// old and new vertices: the switch stays off then.
void CameraFencing::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    // Provisional: the branches below put the old value back when the camera cannot be brought to
    // the wanted state.
    enabled_ = enabled;
    copySlidersToFloats();
    if (enabled) {
        // A failure here is logged and reported but does not stop the switch-on; only the upload
        // and the switch command decide about that.
        if (!enableMeasurementMode())
            qCWarning(cameraFencingLog) << "Failed to enable measurement mode";
        const QVector<QPointF> vertices = calculateVerticesFromSliders();
        bool uploaded = false;
        if (fenceIsInverted())
            qCWarning(cameraFencingLog) << "Camera Fencing: The near edge" << distanceCurrentMin_
                                        << "lies beyond the far edge" << distanceCurrentMax_;
        else
            uploaded = setDeviceVertices(vertices);
        // Covers both an inverted fence, for which nothing was sent, and an upload that broke off.
        if (!uploaded) {
            emitError(QStringLiteral("Failed to set fence vertices"));
            enabled_ = false;
        } else {
            // Recorded before the switch command, because the camera holds these vertices even if
            // switching on then fails.
            currentVertices_ = vertices;
            if (setDeviceFenceEnabled(true)) {
                deviceFenceEnabled_ = true;
            } else {
                emitError(QStringLiteral("Failed to enable fence"));
                enabled_ = false;
            }
        }
    } else {
        // If the command fails the camera may still be fencing, so enabled_ goes back to true
        // rather than claiming that the fence is off.
        if (setDeviceFenceEnabled(false)) {
            deviceFenceEnabled_ = false;
        } else {
            emitError(QStringLiteral("Failed to disable fence"));
            enabled_ = true;
        }
        if (!disableMeasurementMode())
            qCWarning(cameraFencingLog) << "Failed to disable measurement mode";
    }
    logSettingChange(QStringLiteral("Enabled"), enabled ? 1 : 0);
    // Sends the state that was reached, not the one asked for. After a failed switch-on the
    // listeners get false, so a control that already shows "on" can fall back.
    emit enabledChanged(enabled_);
}

bool CameraFencing::enableMeasurementMode()
{
    return switchMeasurementMode(1);
}

bool CameraFencing::disableMeasurementMode()
{
    return switchMeasurementMode(0);
}

// measurementMode_ changes only after the command was written, so after a failure it still holds
// the last mode that was set or read.
bool CameraFencing::switchMeasurementMode(int mode)
{
    const QString action = mode != 0 ? QStringLiteral("enable") : QStringLiteral("disable");
    if (setDeviceMeasurementMode(mode)) {
        measurementMode_ = mode;
        qCDebug(cameraFencingLog) << "Camera Fencing: Measurement mode set to" << mode;
        return true;
    }
    qCWarning(cameraFencingLog).noquote() << QStringLiteral("Camera Fencing: Failed to %1 measurement mode").arg(action);
    emit communicationError(QStringLiteral("Failed to %1 measurement mode").arg(action));
    return false;
}

bool CameraFencing::setDeviceFenceEnabled(bool enabled)
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Setting fence enabled:" << enabled;
    return sendHidCommand(buildHidCommand(codeOf(SET_FENCE_ENABLE), oneByte(enabled ? 1 : 0)));
}

bool CameraFencing::setDeviceMeasurementMode(int mode)
{
    // Accepts 0 to 2, although the two callers for enabling and disabling pass only 1 and 0.
    if (mode < 0 || mode > 2) {
        qCWarning(cameraFencingLog) << "Invalid measurement mode:" << mode;
        return false;
    }
    qCDebug(cameraFencingLog) << "Camera Fencing: Setting measurement mode:" << mode;
    return sendHidCommand(buildHidCommand(codeOf(SET_FENCE_MEASUREMENT_MODE), oneByte(mode)));
}

// ---- Reading the fence from the camera ---------------------------------------------------

int CameraFencing::getDeviceVertexCount()
{
    if (!camera_) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Camera device not available";
        return 0;
    }
    qCDebug(cameraFencingLog) << "Camera Fencing: Getting device vertex count";
    const std::optional<QByteArray> answer =
        camera_->exchange(GET_FENCE_VERTICES_NUMBER, GET_FENCE_VERTICES_NUMBER_ACK, timing_.queryAckTimeoutMs,
                                QStringLiteral("GET_FENCE_VERTICES_NUMBER"));
    if (!answer) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Failed to send GET_FENCE_VERTICES_NUMBER command";
        return 0;
    }
    if (answer->isEmpty()) {
        qCWarning(cameraFencingLog) << "Camera Fencing: No response for GET_FENCE_VERTICES_NUMBER";
        return 0;
    }
    // The cast to unsigned keeps counts above 127 positive: the byte 0xC8 reads as 200, where a
    // signed char would give -56.
    const int count = static_cast<quint8>(answer->at(0));
    qCDebug(cameraFencingLog).noquote() << "Camera Fencing: Vertex count reply:" << spaced(*answer);
    qCDebug(cameraFencingLog) << "Camera Fencing: Device reports" << count << "vertices";
    return count;
}

// Asks for the count first, because parseVertices() needs to know how many records to expect, and
// then fetches the positions in one exchange. An empty list means no vertices or a failed step.
// The values are passed on as parsed; calculateFenceDimensionsFromVertices() checks them before
// they reach the sliders.
QVector<QPointF> CameraFencing::queryDeviceVertices()
{
    if (!camera_) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Camera device not available for vertex query";
        return {};
    }
    qCDebug(cameraFencingLog) << "Camera Fencing: Querying device vertices";
    const int count = getDeviceVertexCount();
    if (count == 0) {
        qCDebug(cameraFencingLog) << "Camera Fencing: No vertices to retrieve (count=" << count << ")";
        return {};
    }
    // A copy, because a zero byte is appended and the shared constant must stay as it is.
    Bytes request = GET_FENCE_VERTEX_POSITIONS;
    request.push_back(0);
    const std::optional<QByteArray> answer = camera_->exchange(
        request, GET_FENCE_VERTEX_POSITIONS_ACK, timing_.queryAckTimeoutMs, QStringLiteral("GET_FENCE_VERTEX_POSITIONS"));
    if (!answer) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Failed to send GET_FENCE_VERTEX_POSITIONS command";
        return {};
    }
    if (answer->isEmpty()) {
        qCWarning(cameraFencingLog) << "Camera Fencing: No response received for GET_FENCE_VERTEX_POSITIONS";
        return {};
    }
    const QVector<QPointF> vertices = parseVertices(*answer, count);
    qCDebug(cameraFencingLog).noquote() << "Camera Fencing: Vertex payload of" << answer->size()
                                        << "bytes:" << spaced(*answer);
    qCDebug(cameraFencingLog) << "Camera Fencing: Parsing" << vertices.size() << "records out of" << answer->size()
                              << "bytes";
    for (int k = 0; k < vertices.size(); ++k) {
        // Cuts record k out of the raw answer for the log. This relies on parseVertices()
        // returning vertex k from record k without skipping any, otherwise bytes and coordinates
        // would not belong together.
        const QByteArray record = answer->mid(k * kVertexRecordSize, kVertexRecordSize);
        qCDebug(cameraFencingLog).noquote() << spaced(record) << " Parsed: Index=" << quint8(record.at(0))
                                            << ", X=" << vertices[k].x() << "cm, Y=" << vertices[k].y() << "cm";
    }
    qCDebug(cameraFencingLog) << "Camera Fencing: Parsed" << vertices.size() << "vertices from" << answer->size()
                              << "bytes";
    return vertices;
}

// ---- Initialisation and synchronisation from the camera ------------------------------------

void CameraFencing::emitSliders()
{
    emit distanceCurrentMinimumChanged(distanceCurrentMin_);
    emit distanceCurrentMaximumChanged(distanceCurrentMax_);
    emit leftWidthCurrentChanged(leftWidthCurrentMax_);
    emit rightWidthCurrentChanged(rightWidthCurrentMax_);
}

// Takes over the camera's state at the start: the switch, then measurement mode, then the stored
// rectangle. Each step may fail on its own without stopping the next, and sliders that cannot be
// read keep their present values. It ends with a report that queries the camera once more.
void CameraFencing::initializeFromDevice()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Initializing from device";
    if (!camera_) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Camera device not available";
        // Even without a camera the listeners get the present values, so their controls do not
        // stay blank.
        emitSliders();
        return;
    }
    qCDebug(cameraFencingLog) << "  distanceCurrentMin_:" << distanceCurrentMin_
                              << "distanceCurrentMax_:" << distanceCurrentMax_
                              << "leftWidthCurrentMax_:" << leftWidthCurrentMax_
                              << "rightWidthCurrentMax_:" << rightWidthCurrentMax_;
    getFenceEnable();
    qCDebug(cameraFencingLog) << "Camera Fencing: Fence enabled:" << enabled_;
    if (!enableMeasurementMode())
        qCWarning(cameraFencingLog) << "Camera Fencing: Failed to enable measurement mode";

    const int count = getDeviceVertexCount();
    qCDebug(cameraFencingLog) << "Camera Fencing: Device has" << count << "vertices";
    // An empty camera is a normal case: the present sliders stand and are announced. When vertices
    // exist but cannot be fetched or are refused, the sliders stay as they are and no slider
    // signal is sent.
    if (count <= 0) {
        qCDebug(cameraFencingLog) << "Camera Fencing: No vertices stored in device, using current values";
        emitSliders();
    } else if (const QVector<QPointF> vertices = queryDeviceVertices(); vertices.isEmpty()) {
        qCWarning(cameraFencingLog) << "Camera Fencing: No vertices retrieved from device";
    } else if (!calculateFenceDimensionsFromVertices(vertices)) {
        qCWarning(cameraFencingLog) << "Camera Fencing: Failed to calculate dimensions from vertices";
    } else {
        currentVertices_ = vertices;
        emitSliders();
        qCDebug(cameraFencingLog) << "Camera Fencing: Successfully initialized from device vertices";
    }
    qCDebug(cameraFencingLog) << "Camera Fencing: Initialized:" << distanceCurrentMin_ << distanceCurrentMax_
                              << leftWidthCurrentMax_ << rightWidthCurrentMax_ << "enabled:" << enabled_;
    logCurrentFenceSettings();
}

void CameraFencing::refreshFromDevice()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Refreshing from device";
    syncWithDevice();
}

// Queries the switch and the measurement mode, then announces the sliders again. The vertices are
// not fetched here, so the slider values sent are the ones already stored; initializeFromDevice()
// is the method that reads the rectangle.
void CameraFencing::syncWithDevice()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Synchronising with device";
    queryDeviceFenceState();
    int mode = 0;
    // A mode that could not be read leaves measurementMode_ alone.
    if (queryDeviceMeasurementMode(mode))
        measurementMode_ = mode;
    updateSlidersFromDevice();
}

void CameraFencing::updateSlidersFromDevice()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: Slider values:";
    qCDebug(cameraFencingLog) << "  Distance minimum:" << distanceCurrentMin_;
    qCDebug(cameraFencingLog) << "  Distance maximum:" << distanceCurrentMax_;
    qCDebug(cameraFencingLog) << "  Left width:" << leftWidthCurrentMax_;
    qCDebug(cameraFencingLog) << "  Right width:" << rightWidthCurrentMax_;
    emitSliders();
}

bool CameraFencing::queryDeviceFenceState()
{
    QByteArray response;
    if (!sendHidQuery(kFenceStateQuery, response))
        return false;
    qCDebug(cameraFencingLog) << "Camera Fencing: Fence state query answered";
    return true;
}

bool CameraFencing::queryDeviceMeasurementMode(int& mode)
{
    QByteArray response;
    if (!sendHidQuery(kMeasurementModeQuery, response) || response.isEmpty())
        return false;
    // The byte is read as signed: 0x02 gives 2, 0xFF gives -1. The value is not checked against
    // the range that setDeviceMeasurementMode() accepts.
    mode = static_cast<qint8>(response.at(0));
    qCDebug(cameraFencingLog) << "Camera Fencing: Measurement mode from device:" << mode;
    return true;
}

// ---- Fence settings report -------------------------------------------------------------------

void CameraFencing::logCurrentFenceSettings()
{
    const QLoggingCategory& log = cameraFencingLog();
    qCDebug(log) << "=== Camera Fence Settings Summary ===";
    qCDebug(log) << "Fence Enabled:" << enabled_;
    qCDebug(log) << "Fence Dimensions (cm):";
    qCDebug(log) << "  Depth Range:" << distanceCurrentMin_ << "to" << distanceCurrentMax_ << "cm";
    qCDebug(log) << "  Left Width: 0 to" << leftWidthCurrentMax_ << "cm";
    qCDebug(log) << "  Right Width: 0 to" << rightWidthCurrentMax_ << "cm";
    // Both widths are measured outwards from the centre line, so they add up: with left 188 and
    // right 75 the total is 263 cm. The depth is a difference: from 118 to 490 it is 372 cm.
    const int totalWidth = leftWidthCurrentMax_ + rightWidthCurrentMax_;
    const int depth = distanceCurrentMax_ - distanceCurrentMin_;
    qCDebug(log) << "  Total Width:" << totalWidth << "cm";
    qCDebug(log) << "  Depth:" << depth << "cm";

    const QVector<QPointF> calculated = calculateVerticesFromSliders();
    qCDebug(log) << "Fence Vertices (Camera Coordinate System):";
    for (int i = 0; i < calculated.size() && i < kCornerNames.size(); ++i) {
        const QPointF& corner = calculated[i];
        qCDebug(log) << "  " << kCornerNames[i] << "Corner: X=" << corner.x() << "cm, Y=" << corner.y() << "cm";
        qCDebug(log) << "    API Data[" << i << "]: Index=" << i << ", X-bytes=" << spaced(floatBytes(corner.x()))
                     << ", Y-bytes=" << spaced(floatBytes(corner.y()));
    }

    const QVector<QPointF> device = queryDeviceVertices();
    if (device.isEmpty()) {
        qCDebug(log) << "Could not retrieve device vertices for comparison";
    } else {
        qCDebug(log) << "Device Vertices (from GET_FENCE_VERTEX_POSITIONS):";
        for (int i = 0; i < device.size(); ++i)
            qCDebug(log) << "  Device Vertex" << i << ": X=" << device[i].x() << "cm, Y=" << device[i].y() << "cm";
        if (calculated.size() != device.size()) {
            qCDebug(log) << "Vertex count mismatch: Calculated=" << calculated.size() << " Device=" << device.size();
        } else {
            qCDebug(log) << "Vertex Comparison (Calculated vs Device):";
            bool allMatch = true;
            for (int i = 0; i < calculated.size(); ++i) {
                const float dx = static_cast<float>(std::fabs(calculated[i].x() - device[i].x()));
                const float dy = static_cast<float>(std::fabs(calculated[i].y() - device[i].y()));
                // The tolerance of 0.01 cm absorbs rounding from the float transfer. Corners are
                // compared by index, so the same rectangle listed from another starting corner
                // shows as DIFFER.
                const bool match = dx < 0.01f && dy < 0.01f;
                allMatch = allMatch && match;
                qCDebug(log) << "  Vertex" << i << ": " << (match ? "MATCH" : "DIFFER") << " ΔX=" << dx << "cm ΔY=" << dy
                             << "cm";
            }
            qCDebug(log) << "Overall vertex sync:" << (allMatch ? "SYNCHRONIZED" : "OUT OF SYNC");
        }
    }
    qCDebug(log) << "Current Measurement Mode:" << measurementMode_;
    qCDebug(log) << "Device Fence State:" << deviceFenceEnabled_;
    qCDebug(log) << "=== End Fence Settings Summary ===";
}

// ---- Test hooks and the internal-state log ----------------------------------------------------

void CameraFencing::testEmitSignals()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: TEST - Emitting test signals";
    qCDebug(cameraFencingLog) << "  Test values: min=118, max=490, left=188, right=75";
    distanceCurrentMin_ = 118;
    distanceCurrentMax_ = 490;
    leftWidthCurrentMax_ = 188;
    rightWidthCurrentMax_ = 75;
    emitSliders();
    qCDebug(cameraFencingLog) << "Camera Fencing: TEST - Signals emitted";
}

void CameraFencing::testSetValuesFromCamera()
{
    qCDebug(cameraFencingLog) << "Camera Fencing: TEST - Simulating values from camera";
    qCDebug(cameraFencingLog) << "  Camera values: min=113, max=482, left=84, right=61";
    // Runs the same path as a real read, without the exchange. The corners follow the order of
    // kCornerNames; the smallest and largest Y give the depth 113 to 482, while X from -84 to 61
    // gives the left width 84 and the right width 61.
    const QVector<QPointF> vertices = {QPointF(-84, 113), QPointF(61, 113), QPointF(61, 482), QPointF(-84, 482)};
    qCDebug(cameraFencingLog) << "Camera Fencing: TEST - Calling calculateFenceDimensionsFromVertices";
    if (!calculateFenceDimensionsFromVertices(vertices)) {
        qCWarning(cameraFencingLog) << "Camera Fencing: TEST - Failed to calculate dimensions";
        return;
    }
    currentVertices_ = vertices;
    qCDebug(cameraFencingLog) << "Camera Fencing: TEST - About to emit signals with calculated values:";
    qCDebug(cameraFencingLog) << "  distanceCurrentMin_:" << distanceCurrentMin_;
    qCDebug(cameraFencingLog) << "  distanceCurrentMax_:" << distanceCurrentMax_;
    qCDebug(cameraFencingLog) << "  leftWidthCurrentMax_:" << leftWidthCurrentMax_;
    qCDebug(cameraFencingLog) << "  rightWidthCurrentMax_:" << rightWidthCurrentMax_;
    emitSliders();
    qCDebug(cameraFencingLog) << "Camera Fencing: TEST - Complete";
}

// Only fetches and logs; neither the sliders nor currentVertices_ change.
void CameraFencing::testGetVerticesFromDevice()
{
    qCDebug(cameraFencingLog) << "=== Testing GET_FENCE_VERTEX_POSITIONS Command ===";
    const QVector<QPointF> vertices = queryDeviceVertices();
    if (vertices.isEmpty()) {
        qCDebug(cameraFencingLog) << "No vertices retrieved from device (empty response or command failed)";
    } else {
        qCDebug(cameraFencingLog) << "Successfully retrieved" << vertices.size() << "vertices from device:";
        for (int i = 0; i < vertices.size(); ++i)
            qCDebug(cameraFencingLog) << "  Device Vertex" << i << ": X=" << vertices[i].x() << "cm, Y="
                                      << vertices[i].y() << "cm";
    }
    qCDebug(cameraFencingLog) << "=== End GET_FENCE_VERTEX_POSITIONS Test ===";
}

// Refreshes the float copies that logInternalState() prints. setSlider() updates just the one copy
// that belongs to its slider.
void CameraFencing::copySlidersToFloats()
{
    currentDepthMin_ = static_cast<float>(distanceCurrentMin_);
    currentDepthMax_ = static_cast<float>(distanceCurrentMax_);
    currentLeftWidthMax_ = static_cast<float>(leftWidthCurrentMax_);
    currentRightWidthMax_ = static_cast<float>(rightWidthCurrentMax_);
}

void CameraFencing::updateInternalState()
{
    copySlidersToFloats();
    logInternalState();
}

void CameraFencing::logInternalState() const
{
    qCDebug(cameraFencingLog) << "Internal State:";
    qCDebug(cameraFencingLog) << "  Depth: " << currentDepthMin_ << "-" << currentDepthMax_;
    qCDebug(cameraFencingLog) << "  Left Width: 0-" << currentLeftWidthMax_;
    qCDebug(cameraFencingLog) << "  Right Width: 0-" << currentRightWidthMax_;
    qCDebug(cameraFencingLog) << "  Measurement Mode: " << measurementMode_;
    qCDebug(cameraFencingLog) << "  Device Fence Enabled: " << deviceFenceEnabled_;
    qCDebug(cameraFencingLog) << "  Current Vertices: " << currentVertices_.size();
}

// ---- Slider setters -------------------------------------------------------------------------------

// Both distances stay on the slider's range. A value that crosses the other
// edge is stored (the dialog's Cancel puts the minimum back first), but an
// inverted fence never reaches the camera: the next change that mends it uploads.
void CameraFencing::setDistanceCurrentMinimum(int value)
{
    setSlider(std::clamp(value, kDistanceRangeMinimum, kDistanceRangeMaximum), distanceCurrentMin_, currentDepthMin_,
              "Distance Current Minimum", &CameraFencing::distanceCurrentMinimumChanged);
}

void CameraFencing::setDistanceCurrentMaximum(int value)
{
    setSlider(std::clamp(value, kDistanceRangeMinimum, kDistanceRangeMaximum), distanceCurrentMax_, currentDepthMax_,
              "Distance Current Maximum", &CameraFencing::distanceCurrentMaximumChanged);
}

void CameraFencing::setLeftWidthCurrent(int value)
{
    setSlider(std::clamp(value, kWidthRangeMinimum, kWidthRangeMaximum), leftWidthCurrentMax_, currentLeftWidthMax_,
              "Left Width Current", &CameraFencing::leftWidthCurrentChanged);
}

void CameraFencing::setRightWidthCurrent(int value)
{
    setSlider(std::clamp(value, kWidthRangeMinimum, kWidthRangeMaximum), rightWidthCurrentMax_, currentRightWidthMax_,
              "Right Width Current", &CameraFencing::rightWidthCurrentChanged);
}

// The shared body of the four setters. `member` and `copy` refer to fields of this object and
// `changed` points to the matching signal, so the three must belong to the same slider. The new
// value is stored and announced even when the upload fails or is held back; the camera then lags
// behind the sliders until a later upload succeeds.
void CameraFencing::setSlider(int value, int& member, float& copy, const char* setting, Changed changed)
{
    // Ends the loop in which a control that is set by the change signal calls the setter again
    // with the same value. It also saves an upload.
    if (value == member)
        return;
    // Must come before the vertices are calculated, because calculateVerticesFromSliders() reads
    // the fields and not `value`.
    member = value;
    copy = static_cast<float>(value);
    const QVector<QPointF> vertices = calculateVerticesFromSliders();
    // While the fence is off nothing is sent; setEnabled() uploads the whole rectangle when it is
    // switched on.
    if (enabled_) {
        if (fenceIsInverted())
            qCWarning(cameraFencingLog) << "Camera Fencing: The near edge" << distanceCurrentMin_
                                        << "lies beyond the far edge" << distanceCurrentMax_
                                        << "; the fence is uploaded once it is valid again";
        else if (setDeviceVertices(vertices))
            currentVertices_ = vertices;
        else
            emitError(QStringLiteral("Failed to update fence vertices"));
    }
    logSettingChange(QString::fromLatin1(setting), value);
    emit (this->*changed)(value);
}
