// The folders firmware bundles are unpacked into: one per bundle, in the system's temporary folder, named
// "norva-camera-controller-bundle-" and six letters, created 0700 and removed with the bundle. A run that ends
// without its destructors (a crash, a power loss, SIGKILL) leaves its folder behind; the next start removes it.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace bundlefolders {

// The name of every extraction folder starts with this.
inline constexpr char kPrefix[] = "norva-camera-controller-bundle-";
// A folder untouched this long belongs to no update that still runs: an update ends within minutes.
inline constexpr std::chrono::hours kLeftoverAge{24};

// The template of a new extraction folder in `folder` (empty: the system's temporary folder): mkdtemp's, whose six
// "X" become the folder's own letters.
QString folderTemplate(const QString& folder = {});
// Makes a new extraction folder from folderTemplate(`folder`), 0700: its path; empty when none could be made, with
// the system's error number (ENOSPC for a file system with no free block) in `error`.
QString makeFolder(const QString& folder, int* error);
// Whether `name` (a file name, no path) is an extraction folder's.
bool isFolderName(const QString& name);

// Removes from `folder` (empty: the system's temporary folder) the extraction folders that earlier runs left: a
// folder named as ours, itself no link, owned by this user, holding nothing but regular files of this user, and
// neither it nor a file in it changed for `minimumAge`. Anything else is left as it is, and no link is followed.
// The names removed, in the folder's order.
QStringList removeLeftovers(const QString& folder = {}, std::chrono::seconds minimumAge = kLeftoverAge);
// removeLeftovers() of the system's temporary folder on a thread of the global pool; returns at once.
void removeLeftoversInBackground();

} // namespace bundlefolders
