// One USB cable into the virtual machine: the usb-redir connection of one of
// its USB ports, on which this server is the USB host side of the usbredir
// protocol. At most one device is plugged into it at a time; plugging sends
// the device's interfaces, endpoints and connect message, and unplugging its
// disconnect, so that the guest's controller sees the port's connection
// change as with a real cable.
//
// A camera's isochronous stream runs while the machine asks for it: one packet
// a millisecond, by the clock, a little slower than the machine takes them
// (QEMU drops what overfills its buffer, and a picture with a hole in it is
// no picture; a buffer run dry only delays the rest).
#pragma once

#include "usbfunction.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

struct usbredirparser;

namespace usbserver {

class UsbCable : public QObject
{
    Q_OBJECT

public:
    // `port`: the port's name in the machine ("3", "9.2"); `speed`: what the port runs at.
    UsbCable(const QString& port, Speed speed, QObject* parent = nullptr);
    ~UsbCable() override;

    QString port() const { return m_port; }
    Speed speed() const { return m_speed; }
    // The machine's connection to the port; the cable takes it over.
    void connectMachine(QLocalSocket* socket);
    bool machineConnected() const { return m_helloReceived; }

    void plug(std::shared_ptr<UsbFunction> device);
    void unplug();
    std::shared_ptr<UsbFunction> device() const { return m_device; }

private:
    friend struct CableCallbacks;

    void readFromMachine();
    void flush();
    void sendDeviceInfo();
    void sendEndpoints();
    void connectWaitingDevice();

    // usbredirparser's callbacks.
    void onHello();
    void onReset();
    void onSetConfiguration(quint64 id, int configuration);
    void onGetConfiguration(quint64 id);
    void onSetAlternate(quint64 id, int interface, int alternate);
    void onGetAlternate(quint64 id, int interface);
    void onInterruptReceiving(quint64 id, quint8 endpoint, bool start);
    void onControl(quint64 id, const Setup& setup, const QByteArray& data);
    void onInterrupt(quint64 id, quint8 endpoint, const QByteArray& data);
    void onDisconnectAck();
    void onInterruptIn(const UsbFunction* from, quint8 endpoint, const QByteArray& data);
    void onStartIsoStream(quint64 id, quint8 endpoint);
    void onStopIsoStream(quint64 id, quint8 endpoint);
    void sendIsoStatus(quint64 id, quint8 endpoint, bool ok);
    void stopIsoStream();
    void sendIsoPackets();

    QString m_port;
    Speed m_speed;
    QPointer<QLocalSocket> m_socket;
    QByteArray m_incoming;
    usbredirparser* m_parser = nullptr;
    bool m_helloReceived = false;
    // A device connected, and not yet acknowledged as gone after its disconnect.
    std::shared_ptr<UsbFunction> m_device;
    bool m_awaitingAck = false;
    std::shared_ptr<UsbFunction> m_waiting; // plugged while the one before is being taken off

    // The isochronous stream.
    QTimer m_isoTimer;
    QElapsedTimer m_isoClock;
    qint64 m_isoPacketsSent = 0;
    quint8 m_isoEndpoint = 0;
};

} // namespace usbserver
