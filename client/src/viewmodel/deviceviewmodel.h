// The one device the user selected, as the views see it: its identity, details and firmware progress, its settings
// as two flat maps, its camera values, the live picture's state, the face overlay and the fencing object, and the
// device commands. It follows the device controller's per-device signals for the selected id only.
//
// Everything runs on the GUI thread: the controller's signals arrive there (queued where they come from elsewhere),
// the timers and the thumbnail scheduler live there, and the preview back end's frames are delivered there.
#pragma once

#include "fencing/camerafencing.h"
#include "norvamd/common.h"
#include "viewmodel/previewbackend.h"
#include "viewmodel/thumbnailscheduler.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class AppSettingsManager;
class DeviceController;
class PermissionManagerWrapper;
class QTimer;
class QWindow;

using PropertyMapType = QQmlPropertyMap;

// The range of one control, for the views.
struct Range
{
    Q_GADGET
    Q_PROPERTY(int min MEMBER min)
    Q_PROPERTY(int max MEMBER max)
    Q_PROPERTY(int step MEMBER step)

public:
    int min = 0;
    int max = 0;
    int step = 0;
};

class DeviceViewModel : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString id READ getId NOTIFY idChanged)
    Q_PROPERTY(QString usbDeviceId READ getUsbDeviceId NOTIFY usbDeviceIdChanged)
    Q_PROPERTY(nmd::DeviceType type READ getType NOTIFY typeChanged)
    Q_PROPERTY(QString friendlyName READ getFriendlyName NOTIFY friendlyNameChanged)
    Q_PROPERTY(QString serialNumber READ getSerialNumber NOTIFY serialNumberChanged)
    Q_PROPERTY(QStringList caps READ getCaps NOTIFY capsChanged)
    Q_PROPERTY(QVariantMap info READ getInfo NOTIFY infoChanged)
    Q_PROPERTY(nmd::fw::UpgradeState upgradeState READ getUpgradeState WRITE setUpgradeState NOTIFY upgradeStateChanged)
    Q_PROPERTY(nmd::DeviceState deviceState READ getDeviceState WRITE setDeviceState NOTIFY deviceStateChanged)
    Q_PROPERTY(int upgradeProgress READ getUpgradeProgress NOTIFY upgradeProgressChanged)
    Q_PROPERTY(QString fwUpdateComponent READ getFwUpdateComponent NOTIFY fwUpdateComponentChanged)
    Q_PROPERTY(CameraState cameraState READ getCameraState NOTIFY cameraStateChanged)
    Q_PROPERTY(CameraError cameraError READ getCameraError NOTIFY cameraErrorChanged)
    Q_PROPERTY(QString cameraErrorString READ getCameraErrorString NOTIFY cameraErrorStringChanged)
    Q_PROPERTY(QString lastErrorString READ getLastErrorString WRITE setLastErrorString NOTIFY lastErrorStringChanged)
    Q_PROPERTY(bool isRestarting READ getIsRestarting NOTIFY isRestartingChanged)
    Q_PROPERTY(bool isRecovery READ getIsRecovery NOTIFY isRecoveryChanged)
    Q_PROPERTY(int ucProfileCanToggleAutoUpdate READ getUcProfileCanToggleAutoUpdate
                   NOTIFY ucProfileCanToggleAutoUpdateChanged)
    Q_PROPERTY(bool isPairing READ getIsPairing NOTIFY isPairingChanged)
    Q_PROPERTY(bool isIncomplete READ getIsIncomplete NOTIFY isIncompleteChanged)
    Q_PROPERTY(bool supportsPeopleCount READ getSupportsPeopleCount NOTIFY supportsPeopleCountChanged)
    Q_PROPERTY(bool showPeopleCountOverlay READ getShowPeopleCountOverlay WRITE setShowPeopleCountOverlay
                   NOTIFY showPeopleCountOverlayChanged)
    Q_PROPERTY(bool supportsTiling READ getSupportsTiling NOTIFY supportsTilingChanged)
    Q_PROPERTY(CameraFencing* cameraFencing READ getCameraFencing NOTIFY cameraFencingChanged)
    Q_PROPERTY(QUrl downloadPath READ getDownloadPath NOTIFY downloadPathChanged)
    Q_PROPERTY(bool fwUpgradeModeActive READ getFwUpgradeModeActive WRITE setFwUpgradeModeActive
                   NOTIFY fwUpgradeModeActiveChanged)
    // The capture node ("/dev/video0") of the selected camera, once the preview found it; empty otherwise.
    Q_PROPERTY(QString currentCameraDevice READ getCurrentCameraDevice NOTIFY currentCameraDeviceChanged)
    Q_PROPERTY(bool isClosing READ getIsClosing WRITE setIsClosing NOTIFY isClosingChanged)
    Q_PROPERTY(bool supports802_1x READ supports802_1x NOTIFY hidSettingsChanged)
    Q_PROPERTY(bool presetIsDirty READ getPresetIsDirty WRITE setPresetIsDirty NOTIFY presetIsDirtyChanged)
    Q_PROPERTY(QString uvcPath READ getUvcPath NOTIFY uvcPathChanged)
    Q_PROPERTY(bool ePtzControlsLocked READ getEPtzControlsLocked NOTIFY ePtzControlsLockedChanged)
    Q_PROPERTY(QString cameraId READ getCameraId NOTIFY cameraIdChanged)
    Q_PROPERTY(QVariantMap cameraInfo READ getCameraInfo NOTIFY cameraInfoChanged)
    Q_PROPERTY(bool faceOverlayEnabled READ getFaceOverlayEnabled WRITE setFaceOverlayEnabled
                   NOTIFY faceOverlayEnabledChanged)
    Q_PROPERTY(bool faceOverlayVisible READ getFaceOverlayVisible NOTIFY faceOverlayVisibleChanged)
    Q_PROPERTY(QVariantList detectedFaces READ getDetectedFaces NOTIFY detectedFacesChanged)
    Q_PROPERTY(PropertyMapType* hidSettings READ getHidSettings NOTIFY hidSettingsChanged)
    Q_PROPERTY(bool updateInProgress READ getUpdateInProgress NOTIFY updateInProgressChanged)
    Q_PROPERTY(bool hidSettingsInitialized READ getHidSettingsInitialized WRITE setHidSettingsInitialized
                   NOTIFY hidSettingsInitializedChanged)
    Q_PROPERTY(bool hidSettingsWritePending READ getHidSettingsWritePending WRITE setHidSettingsWritePending
                   NOTIFY hidSettingsWritePendingChanged)
    Q_PROPERTY(PropertyMapType* uvcSettings READ getUvcSettings NOTIFY uvcSettingsChanged)
    Q_PROPERTY(int ePtzAutoFraming READ getEPtzAutoFraming WRITE setEPtzAutoFraming NOTIFY ePtzAutoFramingChanged)
    Q_PROPERTY(int ePtzTiling READ getEPtzTiling WRITE setEPtzTiling NOTIFY ePtzTilingChanged)
    Q_PROPERTY(int ePtzMaxZoom READ getEPtzMaxZoom WRITE setEPtzMaxZoom NOTIFY ePtzMaxZoomChanged)
    Q_PROPERTY(int ePtzHMirroring READ getEPtzHMirroring WRITE setEPtzHMirroring NOTIFY ePtzHMirroringChanged)
    Q_PROPERTY(int ePtzRotate180 READ getEPtzRotate180 WRITE setEPtzRotate180 NOTIFY ePtzRotate180Changed)
    Q_PROPERTY(int microphoneActive READ getMicrophoneActive WRITE setMicrophoneActive NOTIFY microphoneActiveChanged)
    Q_PROPERTY(int ucProfile READ getUcProfile WRITE setUcProfile NOTIFY ucProfileChanged)
    Q_PROPERTY(int fwAutoUpdate READ getFwAutoUpdate WRITE setFwAutoUpdate NOTIFY fwAutoUpdateChanged)
    Q_PROPERTY(int maxMaxZoom READ getMaxMaxZoom NOTIFY maxMaxZoomChanged)
    Q_PROPERTY(int usbStandard READ getUsbStandard NOTIFY usbStandardChanged)
    Q_PROPERTY(int lensOptions READ getLensOptions NOTIFY lensOptionsChanged)
    Q_PROPERTY(int lensPosition READ getLensPosition WRITE setLensPosition NOTIFY lensPositionChanged)
    Q_PROPERTY(int peopleCount READ getPeopleCount NOTIFY peopleCountChanged)

