// A view's hold on the one device it was opened for: the firmware dialogs, the fencing dialog, the 802.1X form. The
// main window's selection may move to another device while such a view is open (its device left the bus, or came back
// as another product); the view still reads and writes its own device only, through this handle, or nothing.
//
// The handle keeps the device's identity as the user knew it when the view opened (its id, its name, its serial
// number, whether it was in its recovery mode) and follows the device controller's signals for that id: the device is
// here while the registry lists that id with the same serial number and mode, restarting while the registry holds it
// locked, gone otherwise. A device that comes back as itself is here again; another product or another serial number
// at the same place is not.
//
// The camera's fencing object is handed out guarded: it is null whenever the device library has dropped it (the
// camera left, or restarts) and comes back with the device, a new object then.
//
// On the GUI thread: the controller's signals arrive there.
#pragma once

#include "norvamd/camerafencing.h"
#include "norvamd/common.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class DeviceController;

// Calls `gone` (on `context`'s thread) once `object` is destroyed. The device library blocks the signals of the
// objects it hands out and cuts their connections before it destroys them, so their own `destroyed` reaches nobody:
// a child of theirs tells instead.
void whenDestroyed(QObject* object, QObject* context, std::function<void()> gone);

class DeviceHandle : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(nmd::DeviceType type READ type CONSTANT)
    Q_PROPERTY(bool present READ present NOTIFY presenceChanged)
    Q_PROPERTY(bool restarting READ restarting NOTIFY presenceChanged)
    // "Kato 280 is no longer connected." while the device is neither here nor restarting; "" otherwise.
    Q_PROPERTY(QString goneText READ goneText NOTIFY presenceChanged)
    Q_PROPERTY(CameraFencing* cameraFencing READ cameraFencing NOTIFY cameraFencingChanged)

public:
    struct Identity
    {
        QString id;           // the logical device's id; "" for none
        QString name;         // as the window named it when the view opened
        QString serialNumber; // "" when not known
        nmd::DeviceType type = nmd::DeviceType::Unknown;
        bool recovery = false;
        bool restarting = false; // the registry holds it locked for a restart or an update as the view opens
    };

    DeviceHandle(DeviceController* controller, const Identity& identity, QObject* parent = nullptr);

    QString deviceId() const { return m_identity.id; }
    QString name() const { return m_identity.name; }
    nmd::DeviceType type() const { return m_identity.type; }
    bool present() const { return m_present; }
    bool restarting() const { return m_restarting; }
    QString goneText() const;
    CameraFencing* cameraFencing() const { return m_fencing.data(); }

signals:
    void presenceChanged();
    void cameraFencingChanged();

protected:
    // The device as the registry lists it now: here or not, restarting or not, its fencing object (null for none).
    void apply(bool present, bool restarting, CameraFencing* fencing);

private:
    // Reads the registry's listing of the id again (`restarting`: the registry holds it locked): here, restarting or
    // gone, and the fencing object.
    void refresh(bool restarting);
    void setFencing(CameraFencing* fencing);

    QPointer<DeviceController> m_controller;
    Identity m_identity;
    bool m_present = false;
    bool m_restarting = false;
    QPointer<CameraFencing> m_fencing;
    // Whether the last fencing object announced was one (the guard above turns null by itself as it goes).
    bool m_fencingAnnounced = false;
};
