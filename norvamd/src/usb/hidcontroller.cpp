#include "usb/hidcontroller.h"

#include "core/logging.h"
#include "usb/hidreportdescriptor.h"
#include "usb/os/linux/sysfs.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

namespace usb::hid {


namespace {

constexpr int kPathCharsInError = 25;

// "<first 25 path characters> at usage page 0x<4 hex digits>", glued to the message.
QString errorSuffix(const HIDDevice& device)
{
    QString suffix;
    suffix.append(device.desc.path.left(kPathCharsInError));
    suffix.append(QStringLiteral(" at usage page"));
    suffix.append(QStringLiteral(" 0x"));
    suffix.append(QStringLiteral("%1").arg(device.desc.usagePage, 4, 16, QLatin1Char('0')));
    return suffix;
}

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toUtf8().toStdString());
}

void connectOrThrow(HIDDevice& device)
{
    if (!device.tryConnect())
        fail(QStringLiteral("Invalid HID device handle or device disconnected."));
}

} // namespace

HIDDevice::HIDDevice(const InterfaceDesc& d)
    : desc(d)
{
    if (!tryConnect())
        qCDebug(hid_) << "Can't open device - usage page:" << desc.usagePage;
}

HIDDevice::~HIDDevice() = default;

bool HIDDevice::tryConnect()
{
    if (handle && !reconnect)
        return true;
    {
        const std::lock_guard<std::mutex> lock(m_handleMutex);
        if (m_interrupted)
            return false;
        handle.reset();
    }
    if (desc.stream) {
        // The device's open interface: connecting opens nothing.
        m_stream = desc.stream;
    } else {
        // A bare descriptor: the handle's own open of the path, made afresh.
        m_stream.reset();
        m_stream = desc.path.isEmpty() ? nullptr : InterfaceStream::open(desc.path);
    }
    std::shared_ptr<InterfaceStream::Queue> queue = m_stream ? m_stream->subscribe(desc.reportIds) : nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_handleMutex);
        if (m_interrupted && queue)
            queue->interrupt();
        handle = std::move(queue);
    }
    if (!handle)
        return false;
    reconnect = false;
    return true;
}

void HIDDevice::interrupt()
{
    const std::lock_guard<std::mutex> lock(m_handleMutex);
    m_interrupted = true;
    if (handle)
        handle->interrupt();
}

class Controller::Impl : public QObject
{
public:
    struct HIDDeviceInfo
    {
        QString path;
        ushort usagePage = 0;
        // A top-level collection (a role may use it), with its input report ids.
        bool topLevel = true;
        QList<uint8_t> reportIds;
    };

    Impl(QObject* parent, const QString& sysfsRoot)
        : QObject(parent)
        , m_sysfsRoot(sysfsRoot)
    {
        if (!library::init())
            qFatal("Couldn't initialize hidapi");
        qCInfo(hid_()).noquote() << QStringLiteral("hidapi v%1 initialized").arg(library::version());
    }

    ~Impl() override { library::exit(); }

    void enumerate()
    {
        std::unique_lock locker(lock);
        devices.clear();
        std::vector<ushort> usages;
        for (const library::Entry& entry : library::enumerate(m_sysfsRoot)) {
            devices.push_back({entry.path, entry.usagePage, true, {}});
            usages.push_back(entry.usage);
        }
        describeCollections(usages);
    }

    // The library lists one entry per collection of an interface, nested ones
    // included, all on the interface's one path. The interface's report
    // descriptor tells which are top-level and which report ids each owns.
    // Without a readable descriptor every entry counts as top-level and no
    // report is filtered.
    void describeCollections(const std::vector<ushort>& usages)
    {
        QHash<QString, ReportDescriptorInfo> described;
        QHash<QString, qsizetype> matched; // descriptor collections used so far, per path
        for (size_t i = 0; i < devices.size(); ++i) {
            HIDDeviceInfo& entry = devices[i];
            if (!described.contains(entry.path))
                described.insert(entry.path, parseReportDescriptor(reportDescriptor(entry.path)));
            const ReportDescriptorInfo& info = described[entry.path];
            qsizetype& next = matched[entry.path];
            for (qsizetype c = next; c < info.collections.size(); ++c) {
                const DescribedCollection& collection = info.collections.at(c);
                if (collection.usagePage != entry.usagePage || collection.usage != usages[i])
                    continue;
                entry.topLevel = collection.isTopLevel;
                entry.reportIds = info.inputReportIds.value(collection.topLevelIndex);
                next = c + 1;
                break;
            }
        }
    }

