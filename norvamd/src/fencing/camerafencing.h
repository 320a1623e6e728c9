// The fencing object of one camera: the fence as four whole numbers of
// centimetres (nearest and farthest distance, width to the left and to the
// right of the camera's axis), the fence state last set or read, the cache of
// the firmware support gate and the members of face detection.
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <QVariantList>
#include <QVector>
#include <QVersionNumber>

class CameraDevice;

const QLoggingCategory& cameraFencingLog();

class CameraFencing : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool supportsFeature READ supportsFeature NOTIFY supportsFeatureChanged)
    Q_PROPERTY(int distanceRangeMinimum READ distanceRangeMinimum CONSTANT)
    Q_PROPERTY(int distanceRangeMaximum READ distanceRangeMaximum CONSTANT)
    Q_PROPERTY(int distanceCurrentMinimum READ distanceCurrentMinimum NOTIFY distanceCurrentMinimumChanged)
    Q_PROPERTY(int distanceCurrentMaximum READ distanceCurrentMaximum NOTIFY distanceCurrentMaximumChanged)
    Q_PROPERTY(int leftWidthRangeMaximum READ leftWidthRangeMaximum CONSTANT)
    Q_PROPERTY(int leftWidthCurrent READ leftWidthCurrent NOTIFY leftWidthCurrentChanged)
    Q_PROPERTY(int rightWidthRangeMaximum READ rightWidthRangeMaximum CONSTANT)
    Q_PROPERTY(int rightWidthCurrent READ rightWidthCurrent NOTIFY rightWidthCurrentChanged)

public:
    explicit CameraFencing(CameraDevice* device);
    ~CameraFencing() override;

    CameraFencing(const CameraFencing&) = delete;
    CameraFencing& operator=(const CameraFencing&) = delete;

    // Whether the camera supports fencing. The firmware gate comes with the
    // fencing feature; until then no camera does.
    Q_INVOKABLE bool supportsFeature() const;
    Q_INVOKABLE int distanceRangeMinimum() const { return kDistanceRangeMinimum; }
    Q_INVOKABLE int distanceRangeMaximum() const { return kDistanceRangeMaximum; }
    Q_INVOKABLE int distanceCurrentMinimum() const { return distanceCurrentMin_; }
    Q_INVOKABLE int distanceCurrentMaximum() const { return distanceCurrentMax_; }
    Q_INVOKABLE int leftWidthRangeMaximum() const { return kWidthRangeMaximum; }
    Q_INVOKABLE int leftWidthCurrent() const { return leftWidthCurrentMax_; }
    Q_INVOKABLE int rightWidthRangeMaximum() const { return kWidthRangeMaximum; }
    Q_INVOKABLE int rightWidthCurrent() const { return rightWidthCurrentMax_; }
    // The fence-enable state last set or read.
    Q_INVOKABLE bool isEnabled();
    Q_INVOKABLE void stopFacePolling();
    Q_INVOKABLE bool isOverlayEnabled() const { return overlayEnabled_; }
    Q_INVOKABLE QVariantList currentDetectedFaces() const { return currentDetectedFaces_; }
    Q_INVOKABLE QList<QPointF> debugCurrentVertices() const { return currentVertices_; }
    Q_INVOKABLE float debugCurrentDepthMin() const { return currentDepthMin_; }
    Q_INVOKABLE float debugCurrentDepthMax() const { return currentDepthMax_; }
    Q_INVOKABLE float debugCurrentLeftWidthMax() const { return currentLeftWidthMax_; }
    Q_INVOKABLE float debugCurrentRightWidthMax() const { return currentRightWidthMax_; }

    // Drops the cached support answer, so that the next check reads the firmware again.
    void invalidateFirmwareCache();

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

    CameraDevice* cameraDevice_;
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
    mutable bool supportCached_ = false;
    mutable bool cachedSupportValue_ = false;
    mutable QVersionNumber cachedFwVersion_;
    QTimer* facePollTimer_ = nullptr;
    QVariantList currentDetectedFaces_;
    bool overlayEnabled_ = false;
};
