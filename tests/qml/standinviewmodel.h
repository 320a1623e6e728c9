// Stand-ins for the view model and the device list that the views bind to, registered in their place by the view
// tests and the screenshot program. Every property is writable, so that a test can put the view into any state;
// the invokables record their calls. tst_standins compares their names and types with the real classes, so that
// the views cannot be tested against a name the real view model lacks.
#pragma once

#include "norvamd/camerafencing.h"
#include "norvamd/devicecontroller.h"
#include "recordedcalls.h"
#include "viewmodel/barsettingsmap.h"
#include "viewmodel/devicehandle.h"
#include "viewmodel/devicerecord.h"

#include <norvamd/common.h>

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

// A device library that does nothing: the stand-in devices' writes reach it and go no further (the stand-in view
// model records them as the devices tell them), and it answers the restart question as the test set it.
class StandInController : public DeviceController
{
    Q_OBJECT

public:
    // The controller reaches the records only as a plain pointer in their environment, so whoever
    // creates it has to keep it alive for as long as a record may ask it something.
    explicit StandInController(QObject* parent = nullptr)
        : DeviceController(NoDeviceLibrary{}, parent)
    {
    }

    std::function<bool(int)> needsRestart;

    // The device's id is ignored: the answer depends on the profile alone, so it is the same for
    // every record that shares this controller.
    bool ucProfileChangeNeedsRestart(const QString&, int profile) override
    {
        return needsRestart && needsRestart(profile);
    }
};

// A device the stand-in view model holds: here, restarting or gone as the test says, with the fencing object the
// test gives it; its name, type, caps and info are the view model's as the test sets them while it is the one shown.
class StandInRecord : public DeviceRecord
{
    Q_OBJECT

public:
    // A new record starts in the state Here with the given fencing object. Caps and info are not
    // taken here and stay empty until the first setShown().
    StandInRecord(StandInController* controller, const QString& id, const QString& name, nmd::DeviceType type,
                      const QString& serial, CameraFencing* fencing)
        : DeviceRecord(environmentOf(controller), id, traceOf(name, type), serial, false)
    {
        apply(State::Here, fencing);
    }

    // Makes the base class's state change callable from the view model and the handle. Callers
    // here pass a null fencing object for a restarting device.
    void setState(State state, CameraFencing* fencing) { apply(state, fencing); }
    void setId(const QString& id) { listAs(id); }
    // Replaces all five details together. Caps and info are stored before detailsChanged is
    // emitted, so that a listener that reads them back in its handler gets the new values.
    void setShown(const QString& name, nmd::DeviceType type, const QString& serial, const QStringList& caps,
                  const QVariantMap& info)
    {
        describe(name, type, serial);
        m_caps = caps;
        m_info = info;
        emit detailsChanged();
    }
    QStringList caps() const override { return m_caps; }
    QVariantMap info() const override { return m_info; }

private:
    // Static because it runs while the base class is being constructed, when no member of this
    // object exists yet. Only the controller is filled in; the rest of the environment keeps its
    // defaults.
    static Environment environmentOf(StandInController* controller)
    {
        Environment environment;
        environment.controller = controller;
        return environment;
    }
    // Static for the same reason as environmentOf(). The serial number is not part of the trace
    // here; the constructor hands it to the base class separately.
    static deviceplace::DeviceTrace traceOf(const QString& name, nmd::DeviceType type)
    {
        deviceplace::DeviceTrace trace;
        trace.name = name;
        trace.type = type;
        return trace;
    }

    // Written only by setShown(), which recordOf() therefore calls right after it creates a
    // record.
    QStringList m_caps;
    QVariantMap m_info;
};

// The hold on a device the stand-in view model hands out; the test sets its device's state through any hold on it.
class StandInDeviceHandle : public DeviceHandle
{
    Q_OBJECT

public:
    using DeviceHandle::DeviceHandle;

    // Absence wins over restarting: (false, true) gives Gone, (true, true) gives Restarting and
    // (true, false) gives Here. An object that is not a CameraFencing is passed on as null. The
    // cast needs a device that is a StandInRecord, which holds for handles made from recordOf().
    Q_INVOKABLE void recordedSetState(bool present, bool restarting, QObject* fencing)
    {
        static_cast<StandInRecord*>(device())->setState(
            !present ? DeviceRecord::State::Gone : restarting ? DeviceRecord::State::Restarting : DeviceRecord::State::Here,
            qobject_cast<CameraFencing*>(fencing));
    }
    // Lists its device as `id` (back at another port).
    Q_INVOKABLE void recordedListAs(const QString& id) { static_cast<StandInRecord*>(device())->setId(id); }
};

