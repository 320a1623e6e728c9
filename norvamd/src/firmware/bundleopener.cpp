#include "firmware/bundleopener.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>
#include <utility>

namespace {

// Runs `work` on a thread of the global pool, then `done` with its result on `context`'s thread, unless `context`
// went first. The result is handed over under a lock of our own as well: the order that the future's end gives is
// then plain to ThreadSanitizer too.
template <typename Result>
void runOffThread(std::function<Result()> work, QObject* context, std::function<void(Result)> done)
{
    struct Handover
    {
        std::mutex mutex;
        Result result;
    };
    const auto handover = std::make_shared<Handover>();

    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, handover, done = std::move(done)] {
        watcher->deleteLater();
        Result result;
        {
            std::lock_guard<std::mutex> lock(handover->mutex);
            result = std::move(handover->result);
        }
        done(std::move(result));
    });
    watcher->setFuture(QtConcurrent::run([work = std::move(work), handover] {
        Result result = work();
        std::lock_guard<std::mutex> lock(handover->mutex);
        handover->result = std::move(result);
    }));
}

} // namespace

void openBundle(const QString& path, QObject* context, std::function<void(OpenedBundle)> done)
{
    runOffThread<OpenedBundle>(
        [path] {
            OpenedBundle bundle;
            bundle.file = std::make_shared<PfaFile>(path);
            bundle.valid = bundle.file->isValid();
            return bundle;
        },
        context, std::move(done));
}

void openImageFile(const QString& path, QObject* context, std::function<void(FirmwareImage::Opened)> done)
{
    runOffThread<FirmwareImage::Opened>([path] { return FirmwareImage::open(path); }, context, std::move(done));
}
