#include "os/linux/permissionmanager.h"

void PermissionManagerWrapper::requestCameraAuthorization()
{
    QMetaObject::invokeMethod(this, &PermissionManagerWrapper::cameraAuthGranted, Qt::QueuedConnection);
}
