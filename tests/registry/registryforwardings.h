// The signals of a registry's devices that the controller forwards with the logical device's id, as a table for
// tst_registry's forwarding test.
#pragma once

#include "bar/bardevice.h"
#include "camera/cameradevice.h"
#include "device/logicaldevice.h"

#include <QJsonObject>
#include <QVariant>

#include <functional>

namespace registryforwardings {

// A bar with its camera, and a recovery camera, whose signals the controller forwards.
struct ForwardingDevices
{
    // The entries of the table emit without it: a device signal carries the bare value, and the id
    // in front is put there on the way through the controller.
    QString key;
    // Source of the upgrade, error, state, details and lock signals. The pointers start null and
    // the entries use them unchecked, so the device an entry emits from must be set before that
    // entry runs. None of them is owned here; the devices must outlive the calls.
    LogicalDevice* logical = nullptr;
    // Emits two of the entries, the UC profile and the bar's settings; both are signals of the bar
    // itself and not of the logical device.
    BarDevice* bar = nullptr;
    // Emits the image, ePTZ, lens, microphone, people count, snapshot, USB and auto-update
    // signals. An entry moved to another of these pointers would test a different connection, even
    // with the same controller signal.
    CameraDevice* camera = nullptr;
    CameraDevice* recovery = nullptr;
};

// One forwarding: a device signal and the controller signal it becomes, with
// the logical device's id in front of the value.
struct Forwarding
{
    // Tells the entries apart where the controller signal can't: "upgrade progress" and "upgrade
    // progress unknown" both end in fwUpgradeProgressChanged. A plain pointer is enough, as each
    // name is a string literal and lives as long as the program.
    const char* name;
    // Text made by SIGNAL(), which Qt looks up by signature at run time. A misspelt signal or
    // argument type here still compiles and is noticed only when the signal is looked up, so a
    // change to a controller signal must be repeated here by hand.
    const char* controllerSignal;
    // Calls the signal function directly, so a value can be sent without bringing a device into
    // the matching state. The lambdas capture nothing and get the devices with the call, which
    // lets the table exist before any device does.
    std::function<void(const ForwardingDevices&)> emitSignal;
    // Has the type of the controller's argument, which is why the progress is wrapped as
    // uchar(42): a bare 42 would make an int variant. The device's -1 for unknown progress is
    // expected as 255, its value modulo 256. QVariant(0), as for the microphone, is a valid value
    // and not the same as the empty QVariant().
    QVariant value; // invalid: the controller signal carries the id alone
};

// The inline array is one object for all sources that include this header, and its length follows
// from the entries, so a new forwarding needs only a new row. Its variants and functions are built
// during static initialization; other static objects shouldn't read it while they are being built.
inline const Forwarding kForwardings[] = {
    {"upgrade state", SIGNAL(fwUpgradeStateChanged(QString, nmd::fw::UpgradeState)),
     [](const ForwardingDevices& d) { emit d.logical->fwUpgradeStateChanged(nmd::fw::UpgradeState::Uploading); },
     QVariant::fromValue(nmd::fw::UpgradeState::Uploading)},
    {"upgrade progress", SIGNAL(fwUpgradeProgressChanged(QString, uchar)),
     [](const ForwardingDevices& d) { emit d.logical->fwUpgradeProgressChanged(42); }, QVariant::fromValue(uchar(42))},
    {"upgrade progress unknown", SIGNAL(fwUpgradeProgressChanged(QString, uchar)),
     [](const ForwardingDevices& d) { emit d.logical->fwUpgradeProgressChanged(-1); }, QVariant::fromValue(uchar(255))},
    {"error text", SIGNAL(errorStringChanged(QString, QString)),
     [](const ForwardingDevices& d) { emit d.logical->errorStringChanged(QStringLiteral("upload failed")); },
     QVariant(QStringLiteral("upload failed"))},
    {"device state", SIGNAL(deviceStateChanged(QString, nmd::DeviceState)),
     [](const ForwardingDevices& d) { emit d.logical->deviceStateChanged(nmd::DeviceState::Busy); },
     QVariant::fromValue(nmd::DeviceState::Busy)},
    {"upgrade error", SIGNAL(fwUpgradeErrorOccured(QString)),
     [](const ForwardingDevices& d) { emit d.logical->fwUpgradeErrorOccured(); }, QVariant()},
    {"image installed", SIGNAL(fwImageInstalled(QString)),
     [](const ForwardingDevices& d) { emit d.logical->fwImageInstalled(); }, QVariant()},
    {"upgrade completed", SIGNAL(fwUpgradeCompleted(QString)),
     [](const ForwardingDevices& d) { emit d.logical->fwUpgradeCompleted(); }, QVariant()},
    {"details", SIGNAL(deviceDetailsChanged(QString)),
     [](const ForwardingDevices& d) { emit d.logical->deviceDetailsChanged(); }, QVariant()},
    {"update component", SIGNAL(fwUpdateComponentChanged(QString, QString)),
     [](const ForwardingDevices& d) { emit d.logical->fwUpdateComponentChanged(QStringLiteral("audio")); },
     QVariant(QStringLiteral("audio"))},
    {"lock", SIGNAL(deviceLockChanged(QString, bool)),
     [](const ForwardingDevices& d) { emit d.logical->lockChanged(true); }, QVariant(true)},
    {"bar UC profile", SIGNAL(ucProfileChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.bar->ucProfileChanged(2); }, QVariant(2)},
    {"camera firmware auto-update", SIGNAL(fwAutoUpdateChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->fwAutoUpdateChanged(1); }, QVariant(1)},
    {"bar settings", SIGNAL(hidSettingsChanged(QString, QJsonObject)),
     [](const ForwardingDevices& d) { emit d.bar->hidSettingsChanged(QJsonObject{{"volume", 7}}); },
     QVariant(QJsonObject{{"volume", 7}})},
    {"camera image settings", SIGNAL(uvcSettingsChanged(QString, QJsonObject)),
     [](const ForwardingDevices& d) { emit d.camera->uvcSettingsChanged(QJsonObject{{"brightness", 3}}); },
     QVariant(QJsonObject{{"brightness", 3}})},
    {"mirroring", SIGNAL(ePtzMirroringChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->ePtzMirroringChanged(3); }, QVariant(3)},
    {"horizontal mirroring", SIGNAL(ePtzHMirroringChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->ePtzHMirroringChanged(1); }, QVariant(1)},
    {"rotation", SIGNAL(ePtzRotate180Changed(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->ePtzRotate180Changed(1); }, QVariant(1)},
    {"autoframing", SIGNAL(ePtzAutoFramingChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->ePtzAutoFramingChanged(1); }, QVariant(1)},
    {"tiling", SIGNAL(ePtzTilingChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->ePtzTilingChanged(1); }, QVariant(1)},
    {"maximum zoom", SIGNAL(ePtzMaxZoomChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->ePtzMaxZoomChanged(250); }, QVariant(250)},
    {"go to preset", SIGNAL(goToEPtzPositionChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->goToEPtzPositionChanged(2); }, QVariant(2)},
    {"save preset", SIGNAL(saveToEPtzPositionChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->saveToEPtzPositionChanged(1); }, QVariant(1)},
    {"microphone", SIGNAL(microphoneActiveChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->microphoneActiveChanged(0); }, QVariant(0)},
    {"largest maximum zoom", SIGNAL(maxMaxZoomChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->maxMaxZoomChanged(400); }, QVariant(400)},
    {"USB standard", SIGNAL(usbStandardChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->usbStandardChanged(3); }, QVariant(3)},
    {"lens options", SIGNAL(lensOptionsChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->lensOptionsChanged(5); }, QVariant(5)},
    {"lens position", SIGNAL(lensPositionChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->lensPositionChanged(1); }, QVariant(1)},
    {"people count", SIGNAL(peopleCountChanged(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->peopleCountChanged(4); }, QVariant(4)},
    {"snapshot", SIGNAL(snapshotReady(QString, int)),
     [](const ForwardingDevices& d) { emit d.camera->snapshotReady(2); }, QVariant(2)},
};

} // namespace registryforwardings