public:
    enum CameraState { Initializing = 0, NoDevice = 1, NoFocus = 2, Active = 3, Rendering = 4, AccessDenied = 5, Error = 6 };
    Q_ENUM(CameraState)
    enum CameraError { Generic = 0, ResourceBusy = 1 };
    Q_ENUM(CameraError)

    // Every wait of the model, with the value the program uses. Tests shorten them through setDelays().
    struct Delays
    {
        int firstPollMs = 750;          // HID and UVC polls after a selection
        int pollMs = 2500;              // HID and UVC polls after each tick
        int thumbnailRefreshMs = 60000; // preset pictures fetched again
        int thumbnailSpacingMs = 4000;  // between two preset downloads of one pass
        int settingsWriteMs = 5000;     // a bar settings write not confirmed by then counts as ended
        int noVideoCheckMs = 100;       // a device without video shows NoDevice after this
        int cameraUcProfileMs = 500;    // UC profile asked after a details refresh: camera
        int otherUcProfileMs = 3000;    //   and any other device
        int autoFramingRelockMs = 1000; // ePTZ lock evaluated again after autoframing or tiling went off
        int presetLockMs = 1200;        // ePTZ controls locked after a preset recall
        int presetLockWidestMs = 1700;  //   when the camera is at its widest zoom
        int reselectAfterUpgradeMs = 500;
        int stallCheckMs = 10000;       // firmware progress checked
        int stallMs = 60000;            // no progress for longer than this is a stall
        int cameraSearchTickMs = 100;   // the capture node looked up while the selected camera has none yet
        int cameraSearchTicks = 30;     //   at most this many times
        int firstFrameMs = 5000;        // a started camera that sends no picture by then is an error
    };

    // `preview` null: the camera's capture node through GStreamer (CapturePreview).
    DeviceViewModel(DeviceController* controller, AppSettingsManager* settings, QObject* parent = nullptr);
    DeviceViewModel(DeviceController* controller, AppSettingsManager* settings,
                    std::unique_ptr<PreviewBackend> preview, QObject* parent = nullptr);
    ~DeviceViewModel() override;

    const Delays& delays() const { return m_delays; }
    void setDelays(const Delays& delays);
    // Where the camera's capture node is looked up (default "/sys").
    void setSysfsRoot(const QString& root) { m_sysfsRoot = root; }
    // The camera permission the preview asks.
    PermissionManagerWrapper* permissionManager() const { return m_permissionManager; }
    // Milliseconds of a clock that never steps back, for the firmware stall watch.
    void setMonotonicClock(std::function<qint64()> clock);

    // ---- Selection -------------------------------------------------------------------------------------------------

    // Binds the model to `id` (nothing when empty). The same id again does nothing unless `force`.
    void selectDevice(const QString& id, bool force);
    QString selectedDeviceId() const { return m_id; }
    void initializeModelValues();

    // ---- Details and feature support -------------------------------------------------------------------------------

    void updateDetailsValues();
    void updatePeopleCountSupport();
    void updateTilingSupport();
    void updateEPtzControlsLock();
    // Whether `currentVersion` holds three dot-separated numbers that are at least those of `minimumVersion`.
    static bool checkFirmwareVersionSupport(const QString& currentVersion, const QString& minimumVersion);
    bool supports802_1x() const;

    // ---- Property readers ------------------------------------------------------------------------------------------

    QString getId() const { return m_id; }
    QString getUsbDeviceId() const { return m_usbDeviceId; }
    nmd::DeviceType getType() const { return m_type; }
    QString getFriendlyName() const { return m_friendlyName; }
    QString getSerialNumber() const { return m_serialNumber; }
    QStringList getCaps() const { return m_caps; }
    QVariantMap getInfo() const { return m_info; }
    nmd::fw::UpgradeState getUpgradeState() const { return m_upgradeState; }
    nmd::DeviceState getDeviceState() const { return m_deviceState; }
    int getUpgradeProgress() const { return m_upgradeProgress; }
    QString getFwUpdateComponent() const { return m_fwUpdateComponent; }
    CameraState getCameraState() const { return m_cameraState; }
    CameraError getCameraError() const { return m_cameraError; }
    QString getCameraErrorString() const { return m_cameraErrorString; }
    QString getLastErrorString() const { return m_lastErrorString; }
    bool getIsRestarting() const { return m_isRestarting; }
    bool getIsRecovery() const { return m_isRecovery; }
    int getUcProfileCanToggleAutoUpdate() const { return m_ucProfileCanToggleAutoUpdate; }
    bool getIsPairing() const { return m_isPairing; }
    bool getIsIncomplete() const { return m_isIncomplete; }
    bool getSupportsPeopleCount() const { return m_supportsPeopleCount; }
    bool getShowPeopleCountOverlay() const { return m_showPeopleCountOverlay; }
    bool getSupportsTiling() const { return m_supportsTiling; }
    CameraFencing* getCameraFencing() const { return m_cameraFencing; }
    QUrl getDownloadPath() const { return m_downloadPath; }
    bool getFwUpgradeModeActive() const { return m_fwUpgradeModeActive; }
    QString getCurrentCameraDevice() const { return m_currentCameraDevice; }
    bool getIsClosing() const { return m_isClosing; }
    bool getPresetIsDirty() const { return m_presetIsDirty; }
    QString getUvcPath() const { return m_uvcPath; }
    bool getEPtzControlsLocked() const { return m_ePtzControlsLocked; }
    QString getCameraId() const { return m_cameraId; }
    QVariantMap getCameraInfo() const { return m_cameraInfo; }
    bool getFaceOverlayEnabled() const { return m_faceOverlayEnabled; }
    bool getFaceOverlayVisible() const { return m_faceOverlayVisible; }
    QVariantList getDetectedFaces() const { return m_detectedFaces; }
    PropertyMapType* getHidSettings() const { return m_hidSettings; }
    bool getUpdateInProgress() const { return m_updateInProgress; }
    bool getHidSettingsInitialized() const { return m_hidSettingsInitialized; }
    bool getHidSettingsWritePending() const { return m_hidSettingsWritePending; }
    PropertyMapType* getUvcSettings() const { return m_uvcSettings; }
    int getEPtzAutoFraming() const { return m_ePtzAutoFraming; }
    int getEPtzTiling() const { return m_ePtzTiling; }
    int getEPtzMaxZoom() const { return m_ePtzMaxZoom; }
    int getEPtzHMirroring() const { return m_ePtzHMirroring; }
    int getEPtzRotate180() const { return m_ePtzRotate180; }
    int getMicrophoneActive() const { return m_microphoneActive; }
    int getUcProfile() const { return m_ucProfile; }
    int getFwAutoUpdate() const { return m_fwAutoUpdate; }
    int getMaxMaxZoom() const { return m_maxMaxZoom; }
    int getUsbStandard() const { return m_usbStandard; }
    int getLensOptions() const { return m_lensOptions; }
    int getLensPosition() const { return m_lensPosition; }
    int getPeopleCount() const { return m_peopleCount; }

    // ---- Property writers ------------------------------------------------------------------------------------------

    // Plain properties: a changed value is stored and announced.
    void setUpgradeState(nmd::fw::UpgradeState state);
    void setDeviceState(nmd::DeviceState state);
    void setLastErrorString(const QString& text);
    void setShowPeopleCountOverlay(bool show);
    void setFwUpgradeModeActive(bool active);
    void setIsClosing(bool closing);
    void setPresetIsDirty(bool dirty);
    void setFaceOverlayEnabled(bool enabled);
    void setHidSettingsInitialized(bool initialized);
    void setHidSettingsWritePending(bool pending);

    // Device values: a changed value is stored and sent to the device; the notify signal follows the device's answer.
    void setEPtzAutoFraming(const int& value);
    void setEPtzTiling(const int& value);
    void setEPtzMaxZoom(const int& value);
    void setEPtzHMirroring(const int& value);
    void setEPtzRotate180(const int& value);
    void setMicrophoneActive(const int& value);
    void setUcProfile(const int& value);
    void setFwAutoUpdate(const int& value);
    void setLensPosition(const int& value);

    // ---- For the views ---------------------------------------------------------------------------------------------

    // The main window, whose visibility and window state start and stop the live picture and the polls.
    Q_INVOKABLE void setRootWindow(QObject* window);
    Q_INVOKABLE void startFwUpgrade(const QUrl& fileUrl);
    Q_INVOKABLE void sendFwUpgrade();
    Q_INVOKABLE void reconnectDevice();
    Q_INVOKABLE void disconnectDevice();
    Q_INVOKABLE void scanDevices();
    Q_INVOKABLE void resetFactoryParameters();
    Q_INVOKABLE bool ucProfileChangeNeedsRestart(int index);
    Q_INVOKABLE void setCaptureActive(bool state);
    // The QML VideoOutput of the video view.
    Q_INVOKABLE void setCaptureOutput(QObject* output);
    // Several bar settings (flattened keys) in one write. The 802.1X settings (with "network__auth_mode") without
    // "network__auth_password" carry the password the bar reported.
    Q_INVOKABLE void setHidSettingsValues(const QVariantMap& values);
    Q_INVOKABLE void setUvcImageSettingsToDefault();
    Q_INVOKABLE void saveToEPtzPresetLocation(int location);
    Q_INVOKABLE void goToEPtzPresetLocation(int location);
    Q_INVOKABLE void loadEPtzPresetThumbnail(int location);
    Q_INVOKABLE void queryPeopleCount();
    Q_INVOKABLE void toggleFaceOverlay();
    Q_INVOKABLE void setFencingDialogOpen(bool open);

