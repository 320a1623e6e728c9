// Devices of the shipped device-identification table, as the emulated machine
// plugs them:
//
//   cameraSpec        a "Kato 280" camera (7c1a:407b): video, HID; its microphone,
//                     with cameraWithMicrophoneSpec, is ignored by the table
//   recoverySpec      a "Kato 280 (Recovery)" (7c1a:407d): one HID interface
//   barSpec           a "Sorel QTX 2800" bar's audio part (7c1a:4074): audio, HID
//   barCameraSpec     the same bar's camera part (7c1a:407a): video, HID
//   pairingHubSpec    the hub inside a bar, whose place on the bus pairs its parts
#pragma once

#include "sysfsfixture.h"

namespace emu::shipped {

constexpr ushort kVendor = 0x7c1a;
constexpr ushort kCameraProduct = 0x407b;            // Kato 280: camera only, microphone ignored
constexpr ushort kRecoveryProduct = 0x407d;          // Kato 280 (Recovery)
constexpr ushort kBarProduct = 0x4074;               // Sorel QTX 2800 audio part: pairs, waits for its camera
constexpr ushort kBarCameraProduct = 0x407a;         // Sorel QTX 2800 camera part: pairs
constexpr ushort kOtherFamilyCameraProduct = 0x4064; // Sorel QTX 2500 camera part: another bar family
constexpr ushort kPairingHubBcd = 0x0217;            // every bar's hub is of one model

UsbDeviceSpec cameraSpec(const QString& devpath, const QString& serial = QStringLiteral("KT280A1"),
                         ushort productId = kCameraProduct);
// The camera with an audio-streaming interface (its microphone).
UsbDeviceSpec cameraWithMicrophoneSpec(const QString& devpath, const QString& serial = QStringLiteral("KT280A1"));
UsbDeviceSpec recoverySpec(const QString& devpath);
UsbDeviceSpec barSpec(const QString& devpath, const QString& serial = QStringLiteral("QTX28B1"));
UsbDeviceSpec barCameraSpec(const QString& devpath, const QString& serial = QStringLiteral("QTX28B1"),
                            ushort productId = kBarCameraProduct);
UsbDeviceSpec pairingHubSpec(const QString& devpath);

} // namespace emu::shipped
