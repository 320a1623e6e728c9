// Stand-ins for what the view model reaches, for its tests and the views' tests (link norva_viewmodel_doubles):
//
//   RecordingController  a device controller without a device library: every operation the view model calls is
//                        recorded as one line ("getHidSettings 01100000", "setUvcSettings 01100000
//                        {"brightness":1}"), the synchronous questions answer from tables the test fills, and the
//                        test emits the controller's signals itself.
//   FakePreview          the live picture's back end: the test delivers frames and raises errors, and reads which
//                        capture nodes were started.
#pragma once

#include "norvamd/devicecontroller.h"
#include "os/previewbackend.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class RecordingController : public DeviceController
{
    Q_OBJECT

public:
    explicit RecordingController(QObject* parent = nullptr);

    // What the synchronous questions answer, per logical-device id.
    QHash<QString, QVariantMap> details;
    QHash<QString, nmd::DeviceType> types;
    QHash<QString, QString> serials;
    QHash<QString, CameraFencing*> fencing;
    bool canToggleAutoUpdate = true;
    bool needsRestart = false;
    int detailsReads = 0; // getVolatileDetails() calls so far
    // What getDeviceList() answers: the logical devices listed now.
    QStringList listed;

    // The calls so far, in order.
    QStringList calls;
    // Those whose line starts with `prefix` ("getUcProfile").
    QStringList callsOf(const QString& prefix) const;
    void clearCalls() { calls.clear(); }

    void enumerateDevices() override;
    void reconnectDevice(const QString& id) override;
    void disconnectDevice(const QString& id) override;
    QVariantMap getVolatileDetails(const QString& id) override;
    QStringList getDeviceList() override { return listed; }
    QString getSerialNumber(const QString& id) override;
    bool resetFactoryParameters(const QString& id) override;
    nmd::DeviceType getDeviceType(const QString& id) override;

    void getHidSettings(const QString& id) override;
    void setHidSettings(const QString& id, const QJsonObject& settings) override;
    void getUvcSettings(const QString& id) override;
    void setUvcSettings(const QString& id, const QJsonObject& settings) override;
    void setUvcImageSettingsToDefault(const QString& id) override;

    void getEPtzAutoFraming(const QString& id) override;
    void setEPtzAutoFraming(const QString& id, int value) override;
    void getEPtzTiling(const QString& id) override;
    void setEPtzTiling(const QString& id, int value) override;
    void getEPtzMaxZoom(const QString& id) override;
    void setEPtzMaxZoom(const QString& id, int value) override;
    void getEPtzMirroring(const QString& id) override;
    void setEPtzHMirroring(const QString& id, int value) override;
    void setEPtzRotate180(const QString& id, int value) override;
    void goToEPtzPosition(const QString& id, int position) override;
    void saveToEPtzPosition(const QString& id, int position) override;
    void loadEPtzThumbnail(const QString& id, int value) override;
    void getMicrophoneActive(const QString& id) override;
    void setMicrophoneActive(const QString& id, int value) override;
    void getUcProfile(const QString& id) override;
    void setUcProfile(const QString& id, int value) override;
    void getFwAutoUpdate(const QString& id) override;
    void setFwAutoUpdate(const QString& id, int value) override;
    void getMaxMaxZoom(const QString& id) override;
    void getLensOptions(const QString& id) override;
    void getLensPosition(const QString& id) override;
    void setLensPosition(const QString& id, int value) override;
    void getPeopleCount(const QString& id) override;
    bool ucProfileChangeNeedsRestart(const QString& id, int profile) override;
    bool ucProfileCanToggleAutoUpdate(const QString& id, int profile) override;
    bool loadThumbnailFromCache(const QString& id, int index) override;
    QImage getThumbnail(const QString& id, int index) override;
    void startFwUpgrade(const QString& id, const QString& path) override;
    void sendFwUpgrade(const QString& id) override;
    CameraFencing* getCameraFencing(const QString& id) override;

private:
    void record(const QString& line) { calls.append(line); }
    void record(const char* operation, const QString& id) { record(QLatin1String(operation) + QLatin1Char(' ') + id); }
    void record(const char* operation, const QString& id, int value);
};

class FakePreview : public PreviewBackend
{
    Q_OBJECT

public:
    using PreviewBackend::PreviewBackend;

    QStringList started;       // capture nodes started, in order
    int stops = 0;             // stop() calls that released a camera
    QPointer<QObject> output;  // what setVideoOutput() was given

    void start(const QString& node) override
    {
        started.append(node);
        m_running = true;
    }
    void stop() override
    {
        if (m_running)
            ++stops;
        m_running = false;
    }
    bool hasCamera() const override { return m_running; }
    void setVideoOutput(QObject* videoOutput) override { output = videoOutput; }

    void deliverFrame() { emit frameArrived(); }
    void raiseError(Failure failure, const QString& text) { emit errorOccurred(failure, text); }

private:
    bool m_running = false;
};
