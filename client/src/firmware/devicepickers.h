// The device pickers of the firmware tab: the audio devices, the cameras and the bars present, each listed from the
// registry on request, with the device behind each entry kept until the same picker lists again. The audio picker also
// lists the bars waiting in their DFU bootloader, which the registry does not hold. The pickers start nothing and
// emit nothing.
//
// An entry means the device it was listed for, never whatever the registry lists under its id later: a device's id is
// its USB port, which another device plugged in there takes while the list stays shown. Its lookup finds the device
// again as the views find theirs (deviceplace::listedAs, over the trace taken as it was listed): the id it is listed
// under now, at its port or another; "" once it is gone, or can no longer be told apart from another device.
#pragma once

#include "viewmodel/deviceplace.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class DeviceController;
class DiagnosticFirmwareUpdater;

class DevicePickers
{
public:
    // `audioUpdater` finds the bars in their DFU bootloader.
    DevicePickers(DeviceController* controller, DiagnosticFirmwareUpdater* audioUpdater);

    // What to show: "Select device..." first, then an entry a device; a single line saying so when there is none.
    // Entries that would read alike (two bars of one product, by their names) name their device ids.
    QStringList audioDevices();
    QStringList cameraDevices();
    QStringList barDevices();
    // The id under which the device of an entry of the list that picker returned last is listed now (see above);
    // "" for the first entry, for any index out of range and for a device no longer there as it was listed.
    QString audioDeviceId(int index) const;
    QString cameraDeviceId(int index) const;
    QString barDeviceId(int index) const;

    // What the pickers and the device listing show for a bar waiting in its DFU bootloader at USB port `port`.
    static QString bootloaderName(const QString& port);
    // The USB port ("1-2.1") of the device at a location id ("01210000": bus 1, then a port per hexadecimal digit
    // down to the first 0); "" for a location that does not say (a hashed one, or none).
    static QString portOfLocation(const QString& location);

private:
    // What sets one picker apart from the others: its test, its display text and its log words.
    struct Kind;
    // Lists the devices of `kind` into `ids` and returns what to show for them.
    QStringList pick(const Kind& kind, QStringList& ids) const;
    // The devices of `ids` as the bus and the registry hold them now, entry by entry.
    QList<deviceplace::DeviceTrace> traces(const QStringList& ids) const;
    // The id the device of entry `index` is listed under now.
    QString listedNow(const QStringList& ids, const QList<deviceplace::DeviceTrace>& traces, int index) const;

    QPointer<DeviceController> deviceController_;
    DiagnosticFirmwareUpdater* audioUpdater_;
    QStringList audioDeviceIds_;
    QStringList cameraDeviceIds_;
    QStringList barDeviceIds_;
    // The device of each listed id, as it was listed.
    QList<deviceplace::DeviceTrace> audioTraces_;
    QList<deviceplace::DeviceTrace> cameraTraces_;
    QList<deviceplace::DeviceTrace> barTraces_;
};
