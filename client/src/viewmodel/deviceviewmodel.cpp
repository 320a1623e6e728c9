#include "viewmodel/deviceviewmodel.h"

#include "app/appsettingsmanager.h"
#include "app/flatsettings.h"
#include "app/version.h"
#include "bar/settings/settingslogging.h"
#include "controller/devicecontroller.h"
#include "os/linux/capturepreview.h"
#include "os/linux/permissionmanager.h"
#include "qtutils.h"
#include "usb/os/linux/uvcdevices.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <climits>
#include <cstdio>

namespace {

using UpgradeState = nmd::fw::UpgradeState;

const QString kHid = QStringLiteral("hid");
const QString kMinimumFeatureFirmware = QStringLiteral("1.2.0");
const QString kStallMessage = QStringLiteral("Firmware update stalled. Please try again.");
const QString kCameraNotFound = QStringLiteral("The camera's video capture node was not found.");
const QString kNoPicture = QStringLiteral("The camera sent no picture.");

// The network addresses a bar reports as "0", "" or "-.-.-.-" when it has none.
const QStringList kAddressKeys = {
    QStringLiteral("network__gw"),      QStringLiteral("network__ip"),      QStringLiteral("network__nm"),
    QStringLiteral("network__pri_dns"), QStringLiteral("network__sec_dns"),
};

// The 802.1X settings in the flattened map: their method, and the password that never enters the map.
const QString kAuthModeKey = QStringLiteral("network__auth_mode");
const QString kAuthPasswordKey = QStringLiteral("network__auth_password");

// Diagnostic traces that go to standard error whatever the logging rules say.
void trace(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stderr);
}

bool upgradeIdle(UpgradeState state)
{
    return state == UpgradeState::None || state == UpgradeState::Done;
}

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

