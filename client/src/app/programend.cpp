#include "app/programend.h"

#include "app/mainapplication.h"
#include "os/linux/terminationsignals.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The status the bound ends the process with: what the program would end with at that moment.
std::atomic<int> g_boundStatus{1};

// Ends the process once `boundMs` have passed, unless it has ended by then; armed once per process. The thread
// touches nothing of the program's, which may be half torn down when it wakes: it says why on standard error and ends
// the process without running its exit handlers.
void armExitBound(int boundMs)
{
    static std::once_flag armed;
    std::call_once(armed, [boundMs] {
        std::thread([boundMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(boundMs));
            const int status = g_boundStatus.load();
            char line[160];
            std::snprintf(line, sizeof line, "The program did not end within %d ms: it ends now, with status %d",
                          boundMs, status);
            char heldLine[160];
            std::snprintf(heldLine, sizeof heldLine, "The program did not end within %d ms", boundMs);
            TerminationSignals::endProcessNow(line, status, heldLine);
        }).detach();
    });
}

void setEndStatus(int status)
{
    g_boundStatus.store(status);
    TerminationSignals::setStatusIfEndedNow(status);
}

} // namespace

ProgramEnd::ProgramEnd(MainApplication& application, TerminationSignals& termination)
    : m_application(application)
    , m_signals(termination)
{
    setEndStatus(application.statusIfEndedNow());
    connect(&application, &MainApplication::statusIfEndedNowChanged, this, [](int status) { setEndStatus(status); });
    connect(&application, &MainApplication::programEnding, this, [this](int status) {
        setEndStatus(status);
        arm();
    });
    connect(&termination, &TerminationSignals::received, this, &ProgramEnd::endOnSignal);
    // Armed on the thread that takes the signal, whatever the GUI thread is held up in.
    termination.hear([this](int) { arm(); });
}

ProgramEnd::~ProgramEnd()
{
    // From now on a signal ends the process at once, with the status of the end.
    m_signals.stopHearing();
}

void ProgramEnd::arm()
{
    armExitBound(m_exitBoundMs.load());
}

int ProgramEnd::endOnSignal(int signalNumber)
{
    return m_application.endProgram(TerminationSignals::name(signalNumber) + QStringLiteral(": ")
                                    + TerminationSignals::meaning(signalNumber));
}

void ProgramEnd::loopEnded(int status)
{
    setEndStatus(status);
    arm();
}
