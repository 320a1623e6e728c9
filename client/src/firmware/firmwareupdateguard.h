// Whether a firmware update runs, and the system kept awake while one does.
//
// An update runs while one of the firmware update manager's flows runs, or while the device library upgrades a
// device (the device's state is Upgrading: the recovery upgrade, from its start until the device is back). For
// that whole time the guard holds a systemd-logind "block" inhibitor for sleep and shutdown, taken with
// Inhibit("sleep:shutdown", who, why, "block"): logind keeps the system up while the descriptor it hands out is
// open, and the guard closes it when the last update ends. A device cut off halfway through writing its flash
// may not start again.
//
// An update is unfinished until its outcome is known: while a flow of the manager runs, or while a device upgrades
// whose upgrade the device library has not reported failed or ended. A camera that has installed its whole image
// restarts, and its upgrade ends once it is back (the device leaves the upgrading state): the system is still kept
// up, but there is nothing left to stop. A bar's upgrade is of two stages, its paired camera's image and then its own
// audio image: the camera's installed image is not the bar's, whose upgrade ends only when the device leaves the
// upgrading state (or its failure is reported).
//
// Each update that runs is told with how far it has brought its device (firmware::UpdateStage): a bar sent to its
// DFU bootloader waits there if the update stops, and a device that has its whole image applies it by itself, so
// that its update is no longer unfinished (nothing of it is left to stop) while the system is still kept up. The
// devices' names are those the window shows, kept from the device library's details while it gives them (it holds
// them back while a device upgrades).
//
// Without a system bus or without logind: one warning, and the updates go on unguarded.
//
// Lives on the GUI thread, with the manager and the controller.
#pragma once

#include "firmware/updateflow.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class DeviceController;
class DiagnosticUpdaterManager;

class FirmwareUpdateGuard : public QObject
{
    Q_OBJECT
public:
    // `bus` is the system bus (a test's private bus with a fake logind).
    FirmwareUpdateGuard(DiagnosticUpdaterManager* manager, DeviceController* controller, const QDBusConnection& bus,
                        QObject* parent = nullptr);
    ~FirmwareUpdateGuard() override;

    // An update that runs and has not told its outcome.
    struct Update
    {
        firmware::RunningUpdate update;
        // The device as the window names it: its name, else its id; a bar in its bootloader as the device lists
        // name the bootloader, when the update knows no other name.
        QString name;
        // What the device lists show for the bar's bootloader ("Bar in DFU bootloader mode (USB port 1-2.1)"), for a
        // bar in its bootloader whose port is known; "" otherwise.
        QString bootloaderName;
    };

    bool isUpdating() const { return m_updating; }
    // An update runs whose outcome is not known yet and that a stop ends (see above).
    bool isUpdateUnfinished() const;
    // The updates that run and have not told their outcome, the manager's flows first, in the order of their ids.
    QList<Update> updates() const;
    // The ids of their devices, as the device list gives them (a bootloader's own id), in that order; what updates()
    // names them by is not read.
    QStringList deviceIds() const;
    // What a failure of the device library's upgrade of `id` tells below its own words when the upgrade left the bar
    // in its DFU bootloader (firmware::leftInBootloaderLines: that it waits there, and how to update it again from
    // where the user is); empty for any other failure. Asked as the failure is reported: the stage is the one the
    // upgrade had reached when the device left its upgrading state, and the bootloader is on the bus at its port.
    QStringList leftInBootloaderLines(const QString& id) const;
    // Where the bar of `told`, sent to its DFU bootloader and without its bootloader at its port when the update was
    // told (firmware::RunningUpdate::sentToBootloader), is now, read from the bus: waiting in its bootloader
    // (InBootloader) where the bootloader is at the bar's port; on its way there where the bus lists the bootloader
    // at the port, not configured yet (InBootloader, and still sentToBootloader: it has not arrived); away where its
    // port is empty (Stoppable, sentToBootloader and away: it may still arrive); `told` as it is while the bar is
    // still at its port as itself, where the bus cannot be read, and for any other update.
    Update whereItWent(const Update& told) const;
    // Stops every update that runs, each as its stop does: the manager's flows, and the device library's upgrades
    // that a stop still ends (a device that has its whole image is left to apply it).
    void stopAll();

signals:
    void updatingChanged(bool updating);
    // What updates() gives may have changed.
    void updatesChanged();

private:
    void onDeviceState(const QString& id, int state);
    void onUpgradeState(const QString& id, int state);
    // How far the library's upgrade of `id` has come: it only goes on.
    void advance(const QString& id, firmware::UpdateStage reached);
    // Keeps the device's name and primary device id while the device library gives them.
    void rememberDevice(const QString& id);
    // The library's upgrade of `id` at `stage`, its port that of the device's primary part: a bar sent to its
    // bootloader counts as there only while the bus shows the bootloader at that port (else a stop leaves it as
    // it is).
    firmware::RunningUpdate libraryUpdate(const QString& id, firmware::UpdateStage stage) const;
    void reassess();
    void takeInhibitor();
    void releaseInhibitor();

    QPointer<DiagnosticUpdaterManager> m_manager;
    QPointer<DeviceController> m_controller;
    QDBusConnection m_bus;
    QSet<QString> m_upgradingDevices;
    // Of those, the bars: their upgrade goes on after their camera has installed its image.
    QSet<QString> m_upgradingBars;
    // Of those, the devices whose upgrade was reported failed.
    QSet<QString> m_reportedDevices;
    // How far the library's upgrade of a bar has come; not there: Stoppable. It only goes on, whatever the library
    // reports after: a bar that came back as a new device sets its state to None.
    QHash<QString, firmware::UpdateStage> m_stages;
    // The stage each device's last upgrade had reached as the device left its upgrading state (its failure is
    // reported right after).
    QHash<QString, firmware::UpdateStage> m_endedStages;
    // The devices' names and primary device ids ("vvvv:pppp-location"), by id, as last given: a device that goes
    // keeps its entry, and one that comes under its id replaces it.
    struct Known
    {
        QString name;
        QString primaryId;
    };
    QHash<QString, Known> m_known;
    bool m_updating = false;
    bool m_warned = false;
    QDBusUnixFileDescriptor m_inhibitor;
    // Counts inhibitor requests, so that an answer that comes after the updates ended, or after a newer request, is
    // let go at once.
    quint64 m_inhibitRequest = 0;
};
