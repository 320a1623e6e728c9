// The device pickers of the firmware tab: the audio devices, the cameras and the bars present, each listed from the
// registry on request, with the id behind each entry kept until the same picker lists again. The audio picker also
// lists the bars waiting in their DFU bootloader, which the registry does not hold. The pickers start nothing and
// emit nothing.
#pragma once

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
    QStringList audioDevices();
    QStringList cameraDevices();
    QStringList barDevices();
    // The id behind an entry of the list that picker returned last; "" for the first entry and for any index out
    // of range.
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

    QPointer<DeviceController> deviceController_;
    DiagnosticFirmwareUpdater* audioUpdater_;
    QStringList audioDeviceIds_;
    QStringList cameraDeviceIds_;
    QStringList barDeviceIds_;
};
