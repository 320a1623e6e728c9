// A view's hold on the one device it was opened for: the firmware and recovery dialogs, the fencing dialog, the 802.1X
// form, the preset save, the restart question, and each field and save group of the Settings tab. The main window's
// selection may move to another device while such a view is open; the view still reads and writes its own device
// only, through this handle, and nothing while that device is not here.
//
// The handle is a view's window onto a DeviceRecord, the record the window keeps of one device (devicerecord.h): which
// device it is (by its product and serial number, or its port where it reports none), where the list holds it now,
// whether it is here, restarting or gone (`state`, the one property the views use), its details, a bar's settings and
// a camera's fencing object. Every write returns whether it went to the device: false, and nothing sent, unless the
// device is here as itself.
//
// Owned by the QML engine that asked for it (its garbage collector); on the GUI thread.
#pragma once

#include "norvamd/camerafencing.h"
#include "norvamd/common.h"

#include <QObject>
#include <QQmlPropertyMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class DeviceRecord;

class DeviceHandle : public QObject
{
    Q_OBJECT

    // Its id in the device list now (a replug at another port gives it another); the last one while it is gone.
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
    // As the window named it when the view opened.
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString serialNumber READ serialNumber CONSTANT)
    Q_PROPERTY(nmd::DeviceType type READ type CONSTANT)
    // Held in its recovery mode (the recovery dialog's device).
    Q_PROPERTY(bool recovery READ recovery CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    // "" while here; "Kato 280 is restarting."; "Kato 280 is no longer connected."
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
    // Its firmware and what the product rules answer of it ("name", "fwv1", "bin_firmware_only", ...), as last
    // listed as itself.
    Q_PROPERTY(QVariantMap info READ info NOTIFY infoChanged)
    Q_PROPERTY(QStringList caps READ caps NOTIFY infoChanged)
    // A bar's settings as it reported them (flattened keys); read only: writes go through setSettings().
    Q_PROPERTY(QQmlPropertyMap* settings READ settings CONSTANT)
    // A bar settings write waits for the bar's confirmation.
    Q_PROPERTY(bool settingsWritePending READ settingsWritePending NOTIFY settingsWritePendingChanged)
    // The camera's fencing object while it is here; null otherwise (a new one once it is back).
    Q_PROPERTY(CameraFencing* cameraFencing READ cameraFencing NOTIFY cameraFencingChanged)

public:
    enum State { Here, Restarting, Gone };
    Q_ENUM(State)

    explicit DeviceHandle(std::shared_ptr<DeviceRecord> device, QObject* parent = nullptr);
    ~DeviceHandle() override;

    QString deviceId() const;
    QString name() const;
    QString serialNumber() const;
    nmd::DeviceType type() const;
    bool recovery() const;
    State state() const;
    QString stateText() const;
    QVariantMap info() const;
    QStringList caps() const;
    QQmlPropertyMap* settings() const;
    bool settingsWritePending() const;
    CameraFencing* cameraFencing() const;

    // The record the handle shows.
    DeviceRecord* device() const { return m_device.get(); }

    // ---- Writes: each goes to this device only, while it is here; false, and nothing sent, otherwise ------------

    // Several bar settings (flattened keys) in one write. The 802.1X settings (with "network__auth_mode") without
    // "network__auth_password" carry the password the bar reported.
    Q_INVOKABLE bool setSettings(const QVariantMap& values);
    // One bar setting (the control rule of the SSH and Telnet switches applies).
    Q_INVOKABLE bool setSetting(const QString& key, const QVariant& value);
    // One image setting of the camera ("brightness", "white_balance_temperature_auto"): a whole number, a switch 1 or 0.
    Q_INVOKABLE bool setImageSetting(const QString& key, const QVariant& value);
    Q_INVOKABLE bool setImageSettingsToDefault();
    // One of the camera values the main view and the Settings tab set: "ePtzAutoFraming", "ePtzTiling",
    // "microphoneActive", "ucProfile", "ePtzMaxZoom", "ePtzHMirroring", "ePtzRotate180", "lensPosition",
    // "fwAutoUpdate".
    Q_INVOKABLE bool setValue(const QString& name, int value);
    Q_INVOKABLE bool resetFactoryParameters();
    Q_INVOKABLE bool savePreset(int location);
    // Moves the camera's view to its preset `location`.
    Q_INVOKABLE bool recallPreset(int location);
    Q_INVOKABLE bool loadPresetThumbnail(int location);
    // The recovery dialog's upgrade: the file is prepared, then sent.
    Q_INVOKABLE bool startFwUpgrade(const QUrl& fileUrl);
    Q_INVOKABLE bool sendFwUpgrade();
    // Whether the listed device `id` is this device as it is now (here or restarting as that id).
    Q_INVOKABLE bool isListedAs(const QString& id) const;
    // Whether `other` holds the same device (two views opened for one device hold it apart).
    Q_INVOKABLE bool sameDevice(DeviceHandle* other) const { return other && other->m_device == m_device; }
    // Whether a change of the UC profile to `index` restarts the device (false unless it is here).
    Q_INVOKABLE bool ucProfileChangeNeedsRestart(int index) const;

signals:
    void deviceIdChanged();
    void stateChanged();
    void infoChanged();
    void settingsWritePendingChanged();
    void cameraFencingChanged();
    // The camera saved its view as the preset `location`.
    void presetSaved(int location);

private:
    std::shared_ptr<DeviceRecord> m_device;
};
