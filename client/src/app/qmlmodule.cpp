#include "app/qmlmodule.h"

#include "app/timezonehelper.h"
#include "settings/appsettingsmanager.h"
#include "usbdebug/usbdebugmanager.h"
#include "viewmodel/certificatehelper.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodel/deviceviewmodel.h"

#include <norvamd/common.h>

#include <QJSEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

// Resources of a static library are linked in only when something refers to them.
void initClientResources()
{
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(resources);
}

namespace {

constexpr int kMajor = 1;
constexpr int kMinor = 0;

// A singleton that is the given object itself, in every engine, never deleted by one.
template <typename T>
void registerInstance(const char* name, T* object)
{
    if (!object)
        return;
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    qmlRegisterSingletonType<T>(kQmlModuleUri, kMajor, kMinor, name, [object](QQmlEngine*, QJSEngine*) -> QObject* {
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

} // namespace

void registerQmlModule(const QmlModuleObjects& objects)
{
    initClientResources();

    // One row per name, in the order the views were written against.
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/src/constant/Theme.qml")), kQmlModuleUri, kMajor, kMinor,
                             "Theme");
    registerInstance("MainApplication", objects.application);
    registerInstance("DeviceViewModel", objects.viewModel);
    registerInstance("DeviceListModel", objects.deviceList);
    registerInstance("AppSettingsManager", objects.settings);
    registerInstance("TimezoneHelper", objects.timezoneHelper);
    registerInstance("DiagnosticUpdaterManager", objects.updaterManager);
    registerInstance("USBDebugManager", objects.usbDebugManager);
    qmlRegisterUncreatableMetaObject(nmd::fw::staticMetaObject, kQmlModuleUri, kMajor, kMinor, "FirmWare", QString());
    qmlRegisterUncreatableMetaObject(DeviceList::staticMetaObject, kQmlModuleUri, kMajor, kMinor, "DeviceList",
                                     QString());
    qmlRegisterUncreatableMetaObject(nmd::staticMetaObject, kQmlModuleUri, kMajor, kMinor, "NorvaDevice", QString());
    // The camera's two enumerations, each reachable under either name.
    qmlRegisterUncreatableType<DeviceViewModel>(kQmlModuleUri, kMajor, kMinor, "CameraState", QString());
    qmlRegisterUncreatableType<DeviceViewModel>(kQmlModuleUri, kMajor, kMinor, "CameraError", QString());
    qmlRegisterType<CertificateHelper>(kQmlModuleUri, kMajor, kMinor, "CertificateHelper");
}

void setQmlContextProperties(QQmlContext* rootContext)
{
    rootContext->setContextProperty(QStringLiteral("CURRENT_YEAR"), NORVA_BUILD_YEAR);
    rootContext->setContextProperty(QStringLiteral("USE_QML_CAMERA"), 1);
}
