// How the program ends, whatever asks: Exit or closing the window, the quit question's "Stop Update and Quit", the
// tray's Quit, -t from a later start, or SIGTERM, SIGINT or SIGHUP (see TerminationSignals; a second signal ends it
// at once). Each goes through MainApplication::endProgram(): an update whose outcome is not known yet is stopped (the
// device is left where a later update takes it from: a bar in its DFU bootloader stays there), the reason is logged
// (on the console too in the command-line modes) and the status is 1. Without such an update the program ends with 0;
// in the command-line modes with the outcome the operation already printed, or with 1 when it had none. A device that
// holds its whole image and still restarts is left to finish by itself.
//
// Whatever the teardown then meets, the process is ended within a bound of the ask, with the same status: a thread
// stuck in the program's own waits would otherwise keep it, and the sleep inhibitor and the single-instance lock with
// it. A signal's bound is armed by the thread that takes the signal, so a GUI thread held in the kernel cannot keep it
// from being armed. A thread held in the kernel in a wait that no signal ends (an open() on a file system whose server
// took the request and stopped answering) keeps the process even then, SIGKILL or not, until that wait ends: the
// bound's line says so instead of that the process ends now (TerminationSignals::endProcessNow). What the bound cuts
// short is left as a crash leaves it, but for the single-instance files, which it removes where no thread is held
// (app/os/linux/instancefiles.h): the next start removes a bundle's extraction folder, and the kernel lets go of the
// lock.
#pragma once

#include <QObject>

#include <atomic>

class MainApplication;
class TerminationSignals;

class ProgramEnd : public QObject
{
    Q_OBJECT

public:
    // Hears `termination` for as long as it lives, which must be within the application's life.
    ProgramEnd(MainApplication& application, TerminationSignals& termination);
    ~ProgramEnd() override;

    // How long after the ask the process ends at the latest.
    static constexpr int kExitBoundMs = 5000;
    void setExitBoundMs(int ms) { m_exitBoundMs.store(ms); }

    // What the first signal does; the status the program ends with.
    int endOnSignal(int signalNumber);
    // The event loop ended with `status`, by whatever way: the bound is armed, if no ask armed it.
    void loopEnded(int status);

private:
    void arm();

    MainApplication& m_application;
    TerminationSignals& m_signals;
    std::atomic<int> m_exitBoundMs{kExitBoundMs}; // read by the signal's thread
};
