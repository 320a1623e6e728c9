// Camera access as the live preview asks for it. Linux has no consent step for capture devices: access is always
// reported as granted, and a camera node that cannot be opened shows as the preview's own error.
#pragma once

#include <QObject>

class PermissionManagerWrapper : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool cameraIsAuthorized() const { return true; }
    bool cameraAuthIsNotDetermined() const { return false; }
    // Nothing to ask: the grant is announced at once, queued, as an answer from the system would be.
    void requestCameraAuthorization();

signals:
    void cameraAuthGranted();
};
