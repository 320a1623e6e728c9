// The bar's firmware upgrade from a bundle (.pfa), as one job on the pool of
// the bar's logical device:
//
//   1. the bundle is unpacked and checked (firmware/pfafile.h), dfu-util is
//      looked for (firmware/dfuutillocator.h), the upgrade session opens;
//   2. a paired camera is updated first, with the camera image of its model,
//      and the job waits for the camera to come back;
//   3. the bar announces its restart and is told to enter its DFU bootloader,
//      which the job then waits for in dfu-util's device listing;
//   4. dfu-util downloads the bar's image, its percentages becoming progress;
//   5. after a good download the bar applies the image by itself: the state
//      is Blackboxed, and Done once the apply wait is over.
//
// Every state, component, progress value and error goes to the logical
// device. A failing step reports exactly one error (setFwUpgradeError, which
// also ends the session and releases its locks) and ends the job; nothing is
// retried. The job holds the bar only for its short calls up to the DFU
// command: the bar leaves the bus right after it, and the registry deletes
// its object. It reaches the logical device through holds alone, one call at
// a time: a job that outlives its logical device's wait for it
// (LogicalDevice's destruction) touches nothing of it.
//
// Threads: the job runs on the logical device's pool thread and blocks it to
// the end of the download. dfu-util's output and end are handled on that
// thread, inside the job's waits, and the job alone decides each run's one
// outcome. The apply wait is a timer of the logical device's thread; it
// belongs to its run (LogicalDevice::beginUpgradeRun) and does nothing once
// another run began or the upgrade was stopped. A stop
// (LogicalDevice::stopUpgrade) ends the run: the job stops at its next step
// or wait (a paired camera's upload stops at its next report, dfu-util is
// killed, a wait for the camera's return ends) and tells the stop once
// (LogicalDevice::reportUpgradeStopped), instead of the failure it brought
// about. The logical device's destruction cancels the job the same way,
// without a report.
#pragma once

#include "bar/bardevice.h"
#include "device/liveness.h"
#include "norvamd/dfuutillocator.h"

#include <QString>

#include <memory>

class LogicalDevice;
class PfaFile;

class BarUpgradeJob
{
public:
    // The bar of the upgrade, in `logical`, the logical device whose pool runs the job.
    BarUpgradeJob(BarDevice* bar, LogicalDevice* logical, const BarUpgradeTiming& timing,
                  const DfuUtilLocator& dfuUtil);

    // The whole upgrade, on the logical device's pool.
    void run();

private:
    struct Run;

    bool verifyBundle(Run& run);
    bool prepare(Run& run);
    bool updateCamera(Run& run);
    bool enterDfuMode(Run& run);
    bool waitForBootloader(Run& run);
    void transfer(Run& run);
    void startApplyWait(qint64 seconds, bool resetMessage);

    void fail(const QString& text);
    // The run was stopped, or the logical device is going.
    bool cancelled() const;
    void setState(nmd::fw::UpgradeState state) const;
    void setComponent(const QString& component) const;
    // Sleeps for `ms` unless the job is cancelled first: false then.
    bool pause(int ms) const;
    Held<BarDevice> holdBar() const;
    Held<LogicalDevice> holdLogical() const;

    BarDevice* m_bar;
    Liveness::Ref m_barLife;
    LogicalDevice* m_logical;
    Liveness::Ref m_logicalLife;
    quint64 m_token = 0; // the run's (LogicalDevice::beginUpgradeRun)
    BarUpgradeTiming m_timing;
    DfuUtilLocator m_dfuUtil;
};
