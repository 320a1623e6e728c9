// The logging category of the system-wide USB enumeration, "USB.Enumeration".
// The diagnostics service, the debug service and the tree model log to the
// categories the application defines (common/logcategories.h).
#pragma once

#include <QLoggingCategory>

const QLoggingCategory& usbEnum();
