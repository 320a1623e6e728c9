// The logging categories of the camera code. Every level from debug upwards is
// enabled until the application's logging rules say otherwise.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(cam_)
Q_DECLARE_LOGGING_CATEGORY(campoll)
Q_DECLARE_LOGGING_CATEGORY(fw_)
Q_DECLARE_LOGGING_CATEGORY(cameraLifecycle)
Q_DECLARE_LOGGING_CATEGORY(cameraFirmware)
Q_DECLARE_LOGGING_CATEGORY(cameraVideo)
Q_DECLARE_LOGGING_CATEGORY(cameraSettings)
Q_DECLARE_LOGGING_CATEGORY(cameraEPtz)
Q_DECLARE_LOGGING_CATEGORY(cameraTiling)
Q_DECLARE_LOGGING_CATEGORY(cameraAutoframing)
Q_DECLARE_LOGGING_CATEGORY(cameraThumbnails)
Q_DECLARE_LOGGING_CATEGORY(cameraFencing)
Q_DECLARE_LOGGING_CATEGORY(cameraPeopleCount)
Q_DECLARE_LOGGING_CATEGORY(cameraPolling)
// The thumbnail reader and the thumbnail service.
Q_DECLARE_LOGGING_CATEGORY(thumb)
