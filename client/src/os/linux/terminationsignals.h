// SIGTERM, SIGINT and SIGHUP as the program's requests to end. Logging out, `systemctl stop`, Ctrl+C in a terminal and
// a shutdown send them; by default each ends the program at once, in the middle of whatever it does.
//
// The kernel hands a signal sent to the process to any one of its threads that does not block it, the main thread
// first; a thread held in the kernel (an open() or read() on a network mount that stopped answering waits there
// uninterruptibly) keeps it pending and never runs the handler. So the program blocks these signals in its main
// thread before any other thread starts (blockInEveryThread(), the first thing main() does), every thread inherits
// that, and the one thread that leaves them open is a thread of this class's own, which waits in a read of a pipe:
// the kernel hands the signals to it, whatever the other threads are stuck in. Its async-signal-safe handler writes
// the first of them into that pipe, and the thread takes it from there. What the thread does with it depends on
// whether the program listens yet:
// - heard (hear()): it runs the function hear() was given, on that thread (the program arms its exit bound there),
//   then reports received() on the object's thread;
// - not heard (before the event loop runs, or once it has ended): it says on standard error which signal came and
//   ends the process with the status set by setStatusIfEndedNow(), without running exit handlers.
// A second one, of any of the three, ends the program at once, as the signal would have without us: whoever sends it
// twice does not want to wait. The object gives the signals their former dispositions back when it goes. One object
// at a time in a process.
//
// A signal that was ignored when the object came stays ignored, as Unix programs leave it: `nohup` starts a program
// with SIGHUP ignored so that it outlives the session, and a service manager or a shell's `trap '' INT` ignores SIGINT
// or SIGTERM for the programs it starts. The programs this one starts inherit that. They would inherit the blocked
// mask too, which exec keeps, and could then not be ended by these signals: every child starts with none blocked.
// A child of fork() (GLib's spawn, with which GStreamer starts its plugin scanner, and any library's fork and exec)
// is made clean by a handler that blockInEveryThread() installs for every fork (cleanChildren()); a child of Qt's
// QProcess, made by a vfork-style clone that runs no fork handler, has it done by its child modifier
// (firmware/os/linux/processgroup.h for dfu-util).
#pragma once

#include <QObject>
#include <QString>

#include <csignal>
#include <functional>

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    enum class Until {
        Heard,      // received() is reported from the start
        EndProcess, // until hear() is called, the first signal ends the process
    };

    explicit TerminationSignals(Until until = Until::Heard, QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Blocks the signals that are not ignored in the calling thread, and so in every thread started from it later:
    // called in main() before anything (Qt, GStreamer, libusb) starts a thread. Once an object holds the signals, its
    // thread is the one that takes them. A thread that leaves them open (one started earlier) may still take one, as
    // before: the handler runs there then.
    static void blockInEveryThread();
    // From now on (once per process) every child of fork() starts with no signal blocked, the termination signals'
    // handler gone, and each signal below the real-time ones that was not ignored when this was first called back at
    // its default: before it runs anything else, so before the exec of a program it starts. blockInEveryThread()
    // calls it.
    static void cleanChildren();

    // Whether the object holds the signals (a pipe and its thread could be made, and no other object holds them).
    bool isActive() const { return m_active; }
    // Whether it takes `signalNumber`: it holds the signals, and that one was not ignored when it came.
    bool takes(int signalNumber) const;

    // From now on the first signal runs `onSignalThread` on the thread that took it (it must not touch the GUI
    // thread's objects), then is reported as received().
    void hear(std::function<void(int signalNumber)> onSignalThread = {});
    // From now on the first signal ends the process, as before hear().
    void stopHearing();
    // The status the process ends with when a signal ends it unheard; 1 until set.
    static void setStatusIfEndedNow(int status);
    // Writes `line` and a line break to standard error and ends the process at once with `status`, without running
    // exit handlers or touching anything of the program's: for a thread that may find the program anywhere in its start
    // or its end. Where a thread of the process is held in the kernel (os/linux/heldprocess.h), which keeps the
    // process whatever ends it, the line says so instead, and what lets it go: `heldLine` (`line` where none is given)
    // followed by those words. Where none is held, it first runs what setRemoveOnEndNow() set: the removal of the
    // files the process keeps until its end (the single-instance guard's), which the next start must not find.
    [[noreturn]] static void endProcessNow(const char* line, int status, const char* heldLine = nullptr);
    // What endProcessNow() runs before the process ends, where no thread of it is held in the kernel; on the thread
    // that ends the process, never in a signal handler. Null for nothing.
    static void setRemoveOnEndNow(void (*remove)());

    // "SIGTERM", "SIGINT", "SIGHUP"; "signal <n>" for any other.
    static QString name(int signalNumber);
    // What the signal means for the program, as the user reads it: "the program was asked to end", ...
    static QString meaning(int signalNumber);

signals:
    // The first of the signals came; on the object's thread.
    void received(int signalNumber);

private:
    // What the signal thread does with a byte of the pipe: the first signal, and the generation of the object that
    // held the signals when it came.
    static void take(int byte);

    bool m_active = false;
    bool m_heard = false;                              // guarded by the signal thread's lock
    std::function<void(int)> m_onSignalThread;         // guarded by the signal thread's lock
};
