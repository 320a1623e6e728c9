// The program's own singletons of the module "NORVA": the application object, the view model, the device list and
// the firmware update front end, over the objects given to the module (app/qmlmodule.h). The views' tests declare
// stand-ins under the same names in a module of their own (tests/qml/standintypes.h).
#pragma once

#include "app/mainapplication.h"
#include "app/qmlmodule.h"
#include "firmware/diagnosticupdatermanager.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodel/deviceviewmodel.h"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

struct MainApplicationSingleton {
    Q_GADGET
    QML_FOREIGN(MainApplication)
    QML_NAMED_ELEMENT(MainApplication)
    QML_SINGLETON

public:
    static MainApplication* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<MainApplication>(qmlModuleObjects().application);
    }
};

struct DeviceViewModelSingleton {
    Q_GADGET
    QML_FOREIGN(DeviceViewModel)
    QML_NAMED_ELEMENT(DeviceViewModel)
    QML_SINGLETON

public:
    static DeviceViewModel* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<DeviceViewModel>(qmlModuleObjects().viewModel);
    }
};

struct DeviceListModelSingleton {
    Q_GADGET
    QML_FOREIGN(DeviceListModel)
    QML_NAMED_ELEMENT(DeviceListModel)
    QML_SINGLETON

public:
    static DeviceListModel* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<DeviceListModel>(qmlModuleObjects().deviceList);
    }
};

struct DiagnosticUpdaterManagerSingleton {
    Q_GADGET
    QML_FOREIGN(DiagnosticUpdaterManager)
    QML_NAMED_ELEMENT(DiagnosticUpdaterManager)
    QML_SINGLETON

public:
    static DiagnosticUpdaterManager* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<DiagnosticUpdaterManager>(qmlModuleObjects().updaterManager);
    }
};
