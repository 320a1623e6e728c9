// The words of the device library's own upgrade of a device (the upgrade dialog that a device in recovery opens):
// what its failure tells below the library's words, and what a start refused while the upgrade runs tells.
//
// A failure says where the device is now and its way back (deviceplace::locateDevice, read from the bus as the
// failure is told; firmware::placeLines), never how far the upgrade had come: a device back as itself, a camera back
// in its recovery mode (its recovery dialog), a bar in its DFU bootloader (the bootloader's update), a bar without
// its camera part (a replug), a device gone (plugged in again).
//
// The device is known by what it was as its upgrade was prepared (its file accepted, the state Pending), while the
// registry still gave its details. Lives on the GUI thread, with the controller and the manager.
#pragma once

#include "viewmodel/deviceplace.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>


class DeviceController;
class DiagnosticUpdaterManager;

class RecoveryUpgradeWords : public QObject
{
    Q_OBJECT
public:
    // `manager` gives the bars in their bootloader and where the user is (its ending place); may be null.
    RecoveryUpgradeWords(DeviceController* controller, DiagnosticUpdaterManager* manager, QObject* parent = nullptr);

    // The lines a failed upgrade of `id` tells below the library's words; empty for a device never prepared here.
    QStringList failureLines(const QString& id) const;
    // What a start of an upgrade of `id`, refused while its upgrade runs, tells.
    QString refusal(const QString& id) const;

private:
    void trace(const QString& id);
    // The sysfs tree the USB bus is read from: the manager's.
    QString sysfsRoot() const;

    QPointer<DeviceController> m_controller;
    QPointer<DiagnosticUpdaterManager> m_manager;
    QHash<QString, deviceplace::DeviceTrace> m_traces;
};
