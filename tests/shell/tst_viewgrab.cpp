// The picture programs' popups: with their transitions switched off, a popup of the window, the ones it declares and
// the ones made later, is open as soon as it is opened, however long its opening animation would run.
#include "app/viewgrab.h"
#include "testmain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {

// A window with one popup of its own and one made later, both with an opening animation of an hour.
const QByteArray kWindowWithPopups = R"(
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 200
    height: 200

    property Component later: Popup {
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 3600000 } }
    }

    Popup {
        objectName: "declaredPopup"
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 3600000 } }
    }
}
)";

} // namespace

class TestViewGrab : public QObject
{
    Q_OBJECT

private slots:
    void popupsOpenAtOnce_data()
    {
        QTest::addColumn<bool>("switchedOff");
        QTest::newRow("transitions on") << false;
        QTest::newRow("transitions off") << true;
    }

    void popupsOpenAtOnce()
    {
        QFETCH(bool, switchedOff);

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(kWindowWithPopups, QUrl());
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(window, qPrintable(component.errorString()));
        if (switchedOff)
            QVERIFY(utils::switchOffPopupTransitions(window.get()));

        QObject* declared = window->findChild<QObject*>(QStringLiteral("declaredPopup"));
        QVERIFY(declared);
        QMetaObject::invokeMethod(declared, "open");
        QVERIFY(declared->property("visible").toBool());
        QCOMPARE(declared->property("opened").toBool(), switchedOff);
        QMetaObject::invokeMethod(declared, "close");

        // Made after the switch, with the window as parent, as the views make their dialogs.
        auto* laterComponent = window->property("later").value<QQmlComponent*>();
        QVERIFY(laterComponent);
        QObject* later = laterComponent->create(engine.contextForObject(window.get()));
        QVERIFY(later);
        later->setParent(window.get());
        later->setProperty("parent", QVariant::fromValue(window->contentItem()));
        QMetaObject::invokeMethod(later, "open");
        QVERIFY(later->property("visible").toBool());
        QCOMPARE(later->property("opened").toBool(), switchedOff);
    }
};

NORVA_TEST_MAIN(TestViewGrab)
#include "tst_viewgrab.moc"
