#include "firmware/bundleopener.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

void openBundle(const QString& path, QObject* context, std::function<void(OpenedBundle)> done)
{
    auto* watcher = new QFutureWatcher<OpenedBundle>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        const OpenedBundle bundle = watcher->result();
        watcher->deleteLater();
        done(bundle);
    });
    watcher->setFuture(QtConcurrent::run([path] {
        OpenedBundle bundle;
        bundle.file = std::make_shared<PfaFile>(path);
        bundle.valid = bundle.file->isValid();
        return bundle;
    }));
}
