/*
 * Answers the machine's usbredir requests from the plugged device and sends the device's own data
 * the other way. Bytes from the socket gather in m_incoming, the parser draws them through the
 * read callback and calls the cable's handlers, and their replies queue in the parser until flush
 * writes them out. A device is announced once the machine's hello has arrived and the one before
 * it is acknowledged as gone. Interrupt input starts from a device signal and isochronous packets
 * from a timer, outside that read path, so both flush for themselves.
 */
#include "usbcable.h"

#include <usbredirparser.h>

#include <QDebug>

#include <cstring>

namespace usbserver {

namespace {

constexpr int kEndpointSlots = 32;
// Packets a millisecond, a little below the one the machine takes.
constexpr double kIsoPacketsPerMs = 0.98;
// At most this many packets at once, after the server was held up: the machine would drop the rest anyway.
constexpr qint64 kIsoBurst = 100;

// Place of an endpoint in the protocol's 32-entry tables: OUT endpoints take 0 to 15 and IN
// endpoints 16 to 31. Address 0x83 gives 16 | 3 = 19, address 0x03 gives 3.
int slotOf(quint8 address)
{
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

UsbCable* cableOf(void* priv)
{
    return static_cast<UsbCable*>(priv);
}

// Copies a packet's data and frees the parser's buffer, which belongs to the callback that
// receives it. The pointer is null when the packet carries no data, and the result is then empty.
QByteArray takeData(usbredirparser* parser, uint8_t* data, int length)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), data ? length : 0);
    if (data)
        usbredirparser_free_packet_data(parser, data);
    return bytes;
}

} // namespace

// usbredirparser calls plain functions with the cable as their `priv`.
struct CableCallbacks
{
    static void log(void*, int level, const char* message)
    {
        // Lower levels are the more severe ones, so this lets errors and warnings through and
        // drops the chatter.
        if (level <= usbredirparser_warning)
            qWarning().noquote() << "usbredir:" << message;
    }

    // Hands the parser what readFromMachine has gathered, at most `count` bytes. Returning 0 tells
    // it that nothing is there for now; it keeps a half-read packet and goes on with it at the
    // next call.
    static int read(void* priv, uint8_t* data, int count)
    {
        QByteArray& incoming = cableOf(priv)->m_incoming;
        const int taken = std::min(count, int(incoming.size()));
        std::memcpy(data, incoming.constData(), size_t(taken));
        incoming.remove(0, taken);
        return taken;
    }

    static int write(void* priv, uint8_t* data, int count)
    {
        UsbCable* cable = cableOf(priv);
        // m_socket is a QPointer and turns null when the socket is deleted; the error makes the
        // parser's write fail, which ends the loop in flush.
        if (!cable->m_socket)
            return -1;
        return int(cable->m_socket->write(reinterpret_cast<const char*>(data), count));
    }

    static void hello(void* priv, usb_redir_hello_header*) { cableOf(priv)->onHello(); }
    static void reset(void* priv) { cableOf(priv)->onReset(); }