// A test drives this class through its properties. A write through the property system that
// changes a MEMBER value emits its notify signal, and the connections made in the constructor
// carry the change to the record of the device shown. Writes flow the other way: a record tells
// onWrote(), which logs them and updates the maps or properties. Assigning a public field directly
// from C++ emits nothing, so the signal then has to be emitted by hand or the record keeps the old
// value.
class StandInViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER id NOTIFY idChanged)
    Q_PROPERTY(DeviceHandle* selectedDevice READ selectedDevice NOTIFY selectedDeviceChanged)
    Q_PROPERTY(QString usbDeviceId MEMBER usbDeviceId NOTIFY usbDeviceIdChanged)
    Q_PROPERTY(nmd::DeviceType type MEMBER type NOTIFY typeChanged)
    Q_PROPERTY(QString friendlyName MEMBER friendlyName NOTIFY friendlyNameChanged)
    Q_PROPERTY(QString serialNumber MEMBER serialNumber NOTIFY serialNumberChanged)
    Q_PROPERTY(QStringList caps MEMBER caps NOTIFY capsChanged)
    Q_PROPERTY(QVariantMap info MEMBER info NOTIFY infoChanged)
    Q_PROPERTY(nmd::fw::UpgradeState upgradeState MEMBER upgradeState NOTIFY upgradeStateChanged)
    Q_PROPERTY(nmd::DeviceState deviceState MEMBER deviceState NOTIFY deviceStateChanged)
    // Follows deviceState, as the view model's does while no view follows an upgrade of its own.
    Q_PROPERTY(nmd::DeviceState upgradeDeviceState MEMBER upgradeDeviceState NOTIFY upgradeDeviceStateChanged)
    Q_PROPERTY(int upgradeProgress MEMBER upgradeProgress NOTIFY upgradeProgressChanged)
    Q_PROPERTY(QString upgradeNotice MEMBER upgradeNotice NOTIFY upgradeNoticeChanged)
    Q_PROPERTY(QString fwUpdateComponent MEMBER fwUpdateComponent NOTIFY fwUpdateComponentChanged)
    Q_PROPERTY(CameraState cameraState MEMBER cameraState NOTIFY cameraStateChanged)
    Q_PROPERTY(CameraError cameraError MEMBER cameraError NOTIFY cameraErrorChanged)
    Q_PROPERTY(QString cameraErrorString MEMBER cameraErrorString NOTIFY cameraErrorStringChanged)
    Q_PROPERTY(QString lastErrorString MEMBER lastErrorString NOTIFY lastErrorStringChanged)
    Q_PROPERTY(bool isRestarting MEMBER isRestarting NOTIFY isRestartingChanged)
    Q_PROPERTY(bool isRecovery MEMBER isRecovery NOTIFY isRecoveryChanged)
    Q_PROPERTY(QString restartEnding MEMBER restartEnding NOTIFY restartEndingChanged)
    Q_PROPERTY(int ucProfileCanToggleAutoUpdate MEMBER ucProfileCanToggleAutoUpdate
                   NOTIFY ucProfileCanToggleAutoUpdateChanged)
    Q_PROPERTY(bool isPairing MEMBER isPairing NOTIFY isPairingChanged)
    Q_PROPERTY(bool isIncomplete MEMBER isIncomplete NOTIFY isIncompleteChanged)
    Q_PROPERTY(bool supportsPeopleCount MEMBER supportsPeopleCount NOTIFY supportsPeopleCountChanged)
    Q_PROPERTY(bool showPeopleCountOverlay MEMBER showPeopleCountOverlay NOTIFY showPeopleCountOverlayChanged)
    Q_PROPERTY(bool supportsTiling MEMBER supportsTiling NOTIFY supportsTilingChanged)
    Q_PROPERTY(CameraFencing* cameraFencing MEMBER cameraFencing NOTIFY cameraFencingChanged)
    Q_PROPERTY(QUrl downloadPath MEMBER downloadPath NOTIFY downloadPathChanged)
    Q_PROPERTY(bool fwUpgradeModeActive MEMBER fwUpgradeModeActive NOTIFY fwUpgradeModeActiveChanged)
    Q_PROPERTY(QString currentCameraDevice MEMBER currentCameraDevice NOTIFY currentCameraDeviceChanged)
    Q_PROPERTY(bool isClosing MEMBER isClosing NOTIFY isClosingChanged)
    Q_PROPERTY(bool supports802_1x MEMBER supports802_1x NOTIFY hidSettingsChanged)
    Q_PROPERTY(bool presetIsDirty MEMBER presetIsDirty NOTIFY presetIsDirtyChanged)
    Q_PROPERTY(QString uvcPath MEMBER uvcPath NOTIFY uvcPathChanged)
    Q_PROPERTY(bool ePtzControlsLocked MEMBER ePtzControlsLocked NOTIFY ePtzControlsLockedChanged)
    Q_PROPERTY(QString cameraId MEMBER cameraId NOTIFY cameraIdChanged)
    Q_PROPERTY(QVariantMap cameraInfo MEMBER cameraInfo NOTIFY cameraInfoChanged)
    Q_PROPERTY(bool faceOverlayEnabled MEMBER faceOverlayEnabled NOTIFY faceOverlayEnabledChanged)
    Q_PROPERTY(bool faceOverlayVisible MEMBER faceOverlayVisible NOTIFY faceOverlayVisibleChanged)
    Q_PROPERTY(QVariantList detectedFaces MEMBER detectedFaces NOTIFY detectedFacesChanged)
    Q_PROPERTY(QQmlPropertyMap* hidSettings READ hidSettings NOTIFY hidSettingsChanged)
    Q_PROPERTY(bool updateInProgress MEMBER updateInProgress NOTIFY updateInProgressChanged)
    Q_PROPERTY(bool hidSettingsInitialized MEMBER hidSettingsInitialized NOTIFY hidSettingsInitializedChanged)
    Q_PROPERTY(bool hidSettingsWritePending MEMBER hidSettingsWritePending NOTIFY hidSettingsWritePendingChanged)
    Q_PROPERTY(QQmlPropertyMap* uvcSettings READ uvcSettings NOTIFY uvcSettingsChanged)
    Q_PROPERTY(int ePtzAutoFraming MEMBER ePtzAutoFraming NOTIFY ePtzAutoFramingChanged)
    Q_PROPERTY(int ePtzTiling MEMBER ePtzTiling NOTIFY ePtzTilingChanged)
    Q_PROPERTY(int ePtzMaxZoom MEMBER ePtzMaxZoom NOTIFY ePtzMaxZoomChanged)
    Q_PROPERTY(int ePtzHMirroring MEMBER ePtzHMirroring NOTIFY ePtzHMirroringChanged)
    Q_PROPERTY(int ePtzRotate180 MEMBER ePtzRotate180 NOTIFY ePtzRotate180Changed)
    Q_PROPERTY(int microphoneActive MEMBER microphoneActive NOTIFY microphoneActiveChanged)
    Q_PROPERTY(int ucProfile MEMBER ucProfile NOTIFY ucProfileChanged)
    Q_PROPERTY(int fwAutoUpdate MEMBER fwAutoUpdate NOTIFY fwAutoUpdateChanged)
    Q_PROPERTY(int maxMaxZoom MEMBER maxMaxZoom NOTIFY maxMaxZoomChanged)
    Q_PROPERTY(int usbStandard MEMBER usbStandard NOTIFY usbStandardChanged)
    Q_PROPERTY(int lensOptions MEMBER lensOptions NOTIFY lensOptionsChanged)
    Q_PROPERTY(int lensPosition MEMBER lensPosition NOTIFY lensPositionChanged)
    Q_PROPERTY(int peopleCount MEMBER peopleCount NOTIFY peopleCountChanged)

    // Test controls; the interface check skips names that start with "recorded".
    Q_PROPERTY(QVariantList recordedCalls MEMBER recordedCalls NOTIFY recordedCallsChanged)
    Q_PROPERTY(QVariantList recordedHidWrites MEMBER recordedHidWrites NOTIFY recordedCallsChanged)
    Q_PROPERTY(QVariantList recordedUvcWrites MEMBER recordedUvcWrites NOTIFY recordedCallsChanged)
    // The last hold handed out (holdSelectedDevice), null before the first.
    Q_PROPERTY(StandInDeviceHandle* recordedHeld READ recordedHeld NOTIFY recordedCallsChanged)

