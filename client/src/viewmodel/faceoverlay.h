// The faces the selected camera sees, drawn over the live picture: shown while the fencing dialog is open and
// either the user's overlay switch or the camera's fencing is on, and only then does the camera poll its faces.
// Closing the dialog switches the overlay switch off. It holds the camera's fencing object, which the controller
// hands out and may destroy with its camera at any time: only through a guarded pointer, whose end is announced.
//
// Part of the view model (DeviceViewModel's cameraFencing, faceOverlayEnabled, faceOverlayVisible and
// detectedFaces); everything runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>

class CameraFencing;
class DeviceController;

class FaceOverlay : public QObject
{
    Q_OBJECT

public:
    // `paused()`: the live picture is being released or the view model closes; faces and visibility wait then.
    FaceOverlay(DeviceController* controller, std::function<bool()> paused, QObject* parent = nullptr);

    // Null once the device library has destroyed it (its camera left or restarts): cameraFencingChanged tells.
    CameraFencing* cameraFencing() const { return m_cameraFencingGuard.data(); }
    bool enabled() const { return m_enabled; }
    bool visible() const { return m_visible; }
    QVariantList detectedFaces() const { return m_detectedFaces; }

    // The user's overlay switch: a changed value is stored and announced.
    void setEnabled(bool enabled);
    void toggle();
    void setFencingDialogOpen(bool open);

    // Takes the fencing object of device `id` ("" for none) and shows or hides the overlay for it.
    void updateCameraFencing(const QString& id);
    // Before a device switch: the camera stops polling its faces.
    void stopFacePolling();
    // A new selection, in two steps: the fencing object let go (announced), then the switch off, the dialog closed,
    // the overlay hidden and no faces (each announced).
    void dropFencing();
    void reset();

signals:
    void cameraFencingChanged();
    void enabledChanged();
    void visibleChanged();
    void detectedFacesChanged();

private:
    void updateFaceOverlayVisibility();
    void onFacesUpdated(const QVariantList& faces);
    void setVisible(bool visible);

    QPointer<DeviceController> m_controller;
    std::function<bool()> m_paused;
    QPointer<CameraFencing> m_cameraFencingGuard;
    // The object whose destruction is watched (compared only, never used).
    const CameraFencing* m_watched = nullptr;
    bool m_enabled = false;
    bool m_visible = false;
    bool m_fencingDialogOpen = false;
    QVariantList m_detectedFaces;
};
