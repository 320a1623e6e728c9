// The camera: a composite device that speaks the camera's HID command
// protocol (7-byte request headers, 5-byte acknowledgement prefixes, reports
// of at least 64 bytes) on its Command collection, serves its image controls
// over UVC, and receives its preset thumbnails on its Auxiliary collection.
//
// Operations whose names end in an underscore talk to the camera and block;
// their twins without it queue them on the device's work pool and publish the
// outcome through the camera's properties, on the camera's thread: a getter's
// result always, a setter's requested value only when the camera took it.
#pragma once

#include "camera/cameraprotocol.h"
#include "camera/camerathumbnails.h"
#include "camera/cameraupgrade.h"
#include "camera/camerauvcsettings.h"
#include "camera/cameravalues.h"
#include "camera/thumbnailreader.h"
#include "core/logging.h"
#include "device/compositedevice.h"
#include "fencing/fencechannel.h"
#include "norvamd/fencingtiming.h"

#include <QImage>
#include <QJsonObject>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class CameraFencing;

// How long the camera waits for things: each wait has its documented value as
// the default. The registry hands its own to the cameras it makes; tests
// shorten them. The camera's fencing and firmware upload keep their waits here.
struct CameraTiming
{
    int ackTimeoutMs = 100;         // each read (three at most) for the answer to a command
    int slowAckTimeoutMs = 250;     // the same for the orientation and UC profile writes
    int firmwareAckTimeoutMs = 500; // the same for the firmware identity queries
    ThumbnailReaderTiming reader;   // the thumbnail reader's, its stop wait included
    FencingTiming fencing;          // the fencing's waits and its face-polling interval
    CameraUpgradeTiming upgrade;    // the firmware upgrade's
    // Each of the destruction's two waits for a running job (CompositeDevice::endWork).
    int poolWaitMs = CompositeDevice::kDefaultPoolWaitMs;
};

class CameraDevice : public CompositeDevice, public fence::CommandChannel
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject uvcSettings MEMBER m_uvcSettings NOTIFY uvcSettingsChanged)
    Q_PROPERTY(int ePtzAutoFraming MEMBER m_ePtzAutoFraming NOTIFY ePtzAutoFramingChanged)
    Q_PROPERTY(int ePtzTiling MEMBER m_ePtzTiling NOTIFY ePtzTilingChanged)
    Q_PROPERTY(int ePtzMaxZoom MEMBER m_ePtzMaxZoom NOTIFY ePtzMaxZoomChanged)
    Q_PROPERTY(int ePtzMirroring MEMBER m_ePtzMirroring NOTIFY ePtzMirroringChanged)
    Q_PROPERTY(int microphoneActive MEMBER m_microphoneActive NOTIFY microphoneActiveChanged)
    Q_PROPERTY(int ePtzHMirroring MEMBER m_ePtzHMirroring NOTIFY ePtzHMirroringChanged)
    Q_PROPERTY(int ePtzRotate180 MEMBER m_ePtzRotate180 NOTIFY ePtzRotate180Changed)
    Q_PROPERTY(int goToEPtzPosition MEMBER m_goToEPtzPosition NOTIFY goToEPtzPositionChanged)
    Q_PROPERTY(int saveToEPtzPosition MEMBER m_saveToEPtzPosition NOTIFY saveToEPtzPositionChanged)
    Q_PROPERTY(int thumbnailDownload MEMBER m_thumbnailDownload NOTIFY thumbnailDownloadChanged)
    Q_PROPERTY(int maxMaxZoom MEMBER m_maxMaxZoom NOTIFY maxMaxZoomChanged)
    Q_PROPERTY(int usbStandard MEMBER m_usbStandard NOTIFY usbStandardChanged)
    Q_PROPERTY(int lensOptions MEMBER m_lensOptions NOTIFY lensOptionsChanged)
    Q_PROPERTY(int lensPosition MEMBER m_lensPosition NOTIFY lensPositionChanged)
    Q_PROPERTY(int peopleCount MEMBER m_peopleCount NOTIFY peopleCountChanged)