public:
    // NoDevice, not the zero value Initializing, is the state a new view model starts in.
    enum CameraState { Initializing = 0, NoDevice = 1, NoFocus = 2, Active = 3, Rendering = 4, AccessDenied = 5, Error = 6 };
    // Registers the enum with the meta-object, so that QML can use its names and the property of
    // this type can be written from there.
    Q_ENUM(CameraState)
    enum CameraError { Generic = 0, ResourceBusy = 1 };
    Q_ENUM(CameraError)

    explicit StandInViewModel(QObject* parent = nullptr)
        : QObject(parent)
        , m_controller(new StandInController(this))
        , m_hidSettings(new QQmlPropertyMap(this))
        , m_uvcSettings(new QQmlPropertyMap(this))
    {
        // Sends a record's restart question back to this object, where it is logged and compared
        // with the profile the test set.
        m_controller->needsRestart = [this](int index) { return ucProfileChangeNeedsRestart(index); };
        // The device shown takes what the test sets of it.
        for (auto notify : {&StandInViewModel::friendlyNameChanged, &StandInViewModel::capsChanged,
                            &StandInViewModel::infoChanged, &StandInViewModel::typeChanged,
                            &StandInViewModel::serialNumberChanged}) {
            // Whichever of the five values changed, all of them are pushed to the record. With an
            // empty id there is no device to tell. With an id not held before, recordOf() creates
            // the record here.
            connect(this, notify, this, [this] {
                if (!id.isEmpty())
                    recordOf(id)->setShown(shownName(), type, serialNumber, caps, info);
            });
        }
        // Both signals share one handler because the state and the fencing object are applied
        // together: a change of either has to pass on the current value of the other.
        for (auto notify : {&StandInViewModel::isRestartingChanged, &StandInViewModel::cameraFencingChanged}) {
            // A device the test has made Gone stays so: changing these properties does not bring
            // it back, only recordedSetState() on a handle does. While isRestarting is true the
            // record has no fencing object; it gets cameraFencing again when the flag falls.
            connect(this, notify, this, [this] {
                const std::shared_ptr<StandInRecord> device = id.isEmpty() ? nullptr : recordOf(id);
                if (device && device->state() != DeviceRecord::State::Gone)
                    device->setState(isRestarting ? DeviceRecord::State::Restarting : DeviceRecord::State::Here,
                                     isRestarting ? nullptr : cameraFencing);
            });
        }
        // The field is assigned directly, so its signal is emitted by hand. Each change of
        // deviceState overwrites upgradeDeviceState; a test that wants the two to differ must set
        // upgradeDeviceState last.
        connect(this, &StandInViewModel::deviceStateChanged, this, [this] {
            upgradeDeviceState = deviceState;
            emit upgradeDeviceStateChanged();
        });
        // Each id shown is a device of its own: the window's hold follows the id.
        connect(this, &StandInViewModel::idChanged, this, [this] {
            // The old handle is deleted from the event loop rather than at once, because bindings
            // may still refer to it until selectedDeviceChanged below has made them read the new
            // one.
            if (m_selected)
                m_selected->deleteLater();
            // Cleared first, so that an empty id leaves selectedDevice null.
            m_selected = nullptr;
            if (!id.isEmpty()) {
                // Going from id "a" to "b" and back to "a" makes a new handle each time, but the
                // last one is on the same record as the first, with the state it had.
                m_selected = new StandInDeviceHandle(recordOf(id), this);
                // This handle is deleted by the view model, as its child or by deleteLater above,
                // so the QML engine must not collect it.
                QQmlEngine::setObjectOwnership(m_selected, QQmlEngine::CppOwnership);
            }
            // Emitted after m_selected has its new value, null included, since bindings read it
            // again during this call.
            emit selectedDeviceChanged();
        });
        // QQmlPropertyMap emits valueChanged for changes made from QML and not for insert() from
        // C++. So a view's write is logged here, while the inserts made by fill(),
        // setHidSettingsValues() and onWrote() are not.
        connect(m_hidSettings, &QQmlPropertyMap::valueChanged, this, [this](const QString& key, const QVariant& value) {
            recordedHidWrites.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
            emit recordedCallsChanged();
        });
        // The same rule for the image settings: only a write made from QML arrives here.
        connect(m_uvcSettings, &QQmlPropertyMap::valueChanged, this, [this](const QString& key, const QVariant& value) {
            recordedUvcWrites.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
            emit recordedCallsChanged();
        });
    }

    // The map object stays the same for the life of the view model. hidSettingsChanged therefore
    // tells that its contents were filled or cleared, not that there is another map.
    QQmlPropertyMap* hidSettings() const { return m_hidSettings; }
    QQmlPropertyMap* uvcSettings() const { return m_uvcSettings; }

    // Only logged. The pointer is wrapped as a QVariant so that a test can compare the argument
    // with the object it passed.
    Q_INVOKABLE void setRootWindow(QObject* window) { record("setRootWindow", {QVariant::fromValue(window)}); }
    // Null while the id is empty. The handle is replaced on each idChanged, so a caller should not
    // keep the pointer across a change of id.
    DeviceHandle* selectedDevice() const { return m_selected; }
    // A hold on the "selected" device, here (restarting as the test set it) and holding `cameraFencing`.
    Q_INVOKABLE DeviceHandle* holdSelectedDevice()
    {
        // Logged before the id is checked, so a request made with no device shown is recorded too,
        // though it returns null.
        record("holdSelectedDevice");
        if (id.isEmpty())
            return nullptr;
        // Made without a parent, unlike m_selected: the QML engine does not collect an object that
        // has one, and each hold would then stay until the view model is destroyed.
        auto* device = new StandInDeviceHandle(recordOf(id));
        // The engine deletes the handle once no script or binding refers to it any longer.
        QQmlEngine::setObjectOwnership(device, QQmlEngine::JavaScriptOwnership);
        m_held = device;
        // record() above has already emitted this signal, but with the previous hold in place.
        // recordedHeld has the same notify signal, so it is emitted again now that m_held is the
        // new one.
        emit recordedCallsChanged();
        return device;
    }
    // Becomes null again when the engine has collected the last handle.
    StandInDeviceHandle* recordedHeld() const { return m_held; }
    // Only logged: the id and the selected device stay as they are until the test changes them.
    Q_INVOKABLE void disconnectDevice() { record("disconnectDevice"); }
    Q_INVOKABLE void dismissRestartEnding()
    {
        // Besides the log entry, the text is cleared so that the view sees the message go.
        record("dismissRestartEnding");
        restartEnding.clear();
        emit restartEndingChanged();
    }
    // What the device's record asks of the controller (the stand-in controller's answer).
    bool ucProfileChangeNeedsRestart(int index)
    {
        // Logs the question, then answers yes for any profile but the current one. With ucProfile
        // 2, index 2 gives false and index 3 gives true; with the initial -1, every index from 0
        // up gives true.
        record("ucProfileChangeNeedsRestart", {index});
        return index != ucProfile;
    }
    Q_INVOKABLE void setCaptureActive(bool state) { record("setCaptureActive", {state}); }
    Q_INVOKABLE void setCaptureOutput(QObject* output) { record("setCaptureOutput", {QVariant::fromValue(output)}); }
    // A write of several settings through the device's record, as the view model's bar settings take it: the values
    // go into the map at once, but for the 802.1X password, and the write waits for the bar's answer.
    void setHidSettingsValues(const QVariantMap& values)
    {
        // The logged call carries the values whole, password included, so a test can check what
        // the form sent even though the map below leaves it out.
        record("setHidSettingsValues", {values});
        // Nothing in this class sets the flag back to false. The test does so to play the bar's
        // answer.
        hidSettingsWritePending = true;
        emit hidSettingsWritePendingChanged();
        // insert() does not emit valueChanged, so these values appear in recordedCalls as one call
        // and not in recordedHidWrites as one write for each key.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.key() != QLatin1String("network__auth_password"))
                m_hidSettings->insert(it.key(), it.value());
        }
    }
    // This call and the two after it only leave a log entry. No property follows them, so a test
    // that needs the overlay or the count to change sets that itself.
    Q_INVOKABLE void queryPeopleCount() { record("queryPeopleCount"); }
    Q_INVOKABLE void toggleFaceOverlay() { record("toggleFaceOverlay"); }
    Q_INVOKABLE void setFencingDialogOpen(bool open) { record("setFencingDialogOpen", {open}); }
    // Not logged, unlike the calls around it. The text is empty until recordedSetAccessNotice()
    // sets it, and as it is no property, no signal tells of a change.
    Q_INVOKABLE QString deviceAccessNotice() const { return m_accessNotice; }

    // Test controls.
    Q_INVOKABLE void recordedSetAccessNotice(const QString& notice) { m_accessNotice = notice; }
    // Empties the three logs and nothing else: properties, settings maps, held records and the
    // last hold stay. One signal is enough because all three lists share it.
    Q_INVOKABLE void recordedReset()
    {
        recordedCalls.clear();
        recordedHidWrites.clear();
        recordedUvcWrites.clear();
        emit recordedCallsChanged();
    }
    // Fills a settings map the way the view model applies a device's answer: no write is recorded. A bar's settings
    // are its held device's too (a form reads them there).
    Q_INVOKABLE void recordedFillHid(const QVariantMap& values)
    {
        // With a device shown, its record's own map gets the same values first. With an empty id
        // only the view model's map is filled.
        if (!id.isEmpty()) {
            QQmlPropertyMap* held = recordOf(id)->settings()->map();
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                held->insert(it.key(), it.value());
            // Emitted by hand once all the values are in, so that a form which reads the map again
            // on this signal gets the complete set.
            emit recordOf(id)->settings()->mapChanged();
        }
        fill(m_hidSettings, values, true);
    }
    // Fills the view model's map only; the record's settings are left alone, unlike in
    // recordedFillHid().
    Q_INVOKABLE void recordedFillUvc(const QVariantMap& values) { fill(m_uvcSettings, values, false); }
    // Once the records are dropped, the next recordOf() builds a new one even for an id used
    // before, from the values the view model has at that moment. The id itself is not changed, so
    // m_selected stays the handle made earlier until idChanged.
    Q_INVOKABLE void recordedClearSettings()
    {
        // A new test: no device of the last one is held any more.
        m_devices.clear();
        for (QQmlPropertyMap* map : {m_hidSettings, m_uvcSettings}) {
            // keys() returns a copy, so the map may be changed inside the loop. clear(key) removes
            // the value but keeps the key, so bindings to it stay connected and read undefined.
            for (const QString& key : map->keys())
                map->clear(key);
        }
        emit hidSettingsChanged();
        emit uvcSettingsChanged();
    }
    Q_INVOKABLE QStringList recordedCallNames() const { return recordedcalls::names(recordedCalls); }

