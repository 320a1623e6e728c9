// A file of the user's that changes under the program, at the moment the program opens it: the scenario's
//
//   "fileSwap": { "name": "camera.bin", "afterOpen": 1, "becomes": "fifo" }
//
// acts right after the program's open number "afterOpen" (from 1) of a file named "name" by its whole path (in
// whatever folder; a bundle's member too, but not the extraction's writes, which open it through its folder) has
// returned, on the thread that opened it: "fifo" renames a FIFO over the path, "shorter" a
// regular file of the first half of the file's bytes; "hang" keeps that thread in the kernel for good instead, as an
// open on a network mount that stopped answering stays there: in a sleep that no handled signal ends, so that a
// signal the kernel hands to that thread is never handled (the thread waits for a vfork-style child that never
// ends); "hold" keeps it there alike until the test lets it go: the child opens the FIFO "<path>.hold" for reading,
// which returns once a writer opens it, and the program's open then returns as it was. Each action happens once, and
// is told on standard error:
//
//   fileSwap: a thread stays in the kernel, opening <path>                     ("hang")
//   fileSwap: a thread waits in the kernel, opening <path>, for a writer of <path>.hold     ("hold")
#pragma once

#include <QString>

// Reads "fileSwap" from the scenario file and sets it up; false, with the reason in `error`, for an entry that is
// incomplete. A scenario without one sets nothing up.
bool installFileSwap(const QString& scenarioPath, QString* error);
