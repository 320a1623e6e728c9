// The firmware update run of the command line: the device's update through the firmware update front end, its
// course printed on the console, its outcome the exit status.
#include "app/mainapplication.h"

#include <QDebug>

void MainApplication::triggerFirmwareUpdate(const QString& deviceId)
{
    if (deviceId.isEmpty()) {
        qCritical() << "Error: Invalid device ID";
        QCoreApplication::exit(1);
        return;
    }
    // Without the firmware update front end nothing can run the update.
    if (!m_updaterManager) {
        qCritical() << "Error: Diagnostic updater manager not available";
        QCoreApplication::exit(1);
        return;
    }
    // The run over the manager is not there yet: the update ends as it did before the manager was built.
    qCritical() << "Error: Diagnostic updater manager not available";
    QCoreApplication::exit(1);
}
