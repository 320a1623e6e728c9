// Devices of the shipped device-identification table, as the emulated machine
// plugs them:
//
//   cameraSpec        a "Kato 280" camera (7c1a:407b): video, HID; its microphone,
//                     with cameraWithMicrophoneSpec, is ignored by the table
//   recoverySpec      a "Kato 280 (Recovery)" (7c1a:407d): one HID interface
//   barSpec           a "Sorel QTX 2800" bar's audio part (7c1a:4074): audio, HID
//   barCameraSpec     the same bar's camera part (7c1a:407a): video, HID
//   pairingHubSpec    the hub inside a bar, whose place on the bus pairs its parts
//   bootloaderSpec    a bar waiting in its DFU bootloader (7c1a:4061): one DFU interface in DFU mode
//
// and the standalone camera models as a cable carries them (modelSpec): each
// with the unit ids of its own video-control descriptors and the image
// controls it declares there.
#pragma once

#include "sysfsfixture.h"

namespace emu::shipped {

constexpr ushort kVendor = 0x7c1a;
constexpr ushort kCameraProduct = 0x407b;            // Kato 280: camera only, microphone ignored
constexpr ushort kRecoveryProduct = 0x407d;          // Kato 280 (Recovery)
constexpr ushort kBarProduct = 0x4074;               // Sorel QTX 2800 audio part: pairs, waits for its camera
constexpr ushort kBarCameraProduct = 0x407a;         // Sorel QTX 2800 camera part: pairs
constexpr ushort kOtherFamilyCameraProduct = 0x4064; // Sorel QTX 2500 camera part: another bar family
constexpr ushort kBootloaderProduct = 0x4061;         // the bars' DFU bootloader (and a QTX 2500 part's id)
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
UsbDeviceSpec bootloaderSpec(const QString& devpath);

// A camera model: its product id and string, and the ids of its video-control chain (camera terminal, processing
// unit, output terminal).
struct CameraModel
{
    QString name;  // as the lane names it: "kato280", "kato250"
    QString label; // as the maker names it: "Kato 280"
    ushort productId = 0;
    QString product;
    int terminalId = 0;
    int processingUnitId = 0;
    int outputTerminalId = 0;
};

// Kato 280 (7c1a:407b): terminal 1, processing unit 2, output terminal 7.
// Kato 250 (7c1a:4068): terminal 3, processing unit 5, output terminal 4.
QList<CameraModel> cameraModels();
// The camera of `model`: its video-control chain declares exactly the image controls of
// EmulatedCamera::installImageControls (zoom and pan/tilt on the terminal; brightness, contrast, hue, saturation,
// sharpness, gamma, white balance temperature and its automatic mode, backlight compensation and power line
// frequency on the processing unit).
UsbDeviceSpec modelSpec(const CameraModel& model, const QString& devpath, const QString& serial);

} // namespace emu::shipped
