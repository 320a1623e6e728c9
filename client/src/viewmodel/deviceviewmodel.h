// The one device the user selected, as the views see it: its details and feature support, its camera values and the
// device commands. It follows the device controller's per-device signals for the selected id only. Parts of its own
// keep the rest, each behind the model's own properties and signals: the selection, its lock and the records the
// window holds (DeviceSelection), the shown record's identity, details and capabilities (ShownDevice), the firmware
// upgrade the views follow with its progress, stall watch and words (FollowedUpgrade), the live picture
// (DevicePreview), the bar's settings map (BarSettingsMap, the shown record's), the poll cycles (DevicePolling) and
// the face overlay with the fencing object (FaceOverlay). What it follows of the shown record itself is in
// deviceviewmodelshown.cpp.
//
// Everything runs on the GUI thread: the controller's signals arrive there (queued where they come from elsewhere),
// the timers and the thumbnail scheduler live there, and the preview back end's frames are delivered there.
#pragma once

#include "norvamd/camerafencing.h"
#include "norvamd/common.h"
#include "os/previewbackend.h"
#include "viewmodel/barsettingsmap.h"
#include "viewmodel/devicehandle.h"
#include "viewmodel/devicerecord.h"
#include "viewmodel/deviceselection.h"
#include "viewmodel/faceoverlay.h"
#include "viewmodel/featuresupport.h"
#include "viewmodel/firmwareprogresswatch.h"
#include "viewmodel/followedupgrade.h"
#include "viewmodel/upgradefailuretext.h"
#include "viewmodel/restartwatch.h"
#include "viewmodel/showndevice.h"
#include "viewmodel/viewmodeldelays.h"

