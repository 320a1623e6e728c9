// The view tests run against stand-ins of the view model, the device list, the firmware update manager and the
// application object. This test holds the stand-ins to the real classes: every property, signal and invokable the
// real view model offers exists on the stand-in with the same type and signature, and the stand-in offers nothing the
// real one lacks (its test controls aside), so that a view cannot pass its tests on a name the program does not have.
#include "app/mainapplication.h"
#include "fakeapplication.h"
#include "firmware/diagnosticupdatermanager.h"
#include "standinupdatermanager.h"
#include "standinviewmodel.h"
#include "viewmodel/devicelistmodel.h"
#include "viewmodel/deviceviewmodel.h"

#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>
#include <QTest>
#include <QVariantMap>

namespace {

bool isTestControl(const QByteArray& name)
{
    return name.startsWith("recorded");
}

// Name and type of each property declared by the class itself.
QMap<QByteArray, QByteArray> properties(const QMetaObject& meta)
{
    QMap<QByteArray, QByteArray> found;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (isTestControl(property.name()))
            continue;
        QByteArray type = property.typeName();
        // The stand-in's own copies of the camera enumerations stand for the real ones.
        type.replace("StandInViewModel::", "DeviceViewModel::");
        found.insert(property.name(), type + (property.hasNotifySignal() ? " notify " + property.notifySignal().name()
                                                                         : QByteArray(" constant")));
    }
    return found;
}

// Signatures of the signals and invokables the views can reach, declared by the class itself.
QSet<QByteArray> reachable(const QMetaObject& meta)
{
    QSet<QByteArray> found;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.access() != QMetaMethod::Public || isTestControl(method.name()))
            continue;
        if (method.methodType() == QMetaMethod::Signal)
            found.insert("signal " + method.methodSignature());
        else if (method.methodType() == QMetaMethod::Method)
            found.insert(QByteArray(method.typeName()) + " " + method.methodSignature());
    }
    return found;
}

QMap<QByteArray, int> enumerators(const QMetaObject& meta)
{
    QMap<QByteArray, int> found;
    for (int i = meta.enumeratorOffset(); i < meta.enumeratorCount(); ++i) {
        const QMetaEnum enumerator = meta.enumerator(i);
        for (int k = 0; k < enumerator.keyCount(); ++k)
            found.insert(QByteArray(enumerator.name()) + "::" + enumerator.key(k), enumerator.value(k));
    }
    return found;
}

void compareReachable(const QSet<QByteArray>& real, const QSet<QByteArray>& standIn)
{
    QSet<QByteArray> missing = real;
    missing.subtract(standIn);
    QSet<QByteArray> invented = standIn;
    invented.subtract(real);
    QVERIFY2(missing.isEmpty(), QList<QByteArray>(missing.cbegin(), missing.cend()).join(", ").constData());
    QVERIFY2(invented.isEmpty(), QList<QByteArray>(invented.cbegin(), invented.cend()).join(", ").constData());
}

} // namespace

class TestStandIns : public QObject
{
    Q_OBJECT

private slots:
    void viewModelProperties()
    {
        QCOMPARE(properties(DeviceViewModel::staticMetaObject).size(), 59);
        QCOMPARE(properties(StandInViewModel::staticMetaObject), properties(DeviceViewModel::staticMetaObject));
    }

    void viewModelSignalsAndInvokables()
    {
        const QSet<QByteArray> real = reachable(DeviceViewModel::staticMetaObject);
        QVERIFY(real.contains("signal deviceSelected(QString,bool)"));
        QVERIFY(real.contains("DeviceHandle* holdSelectedDevice()"));
        compareReachable(real, reachable(StandInViewModel::staticMetaObject));
    }

    void viewModelEnumerations()
    {
        QCOMPARE(enumerators(StandInViewModel::staticMetaObject), enumerators(DeviceViewModel::staticMetaObject));
    }

    void updaterManager()
    {
        QCOMPARE(properties(DiagnosticUpdaterManager::staticMetaObject).size(), 10);
        QCOMPARE(properties(StandInUpdaterManager::staticMetaObject),
                 properties(DiagnosticUpdaterManager::staticMetaObject));
        const QSet<QByteArray> real = reachable(DiagnosticUpdaterManager::staticMetaObject);
        QVERIFY(real.contains("signal barCameraPhaseStatusChanged(int,QString,int)"));
        QVERIFY(real.contains("QString getBarDeviceIdByIndex(int)"));
        QVERIFY(real.contains("QString urlToLocalPath(QUrl)"));
        compareReachable(real, reachable(StandInUpdaterManager::staticMetaObject));
    }

    // The application stand-in offers what the views use of the application object, which offers much more: each of
    // its properties, signals and functions the application has, of the same type and signature (a slot of the one
    // may be an invokable of the other).
    void application()
    {
        const QSet<QByteArray> controls{"rootWindow", "setApplicationVersion", "setLicenseText", "clearStoredSettings",
                                        "requestAbout", "requestRestore", "setMainWindowCloseQuits",
                                        "setQuitQuestionWords", "rootWindowChanged", "licenseCopied",
                                        "logFileUpdated", "loggingRulesUpdated", "devicesEnumerated",
                                        "thumbnailsRemoved", "quitRequested", "quitStoppingUpdatesCalled"};
        const QMap<QByteArray, QByteArray> real = properties(MainApplication::staticMetaObject);
        const QMap<QByteArray, QByteArray> standIn = properties(FakeApplication::staticMetaObject);
        QCOMPARE(real.value("quitQuestion"), QByteArray("firmware::QuitQuestion notify quitQuestionChanged"));
        for (auto it = standIn.cbegin(); it != standIn.cend(); ++it) {
            if (!controls.contains(it.key()))
                QCOMPARE(real.value(it.key()), it.value());
        }
        const auto callable = [&controls](const QMetaObject& meta) {
            QSet<QByteArray> found;
            for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
                const QMetaMethod method = meta.method(i);
                if (method.access() != QMetaMethod::Public || controls.contains(method.name()))
                    continue;
                const QByteArray kind = method.methodType() == QMetaMethod::Signal ? "signal " : "";
                found.insert(kind + method.typeName() + ' ' + method.methodSignature());
            }
            return found;
        };
        const QSet<QByteArray> realCallable = callable(MainApplication::staticMetaObject);
        QVERIFY(realCallable.contains("void cleanup()"));
        QSet<QByteArray> invented = callable(FakeApplication::staticMetaObject);
        invented.subtract(realCallable);
        QVERIFY2(invented.isEmpty(), QList<QByteArray>(invented.cbegin(), invented.cend()).join(", ").constData());
    }

    // The list's roles by number and name, and the selection helpers the selector calls.
    void deviceList()
    {
        const QMetaEnum roles = QMetaEnum::fromType<DeviceList::Role>();
        StandInDeviceList standIn;
        const QHash<int, QByteArray> names = standIn.roleNames();
        QCOMPARE(names.size(), 3);
        for (const char* role : {"HardwareId", "FriendlyName", "SerialNumber"})
            QCOMPARE(names.value(roles.keyToValue(role)), QByteArray(role));
        QCOMPARE(reachable(StandInDeviceList::staticMetaObject), reachable(DeviceListModel::staticMetaObject));
    }
};

QTEST_GUILESS_MAIN(TestStandIns)
#include "tst_standins.moc"
