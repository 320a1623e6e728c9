// The views' tests: each tst_*.qml file runs against the views' tests' module (standintypes.h) over a fake application
// object, stand-ins of the view model, the device list and the firmware update manager, and a real settings object in
// a temporary store. A QML warning fails the run, also one raised outside a test function.
#include "settings/appsettingsmanager.h"
#include "app/qmlmodule.h"
#include "app/timezonehelper.h"
#include "fakeapplication.h"
#include "settings/appsettingsmanager.h"
#include "standinupdatermanager.h"
#include "standinviewmodel.h"
#include "usbdebug/usbdebugmanager.h"
#include "viewtestrig.h"
#include "../shell/settingsstore.h"
#include "../usbdebug/usbtestmachine.h"

#include <QLoggingCategory>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQmlEngine>
#include <QtQuickTest>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

std::atomic<int> g_qmlWarnings{0};

// Preset pictures: a square of one colour per request; "missing" in the device id gives none.
class TestThumbnails : public QQuickImageProvider
{
public:
    TestThumbnails()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }

    QImage requestImage(const QString& id, QSize* size, const QSize&) override
    {
        if (id.contains(QLatin1String("missing")))
            return {};
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((id.size() * 40) % 360, 200, 200));
        if (size)
            *size = image.size();
        return image;
    }
};

class Setup : public QObject
{
    Q_OBJECT

public:
    ~Setup() override { delete m_usbDebugManager; }

public slots:
    void applicationAvailable()
    {
        m_store = std::make_unique<TemporarySettingsStore>();
        // The USB diagnostics log every tree they build.
        QLoggingCategory::setFilterRules(QStringLiteral("Diagnostics.USB=false\nUSB.Enumeration=false\nSystem.USB=false"));
        QCoreApplication::setApplicationVersion(QStringLiteral("v1.2.3"));
        m_settings = new AppSettingsManager(this);
        m_timezones = new utils::TimezoneHelper(this);
        m_application = new FakeApplication(this);
        m_viewModel = new StandInViewModel(this);
        m_deviceList = new StandInDeviceList(this);
        m_updaterManager = new StandInUpdaterManager(this);
        m_rig = new ViewTestRig(this);
        m_usbMachine = new UsbTestMachine(this);
        m_usbDebugManager = new USBDebugManager(m_usbMachine->lookup(), this, m_usbMachine->enumeration());
        QmlModuleObjects objects{m_application, m_viewModel, m_deviceList, m_settings, m_timezones};
        objects.usbDebugManager = m_usbDebugManager;
        objects.updaterManager = m_updaterManager;
        setQmlModuleObjects(objects);
        QJSEngine::setObjectOwnership(m_rig, QJSEngine::CppOwnership);
        qmlRegisterSingletonInstance("NorvaTest", 1, 0, "ViewTestRig", m_rig);
    }

    // Every warning of the engine counts, also one raised outside a test function (loading a file, tearing down),
    // where no TestCase would fail on it.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        prepareQmlEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("usbTestMachine"), m_usbMachine);
        engine->addImageProvider(QStringLiteral("thumbnail"), new TestThumbnails);
        connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings) {
                // The one warning a test asks for: a preset picture the provider does not have.
                if (!warning.description().contains(QLatin1String("Failed to get image from provider: image://thumbnail/missing/")))
                    ++g_qmlWarnings;
            }
        });
    }

private:
    std::unique_ptr<TemporarySettingsStore> m_store;
    AppSettingsManager* m_settings = nullptr;
    utils::TimezoneHelper* m_timezones = nullptr;
    FakeApplication* m_application = nullptr;
    StandInViewModel* m_viewModel = nullptr;
    StandInDeviceList* m_deviceList = nullptr;
    StandInUpdaterManager* m_updaterManager = nullptr;
    ViewTestRig* m_rig = nullptr;
    UsbTestMachine* m_usbMachine = nullptr;
    USBDebugManager* m_usbDebugManager = nullptr; // deleted before the machine it reads
};

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    const int failed = quick_test_main_with_setup(argc, argv, "norva_qml", QML_TEST_SOURCE_DIR, &setup);
    if (failed == 0 && g_qmlWarnings > 0) {
        std::fprintf(stderr, "FAIL: %d QML warning(s), see above\n", g_qmlWarnings.load());
        return 1;
    }
    return failed;
}

#include "qmltestmain.moc"