#include <QHash>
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
class DevicePolling;
class DevicePreview;
class PermissionManagerWrapper;
class ThumbnailScheduler;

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
    // The window's own hold on the device it shows (null for none): what the main view and the Settings tab write
    // through. A view that stays with its device whatever the window shows next takes a hold of its own
    // (holdSelectedDevice).
    Q_PROPERTY(DeviceHandle* selectedDevice READ getSelectedDevice NOTIFY selectedDeviceChanged)
    Q_PROPERTY(QString usbDeviceId READ getUsbDeviceId NOTIFY usbDeviceIdChanged)
    Q_PROPERTY(nmd::DeviceType type READ getType NOTIFY typeChanged)
    Q_PROPERTY(QString friendlyName READ getFriendlyName NOTIFY friendlyNameChanged)
    Q_PROPERTY(QString serialNumber READ getSerialNumber NOTIFY serialNumberChanged)
    Q_PROPERTY(QStringList caps READ getCaps NOTIFY capsChanged)
    Q_PROPERTY(QVariantMap info READ getInfo NOTIFY infoChanged)
    Q_PROPERTY(nmd::fw::UpgradeState upgradeState READ getUpgradeState WRITE setUpgradeState NOTIFY upgradeStateChanged)
    Q_PROPERTY(nmd::DeviceState deviceState READ getDeviceState WRITE setDeviceState NOTIFY deviceStateChanged)
    // The state of the device whose upgrade the views follow (the recovery dialog's, started through its hold,
    // whatever the window shows; else the shown device's).
    Q_PROPERTY(nmd::DeviceState upgradeDeviceState READ getUpgradeDeviceState NOTIFY upgradeDeviceStateChanged)
    Q_PROPERTY(int upgradeProgress READ getUpgradeProgress NOTIFY upgradeProgressChanged)
    // What the upgrade dialog tells beside the upgrade's state while it runs: that it has stalled, that a start was
    // refused; "" for nothing.
    Q_PROPERTY(QString upgradeNotice READ getUpgradeNotice NOTIFY upgradeNoticeChanged)
    Q_PROPERTY(QString fwUpdateComponent READ getFwUpdateComponent NOTIFY fwUpdateComponentChanged)
    Q_PROPERTY(CameraState cameraState READ getCameraState NOTIFY cameraStateChanged)
    Q_PROPERTY(CameraError cameraError READ getCameraError NOTIFY cameraErrorChanged)
    Q_PROPERTY(QString cameraErrorString READ getCameraErrorString NOTIFY cameraErrorStringChanged)
    Q_PROPERTY(QString lastErrorString READ getLastErrorString WRITE setLastErrorString NOTIFY lastErrorStringChanged)
    Q_PROPERTY(bool isRestarting READ getIsRestarting NOTIFY isRestartingChanged)
    Q_PROPERTY(bool isRecovery READ getIsRecovery NOTIFY isRecoveryChanged)
    // The words of a restart that is no update (a factory reset, a setting that restarts the device) that ended with
    // the device not back as itself: named, where it is now and what to do; "" otherwise (RestartWatch).
    Q_PROPERTY(QString restartEnding READ getRestartEnding NOTIFY restartEndingChanged)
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
    Q_PROPERTY(QQmlPropertyMap* hidSettings READ getHidSettings NOTIFY hidSettingsChanged)
    Q_PROPERTY(bool updateInProgress READ getUpdateInProgress NOTIFY updateInProgressChanged)
    Q_PROPERTY(bool hidSettingsInitialized READ getHidSettingsInitialized WRITE setHidSettingsInitialized
                   NOTIFY hidSettingsInitializedChanged)
    Q_PROPERTY(bool hidSettingsWritePending READ getHidSettingsWritePending WRITE setHidSettingsWritePending
                   NOTIFY hidSettingsWritePendingChanged)
    Q_PROPERTY(QQmlPropertyMap* uvcSettings READ getUvcSettings NOTIFY uvcSettingsChanged)
    Q_PROPERTY(int ePtzAutoFraming READ getEPtzAutoFraming NOTIFY ePtzAutoFramingChanged)
    Q_PROPERTY(int ePtzTiling READ getEPtzTiling NOTIFY ePtzTilingChanged)
    Q_PROPERTY(int ePtzMaxZoom READ getEPtzMaxZoom NOTIFY ePtzMaxZoomChanged)
    Q_PROPERTY(int ePtzHMirroring READ getEPtzHMirroring NOTIFY ePtzHMirroringChanged)
    Q_PROPERTY(int ePtzRotate180 READ getEPtzRotate180 NOTIFY ePtzRotate180Changed)
    Q_PROPERTY(int microphoneActive READ getMicrophoneActive NOTIFY microphoneActiveChanged)
    Q_PROPERTY(int ucProfile READ getUcProfile NOTIFY ucProfileChanged)
    Q_PROPERTY(int fwAutoUpdate READ getFwAutoUpdate NOTIFY fwAutoUpdateChanged)
    Q_PROPERTY(int maxMaxZoom READ getMaxMaxZoom NOTIFY maxMaxZoomChanged)
    Q_PROPERTY(int usbStandard READ getUsbStandard NOTIFY usbStandardChanged)
    Q_PROPERTY(int lensOptions READ getLensOptions NOTIFY lensOptionsChanged)
    Q_PROPERTY(int lensPosition READ getLensPosition NOTIFY lensPositionChanged)
    Q_PROPERTY(int peopleCount READ getPeopleCount NOTIFY peopleCountChanged)

