// The fencing object of one camera: the fence as four whole numbers of
// centimetres (nearest and farthest distance, width to the left and to the
// right of the camera's axis), sent to the camera as the four corners of a
// rectangle and switched together with the camera's measurement mode; the
// fence state last set or read; the firmware support gate; and the faces the
// camera sees inside or outside the fence, polled for the view.
//
// Threads: the object lives on its camera's thread (the GUI thread), where
// every operation but two runs and emits. Its exchanges with the camera block
// that thread, each holding the camera's command interface for its write and
// the wait for its answer (fence::CommandChannel::exchange). The camera's HID pool may
// call supportsFeature and readDeviceFenceEnabled, which touch nothing but the
// gate's cache (guarded) and emit nothing. Face polling keeps its timer here
// and runs each iteration's exchanges as a job on the camera's HID pool; the
// faces come back to this thread. startFacePolling, stopFacePolling and
// setOverlayEnabled called from another thread post themselves here.
#pragma once

#include "norvamd/fencingtiming.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <QVariantList>
#include <QVector>
#include <QVersionNumber>

#include <atomic>
#include <mutex>
#include <optional>

namespace fence {
class CommandChannel;
struct Rectangle;
} // namespace fence

class CameraFencing : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool supportsFeature READ supportsFeature NOTIFY supportsFeatureChanged)
    Q_PROPERTY(int distanceRangeMinimum READ distanceRangeMinimum CONSTANT)
    Q_PROPERTY(int distanceRangeMaximum READ distanceRangeMaximum CONSTANT)
    Q_PROPERTY(int distanceCurrentMinimum READ distanceCurrentMinimum WRITE setDistanceCurrentMinimum NOTIFY
                   distanceCurrentMinimumChanged)
    Q_PROPERTY(int distanceCurrentMaximum READ distanceCurrentMaximum WRITE setDistanceCurrentMaximum NOTIFY
                   distanceCurrentMaximumChanged)
    Q_PROPERTY(int leftWidthRangeMaximum READ leftWidthRangeMaximum CONSTANT)
    Q_PROPERTY(int leftWidthCurrent READ leftWidthCurrent WRITE setLeftWidthCurrent NOTIFY leftWidthCurrentChanged)
    Q_PROPERTY(int rightWidthRangeMaximum READ rightWidthRangeMaximum CONSTANT)
    Q_PROPERTY(int rightWidthCurrent READ rightWidthCurrent WRITE setRightWidthCurrent NOTIFY rightWidthCurrentChanged)

