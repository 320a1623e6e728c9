// A temporary folder on a file system with little room, as a full /tmp is: the program reads the free space of the
// folder it unpacks a bundle into through fstatvfs(), and this program's own fstatvfs() answers, for a folder in or
// under the one given, no more free blocks than `bytes` make. With not one free block left, its mkdtemp() makes no
// folder there and fails with ENOSPC, as the kernel's mkdir() does on such a file system. Everything else it asks
// the C library.
#pragma once

#include <QString>

namespace temproom {

// From now on; a negative `bytes` ends it.
void limit(const QString& folder, qint64 bytes);
// From now on mkdtemp() makes no folder in `folder` and fails with the error number `error` (EDQUOT: a used-up
// quota, whatever the room); 0 ends it.
void failFolders(const QString& folder, int error);

} // namespace temproom
