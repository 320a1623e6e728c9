// Opens firmware files off the caller's thread: unpacking a bundle and hashing
// its members takes a while, and even the open of a plain image may hold its
// thread in the kernel (a network mount that stopped answering); the updaters
// that need them live on the GUI thread.
#pragma once

#include "firmware/firmwareimage.h"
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

// Opens the image file at `path` (FirmwareImage::open: its look at the path
// and its open) on a thread of the global pool, then calls `done` with what
// came of it on `context`'s thread. When `context` is destroyed first, `done`
// is not called and the image is closed with the last reference to it.
void openImageFile(const QString& path, QObject* context, std::function<void(FirmwareImage::Opened)> done);
