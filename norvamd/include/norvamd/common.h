// Public types of the device library: shared enumerations and the device id.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace nmd {
Q_NAMESPACE

enum class DeviceType { Unknown = 0, Camera = 1, Bar = 2 };
Q_ENUM_NS(DeviceType)

enum class DeviceState { Idle = 0, Busy = 1, Upgrading = 2, FactoryResetting = 3 };
Q_ENUM_NS(DeviceState)

namespace fw {
Q_NAMESPACE

enum class UpgradeState {
    None = 0,
    Pending = 1,
    VerifyingArchive = 2,
    StartingDFUMode = 3,
    Uploading = 4,
    Installing = 5,
    Blackboxed = 6,
    Done = 7,
};
Q_ENUM_NS(UpgradeState)
} // namespace fw
} // namespace nmd

namespace usb {
Q_NAMESPACE

enum class InterfaceType { Unsupported = 0, HID = 1, UVC = 2, UAC = 3 };
Q_ENUM_NS(InterfaceType)

enum class DeviceCaps { Vendor = 0, EPTZ = 1, Video = 2, FwUpdate = 3 };
Q_ENUM_NS(DeviceCaps)

namespace hid {
// Role of one vendor HID collection within a composite device.
enum UsageType : qint32 { Command = 0, Auxiliary = 1, FirmwareData = 2, Settings = 3 };
} // namespace hid
} // namespace usb

Q_DECLARE_METATYPE(usb::hid::UsageType)

// A device id "vid:pid-location" taken apart. The fields keep the text as it
// stood; a string without ':' is reported and leaves every field empty.
class DeviceId
{
public:
    explicit DeviceId(const QString& id);

    QString vidPid() const;
    // vidPid() when the vendor and the product are four hexadecimal digits
    // each (either letter case, kept as written); empty otherwise.
    QString checkedVidPid() const;
    QString toString() const;

    QString vid;
    QString pid;
    QString location;
};
