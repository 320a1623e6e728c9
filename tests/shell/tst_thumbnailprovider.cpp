// The views' "thumbnail" image provider over the device controller: the preset pictures of an emulated camera
// loaded from its cache, malformed ids, teardown while a load runs, loads while the camera goes.
#include "app/thumbnailimageprovider.h"
#include "norvamd/thumbnailcache.h"
#include "registryrig.h"
#include "testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString kSerial = QStringLiteral("KT280A1");
// One colour per preset, so that a picture tells which preset it is.
const QColor kPresetColours[] = {Qt::red, Qt::green, Qt::blue};

// Answers thumbnail requests only when the test lets it, so that a load is in flight for as long as the test wants.
class HeldController : public DeviceController
{
public:
    HeldController()
        : DeviceController(NoDeviceLibrary{})
    {
    }

    QImage getThumbnail(const QString&, int) override
    {
        entered.release();
        released.acquire();
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        // An atomic, not a Qt semaphore: ThreadSanitizer sees this ordering (Qt's own waits are futexes it cannot
        // see), so the controller's destruction after it is ordered after the whole call, its virtual dispatch too.
        returned.store(true, std::memory_order_release);
        return image;
    }

    QSemaphore entered;
    QSemaphore released;
    std::atomic<bool> returned{false};
};

} // namespace

class TestThumbnailProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requestedIds_data();
    void requestedIds();
    void teardownWithALoadInFlight();
    void loadsWhileTheCameraGoes();

private:
    QString startCameraWithCachedPresets(registryrig::Rig& rig, emu::EmulatedCamera** plugged = nullptr);
};

void TestThumbnailProvider::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_thumbnailprovider"));
    QStandardPaths::setTestModeEnabled(true);
}

void TestThumbnailProvider::cleanupTestCase()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
}

// The camera with one cached picture per preset, loaded into its preset slots; its logical-device id.
QString TestThumbnailProvider::startCameraWithCachedPresets(registryrig::Rig& rig, emu::EmulatedCamera** plugged)
{
    emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1"), kSerial));
    if (plugged)
        *plugged = &camera;
    if (!rig.enumerateAndWaitForAdded(1))
        return {};
    const QString id = rig.addedId(0);
    const ThumbnailCache cache;
    for (int preset = 0; preset < 3; ++preset) {
        QImage picture(16, 9, QImage::Format_RGB32);
        picture.fill(kPresetColours[preset]);
        const QString path = cache.imagePath(kSerial, preset);
        QDir().mkpath(QFileInfo(path).path());
        if (!picture.save(path, "JPG", 100) || !rig.controller().loadThumbnailFromCache(id, preset))
            return {};
    }
    return id;
}

void TestThumbnailProvider::requestedIds_data()
{
    QTest::addColumn<QString>("request"); // "<id>" stands for the camera's id
    QTest::addColumn<int>("preset");      // whose picture comes back; -1 none

    QTest::newRow("preset 1") << QStringLiteral("<id>/1") << 1;
    QTest::newRow("preset 0") << QStringLiteral("<id>/0") << 0;
    QTest::newRow("preset 2") << QStringLiteral("<id>/2") << 2;
    QTest::newRow("no slash") << QStringLiteral("<id>") << -1;
    QTest::newRow("empty preset") << QStringLiteral("<id>/") << 0;
    QTest::newRow("preset not a number") << QStringLiteral("<id>/one") << 0;
    QTest::newRow("preset beyond 32 bits") << QStringLiteral("<id>/4294967297") << 0;
    QTest::newRow("preset 7") << QStringLiteral("<id>/7") << -1;
    QTest::newRow("negative preset") << QStringLiteral("<id>/-1") << -1;
    QTest::newRow("empty device id") << QStringLiteral("/1") << -1;
    QTest::newRow("three parts") << QStringLiteral("<id>/2/9") << 2;
    QTest::newRow("unknown device") << QStringLiteral("01900000/1") << -1;
}

