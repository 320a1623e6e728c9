// The device library's public object. It finds the supported cameras and
// bars as they are plugged in (the registry behind it, DeviceController::Impl)
// and names each device the user sees by its logical-device id: deviceAdded
// announces it, and every later signal carries it first. Its operations are
// called on the thread that made it (the GUI thread), where its signals are
// emitted too.
#pragma once

#include "controller/devicecontrollerenvironment.h"
#include "norvamd/common.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class DeviceController : public QObject
{
    Q_OBJECT
public:
    using Environment = DeviceControllerEnvironment;

    // Starts the device library on the real system: HID and UVC controllers,
    // device discovery with its hot-plug events, the device-identification
    // table (a table that is missing or unusable stops the program) and the
    // sleep and wake notifier. Nothing is scanned until enumerateDevices().
    explicit DeviceController(QObject* parent = nullptr);
    DeviceController(const Environment& environment, QObject* parent = nullptr);
    // Stops discovery first, then drops the devices, then the controllers.
    ~DeviceController() override;

    // The registry behind the controller (registry/devicecontrollerimpl.h):
    // for the device library's own parts and tests.
    class Impl;
    Impl& registry() const;

    // Scans on a thread of the registry's own; the devices found arrive as signals.
    virtual void enumerateDevices();
    // Vendor ids (four lower-case hexadecimal digits) scanned besides the
    // table's; for start-up, before the first scan.
    virtual void appendToVidFilter(const QList<QString>& vids);
    // Drops the logical device's primary device and scans for it again.
    virtual void reconnectDevice(const QString& id);
    // Drops every device of the logical device; the next scan finds every
    // device again.
    virtual void disconnectDevice(const QString& id);

    // The device's details; empty while the system sleeps or a firmware
    // update or device restart is under way, and for an unknown id.
    virtual QVariantMap getVolatileDetails(const QString& id);
    virtual QString getSerialNumber(const QString& id);
    virtual bool resetFactoryParameters(const QString& id);
    // Every logical-device id, in text order.
    virtual QStringList getDeviceList();
    virtual nmd::DeviceType getDeviceType(const QString& id);

signals:
    void deviceAdded(const QString& id);
    void deviceRemoved(const QString& id, const QString& friendlyName);
    void deviceLockChanged(const QString& id, bool locked);
    void deviceStateChanged(const QString& id, nmd::DeviceState state);
    void deviceDetailsChanged(const QString& id);
    void hidSettingsChanged(const QString& id, const QJsonObject& settings);
    void ePtzAutoFramingChanged(const QString& id, const int& value);
    void ePtzTilingChanged(const QString& id, const int& value);
    void ePtzMaxZoomChanged(const QString& id, const int& value);
    void ePtzMirroringChanged(const QString& id, const int& value);
    void ePtzHMirroringChanged(const QString& id, const int& value);
    void ePtzRotate180Changed(const QString& id, const int& value);
    void goToEPtzPositionChanged(const QString& id, const int& value);
    void saveToEPtzPositionChanged(const QString& id, const int& value);
    void microphoneActiveChanged(const QString& id, const int& value);
    void ucProfileChanged(const QString& id, const int& value);
    void fwAutoUpdateChanged(const QString& id, const int& value);
    void maxMaxZoomChanged(const QString& id, const int& value);
    void usbStandardChanged(const QString& id, const int& value);
    void lensOptionsChanged(const QString& id, const int& value);
    void lensPositionChanged(const QString& id, const int& value);
    void peopleCountChanged(const QString& id, const int& value);
    void snapshotReady(const QString& id, const int& index);
    void uvcSettingsChanged(const QString& id, const QJsonObject& settings);
    void fwUpgradeStateChanged(const QString& id, nmd::fw::UpgradeState state);
    // 0 to 100; 255 while the progress is not known.
    void fwUpgradeProgressChanged(const QString& id, uchar progress);
    void errorStringChanged(const QString& id, const QString& error);
    void fwUpgradeErrorOccured(const QString& id);
    void fwUpgradeCompleted(const QString& id);
    void fwUpdateComponentChanged(const QString& id, const QString& component);

private:
    std::unique_ptr<Impl> d;
};