signals:
    // Besides telling the views, this replaces the selected handle through the constructor's
    // connection. A test that needs the new device's record to start with certain details sets
    // those before the id.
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
    // Also the notify signal of supports802_1x, so setting that flag makes the views read the
    // settings again.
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

    // The signals from here to infoQueriesCompleted belong to no property, and nothing in this
    // class emits them. A test emits them itself to play such an event.
    void deviceSelected(QString id, bool force);
    void retryStream();
    void ePtzPositionChanged(int location);
    void ePtzPositionSaved(int location);
    void snapshotReady(uchar index);
    void fetchThumbnails(uint delay);
    void fwUpgradeErrorOccured();
    void fwUpgradeCompleted();
    void requestCameraStart();
    void requestCameraStop();
    void infoQueriesCompleted();

    // Shared by the call log, both write logs and the last hold, so a binding to one of them is
    // evaluated again when another changes.
    void recordedCallsChanged();

public:
    // The empty id stands for no device throughout this class: no record is created and no handle
    // is given out while it is empty.
    QString id;
    QString usbDeviceId;
    nmd::DeviceType type = nmd::DeviceType::Unknown;
    QString friendlyName;
    QString serialNumber;
    QStringList caps;
    QVariantMap info;
    nmd::fw::UpgradeState upgradeState = nmd::fw::UpgradeState::None;
    nmd::DeviceState deviceState = nmd::DeviceState::Idle;
    nmd::DeviceState upgradeDeviceState = nmd::DeviceState::Idle;
    int upgradeProgress = 0;
    QString upgradeNotice;
    QString fwUpdateComponent;
    CameraState cameraState = NoDevice;
    CameraError cameraError = Generic;
    QString cameraErrorString;
    QString lastErrorString;
    bool isRestarting = false;
    bool isRecovery = false;
    QString restartEnding;
    int ucProfileCanToggleAutoUpdate = -1;
    bool isPairing = false;
    bool isIncomplete = false;
    bool supportsPeopleCount = false;
    bool showPeopleCountOverlay = false;
    bool supportsTiling = false;
    // Passed on to the records as it is. Nothing here deletes it, so the test that sets it has to
    // keep it alive while the view model or a record may use it.
    CameraFencing* cameraFencing = nullptr;
    QUrl downloadPath;
    bool fwUpgradeModeActive = false;
    QString currentCameraDevice;
    bool isClosing = false;
    bool supports802_1x = false;
    bool presetIsDirty = false;
    QString uvcPath;
    bool ePtzControlsLocked = false;
    QString cameraId;
    QVariantMap cameraInfo;
    bool faceOverlayEnabled = false;
    bool faceOverlayVisible = false;
    QVariantList detectedFaces;
    // Raised by fill() for as long as it inserts values, and lowered before the settings signal.
    bool updateInProgress = false;
    bool hidSettingsInitialized = false;
    bool hidSettingsWritePending = false;
    int ePtzAutoFraming = -1;
    int ePtzTiling = -1;
    int ePtzMaxZoom = -1;
    int ePtzHMirroring = -1;
    int ePtzRotate180 = -1;
    int microphoneActive = -1;
    // At -1 no profile from 0 up counts as the current one, so each change asks for a restart
    // until a test sets this.
    int ucProfile = -1;
    int fwAutoUpdate = -1;
    int maxMaxZoom = 0;
    int usbStandard = -1;
    int lensOptions = -1;
    int lensPosition = -1;
    int peopleCount = -1;

    // The logs grow until recordedReset(); changing the device does not empty them.
    QVariantList recordedCalls;
    QVariantList recordedHidWrites;
    QVariantList recordedUvcWrites;

