// SIGTERM, SIGINT and SIGHUP as events of the GUI thread's event loop. Logging out, `systemctl stop`, Ctrl+C in a
// terminal and a shutdown send them; by default each ends the program at once, in the middle of whatever it does.
//
// While an object of this class lives, the first of these signals is written, by an async-signal-safe handler, into
// a pipe that the object reads on its thread and reports as received(). A second one, of any of the three, ends the
// program at once, as the signal would have without us: whoever sends it twice does not want to wait. The object
// gives the signals their former dispositions back when it goes. One object at a time in a process.
//
// A signal that was ignored when the object came stays ignored, as Unix programs leave it: `nohup` starts a program
// with SIGHUP ignored so that it outlives the session, and a service manager or a shell's `trap '' INT` ignores SIGINT
// or SIGTERM for the programs it starts. The programs this one starts inherit that.
#pragma once

#include <QObject>
#include <QString>

#include <csignal>

class QSocketNotifier;

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the object holds the signals (a pipe could be made, and no other object holds them).
    bool isActive() const { return m_active; }
    // Whether it takes `signalNumber`: it holds the signals, and that one was not ignored when it came.
    bool takes(int signalNumber) const;

    // "SIGTERM", "SIGINT", "SIGHUP"; "signal <n>" for any other.
    static QString name(int signalNumber);
    // What the signal means for the program, as the user reads it: "the program was asked to end", ...
    static QString meaning(int signalNumber);

signals:
    // The first of the signals came; on the object's thread.
    void received(int signalNumber);

private:
    void readPipe();

    bool m_active = false;
    QSocketNotifier* m_notifier = nullptr;
};
