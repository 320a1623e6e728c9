// The end of a process a test started.
//
// QProcess::waitForFinished answers false for a process that is no longer running, and a process's end is taken by
// whatever runs the test's events first: a QTRY_* or norvatest::waitFor while the test reads the process's lines, a
// QSignalSpy::wait. A test that then asked QProcess whether its process ended would read an ended process as a hung
// one. norvatest::waitForEnd reads both alike.
#pragma once

#include "eventwait.h"

#include <QProcess>

namespace norvatest {

// Waits, while the test's events run, until `process` (started) has ended, however it ended: true once it has, by
// now or before the call; false when it is still running after `timeoutMs`, or did not start.
[[nodiscard]] inline bool waitForEnd(QProcess& process, int timeoutMs = kEventWaitMs)
{
    const bool ended = process.state() == QProcess::NotRunning
                       || QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    return ended && process.error() != QProcess::FailedToStart;
}

} // namespace norvatest
