#include "fakelogind.h"

#include "childend.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

namespace emu {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kStartTimeoutMs = 120000; // a hang only: the daemon starts in a fraction of that

// Qt knows connections by name throughout the process, so two FakeLogind objects must not share
// one: the first gets "fake-logind-1", the next "fake-logind-2".
QString uniqueName(const char* prefix)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(++counter);
}

// Waits until the daemon has handled everything `connection` sent before:
// the daemon answers a call only after the messages that came before it.
void sync(QDBusConnection& connection)
{
    // GetId takes no arguments and changes nothing; only the arrival of its reply matters.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    const QDBusMessage reply = connection.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qFatal("private bus: no answer from the daemon: %s", qPrintable(reply.errorMessage()));
}

} // namespace

// The org.freedesktop.login1.Manager object: Inhibit only.
class LogindManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // One granted lock. The object owns readEnd until its destructor closes it. Entries are only
    // appended, so an index stays valid for held().
    struct Inhibitor
    {
        FakeLogind::InhibitRequest request;
        int readEnd = -1;
    };

    ~LogindManager() override
    {
        for (const Inhibitor& inhibitor : m_inhibitors)
            ::close(inhibitor.readEnd);
    }

    QList<FakeLogind::InhibitRequest> requests() const
    {
        // Inhibit runs on the thread of FakeLogind, this on the caller's.
        QMutexLocker lock(&m_mutex);
        QList<FakeLogind::InhibitRequest> list;
        for (const Inhibitor& inhibitor : m_inhibitors)
            list.append(inhibitor.request);
        return list;
    }

    // Whether the client still holds the lock of request `index`, counted from 0; false for an
    // index out of range.
    bool held(int index) const
    {
        QMutexLocker lock(&m_mutex);
        if (index < 0 || index >= m_inhibitors.size())
            return false;
        // The write end is closed everywhere once the pipe reports a hang-up.
        pollfd fd{m_inhibitors.at(index).readEnd, POLLIN, 0};
        // With a time-out of 0 this only looks: 0 means that nothing happened on the pipe, so a
        // write end is still open, while a hang-up makes poll return 1.
        return ::poll(&fd, 1, 0) == 0;
    }

public slots:
    // The slot's name and parameter types form the D-Bus method, so renaming it or changing them
    // breaks the clients' calls. Every request is granted, whatever its mode.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        int ends[2];
        // Close-on-exec keeps programs started by this process from inheriting an end, which would
        // make a released lock look held.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            qFatal("fake logind: no pipe");
        // Our own write end is closed right after the copy; left open, it would keep the pipe from
        // ever reporting the hang-up that held() looks for.
        const QDBusUnixFileDescriptor handedOut(ends[1]); // a copy of its own
        ::close(ends[1]);
        QMutexLocker lock(&m_mutex);
        // Recorded before the reply goes out, so a client that has its descriptor finds its
        // request in the list.
        m_inhibitors.append(Inhibitor{{what, who, why, mode}, ends[0]});
        return handedOut;
    }

private:
    mutable QMutex m_mutex;
    QList<Inhibitor> m_inhibitors;
};

// Returns only when the daemon has printed its address, so connect() can be used at once.
PrivateBus::PrivateBus()
{
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly))
        qFatal("private bus: cannot write the configuration");
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>custom</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_dir.path())
                   .toUtf8());
    // Flushes the configuration to disk before the daemon reads it.
    file.close();

    // Keeps error output apart, so that the first line on standard output is the address.
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // Killed with the test, where the test is killed before its end ends the daemon.
    norvatest::endsWithTest(m_daemon);
    // --nofork keeps the daemon the direct child that the destructor can terminate. The
    // configuration names only a directory for the socket, so the full address must come from the
    // daemon.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                                   QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(kStartTimeoutMs))
        qFatal("private bus: dbus-daemon does not start: %s", qPrintable(m_daemon.errorString()));
    // Output may arrive in pieces; only a complete line holds the whole address.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(kStartTimeoutMs))
            qFatal("private bus: dbus-daemon prints no address: %s", m_daemon.readAllStandardError().constData());
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

// Asks first and kills only after the time-out. The last wait collects a killed daemon and returns
// at once if it has already ended.
PrivateBus::~PrivateBus()
{
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(kStartTimeoutMs))
        m_daemon.kill();
    m_daemon.waitForFinished(kStartTimeoutMs);
}

// `name` must be unused in this process, and closing the connection by that name is left to the
// caller.
QDBusConnection PrivateBus::connect(const QString& name) const
{
    QDBusConnection connection = QDBusConnection::connectToBus(m_address, name);
    if (!connection.isConnected())
        qFatal("private bus: cannot connect: %s", qPrintable(connection.lastError().message()));
    return connection;
}

void sendPrepareForSleep(QDBusConnection connection, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    if (!connection.send(signal))
        qFatal("private bus: cannot send PrepareForSleep");
    // send() only queues the signal. After this the daemon has taken it, though receivers may not
    // have handled it yet.
    sync(connection);
}

// The connection is made with m_name, so that member has to be initialised first.
FakeLogind::FakeLogind(const PrivateBus& bus)
    : m_name(uniqueName("fake-logind"))
    , m_connection(bus.connect(m_name))
{
    // Without a parent, since Qt does not move an object with a parent to another thread.
    auto* manager = new LogindManager;
    m_manager = manager;
    m_thread.start();
    // Moved before it is registered, so that calls run on m_thread and are answered even while the
    // test's thread blocks.
    manager->moveToThread(&m_thread);
    if (!m_connection.registerObject(kPath, manager, QDBusConnection::ExportAllSlots))
        qFatal("fake logind: cannot register its object");
    // The name comes last: a client that sees the service appear finds the object already there.
    if (!m_connection.registerService(kService))
        qFatal("fake logind: cannot own %s", qPrintable(kService));
}

// Takes the object off the bus, then ends the thread, and only then deletes the manager, so that
// no call can still be running in it.
FakeLogind::~FakeLogind()
{
    m_connection.unregisterObject(kPath);
    m_connection.unregisterService(kService);
    m_thread.quit();
    m_thread.wait();
    delete m_manager;
    QDBusConnection::disconnectFromBus(m_name);
}

QList<FakeLogind::InhibitRequest> FakeLogind::inhibitRequests() const
{
    return static_cast<LogindManager*>(m_manager)->requests();
}

bool FakeLogind::inhibitorHeld(int index) const
{
    return static_cast<LogindManager*>(m_manager)->held(index);
}

void FakeLogind::prepareForSleep(bool sleeping)
{
    // Sent on the connection that owns the login1 name, so subscribers that filter by that sender
    // receive it.
    sendPrepareForSleep(m_connection, sleeping);
}

} // namespace emu

#include "fakelogind.moc"
