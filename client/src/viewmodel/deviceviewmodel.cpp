/*
 * Keeps the view model of the one selected device: the controller's reports become properties and
 * signals here, while picture, upgrades, polling, face overlay and restarts are left to parts it
 * owns. A selection empties the values through initializeModelValues, sets the id, has m_selection
 * decide the record to show, reads that record's details, and then starts capture and polling.
 * Requests go to the controller by id and the answers come back as its signals, whose value
 * handlers drop a report for a device that is not the selected one. Details that fall due while a
 * reading runs wait for another pass of it.
 */
#include "viewmodel/deviceviewmodel.h"

#include "buildinfo/version.h"
#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "norvamd/productrules.h"
#include "os/linux/permissionmanager.h"
#include "settings/appsettingsmanager.h"
#include "settings/flatsettings.h"
#include "viewmodel/barsettingsmap.h"
#include "viewmodel/devicepolling.h"
#include "viewmodel/devicepreview.h"
#include "viewmodel/faceoverlay.h"
#include "viewmodel/featuresupport.h"
#include "viewmodel/firmwareprogresswatch.h"
#include "viewmodel/thumbnailscheduler.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <climits>

namespace {

using UpgradeState = nmd::fw::UpgradeState;

// Done counts as idle just like None, so a finished upgrade lets the thumbnail refresh start
// again; any other state holds it back.
bool upgradeIdle(UpgradeState state)
{
    return state == UpgradeState::None || state == UpgradeState::Done;
}

// Works for enums known to the meta-object system. The text belongs to static meta data, so nobody
// frees it, and it is null for a value that has no enumerator.
template <typename Enum>
const char* enumName(Enum value)
{
    return QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value));
}

} // namespace

DeviceViewModel::DeviceViewModel(DeviceController* controller, AppSettingsManager* settings, QObject* parent)
    : DeviceViewModel(controller, settings, nullptr, parent)
{
}

