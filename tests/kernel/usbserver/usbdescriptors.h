// The USB descriptors of an emulated device as it goes on a cable: the device
// descriptor, one configuration with every interface, its alternate settings,
// endpoints and class descriptors, and the string descriptors, written from
// the byte layouts of the USB, HID, video and audio class definitions.
//
// The emulated device's description (UsbDeviceSpec) says which interfaces it
// has; what the kernel's sysfs tree does not show is laid out here:
//   HID          a HID descriptor, an interrupt IN endpoint and (unless the
//                device takes its reports by SET_REPORT) an interrupt OUT
//                endpoint, as large as the interface's largest report
//   video        an interface association over control and streaming; the
//                control interface's status endpoint; the streaming
//                interface's formats and its isochronous alternate setting
//                come from the streaming function (uvcstreaming.h)
//   audio        an interface association, an audio-control header naming
//                the streaming interface, a streaming interface without
//                endpoints
//   DFU          the functional descriptor of the device's description
#pragma once

#include "sysfsfixture.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace usbserver {

enum class Speed { Full, High };

constexpr quint8 kEndpointIsochronous = 1;
constexpr quint8 kEndpointInterrupt = 3;

// The interface classes and subclasses of the devices' functions.
constexpr int kAudioClass = 0x01;
constexpr int kHidClass = 0x03;
constexpr int kHubClass = 0x09;
constexpr int kVideoClass = 0x0E;
constexpr int kApplicationClass = 0xFE;
constexpr int kControlSubClass = 0x01;   // audio and video control
constexpr int kStreamingSubClass = 0x02; // audio and video streaming

// A field of a descriptor or a class request, little-endian.
QByteArray little16(int value);
QByteArray little32(quint32 value);

struct Endpoint
{
    quint8 address = 0; // 0x80 set for IN
    quint8 type = kEndpointInterrupt;
    quint16 maxPacketSize = 64;
    quint8 interval = 1; // as the descriptor has it
};

struct AlternateSetting
{
    int alternate = 0;
    QByteArray classDescriptors; // after the interface descriptor
    QList<Endpoint> endpoints;
    QByteArray endpointClassDescriptors; // after the endpoints' descriptors
};

struct Interface
{
    int number = 0;
    int interfaceClass = 0;
    int interfaceSubClass = 0;
    int interfaceProtocol = 0;
    QList<AlternateSetting> alternates; // alternate 0 first
    // A HID interface's report descriptor and the size of its largest report.
    QByteArray reportDescriptor;
    int largestReport = 0;
    bool numberedReports = false;
};

struct DeviceLayout
{
    Speed speed = Speed::High;
    QByteArray device;        // the device descriptor
    QByteArray configuration; // the whole configuration
    QList<Interface> interfaces;
    QStringList strings;      // index 1 on; an empty string has index 0 in the descriptors

    const Interface* interface(int number) const;
    // The string descriptor of `index` (0: the language list); none for an unknown index.
    std::optional<QByteArray> stringDescriptor(int index) const;
};

struct LayoutOptions
{
    Speed speed = Speed::High;
    // HID reports reach the device through SET_REPORT only, as a boot loader takes them.
    bool hidWithoutOutEndpoint = false;
    // The video-streaming interface's class descriptors and its isochronous alternate setting.
    QByteArray videoStreamingDescriptors;
    Endpoint videoEndpoint;
    // The video-control interface's status endpoint (interrupt IN); 0: none.
    quint8 videoStatusEndpoint = 0;
};

DeviceLayout deviceLayout(const emu::UsbDeviceSpec& spec, const LayoutOptions& options);

// The id of the first unit or terminal of `subtype` (2 input terminal, 3 output terminal, 5 processing unit) in a
// video-control interface's class descriptors; 0 when there is none.
int videoUnitId(const QByteArray& descriptors, int subtype);

} // namespace usbserver
