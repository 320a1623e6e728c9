// The names of the module "NORVA" that the program and the views' tests declare alike: the settings, the time zones
// and the USB diagnostics as singletons over the objects given to the module (app/qmlmodule.h), the enumerations the
// views compare with, and the certificate helper the 802.1X form makes.
#pragma once

#include "app/qmlmodule.h"
#include "app/timezonehelper.h"
#include "firmware/updateending.h"
#include "settings/appsettingsmanager.h"
#include "norvamd/camerafencing.h"
#include "norvamd/common.h"
#include "usbdebug/usbdebugmanager.h"
#include "viewmodel/certificatehelper.h"
#include "viewmodel/devicehandle.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodel/deviceviewmodel.h"

#include <QQmlPropertyMap>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

struct AppSettingsManagerSingleton {
    Q_GADGET
    QML_FOREIGN(AppSettingsManager)
    QML_NAMED_ELEMENT(AppSettingsManager)
    QML_SINGLETON

public:
    static AppSettingsManager* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<AppSettingsManager>(qmlModuleObjects().settings);
    }
};

struct TimezoneHelperSingleton {
    Q_GADGET
    QML_FOREIGN(utils::TimezoneHelper)
    QML_NAMED_ELEMENT(TimezoneHelper)
    QML_SINGLETON

public:
    static utils::TimezoneHelper* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<utils::TimezoneHelper>(qmlModuleObjects().timezoneHelper);
    }
};

struct USBDebugManagerSingleton {
    Q_GADGET
    QML_FOREIGN(USBDebugManager)
    QML_NAMED_ELEMENT(USBDebugManager)
    QML_SINGLETON

public:
    static USBDebugManager* create(QQmlEngine*, QJSEngine*)
    {
        return qmlModuleSingleton<USBDebugManager>(qmlModuleObjects().usbDebugManager);
    }
};

// Types the views reach through the view model's properties, without a name of their own: the selected camera's
// fencing object and the two settings maps.
struct CameraFencingType {
    Q_GADGET
    QML_FOREIGN(CameraFencing)
    QML_ANONYMOUS
};

// A view's hold on the device it was opened for (DeviceViewModel.holdSelectedDevice()).
struct DeviceHandleType {
    Q_GADGET
    QML_FOREIGN(DeviceHandle)
    QML_NAMED_ELEMENT(DeviceHandle)
    QML_UNCREATABLE("Held through DeviceViewModel.holdSelectedDevice().")
};

struct SettingsMapType {
    Q_GADGET
    QML_FOREIGN(QQmlPropertyMap)
    QML_ANONYMOUS
};

// The question the main window asks before it quits during a firmware update, read as one value
// (MainApplication.quitQuestion.text).
struct QuitQuestionType {
    Q_GADGET
    QML_FOREIGN(firmware::QuitQuestion)
    QML_ANONYMOUS
};

// Made by the 802.1X form itself.
struct CertificateHelperType {
    Q_GADGET
    QML_FOREIGN(CertificateHelper)
    QML_NAMED_ELEMENT(CertificateHelper)
};

// The enumerations of the device library and the device list: NorvaDevice.DeviceType.Camera,
// FirmWare.UpgradeState.Done (scoped, as the library declares them), DeviceList.HardwareId.
namespace NorvaDeviceEnums {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(nmd)
QML_NAMED_ELEMENT(NorvaDevice)
} // namespace NorvaDeviceEnums

namespace FirmWareEnums {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(nmd::fw)
QML_NAMED_ELEMENT(FirmWare)
} // namespace FirmWareEnums

namespace DeviceListEnums {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(DeviceList)
QML_NAMED_ELEMENT(DeviceList)
} // namespace DeviceListEnums

// The view model's two camera enumerations, each reachable under either name, unscoped: CameraState.Rendering,
// CameraError.ResourceBusy. Names without objects: the view model's enumerations extend them.
class CameraStateNames : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(CameraState)
    QML_UNCREATABLE("")
    QML_EXTENDED_NAMESPACE(DeviceViewModel)
};

class CameraErrorNames : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(CameraError)
    QML_UNCREATABLE("")
    QML_EXTENDED_NAMESPACE(DeviceViewModel)
};