private:
    // Appends to the log first and then emits, so that a test waiting on the signal finds the call
    // already there.
    void record(const char* name, const QVariantList& arguments = {})
    {
        recordedcalls::append(recordedCalls, name, arguments);
        emit recordedCallsChanged();
    }

    // Plays a device's answer coming in. hid only chooses which of the two signals ends it; the
    // map is given separately, so the two arguments have to match.
    void fill(QQmlPropertyMap* map, const QVariantMap& values, bool hid)
    {
        // Set before the first insert, because bindings react while the values go in and can tell
        // by this flag that the change comes from the device and not from the user.
        updateInProgress = true;
        emit updateInProgressChanged();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            map->insert(it.key(), it.value());
        // Lowered before the settings signal, so a handler of that signal already sees the update
        // as finished.
        updateInProgress = false;
        emit updateInProgressChanged();
        if (hid)
            emit hidSettingsChanged();
        else
            emit uvcSettingsChanged();
    }

    // The device listed as `id`, as the test set the view model when it was first held: one record for each id.
    std::shared_ptr<StandInRecord> recordOf(const QString& deviceId)
    {
        // operator[] adds an empty entry for an unknown id, which is filled below. The reference
        // points into the hash, so nothing may add another id before the return. The key stays the
        // id first used: recordedListAs() does not move the record to another entry.
        std::shared_ptr<StandInRecord>& device = m_devices[deviceId];
        if (!device) {
            // No QObject parent is given, since the shared pointer owns the record and a parent
            // would delete it a second time. The name, type and serial are those of the view
            // model's present device, so callers pass its current id.
            device = std::make_shared<StandInRecord>(m_controller, deviceId, shownName(), type, serialNumber,
                                                         cameraFencing);
            // Repeats the name, type and serial for the sake of caps and info, which the
            // constructor does not take.
            device->setShown(shownName(), type, serialNumber, caps, info);
            // The constructor starts each record as Here with the fencing object, so a device
            // first held during a restart is corrected here.
            if (isRestarting)
                device->setState(DeviceRecord::State::Restarting, nullptr);
            // Connected only when the record is created; doing it on every call would log each
            // write several times.
            connect(device.get(), &DeviceRecord::wrote, this, &StandInViewModel::onWrote);
        }
        // Returns a copy of the shared pointer, so the caller's record survives even if the hash
        // is cleared meanwhile.
        return device;
    }

    // With the id "dev1" and no friendly name, the device is shown as "dev1".
    QString shownName() const { return friendlyName.isEmpty() ? id : friendlyName; }

    // A held device's write, recorded as the view model's own calls and map writes were: one bar setting and one
    // image setting as a map write, a camera value as the property's new value, the rest by name.
    void onWrote(const QString& what, const QVariant& value)
    {
        // Which device took it: "writtenTo" with the write's name and the device's id.
        if (const auto* device = qobject_cast<const DeviceRecord*>(sender()))
            record("writtenTo", {what, device->id()});
        // A value that is not a map gives an empty one here, which does no harm: only the three
        // settings branches read it, and the others use the value itself.
        const QVariantMap written = value.toMap();
        // The write is logged by hand because insert() emits no valueChanged. A write of {volume:
        // 5} adds one entry with that key and value and puts 5 into the view model's map.
        if (what == QLatin1String("setting")) {
            for (auto it = written.cbegin(); it != written.cend(); ++it) {
                recordedHidWrites.append(QVariantMap{{QStringLiteral("key"), it.key()}, {QStringLiteral("value"), it.value()}});
                m_hidSettings->insert(it.key(), it.value());
            }
            emit recordedCallsChanged();
        } else if (what == QLatin1String("settings")) {
            // Goes the way of a call with several values: one log entry, the pending flag raised
            // and the password kept out of the map.
            setHidSettingsValues(written);
        } else if (what == QLatin1String("imageSetting")) {
            for (auto it = written.cbegin(); it != written.cend(); ++it) {
                recordedUvcWrites.append(QVariantMap{{QStringLiteral("key"), it.key()}, {QStringLiteral("value"), it.value()}});
                m_uvcSettings->insert(it.key(), it.value());
            }
            // Emitted once after the loop, when the log and the map both have all the values.
            emit recordedCallsChanged();
        } else if (metaObject()->indexOfProperty(what.toLatin1().constData()) >= 0) {
            // A write named after a property becomes that property's value. For example
            // "ucProfile" with 2 sets ucProfile to 2 and emits ucProfileChanged, and the log has
            // it only as "writtenTo".
            setProperty(what.toLatin1().constData(), value);
        } else {
            // A write without a value is logged with no arguments, not with one empty argument, so
            // a test can tell the two apart.
            record(what.toLatin1().constData(), value.isValid() ? QVariantList{value} : QVariantList{});
        }
    }

    // A child of the view model, shared by all its records.
    StandInController* m_controller;
    // Keeps one record for each id, so that all handles on the same id see the same state. Emptied
    // only by recordedClearSettings().
    QHash<QString, std::shared_ptr<StandInRecord>> m_devices;
    // A child of the view model, replaced in the idChanged handler.
    DeviceHandle* m_selected = nullptr;
    QQmlPropertyMap* m_hidSettings;
    // A guarded pointer, because the QML engine may delete the handle at any time after the view
    // lets go of it.
    QPointer<StandInDeviceHandle> m_held;
    QQmlPropertyMap* m_uvcSettings;
    QString m_accessNotice;
};

