// What the device view model shows of the record the window shows (DeviceSelection::shown): its identity, details and
// capabilities, and a bar's settings, read from the record as they are asked for; it keeps no copy of them. With
// nothing shown: no details, an unknown type and an empty settings map that nothing writes to.
//
// Part of the view model; on the GUI thread.
#pragma once

#include "norvamd/common.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class AppSettingsManager;
class BarSettingsMap;
class DeviceRecord;
class DeviceSelection;
class QObject;
struct ViewModelDelays;

class ShownDevice
{
public:
    // `selection` outlives this; the empty settings map is a child of `owner`.
    ShownDevice(const DeviceSelection* selection, AppSettingsManager* settings, QObject* owner);

    // The record shown; null for none.
    const std::shared_ptr<DeviceRecord>& record() const;
    // Its details as the record took them; none while nothing is shown.
    QVariantMap details() const;
    // One value of them.
    QVariant detail(const char* key) const;

    QString usbDeviceId() const { return detail("id").toString(); }
    // The id of its other member, for a device of two members; "" otherwise.
    QString attachedId() const { return detail("attached_id").toString(); }
    nmd::DeviceType type() const;
    QString friendlyName() const { return detail("name").toString(); }
    QString serialNumber() const { return detail("serial_number").toString(); }
    // None while the device restarts: the controls that need one wait for it.
    QStringList caps() const;
    bool hasHid() const;
    QVariantMap info() const;
    bool isRecovery() const { return detail("is_recovery").toBool(); }
    bool isPairing() const { return detail("is_pairing").toBool(); }
    bool isIncomplete() const { return detail("is_incomplete").toBool(); }
    QString uvcPath() const { return detail("uvc_path").toString(); }
    // featuresupport::modelSupportsFeature for the shown device; false for none.
    bool supportsFeature(const char* feature) const;

    // The shown bar's settings; the empty map while nothing is shown.
    BarSettingsMap* settings() const;
    void setDelays(const ViewModelDelays& delays);

private:
    const DeviceSelection* m_selection;
    BarSettingsMap* m_noSettings;
};
