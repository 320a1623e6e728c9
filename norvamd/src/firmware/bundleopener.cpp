#include "firmware/bundleopener.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

void openBundle(const QString& path, QObject* context, std::function<void(OpenedBundle)> done)
{
    // The bundle is handed over under a lock of our own as well: the order
    // that the future's end gives is then plain to ThreadSanitizer too.
    struct Handover
    {
        std::mutex mutex;
        OpenedBundle bundle;
    };
    const auto handover = std::make_shared<Handover>();

    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, handover, done = std::move(done)] {
        watcher->deleteLater();
        OpenedBundle bundle;
        {
            std::lock_guard<std::mutex> lock(handover->mutex);
            bundle = std::move(handover->bundle);
        }
        done(bundle);
    });
    watcher->setFuture(QtConcurrent::run([path, handover] {
        OpenedBundle bundle;
        bundle.file = std::make_shared<PfaFile>(path);
        bundle.valid = bundle.file->isValid();
        std::lock_guard<std::mutex> lock(handover->mutex);
        handover->bundle = std::move(bundle);
    }));
}
