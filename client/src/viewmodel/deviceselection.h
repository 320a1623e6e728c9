// The device view model's selection: which device the user selected (its id in the device list), whether the
// registry holds it locked, and the devices the window holds (DeviceRecord): the one it shows, and those its views
// were opened for, each reached through a DeviceHandle. It also notes the serial numbers each listed device reported,
// so that two devices that share one are told apart by their ports (deviceplace).
//
// Part of the view model; on the GUI thread.
#pragma once

#include "viewmodel/devicerecord.h"
#include "viewmodel/viewmodeldelays.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class DeviceController;
class DeviceHandle;

class DeviceSelection : public QObject
{
    Q_OBJECT

public:
    DeviceSelection(DeviceController* controller, AppSettingsManager* settings, QObject* parent = nullptr);
    ~DeviceSelection() override;

    // The selected device's id in the device list; "" for none.
    QString id() const { return m_id; }
    bool isSelected(const QString& id) const { return id == m_id; }
    // Another id forgets the lock of the one before. Announced by the model.
    void setId(const QString& id);

    // The registry holds the selected device locked (a restart or an update's); what a new record starts from.
    bool locked() const { return m_isLocked; }
    void setLocked(bool locked) { m_isLocked = locked; }

    // The selected device's name as itself, the subject of a restart's words: a recovery listing that came in at its
    // port just before the restart is another record, which the user did not know it by.
    QString nameAsItself() const { return m_nameAsItself; }
    void setNameAsItself(const QString& name) { m_nameAsItself = name; }

    const DeviceRecord::Environment& environment() const { return m_environment; }
    void setDelays(const ViewModelDelays& delays);
    // Where the bus is read; each record looks again.
    void setSysfsRoot(const QString& root);

    // The record the window shows; null for none.
    const std::shared_ptr<DeviceRecord>& shown() const { return m_shown; }
    // The window's own hold on the shown record (null for none).
    DeviceHandle* handle() const { return m_handle; }

    // Holds `device` as the one the window shows (null for none). `announce`: the shown details' properties are to be
    // announced (a selection's reset leaves that to the selection).
    void showRecord(std::shared_ptr<DeviceRecord> device, bool announce = true);
    // The one place that decides which record the window shows: the device listed as the selected id now. The record
    // shown stays while it is listed as the id (here or restarting); one that finds its device listed as another id,
    // or another device listed as the id, gives way to the record of the device listed as the id.
    void showListed();
    // A hold on the selected device for a view that acts on it, owned by the caller's engine; null when nothing is
    // selected.
    DeviceHandle* hold();

    // Notes the serial numbers of the devices the list adds (and forgets those of the ones it removes).
    void followList();

signals:
    // The record shown is now `record` (null for none); its handle is not made yet. What follows the shown record
    // connects to it here.
    void recordShown(DeviceRecord* record);
    // The shown record and the window's handle on it changed (showRecord's `announce` with it).
    void shownChanged(bool announce);
    // Another device is listed as the selected id now (its recovery mode at its port): its details are to be read.
    void otherDeviceShown();
    // The window holds a new record (shown, or for a view's hold).
    void recordAdded(const std::shared_ptr<DeviceRecord>& record);

private:
    // The record of the device listed as `id` now: the one a view holds already, or a new one. Null for "".
    std::shared_ptr<DeviceRecord> recordOfListed(const QString& id);
    // A hold on `device` for a view: once it goes, records nothing holds any more go too (dropUnheldRecordsSoon).
    DeviceHandle* makeHandle(std::shared_ptr<DeviceRecord> device, QObject* parent);
    // Records that only m_records holds go, from the event loop: each record follows every change of the device
    // list, and one left behind for each device that went (a hub's devices unplugged at once, the selection passing
    // over each as it goes) would read the bus for each device plugged again.
    void dropUnheldRecordsSoon();
    void dropUnheldRecords();
    void noteSerialsOf(const QString& id);

    DeviceRecord::Environment m_environment;
    QString m_id;
    bool m_isLocked = false;
    QString m_nameAsItself;
    // A record stays while a hold uses it; one no longer held goes once its last hold has gone, or at the next
    // selection or hold.
    QList<std::shared_ptr<DeviceRecord>> m_records;
    bool m_dropDue = false;
    std::shared_ptr<DeviceRecord> m_shown;
    DeviceHandle* m_handle = nullptr;
    QList<QMetaObject::Connection> m_shownConnections;
    bool m_decidingShown = false;
    // The serial numbers each listed device reported as it was added, one "<product id>:<serial number>" a part.
    QHash<QString, QStringList> m_listedSerials;
};
