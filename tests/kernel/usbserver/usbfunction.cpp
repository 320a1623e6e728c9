/*
 * Answers a host on behalf of one emulated device. Control transfers enter at control(), which
 * splits them into standard and class requests; class requests then go by interface to the HID
 * ports, the video stream, the control store or the bootloader, and an empty optional means a
 * stall. Reports from the model take the other way: a thread per opened HID port reads them and
 * queues them to the object's own thread, where deliver() emits or drops them by the port's
 * polling state. The reader threads leave that state alone.
 */
#include "usbfunction.h"

#include "bar/dfubootloader.h"
#include "testpattern.h"
#include "uvcstore.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace usbserver {

namespace {

// The reports each way: QT_LOGGING_RULES="usbserver.hid.debug=true" (NORVA_KERNEL_SERVER_LOGGING for the lane).
Q_LOGGING_CATEGORY(hidTraffic, "usbserver.hid", QtWarningMsg)

constexpr quint8 kDirectionIn = 0x80;
constexpr quint8 kTypeMask = 0x60;
constexpr quint8 kTypeStandard = 0x00;
constexpr quint8 kTypeClass = 0x20;
constexpr quint8 kRecipientMask = 0x1F;
constexpr quint8 kRecipientInterface = 0x01;

constexpr quint8 kGetStatus = 0x00;
constexpr quint8 kClearFeature = 0x01;
constexpr quint8 kSetFeature = 0x03;
constexpr quint8 kGetDescriptor = 0x06;

constexpr quint8 kHidGetIdle = 0x02;
constexpr quint8 kHidSetReport = 0x09;
constexpr quint8 kHidSetIdle = 0x0A;
constexpr quint8 kHidSetProtocol = 0x0B;

constexpr int kReadTimeoutMs = 100;

} // namespace

// The order is fixed: the control interface's terminal goes into the stream, the stream's
// descriptors into the layout, and the layout's endpoints into the HID ports.
UsbFunction::UsbFunction(const emu::PluggedDevice& device, const Options& options)
    : m_device(device)
    , m_options(options)
{
    LayoutOptions layoutOptions;
    layoutOptions.speed = options.speed;
    layoutOptions.hidWithoutOutEndpoint = options.hidWithoutOutEndpoint;
    int terminal = 0;
    for (const emu::UsbInterfaceSpec& iface : device.spec.interfaces) {
        if (iface.interfaceClass == kVideoClass && iface.interfaceSubClass != kStreamingSubClass)
            terminal = videoUnitId(iface.classDescriptors, 0x03);
        if (iface.interfaceClass == kVideoClass && iface.interfaceSubClass == kStreamingSubClass)
            m_streamingInterface = iface.number;
    }
    if (m_streamingInterface >= 0) {
        const QString name = options.cameraName;
        // The name is captured by value, since the stream can ask for pictures after the `options`
        // reference has gone.
        m_streaming = std::make_unique<UvcStreaming>(options.speed, terminal, kVideoEndpoint, [name](quint32 frame) {
            return toYuy2(testPattern(QSize(UvcStreaming::kWidth, UvcStreaming::kHeight), name, frame));
        });
        layoutOptions.videoStreamingDescriptors = m_streaming->classDescriptors();
        layoutOptions.videoEndpoint = m_streaming->endpoint();
        layoutOptions.videoStatusEndpoint = kVideoStatusEndpoint;
    }
    m_layout = deviceLayout(device.spec, layoutOptions);

    // The n-th HID interface is paired with the n-th entry of device.hid; an interface beyond the
    // entries gets no port, and SET_REPORT to it stalls.
    qsizetype next = 0;
    for (const Interface& iface : m_layout.interfaces) {
        m_alternates.insert(iface.number, 0);
        if (iface.interfaceClass != kHidClass || next >= device.hid.size())
            continue;
        // The reader thread keeps the port's address, which holds because a std::list does not
        // move its elements when more are added.
        HidPort& port = m_hid.emplace_back();
        port.interface = iface.number;
        for (const Endpoint& endpoint : iface.alternates.constFirst().endpoints) {
            if (endpoint.address & kDirectionIn)
                port.inEndpoint = endpoint.address;
            else
                port.outEndpoint = endpoint.address;
        }
        const QByteArray path = device.hid.at(next++)->path().toUtf8();
        port.reading = hid_open_path(path.constData());
        port.writing = hid_open_path(path.constData());
        // Started last, when the port's fields that the thread reads are set. A failed open leaves
        // the port without a reader.
        if (port.reading)
            port.reader = std::thread([this, &port] { readReports(&port); });
    }
}