public:
    using Timing = CameraTiming;

    // What a failed orientation read gives: no code at all.
    static constexpr qint32 kNoOrientation = INT32_MIN;

    CameraDevice(const QString& id, usb::hid::Controller* hidController, usb::uvc::Controller* uvcController,
                 QObject* parent = nullptr, const Timing& timing = Timing());
    ~CameraDevice() override;

    const Timing& timing() const { return m_timing; }
    nmd::DeviceType deviceType() const override { return nmd::DeviceType::Camera; }

    // Runs `work` on the camera's HID pool, after the jobs queued before it,
    // and publishes what it returns on the camera's thread: the device's job
    // helper (CompositeDevice::queueJob) for the camera's parts that talk to
    // it over HID, such as its fencing.
    void queueCommandJob(std::function<Publication()> work);

    // Frames one request (header, payload length in byte 5, payload, zero fill
    // to 64 bytes) and writes it; reads nothing.
    bool writeCommand(usb::hid::HIDDevice& device, const std::vector<uint8_t>& command, const uint8_t* payload,
                      int length);

    // The Command interface carries one request and its answer at a time: the
    // GUI thread, the HID pool and the bar's routed commands all use it, and a
    // reply read by the wrong waiter uses up one of the other's reads. Each
    // exchange holds the camera's command lock for its write and the wait for
    // its answer, never across a sequence of requests.
    //
    // One request on the Command interface and the payload of its answer;
    // nothing when the request could not be written, an empty payload when
    // no answer came.
    std::optional<QByteArray> exchange(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack,
                                       int timeoutMs, const QString& label = {}, const QByteArray& payload = {}) override;
    // Writes one request on the Command interface; no answer is awaited.
    bool send(const std::vector<uint8_t>& command, const QByteArray& payload) override;

    Q_INVOKABLE CameraFencing* getCameraFencing() const override;
    Q_INVOKABLE ThumbnailReader* getThumbnailReader() const;

    // The camera's values (cameravalues.h): a read gives the value or the
    // value's failure value; a write is true when the camera took it.
    qint32 readValue(CameraValue value);
    bool writeValue(CameraValue value, qint32 requested);
    // The same on the HID pool: a read's result is published always, a
    // write's requested value only when the camera took it.
    void queueRead(CameraValue value);
    void queueWrite(CameraValue value, qint32 requested);

    // ePTZ mode: autoframing and tiling.
    std::optional<qint32> get_ePtzMode_();
    bool set_ePtzMode_(const qint32& mode);
    qint32 get_ePtzAutoFraming_();
    bool set_ePtzAutoFraming_(const qint32& value);
    qint32 get_ePtzTiling_();
    bool set_ePtzTiling_(const qint32& value);
    void get_ePtzAutoFraming() { queueRead(CameraValue::EPtzAutoFraming); }
    void set_ePtzAutoFraming(const qint32& value) { queueWrite(CameraValue::EPtzAutoFraming, value); }
    void get_ePtzTiling() { queueRead(CameraValue::EPtzTiling); }
    void set_ePtzTiling(const qint32& value) { queueWrite(CameraValue::EPtzTiling, value); }

    // Zoom limits, orientation and presets.
    qint32 get_ePtzMaxZoom_() { return readValue(CameraValue::EPtzMaxZoom); }
    bool set_ePtzMaxZoom_(const qint32& value) { return writeValue(CameraValue::EPtzMaxZoom, value); }
    qint32 get_maxMaxZoom_() { return readValue(CameraValue::MaxMaxZoom); }
    // The orientation code, or kNoOrientation when the camera did not answer.
    qint32 get_ePtzMirroring_();
    bool set_ePtzHMirroring_(const qint32& value);
    bool set_ePtzRotate180_(const qint32& value);
    bool set_goToEPtzPosition_(const qint32& preset) { return writeValue(CameraValue::GoToEPtzPosition, preset); }
    bool set_saveToEPtzPosition_(const qint32& preset) { return writeValue(CameraValue::SaveToEPtzPosition, preset); }
    void get_ePtzMaxZoom() { queueRead(CameraValue::EPtzMaxZoom); }
    void set_ePtzMaxZoom(const qint32& value) { queueWrite(CameraValue::EPtzMaxZoom, value); }
    void get_maxMaxZoom() { queueRead(CameraValue::MaxMaxZoom); }
    void get_ePtzMirroring() { queueRead(CameraValue::EPtzMirroring); }
    void set_ePtzHMirroring(const qint32& value) { queueWrite(CameraValue::EPtzHMirroring, value); }
    void set_ePtzRotate180(const qint32& value) { queueWrite(CameraValue::EPtzRotate180, value); }
    void set_goToEPtzPosition(const qint32& preset) { queueWrite(CameraValue::GoToEPtzPosition, preset); }
    void set_saveToEPtzPosition(const qint32& preset) { queueWrite(CameraValue::SaveToEPtzPosition, preset); }

    // Microphone, lens and USB standard.
    qint32 get_microphoneActive_() { return readValue(CameraValue::MicrophoneActive); }
    bool set_microphoneActive_(const qint32& value) { return writeValue(CameraValue::MicrophoneActive, value); }
    qint32 get_lensOptions_() { return readValue(CameraValue::LensOptions); }
    qint32 get_lensPosition_() { return readValue(CameraValue::LensPosition); }
    bool set_lensPosition_(const qint32& value) { return writeValue(CameraValue::LensPosition, value); }
    qint32 get_usbStandard_();
    void get_microphoneActive() { queueRead(CameraValue::MicrophoneActive); }
    void set_microphoneActive(const qint32& value) { queueWrite(CameraValue::MicrophoneActive, value); }
    void get_lensOptions() { queueRead(CameraValue::LensOptions); }
    void get_lensPosition() { queueRead(CameraValue::LensPosition); }
    void set_lensPosition(const qint32& value) { queueWrite(CameraValue::LensPosition, value); }

    // UC profile, firmware auto-update and factory reset.
    bool ucProfileChangeNeedsRestart(int ucProfile) override;
    bool supportsPeopleCount() const override;
    qint32 get_ucProfile_() override { return readValue(CameraValue::UcProfile); }
    bool set_ucProfile_(const qint32& value) override;
    qint32 get_fwAutoUpdate_() override { return readValue(CameraValue::FwAutoUpdate); }
    bool set_fwAutoUpdate_(const qint32& value) override { return writeValue(CameraValue::FwAutoUpdate, value); }
    bool executeAgingCompleteCommand() override;
    bool resetFactoryParameters() override;

    // UVC image settings.
    QJsonObject get_uvcSettings_();
    bool set_uvcSettings_(const QJsonObject& settings);
    void fillUvcRangeCache();
    bool setAutoWhiteBalance(const qint32& value);
    QVariantMap getWhiteBalanceRange();
    void setUvcImageSettingsToDefault();
    // The same on the UVC pool, after the image-setting jobs queued before it;
    // announces nothing.
    void queueUvcImageSettingsToDefault();
    void get_uvcSettings();
    void set_uvcSettings(const QJsonObject& settings);

    // Firmware identification.
    QString readToString(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack);
    QString getFirmwareVersion() override;
    bool supportsMinorFwVersion() const;
    QString getMinorFirmwareVersion();
    QVariantMap get_fwInfo_() override;
    void invalidateCameraFencingCache();

    // People count.
    qint32 get_peopleCount_();
    qint32 get_fenceFaceCount_();
    bool isFencingEnabled();
    void get_peopleCount() { queueRead(CameraValue::PeopleCount); }

    // Preset thumbnails (camerathumbnails.h).
    bool set_thumbnailDownload_(const qint32& index) { return m_thumbnails.download(index); }
    qint32 setDownloadFileName(const qint32& index) { return m_thumbnails.requestFile(index); }
    void set_thumbnailDownload(const qint32& index) { queueWrite(CameraValue::ThumbnailDownload, index); }
    bool loadThumbnailFromCache(int index) { return m_thumbnails.loadFromCache(index); }
    QImage getThumbnail(int index) const { return m_thumbnails.thumbnail(index); }

    // Firmware upgrade over HID (cameraupgrade.h).
    void startFwUpgrade(const QString& path) override { m_upgrade.start(path); }
    void startFwUpgrade(std::shared_ptr<const FirmwareImage> image) { m_upgrade.start(std::move(image)); }
    void sendFwUpgrade() override { m_upgrade.send(); }
    bool startFwUpgrade_blocking(const QString& path) { return m_upgrade.startBlocking(path); }
    bool sendFwUpgrade_blocking() { return m_upgrade.sendBlocking(); }
    void stopFwUpgradeWork() override { m_upgrade.stop(); }
    // What came of the last upgrade start and send (CameraUpgrade::startRefusal, imageHeld); from any thread.
    std::optional<quint8> fwStartRefusal() const { return m_upgrade.startRefusal(); }
    bool fwImageHeld() const { return m_upgrade.imageHeld(); }
    qint64 getElapsedTimeSinceLastProgress() const { return m_upgrade.msSinceLastProgress(); }
    qint64 getTotalUpdateTime() const { return m_upgrade.msSinceStart(); }

    // Cuts an acknowledged reply down to its payload: bytes 7 to 62.
    void processReadData(QByteArray& data) override;

