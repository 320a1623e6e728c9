// A private D-Bus daemon started by a test, and a fake systemd-logind on it:
// the fake owns org.freedesktop.login1, answers Inhibit with one end of a pipe
// (the test sees when the other end is let go) and emits PrepareForSleep.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace emu {

// A dbus-daemon with a configuration of its own, listening in a temporary folder.
class PrivateBus
{
public:
    PrivateBus();  // fatal when the daemon does not start
    ~PrivateBus(); // ends the daemon

    QString address() const { return m_address; }
    // A new connection to the bus under the connection name `name`.
    QDBusConnection connect(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// Sends logind's PrepareForSleep(sleeping) signal from `connection`, then waits
// until the daemon has routed it.
void sendPrepareForSleep(QDBusConnection connection, bool sleeping);

class FakeLogind
{
public:
    struct InhibitRequest
    {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    // Connects to the bus and owns org.freedesktop.login1; its object is
    // served on a thread of its own, as a separate process would be.
    explicit FakeLogind(const PrivateBus& bus);
    ~FakeLogind();

    QList<InhibitRequest> inhibitRequests() const;
    // Whether the descriptor handed out for request `index` is still open in
    // the program that asked for it.
    bool inhibitorHeld(int index) const;

    void prepareForSleep(bool sleeping);

private:
    QString m_name;
    QDBusConnection m_connection;
    QThread m_thread;
    QObject* m_manager = nullptr; // the login1 Manager object, on m_thread
};

} // namespace emu
