// The service that keeps a camera's thumbnail reader thread running. The
// camera makes its reader and starts it; the service starts the thread when it
// does not run and stops it, without ever owning the reader.
#pragma once

#include "services/cameraservice.h"

#include <QPointer>

class ThumbnailReader;

class ThumbnailService : public CameraService
{
public:
    static constexpr int kDefaultStopWaitMs = 5000;

    explicit ThumbnailService(CameraDevice* camera);
    ~ThumbnailService() override; // stops, waiting

    // How long a waiting stop() waits for the reader's thread to end. After
    // that the service goes on as stopped and leaves the thread to end on its own.
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    int stopWaitMs() const { return m_stopWaitMs; }

    QString serviceId() const override { return QStringLiteral("thumbnail"); }
    QString serviceName() const override { return QStringLiteral("Thumbnail Reader"); }
    bool start() override;
    void stop(bool waitForCompletion) override;
    // Running, and the reader's thread runs.
    bool isRunning() const override;

private:
    // Followed, not owned: once it has been deleted the service touches it no more.
    QPointer<ThumbnailReader> m_reader;
    int m_stopWaitMs = kDefaultStopWaitMs;
};
