// A temporary folder on a file system with little room, as a full /tmp is: the program reads the free space of the
// folder it unpacks a bundle into through fstatvfs(), and this program's own fstatvfs() answers, for a folder in or
// under the one given, no more free blocks than `bytes` make. Everything else it asks the C library.
#pragma once

#include <QString>

namespace temproom {

// From now on; a negative `bytes` ends it.
void limit(const QString& folder, qint64 bytes);

} // namespace temproom
