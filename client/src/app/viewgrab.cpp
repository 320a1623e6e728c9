#include "app/viewgrab.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QMetaProperty>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <functional>

namespace utils {

namespace {

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()>& done, const QDeadlineTimer& deadline)
{
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The dialog among the window's objects: declared in it, or shown in its content.
QObject* findDialog(QQuickWindow* window, const QString& name)
{
    if (QObject* found = window->findChild<QObject*>(name))
        return found;
    return window->contentItem()->findChild<QObject*>(name);
}

bool isBlank(const QImage& image)
{
    if (image.isNull())
        return true;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

// Waits for the window to be on screen and for two frames drawn after now, so that what changed is in the picture.
bool waitForFreshFrames(QQuickWindow* window, const QDeadlineTimer& deadline)
{
    if (!waitUntil([window] { return window->isExposed(); }, deadline))
        return false;
    int frames = 0;
    const QMetaObject::Connection counting =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::QueuedConnection);
    const bool drawn = waitUntil(
        [window, &frames] {
            window->update();
            return frames >= 2;
        },
        deadline);
    QObject::disconnect(counting);
    return drawn;
}

// The popups of the window: made in its document, or made later with the window or one of its items as parent.
void dropTransitionsOfPopups(QQuickWindow* window)
{
    const QList<QObject*> objects = window->findChildren<QObject*>();
    for (QObject* object : objects) {
        if (!object->inherits("QQuickPopup"))
            continue;
        for (const char* name : {"enter", "exit"}) {
            const QMetaObject* type = object->metaObject();
            const QMetaProperty transition = type->property(type->indexOfProperty(name));
            // A null pointer of the property's own type: a QObject* is not taken for a transition.
            if (transition.isValid() && transition.read(object).value<QObject*>())
                transition.write(object, QVariant(transition.metaType()));
        }
    }
}

} // namespace

bool switchOffPopupTransitions(QQuickWindow* window)
{
    // The overlay is made, in the window's content, as the window gets its first popup.
    QQuickItem* overlay = nullptr;
    const QList<QQuickItem*> items = window ? window->contentItem()->childItems() : QList<QQuickItem*>();
    for (QQuickItem* item : items) {
        if (item->inherits("QQuickOverlay"))
            overlay = item;
    }
    if (!overlay)
        return false;
    dropTransitionsOfPopups(window);
    // A popup that opens puts its item into the overlay before its opening transition starts: taken there, at once,
    // the popup opens without one.
    QObject::connect(overlay, &QQuickItem::childrenChanged, window, [window] { dropTransitionsOfPopups(window); },
                     Qt::DirectConnection);
    return true;
}

bool writeViewPng(QQuickWindow* window, const QString& dialogName, const QString& path, QString* error, int timeoutMs)
{
    if (!window)
        return fail(error, QStringLiteral("there is no window"));
    const QDeadlineTimer deadline(timeoutMs);
    QQuickWindow* pictured = window;

    if (!dialogName.isEmpty()) {
        QObject* dialog = findDialog(window, dialogName);
        if (!dialog)
            return fail(error, QStringLiteral("the window has no dialog named %1").arg(dialogName));
        if (auto* ownWindow = qobject_cast<QQuickWindow*>(dialog)) {
            ownWindow->show();
            ownWindow->raise();
            pictured = ownWindow;
        } else if (dialog->metaObject()->indexOfProperty("opened") >= 0) {
            // A popup: open, and done once it is open (see switchOffPopupTransitions()). A dialog that closes
            // destroys itself.
            const QPointer<QObject> popup(dialog);
            if (!popup->property("opened").toBool())
                QMetaObject::invokeMethod(popup, "open");
            if (!waitUntil([&popup] { return !popup || popup->property("opened").toBool(); }, deadline))
                return fail(error, QStringLiteral("the dialog %1 did not open (visible: %2)")
                                       .arg(dialogName, popup->property("visible").toBool() ? "yes" : "no"));
            if (!popup)
                return fail(error, QStringLiteral("the dialog %1 closed as it opened").arg(dialogName));
        } else {
            return fail(error, QStringLiteral("%1 is neither a dialog nor a window").arg(dialogName));
        }
    }

    if (!waitForFreshFrames(pictured, deadline))
        return fail(error, QStringLiteral("nothing was drawn in time"));
    const QImage image = pictured->grabWindow();
    if (isBlank(image))
        return fail(error, QStringLiteral("the picture is blank"));
    if (!image.save(path, "PNG"))
        return fail(error, QStringLiteral("%1 cannot be written").arg(path));
    return true;
}

} // namespace utils
