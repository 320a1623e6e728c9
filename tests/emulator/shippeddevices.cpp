/*
 * Builds the specs of particular devices by giving the general builders, or an empty spec, the
 * ids, strings and descriptors that tell one device from another. Nothing is plugged here: the
 * caller passes the result to Machine::plug, which fills in device number and nodes. The functions
 * take a port path but no bus, so a caller who wants another bus sets it on the result.
 */
#include "shippeddevices.h"

#include "bar/emulatedbar.h"
#include "machine.h"

namespace emu::shipped {

namespace {

UsbInterfaceSpec audioInterface(int number, int subClass)
{
    UsbInterfaceSpec audio;
    audio.number = number;
    audio.interfaceClass = 0x01;
    audio.interfaceSubClass = subClass;
    return audio;
}

// The maker's strings on a device.
UsbDeviceSpec named(UsbDeviceSpec spec, const QString& product, const QString& serial)
{
    // Replaces the strings the general builder has set, such as its fixed serial number, so that
    // two devices can differ.
    spec.product = product;
    spec.manufacturer = QStringLiteral("Norva");
    spec.serialNumber = serial;
    return spec;
}

} // namespace

UsbDeviceSpec cameraSpec(const QString& devpath, const QString& serial, ushort productId)
{
    // The emu:: is needed: without it the name finds the function of this namespace instead.
    return named(emu::cameraSpec(kVendor, productId, devpath), QStringLiteral("Norva Kato 280 Camera"), serial);
}

UsbDeviceSpec cameraWithMicrophoneSpec(const QString& devpath, const QString& serial)
{
    UsbDeviceSpec spec = cameraSpec(devpath, serial);
    // Audio control and streaming between the video and the HID interfaces.
    spec.interfaces.insert(2, audioInterface(2, 0x01));
    // Counts on the insertion before it, which moved the first HID interface from position 2 to 3.
    // Positions then match the interface numbers, 0 to 5.
    spec.interfaces.insert(3, audioInterface(3, 0x02));
    return spec;
}

UsbDeviceSpec recoverySpec(const QString& devpath)
{
    UsbDeviceSpec spec;
    spec.vendorId = kVendor;
    spec.productId = kRecoveryProduct;
    spec.devpath = devpath;
    spec.product = QStringLiteral("Norva Boot Loader");
    spec.manufacturer = QStringLiteral("Norva");
    UsbInterfaceSpec command;
    command.number = 0;
    spec.interfaces = {command};
    return spec;
}

UsbDeviceSpec bootloaderSpec(const QString& devpath)
{
    return dfuModeSpec(kVendor, kBootloaderProduct, devpath);
}

UsbDeviceSpec barSpec(const QString& devpath, const QString& serial)
{
    return named(emu::barSpec(kVendor, kBarProduct, devpath), QStringLiteral("Norva QTX 2800 Audio"), serial);
}

UsbDeviceSpec barCameraSpec(const QString& devpath, const QString& serial, ushort productId)
{
    return named(emu::cameraSpec(kVendor, productId, devpath), QStringLiteral("Norva QTX 2800 Camera"), serial);
}

QList<CameraModel> cameraModels()
{
    return {
        {QStringLiteral("kato280"), QStringLiteral("Kato 280"), kCameraProduct, QStringLiteral("Norva Kato 280 Camera"),
         1, 2, 7},
        {QStringLiteral("kato250"), QStringLiteral("Kato 250"), 0x4068, QStringLiteral("Norva Kato 250 Camera"), 3, 5,
         4},
    };
}

UsbDeviceSpec modelSpec(const CameraModel& model, const QString& devpath, const QString& serial)
{
    UsbDeviceSpec spec = named(emu::cameraSpec(kVendor, model.productId, devpath), model.product, serial);
    // The processing unit's bmControls (two bytes): brightness, contrast, hue, saturation, sharpness, gamma, white
    // balance temperature (bits 0-6), backlight compensation (8), power line frequency (10) and automatic white
    // balance temperature (12).
    QByteArray processing = processingUnit(model.processingUnitId, 2);
    // 0x7F sets bits 0-6. The next byte holds bits 8-15, where 0x15 (binary 10101) sets 8, 10 and
    // 12.
    processing[8] = char(0x7F);
    processing[9] = char(0x15);
    // The unit must name this model's own camera terminal as its source, 3 for the second model,
    // or the chain would be broken.
    processing[4] = char(model.terminalId); // bSourceID
    spec.interfaces[0].classDescriptors = videoControlHeader(
        {cameraTerminal(model.terminalId), processing, outputTerminal(model.outputTerminalId, model.processingUnitId)});
    return spec;
}

UsbDeviceSpec pairingHubSpec(const QString& devpath)
{
    UsbDeviceSpec spec;
    spec.vendorId = 0x2109;
    spec.productId = 0x2817;
    spec.devpath = devpath;
    spec.deviceClass = 0x09;
    spec.deviceSubClass = 0x00;
    spec.bcdDevice = kPairingHubBcd;
    spec.product = QStringLiteral("USB2.0 Hub");
    UsbInterfaceSpec hub;
    hub.interfaceClass = 0x09;
    spec.interfaces = {hub};
    return spec;
}

} // namespace emu::shipped
