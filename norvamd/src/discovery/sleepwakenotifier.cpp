/*
 * Turns logind's PrepareForSleep signal into systemWillSleep() and systemDidWake(), and holds a
 * delay inhibitor while awake so that receivers get time to act before the machine sleeps. start()
 * subscribes and takes the inhibitor; it is released once systemWillSleep() has been emitted, and
 * a new one is requested after waking. m_inhibitRequest numbers the requests, so that a reply that
 * comes too late is not kept.
 */
#include "discovery/sleepwakenotifier.h"

#include "core/logging.h"


#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDebug>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

} // namespace

SleepWakeNotifier* SleepWakeNotifier::instance()
{
    static SleepWakeNotifier notifier(QDBusConnection::systemBus());
    return &notifier;
}

SleepWakeNotifier::SleepWakeNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

SleepWakeNotifier::~SleepWakeNotifier()
{
    stop();
}

void SleepWakeNotifier::start()
{
    if (m_started)
        return;
    // This and the failures below leave m_started false, so a later start() tries again.
    if (!m_bus.isConnected()) {
        qCWarning(sleepWake) << "No D-Bus system bus - Linux sleep/wake notifications are not available:"
                             << m_bus.lastError().message();
        return;
    }
    const QDBusConnectionInterface* busInterface = m_bus.interface();
    if (!busInterface || !busInterface->isServiceRegistered(kService).value()) {
        qCWarning(sleepWake) << "systemd-logind is not on the system bus - Linux sleep/wake notifications are not available";
        return;
    }
    // With the service name, only signals sent by logind's name owner arrive.
    if (!m_bus.connect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)))) {
        qCWarning(sleepWake) << "Could not listen to logind's PrepareForSleep - Linux sleep/wake notifications are not available:"
                             << m_bus.lastError().message();
        return;
    }
    m_started = true;
    m_sleeping = false;
    qCDebug(sleepWake) << "Registered for Linux sleep/wake notifications";
    // Blocks so that the request has been answered, one way or the other, before start() returns.
    takeInhibitor(Wait::Block);
}

void SleepWakeNotifier::stop()
{
    if (!m_started)
        return;
    m_bus.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
    m_started = false;
    // Outdates a request still under way, whose reply would otherwise bring an inhibitor back
    // after the stop.
    ++m_inhibitRequest;
    m_inhibitor = QDBusUnixFileDescriptor();
    qCDebug(sleepWake) << "Unregistered from Linux sleep/wake notifications";
}

void SleepWakeNotifier::onPrepareForSleep(bool sleeping)
{
    if (!m_started)
        return;
    if (sleeping) {
        qCInfo(sleepWake) << "System will sleep - preparing to disconnect devices";
        m_sleeping = true;
        // A request sent on waking may still be unanswered: if it was number 5, the count is now 6
        // and its reply is dropped.
        ++m_inhibitRequest;
        // Directly connected receivers finish inside this emit, before the inhibitor goes; queued
        // ones run later and are not waited for.
        emit systemWillSleep();
        // Closing the descriptor tells logind that the program is ready.
        m_inhibitor = QDBusUnixFileDescriptor();
    } else {
        qCInfo(sleepWake) << "System did wake - devices will be re-enumerated";
        m_sleeping = false;
        emit systemDidWake();
        // A wake signal that finds the inhibitor still held keeps it.
        if (!m_inhibitor.isValid())
            takeInhibitor(Wait::NoWait);
    }
}

void SleepWakeNotifier::takeInhibitor(Wait wait)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    // "delay" holds sleep back for a limited time only; it does not forbid it.
    call << QStringLiteral("sleep") << QStringLiteral("Norva Camera Controller")
         << QStringLiteral("Disconnecting cameras and bars before sleep") << QStringLiteral("delay");
    const quint64 request = ++m_inhibitRequest;

    if (wait == Wait::Block) {
        const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call);
        if (reply.isValid())
            m_inhibitor = reply.value();
        else
            qCWarning(sleepWake) << "Could not take a sleep inhibitor:" << reply.error().message();
        return;
    }

    // Waiting here would hold up this thread just after waking. The watcher is a child of the
    // notifier, so a reply cannot reach a destroyed one.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError()) {
            qCWarning(sleepWake) << "Could not take a sleep inhibitor:" << reply.error().message();
            return;
        }
        // Asleep again or stopped meanwhile: the descriptor closes here.
        if (request == m_inhibitRequest && m_started && !m_sleeping)
            m_inhibitor = reply.value();
    });
}
