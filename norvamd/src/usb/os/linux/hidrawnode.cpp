#include "usb/os/linux/hidrawnode.h"

#include "usb/hidreportdescriptor.h"
#include "usb/os/linux/sysfs.h"

#include <QDir>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace usb::hid::node {

namespace {

// The bus types the HID library lists (linux/input.h).
constexpr uint kBusUsb = 0x03;
constexpr uint kBusBluetooth = 0x05;
constexpr uint kBusI2c = 0x18;
constexpr uint kBusSpi = 0x1C;

// The value of `key` in a uevent attribute's text; null when it has none.
QString ueventValue(const QString& uevent, QLatin1String key)
{
    for (const QString& line : uevent.split(QLatin1Char('\n'))) {
        if (line.size() > key.size() && line.startsWith(key) && line.at(key.size()) == QLatin1Char('='))
            return line.mid(key.size() + 1);
    }
    return {};
}

struct HidId
{
    uint bus = 0;
    ushort vendorId = 0;
    ushort productId = 0;
};

// A HID device's "HID_ID=0003:0000VVVV:0000PPPP"; nullopt when the uevent is
// gone or its id unreadable.
std::optional<HidId> hidId(const QString& hidDevice)
{
    const QStringList fields = ueventValue(sysfs::attribute(hidDevice, QStringLiteral("uevent")), QLatin1String("HID_ID"))
                                   .split(QLatin1Char(':'));
    if (fields.size() != 3)
        return std::nullopt;
    bool busOk = false, vendorOk = false, productOk = false;
    const HidId id{fields[0].toUInt(&busOk, 16), fields[1].toUShort(&vendorOk, 16), fields[2].toUShort(&productOk, 16)};
    return busOk && vendorOk && productOk ? std::optional<HidId>(id) : std::nullopt;
}

int nodeNumber(const QString& name)
{
    return name.mid(6).toInt();
}

} // namespace

void enumerate(const QString& sysfsRoot, const CollectionFound& each)
{
    const QString classFolder = sysfsRoot + QStringLiteral("/class/hidraw");
    QStringList names = QDir(classFolder).entryList({QStringLiteral("hidraw*")}, QDir::AllEntries | QDir::System);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return nodeNumber(a) < nodeNumber(b); });
    for (const QString& name : names) {
        const QString classDevice = classFolder + QLatin1Char('/') + name;
        const QString hidDevice = classDevice + QStringLiteral("/device");
        // Each read finds the device gone when it left since the listing.
        const std::optional<HidId> id = hidId(hidDevice);
        if (!id || (id->bus != kBusUsb && id->bus != kBusBluetooth && id->bus != kBusI2c && id->bus != kBusSpi))
            continue;
        const QString deviceName =
            ueventValue(sysfs::attribute(classDevice, QStringLiteral("uevent")), QLatin1String("DEVNAME"));
        if (deviceName.isEmpty())
            continue;
        const QString path = QStringLiteral("/dev/") + deviceName;
        const ReportDescriptorInfo described =
            parseReportDescriptor(sysfs::binaryAttribute(hidDevice, QStringLiteral("report_descriptor")));
        if (described.collections.isEmpty())
            each(path, id->vendorId, id->productId, 0, 0);
        for (const DescribedCollection& collection : described.collections)
            each(path, id->vendorId, id->productId, collection.usagePage, collection.usage);
    }
}

int open(const char* path)
{
    // Non-blocking: a read after poll() never waits for a report that another
    // reader of the node took first.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kNone;
    // Only a hidraw node answers this; a device that left since the open
    // fails it too.
    int descriptorSize = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0) {
        ::close(fd);
        return kNone;
    }
    return fd;
}

int write(int node, const uint8_t* data, size_t length)
{
    if (node < 0)
        return -1;
    ssize_t written;
    do {
        written = ::write(node, data, length);
    } while (written < 0 && errno == EINTR);
    return written < 0 ? -1 : static_cast<int>(written);
}

int wait(int node, int timeoutMs)
{
    if (node < 0)
        return -1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry{node, POLLIN, 0};
    for (;;) {
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = ::poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        // hidraw reports a device that has gone as an error and a hang-up, and keeps the reports that came before
        // it went readable until they are read: the last ones a device sends as it leaves (a camera that reports
        // its update done and restarts) are read first, however late this thread runs.
        if (entry.revents & POLLIN)
            return 1;
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
        return 1;
    }
}

int read(int node, uint8_t* data, size_t length, int timeoutMs)
{
    if (node < 0)
        return -1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int waitMs = timeoutMs;
        if (timeoutMs > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = wait(node, waitMs);
        if (ready <= 0)
            return ready;
        const ssize_t n = ::read(node, data, length);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EAGAIN || errno == EINTR)
            continue;
        return -1;
    }
}

void close(int node)
{
    if (node >= 0)
        ::close(node);
}

} // namespace usb::hid::node