UsbFunction::~UsbFunction()
{
    // Raised before the first join so that the readers wind down together; each handle is closed
    // after its reader has ended, since the thread may still be inside hid_read_timeout.
    m_stopping = true;
    for (HidPort& port : m_hid) {
        if (port.reader.joinable())
            port.reader.join();
        for (hid_device* handle : {port.reading, port.writing}) {
            if (handle)
                hid_close(handle);
        }
    }
}

// On the port's own thread: the model's reports, handed to the main thread.
void UsbFunction::readReports(HidPort* port)
{
    unsigned char buffer[4096];
    while (!m_stopping) {
        // The timeout brings the loop back to the stop flag when the model is silent; a blocking
        // read would leave the destructor's join waiting.
        const int read = hid_read_timeout(port->reading, buffer, sizeof buffer, kReadTimeoutMs);
        if (read < 0)
            return; // unplugged
        if (read == 0)
            continue;
        const QByteArray report(reinterpret_cast<const char*>(buffer), read);
        const int interface = port->interface;
        // The number and a copy of the bytes travel, not the port, so the thread can reuse its
        // buffer at once. Qt discards calls still queued when the object is destroyed.
        QMetaObject::invokeMethod(this, [this, interface, report] { deliver(interface, report); }, Qt::QueuedConnection);
    }
}

void UsbFunction::deliver(int interface, const QByteArray& report)
{
    HidPort* port = portOf(interface);
    qCDebug(hidTraffic).noquote() << m_device.deviceId() << "interface" << interface << "in" << report.toHex()
                                  << (port && port->receiving ? "sent" : "dropped: not polled");
    // `receiving` is a plain bool without a lock, which is why it is checked here, on the object's
    // thread, and not in readReports.
    if (!port || !port->receiving)
        return;
    // A device sends whole reports: what the model leaves short is zero-filled.
    const int whole = m_layout.interface(interface)->largestReport;
    // With a largest report of 64 bytes, 10 bytes gain 54 zeros; a longer report goes out as it
    // is. The interface lookup cannot give null, as ports are made from the layout's own
    // interfaces.
    emit interruptIn(port->inEndpoint, report.size() < whole ? report + QByteArray(whole - report.size(), '\0') : report);
}

UsbFunction::HidPort* UsbFunction::portOf(int interface)
{
    for (HidPort& port : m_hid) {
        if (port.interface == interface)
            return &port;
    }
    return nullptr;
}

// The model takes what the device receives: the bytes on the wire, the id byte of a numbered report included.
void UsbFunction::writeReport(HidPort& port, const QByteArray& report)
{
    qCDebug(hidTraffic).noquote() << m_device.deviceId() << "interface" << port.interface << "out" << report.toHex();
    if (port.writing)
        hid_write(port.writing, reinterpret_cast<const unsigned char*>(report.constData()), size_t(report.size()));
}

std::optional<QByteArray> UsbFunction::control(const Setup& setup, const QByteArray& data)
{
    switch (setup.requestType & kTypeMask) {
    case kTypeStandard: return standardRequest(setup);
    case kTypeClass: return classRequest(setup, data);
    default: return std::nullopt;
    }
}

