// The application's own logging categories. Those that the device library logs to as well are in common/.
#pragma once

#include "logcategories.h"

#include <QLoggingCategory>

// "app_": the application object (construction, log file, destruction, licences).
const QLoggingCategory& app_();
// "System.Application": named by the logging switches and presets; nothing logs to it.
const QLoggingCategory& systemApplication();
// "System.DeviceManagement": the firmware update front end's device lists.
const QLoggingCategory& systemDeviceManagement();
// "System.UI": named by the logging switches; nothing logs to it.
const QLoggingCategory& systemUI();
// "dvm_": the device view model and its parts, the live picture's back end among them.
const QLoggingCategory& dvm_();
