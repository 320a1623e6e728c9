#include "app/signalshutdown.h"

#include "app/mainapplication.h"
#include "firmware/diagnosticupdatermanager.h"
#include "os/linux/terminationsignals.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Ends the process with `status` once `boundMs` have passed, unless it has ended by then. The thread touches nothing
// of the program's, which may be half torn down when it wakes: it writes one line to standard error and ends the
// process without running its exit handlers.
void endProcessAfter(int boundMs, int status)
{
    struct Line
    {
        char text[160];
        int length;
    } line{};
    line.length = std::snprintf(line.text, sizeof line.text,
                                "The program did not end within %d ms of the signal: it ends now, with status %d\n",
                                boundMs, status);
    line.length = std::min<int>(line.length, int(sizeof line.text) - 1);
    std::thread([boundMs, status, line] {
        std::this_thread::sleep_for(std::chrono::milliseconds(boundMs));
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.text, size_t(line.length));
        ::_exit(status);
    }).detach();
}

} // namespace

SignalShutdown::SignalShutdown(MainApplication& application)
    : m_application(application)
    , m_signals(new TerminationSignals(this))
{
    connect(m_signals, &TerminationSignals::received, this, &SignalShutdown::endOnSignal);
    if (DiagnosticUpdaterManager* manager = application.updaterManager()) {
        const auto done = [this] { m_outcome = 0; };
        const auto failed = [this] { m_outcome = 1; };
        connect(manager, &DiagnosticUpdaterManager::updateCompleted, this, done);
        connect(manager, &DiagnosticUpdaterManager::cameraUpdateCompleted, this, done);
        connect(manager, &DiagnosticUpdaterManager::barUpdateCompleted, this, done);
        connect(manager, &DiagnosticUpdaterManager::updateErrorOccurred, this, failed);
        connect(manager, &DiagnosticUpdaterManager::cameraUpdateErrorOccurred, this, failed);
        connect(manager, &DiagnosticUpdaterManager::barUpdateErrorOccurred, this, failed);
    }
}

SignalShutdown::~SignalShutdown() = default;

int SignalShutdown::endOnSignal(int signalNumber)
{
    // Default category: the log keeps its info and critical lines whatever the logging settings, and the
    // command-line modes print them on standard error.
    const QString why = TerminationSignals::name(signalNumber) + QStringLiteral(": ")
                        + TerminationSignals::meaning(signalNumber);
    int status = 0;
    if (m_application.firmwareUpdateUnfinished()) {
        qCritical().noquote() << why + QStringLiteral(" - the firmware update is stopped before it completed");
        qCritical().noquote() << "Start the update again to complete it.";
        // Armed before the stop, which may already meet the stuck thread.
        endProcessAfter(m_exitBoundMs, 1);
        m_application.stopRunningUpdates();
        status = 1;
    } else {
        qInfo().noquote() << why;
        if (m_application.options().commandLineMode())
            status = m_outcome.value_or(1);
        endProcessAfter(m_exitBoundMs, status);
    }
    QCoreApplication::exit(status);
    return status;
}
