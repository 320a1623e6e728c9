/*
 * Composes the version text and compares two Qt version strings.
 */
#include "buildinfo/buildinfo.h"

#include "buildinfo/version.h"

#include <QCoreApplication>
#include <QVersionNumber>

QString fullVersionString()
{
    return QStringLiteral("Version %1%2%3%4")
        .arg(QCoreApplication::applicationVersion(), BRANCH_NAME_STRING, BUILD_NUM_STRING, COMMIT_INFO_STRING);
}

bool isQtRuntimeAccepted(const QString& runtime, const QString& built)
{
    qsizetype runtimeEnd = 0;
    qsizetype builtEnd = 0;
    const QVersionNumber runtimeVersion = QVersionNumber::fromString(runtime, &runtimeEnd);
    const QVersionNumber builtVersion = QVersionNumber::fromString(built, &builtEnd);
    // Parsing stops at the first character that fits no version: "6.5.0-beta" ends at 5 of 10
    // characters and is refused.
    if (runtimeVersion.isNull() || builtVersion.isNull() || runtimeEnd != runtime.size() || builtEnd != built.size())
        return false;
    // Built against 6.4.2, 6.5.0 passes; 6.4.1 and 7.0.0 do not.
    return runtimeVersion.majorVersion() == builtVersion.majorVersion() && runtimeVersion >= builtVersion;
}
