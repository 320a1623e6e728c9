// The objects behind the QML module "NORVA" 1.0 and the engine's set-up for it. The module itself (the views, the
// theme, and the names of the client's types and objects) is declared in client/qml with Qt's QML module support;
// its singletons are the objects given here, the same in every engine.
#pragma once

#include <QJSEngine>
#include <QObject>

class AppSettingsManager;
class QQmlEngine;
class USBDebugManager;

namespace utils {
class TimezoneHelper;
}

// The objects the views reach as singletons; a singleton without its object fails when a view reads it. The objects
// stay owned by the caller: no engine ever deletes them. Those of QObject type are the ones the views' tests replace
// with stand-ins (tests/qml/standintypes.h).
struct QmlModuleObjects {
    QObject* application = nullptr;                  // MainApplication
    QObject* viewModel = nullptr;                    // DeviceViewModel
    QObject* deviceList = nullptr;                   // DeviceListModel
    AppSettingsManager* settings = nullptr;          // AppSettingsManager
    utils::TimezoneHelper* timezoneHelper = nullptr; // TimezoneHelper
    QObject* updaterManager = nullptr;               // DiagnosticUpdaterManager
    USBDebugManager* usbDebugManager = nullptr;      // USBDebugManager
};

// The module's files lie in the resources under the import path, in the folder of its URI ("NORVA").
inline constexpr const char* kQmlImportPath = "qrc:/qt/qml";
inline constexpr const char* kMainWindowUrl = "qrc:/qt/qml/NORVA/main.qml";

// Makes the client's resources (the icons, the pictures, the licence texts) available; any number of times.
void initClientResources();

// Gives the module's singletons their objects, for the engines that read them from now on. The program and every
// test set them once, before the first engine loads a view.
void setQmlModuleObjects(const QmlModuleObjects& objects);
const QmlModuleObjects& qmlModuleObjects();

// Prepares an engine for the module: the import path under which it finds the module, and the context properties
// CURRENT_YEAR (the build year, shown by the About box) and USE_QML_CAMERA.
void prepareQmlEngine(QQmlEngine& engine);

// The object behind a singleton of the module as the type the module declares; null when there is none or it is of
// another type. The engine never takes it over.
template <typename T>
T* qmlModuleSingleton(QObject* object)
{
    T* singleton = qobject_cast<T*>(object);
    if (singleton)
        QJSEngine::setObjectOwnership(singleton, QJSEngine::CppOwnership);
    return singleton;
}
