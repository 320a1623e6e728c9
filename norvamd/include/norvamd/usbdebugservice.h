// The USB diagnostics as the client sees them: the device tree, one device's
// details and a refresh, forwarded to the diagnostics service it owns, and the
// one bridge to the device library, the location of the device paired with a
// given one (the other half of a video bar).
#pragma once

#include "norvamd/usbdiagnosticsservice.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

// Where the paired lookup finds the device library's logical devices: the ids
// of those registered now, and the details map of one ("id" of its first
// member and, for a device of two members, "attached_id", both
// "vvvv:pppp-<location>"). The device controller answers both; an empty lookup
// stands for a missing controller.
struct LogicalDeviceLookup
{
    std::function<QStringList()> deviceList;
    std::function<QVariantMap(const QString& id)> details;

    bool isValid() const { return deviceList && details; }
};

class USBDebugService : public QObject
{
    Q_OBJECT

public:
    // `enumeration` defaults to the process-wide enumeration service (/sys).
    explicit USBDebugService(LogicalDeviceLookup devices, QObject* parent = nullptr,
                             USBEnumerationService* enumeration = nullptr);
    ~USBDebugService() override;

    Q_INVOKABLE QVariantList getUSBDeviceTree();
    Q_INVOKABLE QVariantMap getDeviceDetails(const QString& deviceId);
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE QVariantMap getRawEnumerationData(const QString& deviceId);
    // The location ("0x" and eight lower-case hexadecimal digits) of the other
    // member of the logical device that has a member at `locationId` ("0x" or
    // "0X" and hexadecimal digits, or the digits alone; compared as a number).
    // Empty when the argument is no location, when no logical device has a
    // member there, or when that device has no other member.
    Q_INVOKABLE QString getPairedDeviceLocationId(const QString& locationId);

signals:
    void deviceTreeChanged();
    // Declared for listeners; nothing emits it.
    void deviceStateChanged(const QString& deviceId, const QString& state);

private:
    LogicalDeviceLookup m_devices;
    std::unique_ptr<USBDiagnosticsService> m_diagnostics;
};