public:
    using Timing = FencingTiming;

    // `camera` is the camera the fencing belongs to, as its command channel;
    // the camera is also its parent.
    explicit CameraFencing(fence::CommandChannel* camera, QObject* parent = nullptr, const Timing& timing = Timing());
    ~CameraFencing() override;

    CameraFencing(const CameraFencing&) = delete;
    CameraFencing& operator=(const CameraFencing&) = delete;

    // ---- For the views ----------------------------------------------------------

    // Whether the camera supports fencing: one of its products, with firmware
    // 1.2.0 or later. Reads the camera's firmware version on every call; the
    // answer is cached with the version it was computed from.
    Q_INVOKABLE bool supportsFeature() const;
    Q_INVOKABLE int distanceRangeMinimum() const { return kDistanceRangeMinimum; }
    Q_INVOKABLE int distanceRangeMaximum() const { return kDistanceRangeMaximum; }
    Q_INVOKABLE int distanceCurrentMinimum() const { return distanceCurrentMin_; }
    Q_INVOKABLE int distanceCurrentMaximum() const { return distanceCurrentMax_; }
    Q_INVOKABLE int leftWidthRangeMaximum() const { return kWidthRangeMaximum; }
    Q_INVOKABLE int leftWidthCurrent() const { return leftWidthCurrentMax_; }
    Q_INVOKABLE int rightWidthRangeMaximum() const { return kWidthRangeMaximum; }
    Q_INVOKABLE int rightWidthCurrent() const { return rightWidthCurrentMax_; }

    // The slider setters: each bounds its value, stores it and, while the
    // fence is on, uploads the new rectangle. A near edge beyond the far edge
    // is stored but not uploaded; the next change that mends it uploads.
    Q_INVOKABLE void setDistanceCurrentMinimum(int value);
    Q_INVOKABLE void setDistanceCurrentMaximum(int value);
    Q_INVOKABLE void setLeftWidthCurrent(int value);
    Q_INVOKABLE void setRightWidthCurrent(int value);

    // Asks the camera whether its fence is on and returns the state then
    // known: the camera's answer, or the state held when it gave none.
    Q_INVOKABLE bool isEnabled();
    // Asks the camera whether its fence is on: its answer, which the state
    // held takes, or no value (undefined in QML) when it gave none.
    Q_INVOKABLE QVariant readEnabled();
    // Switches the fence on (measurement mode, the rectangle, the switch) or
    // off (the switch, measurement mode); ends with enabledChanged.
    Q_INVOKABLE void setEnabled(bool enabled);

    // Developer hooks: fixed slider values through the change signals, a
    // fixed rectangle as if the camera had sent it, and the camera's vertices
    // to the log.
    Q_INVOKABLE void testEmitSignals();
    Q_INVOKABLE void testSetValuesFromCamera();

    // Announces the slider values after asking the camera for its fence state
    // and measurement mode (0x35 and 0x30).
    Q_INVOKABLE void refreshFromDevice();
    // Brings the object in line with the camera when the fencing dialog opens:
    // the fence state, measurement mode on, the camera's vertices as the four
    // slider values, and the settings report.
    Q_INVOKABLE void initializeFromDevice();
    Q_INVOKABLE bool enableMeasurementMode();
    Q_INVOKABLE bool disableMeasurementMode();
    // Writes the fence, its wire bytes and the camera's vertices to the log.
    Q_INVOKABLE void logCurrentFenceSettings();
    Q_INVOKABLE void testGetVerticesFromDevice();

    // Face polling: while the fence is on, every pollIntervalMs the camera is
    // asked for the faces it sees; a changed list is announced with facesUpdated.
    Q_INVOKABLE void startFacePolling();
    Q_INVOKABLE void stopFacePolling();
    Q_INVOKABLE void setOverlayEnabled(bool enabled);
    Q_INVOKABLE bool isOverlayEnabled() const { return overlayEnabled_; }
    // The number of faces the camera sees; 0 when it cannot be read.
    Q_INVOKABLE int getFaceCount();
    // Up to three faces from `startIndex` on, as face maps; empty on failure.
    Q_INVOKABLE QVariantList getFacePositions(int startIndex = 0, int totalExpectedFaces = -1);
    Q_INVOKABLE QVariantList currentDetectedFaces() const { return currentDetectedFaces_; }

    Q_INVOKABLE QList<QPointF> debugCurrentVertices() const { return currentVertices_; }
    Q_INVOKABLE float debugCurrentDepthMin() const { return currentDepthMin_; }
    Q_INVOKABLE float debugCurrentDepthMax() const { return currentDepthMax_; }
    Q_INVOKABLE float debugCurrentLeftWidthMax() const { return currentLeftWidthMax_; }
    Q_INVOKABLE float debugCurrentRightWidthMax() const { return currentRightWidthMax_; }

    // ---- For the camera ------------------------------------------------------------

    // Drops the cached support answer: the camera calls it after every
    // firmware-information read.
    void invalidateFirmwareCache();
    // The camera's fence switch, read for the people count: one state query
    // that changes nothing here and emits nothing; false when it gets no answer.
    bool readDeviceFenceEnabled();

    // ---- The steps of the operations above ---------------------------------------------

    // Fence commands and queries on the camera's Command interface.
    QByteArray buildHidCommand(quint8 code, const QByteArray& payload) const;
    // Writes one command (five bytes, then the payload); waits for nothing.
    bool sendHidCommand(const QByteArray& command);
    // Writes the query `code` and waits for its acknowledgement; true with the
    // answer's payload in `response` when one with a payload came.
    bool sendHidQuery(quint8 code, QByteArray& response);

    // Fence geometry and the vertex upload.
    QVector<QPointF> calculateVerticesFromSliders() const;
    bool setDeviceVertices(const QVector<QPointF>& vertices);
    bool setDeviceVertexCount(int count);
    bool setDeviceVertexPosition(int index, float x, float y);
    // Takes four vertices read from the camera as the four slider values
    // (without announcing them); refuses any other count, and coordinates
    // that are not finite or lie beyond any room.
    bool calculateFenceDimensionsFromVertices(const QVector<QPointF>& vertices);

    // The support gate's check for a firmware version text read from the camera.
    bool checkFirmwareSupport(const QString& firmwareVersion) const;

    // The fence switch and measurement mode. getFenceEnable is one state
    // query: false when the camera gave no answer, and then nothing changes.
    bool getFenceEnable();
    bool setDeviceFenceEnabled(bool enabled);
    bool setDeviceMeasurementMode(int mode);

    // Reading the fence from the camera: 0 or an empty list on failure.
    int getDeviceVertexCount();
    QVector<QPointF> queryDeviceVertices();

    // The second road of synchronisation.
    void syncWithDevice();
    void updateSlidersFromDevice();
    bool queryDeviceFenceState();
    bool queryDeviceMeasurementMode(int& mode);

    void updateInternalState();
    void logInternalState() const;
    void logSettingChange(const QString& setting, int value) const;

    // One face-polling iteration, as the timer runs it: queued on the
    // camera's HID pool unless one is still running there.
    void pollFaceData();

