#include "app/signalshutdown.h"

#include "app/mainapplication.h"
#include "firmware/diagnosticupdatermanager.h"
#include "os/linux/terminationsignals.h"

#include <QDebug>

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
        m_application.stopRunningUpdates();
        status = 1;
    } else {
        qInfo().noquote() << why;
        if (m_application.options().commandLineMode())
            status = m_outcome.value_or(1);
    }
    QCoreApplication::exit(status);
    return status;
}
