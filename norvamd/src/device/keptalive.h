// What a teardown gives up waiting for.
//
// A thread of ours that was told to stop and has not ended within its bound
// (a call held in the kernel, a device that never answers) still uses the
// objects it runs on: its pool, its device, the transport it calls. Deleting
// them would pull them from under it, and waiting for it would hold the
// program's end for good. So its owner hands them here instead: they are kept,
// never destroyed, until the process ends, as a crash would leave them, and
// the thread ends with the process. Reachable from here, they are no leak to
// a leak checker.
#pragma once

#include <memory>

// Keeps `object` until the process ends. From any thread.
void keepUntilProcessEnd(std::shared_ptr<void> object);