public slots:
    void updateHidSettings();
    void onHidSettingsValueChanged(const QString& key, const QVariant& value);
    void updateUvcSettings();
    void onUvcSettingsValueChanged(const QString& key, const QVariant& value);
    // A busy camera keeps its camera, so that Retry opens it again; anything else releases it.
    void onCameraError(PreviewBackend::Failure failure, const QString& errorString);

signals:
    void idChanged();
    void usbDeviceIdChanged();
    void typeChanged();
    void friendlyNameChanged();
    void serialNumberChanged();
    void capsChanged();
    void infoChanged();
    void upgradeStateChanged();
    void deviceStateChanged();
    void upgradeProgressChanged();
    void fwUpdateComponentChanged();
    void cameraStateChanged();
    void cameraErrorChanged();
    void cameraErrorStringChanged();
    void lastErrorStringChanged();
    void isRestartingChanged();
    void isRecoveryChanged();
    void ucProfileCanToggleAutoUpdateChanged();
    void isPairingChanged();
    void isIncompleteChanged();
    void supportsPeopleCountChanged();
    void showPeopleCountOverlayChanged();
    void supportsTilingChanged();
    void cameraFencingChanged();
    void downloadPathChanged();
    void fwUpgradeModeActiveChanged();
    void currentCameraDeviceChanged();
    void isClosingChanged();
    void presetIsDirtyChanged();
    void uvcPathChanged();
    void ePtzControlsLockedChanged();
    void cameraIdChanged();
    void cameraInfoChanged();
    void faceOverlayEnabledChanged();
    void faceOverlayVisibleChanged();
    void detectedFacesChanged();
    void hidSettingsChanged();
    void updateInProgressChanged();
    void hidSettingsInitializedChanged();
    void hidSettingsWritePendingChanged();
    void uvcSettingsChanged();
    void ePtzAutoFramingChanged();
    void ePtzTilingChanged();
    void ePtzMaxZoomChanged();
    void ePtzHMirroringChanged();
    void ePtzRotate180Changed();
    void microphoneActiveChanged();
    void ucProfileChanged();
    void fwAutoUpdateChanged();
    void maxMaxZoomChanged();
    void usbStandardChanged();
    void lensOptionsChanged();
    void lensPositionChanged();
    void peopleCountChanged();

    // The device selector (force false) and the model itself after a firmware upgrade (force true); queued.
    void deviceSelected(const QString& id, bool force);
    // The video view's Retry: the live picture starts again.
    void retryStream();
    void ePtzPositionChanged(int location);
    void ePtzPositionSaved(int location);
    void snapshotReady(uchar index);
    // Preset pictures wanted, `delay` milliseconds apart.
    void fetchThumbnails(uint delay);
    void fwUpgradeErrorOccured();
    void fwUpgradeCompleted();
    void requestCameraStart();
    void requestCameraStop();
    void infoQueriesCompleted();

