// Writes pictures of the shell's views for a person to look at: `shellscreenshots <folder>`, run under an X server.
// Fails on a QML warning, a view that cannot be pictured or a blank picture.
#include "app/appsettingsmanager.h"
#include "app/qmlmodule.h"
#include "app/timezonehelper.h"
#include "app/viewgrab.h"
#include "fakeapplication.h"
#include "../shell/settingsstore.h"
#include "../usbdebug/usbtestmachine.h"
#include "usbdebug/usbdebugmanager.h"

#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shellscreenshots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    TemporarySettingsStore store;
    QCoreApplication::setApplicationVersion(QStringLiteral("v0.1.0"));
    AppSettingsManager settings;
    utils::TimezoneHelper timezones;
    FakeApplication application;
    application.setProperty("debugMode", true);
    application.setProperty("licenses", QStringList{QStringLiteral("EULA"), QStringLiteral("HIDAPI"),
                                                    QStringLiteral("Qt"), QStringLiteral("Qt_Third_party")});
    // The configuration window's USB page reads an emulated machine.
    UsbTestMachine usbMachine;
    USBDebugManager usbDebugManager(usbMachine.lookup(), nullptr, usbMachine.enumeration());
    QmlModuleObjects objects{&application, &settings, &timezones};
    objects.usbDebugManager = &usbDebugManager;
    registerQmlModule(objects);

    QQmlApplicationEngine engine;
    int warnings = 0;
    QObject::connect(&engine, &QQmlEngine::warnings, &engine,
                     [&warnings](const QList<QQmlError>& errors) { warnings += int(errors.size()); });
    setQmlContextProperties(engine.rootContext());
    engine.load(QUrl(QString::fromLatin1(kMainWindowUrl)));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "FAIL: the main window did not load\n");
        return 1;
    }

    struct Shot {
        const char* file;
        const char* dialog;
    };
    const Shot shots[] = {
        {"main-window.png", ""},
        {"main-menu.png", "mainMenu"},
        {"about-dialog.png", "aboutDialog"},
        {"advanced-logging-dialog.png", "advancedLoggingDialog"},
        {"legal-notices-dialog.png", "licensesDialog"},
        {"configuration-window.png", "configurationDialog"},
    };
    int failures = 0;
    for (const Shot& shot : shots) {
        const QString path = folder + u'/' + QLatin1String(shot.file);
        QString error;
        if (utils::writeViewPng(window, QLatin1String(shot.dialog), path, &error)) {
            std::printf("wrote %s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "FAIL: %s: %s\n", shot.file, qPrintable(error));
            ++failures;
        }
        // The next picture starts from the bare window.
        if (*shot.dialog) {
            if (QObject* dialog = window->findChild<QObject*>(QLatin1String(shot.dialog)))
                QMetaObject::invokeMethod(dialog, "close");
        }
    }
    if (warnings > 0) {
        std::fprintf(stderr, "FAIL: %d QML warning(s), see above\n", warnings);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