public:
    enum CameraState { Initializing = 0, NoDevice = 1, NoFocus = 2, Active = 3, Rendering = 4, AccessDenied = 5, Error = 6 };
    Q_ENUM(CameraState)
    enum CameraError { Generic = 0, ResourceBusy = 1 };
    Q_ENUM(CameraError)

    // Every wait of the model and its parts (viewmodeldelays.h).
    using Delays = ViewModelDelays;

    // `preview` null: the camera's capture node through GStreamer (CapturePreview).
    DeviceViewModel(DeviceController* controller, AppSettingsManager* settings, QObject* parent = nullptr);
    DeviceViewModel(DeviceController* controller, AppSettingsManager* settings,
                    std::unique_ptr<PreviewBackend> preview, QObject* parent = nullptr);
    ~DeviceViewModel() override;

    const Delays& delays() const { return m_delays; }
    void setDelays(const Delays& delays);
    // Where the camera's capture node is looked up (default "/sys").
    void setSysfsRoot(const QString& root);
    // The camera permission the preview asks.
    PermissionManagerWrapper* permissionManager() const;
    // Milliseconds of a clock that never steps back, for the firmware stall watch.
    void setMonotonicClock(std::function<qint64()> clock);
    // The lines a failed upgrade of a device tells below the device library's own words (a bar it left in its DFU
    // bootloader: that it waits there, and how to update it again); asked with the device's id as its error comes.
    void setFailureLines(std::function<QStringList(const QString&)> lines)
    {
        m_upgrade->setFailureLines(std::move(lines));
    }
    // Tells `text` as the upgrade notice of the device `id` when it is the selected one (a start refused while its
    // upgrade runs), until the device reports its upgrade's next state or progress.
    void showUpgradeNotice(const QString& id, const QString& text) { m_upgrade->showNotice(id, text); }

    // ---- Selection --------------------------------------------------------------------------------------------------

    // Binds the model to `id` (nothing when empty). The same id again does nothing unless `force`.
    void selectDevice(const QString& id, bool force);
    QString selectedDeviceId() const { return m_selection->id(); }
    void initializeModelValues();

    // ---- Details and feature support --------------------------------------------------------------------------------

    void updateDetailsValues();
    void updatePeopleCountSupport();
    void updateTilingSupport();
    void updateEPtzControlsLock();
    // Whether `currentVersion` holds three dot-separated numbers that are at least those of `minimumVersion`.
    static bool checkFirmwareVersionSupport(const QString& currentVersion, const QString& minimumVersion)
    {
        return featuresupport::firmwareVersionAtLeast(currentVersion, minimumVersion);
    }
    bool supports802_1x() const;

    // ---- Property readers -------------------------------------------------------------------------------------------

    QString getId() const { return m_selection->id(); }
    DeviceHandle* getSelectedDevice() const { return m_selection->handle(); }
    // The shown device's identity, details and capabilities are its record's (ShownDevice), read as they are asked
    // for: the model keeps no copy of them.
    QString getUsbDeviceId() const { return m_shownDevice.usbDeviceId(); }
    nmd::DeviceType getType() const { return m_shownDevice.type(); }
    QString getFriendlyName() const { return m_shownDevice.friendlyName(); }
    QString getSerialNumber() const { return m_shownDevice.serialNumber(); }
    // None while the device restarts: the controls that need one wait for it.
    QStringList getCaps() const { return m_shownDevice.caps(); }
    QVariantMap getInfo() const { return m_shownDevice.info(); }
    // The followed upgrade's are its own (FollowedUpgrade).
    nmd::fw::UpgradeState getUpgradeState() const { return m_upgrade->state(); }
    nmd::DeviceState getDeviceState() const { return m_deviceState; }
    nmd::DeviceState getUpgradeDeviceState() const { return m_upgrade->deviceState(); }
    int getUpgradeProgress() const { return m_upgrade->progress(); }
    QString getUpgradeNotice() const { return m_upgrade->notice(); }
    QString getFwUpdateComponent() const { return m_upgrade->component(); }
    // The live picture's are in the .cpp: its header needs this one's enumerations.
    CameraState getCameraState() const;
    CameraError getCameraError() const;
    QString getCameraErrorString() const;
    QString getLastErrorString() const { return m_upgrade->lastError(); }
    bool getIsRestarting() const { return m_isRestarting; }
    bool getIsRecovery() const { return m_shownDevice.isRecovery(); }
    QString getRestartEnding() const { return m_restart->words(); }
    int getUcProfileCanToggleAutoUpdate() const { return m_ucProfileCanToggleAutoUpdate; }
    bool getIsPairing() const { return m_shownDevice.isPairing(); }
    bool getIsIncomplete() const { return m_shownDevice.isIncomplete(); }
    bool getSupportsPeopleCount() const { return m_supportsPeopleCount; }
    bool getShowPeopleCountOverlay() const { return m_showPeopleCountOverlay; }
    bool getSupportsTiling() const { return m_supportsTiling; }
    CameraFencing* getCameraFencing() const { return m_overlay->cameraFencing(); }
    QUrl getDownloadPath() const { return m_downloadPath; }
    bool getFwUpgradeModeActive() const { return m_upgrade->modeActive(); }
    QString getCurrentCameraDevice() const;
    bool getIsClosing() const { return m_isClosing; }
    bool getPresetIsDirty() const { return m_presetIsDirty; }
    QString getUvcPath() const { return m_shownDevice.uvcPath(); }
    bool getEPtzControlsLocked() const { return m_ePtzControlsLocked; }
    QString getCameraId() const { return m_cameraId; }
    QVariantMap getCameraInfo() const { return m_cameraInfo; }
    bool getFaceOverlayEnabled() const { return m_overlay->enabled(); }
    bool getFaceOverlayVisible() const { return m_overlay->visible(); }
    QVariantList getDetectedFaces() const { return m_overlay->detectedFaces(); }
    PropertyMapType* getHidSettings() const { return barSettings()->map(); }
    bool getUpdateInProgress() const { return barSettings()->updateInProgress(); }
    bool getHidSettingsInitialized() const { return barSettings()->initialized(); }
    bool getHidSettingsWritePending() const { return barSettings()->writePending(); }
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

    // ---- Property writers -------------------------------------------------------------------------------------------

    // Plain properties: a changed value is stored and announced.
    void setUpgradeState(nmd::fw::UpgradeState state) { m_upgrade->setState(state); }
    void setDeviceState(nmd::DeviceState state);
    void setLastErrorString(const QString& text) { m_upgrade->setLastError(text); }
    void setShowPeopleCountOverlay(bool show);
    void setFwUpgradeModeActive(bool active) { m_upgrade->setModeActive(active); }
    void setIsClosing(bool closing);
    void setPresetIsDirty(bool dirty);
    void setFaceOverlayEnabled(bool enabled) { m_overlay->setEnabled(enabled); }
    void setHidSettingsInitialized(bool initialized) { barSettings()->setInitialized(initialized); }
    void setHidSettingsWritePending(bool pending) { barSettings()->setWritePending(pending); }

    // ---- For the views ----------------------------------------------------------------------------------------------

    // The main window, whose visibility and window state start and stop the live picture and the polls.
    Q_INVOKABLE void setRootWindow(QObject* window);
    // A hold on the selected device for a view that acts on it (a dialog, a form, a field being edited), whatever the
    // selection does while the view is open; owned by the caller's engine (its garbage collector). Null when nothing
    // is selected.
    Q_INVOKABLE DeviceHandle* holdSelectedDevice() { return m_selection->hold(); }
    Q_INVOKABLE void disconnectDevice();
    // The user has read the words of a restart's end.
    Q_INVOKABLE void dismissRestartEnding() { m_restart->dismiss(); }
    Q_INVOKABLE void setCaptureActive(bool state);
    // The QML VideoOutput of the video view.
    Q_INVOKABLE void setCaptureOutput(QObject* output);
    // What the video view tells in AccessDenied: the selected device's refused nodes and what to install.
    Q_INVOKABLE QString deviceAccessNotice();
    Q_INVOKABLE void queryPeopleCount();
    Q_INVOKABLE void toggleFaceOverlay() { m_overlay->toggle(); }
    Q_INVOKABLE void setFencingDialogOpen(bool open) { m_overlay->setFencingDialogOpen(open); }

