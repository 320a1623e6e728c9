// The window's record of one device: the device the main view shows, or one that a view (a dialog, a form, a field
// being edited) was opened for. Every view that acts on one device reads and writes it through a DeviceHandle on
// this record; the view model's own selection holds one too, so that a dialog and the main view of the same device
// share one settings map, one fencing object and one view of where the device is.
//
// The device is known by what makes it that device, as the endings know it (deviceplace::DeviceTrace): each part's
// product and own serial number, or its port where it reports none. Unplugged and plugged in again, at its port or
// another, it is the same device, listed under whatever id the registry gives it then; another serial number, another
// product or its recovery mode at its port is another device. Where it is listed is read from the USB bus together
// with the registry's list (deviceplace::listedAs) each time the list changes.
//
// While it is listed as itself it is here; while the registry holds it locked (a restart, an update) it is
// restarting; otherwise it is gone. Coming back, its values are read again: a bar's settings, its camera's fencing
// object (a new one), its details.
//
// On the GUI thread: the controller's signals arrive there.
#pragma once

#include "norvamd/camerafencing.h"
#include "norvamd/common.h"
#include "norvamd/devicecontroller.h"
#include "settings/appsettingsmanager.h"
#include "viewmodel/busreading.h"
#include "viewmodel/deviceplace.h"
#include "viewmodel/viewmodeldelays.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class BarSettingsMap;

class DeviceRecord : public QObject
{
    Q_OBJECT

public:
    enum class State { Here, Restarting, Gone };

    // What every record of one window shares.
    struct Environment
    {
        QPointer<DeviceController> controller;
        QPointer<AppSettingsManager> settings;
        QString sysfsRoot = QString::fromLatin1(usb::sysfs::kDefaultRoot);
        ViewModelDelays delays;
        // The bus as the window's work reads it now: one reading for all the records' looks within one piece of
        // that work.
        std::shared_ptr<BusReading> bus = std::make_shared<BusReading>();
    };

    // The device listed as `id` now, as the window knows it: `trace` as last listed (its name the one the user knew),
    // its serial number as the details gave it, and whether the registry holds it locked as it is held.
    DeviceRecord(const Environment& environment, const QString& id, deviceplace::DeviceTrace trace,
               const QString& serialNumber, bool locked, QObject* parent = nullptr);
    ~DeviceRecord() override;

    // Its id in the device list now; the last one while it is gone.
    QString id() const { return m_id; }
    QString name() const { return m_trace.name; }
    QString serialNumber() const { return m_serialNumber; }
    nmd::DeviceType type() const { return m_trace.type; }
    bool recovery() const { return m_recovery; }
    State state() const { return m_state; }
    bool here() const { return m_state == State::Here; }
    // "" while here; "Kato 280 is restarting."; "Kato 280 is no longer connected."
    QString stateText() const;
    // Its details as last listed as itself (held back while it restarts: the last ones stay).
    const QVariantMap& details() const { return m_details; }
    virtual QStringList caps() const;
    // What the views show of its firmware and product (featuresupport::infoOfDetails); without its firmware versions
    // from an upgrade's start through a view until its details are listed again.
    virtual QVariantMap info() const;
    // A bar's settings as it reported them, and its writes (for any device: a camera's stays empty).
    BarSettingsMap* settings() const { return m_settings; }
    // The camera's fencing object while it is here; null otherwise.
    CameraFencing* fencing() const { return m_fencing.data(); }

    // Whether the listed device `id` is this device as it is now.
    bool isListedAs(const QString& id) const { return m_state != State::Gone && id == m_id; }
    // The environment's delays changed.
    void setDelays(const ViewModelDelays& delays);
    // Looks again where the device is (the window's sysfs root changed, say).
    void look();

    // The controller every write goes through, with id(); null when there is none.
    DeviceController* controller() const { return m_environment.controller.data(); }

    // ---- Writes to the device as it is listed now: nothing, and false, unless it is here -----------------------
    // Each one sent is told by `wrote`.