    // The report descriptor of the interface behind a hidraw path; empty when unreadable.
    QByteArray reportDescriptor(const QString& path) const
    {
        const QString node = QFileInfo(path).fileName();
        if (!node.startsWith(QLatin1String("hidraw")))
            return {};
        return sysfs::binaryAttribute(m_sysfsRoot + QStringLiteral("/class/hidraw/") + node + QStringLiteral("/device"),
                                      QStringLiteral("report_descriptor"));
    }

    // Calls `callback` for every entry while the read lock is held; the
    // callback must not call enumerate().
    void forEachDevice(const std::function<void(const HIDDeviceInfo&)>& callback)
    {
        std::shared_lock locker(lock);
        const std::vector<HIDDeviceInfo> snapshot = devices;
        for (const HIDDeviceInfo& entry : snapshot)
            callback(entry);
    }

    // One open of the interface for all its collections.
    QList<InterfaceDesc> open(const QString& path)
    {
        QList<InterfaceDesc> result;
        std::shared_ptr<InterfaceStream> stream;
        bool opened = false;
        forEachDevice([&](const HIDDeviceInfo& entry) {
            if (!entry.topLevel || QString::compare(entry.path, path, Qt::CaseInsensitive) != 0)
                return;
            if (!opened) {
                stream = InterfaceStream::open(entry.path);
                opened = true;
            }
            if (stream)
                result.append({entry.path, entry.usagePage, entry.reportIds, stream});
            else
                qCDebug(hid_) << "Can't open device at usage page" << entry.usagePage;
        });
        return result;
    }

    QList<ushort> getUsagePages(const QString& path)
    {
        QList<ushort> pages;
        forEachDevice([&](const HIDDeviceInfo& entry) {
            if (entry.topLevel && QString::compare(entry.path, path, Qt::CaseInsensitive) == 0)
                pages.append(entry.usagePage);
        });
        return pages;
    }

    static int write(HIDDevice& device, const uint8_t* data, size_t length)
    {
        connectOrThrow(device);
        if (length > 0 && data[0] != 0xBB)
            qCDebug(hid_) << "Writing" << length << "bytes to" << device.desc.path;
        const int written = device.stream()->write(data, length);
        if (written <= 0) {
            device.reconnect = true;
            fail(QStringLiteral("Unable to write to the device") + errorSuffix(device));
        }
        return written;
    }

    // A time-out leaves the handle as it is: a late report still arrives on
    // it, and the next read takes it. Only an error marks it for reconnecting.
    static QByteArray read(HIDDevice& device, int timeoutMs)
    {
        connectOrThrow(device);
        QByteArray report;
        const int n = device.handle->read(report, timeoutMs);
        if (n < 0)
            device.reconnect = true;
        if (n <= 0)
            fail(QStringLiteral("Unable to read from the device") + errorSuffix(device));
        qCDebug(hid_) << "Read" << n << "bytes from" << device.desc.path;
        return report;
    }

    std::vector<HIDDeviceInfo> devices;
    // Not recursive; a standard lock, whose order ThreadSanitizer sees: the
    // list is rebuilt on scanning threads while the registry reads it.
    std::shared_mutex lock;

private:
    const QString m_sysfsRoot;
};

Controller::Controller(QObject* parent, const QString& sysfsRoot)
    : QObject(parent)
    , d(new Impl(this, sysfsRoot))
{
    // hidraw opens are shared by nature; there is no exclusive mode to switch off.
}

Controller::~Controller()
{
    delete d;
}

void Controller::enumerate()
{
    d->enumerate();
}

QList<InterfaceDesc> Controller::open(const QString& path)
{
    return d->open(path);
}

QList<ushort> Controller::getUsagePages(const QString& path)
{
    return d->getUsagePages(path);
}

bool Controller::isValid(InterfaceDesc& desc)
{
    return desc.stream && desc.stream->isUsable();
}

int Controller::write(HIDDevice& device, const uint8_t* data, size_t length)
{
    return Impl::write(device, data, length);
}

QByteArray Controller::read(HIDDevice& device, int timeoutMs)
{
    return Impl::read(device, timeoutMs);
}

} // namespace usb::hid