public slots:
    // One HID poll: a bar's settings (unless a request or a write is pending), the camera values, the UC profile.
    void updateHidSettings();
    // One UVC poll: the camera's image settings.
    void updateUvcSettings();

signals:
    void idChanged();
    void selectedDeviceChanged();
    void usbDeviceIdChanged();
    void typeChanged();
    void friendlyNameChanged();
    void serialNumberChanged();
    void capsChanged();
    void infoChanged();
    void upgradeStateChanged();
    void deviceStateChanged();
    void upgradeDeviceStateChanged();
    void upgradeProgressChanged();
    void upgradeNoticeChanged();
    void fwUpdateComponentChanged();
    void cameraStateChanged();
    void cameraErrorChanged();
    void cameraErrorStringChanged();
    void lastErrorStringChanged();
    void isRestartingChanged();
    void isRecoveryChanged();
    void restartEndingChanged();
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
    void connectParts();
    void connectController();
    void setId(const QString& id);
    // The details-derived properties announced (their values are the record's).
    void announceDetails();
    // The shown record has new details, came back or is another record: its details are read (updateDetailsValues),
    // unless a selection is choosing it (it reads them next).
    void detailsDue();
    void readDetails();
    void createSettingsMaps();
    void queryVolatileHidCameraValues();
    void updateModelHidValues();
    // What the followed upgrade's reported state changes beside its own properties: the preset pictures' refresh,
    // a new selection once it is done.
    void onUpgradeStateReported(nmd::fw::UpgradeState state);
    bool isSelected(const QString& id) const { return m_selection->isSelected(id); }
    // What follows the shown record connects to `record` (null for none): its settings map becomes the model's.
    void followShownRecord(DeviceRecord* record);
    // The shown record changed: the model's properties of it are announced (`announce`: its details' too).
    void onShownChanged(bool announce);
    // What the window's own writes to its device change in the model (the record's `wrote`).
    void onShownDeviceWrote(const QString& what, const QVariant& value);
    // The selected bar's settings; an empty map while nothing is selected.
    BarSettingsMap* barSettings() const { return m_shownDevice.settings(); }

    QPointer<DeviceController> m_controller;
    QPointer<AppSettingsManager> m_settings;
    Delays m_delays;

    // The parts (children).
    DeviceSelection* m_selection = nullptr;
    DevicePreview* m_preview = nullptr;
    // What the window shows of the selected device's record.
    ShownDevice m_shownDevice;
    FollowedUpgrade* m_upgrade = nullptr;
    DevicePolling* m_polling = nullptr;
    FaceOverlay* m_overlay = nullptr;
    ThumbnailScheduler* m_thumbnails = nullptr;
    RestartWatch* m_restart = nullptr;

    // A selection chooses its record: it reads the record's details itself right after.
    bool m_selecting = false;
    // The details are being read; more came meanwhile (detailsDue), to be read once this reading is done.
    bool m_readingDetails = false;
    bool m_detailsDueAgain = false;
    // The model's connections to the shown record.
    QList<QMetaObject::Connection> m_shownConnections;
    // The device whose restart the restart watch follows (its id as the restart began); "" for none.
    QString m_restartId;
    // What a restart's end looks for on the bus: the shown device as last listed, each part's port and own serial
    // number and the other devices that reported it then (read as it is listed, never as the lock comes, when it may
    // be gone already).
    deviceplace::DeviceTrace m_restartTrace;
    nmd::DeviceState m_deviceState = nmd::DeviceState::Idle;
    bool m_isRestarting = false;
    int m_ucProfileCanToggleAutoUpdate = -1;
    bool m_supportsPeopleCount = false;
    bool m_showPeopleCountOverlay = false;
    bool m_supportsTiling = false;
    QUrl m_downloadPath;
    bool m_isClosing = false;
    bool m_presetIsDirty = false;
    // The shown device's capabilities, as last announced, named its HID interface: its values were asked for.
    bool m_hidAsked = false;
    bool m_ePtzControlsLocked = false;
    QString m_cameraId;
    QVariantMap m_cameraInfo;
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
};

Q_DECLARE_METATYPE(Range)
