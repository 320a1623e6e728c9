// The program's start: identity, application object, single-instance guard and the one way out the command line
// asks for. The program's main and the test executable over the emulated machine both call it.
#pragma once

#include "app/applicationseams.h"

#include <QString>

#include <memory>

class QMessageBox;

// Returns the process's exit code: the event loop's on a normal run (also once a copy that was ending has ended);
// 0 when another instance runs and answered, or is starting, after a terminate request and after a task; 1 for a
// wrong command line, 0 for help and version; 1 for a device listing or update while another instance runs, for a
// window without a display, when it cannot be told whether another instance runs, and when one runs that cannot be
// reached, does not answer or did not end in time (-t included); each of the last two says why and what to do.
// The caller's main() has called TerminationSignals::blockInEveryThread() before any thread started.
int runApplication(int argc, char** argv, const ApplicationSeams& seams = {});

// The box that tells why a window's start was refused and what to do, not shown yet.
std::unique_ptr<QMessageBox> startRefusedBox(const QString& reason, const QString& advice);
