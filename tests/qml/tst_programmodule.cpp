// The program's QML module "NORVA" (norva_views) over the real view model and device list: the views reach the very
// objects given to the module, the enumerations under their names, and the certificate helper they make; an engine
// leaves the objects to their owner.
#include "app/qmlmodule.h"
#include "testmain.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodelrig.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

using namespace vmrig;

class TestProgramModule : public QObject
{
    Q_OBJECT

private slots:
    void viewsReachTheGivenObjects()
    {
        Rig rig;
        DeviceListModel list(&rig.controller);
        QmlModuleObjects objects;
        objects.viewModel = rig.model.get();
        objects.deviceList = &list;
        setQmlModuleObjects(objects);
        rig.select(kCamera);

        {
            QQmlEngine engine;
            prepareQmlEngine(engine);
            QQmlComponent component(&engine);
            component.setData(R"(
                import QtQml 2.15
                import NORVA 1.0
                QtObject {
                    property QtObject model: DeviceViewModel
                    property QtObject devices: DeviceListModel
                    property string id: DeviceViewModel.id
                    property int rendering: CameraState.Rendering
                    property int busy: CameraError.ResourceBusy
                    property int busyAsState: CameraState.ResourceBusy
                    property int role: DeviceList.HardwareId
                    property int rows: DeviceListModel.rowCount()
                    property var helper: CertificateHelper {}
                    property int limit: helper.maxCertificateSize
                    property var map: DeviceViewModel.uvcSettings
                })",
                              QUrl());
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            QCOMPARE(object->property("model").value<QObject*>(), rig.model.get());
            QCOMPARE(object->property("devices").value<QObject*>(), &list);
            QCOMPARE(object->property("id").toString(), kCamera);
            QCOMPARE(object->property("rendering").toInt(), 4);
            QCOMPARE(object->property("busy").toInt(), 1);
            // Either name reaches the keys of both camera enumerations.
            QCOMPARE(object->property("busyAsState").toInt(), 1);
            QCOMPARE(object->property("role").toInt(), 258);
            QCOMPARE(object->property("rows").toInt(), 0);
            QCOMPARE(object->property("limit").toInt(), 10240);
            QCOMPARE(object->property("map").value<QObject*>(), rig.model->getUvcSettings());
        }

        // The engine is gone; the objects it handed out as singletons are still their owner's.
        QCOMPARE(rig.model->getId(), kCamera);
        QCOMPARE(list.rowCount(), 0);
    }
};

NORVA_TEST_MAIN(TestProgramModule)
#include "tst_programmodule.moc"