std::optional<QByteArray> UsbFunction::standardRequest(const Setup& setup)
{
    const bool in = setup.requestType & kDirectionIn;
    switch (setup.request) {
    case kGetStatus:
        return in ? std::optional<QByteArray>(QByteArray(2, '\0').left(setup.length)) : std::nullopt;
    case kClearFeature:
    case kSetFeature:
        // Acknowledged without keeping anything, so no feature has an effect here. An empty array
        // is success, unlike nullopt.
        return in ? std::nullopt : std::optional<QByteArray>(QByteArray());
    case kGetDescriptor:
        break;
    default:
        return std::nullopt;
    }
    if (!in)
        return std::nullopt;
    const int type = setup.value >> 8;
    const int index = setup.value & 0xFF;
    std::optional<QByteArray> descriptor;
    if ((setup.requestType & kRecipientMask) == kRecipientInterface) {
        const Interface* iface = m_layout.interface(setup.index & 0xFF);
        if (iface && iface->interfaceClass == kHidClass && type == 0x22)
            descriptor = iface->reportDescriptor;
        else if (iface && iface->interfaceClass == kHidClass && type == 0x21)
            descriptor = iface->alternates.constFirst().classDescriptors;
    } else if (type == 0x01) {
        descriptor = m_layout.device;
    } else if (type == 0x02 && index == 0) {
        descriptor = m_layout.configuration;
    } else if (type == 0x03) {
        descriptor = m_layout.stringDescriptor(index);
    }
    if (!descriptor)
        return std::nullopt;
    // A host commonly reads the 9-byte configuration header first to learn the total length and
    // then asks again for all of it, so a cut answer is normal.
    return descriptor->left(setup.length);
}

std::optional<QByteArray> UsbFunction::classRequest(const Setup& setup, const QByteArray& data)
{
    if ((setup.requestType & kRecipientMask) != kRecipientInterface)
        return std::nullopt;
    const int number = setup.index & 0xFF;
    const Interface* iface = m_layout.interface(number);
    if (!iface)
        return std::nullopt;
    const bool in = setup.requestType & kDirectionIn;
    if (iface->interfaceClass == kHidClass) {
        HidPort* port = portOf(number);
        switch (setup.request) {
        case kHidSetReport:
            if (in || !port)
                return std::nullopt;
            writeReport(*port, data);
            return QByteArray();
        // Accepted and not recorded, so GET_IDLE below answers 0 whatever was set.
        case kHidSetIdle:
        case kHidSetProtocol:
            return in ? std::nullopt : std::optional<QByteArray>(QByteArray());
        case kHidGetIdle:
            return in ? std::optional<QByteArray>(QByteArray(1, '\0').left(setup.length)) : std::nullopt;
        default:
            return std::nullopt; // GET_REPORT: the device sends its reports on its endpoint only
        }
    }
    if (number == m_streamingInterface && m_streaming)
        return m_streaming->request(setup.requestType, setup.request, setup.value, setup.length, data);
    if (iface->interfaceClass == kVideoClass && iface->interfaceSubClass == kControlSubClass && m_options.uvcControls)
        return videoControlRequest(setup, data);
    if (iface->interfaceClass == kApplicationClass && m_options.dfu)
        return m_options.dfu->request(setup.requestType, setup.request, setup.value, setup.length, data);
    return std::nullopt;
}

// GET_INFO and GET_LEN from what the store holds; the other requests as the store answers them.
std::optional<QByteArray> UsbFunction::videoControlRequest(const Setup& setup, const QByteArray& data)
{
    emu::UvcControlStore& store = *m_options.uvcControls;
    // Index 0x0200 with value 0x0A00 means unit 2, selector 10; the low byte of index is the
    // interface.
    const int unit = setup.index >> 8;
    const int selector = setup.value >> 8;
    // An empty current value counts as a control that the store does not have, and both queries
    // below then stall.
    const QByteArray current = store.control(unit, selector).cur;
    const bool in = setup.requestType & kDirectionIn;
    if (in && setup.request == emu::uvcwire::kGetInfo) {
        if (current.isEmpty())
            return std::nullopt;
        return QByteArray(1, char(store.info(unit, selector))).left(setup.length);
    }
    if (in && setup.request == emu::uvcwire::kGetLen) {
        if (current.isEmpty())
            return std::nullopt;
        QByteArray length;
        length.append(char(current.size() & 0xFF)).append(char(current.size() >> 8));
        return length.left(setup.length);
    }
    // The store gets a buffer of exactly `length` bytes in either direction: zeros to fill in for
    // IN, and for OUT the host's data padded or cut to size, so that the pointer and the length in
    // the request agree.
    QByteArray buffer = in ? QByteArray(setup.length, '\0') : data.leftJustified(setup.length, '\0', true);
    emu::UvcRequest request{setup.requestType, setup.request, setup.value, setup.index, setup.length,
                            reinterpret_cast<uint8_t*>(buffer.data())};
    if (store.handle(request) != 0)
        return std::nullopt;
    return in ? buffer : QByteArray();
}

