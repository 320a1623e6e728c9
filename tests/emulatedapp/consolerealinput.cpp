// The console's commands of a test that clicks and types through the X server itself (console.h).
#include "console.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

// ---- Real input: what a test that drives the window through the X server's own pointer and keyboard asks -----------

// `where <item>`: the centre of an item shown, in the screen's coordinates, where a real click lands;
// `xsync`: the events the X server has queued for the program (a test's clicks and keys, sent before) taken and
// handled, and whether the window then has the keyboard; `activate`: the window asks for the keyboard.
bool Console::runRealInputCommand(const QStringList& words)
{
    const QString command = words.value(0);
    if (command == QLatin1String("where") && words.size() == 2) {
        auto* item = qobject_cast<QQuickItem*>(findObject(words.at(1)));
        if (!item || !seen(item) || item->width() <= 0 || item->height() <= 0) {
            printLine(QStringLiteral("error where ") + words.at(1) + QStringLiteral(" not shown"));
            return true;
        }
        // A list scrolled as a person scrolls it, until the item is in its view.
        for (QQuickItem* above = item->parentItem(); above; above = above->parentItem()) {
            if (!above->inherits("QQuickFlickable"))
                continue;
            auto* content = above->property("contentItem").value<QQuickItem*>();
            if (!content)
                continue;
            const QRectF inContent = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
            const qreal top = above->property("contentY").toReal();
            const qreal originY = above->property("originY").toReal();
            const qreal contentHeight = above->property("contentHeight").toReal();
            if (inContent.top() < top || inContent.bottom() > top + above->height()) {
                const qreal wanted = inContent.center().y() - above->height() / 2;
                const qreal bottom = qMax(originY, originY + contentHeight - above->height());
                above->setProperty("contentY", qBound(originY, wanted, bottom));
            }
        }
        // A click lands there only if the window shows that point: inside the window and inside every ancestor that
        // clips what it holds (a scrolled list's item may lie beyond it).
        const QPointF inScene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        bool shown = QRectF(QPointF(0, 0), item->window()->size()).contains(inScene);
        for (QQuickItem* above = item->parentItem(); shown && above; above = above->parentItem()) {
            if (above->clip() && !above->mapRectToScene(above->boundingRect()).contains(inScene))
                shown = false;
        }
        if (!shown) {
            printLine(QStringLiteral("error where ") + words.at(1) + QStringLiteral(" outside what the window shows"));
            return true;
        }
        const QPoint centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        printLine(QStringLiteral("where %1 %2 %3").arg(words.at(1)).arg(centre.x()).arg(centre.y()));
        return true;
    }
    if (command == QLatin1String("xsync") && words.size() == 1) {
        QGuiApplication::sync();
        QQuickWindow* window = mainWindow();
        printLine(QStringLiteral("ok xsync ")
                  + (window && window->isActive() ? QStringLiteral("active") : QStringLiteral("inactive")));
        return true;
    }
    if (command == QLatin1String("activate") && words.size() == 1) {
        QQuickWindow* window = mainWindow();
        if (!window) {
            printLine(QStringLiteral("error activate no window"));
            return true;
        }
        window->requestActivate();
        printLine(QStringLiteral("ok activate"));
        return true;
    }
    return false;
}