// The connected devices, one row each, with the roles of the real list.
class StandInDeviceList : public QAbstractListModel
{
    Q_OBJECT

public:
    // DummyRole takes the first number after Qt::UserRole, so HardwareId is Qt::UserRole + 2. It
    // has no role name and data() returns nothing for it.
    enum Role { DummyRole = Qt::UserRole + 1, HardwareId, FriendlyName, SerialNumber };

    using QAbstractListModel::QAbstractListModel;

    // The list is flat: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // An index kept from before a removal may point past the end; it gets an empty value
        // instead of a read outside the list.
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const Row& row = m_rows.at(index.row());
        switch (role) {
        case HardwareId:
            return row.id;
        case FriendlyName:
            return row.name;
        case SerialNumber:
            return row.serial;
        default:
            return {};
        }
    }

    QHash<int, QByteArray> roleNames() const override
    {
        // These names are what delegates use to read the roles, so a renamed entry leaves their
        // bindings without a value.
        return {{HardwareId, "HardwareId"}, {FriendlyName, "FriendlyName"}, {SerialNumber, "SerialNumber"}};
    }

    // Returns the first row with the id, or -1 for none. An empty id is compared like any other,
    // so selectionRowAfterChange() checks for that before it calls this.
    Q_INVOKABLE int rowOf(const QString& id) const
    {
        for (int row = 0; row < m_rows.size(); ++row) {
            if (m_rows.at(row).id == id)
                return row;
        }
        return -1;
    }

    // Tells which row to select after rows came or went. The selected device wins wherever it now
    // stands. If it is gone, the selection keeps its place, moved back to the last row if needed:
    // with row 2 selected of three and that device removed, two rows are left and the answer is 1.
    Q_INVOKABLE int selectionRowAfterChange(int currentRow, const QString& selectedId) const
    {
        const int count = int(m_rows.size());
        if (count == 0)
            return -1;
        const int row = selectedId.isEmpty() ? -1 : rowOf(selectedId);
        if (row >= 0)
            return row;
        // With no row selected before, the first device is taken.
        if (currentRow < 0)
            return 0;
        return currentRow >= count ? count - 1 : currentRow;
    }

    // Test controls.
    Q_INVOKABLE void recordedAppend(const QString& id, const QString& name, const QString& serial = QString())
    {
        // The row goes in at the end, so first and last are both the old size: 3 and 3 for a list
        // of three. The views must hear of it before the list changes. An id already listed is
        // added again, and rowOf() then finds the earlier one.
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size()));
        // The values are given by position, so they have to follow the order of Row's fields.
        m_rows.append({id, name, serial});
        endInsertRows();
    }
    Q_INVOKABLE void recordedRemove(const QString& id)
    {
        for (int row = 0; row < m_rows.size(); ++row) {
            if (m_rows.at(row).id == id) {
                beginRemoveRows(QModelIndex(), row, row);
                m_rows.removeAt(row);
                endRemoveRows();
                // Stops after the first match, as the removal has shifted the rows behind it. An
                // id that is not listed changes nothing and emits nothing.
                return;
            }
        }
    }
    Q_INVOKABLE void recordedClear()
    {
        // A reset makes the views drop all their rows and indexes at once, instead of taking them
        // out one by one.
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }

private:
    struct Row
    {
        QString id;
        QString name;
        QString serial;
    };
    QList<Row> m_rows;
};
