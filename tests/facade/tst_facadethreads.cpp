// Thumbnails asked for from worker threads (the view model's thumbnail
// scheduler, the image provider's thread) while the controller's thread plugs
// and unplugs cameras: the camera a worker picks stays until its call is made.
// The controller going while a device's job cannot end.
#include "facadetestsupport.h"
#include "registryrig.h"
#include "laterelease.h"
#include "testmain.h"

#include "registry/deviceregistry.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <chrono>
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

    // The controller goes while a camera's image request waits for an answer that does not come (a call held in the
    // kernel, as the hold switch holds it): the controller's waits end within their bounds, the camera is left to
    // its job rather than freed under it (with the controllers it calls), and the job ends once answered.
    void goingWhileAJobCannotEnd()
    {
        registryrig::Options options;
        options.adjust = [](DeviceController::Environment& environment) { environment.camera.poolWaitMs = 10; };
        Rig rig(options);
        emu::EmulatedCamera& camera = rig.plugCamera(registryrig::cameraSpec(QStringLiteral("1")));
        QVERIFY(rig.waitForCamera(camera));
        CompositeDevice* device = rig.registry().findCompositeDevice(DeviceId(camera.deviceId()));
        QVERIFY(device);
        emu::UvcControlStore& store = *rig.uvcStore();
        store.setHeld(true);
        rig.controller().getUvcSettings(rig.addedId(0));
        QVERIFY(rig.waitFor([&] { return store.heldCount() == 1; }));

        // A teardown that waited for the answer would hold this thread: the camera then answers, late.
        norvatest::LateRelease lateAnswer([&] { store.setHeld(false); });
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "^A job of device .* the device is left to it until the program ends$")));
        rig.destroyController();
        lateAnswer.ended();
        QVERIFY(!lateAnswer.released());

        // Kept for its job: once answered, the job ends on the camera that is still there.
        store.setHeld(false);
        QVERIFY(rig.waitFor([&] { return device->endWork(); }));
    }
};

NORVA_TEST_GUILESS_MAIN(TestFacadeThreads)
#include "tst_facadethreads.moc"
