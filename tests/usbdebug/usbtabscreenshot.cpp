// A picture of the configuration window's USB page for a person to look at: `usbtabscreenshot <folder>`, run under an
// X server. The page shows the emulated machine's hub tree, with the bar's camera selected and its audio device, the
// paired one, in blue. Fails on a QML warning or a blank picture.
#include "usbtestmachine.h"

#include "app/qmlmodule.h"
#include "app/timezonehelper.h"
#include "app/viewgrab.h"
#include "eventwait.h"
#include "settings/appsettingsmanager.h"
#include "usbdebug/usbdebugmanager.h"
#include "../qml/fakeapplication.h"
#include "../shell/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

// Loads the USB page in a real window over an emulated machine, selects the bar's camera, saves
// the window as usb-tab.png and checks which device the page marks as paired. The fakes and the
// manager are registered for QML first, then the engine loads the page, and the refresh and
// selection follow. Problems found after loading are counted rather than ending the run, so one
// run reports them all. The exit code is 2 for a missing argument, 1 for a failure and 0
// otherwise.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: usbtabscreenshot <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    QLoggingCategory::setFilterRules(QStringLiteral("Diagnostics.USB=false\nUSB.Enumeration=false\nSystem.USB=false"));

    // Declared before the settings manager, so it exists when that is constructed and is destroyed
    // after it.
    TemporarySettingsStore store;
    AppSettingsManager settings;
    utils::TimezoneHelper timezones;
    FakeApplication application;
    application.setProperty("debugMode", true);
    UsbTestMachine machine;
    // Takes raw pointers and lookups into machine, which therefore has to outlive it.
    auto manager = std::make_unique<USBDebugManager>(machine.lookup(), nullptr, machine.enumeration());
    QmlModuleObjects objects;
    objects.application = &application;
    objects.settings = &settings;
    objects.timezoneHelper = &timezones;
    objects.usbDebugManager = manager.get();
    // Has to come before the page is created, since its bindings may read these objects as soon as
    // they are evaluated.
    setQmlModuleObjects(objects);

    int failures = 0;
    {
        // The inner scope destroys the window, component and engine before the manager that the
        // page uses is reset.
        QQmlEngine engine;
        prepareQmlEngine(engine);
        int warnings = 0;
        QObject::connect(&engine, &QQmlEngine::warnings, &engine,
                         [&warnings](const QList<QQmlError>& errors) { warnings += int(errors.size()); });
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "import NORVA 1.0\n"
                          "Window {\n"
                          "    width: 1160; height: 720; visible: true; color: Theme.backgroundColor\n"
                          "    UsbTab { objectName: \"usbPage\"; width: parent.width; availableHeight: parent.height }\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        // Null covers both a failed creation and a root that is not a window, as qobject_cast
        // passes null through.
        if (!window) {
            std::fprintf(stderr, "FAIL: the page did not load: %s\n", qPrintable(component.errorString()));
            return 1;
        }
        // A new manager has no devices until its first refresh, so this has to precede the
        // selection.
        manager->refreshDevices();
        QObject* page = window->findChild<QObject*>(QStringLiteral("usbPage"));
        // The argument is wrapped in a QVariant because untyped parameters of QML functions are
        // exposed as that type.
        QMetaObject::invokeMethod(page, "selectDevice", Q_ARG(QVariant, machine.barCameraId()));

        const QString path = folder + QStringLiteral("/usb-tab.png");
        QString error;
        if (utils::writeViewPng(window, QString(), path, &error, norvatest::kEventWaitMs)) {
            std::printf("wrote %s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "FAIL: usb-tab.png: %s\n", qPrintable(error));
            ++failures;
        }
        // Checks the result of the selection: choosing the camera on port 1.2 must yield the
        // location of the audio device on port 1.1, including its 0x prefix.
        if (page->property("pairedLocationId").toString() != machine.barAudioLocation()) {
            std::fprintf(stderr, "FAIL: the paired device is not marked\n");
            ++failures;
        }
        // Tested last, so warnings raised by the selection and the grab count as well as those
        // from loading.
        if (warnings > 0) {
            std::fprintf(stderr, "FAIL: %d QML warning(s), see above\n", warnings);
            ++failures;
        }
    }
    manager.reset();
    return failures == 0 ? 0 : 1;
}
