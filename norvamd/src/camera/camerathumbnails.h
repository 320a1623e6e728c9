// The camera's preset thumbnails: its thumbnail reader thread, started with
// the camera and stopped when it goes, and the camera side of a download: the
// request that names the preset's file on the camera and arms the reader with
// the size the camera announces.
#pragma once

#include "camera/thumbnailreader.h"

#include <QImage>

class CameraDevice;

class CameraThumbnails
{
public:
    CameraThumbnails(CameraDevice& camera, const ThumbnailReaderTiming& timing);

    CameraThumbnails(const CameraThumbnails&) = delete;
    CameraThumbnails& operator=(const CameraThumbnails&) = delete;

    // Makes the reader, a child of the camera whose snapshots the camera
    // passes on as its own snapshotReady, and starts its thread.
    void start();
    // Null before start and once the reader has been released.
    ThumbnailReader* reader() const { return m_reader; }

    // Asks the camera for the file of preset `index` and arms the reader with
    // its size; true when the reader waits for the file.
    bool download(qint32 index);
    // Names the file of preset `index` on the camera: the size the camera
    // announces, or -1.
    qint32 requestFile(qint32 index);
    bool loadFromCache(int index);
    QImage thumbnail(int index) const;

    // The camera's destruction, in two steps around the end of its jobs:
    // `stop` ends the reader's work at once, `release` waits for its thread
    // and deletes it.
    void stop();
    void release();

private:
    CameraDevice& m_camera;
    const ThumbnailReaderTiming m_timing;
    ThumbnailReader* m_reader = nullptr;
};