signals:
    void uvcSettingsChanged(const QJsonObject& value);
    void ePtzAutoFramingChanged(const int& value);
    void ePtzTilingChanged(const int& value);
    void ePtzMaxZoomChanged(const int& value);
    void ePtzMirroringChanged(const int& value);
    void microphoneActiveChanged(const int& value);
    void ePtzHMirroringChanged(const int& value);
    void ePtzRotate180Changed(const int& value);
    void goToEPtzPositionChanged(const int& value);
    void saveToEPtzPositionChanged(const int& value);
    void thumbnailDownloadChanged(const int& value);
    void maxMaxZoomChanged(const int& value);
    void usbStandardChanged(const int& value);
    void lensOptionsChanged(const int& value);
    void lensPositionChanged(const int& value);
    void peopleCountChanged(const int& value);
    // The thumbnail of preset slot `selectedIndex` changed; delivered on the camera's thread.
    void snapshotReady(int selectedIndex);

private slots:
    // The stall watchdog ran out: the upgrade it watched fails.
    void onFwProgressTimeout() { m_upgrade.stallTimedOut(); }

private:
    // Face polling and the thumbnail reader stop before the camera's work is waited for.
    void stopOwnWork() override;

    // The fencing's command channel: the camera's own id, firmware version,
    // liveness, and its HID jobs under the access guard.
    QString channelDeviceId() const override;
    QString channelFirmwareVersion() override;
    bool channelAlive() const override;
    void queueGuardedCommandJob(std::function<Publication(bool cameraUsable)> work) override;

    // The table of values names the property members; the upgrade publishes
    // on the camera's thread and holds its command lock for the confirmation.
    friend const camvalue::Row& camvalue::row(CameraValue value);
    friend class CameraUpgrade;

    qint32 query(const camvalue::Query& query);
    bool command(const camvalue::Command& command, qint32 requested);
    bool writeByte(const camvalue::Command& command, quint8 byte, qint32 requested);
    bool setOrientation(bool mirrored, bool rotated, const char* text, qint32 requested);
    // Stores a value in its property member and announces it.
    Publication publication(CameraValue value, int published);
    Publication uvcSettingsPublication(const QJsonObject& settings);
    int waitMs(camvalue::Wait wait) const;

    QJsonObject m_uvcSettings;
    int m_ePtzAutoFraming = 0;
    int m_ePtzTiling = 0;
    int m_ePtzMaxZoom = 0;
    int m_ePtzMirroring = 0;
    int m_microphoneActive = 0;
    int m_ePtzHMirroring = 0;
    int m_ePtzRotate180 = 0;
    int m_goToEPtzPosition = 0;
    int m_saveToEPtzPosition = 0;
    int m_thumbnailDownload = 0;
    int m_maxMaxZoom = 0;
    int m_usbStandard = 0;
    int m_lensOptions = 0;
    int m_lensPosition = 0;
    int m_peopleCount = 0;

    // The orientation last read or written, so that each switch is written
    // with the other one unchanged.
    std::atomic<bool> m_isHMirrored{false};
    std::atomic<bool> m_isRotated180{false};

    const Timing m_timing;
    CameraUvcSettings m_uvc;
    CameraThumbnails m_thumbnails;
    CameraFencing* m_cameraFencing = nullptr;
    CameraUpgrade m_upgrade;

    // Held by each exchange on the Command interface (see exchange).
    std::mutex m_commandMutex;
    // Last: its pools stop before any other member goes.
    DeviceWorkers m_workers{this};
};