private:
    void connectController();
    void setCaps(const QStringList& caps);
    void setCameraState(CameraState state);
    void createSettingsMaps();
    void queryVolatileHidCameraValues();
    void updateModelHidValues();
    void updateCameraFencing();
    void updateFaceOverlayVisibility();
    void onFacesUpdated(const QVariantList& faces);
    void updatePollingTimers();
    void onHidSettingsWriteComplete();
    void hidPollTick();
    void uvcPollTick();
    void thumbnailRefreshTick();
    void checkProgressStall();
    void armStallWatch(nmd::fw::UpgradeState state);
    void setWindowFocused(bool focused);
    void setupCamera(bool start);
    void onNodeAccessRefused(const QString& node);
    void startCameraSearch();
    void cameraSearchTick();
    void stopCameraSearch();
    void cleanupCamera();
    void onFrameArrived();
    void onFirstFrameMissing();
    void setCameraError(CameraError kind, const QString& text);
    void setCurrentCameraDevice(const QString& node);
    bool isSelected(const QString& id) const { return id == m_id; }
    void logPrettyPrintedJson(const QString& label, const QJsonObject& json) const;
    qint64 monotonicNow() const;
    bool pollingEnabled() const;
    void forwardDeviceValue(int& member, int value, void (DeviceController::*write)(const QString&, int));
    // Whether the selected device is one of the models with people counting and tiling, with its camera at firmware
    // 1.2.0 or later; `feature` names it in the log.
    bool modelSupportsFeature(const char* feature);
    void beginHidSettingsWrite();

    QPointer<DeviceController> m_controller;
    QPointer<AppSettingsManager> m_settings;
    QPointer<QWindow> m_rootWindow;
    QPointer<CameraFencing> m_cameraFencingGuard;
    Delays m_delays;
    QString m_sysfsRoot = QStringLiteral("/sys");
    std::function<qint64()> m_clock;

    QString m_id;
    QString m_usbDeviceId;
    nmd::DeviceType m_type = nmd::DeviceType::Unknown;
    QString m_friendlyName;
    QString m_serialNumber;
    QStringList m_caps;
    QVariantMap m_info;
    nmd::fw::UpgradeState m_upgradeState = nmd::fw::UpgradeState::None;
    nmd::DeviceState m_deviceState = nmd::DeviceState::Idle;
    int m_upgradeProgress = 0;
    QString m_fwUpdateComponent;
    CameraState m_cameraState = Initializing;
    CameraError m_cameraError = Generic;
    QString m_cameraErrorString;
    QString m_lastErrorString;
    bool m_isRestarting = false;
    bool m_isRecovery = false;
    int m_ucProfileCanToggleAutoUpdate = -1;
    bool m_isPairing = false;
    bool m_isIncomplete = false;
    bool m_supportsPeopleCount = false;
    bool m_showPeopleCountOverlay = false;
    bool m_supportsTiling = false;
    CameraFencing* m_cameraFencing = nullptr;
    QUrl m_downloadPath;
    bool m_fwUpgradeModeActive = false;
    QString m_currentCameraDevice;
    bool m_isClosing = false;
    bool m_presetIsDirty = false;
    QString m_uvcPath;
    bool m_ePtzControlsLocked = false;
    QString m_cameraId;
    QVariantMap m_cameraInfo;
    bool m_faceOverlayEnabled = false;
    bool m_faceOverlayVisible = false;
    QVariantList m_detectedFaces;
    PropertyMapType* m_hidSettings = nullptr;
    // The 802.1X password the bar reported: never in the map (the views do not show it), never logged, and sent
    // back by an 802.1X write that brings none of its own.
    QString m_ieee8021xPassword;
    bool m_updateInProgress = false;
    bool m_hidSettingsInitialized = false;
    bool m_hidSettingsWritePending = false;
    PropertyMapType* m_uvcSettings = nullptr;
    int m_ePtzAutoFraming = -1;
    int m_ePtzTiling = -1;
    int m_ePtzMaxZoom = -1;
    int m_ePtzHMirroring = -1;
    int m_ePtzRotate180 = -1;
    int m_microphoneActive = -1;
    int m_ucProfile = -1;
    int m_fwAutoUpdate = -1;
    int m_maxMaxZoom = 0;
    int m_usbStandard = -1;
    int m_lensOptions = -1;
    int m_lensPosition = -1;
    int m_peopleCount = -1;

    bool m_fencingDialogOpen = false;
    bool m_hidSettingsRequestPending = false;
    bool m_windowFocused = true;

    QTimer* m_hidPollTimer = nullptr;
    QTimer* m_uvcPollTimer = nullptr;
    QTimer* m_thumbnailTimer = nullptr;
    QTimer* m_hidSettingsWriteTimer = nullptr;
    ThumbnailScheduler* m_thumbnails = nullptr;

    // Firmware progress stall watch.
    QTimer* m_progressStallTimer = nullptr;
    int m_lastProgress = -1;
    qint64 m_lastProgressTime = 0; // monotonic milliseconds of the last change
    bool m_progressTimeKnown = false;
    bool m_stallReported = false;

    // Live picture.
    std::unique_ptr<PreviewBackend> m_preview;
    PermissionManagerWrapper* m_permissionManager = nullptr;
    bool m_cleaningUpCamera = false;
    bool m_cameraSearchActive = false;
    QTimer* m_cameraSearchTimer = nullptr;
    int m_cameraSearchAttempts = 0;
    QTimer* m_firstFrameTimer = nullptr;
};

Q_DECLARE_METATYPE(Range)
