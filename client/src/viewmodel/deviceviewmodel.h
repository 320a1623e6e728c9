// The one device the user selected, as the views see it: its identity, details and feature support, its camera
// values and the device commands. It follows the device controller's per-device signals for the selected id only.
// Parts of its own keep the rest, each behind the model's own properties and signals: the live picture
// (DevicePreview), the bar's settings map (BarSettingsMap), the firmware progress and its stall watch
// (FirmwareProgressWatch), the poll cycles (DevicePolling) and the face overlay with the fencing object
// (FaceOverlay).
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
#include "viewmodel/faceoverlay.h"
#include "viewmodel/featuresupport.h"
#include "viewmodel/firmwareprogresswatch.h"
#include "viewmodel/upgradefailuretext.h"
#include "viewmodel/restartwatch.h"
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
    void setFailureLines(std::function<QStringList(const QString&)> lines) { m_failure->setLines(std::move(lines)); }
    // Tells `text` as the upgrade notice of the device `id` when it is the selected one (a start refused while its
    // upgrade runs), until the device reports its upgrade's next state or progress.
    void showUpgradeNotice(const QString& id, const QString& text)
    {
        if (isSelected(id))
            m_firmware->setNotice(text);
    }

    // ---- Selection --------------------------------------------------------------------------------------------------

    // Binds the model to `id` (nothing when empty). The same id again does nothing unless `force`.
    void selectDevice(const QString& id, bool force);
    QString selectedDeviceId() const { return m_id; }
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

    QString getId() const { return m_id; }
    DeviceHandle* getSelectedDevice() const { return m_selectedHandle; }
    // The shown device's identity, details and capabilities are its record's (DeviceRecord), read as they are asked
    // for: the model keeps no copy of them.
    QString getUsbDeviceId() const { return detail("id").toString(); }
    nmd::DeviceType getType() const { return m_shown ? m_shown->type() : nmd::DeviceType::Unknown; }
    QString getFriendlyName() const { return detail("name").toString(); }
    QString getSerialNumber() const { return detail("serial_number").toString(); }
    // None while the device restarts: the controls that need one wait for it.
    QStringList getCaps() const
    {
        return m_shown && m_shown->state() != DeviceRecord::State::Restarting ? m_shown->caps() : QStringList();
    }
    QVariantMap getInfo() const { return m_shown ? m_shown->info() : QVariantMap(); }
    nmd::fw::UpgradeState getUpgradeState() const { return m_firmware->state(); }
    nmd::DeviceState getDeviceState() const { return m_deviceState; }
    nmd::DeviceState getUpgradeDeviceState() const { return m_upgradeDeviceState; }
    int getUpgradeProgress() const { return m_firmware->progress(); }
    QString getUpgradeNotice() const { return m_firmware->notice(); }
    QString getFwUpdateComponent() const { return m_fwUpdateComponent; }
    // The live picture's are in the .cpp: its header needs this one's enumerations.
    CameraState getCameraState() const;
    CameraError getCameraError() const;
    QString getCameraErrorString() const;
    QString getLastErrorString() const { return m_lastErrorString; }
    bool getIsRestarting() const { return m_isRestarting; }
    bool getIsRecovery() const { return detail("is_recovery").toBool(); }
    QString getRestartEnding() const { return m_restart->words(); }
    int getUcProfileCanToggleAutoUpdate() const { return m_ucProfileCanToggleAutoUpdate; }
    bool getIsPairing() const { return detail("is_pairing").toBool(); }
    bool getIsIncomplete() const { return detail("is_incomplete").toBool(); }
    bool getSupportsPeopleCount() const { return m_supportsPeopleCount; }
    bool getShowPeopleCountOverlay() const { return m_showPeopleCountOverlay; }
    bool getSupportsTiling() const { return m_supportsTiling; }
    CameraFencing* getCameraFencing() const { return m_overlay->cameraFencing(); }
    QUrl getDownloadPath() const { return m_downloadPath; }
    bool getFwUpgradeModeActive() const { return m_fwUpgradeModeActive; }
    QString getCurrentCameraDevice() const;
    bool getIsClosing() const { return m_isClosing; }
    bool getPresetIsDirty() const { return m_presetIsDirty; }
    QString getUvcPath() const { return detail("uvc_path").toString(); }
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
    void setUpgradeState(nmd::fw::UpgradeState state) { m_firmware->setState(state); }
    void setDeviceState(nmd::DeviceState state);
    void setLastErrorString(const QString& text);
    void setShowPeopleCountOverlay(bool show);
    void setFwUpgradeModeActive(bool active);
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
    Q_INVOKABLE DeviceHandle* holdSelectedDevice();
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
    // The reports of the selected device's firmware upgrade (deviceviewmodelupgrade.cpp).
    void connectUpgradeReports(DeviceController* controller);
    void setId(const QString& id);
    // One value of the shown device's details as its record took them; none while nothing is shown.
    QVariant detail(const char* key) const
    {
        return m_shown ? m_shown->details().value(QLatin1String(key)) : QVariant();
    }
    // The details-derived properties announced (their values are the record's).
    void announceDetails();
    // The shown record has new details, came back or is another record: its details are read (updateDetailsValues),
    // unless a selection is choosing it (it reads them next).
    void detailsDue();
    void readDetails();
    void createSettingsMaps();
    void queryVolatileHidCameraValues();
    void updateModelHidValues();
    void onUpgradeStateReported(nmd::fw::UpgradeState state);
    bool isSelected(const QString& id) const { return id == m_id; }
    // Whether the upgrade reports of the listed device `id` are the ones the views follow (m_upgradeOf).
    bool upgradeFollowedFor(const QString& id) const;
    void followUpgradeOf(const std::shared_ptr<DeviceRecord>& device);
    void setUpgradeDeviceState(nmd::DeviceState state);
    // The record of the device listed as `id` now: the one a view holds already, or a new one. Null for "".
    std::shared_ptr<DeviceRecord> recordOfListed(const QString& id);
    // A hold on `device` for a view: once it goes, records nothing holds any more go too (dropUnheldRecordsSoon).
    DeviceHandle* makeHandle(std::shared_ptr<DeviceRecord> device, QObject* parent);
    // Records that only m_records holds go, from the event loop: each record follows every change of the device
    // list, and one left behind for each device that went (a hub's devices unplugged at once, the selection passing
    // over each as it goes) would read the bus for each device plugged again.
    void dropUnheldRecordsSoon();
    void dropUnheldRecords();
    // Holds `device` as the one the window shows (null for none): its settings map becomes the model's.
    // `announce`: its details' properties are announced (a selection's reset leaves that to the selection).
    void showRecord(std::shared_ptr<DeviceRecord> device, bool announce = true);
    // The one place that decides which record the window shows: the device listed as the selection's id now. The
    // record shown stays while it is listed as the id (here or restarting); one that finds its device listed as
    // another id, or another device listed as the id, gives way to the record of the device listed as the id.
    void showListed();
    // What the window's own writes to its device change in the model (the record's `wrote`).
    void onShownDeviceWrote(const QString& what, const QVariant& value);
    // The selected bar's settings; an empty map while nothing is selected.
    BarSettingsMap* barSettings() const { return m_shown ? m_shown->settings() : m_noSettings; }
    bool upgradeRunning() const;
    // featuresupport::modelSupportsFeature for the selected device.
    bool modelSupportsFeature(const char* feature);

    QPointer<DeviceController> m_controller;
    QPointer<AppSettingsManager> m_settings;
    Delays m_delays;

    // The parts (children).
    DevicePreview* m_preview = nullptr;
    // What nothing selected shows of a bar's settings: an empty map that nothing writes to.
    BarSettingsMap* m_noSettings = nullptr;
    FirmwareProgressWatch* m_firmware = nullptr;
    UpgradeFailureText* m_failure = nullptr;
    DevicePolling* m_polling = nullptr;
    FaceOverlay* m_overlay = nullptr;
    ThumbnailScheduler* m_thumbnails = nullptr;
    RestartWatch* m_restart = nullptr;

    QString m_id;
    // The devices the window holds: the one it shows, and those its views were opened for (DeviceRecord). A record
    // stays while a hold uses it; one no longer held goes once its last hold has gone, or at the next selection or
    // hold.
    DeviceRecord::Environment m_environment;
    QList<std::shared_ptr<DeviceRecord>> m_records;
    bool m_dropDue = false;
    std::shared_ptr<DeviceRecord> m_shown;
    bool m_decidingShown = false;
    // A selection chooses its record: it reads the record's details itself right after.
    bool m_selecting = false;
    // The details are being read; more came meanwhile (detailsDue), to be read once this reading is done.
    bool m_readingDetails = false;
    bool m_detailsDueAgain = false;
    // The serial numbers each listed device reported as it was added, one "<product id>:<serial number>" a part.
    QHash<QString, QStringList> m_listedSerials;
    DeviceHandle* m_selectedHandle = nullptr;
    QList<QMetaObject::Connection> m_shownConnections;
    // The device whose restart the restart watch follows (its id as the restart began); "" for none.
    QString m_restartId;
    // What a restart's end looks for on the bus: the shown device as last listed, each part's port and own serial
    // number and the other devices that reported it then (read as it is listed, never as the lock comes, when it may
    // be gone already).
    deviceplace::DeviceTrace m_restartTrace;
    // The selected device's name as itself, the subject of a restart's words: a recovery listing that came in at its
    // port just before the restart is another record, which the user did not know it by.
    QString m_nameAsItself;
    nmd::DeviceState m_deviceState = nmd::DeviceState::Idle;
    nmd::DeviceState m_upgradeDeviceState = nmd::DeviceState::Idle;
    QString m_fwUpdateComponent;
    QString m_lastErrorString;
    // The device whose upgrade the firmware dialog follows, the last selected one to report an upgrade state: its end
    // is told also once the device has left the list.
    QString m_followedUpgrade;
    // The device whose upgrade a view started through its hold (the recovery dialog's): its reports are the ones
    // followed, whatever the window shows, until the firmware-upgrade mode ends. Empty: the shown device's.
    std::weak_ptr<DeviceRecord> m_upgradeOf;
    bool m_isRestarting = false;
    // The registry holds the selected device locked (a restart or an update's); what a new hold starts from.
    bool m_isLocked = false;
    int m_ucProfileCanToggleAutoUpdate = -1;
    bool m_supportsPeopleCount = false;
    bool m_showPeopleCountOverlay = false;
    bool m_supportsTiling = false;
    QUrl m_downloadPath;
    bool m_fwUpgradeModeActive = false;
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