    // Several bar settings (flattened keys) in one write ("settings"); one bar setting ("setting").
    bool writeSettings(const QVariantMap& values);
    bool writeSetting(const QString& key, const QVariant& value);
    // One image setting of the camera, as a whole number; all of them back to the camera's defaults.
    bool writeImageSetting(const QString& key, const QVariant& value);
    bool writeImageSettingsToDefault();
    // One camera value by its view-model name ("microphoneActive", "ePtzMaxZoom", ...); false for a name it does not
    // know.
    bool writeValue(const QString& name, int value);
    bool resetFactoryParameters();
    bool savePreset(int location);
    // Moves the camera's view to its preset `location`.
    bool recallPreset(int location);
    bool loadPresetThumbnail(int location);
    // The recovery dialog's upgrade: the file is prepared, then sent.
    bool startFwUpgrade(const QString& path);
    bool sendFwUpgrade();
    bool ucProfileChangeNeedsRestart(int index) const;

signals:
    // A write went to the device: `what` is the write ("settings", "setting", "imageSetting",
    // "imageSettingsToDefault", "resetFactoryParameters", "savePreset", "recallPreset", "loadPresetThumbnail" (a read,
    // told alike),
    // "startFwUpgrade", "sendFwUpgrade", or a camera
    // value's name), `value` what it carried (a map of the settings' keys and values as the view gave them).
    void wrote(const QString& what, const QVariant& value);
    void stateChanged();
    void idChanged();
    void detailsChanged();
    // info() changed without new details (an upgrade's start let go of its versions).
    void infoChanged();
    void fencingChanged();
    // The camera saved its view as the preset `location`.
    void presetSaved(int location);

protected:
    // The state as a test puts it, with the fencing object it gives (from then on the test's alone); the name and
    // type it gives.
    void apply(State state, CameraFencing* fencing);
    // The id a test lists it as (a replug at another port).
    void listAs(const QString& id)
    {
        if (id == m_id)
            return;
        m_id = id;
        emit idChanged();
    }
    void describe(const QString& name, nmd::DeviceType type, const QString& serialNumber)
    {
        m_trace.name = name;
        m_trace.type = type;
        m_serialNumber = serialNumber;
    }

private:
    // Here as the device list holds it now (a write's check).
    bool hereToWrite();
    // The controller a write goes through: null unless there is one and the device is here to take it.
    DeviceController* writer();
    void connectController();
    // Whether a change of the listed device `id` (added, gone, or its details told again) may change where this
    // device is listed.
    enum class Change { Added, Removed, Details };
    bool mayConcern(const QString& id, Change change) const;
    void setFencing(CameraFencing* fencing);
    void takeDetails();
    void takeDetails(const QVariantMap& details);
    // Whether `details` list the device as `last` did: the same parts, kinds, names and capture node.
    static bool sameListing(const QVariantMap& details, const QVariantMap& last);

    Environment m_environment;
    deviceplace::DeviceTrace m_trace;
    QString m_id;
    QString m_serialNumber;
    bool m_recovery = false;
    bool m_locked = false;
    bool m_lookedOnce = false;
    State m_state = State::Gone;
    QVariantMap m_details;
    // An upgrade started through a view: the versions info() tells are the old firmware's.
    bool m_versionsDropped = false;
    BarSettingsMap* m_settings = nullptr;
    QPointer<CameraFencing> m_fencing;
    // Whether the last fencing object announced was one (the guard above turns null by itself as it goes).
    bool m_fencingAnnounced = false;
    // The state is a test's (apply()): the list is not looked at for it.
    bool m_stateGiven = false;
};

// The write of one image setting ("brightness", "white_balance_temperature_auto") as the camera takes it: a whole
// number, a switch 1 or 0, a slider's value rounded.
QJsonObject imageSettingWrite(const QString& key, const QVariant& value);

// Calls `gone` (on `context`'s thread) once `object` is destroyed. The device library blocks the signals of the
// objects it hands out and cuts their connections before it destroys them, so their own `destroyed` reaches nobody:
// a child of theirs tells instead.
void whenDestroyed(QObject* object, QObject* context, std::function<void()> gone);
