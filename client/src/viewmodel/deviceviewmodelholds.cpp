// The device view model: holds on the selected device for the views that act on one device (the firmware dialogs,
// the fencing dialog, the 802.1X form, the restart question), and what those views ask of the device they hold.
#include "viewmodel/deviceviewmodel.h"

#include "logging/applogcategories.h"
#include "norvamd/devicecontroller.h"
#include "viewmodel/barsettingsmap.h"
#include "viewmodel/viewmodellog.h"

#include <QDebug>
#include <QQmlEngine>

DeviceHandle* DeviceViewModel::holdSelectedDevice()
{
    if (m_id.isEmpty())
        return nullptr;
    DeviceHandle::Identity identity;
    identity.id = m_id;
    identity.name = m_friendlyName.isEmpty() ? m_id : m_friendlyName;
    identity.serialNumber = m_serialNumber;
    identity.type = m_type;
    identity.recovery = m_isRecovery;
    identity.restarting = m_isLocked;
    auto* device = new DeviceHandle(m_controller, identity);
    QQmlEngine::setObjectOwnership(device, QQmlEngine::JavaScriptOwnership);
    return device;
}

bool DeviceViewModel::startFwUpgradeOf(DeviceHandle* device, const QUrl& fileUrl)
{
    if (!isHere(device)) {
        qCWarning(dvm_) << "The firmware upgrade's device has left; nothing started";
        return false;
    }
    if (isSelected(device->deviceId()))
        startFwUpgrade(fileUrl);
    else if (m_controller)
        m_controller->startFwUpgrade(device->deviceId(), fileUrl.toLocalFile());
    return true;
}

bool DeviceViewModel::sendFwUpgradeOf(DeviceHandle* device)
{
    if (!isHere(device)) {
        qCWarning(dvm_) << "The firmware upgrade's device has left; nothing sent";
        return false;
    }
    if (m_controller)
        m_controller->sendFwUpgrade(device->deviceId());
    return true;
}

bool DeviceViewModel::setHidSettingsValuesOf(DeviceHandle* device, const QVariantMap& values)
{
    // The map, and the 802.1X password kept beside it, are the selected bar's: a form of another bar writes nothing.
    if (!isHere(device) || !isSelected(device->deviceId())) {
        qCWarning(dvm_) << "The settings form's bar has left; nothing written";
        return false;
    }
    m_barSettings->setHidSettingsValues(values);
    return true;
}
