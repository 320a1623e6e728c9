// The live picture of the selected camera. The camera's capture node is looked up through sysfs by the camera's UVC
// path (it appears some time after the camera) and opened by its path; the state goes from Initializing through
// Active (started) to Rendering (pictures arrive), or ends in Error (no node, no first picture, the back end's
// failure), NoFocus (the main window hidden or minimised), AccessDenied (the user may not open the selected device's
// nodes: another device's change nothing here) or NoDevice (nothing with video selected). The picture stops while the
// window is hidden, while the device restarts and while a firmware dialog is open, and starts again after each.
//
// Part of the view model, which tells it the selected device's ids, its camera's UVC path and name and those
// conditions; the states and errors are DeviceViewModel's enumerations. Everything runs on the GUI thread; the back
// end's frames and errors are delivered there.
#pragma once

#include "os/previewbackend.h"
#include "viewmodel/deviceviewmodel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class PermissionManagerWrapper;
class QTimer;
class QWindow;

class DevicePreview : public QObject
{
    Q_OBJECT

public:
    using CameraState = DeviceViewModel::CameraState;
    using CameraError = DeviceViewModel::CameraError;

    // `backend` null: the camera's capture node through GStreamer (CapturePreview).
    explicit DevicePreview(std::unique_ptr<PreviewBackend> backend, QObject* parent = nullptr);
    // Releases the camera.
    ~DevicePreview() override;

    // noVideoCheckMs, cameraSearchTickMs, cameraSearchTicks and firstFrameMs.
    void setDelays(const ViewModelDelays& delays);
    // Where the camera's capture node is looked up (default "/sys").
    void setSysfsRoot(const QString& root) { m_sysfsRoot = root; }
    // The camera permission the preview asks.
    PermissionManagerWrapper* permissionManager() const { return m_permissionManager; }

    CameraState cameraState() const { return m_cameraState; }
    CameraError cameraError() const { return m_cameraError; }
    QString cameraErrorString() const { return m_cameraErrorString; }
    // The capture node ("/dev/video0") once found; empty otherwise.
    QString currentCameraDevice() const { return m_currentCameraDevice; }
    // The camera is being released just now.
    bool cleaningUp() const { return m_cleaningUpCamera; }

    // ---- What the view model tells ----------------------------------------------------------------------------------

    // The selected device's UVC path ("" without video): the picture starts when the main window is shown.
    void setUvcPath(const QString& path);
    // The device ids ("vid:pid-location") of the selected device's USB devices, a bar's camera among them: whose
    // nodes the permission is asked for. beginSelection() forgets them.
    void setDeviceIds(const QStringList& ids);
    // The selected device's name, for the log.
    void setCameraName(const QString& name) { m_cameraName = name; }
    QString uvcPath() const { return m_uvcPath; }
    QString cameraName() const { return m_cameraName; }
    // While the device restarts no picture starts.
    void setRestarting(bool restarting) { m_restarting = restarting; }
    // A firmware dialog opened (the picture stops) or closed (it starts again).
    void setFirmwareModeActive(bool active);
    // The view model closes: window changes start and stop nothing any more.
    void setClosing(bool closing) { m_closing = closing; }

    // A selection begins (after release()): no device ids, no capture node, the state Initializing, and NoDevice a
    // short while later unless a UVC path came.
    void beginSelection();
    // Nothing with video is selected.
    void showNoDevice();

    // ---- The view model's invokables --------------------------------------------------------------------------------

    // The main window, whose visibility and window state start and stop the picture.
    void setRootWindow(QObject* window);
    void setCaptureActive(bool state);
    // The QML VideoOutput of the video view.
    void setCaptureOutput(QObject* output);
    // The video view's Retry: the picture starts again, without the window, permission and firmware tests.
    void retry() { setupCamera(true); }
    // The picture and a search for its node end.
    void release();
    // The device library gave up opening `node`: refused for want of permission, a node of the selected device (of
    // any device while none is selected) shows AccessDenied.
    void onNodeAccessRefused(const QString& node);
    // What the video area tells in AccessDenied: the selected device's refused nodes (while none is selected, every
    // device's) and what to install, in lines; empty when none is refused.
    QString accessNotice();

signals:
    void cameraStateChanged();
    void cameraErrorChanged();
    void cameraErrorStringChanged();
    void currentCameraDeviceChanged();
    // The main window was shown or restored (true), hidden or minimised (false); not told while closing.
    void windowFocusChanged(bool focused);

private:
    void setCameraState(CameraState state);
    void setWindowFocused(bool focused);
    void setupCamera(bool start);
    void startCameraSearch();
    void cameraSearchTick();
    void stopCameraSearch();
    void cleanupCamera();
    void onFrameArrived();
    void onFirstFrameMissing();
    // A busy camera keeps its camera, so that Retry opens it again; anything else releases it.
    void onCameraError(PreviewBackend::Failure failure, const QString& errorString);
    void setCameraError(CameraError kind, const QString& text);
    void setCurrentCameraDevice(const QString& node);

    std::unique_ptr<PreviewBackend> m_backend;
    PermissionManagerWrapper* m_permissionManager = nullptr;
    QPointer<QWindow> m_rootWindow;
    QString m_sysfsRoot = QStringLiteral("/sys");
    int m_noVideoCheckMs = 0;
    int m_cameraSearchTickMs = 0;
    int m_cameraSearchTicks = 0;
    int m_firstFrameMs = 0;

    // What the view model told.
    QString m_uvcPath;
    QString m_cameraName;
    bool m_restarting = false;
    bool m_firmwareModeActive = false;
    bool m_closing = false;

    CameraState m_cameraState = DeviceViewModel::Initializing;
    CameraError m_cameraError = DeviceViewModel::Generic;
    QString m_cameraErrorString;
    QString m_currentCameraDevice;
    bool m_windowFocused = true;
    bool m_cleaningUpCamera = false;
    bool m_cameraSearchActive = false;
    QTimer* m_cameraSearchTimer = nullptr;
    int m_cameraSearchAttempts = 0;
    QTimer* m_firstFrameTimer = nullptr;
    // The wait for a grant of the permission, for the device that was refused.
    QMetaObject::Connection m_grantWait;
};
