// The guest's side of the real-kernel lane: the device server on the host,
// reached through the virtual machine's control port, and what the tests read
// from the kernel itself (sysfs, /dev).
#pragma once

#include "norvamd/devicecontroller.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace lab {

// The device server's commands (usbserver/devicelab.h), one line each.
class Server
{
public:
    static Server& instance();

    // The reply without its "ok "; nothing on "error" (the reply in `error`,
    // and on standard error when `error` is null).
    std::optional<QString> command(const QString& line, QString* error = nullptr);

    // A camera of `model` (kato280, kato250: the device server's models).
    void plugCamera(const QString& name, const QString& port, const QString& serial = QStringLiteral("KT280A1"),
                    const QString& model = QStringLiteral("kato280"));
    void plugRecovery(const QString& name, const QString& port);
    void plugBar(const QString& name, const QString& hubPort);
    void unplug(const QStringList& names);
    // The reports written to the model's interface on `page` since the last call.
    QList<QByteArray> written(const QString& name, ushort page);
    void hold(const QString& name, ushort page, bool on);

private:
    Server();
    QFile m_port;
};

// Unplugs the named devices when it goes, whatever became of the test.
class Unplugged
{
public:
    explicit Unplugged(const QStringList& names)
        : m_names(names)
    {
    }
    ~Unplugged();
    Unplugged(const Unplugged&) = delete;
    Unplugged& operator=(const Unplugged&) = delete;

private:
    QStringList m_names;
};

// The kernel's view of one USB device, read from /sys/bus/usb/devices/<name>.
struct SysfsDevice
{
    QString name; // "1-3", "1-9.2"
    QString folder;
    QString vendorId;
    QString productId;
    QString serial; // empty when the device has none
    QString speed;
    int busnum = 0;
    QString devpath;

    QString attribute(const QString& file) const;
};

// The USB devices of `vendorId:productId` the kernel has now, in name order.
QList<SysfsDevice> usbDevices(const QString& vendorId, const QString& productId);
// The one device at port `port` of bus 1 ("1-<port>"), when there is one.
std::optional<SysfsDevice> deviceAt(const QString& port);
// The location id as the project builds it, from the kernel's bus number and devpath.
QString locationIdOf(const SysfsDevice& device);
// The /dev/hidrawN nodes of a device, in interface order.
QStringList hidrawNodes(const SysfsDevice& device);
// The /dev/videoN nodes of a device's video-control interface, in name order.
QStringList videoNodes(const SysfsDevice& device);
// The one of them that uvcvideo made for the pictures (index 0; the other carries metadata); empty when none.
QString captureNode(const SysfsDevice& device);
// Whether the device at `port` has `count` hidraw nodes and this user may read and write them all.
bool nodesAccessible(const QString& port, int count);
// The same of its video nodes (the seat grants each node on its own).
bool videoNodesAccessible(const QString& port, int count);

// Waits up to `timeoutMs` for `done`, polling; false on time-out.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);

// The value the device `id` answers `query` with on `signal` within a moment, or nothing.
template<typename Query, typename Signal>
std::optional<int> answer(DeviceController& controller, const QString& id, Query query, Signal signal)
{
    QSignalSpy answered(&controller, signal);
    (controller.*query)(id);
    if (!answered.wait(2000) || answered.first().at(0).toString() != id)
        return std::nullopt;
    return answered.first().at(1).toInt();
}

// Whether a settings read of the bar `id` (`name` at the device server) reaches the bar through its settings
// interface and is answered: that interface opens on its own once its node is the user's, at times after the bar's
// others, and the bar's store may be empty, so the answer alone cannot tell.
bool settingsReadReachesBar(DeviceController& controller, const QString& id, const QString& name);

// "MEASURE <what> <value>" on standard output, for the lane's summary.
void measure(const QString& what, const QString& value);

// Hands Qt Test's loggers one message at a time, whichever thread logs it. Qt Test passes each message straight to
// its loggers, and its JUnit logger builds the report in memory without a lock: the program's threads logging at
// once (seven cameras coming up) corrupted the heap. The first call in the initTestCase of each check program that
// runs the device library, once Qt Test's own handler is in place.
void serialiseTestLog();

} // namespace lab