signals:
    void supportsFeatureChanged();
    void distanceCurrentMinimumChanged(int value);
    void distanceCurrentMaximumChanged(int value);
    void leftWidthCurrentChanged(int value);
    void rightWidthCurrentChanged(int value);
    void enabledChanged(bool enabled);
    void communicationError(QString message);
    void facesUpdated(QVariantList faces);
    void overlayEnabledChanged(bool enabled);

private:
    static constexpr int kDistanceRangeMinimum = 1;
    static constexpr int kDistanceRangeMaximum = 600;
    static constexpr int kWidthRangeMaximum = 300;

    using Changed = void (CameraFencing::*)(int);

    void emitError(const QString& message);
    fence::Rectangle sliders() const;
    void copySlidersToFloats();
    // A near edge beyond the far edge: such a fence is never uploaded.
    bool fenceIsInverted() const;
    bool switchMeasurementMode(int mode);
    void setSlider(int value, int& member, float& copy, const char* setting, Changed changed);
    void emitSliders();
    // One fence-state exchange: the switch, or nothing without an answer.
    std::optional<bool> queryFenceSwitch();
    // The faces of one iteration, on the camera's HID pool; stops early when
    // polling is stopped or the camera is going.
    QVariantList collectFaces(quint64 generation);
    void logFace(const QVariantMap& face) const;
    // An iteration's outcome, on this object's thread: the faces, or nothing
    // when the camera was gone.
    void takePolledFaces(quint64 generation, const std::optional<QVariantList>& faces);
    // Runs `call` on this object's thread: true when it had to be posted.
    template <typename Call>
    bool postedToOwnThread(Call call);

    fence::CommandChannel* camera_;
    const Timing timing_;
    int distanceCurrentMin_ = kDistanceRangeMinimum;
    int distanceCurrentMax_ = kDistanceRangeMaximum;
    int leftWidthCurrentMax_ = kWidthRangeMaximum;
    int rightWidthCurrentMax_ = kWidthRangeMaximum;
    bool enabled_ = false;
    QVector<QPointF> currentVertices_;
    float currentDepthMin_ = kDistanceRangeMinimum;
    float currentDepthMax_ = kDistanceRangeMaximum;
    float currentLeftWidthMax_ = kWidthRangeMaximum;
    float currentRightWidthMax_ = kWidthRangeMaximum;
    int measurementMode_ = 0;
    bool deviceFenceEnabled_ = false;
    // The support gate's cache: read and written by the GUI thread and the
    // camera's HID pool (the people count), under its mutex.
    mutable std::mutex supportMutex_;
    mutable bool supportCached_ = false;
    mutable bool cachedSupportValue_ = false;
    mutable QVersionNumber cachedFwVersion_;
    QTimer* facePollTimer_ = nullptr;
    QVariantList currentDetectedFaces_;
    bool overlayEnabled_ = false;
    // Face polling: changed by every start and stop, so that an iteration's
    // outcome arriving after them is dropped; read by the running iteration.
    std::atomic<quint64> pollGeneration_{0};
    bool pollInFlight_ = false;
};
