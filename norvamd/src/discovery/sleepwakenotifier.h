// System sleep and wake, from systemd-logind's PrepareForSleep signal on the
// system bus. While the program is awake it holds a delay inhibitor, so that
// the system waits for the will-sleep receivers before it suspends.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

class SleepWakeNotifier : public QObject
{
    Q_OBJECT
public:
    // The process-wide notifier on the system bus, created by the first call.
    static SleepWakeNotifier* instance();

    // A notifier on `bus`; instance() passes the system bus.
    explicit SleepWakeNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SleepWakeNotifier() override; // stops

    // Listens to logind's PrepareForSleep (only logind's own: the signal is
    // matched on logind's bus name) and takes a delay inhibitor. Without a bus
    // or without logind: one warning, and no signal ever. Starting a started
    // notifier changes nothing.
    void start();
    // Stops listening and lets the inhibitor go.
    void stop();

signals:
    // The system is about to sleep. The inhibitor is released once every
    // receiver has returned, so a directly connected receiver finishes its
    // work before the system suspends.
    void systemWillSleep();
    // The system woke up; a new inhibitor is taken.
    void systemDidWake();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    enum class Wait { Block, NoWait };
    void takeInhibitor(Wait wait);

    QDBusConnection m_bus;
    bool m_started = false;
    bool m_sleeping = false;
    QDBusUnixFileDescriptor m_inhibitor;
    // Counts inhibitor requests, so that an answer that comes after a newer
    // request, a will-sleep or a stop is dropped.
    quint64 m_inhibitRequest = 0;
};
