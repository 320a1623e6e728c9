// How the program ends on SIGTERM, SIGINT or SIGHUP (see TerminationSignals; a second signal ends it at once).
//
// While a firmware update runs whose outcome is not known yet, the update is stopped as the quit question's "Stop
// Update and Quit" stops it (the device is left where a later update takes it from: a bar in its DFU bootloader stays
// there), the reason is logged (on the console too in the command-line modes) and the event loop ends with 1: the
// update did not complete. The application's destruction then lets go of the sleep inhibitor and removes the bundle's
// extraction folder.
//
// Without such an update the program ends as Exit ends it, with 0; in the command-line modes with the outcome the
// firmware update already printed, or with 1 when the operation had not finished. A device that holds its whole image
// and still restarts is left to finish by itself: once the outcome is printed, the signal keeps it.
//
// Whatever the teardown meets, the process ends within a bound of the signal, with the same status: a thread stuck
// in the kernel (an open() on a dead network mount, a device that never answers a write) would otherwise keep it,
// and the sleep inhibitor with it, until SIGKILL. What the bound cuts short is left as a crash leaves it: the next
// start removes a bundle's extraction folder.
#pragma once

#include <QObject>

#include <optional>

class MainApplication;
class TerminationSignals;

class SignalShutdown : public QObject
{
    Q_OBJECT

public:
    // Takes the signals for as long as it lives, which must be within the application's life.
    explicit SignalShutdown(MainApplication& application);
    ~SignalShutdown() override;

    // How long after the signal the process ends at the latest.
    static constexpr int kExitBoundMs = 5000;
    void setExitBoundMs(int ms) { m_exitBoundMs = ms; }

    // What the first signal does; the exit status it ends the event loop with.
    int endOnSignal(int signalNumber);

private:
    MainApplication& m_application;
    TerminationSignals* m_signals = nullptr;
    // The outcome a command-line update printed: 0 done, 1 failed.
    std::optional<int> m_outcome;
    int m_exitBoundMs = kExitBoundMs;
};