void TestThumbnailProvider::requestedIds()
{
    QFETCH(QString, request);
    QFETCH(int, preset);

    registryrig::Rig rig;
    const QString id = startCameraWithCachedPresets(rig);
    QVERIFY(!id.isEmpty());
    ThumbnailImageProvider provider(&rig.controller());
    QVERIFY(norvatest::waitFor(
        [&] { return !provider.requestImage(id + QStringLiteral("/2"), nullptr, {}).isNull(); }));

    if (request == QLatin1String("<id>"))
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Invalid thumbnail id: \"%1\"").arg(id)));
    QSize size(-5, -5);
    const QImage image = provider.requestImage(QString(request).replace(QLatin1String("<id>"), id), &size, QSize(4, 4));
    QCOMPARE(size, QSize(-5, -5));
    if (preset < 0) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(image.size(), QSize(16, 9));
    const QColor centre = image.pixelColor(8, 4);
    const QColor expected = kPresetColours[preset];
    QVERIFY2(qAbs(centre.red() - expected.red()) < 40 && qAbs(centre.green() - expected.green()) < 40
                 && qAbs(centre.blue() - expected.blue()) < 40,
             qPrintable(centre.name()));
}

// The engine owns the provider: destroyed while its loading thread is inside the provider, it waits for the load,
// and the controller goes only after it.
void TestThumbnailProvider::teardownWithALoadInFlight()
{
    auto controller = std::make_unique<HeldController>();
    auto engine = std::make_unique<QQmlEngine>();
    engine->addImageProvider(QStringLiteral("thumbnail"), new ThumbnailImageProvider(controller.get()));
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nImage { asynchronous: true; source: \"image://thumbnail/01100000/0\" }",
                      QUrl());
    std::unique_ptr<QObject> image(component.create());
    QVERIFY2(image, qPrintable(component.errorString()));
    QVERIFY(controller->entered.tryAcquire(1, 10000));

    // The load finishes while the engine goes down.
    std::thread release([&controller] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        controller->released.release();
    });
    image.reset();
    engine.reset();
    release.join();
    // The engine waited for its loader: the provider's call has returned before the controller goes.
    QVERIFY(controller->returned.load(std::memory_order_acquire));
    controller.reset();
}

// Loads from other threads while the camera is unplugged: each gets the picture or a null image, and nothing races.
void TestThumbnailProvider::loadsWhileTheCameraGoes()
{
    registryrig::Rig rig;
    emu::EmulatedCamera* camera = nullptr;
    const QString id = startCameraWithCachedPresets(rig, &camera);
    QVERIFY(!id.isEmpty());
    ThumbnailImageProvider provider(&rig.controller());
    QVERIFY(norvatest::waitFor(
        [&] { return !provider.requestImage(id + QStringLiteral("/0"), nullptr, {}).isNull(); }));

    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    std::atomic<int> badPictures{0};
    std::vector<std::thread> loaders;
    for (int preset = 0; preset < 3; ++preset) {
        loaders.emplace_back([&, preset] {
            const QString request = id + u'/' + QString::number(preset);
            while (!stop) {
                const QImage image = provider.requestImage(request, nullptr, {});
                if (!image.isNull() && image.size() != QSize(16, 9))
                    ++badPictures;
                ++loads;
            }
        });
    }
    QVERIFY(norvatest::waitFor([&] { return loads > 30; }));
    rig.unplugCamera(*camera);
    QVERIFY(rig.waitFor([&] { return !rig.events(QStringLiteral("removed")).isEmpty(); }));
    const int afterRemoval = loads;
    QVERIFY(norvatest::waitFor([&] { return loads > afterRemoval + 30; }));
    stop = true;
    for (std::thread& loader : loaders)
        loader.join();
    QCOMPARE(badPictures.load(), 0);
    QVERIFY(provider.requestImage(id + QStringLiteral("/0"), nullptr, {}).isNull());
}

NORVA_TEST_MAIN(TestThumbnailProvider)
#include "tst_thumbnailprovider.moc"