DeviceViewModel::DeviceViewModel(DeviceController* controller, AppSettingsManager* settings,
                                 std::unique_ptr<PreviewBackend> preview, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_settings(settings)
    , m_clock(utils::steadyMilliseconds)
    , m_preview(preview ? std::move(preview) : std::make_unique<CapturePreview>())
{
    m_permissionManager = new PermissionManagerWrapper(this);

    qRegisterMetaType<Range>("Range");
    qRegisterMetaType<nmd::fw::UpgradeState>("UpgradeState");
    qRegisterMetaType<nmd::DeviceState>("DeviceState");

    m_downloadPath = QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    emit downloadPathChanged();

    connect(this, &DeviceViewModel::deviceSelected, this, &DeviceViewModel::selectDevice, Qt::QueuedConnection);

    initializeModelValues();

    if (m_settings)
        connect(m_settings, &AppSettingsManager::pollingEnabledChanged, this, &DeviceViewModel::updatePollingTimers);

    m_hidPollTimer = new QTimer(this);
    m_hidPollTimer->setSingleShot(true);
    connect(m_hidPollTimer, &QTimer::timeout, this, &DeviceViewModel::hidPollTick);

    m_hidSettingsWriteTimer = new QTimer(this);
    m_hidSettingsWriteTimer->setSingleShot(true);
    m_hidSettingsWriteTimer->setInterval(m_delays.settingsWriteMs);
    connect(m_hidSettingsWriteTimer, &QTimer::timeout, this, &DeviceViewModel::onHidSettingsWriteComplete);

    m_thumbnailTimer = new QTimer(this);
    m_thumbnailTimer->setSingleShot(true);
    connect(m_thumbnailTimer, &QTimer::timeout, this, &DeviceViewModel::thumbnailRefreshTick);

    m_uvcPollTimer = new QTimer(this);
    m_uvcPollTimer->setSingleShot(true);
    connect(m_uvcPollTimer, &QTimer::timeout, this, &DeviceViewModel::uvcPollTick);

    m_thumbnails = new ThumbnailScheduler(
        [this](int preset) {
            if (m_controller)
                m_controller->loadEPtzThumbnail(m_id, preset);
        },
        [this] { return !upgradeIdle(m_upgradeState); }, this);
    connect(this, &DeviceViewModel::fetchThumbnails, m_thumbnails, &ThumbnailScheduler::request);

    m_cameraSearchTimer = new QTimer(this);
    connect(m_cameraSearchTimer, &QTimer::timeout, this, &DeviceViewModel::cameraSearchTick);
    m_firstFrameTimer = new QTimer(this);
    m_firstFrameTimer->setSingleShot(true);
    connect(m_firstFrameTimer, &QTimer::timeout, this, &DeviceViewModel::onFirstFrameMissing);
    connect(m_preview.get(), &PreviewBackend::frameArrived, this, &DeviceViewModel::onFrameArrived);
    connect(m_preview.get(), &PreviewBackend::errorOccurred, this, &DeviceViewModel::onCameraError,
            Qt::QueuedConnection);

    connect(this, &DeviceViewModel::uvcPathChanged, this, [this] {
        setCaptureActive(!m_uvcPath.isEmpty() && m_rootWindow && m_rootWindow->isVisible());
    });
    connect(this, &DeviceViewModel::retryStream, this, [this] { setupCamera(true); });
    connect(this, &DeviceViewModel::faceOverlayEnabledChanged, this, &DeviceViewModel::updateFaceOverlayVisibility);
    connect(this, &DeviceViewModel::cameraStateChanged, this, [this] {
        qCDebug(dvm_) << "Camera state changed to:" << enumName(m_cameraState);
        if (m_cameraState == Rendering && (m_ucProfile < 0 || m_ucProfile > 3) && m_controller)
            m_controller->getUcProfile(m_id);
    });
    connectController();
    connect(this, &DeviceViewModel::fwUpgradeModeActiveChanged, this,
            [this] { setCaptureActive(!m_fwUpgradeModeActive); });

    setCameraState(NoDevice);
}

DeviceViewModel::~DeviceViewModel()
{
    m_isClosing = true;
    m_hidPollTimer->stop();
    m_uvcPollTimer->stop();
    m_hidSettingsWriteTimer->stop();
    m_thumbnailTimer->stop();
    m_thumbnails->stop();
    stopCameraSearch();
    cleanupCamera();
    m_preview->disconnect(this);
}

void DeviceViewModel::setDelays(const Delays& delays)
{
    m_delays = delays;
    m_hidSettingsWriteTimer->setInterval(m_delays.settingsWriteMs);
}

void DeviceViewModel::setMonotonicClock(std::function<qint64()> clock)
{
    m_clock = clock ? std::move(clock) : std::function<qint64()>(utils::steadyMilliseconds);
}

qint64 DeviceViewModel::monotonicNow() const
{
    return m_clock();
}

// ---- Controller signals -----------------------------------------------------------------------------------------

void DeviceViewModel::connectController()
{
    DeviceController* controller = m_controller.data();
    if (!controller)
        return;
    using DC = DeviceController;

    connect(controller, &DC::interfaceAccessRefused, this,
            [this](const QString&, const QString& node) { onNodeAccessRefused(node); });
    connect(controller, &DC::deviceLockChanged, this, [this](const QString& id, bool locked) {
        if (!isSelected(id))
            return;
        if (locked) {
            qCInfo(dvm_) << "Device locked id:" << id;
            if (m_upgradeState != UpgradeState::None)
                return; // a lock during a firmware upgrade is not a restart
            setCaps({});
            m_isRestarting = true;
            emit isRestartingChanged();
        } else {
            qCInfo(dvm_) << "Device unlocked id:" << id;
            if (!upgradeIdle(m_upgradeState))
                return;
            m_isRestarting = false;
            emit isRestartingChanged();
            selectDevice(id, true);
        }
    });
    connect(controller, &DC::deviceStateChanged, this, [this](const QString& id, nmd::DeviceState state) {
        if (!isSelected(id))
            return;
        qCDebug(dvm_) << "Device state changed to:" << enumName(state);
        m_deviceState = state;
        emit deviceStateChanged();
    });
    connect(controller, &DC::deviceDetailsChanged, this, [this](const QString& id) {
        trace(QStringLiteral("[FENCING] deviceDetailsChanged signal received for: %1 (my id: %2)").arg(id, m_id));
        if (!isSelected(id)) {
            trace(QStringLiteral("[FENCING] ID does NOT match, ignoring"));
            return;
        }
        trace(QStringLiteral("[FENCING] ID matches! Calling updateDetailsValues() and updateCameraFencing()"));
        updateDetailsValues();
        QTimer::singleShot(0, this, [this] {
            trace(QStringLiteral("[FENCING] QTimer fired, calling updateCameraFencing()"));
            updateCameraFencing();
        });
    });
    connect(controller, &DC::deviceRemoved, this, [this](const QString& id, const QString&) {
        if (isSelected(id))
            selectDevice(QString(), false);
    });
    connect(controller, &DC::hidSettingsChanged, this, [this](const QString& id, const QJsonObject& settings) {
        if (!isSelected(id))
            return;
        m_hidSettingsRequestPending = false;
        if (settings.isEmpty()) {
            qCDebug(dvm_) << "Empty HID settings";
            return;
        }
        if (m_hidSettingsWritePending) {
            // The answer to our own write: it holds what was written, not the whole settings.
            onHidSettingsWriteComplete();
            return;
        }
        logPrettyPrintedJson(QStringLiteral("Updated HID settings"), settings);
        QQmlPropertyMap received;
        utils::flattenJsonObject(settings, received, QString());
        for (const QString& key : kAddressKeys) {
            if (!received.contains(key))
                continue;
            const QString text = received.value(key).toString();
            if (text == QLatin1String("0") || text.isEmpty() || text == QLatin1String("-.-.-.-"))
                received.insert(key, QStringLiteral("0.0.0.0"));
        }
        // The 802.1X password stays here, out of the map the views read.
        if (received.contains(kAuthPasswordKey))
            m_ieee8021xPassword = received.value(kAuthPasswordKey).toString();
        m_updateInProgress = true;
        emit updateInProgressChanged();
        const QStringList keys = received.keys();
        for (const QString& key : keys) {
            if (key != kAuthPasswordKey)
                m_hidSettings->insert(key, received.value(key));
        }
        m_updateInProgress = false;
        emit updateInProgressChanged();
        if (!m_hidSettingsInitialized) {
            m_hidSettingsInitialized = true;
            updateDetailsValues();
        }
        emit hidSettingsChanged();
    });
    connect(controller, &DC::uvcSettingsChanged, this, [this](const QString& id, const QJsonObject& settings) {
        if (!isSelected(id))
            return;
        utils::flattenJsonObject(settings, *m_uvcSettings, QString());
        logPrettyPrintedJson(QStringLiteral("Updated UVC settings"), settings);
    });

    // Autoframing and tiling lock the manual controls while on; once switched off the lock is looked at again a
    // moment later, when the camera has settled.
    const auto framingHandler = [this](const char* label, int DeviceViewModel::*member,
                                       void (DeviceViewModel::*notify)()) {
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
        m_ucProfileCanToggleAutoUpdate = m_controller && m_controller->ucProfileCanToggleAutoUpdate(id, value) ? 1 : 0;
        emit ucProfileCanToggleAutoUpdateChanged();
        if (m_controller)
            m_controller->getFwAutoUpdate(id);
    });
    connect(controller, &DC::fwAutoUpdateChanged, this, [this](const QString& id, int value) {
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
        const int delay = zoom == widest ? m_delays.presetLockWidestMs : m_delays.presetLockMs;
        QTimer::singleShot(delay, this, [this] {
            updateEPtzControlsLock();
            m_presetIsDirty = false;
            emit presetIsDirtyChanged();
        });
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

    connect(controller, &DC::fwUpgradeStateChanged, this, [this](const QString& id, UpgradeState state) {
        if (!isSelected(id))
            return;
        m_upgradeState = state;
        emit upgradeStateChanged();
        armStallWatch(state);
        if (upgradeIdle(state) && !m_isRecovery && !m_id.isEmpty()) {
            if (state == UpgradeState::Done) {
                qCDebug(dvm_) << "Resuming thumbnail requests after successful firmware update";
                trace(QStringLiteral("[FENCING] Firmware update complete - emitting deviceSelected to refresh UI"));
                QTimer::singleShot(m_delays.reselectAfterUpgradeMs, this, [this] {
                    if (m_id.isEmpty())
                        return;
                    trace(QStringLiteral("[FENCING] Calling selectDevice with force=true for: %1").arg(m_id));
                    emit deviceSelected(m_id, true);
                });
            } else {
                qCDebug(dvm_) << "Resuming thumbnail requests after firmware update ended (possibly with error)";
            }
            m_thumbnailTimer->start(m_delays.thumbnailRefreshMs);
        } else if (!upgradeIdle(state) && m_thumbnailTimer->isActive()) {
            qCDebug(dvm_) << "Pausing thumbnail requests during firmware update";
            m_thumbnailTimer->stop();
        }
        if (state == UpgradeState::None) {
            m_upgradeProgress = 0;
            emit upgradeProgressChanged();
        }
    });
    connect(controller, &DC::fwUpgradeProgressChanged, this, [this](const QString& id, uchar progress) {
        if (!isSelected(id))
            return;
        m_upgradeProgress = progress;
        emit upgradeProgressChanged();
        if (progress != m_lastProgress) {
            m_lastProgress = progress;
            m_lastProgressTime = monotonicNow();
            m_progressTimeKnown = true;
            m_stallReported = false;
            qCDebug(dvm_) << "Firmware progress updated to" << progress << "%";
        }
    });
    connect(controller, &DC::errorStringChanged, this, [this](const QString& id, const QString& error) {
        if (!isSelected(id))
            return;
        m_lastErrorString = error;
        emit lastErrorStringChanged();
    });
    connect(controller, &DC::fwUpgradeErrorOccured, this, [this](const QString& id) {
        if (isSelected(id) && m_fwUpgradeModeActive)
            emit fwUpgradeErrorOccured();
    });
    connect(controller, &DC::fwUpgradeCompleted, this, [this](const QString& id) {
        trace(QStringLiteral("[FENCING] fwUpgradeCompleted received from controller for: %1 (my id: %2, "
                             "fwUpgradeModeActive: %3)")
                  .arg(id, m_id)
                  .arg(m_fwUpgradeModeActive ? 1 : 0));
        if (!isSelected(id) || !m_fwUpgradeModeActive)
            return;
        trace(QStringLiteral("[FENCING] Emitting fwUpgradeCompleted signal to QML"));
        emit fwUpgradeCompleted();
    });
    connect(controller, &DC::fwUpdateComponentChanged, this, [this](const QString& id, const QString& component) {
        if (!isSelected(id))
            return;
        m_fwUpdateComponent = component;
        emit fwUpdateComponentChanged();
    });
}

// ---- Selection and polling ----------------------------------------------------------------------------------------

void DeviceViewModel::selectDevice(const QString& id, bool force)
{
    qCDebug(dvm_) << "Selecting device" << id << "force:" << force;
    if (id == m_id && !force)
        return;

    if (m_cameraFencingGuard) {
        qCDebug(dvm_) << "Stopping face polling before device switch";
        m_cameraFencingGuard->stopFacePolling();
    }
    // The previous device's picture and its search end here; the new device gets a search of its own.
    stopCameraSearch();
    cleanupCamera();
    if (!force) {
        m_isRestarting = false;
        emit isRestartingChanged();
    }
    m_isPairing = false;
    emit isPairingChanged();

    setCurrentCameraDevice(QString());
    setCameraState(Initializing);
    QTimer::singleShot(m_delays.noVideoCheckMs, this, [this] {
        if (m_uvcPath.isEmpty() && m_cameraState == Initializing)
            setCameraState(NoDevice);
    });

    m_hidPollTimer->stop();
    m_uvcPollTimer->stop();
    m_thumbnailTimer->stop();
    m_thumbnails->stop();

    initializeModelValues();
    m_id = id;
    emit idChanged();

    if (id.isEmpty()) {
        qCInfo(dvm_) << "Removed logical device from view";
        setCameraState(NoDevice);
        return;
    }
    trace(QStringLiteral("[FENCING] selectDevice: Setting logical device to: %1").arg(id));
    qCInfo(dvm_) << "Setting logical device in view to" << id;

    updateDetailsValues();
    trace(QStringLiteral("[FENCING] selectDevice: About to call updateCameraFencing()"));
    updateCameraFencing();
    trace(QStringLiteral("[FENCING] selectDevice: updateCameraFencing() returned"));

    if (!m_uvcPath.isEmpty())
        setCaptureActive(true);

    m_thumbnails->start();
    if (m_controller) {
        for (int preset = 0; preset < 3; ++preset)
            m_controller->loadThumbnailFromCache(id, preset);
    }

    if (!m_isRecovery) {
        m_hidSettingsRequestPending = false;
        m_hidSettingsWritePending = false;
        m_hidPollTimer->start(m_delays.firstPollMs);
        m_uvcPollTimer->start(m_delays.firstPollMs);
        if (!m_uvcPath.isEmpty() && pollingEnabled() && !m_fwUpgradeModeActive && m_controller)
            m_controller->getUvcSettings(id);
        emit fetchThumbnails(static_cast<uint>(m_delays.thumbnailSpacingMs));
        m_thumbnailTimer->start(m_delays.thumbnailRefreshMs);
    }
    m_hidSettingsInitialized = false;
}

void DeviceViewModel::initializeModelValues()
{
    qCInfo(dvm_) << "Initializing device model";
    if (m_cameraFencingGuard)
        m_cameraFencingGuard->disconnect(this);
    m_cameraFencingGuard.clear();
    m_cameraFencing = nullptr;
    emit cameraFencingChanged();

    m_id.clear();
    emit idChanged();
    m_info.clear();
    emit infoChanged();
    if (!m_friendlyName.isEmpty()) {
        m_friendlyName.clear();
        emit friendlyNameChanged();
    }
    m_upgradeState = UpgradeState::None;
    emit upgradeStateChanged();
    m_upgradeProgress = 0;
    emit upgradeProgressChanged();
    m_isRecovery = false;
    emit isRecoveryChanged();
    m_ucProfileCanToggleAutoUpdate = -1;
    emit ucProfileCanToggleAutoUpdateChanged();
    if (!m_uvcPath.isEmpty()) {
        m_uvcPath.clear();
        emit uvcPathChanged();
    }
    m_cameraInfo.clear();
    emit cameraInfoChanged();
    setCaps({});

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
    for (const auto& [member, notify] : deviceValues) {
        this->*member = -1;
        emit(this->*notify)();
    }
    const std::pair<bool DeviceViewModel::*, void (DeviceViewModel::*)()> flags[] = {
        {&DeviceViewModel::m_supportsPeopleCount, &DeviceViewModel::supportsPeopleCountChanged},
        {&DeviceViewModel::m_showPeopleCountOverlay, &DeviceViewModel::showPeopleCountOverlayChanged},
        {&DeviceViewModel::m_supportsTiling, &DeviceViewModel::supportsTilingChanged},
        {&DeviceViewModel::m_faceOverlayEnabled, &DeviceViewModel::faceOverlayEnabledChanged},
    };
    for (const auto& [member, notify] : flags) {
        this->*member = false;
        emit(this->*notify)();
    }
    setFencingDialogOpen(false);
    m_faceOverlayVisible = false;
    emit faceOverlayVisibleChanged();
    m_detectedFaces.clear();
    emit detectedFacesChanged();
    createSettingsMaps();
}

bool DeviceViewModel::pollingEnabled() const
{
    return !m_settings || m_settings->getPollingEnabled();
}

void DeviceViewModel::hidPollTick()
{
    updateHidSettings();
    m_hidPollTimer->start(m_delays.pollMs);
}

void DeviceViewModel::uvcPollTick()
{
    updateUvcSettings();
    m_uvcPollTimer->start(m_delays.pollMs);
}

void DeviceViewModel::thumbnailRefreshTick()
{
    emit fetchThumbnails(static_cast<uint>(m_delays.thumbnailSpacingMs));
    m_thumbnailTimer->start(m_delays.thumbnailRefreshMs);
}

void DeviceViewModel::updatePollingTimers()
{
    const bool shouldPoll = pollingEnabled() && m_windowFocused;
    qCDebug(dvm_) << "Updating polling timers" << shouldPoll;
    if (!shouldPoll || m_id.isEmpty()) {
        m_hidPollTimer->stop();
        m_uvcPollTimer->stop();
        return;
    }
    m_hidPollTimer->start();
    m_uvcPollTimer->start();
    updateHidSettings();
    updateUvcSettings();
}

void DeviceViewModel::onHidSettingsWriteComplete()
{
    m_hidSettingsWriteTimer->stop();
    m_hidSettingsWritePending = false;
    emit hidSettingsWritePendingChanged();
}

void DeviceViewModel::reconnectDevice()
{
    if (m_controller)
        m_controller->reconnectDevice(m_id);
}

void DeviceViewModel::disconnectDevice()
{
    if (m_controller)
        m_controller->disconnectDevice(m_id);
}

void DeviceViewModel::scanDevices()
{
    if (m_controller)
        m_controller->enumerateDevices();
}

// ---- Property writers -----------------------------------------------------------------------------------------------

namespace {

template <typename T, typename Notify>
void storeAndNotify(DeviceViewModel* model, T& member, const T& value, Notify notify)
{
    if (member == value)
        return;
    member = value;
    emit(model->*notify)();
}

} // namespace

void DeviceViewModel::setUpgradeState(nmd::fw::UpgradeState state)
{
    storeAndNotify(this, m_upgradeState, state, &DeviceViewModel::upgradeStateChanged);
}

void DeviceViewModel::setDeviceState(nmd::DeviceState state)
{
    storeAndNotify(this, m_deviceState, state, &DeviceViewModel::deviceStateChanged);
}

void DeviceViewModel::setLastErrorString(const QString& text)
{
    storeAndNotify(this, m_lastErrorString, text, &DeviceViewModel::lastErrorStringChanged);
}

void DeviceViewModel::setShowPeopleCountOverlay(bool show)
{
    storeAndNotify(this, m_showPeopleCountOverlay, show, &DeviceViewModel::showPeopleCountOverlayChanged);
}

void DeviceViewModel::setFwUpgradeModeActive(bool active)
{
    storeAndNotify(this, m_fwUpgradeModeActive, active, &DeviceViewModel::fwUpgradeModeActiveChanged);
}

void DeviceViewModel::setIsClosing(bool closing)
{
    storeAndNotify(this, m_isClosing, closing, &DeviceViewModel::isClosingChanged);
}

void DeviceViewModel::setPresetIsDirty(bool dirty)
{
    storeAndNotify(this, m_presetIsDirty, dirty, &DeviceViewModel::presetIsDirtyChanged);
}

void DeviceViewModel::setFaceOverlayEnabled(bool enabled)
{
    storeAndNotify(this, m_faceOverlayEnabled, enabled, &DeviceViewModel::faceOverlayEnabledChanged);
}

void DeviceViewModel::setHidSettingsInitialized(bool initialized)
{
    storeAndNotify(this, m_hidSettingsInitialized, initialized, &DeviceViewModel::hidSettingsInitializedChanged);
}

void DeviceViewModel::setHidSettingsWritePending(bool pending)
{
    storeAndNotify(this, m_hidSettingsWritePending, pending, &DeviceViewModel::hidSettingsWritePendingChanged);
}

void DeviceViewModel::forwardDeviceValue(int& member, int value, void (DeviceController::*write)(const QString&, int))
{
    if (member == value)
        return;
    member = value;
    if (m_controller)
        (m_controller->*write)(m_id, value);
}

void DeviceViewModel::setEPtzAutoFraming(const int& value)
{
    forwardDeviceValue(m_ePtzAutoFraming, value, &DeviceController::setEPtzAutoFraming);
}

void DeviceViewModel::setEPtzTiling(const int& value)
{
    forwardDeviceValue(m_ePtzTiling, value, &DeviceController::setEPtzTiling);
}

void DeviceViewModel::setEPtzMaxZoom(const int& value)
{
    forwardDeviceValue(m_ePtzMaxZoom, value, &DeviceController::setEPtzMaxZoom);
}

void DeviceViewModel::setEPtzHMirroring(const int& value)
{
    forwardDeviceValue(m_ePtzHMirroring, value, &DeviceController::setEPtzHMirroring);
}

void DeviceViewModel::setEPtzRotate180(const int& value)
{
    forwardDeviceValue(m_ePtzRotate180, value, &DeviceController::setEPtzRotate180);
}

void DeviceViewModel::setMicrophoneActive(const int& value)
{
    forwardDeviceValue(m_microphoneActive, value, &DeviceController::setMicrophoneActive);
}

void DeviceViewModel::setUcProfile(const int& value)
{
    forwardDeviceValue(m_ucProfile, value, &DeviceController::setUcProfile);
}

void DeviceViewModel::setFwAutoUpdate(const int& value)
{
    forwardDeviceValue(m_fwAutoUpdate, value, &DeviceController::setFwAutoUpdate);
}

void DeviceViewModel::setLensPosition(const int& value)
{
    forwardDeviceValue(m_lensPosition, value, &DeviceController::setLensPosition);
}

// ---- Details and feature support -------------------------------------------------------------------------------------

void DeviceViewModel::setCaps(const QStringList& caps)
{
    if (caps == m_caps)
        return;
    m_caps = caps;
    emit capsChanged();
}

void DeviceViewModel::updateDetailsValues()
{
    const QVariantMap details = m_controller ? m_controller->getVolatileDetails(m_id) : QVariantMap();
    qCDebug(dvm_) << "Updating device model with details" << details;

    m_type = m_controller ? m_controller->getDeviceType(m_id) : nmd::DeviceType::Unknown;
    emit typeChanged();
    m_isRecovery = details.value(QStringLiteral("is_recovery")).toBool();
    emit isRecoveryChanged();
    m_isPairing = details.value(QStringLiteral("is_pairing")).toBool();
    emit isPairingChanged();
    m_isIncomplete = details.value(QStringLiteral("is_incomplete")).toBool();
    emit isIncompleteChanged();
    const QString name = details.value(QStringLiteral("name")).toString();
    if (name != m_friendlyName) {
        m_friendlyName = name;
        emit friendlyNameChanged();
    }
    const QString serial = details.value(QStringLiteral("serial_number")).toString();
    if (serial != m_serialNumber) {
        m_serialNumber = serial;
        emit serialNumberChanged();
    }
    m_usbDeviceId = details.value(QStringLiteral("id")).toString();
    emit usbDeviceIdChanged();

    QVariantMap info;
    const QVariantMap fwInfo = details.value(QStringLiteral("fw_info")).toMap();
    info.insert(QStringLiteral("git_sha"), fwInfo.value(QStringLiteral("git_sha")).toString());
    info.insert(QStringLiteral("name"), name);
    info.insert(QStringLiteral("fwv1"), fwInfo.value(QStringLiteral("fw_version")).toString());
    if (fwInfo.contains(QStringLiteral("fw_version_minor"))) {
        const QString minor = fwInfo.value(QStringLiteral("fw_version_minor")).toString();
        info.insert(QStringLiteral("fwv1_minor"), minor);
        qCDebug(dvm_) << "Added fwv1_minor:" << minor << "for device" << m_id;
    }
    const QVariantMap fwInfo2 = details.value(QStringLiteral("attached_fw_info")).toMap();
    info.insert(QStringLiteral("fwv2"), fwInfo2.value(QStringLiteral("fw_version")).toString());
    if (fwInfo2.contains(QStringLiteral("fw_version_minor"))) {
        const QString minor = fwInfo2.value(QStringLiteral("fw_version_minor")).toString();
        info.insert(QStringLiteral("fwv2_minor"), minor);
        qCDebug(dvm_) << "Added fwv2_minor:" << minor << "for device" << m_id;
    }
    if (m_hidSettings->contains(QStringLiteral("device__info__eng_fw"))
        && m_hidSettings->value(QStringLiteral("device__info__eng_fw")).isValid()) {
        const QString fwField = BRANCH_NAME_STRING.contains(QLatin1String("FOC"))
            ? QStringLiteral("device__info__eng_fw")
            : QStringLiteral("device__info__fw");
        info.insert(QStringLiteral("git_sha"), m_hidSettings->value(QStringLiteral("device__info__sha")));
        static const QRegularExpression versionAndRest(QStringLiteral("(\\d+\\.\\d+\\.\\d+)(.*)"));
        const QRegularExpressionMatch match = versionAndRest.match(m_hidSettings->value(fwField).toString());
        if (match.hasMatch()) {
            info.insert(QStringLiteral("fwv_hid"), match.captured(1));
            info.insert(QStringLiteral("fwv_info_hid"), match.captured(2).trimmed());
        }
    }
    m_info = info;
    emit infoChanged();

    if (details.contains(QStringLiteral("usb_speed"))) {
        m_usbStandard = details.value(QStringLiteral("usb_speed")).toInt();
        emit usbStandardChanged();
        trace(QStringLiteral("[USB] UI received speed for %1: %2 (INT32_MIN=%3)").arg(m_id).arg(m_usbStandard).arg(INT_MIN));
        qCInfo(dvm_) << "USB speed from enumeration for" << m_id << ":" << m_usbStandard << "(INT32_MIN=" << INT_MIN
                     << ")";
    } else {
        m_usbStandard = INT_MIN;
        emit usbStandardChanged();
        trace(QStringLiteral("[USB] UI did NOT receive usb_speed in details for %1").arg(m_id));
        qCWarning(dvm_) << "USB speed NOT in details for" << m_id;
    }

    const QString uvcPath = details.value(QStringLiteral("uvc_path")).toString();
    if (uvcPath != m_uvcPath) {
        m_uvcPath = uvcPath;
        emit uvcPathChanged();
    }

    const QSet<QString> previousCaps(m_caps.cbegin(), m_caps.cend());
    setCaps(details.value(QStringLiteral("caps")).toStringList());
    if (!m_uvcPath.isEmpty() && !m_isRecovery && m_caps.contains(kHid)) {
        m_presetIsDirty = true;
        emit presetIsDirtyChanged();
        queryVolatileHidCameraValues();
    }
    QSet<QString> newCaps(m_caps.cbegin(), m_caps.cend());
    newCaps.subtract(previousCaps);
    updatePeopleCountSupport();
    updateTilingSupport();
    if (!newCaps.isEmpty()) {
        qCDebug(dvm_) << "Device" << m_id << "new caps:" << newCaps;
        if (newCaps.contains(kHid))
            updateModelHidValues();
    }
}

bool DeviceViewModel::modelSupportsFeature(const char* feature)
{
    const QVariantMap details = m_controller ? m_controller->getVolatileDetails(m_id) : QVariantMap();
    const QString name = details.value(QStringLiteral("name")).toString();
    if (!name.contains(QLatin1String("Kato 280"), Qt::CaseInsensitive)
        && !name.contains(QLatin1String("QTX 2800"), Qt::CaseInsensitive)) {
        qCDebug(dvm_) << "Device" << name << "is not a supported" << feature << "device";
        return false;
    }
    const nmd::DeviceType type = m_controller ? m_controller->getDeviceType(m_id) : nmd::DeviceType::Unknown;
    QString firmware;
    const char* kind = nullptr;
    if (type == nmd::DeviceType::Camera) {
        firmware = details.value(QStringLiteral("fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
        kind = "Camera";
    } else if (type == nmd::DeviceType::Bar) {
        // A bar's camera is the attached device; the bar's own firmware plays no part.
        firmware =
            details.value(QStringLiteral("attached_fw_info")).toMap().value(QStringLiteral("fw_version")).toString();
        kind = "Bar";
    }
    if (!kind || firmware.isEmpty())
        return false;
    const bool supported = checkFirmwareVersionSupport(firmware, kMinimumFeatureFirmware);
    qCDebug(dvm_) << kind << name << (type == nmd::DeviceType::Bar ? "attached camera firmware:" : "firmware:")
                  << firmware << "supports" << feature << ":" << supported;
    return supported;
}

void DeviceViewModel::updatePeopleCountSupport()
{
    m_supportsPeopleCount = modelSupportsFeature("people count");
    emit supportsPeopleCountChanged();
}

void DeviceViewModel::updateTilingSupport()
{
    m_supportsTiling = modelSupportsFeature("tiling");
    emit supportsTilingChanged();
}

bool DeviceViewModel::checkFirmwareVersionSupport(const QString& currentVersion, const QString& minimumVersion)
{
    static const QRegularExpression threeNumbers(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    const auto parse = [](const QString& text) {
        QList<int> numbers;
        const QRegularExpressionMatch match = threeNumbers.match(text);
        if (match.hasMatch()) {
            for (int i = 1; i <= 3; ++i)
                numbers.append(match.captured(i).toInt()); // too long for an int: 0
        }
        return numbers;
    };
    const QList<int> current = parse(currentVersion);
    const QList<int> minimum = parse(minimumVersion);
    if (current.size() != 3 || minimum.size() != 3) {
        qCDebug(dvm_) << "Failed to parse version strings: current=" << currentVersion << "min=" << minimumVersion;
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (current.at(i) != minimum.at(i))
            return current.at(i) > minimum.at(i);
    }
    return true;
}

void DeviceViewModel::updateEPtzControlsLock()
{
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
    return !m_id.isEmpty() && m_controller && m_controller->getDeviceType(m_id) == nmd::DeviceType::Bar
        && m_hidSettings && m_hidSettings->value(QStringLiteral("network__auth_mode")).isValid();
}

// ---- Settings maps ----------------------------------------------------------------------------------------------------

void DeviceViewModel::createSettingsMaps()
{
    const auto prepare = [this](PropertyMapType*& map, void (DeviceViewModel::*onChange)(const QString&, const QVariant&)) {
        if (map) {
            const QStringList keys = map->keys();
            for (const QString& key : keys)
                map->clear(key);
        } else {
            map = new PropertyMapType(this);
        }
        connect(map, &QQmlPropertyMap::valueChanged, this, onChange, Qt::UniqueConnection);
    };
    prepare(m_hidSettings, &DeviceViewModel::onHidSettingsValueChanged);
    m_ieee8021xPassword.clear();
    emit hidSettingsChanged();
    prepare(m_uvcSettings, &DeviceViewModel::onUvcSettingsValueChanged);
    emit uvcSettingsChanged();
}

void DeviceViewModel::beginHidSettingsWrite()
{
    m_hidSettingsWritePending = true;
    emit hidSettingsWritePendingChanged();
    m_hidSettingsWriteTimer->start(m_delays.settingsWriteMs);
}

void DeviceViewModel::onHidSettingsValueChanged(const QString& key, const QVariant& value)
{
    beginHidSettingsWrite();
    QMap<QString, QVariant> changes{{key, value}};
    // Control access needs SSH or Telnet: switching off the last of the two switches control off in the same write.
    const auto isFalse = [](const QVariant& v) { return v.isValid() && !v.toBool(); };
    const bool lastAccessOff = isFalse(value)
        && ((key == QLatin1String("network__ssh") && isFalse(m_hidSettings->value(QStringLiteral("network__telnet"))))
            || (key == QLatin1String("network__telnet")
                && isFalse(m_hidSettings->value(QStringLiteral("network__ssh")))));
    if (lastAccessOff) {
        changes.insert(QStringLiteral("control__enabled"), false);
        m_hidSettings->insert(QStringLiteral("control__enabled"), false);
    }
    const QJsonObject object = utils::unflattenedJsonObject(changes);
    m_hidSettings->insert(key, value);
    qCDebug(dvm_).noquote() << "Interface-set HID settings"
                            << QJsonDocument(barsettings::redacted(object).toObject()).toJson(QJsonDocument::Compact);
    if (m_controller)
        m_controller->setHidSettings(m_id, object);
}

void DeviceViewModel::setHidSettingsValues(const QVariantMap& values)
{
    // The 802.1X settings go whole: without a password typed, the one the bar reported goes back ("" when it
    // reported none). A password sent is the one kept from now on.
    QVariantMap written = values;
    if (written.contains(kAuthModeKey) && !written.contains(kAuthPasswordKey))
        written.insert(kAuthPasswordKey, m_ieee8021xPassword);
    if (written.contains(kAuthPasswordKey))
        m_ieee8021xPassword = written.value(kAuthPasswordKey).toString();

    const QJsonObject object = utils::unflattenedJsonObject(written);
    qCDebug(dvm_).noquote() << "Setting HID settings"
                            << QJsonDocument(barsettings::redacted(object).toObject()).toJson(QJsonDocument::Compact);
    beginHidSettingsWrite();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.key() != kAuthPasswordKey)
            m_hidSettings->insert(it.key(), it.value());
    }
    if (m_controller)
        m_controller->setHidSettings(m_id, object);
}

void DeviceViewModel::onUvcSettingsValueChanged(const QString& key, const QVariant& value)
{
    // UVC controls are whole numbers: a switch sends 1 or 0, a slider its value rounded to a whole number.
    QVariant number = value;
    if (value.typeId() == QMetaType::Bool)
        number = value.toBool() ? 1 : 0;
    else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        number = qRound(value.toDouble());
    const QJsonObject object = utils::unflattenedJsonObject({{key, number}});
    qCDebug(dvm_).noquote() << "Interface-set UVC settings" << QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (m_controller)
        m_controller->setUvcSettings(m_id, object);
}

void DeviceViewModel::setUvcImageSettingsToDefault()
{
    if (m_controller)
        m_controller->setUvcImageSettingsToDefault(m_id);
    updateUvcSettings();
}

void DeviceViewModel::updateHidSettings()
{
    if (!pollingEnabled() || m_fwUpgradeModeActive || m_id.isEmpty() || !m_controller)
        return;
    bool skipVolatile = false;
    if (m_controller->getDeviceType(m_id) == nmd::DeviceType::Bar) {
        if (m_hidSettingsRequestPending || m_hidSettingsWritePending) {
            skipVolatile = true;
        } else {
            m_hidSettingsRequestPending = true;
            m_controller->getHidSettings(m_id);
        }
    }
    if (!skipVolatile)
        queryVolatileHidCameraValues();
    m_controller->getUcProfile(m_id);
}

void DeviceViewModel::updateUvcSettings()
{
    if (!pollingEnabled() || m_fwUpgradeModeActive || m_uvcPath.isEmpty() || !m_controller)
        return;
    m_controller->getUvcSettings(m_id);
}

void DeviceViewModel::queryVolatileHidCameraValues()
{
    DeviceController* controller = m_controller.data();
    if (!controller)
        return;
    controller->getEPtzAutoFraming(m_id);
    controller->getEPtzTiling(m_id);
    controller->getEPtzMaxZoom(m_id);
    controller->getEPtzMirroring(m_id);
    controller->getMicrophoneActive(m_id);
    controller->getMaxMaxZoom(m_id);
    controller->getLensOptions(m_id);
    controller->getLensPosition(m_id);
    controller->getPeopleCount(m_id);
}

void DeviceViewModel::updateModelHidValues()
{
    if (m_isRecovery || !m_caps.contains(kHid) || !m_controller)
        return;
    const int delay = m_controller->getDeviceType(m_id) == nmd::DeviceType::Camera ? m_delays.cameraUcProfileMs
                                                                                    : m_delays.otherUcProfileMs;
    QTimer::singleShot(delay, this, [this] {
        if (m_controller && !m_id.isEmpty())
            m_controller->getUcProfile(m_id);
    });
}

void DeviceViewModel::logPrettyPrintedJson(const QString& label, const QJsonObject& json) const
{
    // Secrets (passwords, keys, certificates) never reach the log.
    const bool pretty = m_settings && m_settings->getPrettyPrintJson();
    const QByteArray text = QJsonDocument(barsettings::redacted(json).toObject())
                                .toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
    qCDebug(dvm_).noquote() << label << ":" << QString::fromUtf8(text);
}

// ---- Presets -----------------------------------------------------------------------------------------------------------

void DeviceViewModel::saveToEPtzPresetLocation(int location)
{
    if (m_controller)
        m_controller->saveToEPtzPosition(m_id, location);
}

void DeviceViewModel::goToEPtzPresetLocation(int location)
{
    if (m_controller)
        m_controller->goToEPtzPosition(m_id, location);
}

void DeviceViewModel::loadEPtzPresetThumbnail(int location)
{
    if (m_controller)
        m_controller->loadEPtzThumbnail(m_id, location);
}

// ---- Firmware -------------------------------------------------------------------------------------------------------

void DeviceViewModel::startFwUpgrade(const QUrl& fileUrl)
{
    QVariantMap info = m_info;
    for (const char* key : {"fwv_hid", "fwv_info_hid", "fwv1", "fwv1_minor", "fwv2", "fwv2_minor", "git_sha"})
        info.remove(QLatin1String(key));
    m_info = info;
    emit infoChanged();
    if (m_controller)
        m_controller->startFwUpgrade(m_id, fileUrl.toLocalFile());
}

void DeviceViewModel::sendFwUpgrade()
{
    if (m_controller)
        m_controller->sendFwUpgrade(m_id);
}

void DeviceViewModel::resetFactoryParameters()
{
    if (m_controller)
        m_controller->resetFactoryParameters(m_id);
}

bool DeviceViewModel::ucProfileChangeNeedsRestart(int index)
{
    return m_controller && m_controller->ucProfileChangeNeedsRestart(m_id, index);
}

void DeviceViewModel::armStallWatch(nmd::fw::UpgradeState state)
{
    if (state == UpgradeState::Uploading || state == UpgradeState::Installing) {
        if (!m_progressStallTimer) {
            m_progressStallTimer = new QTimer(this);
            connect(m_progressStallTimer, &QTimer::timeout, this, &DeviceViewModel::checkProgressStall);
        }
        m_progressStallTimer->setInterval(m_delays.stallCheckMs);
        m_lastProgress = -1;
        m_lastProgressTime = monotonicNow();
        m_progressTimeKnown = true;
        m_stallReported = false;
        m_progressStallTimer->start();
        qCDebug(dvm_) << "Started firmware progress monitoring for state:" << enumName(state);
        return;
    }
    if (m_progressStallTimer) {
        m_progressStallTimer->stop();
        m_progressStallTimer->deleteLater();
        m_progressStallTimer = nullptr;
    }
    m_stallReported = false;
}

void DeviceViewModel::checkProgressStall()
{
    if (m_upgradeState != UpgradeState::Uploading && m_upgradeState != UpgradeState::Installing)
        return;
    if (!m_progressTimeKnown) {
        qCDebug(dvm_) << "Progress monitoring not yet initialized, skipping stall check";
        return;
    }
    const qint64 elapsed = monotonicNow() - m_lastProgressTime;
    if (elapsed <= m_delays.stallMs || m_stallReported)
        return;
    m_stallReported = true;
    m_progressStallTimer->stop();
    m_lastProgress = -1;
    m_progressTimeKnown = false;
    qCWarning(dvm_).noquote() << "Firmware update stalled at" << m_upgradeProgress << "% for over 1 minute";
    emit fwUpgradeErrorOccured();
    m_lastErrorString = kStallMessage;
    emit lastErrorStringChanged();
    m_upgradeState = UpgradeState::None;
    emit upgradeStateChanged();
}

// ---- Face overlay and fencing ------------------------------------------------------------------------------------

void DeviceViewModel::updateCameraFencing()
{
    trace(QStringLiteral("[FENCING] updateCameraFencing() called for device: %1").arg(m_id));
    if (m_cameraFencingGuard)
        m_cameraFencingGuard->disconnect(this);
    m_cameraFencingGuard.clear();
    m_cameraFencing = nullptr;
    if (m_id.isEmpty()) {
        trace(QStringLiteral("[FENCING] Device ID is empty, emitting cameraFencingChanged"));
        emit cameraFencingChanged();
        return;
    }
    m_cameraFencing = m_controller ? m_controller->getCameraFencing(m_id) : nullptr;
    m_cameraFencingGuard = m_cameraFencing;
    trace(QStringLiteral("[FENCING] Retrieved CameraFencing object: 0x%1")
              .arg(reinterpret_cast<quintptr>(m_cameraFencing), 0, 16));
    if (m_cameraFencing) {
        connect(m_cameraFencing, &CameraFencing::facesUpdated, this, &DeviceViewModel::onFacesUpdated);
        connect(m_cameraFencing, &CameraFencing::enabledChanged, this, &DeviceViewModel::updateFaceOverlayVisibility);
    }
    qCDebug(dvm_) << "Updated camera fencing for device" << m_id << "cameraFencing_:" << m_cameraFencing;
    updateFaceOverlayVisibility();
    trace(QStringLiteral("[FENCING] Emitting cameraFencingChanged signal"));
    emit cameraFencingChanged();
}

void DeviceViewModel::updateFaceOverlayVisibility()
{
    if (m_cleaningUpCamera || m_isClosing)
        return;
    CameraFencing* fencing = m_cameraFencingGuard.data();
    if (!fencing) {
        qCDebug(dvm_) << "updateFaceOverlayVisibility - cameraFencing object no longer exists, bailing out";
        m_faceOverlayVisible = false;
        emit faceOverlayVisibleChanged();
        return;
    }
    const bool shouldShow = m_fencingDialogOpen && (m_faceOverlayEnabled || fencing->isEnabled());
    qCDebug(dvm_) << "updateFaceOverlayVisibility - shouldShow:" << shouldShow
                  << "faceOverlayEnabled:" << m_faceOverlayEnabled << "fencingDialogOpen:" << m_fencingDialogOpen;
    m_faceOverlayVisible = shouldShow;
    emit faceOverlayVisibleChanged();
    // The signal's handlers may have switched devices; the guard tells whether the object is still ours.
    if (m_cameraFencingGuard != fencing)
        return;
    if (shouldShow) {
        qCDebug(dvm_) << "Starting face polling";
        fencing->startFacePolling();
    } else {
        qCDebug(dvm_) << "Stopping face polling";
        fencing->stopFacePolling();
    }
}

void DeviceViewModel::setFencingDialogOpen(bool open)
{
    qCDebug(dvm_) << "setFencingDialogOpen:" << open;
    if (open == m_fencingDialogOpen)
        return;
    m_fencingDialogOpen = open;
    if (!open && m_faceOverlayEnabled) {
        qCDebug(dvm_) << "Auto-resetting face overlay toggle on dialog close";
        m_faceOverlayEnabled = false;
        emit faceOverlayEnabledChanged();
    }
    updateFaceOverlayVisibility();
}

void DeviceViewModel::toggleFaceOverlay()
{
    m_faceOverlayEnabled = !m_faceOverlayEnabled;
    emit faceOverlayEnabledChanged();
}

void DeviceViewModel::onFacesUpdated(const QVariantList& faces)
{
    if (m_cleaningUpCamera || m_isClosing)
        return;
    qCDebug(dvm_) << "Faces updated:" << faces.size();
    m_detectedFaces = faces;
    emit detectedFacesChanged();
}

void DeviceViewModel::queryPeopleCount()
{
    if (!m_caps.contains(kHid) || m_isRecovery || !m_controller)
        return;
    m_controller->getPeopleCount(m_id);
}

// ---- Live picture --------------------------------------------------------------------------------------------------

void DeviceViewModel::setCameraState(CameraState state)
{
    if (state == m_cameraState)
        return;
    m_cameraState = state;
    emit cameraStateChanged();
}

void DeviceViewModel::setRootWindow(QObject* window)
{
    m_rootWindow = qobject_cast<QWindow*>(window);
    if (!m_rootWindow) {
        qCWarning(dvm_) << "void DeviceViewModel::setRootWindow(QObject *)"
                        << "called with invalid window object";
        return;
    }
    connect(m_rootWindow, &QWindow::visibleChanged, this, [this](bool visible) {
        setWindowFocused(visible && m_rootWindow && m_rootWindow->windowState() != Qt::WindowMinimized);
    });
    connect(m_rootWindow, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        setWindowFocused(state != Qt::WindowMinimized && m_rootWindow && m_rootWindow->isVisible());
    });
    // A window that starts hidden or minimised has announced nothing yet: take its state as it is now.
    setWindowFocused(m_rootWindow->isVisible() && m_rootWindow->windowState() != Qt::WindowMinimized);
}

void DeviceViewModel::setWindowFocused(bool focused)
{
    if (focused == m_windowFocused)
        return;
    qCDebug(dvm_) << "Window focus changed" << focused;
    m_windowFocused = focused;
    if (m_isClosing)
        return;
    setCaptureActive(focused);
    updatePollingTimers();
}

void DeviceViewModel::setCaptureActive(bool state)
{
    if (m_uvcPath.isEmpty() || m_isRestarting)
        return;
    if (state && m_fwUpgradeModeActive)
        return;
    if (!m_windowFocused) {
        setCameraState(NoFocus);
        if (state)
            return;
    }
    if (m_permissionManager->cameraIsAuthorized()) {
        setupCamera(state);
        return;
    }
    setCameraState(AccessDenied);
    if (m_permissionManager->cameraAuthIsNotDetermined()) {
        connect(m_permissionManager, &PermissionManagerWrapper::cameraAuthGranted, this,
                [this] {
                    if (!m_uvcPath.isEmpty())
                        emit retryStream();
                },
                Qt::SingleShotConnection);
        m_permissionManager->requestCameraAuthorization();
    }
}

// The device library gave up opening a device node (the udev rule is missing, most often): a refusal for want of
// permission is final, and the video area says so with what to install, as for a capture node this user may not
// open. A picture that is starting or running stops, as it would not have started with the node refused; without a
// camera (a bar, or a device that could not be listed, such as a camera in recovery) the state says so at once. A node
// that fails otherwise is not the user's to mend and changes nothing here.
void DeviceViewModel::onNodeAccessRefused(const QString& node)
{
    m_permissionManager->nodeAccessRefused(node);
    if (m_cameraState == AccessDenied || !m_permissionManager->refusedNodes().contains(node))
        return;
    if (m_uvcPath.isEmpty()) {
        setCameraState(AccessDenied);
        return;
    }
    if (m_cameraState == NoFocus)
        return; // the next start finds the node refused
    stopCameraSearch();
    cleanupCamera();
    setCaptureActive(true);
}

void DeviceViewModel::setupCamera(bool start)
{
    if (!start) {
        // A stop ends a search as well: a camera found later must not start behind a hidden window.
        stopCameraSearch();
        cleanupCamera();
        return;
    }
    if (m_cameraSearchActive || m_cleaningUpCamera || m_uvcPath.isEmpty())
        return;
    if (m_currentCameraDevice.isEmpty()) {
        startCameraSearch();
        return;
    }
    qCInfo(dvm_) << "Starting camera" << m_friendlyName << "at" << m_currentCameraDevice;
    m_preview->start(m_currentCameraDevice);
    setCameraState(Active);
    m_firstFrameTimer->start(m_delays.firstFrameMs);
}

void DeviceViewModel::startCameraSearch()
{
    m_cameraSearchActive = true;
    m_cameraSearchAttempts = 0;
    m_cameraSearchTimer->start(m_delays.cameraSearchTickMs);
}

void DeviceViewModel::stopCameraSearch()
{
    m_cameraSearchTimer->stop();
    m_cameraSearchActive = false;
    m_cameraSearchAttempts = 0;
}

void DeviceViewModel::cameraSearchTick()
{
    // The node appears some time after the camera: look it up on every tick. It is opened by the path the camera's
    // sysfs folder names, never matched against a camera list of Qt's, whose ids differ between its back ends.
    const QString node = usb::os::captureNodeForUvcPath(m_sysfsRoot, m_uvcPath);
    if (node.isEmpty()) {
        if (++m_cameraSearchAttempts < m_delays.cameraSearchTicks)
            return;
        qCWarning(dvm_) << "Failed to find camera device after" << m_cameraSearchAttempts
                        << "attempts. Looking for path:" << m_uvcPath;
        stopCameraSearch();
        setCameraError(Generic, kCameraNotFound);
        return;
    }
    stopCameraSearch();
    qCDebug(dvm_) << "Capture node of" << m_uvcPath << "is" << node;
    setCurrentCameraDevice(node);
    // Through the usual checks: the window may have been hidden, or an upgrade begun, since the search started.
    QMetaObject::invokeMethod(this, [this] { setCaptureActive(true); }, Qt::QueuedConnection);
}

void DeviceViewModel::cleanupCamera()
{
    m_firstFrameTimer->stop();
    if (!m_preview->hasCamera() || m_cleaningUpCamera)
        return;
    m_cleaningUpCamera = true;
    qCInfo(dvm_) << "Cleaning up camera";
    m_preview->stop();
    setCurrentCameraDevice(QString());
    m_cleaningUpCamera = false;
}

void DeviceViewModel::setCaptureOutput(QObject* output)
{
    m_preview->setVideoOutput(output);
}

void DeviceViewModel::onFrameArrived()
{
    if (m_cameraState != Active)
        return;
    qCInfo(dvm_) << "Started rendering" << m_friendlyName;
    m_firstFrameTimer->stop();
    setCameraState(Rendering);
}

void DeviceViewModel::onFirstFrameMissing()
{
    if (m_cameraState != Active)
        return;
    qCWarning(dvm_) << "No picture from the camera after" << m_delays.firstFrameMs << "ms";
    setCameraError(Generic, kNoPicture);
}

void DeviceViewModel::onCameraError(PreviewBackend::Failure failure, const QString& errorString)
{
    // Errors arrive queued: one of a camera released since (another device selected) is not this camera's.
    if (!m_preview->hasCamera()) {
        qCDebug(dvm_) << "Camera error of a released camera ignored:" << errorString;
        return;
    }
    qCWarning(dvm_) << "Camera error occurred:" << errorString;
    setCameraError(failure == PreviewBackend::Failure::Busy ? ResourceBusy : Generic, errorString);
}

void DeviceViewModel::setCameraError(CameraError kind, const QString& text)
{
    m_firstFrameTimer->stop();
    setCameraState(Error);
    m_cameraErrorString = text;
    emit cameraErrorStringChanged();
    m_cameraError = kind;
    emit cameraErrorChanged();
    if (kind == Generic)
        cleanupCamera();
}

void DeviceViewModel::setCurrentCameraDevice(const QString& node)
{
    m_currentCameraDevice = node;
    emit currentCameraDeviceChanged();
}
