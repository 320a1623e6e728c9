#include "viewmodel/devicepreview.h"

#include "logging/applogcategories.h"
#include "os/linux/capturepreview.h"
#include "os/linux/permissionmanager.h"
#include "norvamd/common.h"
#include "norvamd/usbsysfs.h"
#include "viewmodel/viewmodeldelays.h"

#include <QTimer>
#include <QWindow>

namespace {

const QString kCameraNotFound = QStringLiteral("The camera's video capture node was not found.");
const QString kNoPicture = QStringLiteral("The camera sent no picture.");

} // namespace

DevicePreview::DevicePreview(std::unique_ptr<PreviewBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : std::make_unique<CapturePreview>())
    , m_permissionManager(new PermissionManagerWrapper(this))
    , m_cameraSearchTimer(new QTimer(this))
    , m_firstFrameTimer(new QTimer(this))
{
    setDelays(ViewModelDelays());
    connect(m_cameraSearchTimer, &QTimer::timeout, this, &DevicePreview::cameraSearchTick);
    m_firstFrameTimer->setSingleShot(true);
    connect(m_firstFrameTimer, &QTimer::timeout, this, &DevicePreview::onFirstFrameMissing);
    connect(m_backend.get(), &PreviewBackend::frameArrived, this, &DevicePreview::onFrameArrived);
    connect(m_backend.get(), &PreviewBackend::errorOccurred, this, &DevicePreview::onCameraError,
            Qt::QueuedConnection);
}

DevicePreview::~DevicePreview()
{
    release();
    m_backend->disconnect(this);
}

void DevicePreview::setDelays(const ViewModelDelays& delays)
{
    m_noVideoCheckMs = delays.noVideoCheckMs;
    m_cameraSearchTickMs = delays.cameraSearchTickMs;
    m_cameraSearchTicks = delays.cameraSearchTicks;
    m_firstFrameMs = delays.firstFrameMs;
}

void DevicePreview::setUvcPath(const QString& path)
{
    m_uvcPath = path;
    setCaptureActive(!m_uvcPath.isEmpty() && m_rootWindow && m_rootWindow->isVisible());
}

void DevicePreview::setDeviceIds(const QStringList& ids)
{
    QStringList locations;
    for (const QString& id : ids) {
        if (!id.isEmpty())
            locations.append(DeviceId(id).location);
    }
    m_permissionManager->setDeviceLocations(locations);
}

void DevicePreview::setFirmwareModeActive(bool active)
{
    m_firmwareModeActive = active;
    setCaptureActive(!active);
}

void DevicePreview::beginSelection()
{
    m_permissionManager->setDeviceLocations(std::nullopt);
    setCurrentCameraDevice(QString());
    setCameraState(DeviceViewModel::Initializing);
    QTimer::singleShot(m_noVideoCheckMs, this, [this] {
        if (m_uvcPath.isEmpty() && m_cameraState == DeviceViewModel::Initializing)
            setCameraState(DeviceViewModel::NoDevice);
    });
}

void DevicePreview::showNoDevice()
{
    setCameraState(DeviceViewModel::NoDevice);
}

void DevicePreview::setCameraState(CameraState state)
{
    if (state == m_cameraState)
        return;
    m_cameraState = state;
    emit cameraStateChanged();
}

// ---- The main window ------------------------------------------------------------------------------------------------

void DevicePreview::setRootWindow(QObject* window)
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

void DevicePreview::setWindowFocused(bool focused)
{
    if (focused == m_windowFocused)
        return;
    qCDebug(dvm_) << "Window focus changed" << focused;
    m_windowFocused = focused;
    if (m_closing)
        return;
    setCaptureActive(focused);
    emit windowFocusChanged(focused);
}

// ---- Starting and stopping ------------------------------------------------------------------------------------------

void DevicePreview::setCaptureActive(bool state)
{
    if (m_uvcPath.isEmpty() || m_restarting)
        return;
    if (state && m_firmwareModeActive)
        return;
    if (!m_windowFocused) {
        setCameraState(DeviceViewModel::NoFocus);
        if (state)
            return;
    }
    if (m_permissionManager->cameraIsAuthorized()) {
        setupCamera(state);
        return;
    }
    setCameraState(DeviceViewModel::AccessDenied);
    if (m_permissionManager->cameraAuthIsNotDetermined()) {
        // Only the refused picture starts on the grant: not one of another device selected since, nor one that has
        // started or stopped since.
        disconnect(m_grantWait);
        m_grantWait = connect(m_permissionManager, &PermissionManagerWrapper::cameraAuthGranted, this,
                              [this] {
                                  if (!m_uvcPath.isEmpty() && m_cameraState == DeviceViewModel::AccessDenied)
                                      retry();
                              },
                              Qt::SingleShotConnection);
        m_permissionManager->requestCameraAuthorization();
    }
}

QString DevicePreview::accessNotice()
{
    return os::deviceAccessNotice(m_permissionManager->refusedNodes()).join(u'\n');
}

void DevicePreview::release()
{
    stopCameraSearch();
    cleanupCamera();
}

