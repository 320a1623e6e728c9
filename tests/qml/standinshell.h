// The main window over stand-ins of the view model, the device list and the firmware update manager, a fake
// application object and real settings in a temporary store, for the programs that picture the views under an X
// server. The pictures go to one folder; a picture that cannot be taken, a blank one and any QML warning count as
// failures.
#pragma once

#include "app/qmlmodule.h"
#include "app/timezonehelper.h"
#include "app/viewgrab.h"
#include "eventwait.h"
#include "fakeapplication.h"
#include "settings/appsettingsmanager.h"
#include "standinupdatermanager.h"
#include "standinviewmodel.h"
#include "../shell/settingsstore.h"

#include <QDir>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

class USBDebugManager;

class StandInShell
{
public:
    explicit StandInShell(const QString& folder)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        application.setProperty("debugMode", true);
    }

    // Gives the module its objects, with the USB debug manager when one is given, and loads the main window; false,
    // with the reason printed, when it did not load.
    bool load(USBDebugManager* usbDebugManager = nullptr)
    {
        QmlModuleObjects objects{&application, &viewModel, &deviceList, &settings, &timezones};
        objects.usbDebugManager = usbDebugManager;
        objects.updaterManager = &updaterManager;
        setQmlModuleObjects(objects);
        QObject::connect(&m_engine, &QQmlEngine::warnings, &m_engine,
                         [this](const QList<QQmlError>& errors) { m_warnings += int(errors.size()); });
        prepareQmlEngine(m_engine);
        m_engine.load(QUrl(QString::fromLatin1(kMainWindowUrl)));
        m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().value(0));
        if (!m_window) {
            std::fprintf(stderr, "FAIL: the main window did not load\n");
            return false;
        }
        // A picture of a popup waits for it to be open, never for its opening animation, which was seen to stall
        // for good on a busy machine.
        if (!utils::switchOffPopupTransitions(m_window)) {
            std::fprintf(stderr, "FAIL: the main window has no overlay for its popups\n");
            return false;
        }
        return true;
    }

    QQuickWindow* window() const { return m_window; }

    // Lets the views' short animations (the picture fades in over 100 ms, a tab's underline slides) end before a
    // picture is taken.
    static void settle()
    {
        QEventLoop loop;
        QTimer::singleShot(400, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // An object of the main window by its name; null, counted as a failure, when there is none.
    QObject* find(const QString& name)
    {
        QObject* found = m_window->findChild<QObject*>(name);
        if (!found)
            fail(QStringLiteral("the main window has no %1").arg(name));
        return found;
    }

    // Pictures the main window with its dialog `dialog` open ("" for none), or that dialog's own window, into
    // `file`; with `closeAfter` the dialog is closed again, so that the next picture starts from the bare window.
    void picture(const char* file, const char* dialog, bool closeAfter = true)
    {
        // The first frame of a window, drawn in software under the sanitizers on a machine busy with other tests,
        // may take many seconds: the bound only guards against a window that never draws.
        const QString path = m_folder + u'/' + QLatin1String(file);
        QString error;
        if (utils::writeViewPng(m_window, QLatin1String(dialog), path, &error, norvatest::kEventWaitMs))
            std::printf("wrote %s\n", qPrintable(path));
        else
            fail(QStringLiteral("%1: %2").arg(QLatin1String(file), error));
        if (*dialog && closeAfter) {
            if (QObject* shown = m_window->findChild<QObject*>(QLatin1String(dialog)))
                QMetaObject::invokeMethod(shown, "close");
        }
    }

    void fail(const QString& reason)
    {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(reason));
        ++m_failures;
    }

    void check(bool ok, const char* what)
    {
        if (!ok)
            fail(QString::fromLatin1(what));
    }

    // The exit status: 0 when every picture was written and no QML warning came.
    int result()
    {
        if (m_warnings > 0)
            fail(QStringLiteral("%1 QML warning(s), see above").arg(m_warnings));
        return m_failures == 0 ? 0 : 1;
    }

    TemporarySettingsStore store;
    AppSettingsManager settings;
    utils::TimezoneHelper timezones;
    FakeApplication application;
    StandInViewModel viewModel;
    StandInDeviceList deviceList;
    StandInUpdaterManager updaterManager;

private:
    QString m_folder;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
    int m_warnings = 0;
    int m_failures = 0;
};