// The selection is handed to m_shownDevice and m_upgrade, so it must be constructed before them;
// the order of the member declarations decides that, not the order of this list. The overlay's
// callback reads m_preview and m_isClosing each time it is called, so it follows their later
// changes.
DeviceViewModel::DeviceViewModel(DeviceController* controller, AppSettingsManager* settings,
                                 std::unique_ptr<PreviewBackend> preview, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_settings(settings)
    , m_selection(new DeviceSelection(controller, settings, this))
    , m_preview(new DevicePreview(std::move(preview), this))
    , m_shownDevice(m_selection, settings, this)
    , m_upgrade(new FollowedUpgrade(controller, m_selection, this))
    , m_polling(new DevicePolling(settings, this))
    , m_overlay(new FaceOverlay(
          controller, [this] { return m_preview->cleaningUp() || m_isClosing; }, this))
    , m_restart(new RestartWatch(controller, this))
{
    // Registered under the short names as well, so that signals which spell these types that way
    // can have their arguments stored, as a queued connection requires.
    qRegisterMetaType<Range>("Range");
    qRegisterMetaType<nmd::fw::UpgradeState>("UpgradeState");
    qRegisterMetaType<nmd::DeviceState>("DeviceState");

    m_downloadPath = QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    emit downloadPathChanged();

    // Queued, so the emitter returns before the selection starts tearing down the old device's
    // picture and values. A view or a timer can therefore emit deviceSelected without the model
    // changing under it in the middle of its own handler.
    connect(this, &DeviceViewModel::deviceSelected, this, &DeviceViewModel::selectDevice, Qt::QueuedConnection);
    // Before initializeModelValues, so that what the parts emit while the values are first emptied
    // already reaches the model.
    connectParts();

    initializeModelValues();

    // The first callback asks for one preset's thumbnail, for the device selected when it is
    // called and not when the request was made. The second tells the scheduler whether an upgrade
    // is running.
    m_thumbnails = new ThumbnailScheduler(
        [this](int preset) {
            if (m_controller)
                m_controller->loadEPtzThumbnail(getId(), preset);
        },
        [this] { return m_upgrade->running(); }, this);
    connect(this, &DeviceViewModel::fetchThumbnails, m_thumbnails, &ThumbnailScheduler::request);

    // When the picture starts rendering, the profile is asked for unless a value from 0 to 3 is
    // already there. After a reset m_ucProfile is -1, so the request goes out; with a reported 2
    // it does not.
    connect(this, &DeviceViewModel::cameraStateChanged, this, [this] {
        qCDebug(dvm_) << "Camera state changed to:" << enumName(getCameraState());
        if (getCameraState() == Rendering && (m_ucProfile < 0 || m_ucProfile > 3) && m_controller)
            m_controller->getUcProfile(getId());
    });
    connectController();

    m_preview->showNoDevice();
}

// Sets the closing flag directly, without isClosingChanged, and so has to tell the preview itself.
// The flag comes first because the overlay's callback reads it, and the polling and thumbnails
// stop before the picture is released, so they ask for nothing more while it goes. The parts are
// still alive here: as children of this object they are deleted later, by the QObject destructor.
DeviceViewModel::~DeviceViewModel()
{
    m_isClosing = true;
    m_preview->setClosing(true);
    m_polling->stop();
    m_thumbnails->stop();
    m_preview->release();
}

// The parts' properties are the model's: their signals are the model's, and what the model knows that a part needs
// goes to it when it changes.
void DeviceViewModel::connectParts()
{
    using DVM = DeviceViewModel;

    connect(m_preview, &DevicePreview::cameraStateChanged, this, &DVM::cameraStateChanged);
    connect(m_preview, &DevicePreview::cameraErrorChanged, this, &DVM::cameraErrorChanged);
    connect(m_preview, &DevicePreview::cameraErrorStringChanged, this, &DVM::cameraErrorStringChanged);
    connect(m_preview, &DevicePreview::currentCameraDeviceChanged, this, &DVM::currentCameraDeviceChanged);
    connect(m_preview, &DevicePreview::windowFocusChanged, m_polling, &DevicePolling::setWindowFocused);
    // The slots here read the member and get no value from the signal, so whoever changes
    // m_isRestarting or m_isClosing has to store it before emitting.
    connect(this, &DVM::isRestartingChanged, m_preview, [this] { m_preview->setRestarting(m_isRestarting); });
    connect(this, &DVM::isClosingChanged, m_preview, [this] { m_preview->setClosing(m_isClosing); });
    connect(this, &DVM::fwUpgradeModeActiveChanged, m_preview,
            [this] { m_preview->setFirmwareModeActive(getFwUpgradeModeActive()); });
    connect(this, &DVM::retryStream, m_preview, &DevicePreview::retry);

    connect(m_selection, &DeviceSelection::recordShown, this, &DVM::followShownRecord);
    connect(m_selection, &DeviceSelection::shownChanged, this, &DVM::onShownChanged);
    connect(m_selection, &DeviceSelection::otherDeviceShown, this, &DVM::detailsDue);
    // An upgrade started through a hold is that device's, followed wherever the window turns.
    connect(m_selection, &DeviceSelection::recordAdded, m_upgrade, &FollowedUpgrade::followStartsThrough);

    connect(m_restart, &RestartWatch::wordsChanged, this, &DVM::restartEndingChanged);
    connect(m_upgrade, &FollowedUpgrade::stateChanged, this, &DVM::upgradeStateChanged);
    connect(m_upgrade, &FollowedUpgrade::progressChanged, this, &DVM::upgradeProgressChanged);
    connect(m_upgrade, &FollowedUpgrade::noticeChanged, this, &DVM::upgradeNoticeChanged);
    connect(m_upgrade, &FollowedUpgrade::componentChanged, this, &DVM::fwUpdateComponentChanged);
    connect(m_upgrade, &FollowedUpgrade::lastErrorChanged, this, &DVM::lastErrorStringChanged);
    connect(m_upgrade, &FollowedUpgrade::deviceStateChanged, this, &DVM::upgradeDeviceStateChanged);
    connect(m_upgrade, &FollowedUpgrade::modeActiveChanged, this, &DVM::fwUpgradeModeActiveChanged);
    connect(m_upgrade, &FollowedUpgrade::stateReported, this, &DVM::onUpgradeStateReported);
    connect(m_upgrade, &FollowedUpgrade::failed, this, &DVM::fwUpgradeErrorOccured);
    connect(m_upgrade, &FollowedUpgrade::completed, this, &DVM::fwUpgradeCompleted);

    connect(m_overlay, &FaceOverlay::cameraFencingChanged, this, &DVM::cameraFencingChanged);
    connect(m_overlay, &FaceOverlay::enabledChanged, this, &DVM::faceOverlayEnabledChanged);
    connect(m_overlay, &FaceOverlay::visibleChanged, this, &DVM::faceOverlayVisibleChanged);
    connect(m_overlay, &FaceOverlay::detectedFacesChanged, this, &DVM::detectedFacesChanged);

    connect(m_polling, &DevicePolling::hidPollDue, this, &DVM::updateHidSettings);
    connect(m_polling, &DevicePolling::uvcPollDue, this, &DVM::updateUvcSettings);
    // The periodic refresh goes out as the model's own fetchThumbnails, the same signal
    // selectDevice emits, so both kinds of request reach the scheduler by one route.
    connect(m_polling, &DevicePolling::thumbnailRefreshDue, this,
            [this] { emit fetchThumbnails(static_cast<uint>(m_delays.thumbnailSpacingMs)); });
}

// Keeps a copy for the model's own single-shot timers and passes the delays on to the parts that
// have some. A single-shot timer of the model that is already running keeps the delay it was
// started with.
void DeviceViewModel::setDelays(const Delays& delays)
{
    m_delays = delays;
    m_selection->setDelays(delays);
    m_preview->setDelays(delays);
    m_shownDevice.setDelays(delays);
    m_upgrade->setDelays(delays);
    m_polling->setDelays(delays);
}

void DeviceViewModel::setSysfsRoot(const QString& root)
{
    m_preview->setSysfsRoot(root);
    m_restart->setSysfsRoot(root);
    m_selection->setSysfsRoot(root);
}

PermissionManagerWrapper* DeviceViewModel::permissionManager() const
{
    return m_preview->permissionManager();
}

void DeviceViewModel::setMonotonicClock(std::function<qint64()> clock)
{
    m_upgrade->setMonotonicClock(std::move(clock));
}

// ---- Controller signals ---------------------------------------------------------------------------------------------

void DeviceViewModel::connectController()
{
    // Without a controller nothing is connected and the model stays at its emptied values. Methods
    // that send requests test m_controller again themselves, since it may be gone by the time they
    // run.
    DeviceController* controller = m_controller.data();
    if (!controller)
        return;
    using DC = DeviceController;

    connect(controller, &DC::interfaceAccessRefused, this,
            [this](const QString&, const QString& node) { m_preview->onNodeAccessRefused(node); });
    connect(controller, &DC::deviceLockChanged, this, [this](const QString& id, bool locked) {
        // A restart's end is told for the device that restarted, whatever the window shows by then (the device may
        // have left the list and come back while it restarted).
        if (!locked && id == m_restartId) {
            m_restartId.clear();
            m_restart->end(); // where the device is now, as its restart ends
        }
        if (!isSelected(id))
            return;
        // Stored before the branches below, because some of them return early and a record made
        // later starts from this lock state.
        m_selection->setLocked(locked);
        if (locked) {
            qCInfo(dvm_) << "Device locked id:" << id;
            if (m_upgrade->state() != UpgradeState::None) {
                m_restartId.clear();
                return m_restart->cancel(); // a lock during a firmware upgrade is not a restart
            }
            // The trace was taken at the last reading whose details had an id, so it still tells
            // where the device was although its details may be held back by now. The type is read
            // afresh.
            deviceplace::DeviceTrace trace = m_restartTrace;
            trace.type = getType();
            // Named as the user knew it, never by a recovery listing that came in just before the lock.
            if (!m_selection->nameAsItself().isEmpty())
                trace.name = m_selection->nameAsItself();
            m_restart->begin(trace);
            m_restartId = id;
            // The watch has begun and the flag is set before the signal goes out, because the
            // preview's slot reads m_isRestarting when it is called.
            m_isRestarting = true;
            emit isRestartingChanged();
        } else {
            qCInfo(dvm_) << "Device unlocked id:" << id;
            // While an upgrade runs the unlock is not the end of a restart. The device is selected
            // again later, when onUpgradeStateReported sees Done.
            if (m_upgrade->running())
                return;
            m_isRestarting = false;
            emit isRestartingChanged();
            // The id is the one already selected, so without force selectDevice would return at
            // once and the values from before the restart would stay. The restarting flag is
            // cleared above because a forced selection leaves it as it is.
            selectDevice(id, true);
        }
    });
    connect(controller, &DC::deviceStateChanged, this, [this](const QString& id, nmd::DeviceState state) {
        // Told before the test for the selected device, because the upgrade being followed may
        // belong to a device the window no longer shows.
        m_upgrade->reportDeviceState(id, state);
        if (!isSelected(id))
            return;
        qCDebug(dvm_) << "Device state changed to:" << enumName(state);
        m_deviceState = state;
        if (state == nmd::DeviceState::FactoryResetting) // the restart under way is the camera's factory reset
            m_restart->setCause(deviceplace::RestartCause::FactoryReset);
        emit deviceStateChanged();
    });
    connect(controller, &DC::deviceDetailsChanged, this, [this](const QString& id) {
        traceLine(
            QStringLiteral("[FENCING] deviceDetailsChanged signal received for: %1 (my id: %2)").arg(id, getId()));
        if (!isSelected(id)) {
            traceLine(QStringLiteral("[FENCING] ID does NOT match, ignoring"));
            return;
        }
        // The details themselves reach the model through the shown record, once it has taken them. A record that
        // stayed shown while the id's details were held back gives way now if another device is listed there.
        if (m_shownDevice.record() && !m_shownDevice.record()->here())
            m_selection->showListed();
        traceLine(QStringLiteral("[FENCING] ID matches! Calling updateCameraFencing()"));
        // Run from the event loop, so the other receivers of deviceDetailsChanged, the shown
        // record among them, have handled it before the fencing is updated. The id is read again
        // then, in case the selection changed in between.
        QTimer::singleShot(0, this, [this] {
            traceLine(QStringLiteral("[FENCING] QTimer fired, calling updateCameraFencing()"));
            m_overlay->updateCameraFencing(getId());
        });
    });
    // Selecting the empty id empties the values, stops the polling and shows that there is no
    // device. The id differs from the current one, so no force is needed, and the restarting flag
    // is cleared too. m_restartId stays, so a restart under way can still be ended by the device's
    // unlock.
    connect(controller, &DC::deviceRemoved, this, [this](const QString& id, const QString&) {
        if (isSelected(id))
            selectDevice(QString(), false);
    });
    // The serial numbers of the devices the list adds.
    m_selection->followList();
    // The reported object is flattened into the existing map, which is not replaced, so views that
    // hold the map see its values change. The preset handler below reads its zoom values from it.
    connect(controller, &DC::uvcSettingsChanged, this, [this](const QString& id, const QJsonObject& settings) {
        if (!isSelected(id))
            return;
        utils::flattenJsonObject(settings, *m_uvcSettings, QString());
        logPrettyPrintedJson(QStringLiteral("Updated UVC settings"), settings, m_settings);
    });

    // Autoframing and tiling lock the manual controls while on; once switched off the lock is looked at again a
    // moment later, when the camera has settled.
    const auto framingHandler = [this](const char* label, int DeviceViewModel::*member,
                                       void (DeviceViewModel::*notify)()) {
        // The handler copies what it needs, since the locals of connectController are gone when a
        // report arrives. For example, going from 1 to 0 recomputes the lock at once and again
        // after autoFramingRelockMs, while 0 after 0 recomputes it just once. The first 0 after a
        // reset follows -1 and so also gets the second look.
        return [this, label, member, notify](const QString& id, int value) {
            qCDebug(dvm_).nospace() << label << " id: " << id << " value: " << value;
            if (!isSelected(id))
                return;
            const int old = this->*member;
            this->*member = value;
            emit(this->*notify)();
            updateEPtzControlsLock();
            if (value == 0 && old != 0)
                QTimer::singleShot(m_delays.autoFramingRelockMs, this, [this] { updateEPtzControlsLock(); });
        };
    };
    connect(controller, &DC::ePtzAutoFramingChanged, this,
            framingHandler("ePtzAutoFramingChanged", &DeviceViewModel::m_ePtzAutoFraming,
                           &DeviceViewModel::ePtzAutoFramingChanged));
    connect(controller, &DC::ePtzTilingChanged, this,
            framingHandler("ePtzTilingChanged", &DeviceViewModel::m_ePtzTiling, &DeviceViewModel::ePtzTilingChanged));

    // The plain values: stored and announced on every report of the selected device.
    const auto valueHandler = [this](int DeviceViewModel::*member, void (DeviceViewModel::*notify)()) {
        return [this, member, notify](const QString& id, int value) {
            if (!isSelected(id))
                return;
            this->*member = value;
            emit(this->*notify)();
        };
    };
    connect(controller, &DC::ePtzMaxZoomChanged, this,
            valueHandler(&DeviceViewModel::m_ePtzMaxZoom, &DeviceViewModel::ePtzMaxZoomChanged));
    connect(controller, &DC::ePtzMirroringChanged, this, [this](const QString& id, int code) {
        // The orientation code: horizontal mirroring and the half turn together.
        static constexpr int kMirroring[4][2] = {{0, 1}, {1, 0}, {1, 1}, {0, 0}};
        // The range test comes before the table is indexed. Code 2, for example, sets both
        // mirroring and the half turn to 1, and code 3 sets both to 0; a code outside 0 to 3
        // leaves the two values as they were.
        if (!isSelected(id) || code < 0 || code > 3)
            return;
        m_ePtzHMirroring = kMirroring[code][0];
        emit ePtzHMirroringChanged();
        m_ePtzRotate180 = kMirroring[code][1];
        emit ePtzRotate180Changed();
    });
    connect(controller, &DC::ePtzHMirroringChanged, this,
            valueHandler(&DeviceViewModel::m_ePtzHMirroring, &DeviceViewModel::ePtzHMirroringChanged));
    connect(controller, &DC::ePtzRotate180Changed, this,
            valueHandler(&DeviceViewModel::m_ePtzRotate180, &DeviceViewModel::ePtzRotate180Changed));
    connect(controller, &DC::microphoneActiveChanged, this,
            valueHandler(&DeviceViewModel::m_microphoneActive, &DeviceViewModel::microphoneActiveChanged));
    connect(controller, &DC::ucProfileChanged, this, [this](const QString& id, int value) {
        if (!isSelected(id))
            return;
        m_ucProfile = value;
        emit ucProfileChanged();
        // Becomes 1 or 0 once a profile is reported; the -1 from initializeModelValues means that
        // no profile has told it yet.
        m_ucProfileCanToggleAutoUpdate = m_controller && m_controller->ucProfileCanToggleAutoUpdate(id, value) ? 1 : 0;
        emit ucProfileCanToggleAutoUpdateChanged();
        // The auto-update setting is asked for after each profile report, so the profile requests
        // of the HID poll keep it up to date as well.
        if (m_controller)
            m_controller->getFwAutoUpdate(id);
    });
    connect(controller, &DC::fwAutoUpdateChanged, this, [this](const QString& id, int value) {
        // A device that cannot tell leaves the value as it was, which is -1 if nothing was
        // reported since the selection.
        if (!isSelected(id) || value == INT_MIN) // INT_MIN: the device cannot tell
            return;
        m_fwAutoUpdate = value;
        emit fwAutoUpdateChanged();
    });
    connect(controller, &DC::goToEPtzPositionChanged, this, [this](const QString& id, int location) {
        if (!isSelected(id))
            return;
        emit ePtzPositionChanged(location);
        // The camera travels to the preset; from its widest view it takes longer.
        const int zoom = m_uvcSettings->value(QStringLiteral("zoom_abs")).toInt();
        const int widest = m_uvcSettings->value(QStringLiteral("zoom_abs_range__min")).toInt();
        // The current zoom is compared with the lowest one the camera reported. If neither is in
        // the map yet, both read as 0 and are equal, so the longer delay is taken.
        const int delay = zoom == widest ? m_delays.presetLockWidestMs : m_delays.presetLockMs;
        QTimer::singleShot(delay, this, [this] {
            // The order matters: if autoframing or tiling is on, updateEPtzControlsLock keeps the
            // lock and marks the preset as dirty, and the lines after it then mark it clean,
            // because the camera has just reached it.
            updateEPtzControlsLock();
            m_presetIsDirty = false;
            emit presetIsDirtyChanged();
        });
        // The manual controls are locked for the journey whatever autoframing and tiling say; the
        // timer above works the lock out again from those two.
        m_ePtzControlsLocked = true;
        emit ePtzControlsLockedChanged();
    });
    connect(controller, &DC::saveToEPtzPositionChanged, this, [this](const QString& id, int location) {
        if (isSelected(id))
            emit ePtzPositionSaved(location);
    });
    connect(controller, &DC::maxMaxZoomChanged, this,
            valueHandler(&DeviceViewModel::m_maxMaxZoom, &DeviceViewModel::maxMaxZoomChanged));
    connect(controller, &DC::usbStandardChanged, this,
            valueHandler(&DeviceViewModel::m_usbStandard, &DeviceViewModel::usbStandardChanged));
    connect(controller, &DC::lensOptionsChanged, this,
            valueHandler(&DeviceViewModel::m_lensOptions, &DeviceViewModel::lensOptionsChanged));
    connect(controller, &DC::lensPositionChanged, this,
            valueHandler(&DeviceViewModel::m_lensPosition, &DeviceViewModel::lensPositionChanged));
    connect(controller, &DC::peopleCountChanged, this,
            valueHandler(&DeviceViewModel::m_peopleCount, &DeviceViewModel::peopleCountChanged));
    connect(controller, &DC::snapshotReady, this, [this](const QString& id, int index) {
        if (isSelected(id))
            emit snapshotReady(static_cast<uchar>(index));
    });

    m_upgrade->connectReports(controller);
}

// ---- Selection ------------------------------------------------------------------------------------------------------

void DeviceViewModel::selectDevice(const QString& id, bool force)
{
    // Runs in a fixed order: stop what belongs to the old device, empty the values, set the new
    // id, decide the record, read its details, then start capture, thumbnails and polling. The
    // later steps use the UVC path and the recovery state, which are known once the details are
    // read. With force the same id goes through all of it again, as after a restart or an upgrade.
    qCDebug(dvm_) << "Selecting device" << id << "force:" << force;
    if (id == getId() && !force)
        return;
    // Its records' looks, its trace and its details read the bus once, and its preview the access to the nodes.
    const BusReading::Scope busReading(*m_selection->environment().bus);
    const PermissionManagerWrapper::Reading nodeReading(*m_preview->permissionManager());

    m_overlay->stopFacePolling();
    // The previous device's picture and its search end here; the new device gets a search of its own.
    m_preview->release();
    // A plain selection is another choice of device, so the window no longer shows a restart. A
    // forced one comes from the model itself and leaves the flag to its caller.
    if (!force) {
        m_isRestarting = false;
        emit isRestartingChanged();
    }

    m_preview->beginSelection();
    m_polling->stop();
    m_thumbnails->stop();

    initializeModelValues();
    if (id != getId()) {
        m_restartTrace = {};
        m_selection->setNameAsItself(QString());
    }
    setId(id);
    {
        // The selection reads the details of the record it shows below.
        const QScopedValueRollback selecting(m_selecting, true);
        // While m_selecting is set, detailsDue returns at once, so a record that is shown here
        // does not start a reading of its own before updateDetailsValues below.
        m_selection->showListed();
    }
    // The reset dropped the old record without announcing it, and with no new record the views
    // would keep the old name, type and path, so the emptied details are announced here.
    if (!m_shownDevice.record())
        announceDetails();

    // Nothing is started for the empty id: polling and thumbnails stay stopped from above, and the
    // preview is told that there is no device.
    if (id.isEmpty()) {
        qCInfo(dvm_) << "Removed logical device from view";
        m_preview->showNoDevice();
        return;
    }
    traceLine(QStringLiteral("[FENCING] selectDevice: Setting logical device to: %1").arg(id));
    qCInfo(dvm_) << "Setting logical device in view to" << id;

    updateDetailsValues();
    traceLine(QStringLiteral("[FENCING] selectDevice: About to call updateCameraFencing()"));
    m_overlay->updateCameraFencing(getId());
    traceLine(QStringLiteral("[FENCING] selectDevice: updateCameraFencing() returned"));

    if (!getUvcPath().isEmpty())
        m_preview->setCaptureActive(true);

    m_thumbnails->start();
    if (m_controller) {
        // The cached pictures of presets 0 to 2 are asked for first, so there is something to show
        // until fetchThumbnails below brings new ones.
        for (int preset = 0; preset < 3; ++preset)
            m_controller->loadThumbnailFromCache(id, preset);
    }

    if (!getIsRecovery()) {
        barSettings()->forgetPendingExchanges();
        m_polling->start();
        // The camera settings are asked for right away and not left to the first poll. The
        // conditions match those of updateUvcSettings, so nothing is sent while polling is off or
        // an upgrade mode is active.
        if (!getUvcPath().isEmpty() && m_polling->pollingEnabled() && !getFwUpgradeModeActive() && m_controller)
            m_controller->getUvcSettings(id);
        emit fetchThumbnails(static_cast<uint>(m_delays.thumbnailSpacingMs));
    }
    barSettings()->forgetFirstReport();
}

// Announces idChanged even when the id is the same. A selection passes through here twice, first
// with the empty id from initializeModelValues and then with the new one, so listeners must cope
// with an empty id in between.
void DeviceViewModel::setId(const QString& id)
{
    m_selection->setId(id);
    m_polling->setDeviceSelected(!id.isEmpty());
    emit idChanged();
}

// Puts the values back to "not reported yet": -1 for the numbers in the table and false for the
// flags. This also empties the id, so a caller that wants a device selected has to set the id
// afterwards, as selectDevice does.
void DeviceViewModel::initializeModelValues()
{
    qCInfo(dvm_) << "Initializing device model";
    m_overlay->dropFencing();

    setId(QString());
    m_upgrade->resetProgress();
    m_ucProfileCanToggleAutoUpdate = -1;
    emit ucProfileCanToggleAutoUpdateChanged();
    m_cameraInfo.clear();
    emit cameraInfoChanged();

    const std::pair<int DeviceViewModel::*, void (DeviceViewModel::*)()> deviceValues[] = {
        {&DeviceViewModel::m_ePtzAutoFraming, &DeviceViewModel::ePtzAutoFramingChanged},
        {&DeviceViewModel::m_ePtzTiling, &DeviceViewModel::ePtzTilingChanged},
        {&DeviceViewModel::m_ePtzMaxZoom, &DeviceViewModel::ePtzMaxZoomChanged},
        {&DeviceViewModel::m_ePtzHMirroring, &DeviceViewModel::ePtzHMirroringChanged},
        {&DeviceViewModel::m_ePtzRotate180, &DeviceViewModel::ePtzRotate180Changed},
        {&DeviceViewModel::m_microphoneActive, &DeviceViewModel::microphoneActiveChanged},
        {&DeviceViewModel::m_ucProfile, &DeviceViewModel::ucProfileChanged},
        {&DeviceViewModel::m_fwAutoUpdate, &DeviceViewModel::fwAutoUpdateChanged},
        {&DeviceViewModel::m_usbStandard, &DeviceViewModel::usbStandardChanged},
        {&DeviceViewModel::m_lensOptions, &DeviceViewModel::lensOptionsChanged},
        {&DeviceViewModel::m_lensPosition, &DeviceViewModel::lensPositionChanged},
        {&DeviceViewModel::m_peopleCount, &DeviceViewModel::peopleCountChanged},
    };
    // Each field is paired with its own signal and announced even if it did not change. A slot
    // that runs on one of these signals can still read old values from the fields further down the
    // table.
    for (const auto& [member, notify] : deviceValues) {
        this->*member = -1;
        emit(this->*notify)();
    }
    const std::pair<bool DeviceViewModel::*, void (DeviceViewModel::*)()> flags[] = {
        {&DeviceViewModel::m_supportsPeopleCount, &DeviceViewModel::supportsPeopleCountChanged},
        {&DeviceViewModel::m_showPeopleCountOverlay, &DeviceViewModel::showPeopleCountOverlayChanged},
        {&DeviceViewModel::m_supportsTiling, &DeviceViewModel::supportsTilingChanged},
    };
    for (const auto& [member, notify] : flags) {
        this->*member = false;
        emit(this->*notify)();
    }
    m_overlay->reset();
    // Not announced here: selectDevice announces the details once it knows which record takes this
    // one's place, so the views do not first see an empty device.
    m_selection->showRecord(nullptr, false);
    createSettingsMaps();
}

void DeviceViewModel::disconnectDevice()
{
    if (m_controller)
        m_controller->disconnectDevice(getId());
}

// ---- The live picture's properties ----------------------------------------------------------------------------------

DeviceViewModel::CameraState DeviceViewModel::getCameraState() const
{
    return m_preview->cameraState();
}

DeviceViewModel::CameraError DeviceViewModel::getCameraError() const
{
    return m_preview->cameraError();
}

QString DeviceViewModel::getCameraErrorString() const
{
    return m_preview->cameraErrorString();
}

QString DeviceViewModel::getCurrentCameraDevice() const
{
    return m_preview->currentCameraDevice();
}

// ---- Property writers -----------------------------------------------------------------------------------------------

namespace {

// Stores before it emits, so a slot that reads the property gets the new value. An equal value
// ends here without a signal, which also keeps a view that writes back what it just read from
// going round in a loop.
template <typename T, typename Notify>
void storeAndNotify(DeviceViewModel* model, T& member, const T& value, Notify notify)
{
    if (member == value)
        return;
    member = value;
    emit(model->*notify)();
}

} // namespace

// The upgrade is told the state even when it equals the stored one; the early return in
// storeAndNotify skips just the model's own signal.
void DeviceViewModel::setDeviceState(nmd::DeviceState state)
{
    storeAndNotify(this, m_deviceState, state, &DeviceViewModel::deviceStateChanged);
    m_upgrade->setShownDeviceState(state);
}

void DeviceViewModel::setShowPeopleCountOverlay(bool show)
{
    storeAndNotify(this, m_showPeopleCountOverlay, show, &DeviceViewModel::showPeopleCountOverlayChanged);
}

// The preview learns of it through isClosingChanged, connected in connectParts, while the
// overlay's callback reads the flag itself.
void DeviceViewModel::setIsClosing(bool closing)
{
    storeAndNotify(this, m_isClosing, closing, &DeviceViewModel::isClosingChanged);
}

void DeviceViewModel::setPresetIsDirty(bool dirty)
{
    storeAndNotify(this, m_presetIsDirty, dirty, &DeviceViewModel::presetIsDirtyChanged);
}

// ---- Details and feature support ------------------------------------------------------------------------------------

void DeviceViewModel::announceDetails()
{
    // Before the UVC path, which may start the picture: the permission is asked for these devices' nodes.
    if (m_shownDevice.record())
        m_preview->setDeviceIds({getUsbDeviceId(), m_shownDevice.attachedId()});
    // The live picture starts its search as its device's video interface comes or goes: told only a change.
    const QString uvcPath = getUvcPath();
    if (uvcPath != m_preview->uvcPath()) {
        m_preview->setUvcPath(uvcPath);
        emit uvcPathChanged();
    }
    m_preview->setCameraName(getFriendlyName());
    emit typeChanged();
    emit isRecoveryChanged();
    emit isPairingChanged();
    emit isIncompleteChanged();
    emit friendlyNameChanged();
    emit serialNumberChanged();
    emit usbDeviceIdChanged();
    emit infoChanged();
    emit capsChanged();
    // Forgotten when the HID interface is gone, so that readDetails asks for the profile again
    // once the interface is back.
    if (!m_shownDevice.hasHid())
        m_hidAsked = false;
}

// Decides what a request to read the details does. During a selection it is dropped, since
// selectDevice reads them itself; during a reading it is noted for one more pass; otherwise they
// are read at once.
void DeviceViewModel::detailsDue()
{
    if (m_selecting)
        return;
    if (m_readingDetails) {
        m_detailsDueAgain = true;
        return;
    }
    updateDetailsValues();
}

void DeviceViewModel::updateDetailsValues()
{
    // What reading them sets off (a record that finds its device elsewhere, a new record shown) may bring other
    // details: they are read once this reading is done, never in the middle of it.
    const QScopedValueRollback reading(m_readingDetails, true);
    const BusReading::Scope busReading(*m_selection->environment().bus);
    do {
        // Cleared before the reading and not after it, or a request that readDetails itself sets
        // off would be lost. Several requests during one pass lead to a single further pass, and
        // the loop ends with the first pass that brings none.
        m_detailsDueAgain = false;
        readDetails();
    } while (m_detailsDueAgain);
}

// Takes the shown record's details into the model: refreshes the restart trace while the details
// have an id, announces the details, stores the USB speed, then asks the device for what the
// details do not tell. It runs inside the loop of updateDetailsValues, which is where repeated
// requests are gathered.
void DeviceViewModel::readDetails()
{
    const QVariantMap details = m_shownDevice.details();
    qCDebug(dvm_) << "Updating device model with details" << details;

    // Details held back (the device restarts, or upgrades) leave the device as it was last listed.
    const QString name = getFriendlyName();
    if (details.contains(QStringLiteral("id"))) {
        const usb::os::Bus bus = m_selection->environment().bus->read(m_selection->environment().sysfsRoot);
        // Noted at each reading because it is too late once the device locks: the controller's
        // lock handler starts the restart watch from this trace. A recovery listing updates the
        // trace but not the name the user knows the device by.
        m_restartTrace = deviceplace::traceOfDetails(details, getType(), name, {}, &bus);
        if (!getIsRecovery() && !name.isEmpty())
            m_selection->setNameAsItself(name);
    }
    announceDetails();

    const QVariantMap info = getInfo();
    for (const char* key : {"fwv1_minor", "fwv2_minor"}) {
        if (info.contains(QLatin1String(key)))
            qCDebug(dvm_).nospace() << "Added " << key << ": " << info.value(QLatin1String(key)).toString()
                                    << " for device " << getId();
    }

    if (details.contains(QStringLiteral("usb_speed"))) {
        m_usbStandard = details.value(QStringLiteral("usb_speed")).toInt();
        emit usbStandardChanged();
        traceLine(QStringLiteral("[USB] UI received speed for %1: %2 (INT32_MIN=%3)")
                      .arg(getId())
                      .arg(m_usbStandard)
                      .arg(INT_MIN));
        qCInfo(dvm_) << "USB speed from enumeration for" << getId() << ":" << m_usbStandard << "(INT32_MIN=" << INT_MIN
                     << ")";
    } else {
        // INT_MIN says that the details came without a speed, which differs from the -1 left by a
        // reset, when no details have been read yet.
        m_usbStandard = INT_MIN;
        emit usbStandardChanged();
        traceLine(QStringLiteral("[USB] UI did NOT receive usb_speed in details for %1").arg(getId()));
        qCWarning(dvm_) << "USB speed NOT in details for" << getId();
    }

    const bool hasHid = m_shownDevice.hasHid();
    // Both interfaces are needed, and recovery mode is left out. The preset counts as dirty from
    // here on, until the camera has been sent to one and the delay after goToEPtzPositionChanged
    // has passed.
    if (!getUvcPath().isEmpty() && !getIsRecovery() && hasHid) {
        m_presetIsDirty = true;
        emit presetIsDirtyChanged();
        queryVolatileHidCameraValues();
    }
    updatePeopleCountSupport();
    updateTilingSupport();
    // Its HID interface came (listed with the device, or after it): the values it alone tells are asked for.
    if (hasHid && !m_hidAsked) {
        qCDebug(dvm_) << "Device" << getId() << "has its HID interface";
        // Set before asking, so that further readings with the HID interface still there do not
        // ask for the profile again.
        m_hidAsked = true;
        updateModelHidValues();
    }
}

void DeviceViewModel::updatePeopleCountSupport()
{
    m_supportsPeopleCount = m_shownDevice.supportsFeature("people count");
    emit supportsPeopleCountChanged();
}

void DeviceViewModel::updateTilingSupport()
{
    m_supportsTiling = m_shownDevice.supportsFeature("tiling");
    emit supportsTilingChanged();
}

void DeviceViewModel::updateEPtzControlsLock()
{
    // Above 0 means on, so both 0 (off) and -1 (not reported) leave the controls free. With
    // autoframing at 1 and tiling at 0 the controls lock and the preset turns dirty, as the camera
    // may move by itself; unlocking does not make the preset clean again.
    const bool shouldLock = m_ePtzAutoFraming > 0 || m_ePtzTiling > 0;
    qCDebug(dvm_) << "updateEPtzControlsLock: autoframe=" << m_ePtzAutoFraming << "tiling=" << m_ePtzTiling
                  << "shouldLock=" << shouldLock;
    m_ePtzControlsLocked = shouldLock;
    emit ePtzControlsLockedChanged();
    if (shouldLock) {
        m_presetIsDirty = true;
        emit presetIsDirtyChanged();
    }
}

bool DeviceViewModel::supports802_1x() const
{
    // A key emptied by the last selection stays in the map with no value: only a reported one counts.
    return !getId().isEmpty() && getType() == nmd::DeviceType::Bar && barSettings()->reportsIeee8021x();
}

// ---- Settings maps --------------------------------------------------------------------------------------------------

void DeviceViewModel::createSettingsMaps()
{
    // The map is made once, owned by the model, and later just emptied, so views bound to it keep
    // a valid object. The emptied keys stay in it without a value, so a number read from one of
    // them comes out as 0 until the next report.
    if (m_uvcSettings) {
        const QStringList keys = m_uvcSettings->keys();
        for (const QString& key : keys)
            m_uvcSettings->clear(key);
    } else {
        m_uvcSettings = new PropertyMapType(this);
    }
    emit uvcSettingsChanged();
}

void DeviceViewModel::updateHidSettings()
{
    if (!m_polling->pollingEnabled() || getFwUpgradeModeActive() || getId().isEmpty() || !m_controller)
        return;
    // A bar whose settings request or write is still pending is left alone this time, its camera values too.
    const bool barBusy = getType() == nmd::DeviceType::Bar && !barSettings()->requestSettings();
    // For a device that is not a bar the test stops at the type, so no bar settings are requested
    // and its camera values are asked for. For a bar the test itself sends the settings request,
    // and a false answer means it is busy.
    if (!barBusy)
        queryVolatileHidCameraValues();
    m_controller->getUcProfile(getId());
}

void DeviceViewModel::updateUvcSettings()
{
    // The poll may come due at a time when nothing should be sent, so the conditions are tested
    // here at each tick. The answer arrives through uvcSettingsChanged and goes into
    // m_uvcSettings.
    if (!m_polling->pollingEnabled() || getFwUpgradeModeActive() || getUvcPath().isEmpty() || !m_controller)
        return;
    m_controller->getUvcSettings(getId());
}

// Just sends the requests; the values come back one by one through the handlers set up in
// connectController. An answer that arrives after another device was selected is dropped there by
// its id.
void DeviceViewModel::queryVolatileHidCameraValues()
{
    DeviceController* controller = m_controller.data();
    if (!controller)
        return;
    controller->getEPtzAutoFraming(getId());
    controller->getEPtzTiling(getId());
    controller->getEPtzMaxZoom(getId());
    controller->getEPtzMirroring(getId());
    controller->getMicrophoneActive(getId());
    controller->getMaxMaxZoom(getId());
    controller->getLensOptions(getId());
    controller->getLensPosition(getId());
    controller->getPeopleCount(getId());
}

void DeviceViewModel::updateModelHidValues()
{
    if (getIsRecovery() || !m_shownDevice.hasHid() || !m_controller)
        return;
    const int delay = getType() == nmd::DeviceType::Camera ? m_delays.cameraUcProfileMs : m_delays.otherUcProfileMs;
    // The controller and the id are looked at again when the timer fires, because the device may
    // have been deselected during the delay. The request goes to the device selected by then.
    QTimer::singleShot(delay, this, [this] {
        if (m_controller && !getId().isEmpty())
            m_controller->getUcProfile(getId());
    });
}

// ---- Firmware -------------------------------------------------------------------------------------------------------

void DeviceViewModel::onUpgradeStateReported(nmd::fw::UpgradeState state)
{
    // An idle state starts the thumbnail refresh again, but not with no device selected or with
    // one in recovery mode, where the second branch does not apply either. A state that is not
    // idle stops the refresh if it is active.
    if (upgradeIdle(state) && !getIsRecovery() && !getId().isEmpty()) {
        if (state == UpgradeState::Done) {
            qCDebug(dvm_) << "Resuming thumbnail requests after successful firmware update";
            traceLine(QStringLiteral("[FENCING] Firmware update complete - emitting deviceSelected to refresh UI"));
            // Goes through deviceSelected with force because the id is unchanged, so that all
            // values and details are read again after the upgrade. The id is taken when the timer
            // fires, and nothing happens if the device was deselected by then.
            QTimer::singleShot(m_delays.reselectAfterUpgradeMs, this, [this] {
                if (getId().isEmpty())
                    return;
                traceLine(QStringLiteral("[FENCING] Calling selectDevice with force=true for: %1").arg(getId()));
                emit deviceSelected(getId(), true);
            });
        } else {
            qCDebug(dvm_) << "Resuming thumbnail requests after firmware update ended (possibly with error)";
        }
        m_polling->startThumbnailRefresh();
    } else if (!upgradeIdle(state) && m_polling->thumbnailRefreshActive()) {
        qCDebug(dvm_) << "Pausing thumbnail requests during firmware update";
        m_polling->stopThumbnailRefresh();
    }
}

// ---- Face overlay and fencing ---------------------------------------------------------------------------------------

void DeviceViewModel::queryPeopleCount()
{
    // Needs the HID interface of a device that is not in recovery mode. The count comes back
    // through peopleCountChanged and not as a return value.
    if (!m_shownDevice.hasHid() || getIsRecovery() || !m_controller)
        return;
    m_controller->getPeopleCount(getId());
}

// ---- Live picture ---------------------------------------------------------------------------------------------------

void DeviceViewModel::setRootWindow(QObject* window)
{
    m_preview->setRootWindow(window);
}

void DeviceViewModel::setCaptureActive(bool state)
{
    // selectDevice also turns capture on for a device with a UVC path, so a view that turned it
    // off has to do so again after the next selection.
    m_preview->setCaptureActive(state);
}

void DeviceViewModel::setCaptureOutput(QObject* output)
{
    m_preview->setCaptureOutput(output);
}

QString DeviceViewModel::deviceAccessNotice()
{
    return m_preview->accessNotice();
}
