// norva-lane-app [arguments of the program]: the application itself (runApplication, as norva-camera-controller
// runs it) on the real kernel, its device library on the real hidraw, libusb, sysfs and V4L2, and the console's
// commands on its standard input (tests/emulatedapp/console.h), by which the guest's checks select devices, read
// the state of the live picture and take pictures of the main window. It prints "ready" once it is initialised,
// "video-view <width>x<height>" with the size in pixels of the main window's video view whenever it changes (the
// preview check draws gst-launch-1.0's picture at that size beside it), and "window-drawn <count>" once a second
// while the main window has been drawn since the last such line: the frames it has shown since its start.
#include "console.h"

#include "app/mainapplication.h"
#include "app/runapplication.h"
#include "os/linux/terminationsignals.h"
#include "norvamd/devicecontroller.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

void reportVideoViewSize(MainApplication& application)
{
    // None for a command-line operation, which has no views.
    auto* window = application.engine()
                       ? qobject_cast<QQuickWindow*>(application.engine()->rootObjects().value(0))
                       : nullptr;
    QQuickItem* view = window ? window->findChild<QQuickItem*>(QStringLiteral("videoOutput")) : nullptr;
    if (!view)
        return;
    const auto print = [window, view] {
        const QSize size = (QSizeF(view->width(), view->height()) * window->devicePixelRatio()).toSize();
        if (!size.isEmpty())
            printLine(QStringLiteral("video-view %1x%2").arg(size.width()).arg(size.height()));
    };
    QObject::connect(view, &QQuickItem::widthChanged, view, print);
    QObject::connect(view, &QQuickItem::heightChanged, view, print);
    print();
}

// Counts the main window's frames on its render thread; tells the count on the GUI thread, at most once a second.
void reportWindowDraws(MainApplication& application)
{
    // None for a command-line operation, which has no views.
    auto* window = application.engine()
                       ? qobject_cast<QQuickWindow*>(application.engine()->rootObjects().value(0))
                       : nullptr;
    if (!window)
        return;
    auto draws = std::make_shared<std::atomic<qint64>>(0);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [draws] { ++*draws; }, Qt::DirectConnection);
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [draws, told = qint64(-1)]() mutable {
        const qint64 now = draws->load();
        if (now != told)
            printLine(QStringLiteral("window-drawn %1").arg(now));
        told = now;
    });
    timer->start(1000);
}

} // namespace

int main(int argc, char** argv)
{
    // As the program's own main() does, before anything starts a thread.
    TerminationSignals::blockInEveryThread();
    ApplicationSeams seams;
    seams.createController = [](QObject* parent) {
        // Made before the views load, so that it reports their warnings from the start.
        if (auto* application = qobject_cast<MainApplication*>(parent))
            new Console(*application);
        return new DeviceController(parent);
    };
    seams.initialised = [](MainApplication& application) {
        printLine(QStringLiteral("ready"));
        reportVideoViewSize(application);
        reportWindowDraws(application);
    };
    return runApplication(argc, argv, seams);
}
