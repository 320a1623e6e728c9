/*
 * Decides whether the faces overlay is shown and, with the same answer, whether the camera polls
 * for faces. Changes of the switch, the dialog, the fencing object or its enabled state lead to
 * updateFaceOverlayVisibility(), which sets the visible flag and then starts or stops polling.
 * Face lists come back through onFacesUpdated(). On a device switch stopFacePolling() has to come
 * before dropFencing(), because without the guarded pointer it does nothing.
 */
#include "viewmodel/faceoverlay.h"

#include "norvamd/devicecontroller.h"
#include "norvamd/camerafencing.h"
#include "logging/applogcategories.h"
#include "viewmodel/devicerecord.h"
#include "viewmodel/viewmodellog.h"

// `paused` is called without a check, so it must hold a callable: an empty std::function would
// throw.
FaceOverlay::FaceOverlay(DeviceController* controller, std::function<bool()> paused, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_paused(std::move(paused))
{
    // Through this connection the code that flips the switch only has to emit enabledChanged to
    // get visibility and polling worked out again.
    connect(this, &FaceOverlay::enabledChanged, this, &FaceOverlay::updateFaceOverlayVisibility);
}

void FaceOverlay::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

void FaceOverlay::toggle()
{
    m_enabled = !m_enabled;
    emit enabledChanged();
}

void FaceOverlay::setFencingDialogOpen(bool open)
{
    qCDebug(dvm_) << "setFencingDialogOpen:" << open;
    if (open == m_fencingDialogOpen)
        return;
    m_fencingDialogOpen = open;
    // The closed state is stored before this emit, so the update it triggers already sees the
    // dialog closed. The direct call below covers opening, and closing with the switch already
    // off.
    if (!open && m_enabled) {
        qCDebug(dvm_) << "Auto-resetting face overlay toggle on dialog close";
        m_enabled = false;
        emit enabledChanged();
    }
    updateFaceOverlayVisibility();
}

void FaceOverlay::updateCameraFencing(const QString& id)
{
    traceLine(QStringLiteral("[FENCING] updateCameraFencing() called for device: %1").arg(id));
    // Disconnected first even if the same object comes back, otherwise its signals would be
    // connected twice and each face list handled twice.
    if (m_cameraFencingGuard)
        m_cameraFencingGuard->disconnect(this);
    m_cameraFencingGuard.clear();
    if (id.isEmpty()) {
        traceLine(QStringLiteral("[FENCING] Device ID is empty, emitting cameraFencingChanged"));
        emit cameraFencingChanged();
        return;
    }
    CameraFencing* fencing = m_controller ? m_controller->getCameraFencing(id) : nullptr;
    m_cameraFencingGuard = fencing;
    traceLine(QStringLiteral("[FENCING] Retrieved CameraFencing object: 0x%1")
                  .arg(reinterpret_cast<quintptr>(fencing), 0, 16));
    if (fencing) {
        connect(fencing, &CameraFencing::facesUpdated, this, &FaceOverlay::onFacesUpdated);
        connect(fencing, &CameraFencing::enabledChanged, this, &FaceOverlay::updateFaceOverlayVisibility);
        // Destroyed with its camera: every binding that reads it lets go at once.
        if (fencing != m_watched) {
            whenDestroyed(fencing, this, [this, fencing] {
                if (m_cameraFencingGuard || m_watched != fencing)
                    return; // another camera's object by now
                m_watched = nullptr;
                emit cameraFencingChanged();
                updateFaceOverlayVisibility();
            });
            m_watched = fencing;
        }
    }
    qCDebug(dvm_) << "Updated camera fencing for device" << id << "cameraFencing_:" << fencing;
    updateFaceOverlayVisibility();
    traceLine(QStringLiteral("[FENCING] Emitting cameraFencingChanged signal"));
    emit cameraFencingChanged();
}

void FaceOverlay::stopFacePolling()
{
    if (!m_cameraFencingGuard)
        return;
    qCDebug(dvm_) << "Stopping face polling before device switch";
    m_cameraFencingGuard->stopFacePolling();
}

void FaceOverlay::dropFencing()
{
    if (m_cameraFencingGuard)
        m_cameraFencingGuard->disconnect(this);
    m_cameraFencingGuard.clear();
    emit cameraFencingChanged();
}

// The explicit setVisible(false) is needed because setFencingDialogOpen() returns early when the
// dialog is already closed, and the visibility update does nothing while paused.
void FaceOverlay::reset()
{
    m_enabled = false;
    emit enabledChanged();
    setFencingDialogOpen(false);
    setVisible(false);
    m_detectedFaces.clear();
    emit detectedFacesChanged();
}

void FaceOverlay::setVisible(bool visible)
{
    m_visible = visible;
    emit visibleChanged();
}

// While paused it returns before touching anything, so visibility and polling stay as they were
// until a later call.
void FaceOverlay::updateFaceOverlayVisibility()
{
    if (m_paused())
        return;
    CameraFencing* fencing = m_cameraFencingGuard.data();
    if (!fencing) {
        qCDebug(dvm_) << "updateFaceOverlayVisibility - cameraFencing object no longer exists, bailing out";
        setVisible(false);
        return;
    }
    // With the dialog open, the switch off and the camera's fencing on, this is true; with the
    // dialog closed it is false whatever the other two say.
    const bool shouldShow = m_fencingDialogOpen && (m_enabled || fencing->isEnabled());
    qCDebug(dvm_) << "updateFaceOverlayVisibility - shouldShow:" << shouldShow << "faceOverlayEnabled:" << m_enabled
                  << "fencingDialogOpen:" << m_fencingDialogOpen;
    setVisible(shouldShow);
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

void FaceOverlay::onFacesUpdated(const QVariantList& faces)
{
    // A list that arrives while paused is dropped, not queued; the previous faces stay.
    if (m_paused())
        return;
    qCDebug(dvm_) << "Faces updated:" << faces.size();
    m_detectedFaces = faces;
    emit detectedFacesChanged();
}
