// Opens firmware bundles off the caller's thread: unpacking a bundle and
// hashing its members takes a while, and the updaters that need one live on
// the GUI thread.
#pragma once

#include "firmware/pfafile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct OpenedBundle
{
    std::shared_ptr<PfaFile> file; // never null
    bool valid = false;            // PfaFile::isValid's answer
};

// Unpacks and checks the bundle at `path` on a thread of the global pool, then
// calls `done` on `context`'s thread. When `context` is destroyed first,
// `done` is not called and the bundle is removed on the pool's thread.
void openBundle(const QString& path, QObject* context, std::function<void(OpenedBundle)> done);