// The device library gave up opening a device node (the udev rule is missing, most often): a refusal for want of
// permission is final, and where the node is the selected device's (any device's while none is selected: one that
// could not be listed), the video area says so with what to install, as for a capture node this user may not open.
// A picture that is starting or running stops, as it would not have started with the node refused; without a camera
// (a bar, or a device that could not be listed, such as a camera in recovery) the state says so at once. Another
// device's node, or a node that fails otherwise, changes nothing here.
void DevicePreview::onNodeAccessRefused(const QString& node)
{
    m_permissionManager->nodeAccessRefused(node);
    if (m_cameraState == DeviceViewModel::AccessDenied || !m_permissionManager->refusedNodes().contains(node))
        return;
    if (m_uvcPath.isEmpty()) {
        setCameraState(DeviceViewModel::AccessDenied);
        return;
    }
    if (m_cameraState == DeviceViewModel::NoFocus)
        return; // the next start finds the node refused
    release();
    setCaptureActive(true);
}

void DevicePreview::setupCamera(bool start)
{
    if (!start) {
        // A stop ends a search as well: a camera found later must not start behind a hidden window.
        release();
        return;
    }
    if (m_cameraSearchActive || m_cleaningUpCamera || m_uvcPath.isEmpty())
        return;
    if (m_currentCameraDevice.isEmpty()) {
        startCameraSearch();
        return;
    }
    qCInfo(dvm_) << "Starting camera" << m_cameraName << "at" << m_currentCameraDevice;
    m_backend->start(m_currentCameraDevice);
    setCameraState(DeviceViewModel::Active);
    m_firstFrameTimer->start(m_firstFrameMs);
}

void DevicePreview::startCameraSearch()
{
    m_cameraSearchActive = true;
    m_cameraSearchAttempts = 0;
    m_cameraSearchTimer->start(m_cameraSearchTickMs);
}

void DevicePreview::stopCameraSearch()
{
    m_cameraSearchTimer->stop();
    m_cameraSearchActive = false;
    m_cameraSearchAttempts = 0;
}

void DevicePreview::cameraSearchTick()
{
    // The node appears some time after the camera: look it up on every tick. It is opened by the path the camera's
    // sysfs folder names, never matched against a camera list of Qt's, whose ids differ between its back ends.
    const QString node = usb::os::captureNodeForUvcPath(m_sysfsRoot, m_uvcPath);
    if (node.isEmpty()) {
        if (++m_cameraSearchAttempts < m_cameraSearchTicks)
            return;
        qCWarning(dvm_) << "Failed to find camera device after" << m_cameraSearchAttempts
                        << "attempts. Looking for path:" << m_uvcPath;
        stopCameraSearch();
        setCameraError(DeviceViewModel::Generic, kCameraNotFound);
        return;
    }
    stopCameraSearch();
    qCDebug(dvm_) << "Capture node of" << m_uvcPath << "is" << node;
    setCurrentCameraDevice(node);
    // Through the usual checks: the window may have been hidden, or an upgrade begun, since the search started.
    QMetaObject::invokeMethod(this, [this] { setCaptureActive(true); }, Qt::QueuedConnection);
}

void DevicePreview::cleanupCamera()
{
    m_firstFrameTimer->stop();
    if (!m_backend->hasCamera() || m_cleaningUpCamera)
        return;
    m_cleaningUpCamera = true;
    qCInfo(dvm_) << "Cleaning up camera";
    m_backend->stop();
    setCurrentCameraDevice(QString());
    m_cleaningUpCamera = false;
}

void DevicePreview::setCaptureOutput(QObject* output)
{
    m_backend->setVideoOutput(output);
}

// ---- Pictures and failures ------------------------------------------------------------------------------------------

void DevicePreview::onFrameArrived()
{
    if (m_cameraState != DeviceViewModel::Active)
        return;
    qCInfo(dvm_) << "Started rendering" << m_cameraName;
    m_firstFrameTimer->stop();
    setCameraState(DeviceViewModel::Rendering);
}

void DevicePreview::onFirstFrameMissing()
{
    if (m_cameraState != DeviceViewModel::Active)
        return;
    qCWarning(dvm_) << "No picture from the camera after" << m_firstFrameMs << "ms";
    setCameraError(DeviceViewModel::Generic, kNoPicture);
}

void DevicePreview::onCameraError(PreviewBackend::Failure failure, const QString& errorString)
{
    // Errors arrive queued: one of a camera released since (another device selected) is not this camera's.
    if (!m_backend->hasCamera()) {
        qCDebug(dvm_) << "Camera error of a released camera ignored:" << errorString;
        return;
    }
    qCWarning(dvm_) << "Camera error occurred:" << errorString;
    setCameraError(failure == PreviewBackend::Failure::Busy ? DeviceViewModel::ResourceBusy : DeviceViewModel::Generic,
                   errorString);
}

void DevicePreview::setCameraError(CameraError kind, const QString& text)
{
    m_firstFrameTimer->stop();
    setCameraState(DeviceViewModel::Error);
    m_cameraErrorString = text;
    emit cameraErrorStringChanged();
    m_cameraError = kind;
    emit cameraErrorChanged();
    if (kind == DeviceViewModel::Generic)
        cleanupCamera();
}

void DevicePreview::setCurrentCameraDevice(const QString& node)
{
    m_currentCameraDevice = node;
    emit currentCameraDeviceChanged();
}
