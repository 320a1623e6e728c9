// One emulated device as a USB device: its descriptors, the standard
// requests, the HID class requests and its interrupt endpoints, the video
// streaming interface's probe and commit, and a DFU interface, all in front of
// the device's model on the emulated machine; a camera's video-control
// requests go to the emulated UVC control store.
//
// The HID interfaces reach the model through the emulated bus, as the kernel
// would reach a real device's: open for the whole attachment, one handle per
// interface that a thread of its own reads and one that writes (a handle of
// the HID library is for one thread at a time). A report that arrives on an interrupt OUT endpoint or by
// SET_REPORT is written to the model byte for byte as it came (hidraw drops a
// leading 0 on its way out, nothing else); every report the model produces goes to
// the interface's interrupt IN endpoint while the host polls it, and is lost
// while it does not, as a device's endpoint buffer is overwritten.
//
// A camera's video-control interface has a status endpoint of its own: a
// control whose value the camera changed by itself is announced there, as a
// camera announces its AutoUpdate controls.
#pragma once

#include "machine.h"
#include "usbdescriptors.h"
#include "uvcstreaming.h"

#include <QMap>
#include <QObject>

#include <hidapi/hidapi.h>

#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <thread>

namespace emu {
class DfuBootloader;
class UvcControlStore;
} // namespace emu

namespace usbserver {

struct Setup
{
    quint8 requestType = 0;
    quint8 request = 0;
    quint16 value = 0;
    quint16 index = 0;
    quint16 length = 0;
};

class UsbFunction : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        Speed speed = Speed::High;
        bool hidWithoutOutEndpoint = false;
        std::shared_ptr<emu::DfuBootloader> dfu; // for a device with a DFU interface
        // The image controls behind a camera's video-control interface; none: its control requests stall.
        std::shared_ptr<emu::UvcControlStore> uvcControls;
        // What a camera's pictures carry as its name.
        QString cameraName;
    };

    static constexpr quint8 kVideoEndpoint = 0x81;
    static constexpr quint8 kVideoStatusEndpoint = 0x8F;

    UsbFunction(const emu::PluggedDevice& device, const Options& options);
    ~UsbFunction() override;

    const emu::PluggedDevice& device() const { return m_device; }
    const DeviceLayout& layout() const { return m_layout; }

    // A control transfer: the data stage of an IN request (empty for OUT), or nothing for a stall.
    std::optional<QByteArray> control(const Setup& setup, const QByteArray& data);
    void interruptOut(quint8 endpoint, const QByteArray& data);
    bool setConfiguration(int configuration);
    int configuration() const { return m_configuration; }
    bool setAlternate(int interface, int alternate);
    int alternate(int interface) const;
    // The endpoints of the configuration's interfaces in their current alternate settings, with their interfaces.
    QList<QPair<int, Endpoint>> activeEndpoints() const;

    void setReceiving(quint8 endpoint, bool receiving);
    // A USB reset of the port.
    void reset();

    // A camera's video stream; null for other devices.
    UvcStreaming* streaming() const { return m_streaming.get(); }
    int streamingInterface() const { return m_streamingInterface; }
    // The camera changed the control of (unit, selector) by itself: its status endpoint tells the host, while the
    // host polls it.
    void announceControlChange(int unit, int selector);

signals:
    // A report for the host on an interrupt IN endpoint that it polls.
    void interruptIn(quint8 endpoint, const QByteArray& data);
    // The bootloader took a reset that ends a complete download.
    void bootloaderReset();

private:
    struct HidPort
    {
        int interface = 0;
        quint8 inEndpoint = 0;
        quint8 outEndpoint = 0; // 0: none
        // The reader thread's handle, and the main thread's for writes: a library handle is used by one thread at a
        // time.
        hid_device* reading = nullptr;
        hid_device* writing = nullptr;
        std::thread reader;
        bool receiving = false;
    };

    std::optional<QByteArray> standardRequest(const Setup& setup);
    std::optional<QByteArray> classRequest(const Setup& setup, const QByteArray& data);
    std::optional<QByteArray> videoControlRequest(const Setup& setup, const QByteArray& data);
    void writeReport(HidPort& port, const QByteArray& report);
    void readReports(HidPort* port);
    HidPort* portOf(int interface);
    void deliver(int interface, const QByteArray& report);

    emu::PluggedDevice m_device;
    Options m_options;
    DeviceLayout m_layout;
    std::unique_ptr<UvcStreaming> m_streaming;
    int m_streamingInterface = -1;
    bool m_statusReceiving = false;
    int m_configuration = 0;
    QMap<int, int> m_alternates;
    std::list<HidPort> m_hid;
    std::atomic<bool> m_stopping{false};
};

} // namespace usbserver
