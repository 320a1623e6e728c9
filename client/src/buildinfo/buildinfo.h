// What the program tells about its build and the Qt it runs on.
#pragma once

#include <QString>

// "Version " followed by the application version, the branch, the build number and the commit suffixes
// ("Version v0.1.0-main-b42-g1a2b3c4-0").
QString fullVersionString();

// Whether the program may run on the Qt library `runtime` (qVersion()) when it was built against `built`
// (QT_VERSION_STR): the same major version, and not older than the build's.
bool isQtRuntimeAccepted(const QString& runtime, const QString& built);