    static void setConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* header)
    {
        cableOf(priv)->onSetConfiguration(id, header->configuration);
    }

    static void getConfiguration(void* priv, uint64_t id) { cableOf(priv)->onGetConfiguration(id); }

    static void setAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* header)
    {
        cableOf(priv)->onSetAlternate(id, header->interface, header->alt);
    }

    static void getAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* header)
    {
        cableOf(priv)->onGetAlternate(id, header->interface);
    }

    static void startInterruptReceiving(void* priv, uint64_t id, usb_redir_start_interrupt_receiving_header* header)
    {
        cableOf(priv)->onInterruptReceiving(id, header->endpoint, true);
    }

    static void stopInterruptReceiving(void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* header)
    {
        cableOf(priv)->onInterruptReceiving(id, header->endpoint, false);
    }

    static void control(void* priv, uint64_t id, usb_redir_control_packet_header* header, uint8_t* data, int length)
    {
        UsbCable* cable = cableOf(priv);
        const QByteArray bytes = takeData(cable->m_parser, data, length);
        cable->onControl(id, Setup{header->requesttype, header->request, header->value, header->index, header->length},
                         bytes);
    }

    static void interrupt(void* priv, uint64_t id, usb_redir_interrupt_packet_header* header, uint8_t* data,
                          int length)
    {
        UsbCable* cable = cableOf(priv);
        const QByteArray bytes = takeData(cable->m_parser, data, length);
        cable->onInterrupt(id, header->endpoint, bytes);
    }

    static void bulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* header, uint8_t* data, int length)
    {
        // The devices have no bulk endpoints: a transfer to one stalls.
        UsbCable* cable = cableOf(priv);
        // Called for its freeing alone: the bytes are not used, but the buffer must still be
        // released.
        takeData(cable->m_parser, data, length);
        // Starting from the request's header keeps the endpoint and the other fields the machine
        // matches the answer by; the lengths are cleared because no data goes back.
        usb_redir_bulk_packet_header reply = *header;
        reply.status = usb_redir_stall;
        reply.length = 0;
        reply.length_high = 0;
        usbredirparser_send_bulk_packet(cable->m_parser, id, &reply, nullptr, 0);
    }

    static void startIsoStream(void* priv, uint64_t id, usb_redir_start_iso_stream_header* header)
    {
        cableOf(priv)->onStartIsoStream(id, header->endpoint);
    }

    static void stopIsoStream(void* priv, uint64_t id, usb_redir_stop_iso_stream_header* header)
    {
        cableOf(priv)->onStopIsoStream(id, header->endpoint);
    }

    static void disconnectAck(void* priv) { cableOf(priv)->onDisconnectAck(); }
    static void cancel(void*, uint64_t) {} // every transfer is answered as it comes: nothing is left to cancel
};

