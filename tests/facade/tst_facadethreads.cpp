// Thumbnails asked for from worker threads (the view model's thumbnail
// scheduler, the image provider's thread) while the controller's thread plugs
// and unplugs cameras: the camera a worker picks stays until its call is made.
#include "facadetestsupport.h"
#include "registryrig.h"
#include "testmain.h"

#include "registry/deviceregistry.h"

#include <QLoggingCategory>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using registryrig::Rig;

class TestFacadeThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        facadetest::quietDefaultOutput();
    }

    void thumbnailsWhileCamerasComeAndGo()
    {
        Rig rig;
        DeviceController& controller = rig.controller();
        emu::EmulatedCamera* camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.enumerateAndWaitForAdded(1));
        const QString id = rig.addedId(0);

        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 3; ++worker) {
            workers.emplace_back([&, worker] {
                for (int i = 0; !stop; ++i) {
                    const int preset = (i + worker) % 3;
                    if (worker == 0)
                        controller.loadEPtzThumbnail(id, preset);
                    else if (worker == 1)
                        controller.getThumbnail(id, preset);
                    else
                        controller.loadThumbnailFromCache(id, preset);
                    ++calls;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }

        for (int cycle = 1; cycle <= 4; ++cycle) {
            rig.unplugCamera(*camera);
            QVERIFY(rig.waitFor([&] { return rig.events("removed").size() == cycle; }));
            camera = &rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
            QVERIFY(rig.waitFor([&] { return rig.events("added").size() == cycle + 1; }));
            QTest::qWait(20);
        }
        stop = true;
        for (std::thread& worker : workers)
            worker.join();
        QVERIFY(calls > 0);
        QVERIFY(controller.getCameraDevice(id));
    }
};

NORVA_TEST_GUILESS_MAIN(TestFacadeThreads)
#include "tst_facadethreads.moc"
