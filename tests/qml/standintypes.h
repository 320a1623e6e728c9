// The views' tests' module "NORVA": the program's views over stand-ins of the application object, the view model, the
// device list and the firmware update manager, under the names the program's module gives the real ones
// (client/qml/types/programtypes.h). The objects are those given to the module (app/qmlmodule.h).
#pragma once

#include "app/qmlmodule.h"
#include "fakeapplication.h"
#include "standinupdatermanager.h"
#include "standinviewmodel.h"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

struct FakeApplicationSingleton {
    Q_GADGET
    QML_FOREIGN(FakeApplication)
    QML_NAMED_ELEMENT(MainApplication)
    QML_SINGLETON

public:
    static FakeApplication* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<FakeApplication>(qmlModuleObjects().application);
    }
};

struct StandInViewModelSingleton {
    Q_GADGET
    QML_FOREIGN(StandInViewModel)
    QML_NAMED_ELEMENT(DeviceViewModel)
    QML_SINGLETON

public:
    static StandInViewModel* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<StandInViewModel>(qmlModuleObjects().viewModel);
    }
};

struct StandInDeviceListSingleton {
    Q_GADGET
    QML_FOREIGN(StandInDeviceList)
    QML_NAMED_ELEMENT(DeviceListModel)
    QML_SINGLETON

public:
    static StandInDeviceList* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<StandInDeviceList>(qmlModuleObjects().deviceList);
    }
};

struct StandInUpdaterManagerSingleton {
    Q_GADGET
    QML_FOREIGN(StandInUpdaterManager)
    QML_NAMED_ELEMENT(DiagnosticUpdaterManager)
    QML_SINGLETON

public:
    static StandInUpdaterManager* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<StandInUpdaterManager>(qmlModuleObjects().updaterManager);
    }
};
