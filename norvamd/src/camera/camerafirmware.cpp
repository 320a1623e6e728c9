// The camera's firmware identity: its version (with the legacy query as a
// fallback), the minor version of the products that have one, and the machine
// type, together as the camera's firmware information.
#include "camera/cameradevice.h"

#include "norvamd/camerafencing.h"

#include <QDebug>
#include <QStringList>

using namespace camcmd;

namespace {

// Lower case, because supportsMinorFwVersion lowers the id's product part before this
// case-sensitive lookup.
const QStringList kMinorVersionProducts = {QStringLiteral("4079"), QStringLiteral("407a"), QStringLiteral("407b"),
                                           QStringLiteral("407c")};

} // namespace

// A request that could not be written and one that got no answer both give an empty string, so
// callers test only isEmpty().
QString CameraDevice::readToString(const std::vector<uint8_t>& command, const std::vector<uint8_t>& ack)
{
    const std::optional<QByteArray> payload = exchange(command, ack, m_timing.firmwareAckTimeoutMs);
    return payload ? payloadText(*payload) : QString();
}

QString CameraDevice::getFirmwareVersion()
{
    QString version;
    if (!isRecovery())
        version = readToString(INFO_FWVERSION, INFO_FWVERSION_ACK);
    // Reached in recovery, where the first query is not sent, and also when that query brought no
    // text; a silent camera thus costs both waits.
    if (version.isEmpty())
        version = readToString(INFO_FWVERSION_LEGACY, INFO_FWVERSION_LEGACY_ACK);
    return version;
}

bool CameraDevice::supportsMinorFwVersion() const
{
    const QString deviceId = id();
    if (deviceId.isEmpty()) {
        qCDebug(cameraLifecycle) << "Device ID is empty";
        return false;
    }
    const QStringList parts = deviceId.split(QLatin1Char(':'));
    // The id must be exactly two parts around one colon, and only the first four characters of the
    // second count: "1234:407A0100" is lowered and cut to "407a", which is in the list.
    if (parts.size() != 2) {
        qCDebug(cameraLifecycle) << "Invalid device ID format:" << deviceId;
        return false;
    }
    const QString pidPart = parts.at(1).toLower();
    const QString pid = pidPart.left(4);
    const bool supported = kMinorVersionProducts.contains(pid);
    qCDebug(cameraLifecycle) << "Device" << deviceId << "PID extracted:" << pid << "from:" << pidPart
                             << "- supported:" << supported;
    return supported;
}

QString CameraDevice::getMinorFirmwareVersion()
{
    // Other products are not sent the query, which spares them the wait for an answer.
    if (!supportsMinorFwVersion()) {
        qCDebug(cameraLifecycle) << "Device does not support minor firmware version command (skipping)";
        return {};
    }
    qCDebug(cameraLifecycle) << "Attempting to get minor firmware version...";
    const QString minor = readToString(GET_NORVA_MINOR_FW_VERSION, GET_NORVA_MINOR_FW_VERSION_ACK);
    if (!minor.isEmpty())
        qCDebug(cameraLifecycle) << "Minor firmware version retrieved:" << minor;
    else
        qCDebug(cameraLifecycle)
            << "Minor firmware version command returned empty string (camera may not support extended version)";
    return minor;
}

// Blocks for up to four queries, each under its own hold of the command lock. machine_type and
// fw_version are present even when their reads failed, as empty strings; fw_version_minor is there
// only when it was read.
QVariantMap CameraDevice::get_fwInfo_()
{
    qCDebug(campoll) << "Getting firmware info for device" << id();
    const QString version = getFirmwareVersion();
    const QString minor = getMinorFirmwareVersion();
    const QString machineType = readToString(INFO_MACHINE_TYPE, INFO_MACHINE_TYPE_ACK);
    QVariantMap info{{QStringLiteral("machine_type"), machineType}, {QStringLiteral("fw_version"), version}};
    if (!minor.isEmpty()) {
        info.insert(QStringLiteral("fw_version_minor"), minor);
        qCDebug(cameraLifecycle) << "Added fw_version_minor to device info:" << minor;
    }
    // This read may follow a firmware change, so the fencing must not go on using a version it
    // cached earlier.
    invalidateCameraFencingCache();
    return info;
}

void CameraDevice::invalidateCameraFencingCache()
{
    // The pointer starts out null, and then there is no cache to drop.
    if (m_cameraFencing)
        m_cameraFencing->invalidateFirmwareCache();
}