UsbCable::UsbCable(const QString& port, Speed speed, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_speed(speed)
{
    // The timer only wakes sendIsoPackets; how many packets are due is read from m_isoClock, so a
    // late tick changes the size of a batch and not the rate. At 5 ms a tick has 4 or 5 packets to
    // send.
    m_isoTimer.setTimerType(Qt::PreciseTimer);
    m_isoTimer.setInterval(5);
    connect(&m_isoTimer, &QTimer::timeout, this, &UsbCable::sendIsoPackets);
}

UsbCable::~UsbCable()
{
    // The parser is a C object outside Qt's ownership, so it is released by hand.
    if (m_parser)
        usbredirparser_destroy(m_parser);
}

void UsbCable::connectMachine(QLocalSocket* socket)
{
    m_socket = socket;
    // The socket came as a child of the server that accepted it; from here on it lives and dies
    // with the cable.
    socket->setParent(this);
    m_parser = usbredirparser_create();
    // The callbacks are plain functions and find their cable through `priv`, so it and the
    // function pointers are set before the parser is started.
    m_parser->priv = this;
    m_parser->log_func = &CableCallbacks::log;
    m_parser->read_func = &CableCallbacks::read;
    m_parser->write_func = &CableCallbacks::write;
    m_parser->hello_func = &CableCallbacks::hello;
    m_parser->reset_func = &CableCallbacks::reset;
    m_parser->set_configuration_func = &CableCallbacks::setConfiguration;
    m_parser->get_configuration_func = &CableCallbacks::getConfiguration;
    m_parser->set_alt_setting_func = &CableCallbacks::setAltSetting;
    m_parser->get_alt_setting_func = &CableCallbacks::getAltSetting;
    m_parser->start_interrupt_receiving_func = &CableCallbacks::startInterruptReceiving;
    m_parser->stop_interrupt_receiving_func = &CableCallbacks::stopInterruptReceiving;
    m_parser->control_packet_func = &CableCallbacks::control;
    m_parser->interrupt_packet_func = &CableCallbacks::interrupt;
    m_parser->bulk_packet_func = &CableCallbacks::bulk;
    m_parser->start_iso_stream_func = &CableCallbacks::startIsoStream;
    m_parser->stop_iso_stream_func = &CableCallbacks::stopIsoStream;
    m_parser->device_disconnect_ack_func = &CableCallbacks::disconnectAck;
    m_parser->cancel_data_packet_func = &CableCallbacks::cancel;

    // What this side offers. A capability takes effect only if the peer has it too, which is why
    // unplug asks the peer before it waits for an acknowledgement.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, cap);
    // The flag says that this end holds the device, which decides the packets the parser accepts.
    // Starting it also queues this side's hello, which the flush below sends.
    usbredirparser_init(m_parser, "norva usb server", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    connect(socket, &QLocalSocket::readyRead, this, &UsbCable::readFromMachine);
    flush();
    // Bytes that arrived before readyRead was connected raise no new signal, so they are fetched
    // here once.
    readFromMachine();
}

// Feeds the parser until the buffer is empty. The handlers run inside usbredirparser_do_read, and
// most of them only queue their replies; the flush at the end sends them together.
void UsbCable::readFromMachine()
{
    if (!m_socket)
        return;
    m_incoming.append(m_socket->readAll());
    while (!m_incoming.isEmpty()) {
        const qsizetype before = m_incoming.size();
        if (usbredirparser_do_read(m_parser) == usbredirparser_read_parse_error)
            qWarning() << "usbredir: a packet on port" << m_port << "did not parse";
        // A call that took no byte will take none the next time either, so this keeps the loop
        // from spinning. After a parse error that did use up bytes the loop carries on with the
        // rest.
        if (m_incoming.size() == before)
            break;
    }
    flush();
}

// Moves queued packets from the parser to the socket, then pushes out the socket's own buffer. If
// a write fails, the packets left stay queued in the parser. It does nothing before a machine is
// connected.
void UsbCable::flush()
{
    while (m_parser && usbredirparser_has_data_to_write(m_parser) > 0) {
        if (usbredirparser_do_write(m_parser) != 0)
            break;
    }
    if (m_socket)
        m_socket->flush();
}

void UsbCable::plug(std::shared_ptr<UsbFunction> device)
{
    // While a disconnect is unacknowledged the machine still counts the old device as present, so
    // the new one is kept back and onDisconnectAck connects it. A later plug replaces the one that
    // waits.
    if (m_device || m_awaitingAck) {
        m_waiting = std::move(device);
        return;
    }
    m_device = std::move(device);
    const UsbFunction* raw = m_device.get();
    // The lambda carries the sender's pointer so that onInterruptIn can tell the plugged device
    // from one taken off that is still alive elsewhere.
    connect(raw, &UsbFunction::interruptIn, this,
            [this, raw](quint8 endpoint, const QByteArray& data) { onInterruptIn(raw, endpoint, data); });
    // Without a hello the device just stays in m_device, and onHello announces it.
    if (m_helloReceived)
        sendDeviceInfo();
}

void UsbCable::unplug()
{
    // A waiting device was never announced to the machine, so it is dropped and nothing is sent.
    if (m_waiting) {
        m_waiting.reset();
        return;
    }
    if (!m_device)
        return;
    stopIsoStream();
    m_device.reset();
    // The machine has not heard of the device yet, so there is nothing to disconnect.
    if (!m_helloReceived)
        return;
    usbredirparser_send_device_disconnect(m_parser);
    // A peer without this capability sends no acknowledgement; waiting for one would hold back the
    // next device for good.
    m_awaitingAck = usbredirparser_peer_has_cap(m_parser, usb_redir_cap_device_disconnect_ack);
    flush();
}

void UsbCable::connectWaitingDevice()
{
    // std::exchange empties m_waiting before plug runs, so the device is held in one place only.
    if (m_waiting && !m_awaitingAck && !m_device)
        plug(std::exchange(m_waiting, nullptr));
}

// Describes the interfaces of the device's layout and the endpoints active at the moment. It is
// sent before the connect message and again after each change of configuration or alternate
// setting, because the active endpoints can differ then.
void UsbCable::sendEndpoints()
{
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
    // Zero is the control type in this protocol, so slots left at zero would pass for control
    // endpoints.
    std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
    // Slots 0 and 16 are the two directions of endpoint 0, which every USB device has and no
    // endpoint descriptor lists.
    for (int slot : {0, 16}) {
        endpoints.type[slot] = usb_redir_type_control;
        endpoints.max_packet_size[slot] = 64;
    }
    const DeviceLayout& layout = m_device->layout();
    for (const Interface& iface : layout.interfaces) {
        const int i = int(interfaces.interface_count++);
        interfaces.interface[i] = quint8(iface.number);
        interfaces.interface_class[i] = quint8(iface.interfaceClass);
        interfaces.interface_subclass[i] = quint8(iface.interfaceSubClass);
        interfaces.interface_protocol[i] = quint8(iface.interfaceProtocol);
    }
    for (const auto& [interface, endpoint] : m_device->activeEndpoints()) {
        const int slot = slotOf(endpoint.address);
        // The low two bits hold the transfer type; the bits above them describe isochronous
        // details. 0x05 becomes 1, isochronous.
        endpoints.type[slot] = endpoint.type & 0x03;
        endpoints.interval[slot] = endpoint.interval;
        endpoints.interface[slot] = quint8(interface);
        endpoints.max_packet_size[slot] = endpoint.maxPacketSize;
    }
    usbredirparser_send_interface_info(m_parser, &interfaces);
    usbredirparser_send_ep_info(m_parser, &endpoints);
}

// Announces the plugged device. The interfaces and endpoints go first, since the protocol wants
// them known before the connect message. Needs a device in m_device and a parser, which both
// callers make sure of.
void UsbCable::sendDeviceInfo()
{
    sendEndpoints();
    const QByteArray& device = m_device->layout().device;
    usb_redir_device_connect_header connectHeader{};
    connectHeader.speed = m_speed == Speed::High ? usb_redir_speed_high : usb_redir_speed_full;
    // Offsets into the 18-byte USB device descriptor: class, subclass and protocol at 4 to 6, then
    // vendor, product and version as 16-bit words from 8 on.
    connectHeader.device_class = quint8(device.at(4));
    connectHeader.device_subclass = quint8(device.at(5));
    connectHeader.device_protocol = quint8(device.at(6));
    // Descriptor words are little-endian: the bytes 0x34 0x12 give 0x1234.
    const auto word = [&device](int at) { return quint16(quint8(device.at(at)) | quint8(device.at(at + 1)) << 8); };
    connectHeader.vendor_id = word(8);
    connectHeader.product_id = word(10);
    connectHeader.device_version_bcd = word(12);
    usbredirparser_send_device_connect(m_parser, &connectHeader);
    flush();
}

void UsbCable::onHello()
{
    m_helloReceived = true;
    if (m_device)
        sendDeviceInfo();
}

// A port reset gets no reply. The stream ends with it, as the guest sets the device up anew
// afterwards.
void UsbCable::onReset()
{
    stopIsoStream();
    if (m_device)
        m_device->reset();
}

void UsbCable::onSetConfiguration(quint64 id, int configuration)
{
    usb_redir_configuration_status_header status{};
    status.status = m_device && m_device->setConfiguration(configuration) ? usb_redir_success : usb_redir_stall;
    // Read after the attempt, so the reply names the configuration in force even when the change
    // was refused.
    status.configuration = quint8(m_device ? m_device->configuration() : 0);
    usbredirparser_send_configuration_status(m_parser, id, &status);
    if (m_device)
        sendEndpoints();
}

void UsbCable::onGetConfiguration(quint64 id)
{
    usb_redir_configuration_status_header status{};
    status.status = m_device ? usb_redir_success : usb_redir_ioerror;
    status.configuration = quint8(m_device ? m_device->configuration() : 0);
    usbredirparser_send_configuration_status(m_parser, id, &status);
}

void UsbCable::onSetAlternate(quint64 id, int interface, int alternate)
{
    if (alternate == 0 && m_device && interface == m_device->streamingInterface())
        stopIsoStream(); // the stream's bandwidth is given back
    usb_redir_alt_setting_status_header status{};
    status.status = m_device && m_device->setAlternate(interface, alternate) ? usb_redir_success : usb_redir_stall;
    status.interface = quint8(interface);
    // The setting the device has now, which need not be the requested one if it refused.
    status.alt = quint8(m_device ? m_device->alternate(interface) : 0);
    usbredirparser_send_alt_setting_status(m_parser, id, &status);
    if (m_device)
        sendEndpoints();
}

void UsbCable::onGetAlternate(quint64 id, int interface)
{
    usb_redir_alt_setting_status_header status{};
    status.status = m_device ? usb_redir_success : usb_redir_ioerror;
    status.interface = quint8(interface);
    status.alt = quint8(m_device ? m_device->alternate(interface) : 0);
    usbredirparser_send_alt_setting_status(m_parser, id, &status);
}

// Serves both start and stop; the reply has the same form for either and names the endpoint it is
// about.
void UsbCable::onInterruptReceiving(quint64 id, quint8 endpoint, bool start)
{
    if (m_device)
        m_device->setReceiving(endpoint, start);
    usb_redir_interrupt_receiving_status_header status{};
    status.status = m_device ? usb_redir_success : usb_redir_ioerror;
    status.endpoint = endpoint;
    usbredirparser_send_interrupt_receiving_status(m_parser, id, &status);
}

void UsbCable::onControl(quint64 id, const Setup& setup, const QByteArray& data)
{
    usb_redir_control_packet_header reply{};
    // Control transfers run on endpoint 0, so only the direction bit is left: 0x80 for a read by
    // the guest, 0 for a write.
    reply.endpoint = setup.requestType & 0x80;
    reply.request = setup.request;
    reply.requesttype = setup.requestType;
    reply.value = setup.value;
    reply.index = setup.index;
    const std::optional<QByteArray> answer = m_device ? m_device->control(setup, data) : std::nullopt;
    if (!answer) {
        // An empty optional from a plugged device means it refuses the request, which USB shows as
        // a stall; with no device the transfer itself fails.
        reply.status = m_device ? usb_redir_stall : usb_redir_ioerror;
        usbredirparser_send_control_packet(m_parser, id, &reply, nullptr, 0);
        return;
    }
    reply.status = usb_redir_success;
    if (setup.requestType & 0x80) {
        // A read returns what the device gave, which may be shorter than asked: 18 bytes in answer
        // to a request for 255 are reported as 18.
        reply.length = quint16(answer->size());
        usbredirparser_send_control_packet(m_parser, id, &reply,
                                           reinterpret_cast<uint8_t*>(const_cast<char*>(answer->constData())),
                                           int(answer->size()));
    } else {
        // A write returns no data, only the number of bytes taken.
        reply.length = setup.length;
        usbredirparser_send_control_packet(m_parser, id, &reply, nullptr, 0);
    }
}

void UsbCable::onInterrupt(quint64 id, quint8 endpoint, const QByteArray& data)
{
    usb_redir_interrupt_packet_header reply{};
    reply.endpoint = endpoint;
    reply.status = m_device ? usb_redir_success : usb_redir_ioerror;
    // Output is confirmed by its length alone, so the reply carries no data.
    reply.length = quint16(data.size());
    if (m_device)
        m_device->interruptOut(endpoint, data);
    usbredirparser_send_interrupt_packet(m_parser, id, &reply, nullptr, 0);
}

void UsbCable::onDisconnectAck()
{
    m_awaitingAck = false;
    connectWaitingDevice();
}

void UsbCable::onInterruptIn(const UsbFunction* from, quint8 endpoint, const QByteArray& data)
{
    // A device taken off this cable may still emit while others hold it; its data must not reach
    // the machine as the present device's.
    if (m_device.get() != from || !m_parser)
        return;
    usb_redir_interrupt_packet_header header{};
    header.endpoint = endpoint;
    header.status = usb_redir_success;
    header.length = quint16(data.size());
    // The device sends this of its own accord, with no request whose id could be repeated, hence
    // 0. The parser copies the data, so the cast from const changes nothing.
    usbredirparser_send_interrupt_packet(m_parser, 0, &header,
                                         reinterpret_cast<uint8_t*>(const_cast<char*>(data.constData())),
                                         int(data.size()));
    flush();
}

void UsbCable::onStartIsoStream(quint64 id, quint8 endpoint)
{
    const bool streams = m_device && m_device->streaming() && endpoint == UsbFunction::kVideoEndpoint;
    // The status goes out before the first packet, so the machine knows that the stream is
    // accepted when data arrives.
    sendIsoStatus(id, endpoint, streams);
    if (!streams)
        return;
    m_device->streaming()->startStream();
    m_isoEndpoint = endpoint;
    // The count and the clock start together; sendIsoPackets compares the two, so a count left
    // from an earlier stream would hold packets back or release too many.
    m_isoPacketsSent = 0;
    m_isoClock.start();
    m_isoTimer.start();
}

void UsbCable::onStopIsoStream(quint64 id, quint8 endpoint)
{
    // A stop for an endpoint that is not streaming leaves the running stream alone and is still
    // answered with success.
    if (endpoint == m_isoEndpoint)
        stopIsoStream();
    sendIsoStatus(id, endpoint, true);
}

void UsbCable::sendIsoStatus(quint64 id, quint8 endpoint, bool ok)
{
    usb_redir_iso_stream_status_header status{};
    status.status = ok ? usb_redir_success : usb_redir_stall;
    status.endpoint = endpoint;
    usbredirparser_send_iso_stream_status(m_parser, id, &status);
    flush();
}

// May be called with no stream running. Endpoint 0 stands for none, as it is a control endpoint
// and never streams.
void UsbCable::stopIsoStream()
{
    m_isoTimer.stop();
    m_isoEndpoint = 0;
}

// Sends as many packets as the clock says are missing: after 1000 ms the total due is 980,
// whatever ticks were late.
void UsbCable::sendIsoPackets()
{
    if (!m_device || !m_device->streaming() || !m_parser) {
        stopIsoStream();
        return;
    }
    const qint64 due = qint64(double(m_isoClock.elapsed()) * kIsoPacketsPerMs);
    // With 1470 sent and 1960 due at 2000 ms, the count jumps to 1860 and 100 packets go out. The
    // skipped numbers never call nextPacket, so the device's data goes on where it stopped and
    // only arrives later.
    if (due - m_isoPacketsSent > kIsoBurst)
        m_isoPacketsSent = due - kIsoBurst;
    for (; m_isoPacketsSent < due; ++m_isoPacketsSent) {
        QByteArray packet = m_device->streaming()->nextPacket();
        usb_redir_iso_packet_header header{};
        header.endpoint = m_isoEndpoint;
        header.status = usb_redir_success;
        header.length = quint16(packet.size());
        // The running count serves as the packet's id. The parser copies the bytes into its queue,
        // so `packet` may go away before the flush.
        usbredirparser_send_iso_packet(m_parser, quint64(m_isoPacketsSent), &header,
                                       reinterpret_cast<uint8_t*>(packet.data()), int(packet.size()));
    }
    flush();
}

} // namespace usbserver
