// The private part of DeviceController: the registry behind it, the wiring
// that forwards the signals of the registry's devices as the controller's,
// each with its logical-device id, and the controller's device operations
// (controller/devicecontrolleroperations.cpp).
//
// It lives on the controller's thread, the registry's; the wiring's queued
// connections are delivered there.
#pragma once

#include "camera/cameravalues.h"
#include "norvamd/devicecontroller.h"
#include "registry/deviceregistry.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

class DeviceController::Impl : public QObject, public DeviceRegistry::Owner
{
public:
    // Starts the device library (see DeviceController) and forwards the
    // registry's announcements as the controller's.
    Impl(DeviceController& owner, const Environment& environment);

    // ---- The facade's operations (controller/devicecontrolleroperations.cpp) ----
    //
    // Each finds the logical device, refuses an unknown or locked one
    // silently, picks the member it needs and queues that member's work or
    // asks it at once; a missing or recovering member gets the debug line
    // "feature not supported". On the registry's thread they read the maps as
    // they stand; on another thread they hold devicesMutex for the whole call.
    void getHidSettings(const QString& id);
    void setHidSettings(const QString& id, const QJsonObject& settings);
    void getUvcSettings(const QString& id);
    void setUvcSettings(const QString& id, const QJsonObject& settings);
    void setUvcImageSettingsToDefault(const QString& id);
    // A camera value's read or write on the logical device's camera; the
    // value's row names the operation in the debug line.
    void readCameraValue(const QString& id, CameraValue value);
    void writeCameraValue(const QString& id, CameraValue value, qint32 requested);
    void getUcProfile(const QString& id);
    void setUcProfile(const QString& id, qint32 value);
    void getFwAutoUpdate(const QString& id);
    void setFwAutoUpdate(const QString& id, qint32 value);
    bool ucProfileChangeNeedsRestart(const QString& id, int profile);
    bool ucProfileCanToggleAutoUpdate(const QString& id, int profile);
    bool supportsPeopleCount(const QString& id);
    bool loadThumbnailFromCache(const QString& id, qint32 index);
    QImage getThumbnail(const QString& id, qint32 index);
    void startFwUpgrade(const QString& id, const QString& path);
    void sendFwUpgrade(const QString& id);
    // The logical device `id` upgrades: a start or send of another upgrade is refused.
    bool upgrading(const QString& id);
    void cancelFwUpgrade(const QString& id);
    void failFwUpgrade(const QString& id, const QString& error);
    CameraFencing* getCameraFencing(const QString& id);
    CameraDevice* getCameraDevice(const QString& id);
    BarDevice* getBarDevice(const QString& id);
    QString getSerialNumber(const QString& id);
    bool resetFactoryParameters(const QString& id);
    QStringList getDeviceList() const;

    LogicalDevice* findLogicalDevice(const QString& id) { return registry.findLogicalDevice(id); }

    DeviceController& owner;
    DeviceRegistry registry;
    // The registry's lock and logical devices, as the operations read them.
    QMutex& devicesMutex;
    const std::map<QString, LogicalDevice>& logicalDevices;

private:
    // The wiring, as the registry asks for it.
    void connectLogicalDevice(const QString& id, LogicalDevice* device) override;
    QList<QMetaObject::Connection> connectDevice(const QString& id, CompositeDevice* device) override;
    template <typename Sender, typename SignalArg, typename FacadeArg>
    QMetaObject::Connection forward(Sender* sender, void (Sender::*signal)(SignalArg),
                                    void (DeviceController::*facadeSignal)(const QString&, FacadeArg),
                                    const QString& id);

    // The member of kind Device that an operation uses (CompositeDevice: the
    // first member of any kind), or null: for an unknown or locked logical
    // device without a word, for none of that kind or a recovering one (when
    // `recovery` says so) after the debug line headed by `signature`.
    enum class RecoveryTest { Applies, None };
    template <typename Device>
    Device* memberFor(const QString& id, const char* signature, RecoveryTest recovery = RecoveryTest::Applies);
};