void UsbFunction::interruptOut(quint8 endpoint, const QByteArray& data)
{
    for (HidPort& port : m_hid) {
        if (port.outEndpoint == endpoint)
            writeReport(port, data);
    }
}

bool UsbFunction::setConfiguration(int configuration)
{
    // 1 is the value written in the configuration descriptor; 0 returns the device to the
    // unconfigured state.
    if (configuration != 0 && configuration != 1)
        return false;
    m_configuration = configuration;
    // Selecting a configuration puts the interfaces back to alternate 0; HID reports are dropped
    // again until setReceiving turns the polling on.
    for (auto it = m_alternates.begin(); it != m_alternates.end(); ++it)
        it.value() = 0;
    for (HidPort& port : m_hid)
        port.receiving = false;
    return true;
}

bool UsbFunction::setAlternate(int interface, int alternate)
{
    const Interface* iface = m_layout.interface(interface);
    // The number serves as an index into `alternates`, which are numbered from 0 without gaps; the
    // check here keeps at() in activeEndpoints within range.
    if (!iface || alternate < 0 || alternate >= iface->alternates.size())
        return false;
    m_alternates[interface] = alternate;
    return true;
}

int UsbFunction::alternate(int interface) const
{
    return m_alternates.value(interface, 0);
}

QList<QPair<int, Endpoint>> UsbFunction::activeEndpoints() const
{
    QList<QPair<int, Endpoint>> endpoints;
    for (const Interface& iface : m_layout.interfaces) {
        for (const Endpoint& endpoint : iface.alternates.at(alternate(iface.number)).endpoints)
            endpoints.append({iface.number, endpoint});
    }
    return endpoints;
}

void UsbFunction::setReceiving(quint8 endpoint, bool receiving)
{
    if (endpoint == kVideoStatusEndpoint && m_streaming)
        m_statusReceiving = receiving;
    qCDebug(hidTraffic).noquote() << m_device.deviceId() << "endpoint" << Qt::hex << endpoint
                                  << (receiving ? "polled" : "no longer polled");
    for (HidPort& port : m_hid) {
        if (port.inEndpoint == endpoint)
            port.receiving = receiving;
    }
}

void UsbFunction::announceControlChange(int unit, int selector)
{
    // A change that comes while the host does not poll is lost, not queued.
    if (!m_options.uvcControls || !m_statusReceiving)
        return;
    // bStatusType 1 (video control), bOriginator, bEvent 0 (control change), bSelector, bAttribute 0 (its value),
    // then the value.
    const QByteArray value = m_options.uvcControls->control(unit, selector).cur;
    // Selector 10 of unit 2 with a two-byte value gives 01 02 00 0A 00 and the value, 7 bytes.
    QByteArray packet;
    packet.append(char(0x01)).append(char(unit)).append(char(0x00)).append(char(selector)).append(char(0x00));
    emit interruptIn(kVideoStatusEndpoint, packet + value);
}

void UsbFunction::reset()
{
    m_configuration = 0;
    // The bootloader hears of the reset here; its return value decides whether the signal goes
    // out.
    if (m_options.dfu && m_options.dfu->reset())
        emit bootloaderReset();
}

} // namespace usbserver
