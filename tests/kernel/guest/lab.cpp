/*
 * Test-side control of a set of USB devices. Commands go out as single text lines over a virtio
 * port, and their effect is looked up separately in sysfs, where devices are found by id or port
 * and then mapped to their /dev nodes. All commands share one descriptor, opened on first use, and
 * each blocks until its answer line arrives or time runs out. A successful answer says nothing
 * about sysfs or udev having caught up, so the lookups suit polling through waitFor().
 */
#include "lab.h"

#include "logtap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lab {

namespace {

constexpr int kReplyTimeoutMs = 60000;

// Finds the port by the content of its name attribute, because the directory names carry only
// kernel numbering. Returns an empty string if no port matches.
QString controlPortPath()
{
    const QDir ports(QStringLiteral("/sys/class/virtio-ports"));
    for (const QString& port : ports.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(ports.filePath(port) + QStringLiteral("/name"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "norva.control")
            return QStringLiteral("/dev/") + port;
    }
    return {};
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The descriptor is opened once per process and kept. A failure is kept too: after a first -1, a
// port that appears later is not noticed.
int controlFd()
{
    static const int fd = [] {
        const QString path = controlPortPath();
        return path.isEmpty() ? -1 : ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    }();
    return fd;
}

} // namespace

Server& Server::instance()
{
    static Server server;
    return server;
}

Server::Server() = default;

// Sends one line and waits for one line back. An answer of "ok" gives an engaged optional holding
// an empty string, "ok 0a0b" gives "0a0b", and anything else is a failure, returned as nullopt. So
// test the optional itself, not whether its text is empty. The failure text goes to error if
// given, otherwise to stderr.
std::optional<QString> Server::command(const QString& line, QString* error)
{
    const int fd = controlFd();
    const auto fail = [error](const QString& text) -> std::optional<QString> {
        if (error)
            *error = text;
        else
            std::fprintf(stderr, "lab: %s\n", qPrintable(text));
        return std::nullopt;
    };
    if (fd < 0)
        return fail(QStringLiteral("no control port"));
    const QByteArray out = line.toUtf8() + '\n';
    if (::write(fd, out.constData(), size_t(out.size())) != out.size())
        return fail(QStringLiteral("cannot write to the control port"));
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    // Reading byte by byte stops exactly at the newline and consumes nothing after it. The timeout
    // covers the whole answer, not each byte: once 45000 ms have passed, poll() gets only the
    // remaining 15000.
    while (!reply.endsWith('\n')) {
        pollfd wait{fd, POLLIN, 0};
        const int left = int(kReplyTimeoutMs - timer.elapsed());
        if (left <= 0 || ::poll(&wait, 1, left) <= 0)
            return fail(QStringLiteral("no answer to: ") + line);
        char byte = 0;
        if (::read(fd, &byte, 1) == 1)
            reply.append(byte);
    }
    const QString text = QString::fromUtf8(reply).trimmed();
    if (text == QLatin1String("ok"))
        return QString();
    if (text.startsWith(QLatin1String("ok ")))
        return text.mid(3);
    return fail(line + QStringLiteral(": ") + text);
}

// The words are separated by spaces, so no argument may contain one. No result comes back: a
// failure only shows on stderr, and a caller that depends on the device has to look for it.
void Server::plugCamera(const QString& name, const QString& port, const QString& serial, const QString& model)
{
    command(QStringLiteral("plug camera %1 %2 %3 %4").arg(name, port, serial, model));
}

void Server::plugRecovery(const QString& name, const QString& port)
{
    command(QStringLiteral("plug recovery %1 %2").arg(name, port));
}

void Server::plugBar(const QString& name, const QString& hubPort)
{
    command(QStringLiteral("plug bar %1 %2").arg(name, hubPort));
}

void Server::unplug(const QStringList& names)
{
    command(QStringLiteral("unplug ") + names.join(QLatin1Char(' ')));
}

Unplugged::~Unplugged()
{
    // Each on its own, so that one already gone does not keep the others plugged.
    for (const QString& name : std::as_const(m_names)) {
        // Giving command() a place for the error text keeps it off stderr; the text is then
        // dropped.
        QString gone;
        Server::instance().command(QStringLiteral("unplug ") + name, &gone);
    }
}

// The page is sent as four zero-padded hex digits, so 0x1a becomes "001a". The answer is a list of
// hex words, one per report: "03ff 0400" yields two reports of two bytes. An empty list can mean
// either no reports or a failed command.
QList<QByteArray> Server::written(const QString& name, ushort page)
{
    QList<QByteArray> reports;
    const std::optional<QString> reply = command(QStringLiteral("written %1 %2").arg(name).arg(page, 4, 16, QLatin1Char('0')));
    if (!reply)
        return reports;
    for (const QString& hex : reply->split(QLatin1Char(' '), Qt::SkipEmptyParts))
        reports.append(QByteArray::fromHex(hex.toLatin1()));
    return reports;
}

void Server::hold(const QString& name, ushort page, bool on)
{
    command(QStringLiteral("hold %1 %2 %3")
                .arg(name)
                .arg(page, 4, 16, QLatin1Char('0'))
                .arg(on ? QStringLiteral("on") : QStringLiteral("off")));
}

QString SysfsDevice::attribute(const QString& file) const
{
    return readText(folder + QLatin1Char('/') + file);
}

namespace {

SysfsDevice readDevice(const QString& folder)
{
    SysfsDevice device;
    // Must be set before the attribute() calls below, which build their paths from it. An
    // attribute that can't be read becomes an empty string, and busnum then becomes 0.
    device.folder = folder;
    device.name = QFileInfo(folder).fileName();
    device.vendorId = device.attribute(QStringLiteral("idVendor"));
    device.productId = device.attribute(QStringLiteral("idProduct"));
    device.serial = device.attribute(QStringLiteral("serial"));
    device.speed = device.attribute(QStringLiteral("speed"));
    device.busnum = device.attribute(QStringLiteral("busnum")).toInt();
    device.devpath = device.attribute(QStringLiteral("devpath"));
    return device;
}

} // namespace

QList<SysfsDevice> usbDevices(const QString& vendorId, const QString& productId)
{
    QList<SysfsDevice> devices;
    const QDir all(QStringLiteral("/sys/bus/usb/devices"));
    for (const QString& name : all.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.contains(QLatin1Char(':')))
            continue; // an interface
        const SysfsDevice device = readDevice(all.filePath(name));
        // Compared as text, so the ids must be written as sysfs prints them: four lowercase hex
        // digits without 0x.
        if (device.vendorId == vendorId && device.productId == productId)
            devices.append(device);
    }
    return devices;
}

// Looks on bus 1 only; port "2.3" means the folder 1-2.3.
std::optional<SysfsDevice> deviceAt(const QString& port)
{
    const QString folder = QStringLiteral("/sys/bus/usb/devices/1-") + port;
    if (!QFileInfo::exists(folder + QStringLiteral("/idVendor")))
        return std::nullopt;
    return readDevice(folder);
}

// Packs the bus number into the top byte and then one hex digit per hub level, from the highest
// down. Bus 1 with devpath "2.3" gives 0x01000000 | 0x00200000 | 0x00030000, so "01230000". There
// is room for six levels, and a port number must stay below 16 to fit its digit.
QString locationIdOf(const SysfsDevice& device)
{
    quint32 id = quint32(device.busnum) << 24;
    const QStringList ports = device.devpath.split(QLatin1Char('.'));
    for (int level = 0; level < ports.size(); ++level)
        id |= quint32(ports.at(level).toUInt()) << (20 - 4 * level);
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
}

QStringList hidrawNodes(const SysfsDevice& device)
{
    QStringList nodes;
    const QDir folder(device.folder);
    QStringList interfaces = folder.entryList({device.name + QStringLiteral(":1.*")}, QDir::Dirs);
    // Sorted by number, since by text interface 10 would come before interface 2. Callers thus get
    // the nodes in interface order.
    std::sort(interfaces.begin(), interfaces.end(), [](const QString& a, const QString& b) {
        return a.section(QLatin1Char('.'), -1).toInt() < b.section(QLatin1Char('.'), -1).toInt();
    });
    for (const QString& iface : interfaces) {
        const QDir interfaceFolder(folder.filePath(iface));
        // HID device folders start with their bus type, and 0003 is USB.
        for (const QString& hid : interfaceFolder.entryList({QStringLiteral("0003:*")}, QDir::Dirs)) {
            const QDir raw(interfaceFolder.filePath(hid) + QStringLiteral("/hidraw"));
            for (const QString& node : raw.entryList({QStringLiteral("hidraw*")}, QDir::Dirs))
                nodes.append(QStringLiteral("/dev/") + node);
        }
    }
    return nodes;
}

QStringList videoNodes(const SysfsDevice& device)
{
    QStringList nodes;
    const QDir video(QStringLiteral("%1/%2:1.0/video4linux").arg(device.folder, device.name));
    for (const QString& node : video.entryList({QStringLiteral("video*")}, QDir::Dirs, QDir::Name))
        nodes.append(QStringLiteral("/dev/") + node);
    return nodes;
}

// One camera can register several video nodes; the one with index 0 is taken. Empty if there is
// none.
QString captureNode(const SysfsDevice& device)
{
    for (const QString& node : videoNodes(device)) {
        if (readText(QStringLiteral("/sys/class/video4linux/") + QFileInfo(node).fileName() + QStringLiteral("/index"))
            == QLatin1String("0"))
            return node;
    }
    return {};
}

namespace {

// Whether the device at `port` has `count` nodes of `kind` and this user may read and write them all.
bool accessible(const QString& port, int count, QStringList (*kind)(const SysfsDevice&))
{
    const std::optional<SysfsDevice> device = deviceAt(port);
    if (!device)
        return false;
    const QStringList nodes = kind(*device);
    // The count must match exactly, so a surplus node fails as well as a missing one. Access is
    // tested for the user running the process, which also covers nodes whose permissions have not
    // been set yet.
    return nodes.size() == count && std::all_of(nodes.cbegin(), nodes.cend(), [](const QString& node) {
               return QFileInfo(node).isReadable() && QFileInfo(node).isWritable();
           });
}

} // namespace

bool nodesAccessible(const QString& port, int count)
{
    return accessible(port, count, hidrawNodes);
}

bool videoNodesAccessible(const QString& port, int count)
{
    return accessible(port, count, videoNodes);
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Events are processed between tests, so queued slots and timers run inside this call and
// may change what the condition sees.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

bool settingsReadReachesBar(DeviceController& controller, const QString& id, const QString& name)
{
    constexpr ushort kSettingsPage = 0xFFAA;
    Server& server = Server::instance();
    // The answer is discarded: the check at the end is meant for reports from after this point,
    // which relies on the other end forgetting reports once it has handed them over.
    server.written(name, kSettingsPage);
    QSignalSpy answered(&controller, &DeviceController::hidSettingsChanged);
    controller.getHidSettings(id);
    // The signal alone would not show that a request got as far as the device, so the reports are
    // checked too, and only once the signal has come.
    return answered.wait(30000) && !server.written(name, kSettingsPage).isEmpty();
}

void measure(const QString& what, const QString& value)
{
    std::printf("MEASURE %s %s\n", qPrintable(what), qPrintable(value));
    // Stdout is buffered when it goes to a pipe or file; flushing gets the line out even if the
    // process dies later.
    std::fflush(stdout);
}

void serialiseTestLog()
{
    norvatest::LogTap::passOnOneAtATime();
    // The callback answers PassOn whatever the message, so it filters nothing.
    norvatest::LogTap::forTheRun(
        [](QtMsgType, const QMessageLogContext&, const QString&) { return norvatest::LogTap::Then::PassOn; });
}

} // namespace lab
