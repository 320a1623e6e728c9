// The face detection of a camera's fencing: polling the camera for the faces
// it sees, on the camera's HID pool, and the face count and position queries.
// The fence itself is camerafencing.cpp.
#include "norvamd/camerafencing.h"

#include "core/logging.h"
#include "fencing/fencechannel.h"
#include "fencing/fenceprotocol.h"
#include "qtutils.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <utility>

using namespace fence;

namespace {

// The first `limit` bytes as the face queries log them: "%02X " each.
QString dump(const QByteArray& bytes, int limit)
{
    return utils::hexString(bytes.left(limit), QLatin1Char(' ')).toUpper();
}

} // namespace

// ---- Face polling --------------------------------------------------------------------------------

template <typename Call>
bool CameraFencing::postedToOwnThread(Call call)
{
    // Returns false on the object's own thread, so the caller goes on with its body. On another
    // thread it queues the call and returns true, and the caller must return at once. The queued
    // run then finds itself on the right thread and does the work, which keeps the timer and the
    // face list on one thread.
    if (QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    return true;
}

void CameraFencing::startFacePolling()
{
    // QTimer must be created, started and stopped on the thread it lives in, so a call from
    // elsewhere is reposted before any member is touched.
    if (postedToOwnThread([this] { startFacePolling(); }))
        return;
    if (!isEnabled()) {
        qCWarning(cameraFencingLog) << "Face polling requested but fencing is not enabled";
        return;
    }
    // A second start leaves the generation alone, so an iteration already on its way still
    // delivers its faces.
    if (facePollTimer_ && facePollTimer_->isActive()) {
        qCDebug(cameraFencingLog) << "Face polling already active, skipping restart";
        return;
    }
    if (!facePollTimer_) {
        facePollTimer_ = new QTimer(this);
        connect(facePollTimer_, &QTimer::timeout, this, [this] {
            qCDebug(cameraFencingLog) << "=== TIMER FACE POLLING STARTED ===";
            pollFaceData();
            qCDebug(cameraFencingLog) << "=== TIMER FACE POLLING COMPLETED ===";
        });
    }
    // Raised before the first poll, so that poll carries the new number and the result of an older
    // iteration no longer matches.
    ++pollGeneration_;
    facePollTimer_->start(timing_.pollIntervalMs);
    qCDebug(cameraFencingLog) << "Face polling started";
    // The timer first fires after a full interval; this call gets the first faces without that
    // wait.
    pollFaceData();
}

void CameraFencing::stopFacePolling()
{
    if (postedToOwnThread([this] { stopFacePolling(); }))
        return;
    // Raised even when no timer exists: an iteration still running on the pool is thereby
    // outdated, and its faces cannot reappear after the list is cleared below. pollInFlight_ stays
    // set until that iteration reports back through takePolledFaces().
    ++pollGeneration_;
    if (facePollTimer_) {
        facePollTimer_->stop();
        qCDebug(cameraFencingLog) << "Face polling stopped";
    }
    // Listeners get one empty list, which tells them to drop the faces they show; a repeated stop
    // emits nothing more.
    if (!currentDetectedFaces_.isEmpty()) {
        currentDetectedFaces_.clear();
        emit facesUpdated(currentDetectedFaces_);
    }
}

void CameraFencing::setOverlayEnabled(bool enabled)
{
    if (postedToOwnThread([this, enabled] { setOverlayEnabled(enabled); }))
        return;
    if (enabled == overlayEnabled_)
        return;
    // Stored before the signal, so a slot that calls isOverlayEnabled() reads the new value.
    overlayEnabled_ = enabled;
    emit overlayEnabledChanged(enabled);
    qCDebug(cameraFencingLog) << "Face overlay enabled:" << enabled;
    // Switching off always ends polling. Switching on starts it only while the fence is enabled;
    // otherwise startFacePolling() would merely log a warning and return.
    if (!enabled)
        stopFacePolling();
    else if (isEnabled())
        startFacePolling();
}

// The iteration's exchanges run on the camera's HID pool, under the camera's
// access guard: a silent camera would otherwise hold the GUI thread for three
// read time-outs per exchange. One iteration at most is on its way.
void CameraFencing::pollFaceData()
{
    qCDebug(cameraFencingLog) << "pollFaceData called on object" << this << "thread:" << QThread::currentThread();
    if (!camera_ || !camera_->channelAlive()) {
        qCDebug(cameraFencingLog) << "pollFaceData: device no longer valid or being destroyed, stopping polling";
        stopFacePolling();
        return;
    }
    // A slow iteration can outlast the timer interval. Ticks that arrive meanwhile are skipped
    // rather than queued, so jobs do not pile up on the pool.
    if (pollInFlight_) {
        qCDebug(cameraFencingLog) << "pollFaceData: the previous iteration is still running, this one is skipped";
        return;
    }
    // Set before the job is queued and cleared in takePolledFaces(), so the job itself never
    // touches the flag.
    pollInFlight_ = true;
    // The job keeps this copy; comparing it with pollGeneration_ later shows whether a stop or
    // restart came in between.
    const quint64 generation = pollGeneration_;
    camera_->queueGuardedCommandJob([this, generation](bool cameraUsable) -> std::function<void()> {
        // Stays without a value only when the camera may not be used, which makes
        // takePolledFaces() stop polling. An empty list is a valid result: no faces were obtained,
        // and polling goes on.
        std::optional<QVariantList> faces;
        if (cameraUsable)
            faces = collectFaces(generation);
        else
            qCDebug(cameraFencingLog) << "pollFaceData: device no longer valid or being destroyed, stopping polling";
        return [this, generation, faces] { takePolledFaces(generation, faces); };
    });
}

// Runs inside the pool job and blocks on one exchange for the count and one per batch. It returns
// its list instead of storing it, because currentDetectedFaces_ is changed only by the publication
// and by stopFacePolling().
QVariantList CameraFencing::collectFaces(quint64 generation)
{
    qCDebug(cameraFencingLog) << "";
    qCDebug(cameraFencingLog) << "=== FACE POLLING ITERATION ===";
    QVariantList collected;
    const int count = getFaceCount();
    // A failed count query also gives 0, so a camera that does not answer looks like one that sees
    // nobody: the shown faces are cleared and the next tick tries again.
    if (count <= 0)
        return collected;
    // Division rounded up. If a reply held 5 faces, 7 faces would give (7 + 4) / 5 = 2 batches,
    // and 5 faces would give 9 / 5 = 1.
    const int batches = (count + kMaxFacesPerReply - 1) / kMaxFacesPerReply;
    qCDebug(cameraFencingLog) << "Face count:" << count;
    qCDebug(cameraFencingLog) << "Will need" << batches << "API call(s) to retrieve all face data";
    for (int batch = 0; batch < batches; ++batch) {
        // Checked before each batch, so a stop costs at most the exchange already under way. The
        // partial list returned after a stop carries an old generation and is dropped.
        if (pollGeneration_ != generation || !camera_->channelAlive()) {
            qCDebug(cameraFencingLog) << "Face polling stopped during the iteration";
            break;
        }
        const int start = batch * kMaxFacesPerReply;
        qCDebug(cameraFencingLog) << "";
        qCDebug(cameraFencingLog) << "Batch" << batch + 1 << "of" << batches << ": Getting faces starting at index"
                                  << start;
        // The total goes along rather than the remainder, because facesToParse() subtracts the
        // start index itself.
        const QVariantList faces = getFacePositions(start, count);
        // A failed batch does not end the iteration; later batches are still asked for, so the
        // list can be shorter than the count and have gaps in its indexes.
        if (faces.isEmpty()) {
            qCWarning(cameraFencingLog) << "No data received for batch starting at" << start;
            continue;
        }
        qCDebug(cameraFencingLog) << "Processing face data batch" << batch + 1;
        for (const QVariant& face : faces) {
            logFace(face.toMap());
            collected.append(face);
        }
        qCDebug(cameraFencingLog) << "Batch response: received" << faces.size() << "faces";
    }
    const QString rule(60, QLatin1Char('='));
    qCDebug(cameraFencingLog) << "";
    qCDebug(cameraFencingLog) << "Face data collection completed: collected" << collected.size()
                              << "faces (expected:" << count << ")";
    qCDebug(cameraFencingLog).noquote() << "\n" + rule + "\nSUMMARY\n" + rule;
    qCDebug(cameraFencingLog) << "  ✓ Total faces detected:" << count;
    qCDebug(cameraFencingLog) << "  ✓ API calls made:" << batches;
    qCDebug(cameraFencingLog) << "  ✓ Faces collected:" << collected.size();
    qCDebug(cameraFencingLog) << "=== END FACE POLLING ITERATION ===";
    return collected;
}

void CameraFencing::logFace(const QVariantMap& face) const
{
    const QVariantMap box = face.value(QStringLiteral("bbox")).toMap();
    const QVariantMap overhead = face.value(QStringLiteral("overhead")).toMap();
    const bool inside = face.value(QStringLiteral("insideFence")).toBool();
    qCDebug(cameraFencingLog) << "    Face" << face.value(QStringLiteral("index")).toInt() << ":";
    qCDebug(cameraFencingLog) << "      Status:" << (inside ? "Inside" : "Outside") << "(insideFence:" << inside << ")";
    // The box holds fractions of the picture, as faceMap() made them; multiplying by the picture
    // size gives pixels again for the log, cut to whole numbers.
    qCDebug(cameraFencingLog) << "      BBox: (" << int(box.value(QStringLiteral("x")).toDouble() * kPictureWidth)
                              << "," << int(box.value(QStringLiteral("y")).toDouble() * kPictureHeight) << ")"
                              << int(box.value(QStringLiteral("width")).toDouble() * kPictureWidth) << "x"
                              << int(box.value(QStringLiteral("height")).toDouble() * kPictureHeight);
    qCDebug(cameraFencingLog).noquote() << "      Overhead: ("
                                        << QString::number(overhead.value(QStringLiteral("x")).toDouble(), 'f', 2)
                                        << "cm," << QString::number(overhead.value(QStringLiteral("y")).toDouble(), 'f', 2)
                                        << "cm)";
}

// On this object's thread. An outcome from before a stop or restart is
// dropped; when a restart found this one still running, its own first
// iteration runs now.
void CameraFencing::takePolledFaces(quint64 generation, const std::optional<QVariantList>& faces)
{
    // Cleared before any return, and before the pollFaceData() call below, which would otherwise
    // skip itself and leave the restart waiting for the next tick.
    pollInFlight_ = false;
    if (generation != pollGeneration_) {
        qCDebug(cameraFencingLog) << "Face polling: dropping the faces of an iteration from before a stop or restart";
        // An active timer means polling was restarted; after a plain stop it is inactive and
        // nothing more is queued.
        if (facePollTimer_ && facePollTimer_->isActive())
            pollFaceData();
        return;
    }
    if (!faces) {
        stopFacePolling();
        return;
    }
    // An unchanged list is not announced again. The comparison covers whole face maps, so a
    // changed box, overhead position or inside flag is enough to emit.
    if (*faces == currentDetectedFaces_)
        return;
    // Stored before the signal, so currentDetectedFaces() already agrees with the emitted list.
    currentDetectedFaces_ = *faces;
    emit facesUpdated(currentDetectedFaces_);
    qCDebug(cameraFencingLog) << "Face polling: emitting" << currentDetectedFaces_.size() << "faces to UI";
}

// ---- Face count and position queries -------------------------------------------------------------

int CameraFencing::getFaceCount()
{
    // Every failure, an exception included, ends as 0, so callers cannot tell it from a camera
    // that sees no face; only the log does.
    qCDebug(cameraFencingLog) << "getFaceCount called on object" << this << "thread:" << QThread::currentThread();
    if (!camera_) {
        qCDebug(cameraFencingLog) << "getFaceCount: cameraDevice_ is null";
        return 0;
    }
    try {
        const std::optional<QByteArray> answer = camera_->exchange(
            GET_FENCE_FACE_COUNT, GET_FENCE_FACE_COUNT_ACK, timing_.faceAckTimeoutMs, QStringLiteral("GET_FENCE_FACE_COUNT"));
        // No value means the request was not written; an empty payload, tested next, means that no
        // answer came.
        if (!answer) {
            qCWarning(cameraFencingLog) << "Failed to send GET_FENCE_FACE_COUNT command";
            return 0;
        }
        if (answer->isEmpty()) {
            qCWarning(cameraFencingLog) << "GET_FENCE_FACE_COUNT response is empty";
            return 0;
        }
        qCDebug(cameraFencingLog).noquote() << "GET_FENCE_FACE_COUNT response:" << dump(*answer, 20)
                                            << "size:" << answer->size();
        const FaceCount count = faceCount(*answer);
        qCDebug(cameraFencingLog) << (count.repeatsAcknowledgement ? "Face count (standard format):"
                                                                   : "Face count (alternative format):")
                                  << count.count;
        qCDebug(cameraFencingLog) << "getFaceCount returning:" << count.count;
        return count.count;
    } catch (const std::exception& e) {
        qCWarning(cameraFencingLog) << "Exception in getFaceCount:" << e.what();
        return 0;
    }
}

QVariantList CameraFencing::getFacePositions(int startIndex, int totalExpectedFaces)
{
    qCDebug(cameraFencingLog) << "getFacePositions called with startIndex:" << startIndex;
    if (startIndex < 0 || !camera_) {
        qCWarning(cameraFencingLog) << "getFacePositions: invalid parameters - cameraDevice:" << (camera_ != nullptr)
                                    << "startIndex:" << startIndex;
        return {};
    }
    QVariantList faces;
    try {
        // The request carries the start index in one byte, so only its low 8 bits are sent: 255
        // goes out as 255, 256 as 0.
        const QByteArray start(1, static_cast<char>(startIndex & 0xFF));
        qCDebug(cameraFencingLog).noquote() << "GET_FENCE_FACE_POSITION batch request starting at index" << startIndex
                                            << ":" << utils::hexString(QByteArray::fromHex("aabbcc206e0100") + start, QLatin1Char(' ')).trimmed();
        const std::optional<QByteArray> answer =
            camera_->exchange(GET_FENCE_FACE_POSITION, GET_FENCE_FACE_POSITION_ACK, timing_.faceAckTimeoutMs,
                                    QStringLiteral("GET_FENCE_FACE_POSITION"), start);
        if (!answer) {
            qCWarning(cameraFencingLog) << "Failed to send GET_FENCE_FACE_POSITION command";
            return {};
        }
        if (answer->isEmpty()) {
            qCWarning(cameraFencingLog) << "GET_FENCE_FACE_POSITION response is empty";
            return {};
        }
        qCDebug(cameraFencingLog).noquote() << "GET_FENCE_FACE_POSITION response:" << dump(*answer, 40)
                                            << "size:" << answer->size();
        // Less than one whole record cannot hold a face.
        if (answer->size() < kFaceRecordSize) {
            qCWarning(cameraFencingLog) << "GET_FENCE_FACE_POSITION response too short for face data";
            return {};
        }
        const int dataLength = static_cast<int>(answer->size());
        // Computed here for the log only; parseFaces() derives the same number again from the same
        // arguments.
        const int parsing = facesToParse(dataLength, startIndex, totalExpectedFaces);
        qCDebug(cameraFencingLog) << "Parsing faces: startIndex=" << startIndex << "totalExpected=" << totalExpectedFaces
                                  << "dataLength=" << dataLength << "actualParsing=" << parsing;
        if (parsing == 0)
            qCWarning(cameraFencingLog) << "No faces to parse - this may indicate camera didn't return data for startIndex"
                                        << startIndex;
        faces = parseFaces(*answer, startIndex, totalExpectedFaces);
        for (int i = 0; i < faces.size(); ++i) {
            const QVariantMap face = faces[i].toMap();
            // The offset stays inside the answer because parseFaces() returns no more faces than
            // there are whole records. The raw index is the record's own first byte, logged beside
            // the one counted from startIndex, which is the one the face map keeps.
            qCDebug(cameraFencingLog) << "  Parsing face" << i
                                      << "in batch: rawIndex=" << quint8(answer->at(i * kFaceRecordSize))
                                      << "calculatedIndex=" << face.value(QStringLiteral("index")).toInt()
                                      << "insideFence=" << face.value(QStringLiteral("insideFence")).toBool();
            qCDebug(cameraFencingLog) << "  Ratios:" << face.value(QStringLiteral("bbox")).toMap();
        }
    } catch (const std::exception& e) {
        // Faces parsed before the exception are still returned, since the list is declared outside
        // the try block.
        qCWarning(cameraFencingLog) << "Exception in getFacePositions:" << e.what();
    }
    qCDebug(cameraFencingLog) << "getFacePositions returning" << faces.size() << "faces for startIndex" << startIndex;
    return faces;
}
