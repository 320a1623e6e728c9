// The QML module "NORVA" 1.0 through which the views reach the application's objects, and the engine's context
// properties. Registration is global to the process; the program and every test register the module once, over
// the objects they give it.
#pragma once

class AppSettingsManager;
class QObject;
class QQmlContext;
class USBDebugManager;

namespace utils {
class TimezoneHelper;
}

// The objects the views reach as singletons; a null entry is not registered. The objects stay owned by the caller:
// no engine ever deletes them.
struct QmlModuleObjects {
    QObject* application = nullptr;               // MainApplication
    // DeviceViewModel and DeviceListModel; the views' tests give stand-ins with the same interface.
    QObject* viewModel = nullptr;                 // DeviceViewModel
    QObject* deviceList = nullptr;                // DeviceListModel
    AppSettingsManager* settings = nullptr;       // AppSettingsManager
    utils::TimezoneHelper* timezoneHelper = nullptr; // TimezoneHelper
    // DiagnosticUpdaterManager; the views' tests may give a stand-in.
    QObject* updaterManager = nullptr;
    USBDebugManager* usbDebugManager = nullptr;      // USBDebugManager
};

inline constexpr const char* kQmlModuleUri = "NORVA";
inline constexpr const char* kMainWindowUrl = "qrc:/src/main.qml";

// Makes the client's resources (the views, the style configuration, the icons, the licence texts) available; any
// number of times.
void initClientResources();

// Makes the client's resources available, then registers the module's types and singletons.
void registerQmlModule(const QmlModuleObjects& objects);

// CURRENT_YEAR (the build year, shown by the About box) and USE_QML_CAMERA on the engine's root context.
void setQmlContextProperties(QQmlContext* rootContext);
