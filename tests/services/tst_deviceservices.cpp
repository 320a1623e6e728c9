// The device services: the thumbnail service's contract over a camera and its
// reader thread, the manager of one device's services, and the coordinator of
// all devices, down to devices that go before the coordinator does.
#include "camera/cameradevice.h"
#include "camera/thumbnailreader.h"
#include "fencing/fencerig.h"
#include "machine.h"
#include "norvamd/servicecoordinator.h"
#include "services/deviceservicemanager.h"
#include "services/facepollingservice.h"
#include "services/thumbnailservice.h"
#include "testmain.h"
#include "uvcadapters.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <QPointer>
#include <QSignalSpy>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The machine's transports and cameras made on them, with no interfaces: the
// services drive the camera's reader thread, not the camera.
struct Cameras
{
    Cameras()
        : hid(nullptr, machine.sysfsRoot())
        , uvc(nullptr, usb::uvc::Environment{machine.sysfsRoot(), emu::transportFactoryFor(uvcStore)})
    {
    }

    // The camera is given the addresses of this fixture's transports, so each test declares its
    // Cameras first and lets its cameras go before it.
    std::unique_ptr<CameraDevice> make(const QString& id)
    {
        CameraDevice::Timing timing;
        // Set before the camera is built, because the camera starts its reader by itself:
        // thumbnailService() finds the thread running before any service exists.
        timing.reader.readTimeoutMs = 10;
        return std::make_unique<CameraDevice>(id, &hid, &uvc, nullptr, timing);
    }

    // Members are constructed in declaration order, whatever the initializer list says. The
    // machine and the store must therefore stay above the two controllers, whose constructors use
    // the machine's sysfs root and the store; on destruction the controllers go first.
    emu::Machine machine;
    std::shared_ptr<emu::UvcControlStore> uvcStore = std::make_shared<emu::UvcControlStore>();
    usb::hid::Controller hid;
    usb::uvc::Controller uvc;
};

// A service whose answers the test sets; it notes every call in a journal.
class FakeService : public IDeviceService
{
public:
    // The journal is kept by reference and written to even by the destructor, so it must outlive
    // the service. The tests declare it before the manager or coordinator that owns the service.
    FakeService(const QString& id, QStringList& journal, bool startSucceeds = true)
        : m_id(id)
        , m_journal(journal)
        , m_startSucceeds(startSucceeds)
    {
    }
    // Only notes the destruction and does not stop the service. A "stop" entry in a journal
    // therefore comes from a call by the manager, not from the fake itself.
    ~FakeService() override { m_journal.append(QStringLiteral("destroyed ") + m_id); }

    QString serviceId() const override { return m_id; }
    QString serviceName() const override { return m_id.toUpper(); }
    bool start() override
    {
        // Noted before the status is looked at, so the journal shows the calls made, not the
        // changes of state.
        m_journal.append(QStringLiteral("start ") + m_id);
        if (m_status == Running)
            return true;
        // A service made with startSucceeds false fails at every start. Its status stays Error
        // until a stop() sets Stopped, and the error text stays even after that, as the "stop
        // after a failed start" rows expect of the real services.
        if (!m_startSucceeds) {
            m_status = Error;
            m_lastError = QStringLiteral("refused");
            return false;
        }
        m_status = Running;
        m_lastError.clear();
        return true;
    }
    // The suffix lets a test read the flag from the journal: stop(true) on service "a" notes "stop
    // a waiting", stop(false) notes "stop a". The call is noted even when the service is stopped
    // already.
    void stop(bool waitForCompletion) override
    {
        m_journal.append(QStringLiteral("stop %1%2").arg(m_id, waitForCompletion ? " waiting" : ""));
        if (m_status != Stopped)
            m_status = Stopped;
    }
    // Needs both the status and the work. With workActive false the service has status Running but
    // is not running, like a thumbnail service whose reader thread ended by itself.
    bool isRunning() const override { return m_status == Running && workActive; }
    ServiceStatus status() const override { return m_status; }
    QString lastError() const override { return m_lastError; }

    // Public so that a test can end the work behind the manager's back, without a call that would
    // show in the journal.
    bool workActive = true;

private:
    QString m_id;
    QStringList& m_journal;
    bool m_startSucceeds;
    ServiceStatus m_status = Stopped;
    QString m_lastError;
};

// Looks the name up in the enum's meta-object, so that data rows and logs can hold a status as
// text. A value the enum does not have gives an empty string.
QString statusName(IDeviceService::ServiceStatus status)
{
    return QString::fromLatin1(QMetaEnum::fromType<IDeviceService::ServiceStatus>().valueToKey(status));
}

// The signals of a manager as text: "status thumbnail Running", "error a refused".
class ManagerLog : public QObject
{
public:
    // Both signals go into one list, which keeps their order relative to each other. The log is
    // the context object of the connections, so they end with it; a test that wants to see what a
    // manager signals while being destroyed must keep the log longer than the manager, as
    // managerStops() does.
    explicit ManagerLog(DeviceServiceManager& manager)
    {
        connect(&manager, &DeviceServiceManager::serviceStatusChanged, this,
                [this](const QString& id, IDeviceService::ServiceStatus status) {
                    events.append(QStringLiteral("status %1 %2").arg(id, statusName(status)));
                });
        connect(&manager, &DeviceServiceManager::serviceError, this, [this](const QString& id, const QString& error) {
            events.append(QStringLiteral("error %1 %2").arg(id, error));
        });
    }

    QStringList events;
};

} // namespace

// The two service tests run short scripts of steps against real services on emulated cameras, then
// compare status, error and effect on the camera. The manager and coordinator tests mostly use
// FakeService instead and compare its journal, where the order of the entries is the thing tested.
class TestDeviceServices : public QObject
{
    Q_OBJECT

private slots:
    // Moves the QStandardPaths locations to test directories, so that whatever uses them during
    // the test leaves the user's own settings and data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // ---- Thumbnail service ------------------------------------------------

    void thumbnailService_data()
    {
        // Words separated by single spaces, carried out in order: "start" and "stop" call the
        // service, "end" kills the reader thread, "delete" destroys the camera. A word the loop
        // does not know does nothing.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("lastStart"); // the result of the last start, if any
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("readerRuns"); // -1: the camera is gone

        const QString gone = IDeviceService::kDeviceGone;
        QTest::newRow("start on the running reader") << "start" << true << "Running" << "" << true << 1;
        QTest::newRow("second start") << "start start" << true << "Running" << "" << true << 1;
        QTest::newRow("stop waits for the thread") << "start stop" << true << "Stopped" << "" << false << 0;
        QTest::newRow("start after a stop") << "start stop start" << true << "Running" << "" << true << 1;
        // The camera started the reader, not the service, so a stop of a service that was never
        // started leaves the thread running: status Stopped, yet one reader run.
        QTest::newRow("stop without a start") << "stop" << true << "Stopped" << "" << false << 1;
        // The status keeps what the last call achieved, while isRunning() looks at the thread.
        // Here they differ: Running, but not running.
        QTest::newRow("reader ended meanwhile") << "start end" << true << "Running" << "" << false << 0;
        QTest::newRow("camera gone") << "delete start" << false << "Error" << gone << false << -1;
        // The stop resets the status but keeps the error text, so the reason for the failed start
        // can still be read.
        QTest::newRow("stop after a failed start") << "delete start stop" << false << "Stopped" << gone << false << -1;
        // Losing the camera changes neither status nor error; only isRunning() turns false.
        QTest::newRow("camera gone while running") << "start delete" << true << "Running" << "" << false << -1;
        QTest::newRow("stop after the camera went") << "start delete stop" << true << "Stopped" << "" << false << -1;
    }

    void thumbnailService()
    {
        QFETCH(QString, steps);
        QFETCH(bool, lastStart);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(bool, running);
        QFETCH(int, readerRuns);

        Cameras cameras;
        std::unique_ptr<CameraDevice> camera = cameras.make(QStringLiteral("7c1a:407b-01100000"));
        // Turns null when the camera takes its reader along. The "delete" step checks this, and
        // the checks at the end must not follow the pointer then.
        const QPointer<ThumbnailReader> reader = camera->getThumbnailReader();
        QVERIFY(reader->isRunning()); // the camera started it
        // Held by pointer so that it can be destroyed before the end of the test, while the reader
        // is still there to be looked at.
        auto service = std::make_unique<ThumbnailService>(camera.get());
        QCOMPARE(service->serviceId(), QStringLiteral("thumbnail"));
        QCOMPARE(service->status(), IDeviceService::Stopped);
        // A stop that waits sees the reader's thread end, however late it is scheduled.
        service->setStopWaitMs(norvatest::kEventWaitMs);

        // Stays true in a row without a start, which is why "stop without a start" expects true
        // for the last start.
        bool started = true;
        for (const QString& step : steps.split(u' ')) {
            if (step == QLatin1String("start")) {
                started = service->start();
            } else if (step == QLatin1String("stop")) {
                service->stop(true);
            } else if (step == QLatin1String("end")) {
                reader->kill();
                // Without waiting for the thread to end, the isRunning() checks below would race
                // with it.
                QVERIFY(reader->wait(norvatest::kEventWaitMs));
            } else if (step == QLatin1String("delete")) {
                // The service stays alive without its camera, so the steps that follow test its
                // calls on a camera that is gone.
                camera.reset();
                QVERIFY(reader.isNull());
            }
        }
        QCOMPARE(started, lastStart);
        QCOMPARE(statusName(service->status()), status);
        QCOMPARE(service->lastError(), error);
        QCOMPARE(service->isRunning(), running);
        // With -1 the reader is null and must not be asked. Otherwise 1 expects a thread that runs
        // and is not stopped, and 0 the reverse.
        if (readerRuns >= 0) {
            QCOMPARE(reader->isRunning(), bool(readerRuns));
            QCOMPARE(reader->isStopped(), !readerRuns);
        }
        // Destroying the service stops it, whatever became of the camera.
        service.reset();
        // Checked only where the service still had status Running. In "stop without a start" the
        // status is Stopped while the camera's own reader runs, so the destructor has nothing of
        // its own to end.
        if (camera && status == QLatin1String("Running"))
            QVERIFY(!reader->isRunning());
    }

    void thumbnailStopWait()
    {
        Cameras cameras;
        std::unique_ptr<CameraDevice> camera = cameras.make(QStringLiteral("7c1a:407b-01100000"));
        ThumbnailService service(camera.get());
        // Pins the default wait of five seconds, before the test replaces it.
        QCOMPARE(service.stopWaitMs(), 5000);
        // Far more than the reader's thread takes to end, however late it is scheduled.
        service.setStopWaitMs(norvatest::kEventWaitMs);
        QCOMPARE(service.stopWaitMs(), norvatest::kEventWaitMs);
        QVERIFY(service.start());
        service.stop(true);
        // Asked straight after the stop, with no wait in between: a waiting stop may return only
        // once the thread has ended.
        QVERIFY(camera->getThumbnailReader()->isFinished());
    }

    // ---- Face polling service ---------------------------------------------

    void facePollingService_data()
    {
        QTest::addColumn<bool>("fenceOn");
        // As for the thumbnail service, with two more words: "view" and "viewstop" switch the
        // polling on the fencing object directly, past the service. The rows use them only while
        // the camera exists.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("lastStart");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QList<int>>("requests"); // the request codes the camera got, face positions left out

        const QString gone = IDeviceService::kDeviceGone;
        // What one start sends with the fence on, in this order. With the fence off only the 0x5E
        // goes out, so the fence-off row expects a list of its own.
        const QList<int> poll{0x5E, 0x6C};
        const QList<int> none;
        QTest::newRow("fence on: polls at once") << true << "start" << true << "Running" << "" << true << poll;
        QTest::newRow("fence off: runs, polls nothing") << false << "start" << true << "Running" << "" << true
                                                        << QList<int>{0x5E};
        // The second start sends nothing more: the codes are those of a single start.
        QTest::newRow("second start") << true << "start start" << true << "Running" << "" << true << poll;
        // The view's start accounts for 0x5E and 0x6C. The service's start then adds a 0x5E but no
        // second 0x6C, since the polling is on already.
        QTest::newRow("polling already on from the view") << true << "view start" << true << "Running" << "" << true
                                                          << QList<int>{0x5E, 0x6C, 0x5E};
        QTest::newRow("stop") << true << "start stop" << true << "Stopped" << "" << false << poll;
        QTest::newRow("stop without a start") << true << "stop" << true << "Stopped" << "" << false << none;
        // Unlike the thumbnail service, this one still reports itself running after the polling
        // was stopped from elsewhere. Here and in the fence-off row, isRunning() does not mean
        // that polls go out.
        QTest::newRow("polling stopped by the view") << true << "start viewstop" << true << "Running" << "" << true
                                                     << poll;
        QTest::newRow("camera gone") << true << "delete start" << false << "Error" << gone << false << none;
        QTest::newRow("stop after a failed start") << true << "delete start stop" << false << "Stopped" << gone
                                                   << false << none;
        QTest::newRow("stop after the camera went") << true << "start delete stop" << true << "Stopped" << "" << false
                                                    << poll;
    }

    void facePollingService()
    {
        QFETCH(bool, fenceOn);
        QFETCH(QString, steps);
        QFETCH(bool, lastStart);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(bool, running);
        QFETCH(QList<int>, requests);

        // The polling's next round an hour away: a row sees the first round alone, however slowly it runs.
        rig::Options options = rig::withoutRestarts();
        options.timing.fencing.pollIntervalMs = 3600 * 1000;
        fencerig::FencingRig rig(options);
        // The emulated camera is set up before the service exists, so the very first poll sees
        // this state. It has one face, so that the empty list expected after "start stop" cannot
        // come from a camera that sees nobody.
        rig.commands().modify([fenceOn](fencerig::State& state) {
            state.fenceSwitch = fenceOn ? 1 : 0;
            state.faces = {QByteArray(18, '\x01')};
        });
        const QPointer<CameraFencing> fencing = &rig.fencing();
        QSignalSpy faces(fencing.data(), &CameraFencing::facesUpdated);
        auto service = std::make_unique<FacePollingService>(rig.camera.get());
        QCOMPARE(service->serviceId(), QStringLiteral("facePolling"));

        bool started = true;
        for (const QString& step : steps.split(u' ')) {
            if (step == QLatin1String("start"))
                started = service->start();
            else if (step == QLatin1String("stop"))
                service->stop(false);
            else if (step == QLatin1String("view"))
                fencing->startFacePolling();
            else if (step == QLatin1String("viewstop"))
                fencing->stopFacePolling();
            else if (step == QLatin1String("delete"))
                rig.camera.reset();
            // Lets the work a step has queued finish before the next step. Otherwise a stop could
            // overtake the first poll and the list of requests would depend on timing. Once the
            // camera is deleted there is nothing to drain.
            if (rig.camera)
                QVERIFY(fencerig::drainJobs(*rig.camera));
        }
        QCOMPARE(started, lastStart);
        QCOMPARE(statusName(service->status()), status);
        QCOMPARE(service->lastError(), error);
        QCOMPARE(service->isRunning(), running);
        // Taken from the rig rather than the camera, so that the rows which delete the camera can
        // be compared too.
        QList<int> codes = fencerig::codes(rig.takeRequests());
        codes.removeAll(0x6E); // the face positions
        QCOMPARE(codes, requests);
        // A stop that switched the polling off cleared the faces the view showed.
        if (steps == QLatin1String("start stop"))
            QVERIFY(!faces.isEmpty() && faces.last().first().toList().isEmpty());
        // In the rows that delete the camera, this also runs the service's destructor with the
        // camera already gone.
        service.reset();
    }

    // The fencing object asks the camera while the service starts it: the
    // camera's access lock must be free then, or the poll would wait on it.
    void facePollingStartsWithoutTheAccessLock()
    {
        fencerig::FencingRig rig;
        rig.commands().modify([](fencerig::State& state) { state.fenceSwitch = 1; });
        CameraDevice* camera = rig.camera.get();
        // Empty until the first 0x5E arrives, and so also the latch that starts the probe only
        // once: assigning to a std::thread that is still joinable would end the process. Its
        // has_value() at the end shows that the camera was asked at all.
        std::optional<bool> lockFree;
        std::thread probe;
        // Kept to give the real answer to each request from inside the replacement, and to be put
        // back afterwards.
        const emu::Responder answer = rig.commands().responder();
        rig.command()->setResponder([&, answer](const QByteArray& written) {
            // Byte 4 is read only when the report is long enough. Every other write, and each 0x5E
            // after the first, goes straight to the usual answer.
            if (written.size() > 4 && quint8(written.at(4)) == 0x5E && !lockFree) {
                // Another thread tries the lock while the camera is asked.
                auto taken = std::make_shared<std::promise<void>>();
                // The promise is shared with the probe, which may fulfil it after the wait below
                // has timed out and this call has returned.
                std::future<void> done = taken->get_future();
                probe = std::thread([camera, taken] {
                    DeviceAccessGuard guard(camera);
                    taken->set_value();
                });
                // The wait is bounded because a start() that held the lock would keep the probe
                // blocked until it returned, and start() cannot go on before this answer comes.
                // The timeout turns that deadlock into lockFree being false.
                lockFree = done.wait_for(std::chrono::milliseconds(norvatest::kEventWaitMs)) == std::future_status::ready;
            }
            return answer(written);
        });
        FacePollingService service(camera);
        QVERIFY(service.start());
        // By now start() has returned, so even a probe that was kept waiting by it can get the
        // lock and end. The join comes before the two checks on lockFree because a failing QVERIFY
        // leaves the function, and destroying a joinable thread ends the process.
        if (probe.joinable())
            probe.join();
        // The replacement refers to lockFree and probe, which are destroyed before the rig, so it
        // must not stay installed to the end of the function.
        rig.command()->setResponder(answer);
        QVERIFY(lockFree.has_value());
        QVERIFY(*lockFree);
    }

    // ---- Manager ------------------------------------------------------------

    void managerWalksInIdOrder()
    {
        QStringList journal;
        // Made without a device, which the fake services do not need; the manager then names the
        // device "null" in its messages.
        DeviceServiceManager manager(nullptr);
        ManagerLog log(manager);
        QVERIFY(manager.registerService(std::make_unique<FakeService>("thumbnail", journal)));
        QVERIFY(manager.registerService(std::make_unique<FakeService>("facePolling", journal)));
        QCOMPARE(manager.serviceIds(), (QStringList{"facePolling", "thumbnail"}));
        // Besides silencing the message, this makes the test fail if it does not come, so it also
        // checks the text.
        QTest::ignoreMessage(QtDebugMsg, "Starting all services for device \"null\"");
        QVERIFY(manager.startAll());
        manager.stopAll(false);
        // Registered as thumbnail, facePolling but walked as facePolling, thumbnail. The stop goes
        // in the same order as the start, not in reverse.
        QCOMPARE(journal, (QStringList{"start facePolling", "start thumbnail", "stop facePolling", "stop thumbnail"}));
        QCOMPARE(log.events, (QStringList{"status facePolling Running", "status thumbnail Running",
                                                 "status facePolling Stopped", "status thumbnail Stopped"}));
    }

    void managerGoesOnAfterAFailedStart()
    {
        QStringList journal;
        DeviceServiceManager manager(nullptr);
        ManagerLog log(manager);
        manager.registerService(std::make_unique<FakeService>("a", journal, false));
        manager.registerService(std::make_unique<FakeService>("b", journal));
        QVERIFY(!manager.startAll());
        QCOMPARE(journal, (QStringList{"start a", "start b"}));
        // The failed service gives an error signal and no status signal, and the one after it is
        // still started. The false from startAll() thus means that not all started, not that it
        // broke off.
        QCOMPARE(log.events, (QStringList{"error a refused", "status b Running"}));
        QVERIFY(!manager.allServicesRunning());
        QCOMPARE(manager.runningServiceCount(), 1);
        QCOMPARE(manager.getService("a")->lastError(), QStringLiteral("refused"));
    }

    void managerStops()
    {
        QStringList journal;
        auto manager = std::make_unique<DeviceServiceManager>(nullptr);
        ManagerLog log(*manager);
        manager->registerService(std::make_unique<FakeService>("a", journal));
        manager->registerService(std::make_unique<FakeService>("b", journal));
        manager->registerService(std::make_unique<FakeService>("c", journal));
        QVERIFY(manager->startAll());
        QVERIFY(manager->allServicesRunning());
        // From here on "b" has status Running but isRunning() false, the state in which a stop of
        // all passes it by.
        static_cast<FakeService*>(manager->getService("b"))->workActive = false;
        journal.clear();

        // All: only what reports itself running.
        manager->stopAll(true);
        QCOMPARE(journal, (QStringList{"stop a waiting", "stop c waiting"}));
        // One: whatever it reports.
        manager->stopService("a", false);
        QCOMPARE(journal.last(), QStringLiteral("stop a"));
        // "a" was stopped already, yet a stop by name reaches the service and is signalled again.
        QCOMPARE(log.events.last(), QStringLiteral("status a Stopped"));

        // Destruction stops, waiting, what still runs, then destroys.
        manager->startService("c");
        journal.clear();
        manager.reset();
        QCOMPARE(journal.first(), QStringLiteral("stop c waiting"));
        QStringList destroyed = journal.mid(1);
        // The order in which the services are destroyed is left open. That the stop comes before
        // all of them was checked on its own above.
        destroyed.sort();
        QCOMPARE(destroyed, (QStringList{"destroyed a", "destroyed b", "destroyed c"}));
        // Sent from within the manager's destructor, and caught because the log outlives the
        // manager.
        QCOMPARE(log.events.last(), QStringLiteral("status c Stopped"));
    }

    void managerRefusals()
    {
        QStringList journal;
        DeviceServiceManager manager(nullptr);
        ManagerLog log(manager);
        // With no services the answer is false, not true for want of a counterexample.
        QVERIFY(!manager.allServicesRunning());
        QCOMPARE(manager.runningServiceCount(), 0);
        QTest::ignoreMessage(QtWarningMsg, "Cannot register null service");
        QVERIFY(!manager.registerService(nullptr));
        QVERIFY(manager.registerService(std::make_unique<FakeService>("thumbnail", journal)));
        QTest::ignoreMessage(QtWarningMsg, "Service \"thumbnail\" already registered");
        // Ownership passes with the call even when it is refused, so the second service is
        // destroyed at once; the first stays registered.
        QVERIFY(!manager.registerService(std::make_unique<FakeService>("thumbnail", journal)));
        QCOMPARE(journal, QStringList{"destroyed thumbnail"}); // the refused one
        // Ids are case-sensitive, so this is a different service. It sorts before "thumbnail"
        // because capital letters have the lower code.
        QVERIFY(manager.registerService(std::make_unique<FakeService>("Thumbnail", journal)));
        QTest::ignoreMessage(QtWarningMsg, "Service not found: \"nothing\"");
        QVERIFY(!manager.startService("nothing"));
        // An expected message is used up by its first match, so the second call needs one of its
        // own.
        QTest::ignoreMessage(QtWarningMsg, "Service not found: \"nothing\"");
        manager.stopService("nothing", true);
        // Neither registering nor a refused call gives a signal; refusals show only in the return
        // value and the warning.
        QCOMPARE(log.events, QStringList());
        QCOMPARE(manager.serviceIds(), (QStringList{"Thumbnail", "thumbnail"}));
    }

    // ---- Coordinator ----------------------------------------------------------

    void coordinatorRegisters()
    {
        Cameras cameras;
        auto first = cameras.make("7c1a:407b-01100000");
        // A different object with the same id. The coordinator must refuse it by id and keep the
        // manager it already has.
        auto sameId = cameras.make("7c1a:407b-01100000");
        QStringList journal;
        ServiceCoordinator coordinator;
        QSignalSpy registered(&coordinator, &ServiceCoordinator::deviceRegistered);
        QTest::ignoreMessage(QtWarningMsg, "Cannot register null device");
        QVERIFY(!coordinator.registerDevice(nullptr));
        QVERIFY(coordinator.registerDevice(first.get()));
        DeviceServiceManager* manager = coordinator.getServiceManager(first->id());
        QVERIFY(manager);
        QTest::ignoreMessage(QtWarningMsg, "Device \"7c1a:407b-01100000\" already registered");
        QVERIFY(!coordinator.registerDevice(sameId.get()));
        QCOMPARE(coordinator.getServiceManager(first->id()), manager);
        QCOMPARE(registered.size(), 1);
        QCOMPARE(coordinator.deviceCount(), 1);

        // Unregistering stops the services, waiting, before the entry goes.
        manager->registerService(std::make_unique<FakeService>("a", journal));
        QVERIFY(coordinator.startServicesForDevice(first->id()));
        // Set by the handler below at the moment of the signal: a listener that looks the device
        // up then must no longer find its manager.
        bool goneWhenAnnounced = false;
        connect(&coordinator, &ServiceCoordinator::deviceUnregistered, this, [&](const QString& id) {
            goneWhenAnnounced = coordinator.getServiceManager(id) == nullptr;
            journal.append(QStringLiteral("unregistered"));
        });
        auto stranger = cameras.make("7c1a:407b-02100000");
        // Neither a null device nor one that was never registered may cause a signal or touch the
        // first device; the journal would show a second "unregistered" or an early stop.
        coordinator.unregisterDevice(nullptr);
        coordinator.unregisterDevice(stranger.get());
        coordinator.unregisterDevice(first.get());
        QCOMPARE(journal, (QStringList{"start a", "stop a waiting", "destroyed a", "unregistered"}));
        QVERIFY(goneWhenAnnounced);
        QCOMPARE(coordinator.deviceCount(), 0);
        // The id can be registered again.
        QVERIFY(coordinator.registerDevice(sameId.get()));
        QTest::ignoreMessage(QtWarningMsg, "No service manager found for device: \"7c1a:407b-09100000\"");
        QVERIFY(!coordinator.startServicesForDevice("7c1a:407b-09100000"));
        // A coordinator destroyed without this logs critical messages, as
        // coordinatorDestroyedWithoutShutdown() shows.
        coordinator.shutdown();
    }

    void coordinatorStartsAllInIdOrder()
    {
        Cameras cameras;
        // The coordinator is given plain pointers. They stay valid while the vector grows because
        // only the unique_ptrs move, not the cameras.
        std::vector<std::unique_ptr<CameraDevice>> devices;
        QStringList journal;
        ServiceCoordinator coordinator;
        QSignalSpy started(&coordinator, &ServiceCoordinator::allServicesStarted);
        // Registered out of order; the second in id order fails.
        for (const char* location : {"03100000", "01100000", "02100000"}) {
            devices.push_back(cameras.make(QStringLiteral("7c1a:407b-") + location));
            coordinator.registerDevice(devices.back().get());
            // The comparison gives false for "02100000" alone, so that service refuses to start
            // and the other two succeed.
            coordinator.getServiceManager(devices.back()->id())
                ->registerService(std::make_unique<FakeService>(location, journal, qstrcmp(location, "02100000") != 0));
        }
        QTest::ignoreMessage(QtWarningMsg, "Failed to start all services for device: \"7c1a:407b-02100000\"");
        QVERIFY(!coordinator.startAllServices());
        QCOMPARE(journal, (QStringList{"start 01100000", "start 02100000", "start 03100000"}));
        // One failed start anywhere holds back the signal, although the other devices' services
        // were started.
        QCOMPARE(started.size(), 0);
        QCOMPARE(coordinator.totalRunningServiceCount(), 2);
        QVERIFY(!coordinator.allServicesRunning());

        journal.clear();
        QSignalSpy stopped(&coordinator, &ServiceCoordinator::allServicesStopped);
        coordinator.stopAllServices(false);
        // "02100000" is missing because its service is in Error and does not report itself
        // running.
        QCOMPARE(journal, (QStringList{"stop 01100000", "stop 03100000"}));
        QCOMPARE(stopped.size(), 1);
        coordinator.shutdown();
    }

    void coordinatorWithoutDevices()
    {
        ServiceCoordinator coordinator;
        QSignalSpy started(&coordinator, &ServiceCoordinator::allServicesStarted);
        QSignalSpy stopped(&coordinator, &ServiceCoordinator::allServicesStopped);
        QVERIFY(coordinator.startAllServices());
        QCOMPARE(started.size(), 1);
        // With no devices, starting all succeeds and is signalled, but asking whether all run
        // still gives false.
        QVERIFY(!coordinator.allServicesRunning());
        QCOMPARE(coordinator.totalRunningServiceCount(), 0);
        QTest::ignoreMessage(QtDebugMsg, "Stopping all services across 0 devices");
        coordinator.stopAllServices(true);
        QCOMPARE(stopped.size(), 1);
        // An id that was never registered: the call has nothing to stop and need only return.
        coordinator.stopServicesForDevice("7c1a:407b-01100000", true);
        coordinator.shutdown();
    }

    void coordinatorShutsDownOnce()
    {
        Cameras cameras;
        auto camera = cameras.make("7c1a:407b-01100000");
        auto later = cameras.make("7c1a:407b-02100000");
        QStringList journal;
        ServiceCoordinator coordinator;
        QSignalSpy stopped(&coordinator, &ServiceCoordinator::allServicesStopped);
        coordinator.registerDevice(camera.get());
        coordinator.getServiceManager(camera->id())->registerService(std::make_unique<FakeService>("a", journal));
        coordinator.startAllServices();
        coordinator.shutdown();
        // The second call must do nothing: the journal keeps a single stop, and the signal has
        // come once.
        coordinator.shutdown();
        QCOMPARE(journal, (QStringList{"start a", "stop a waiting"}));
        QCOMPARE(stopped.size(), 1);
        // Still at work afterwards.
        QVERIFY(coordinator.registerDevice(later.get()));
        coordinator.getServiceManager(later->id())->registerService(std::make_unique<FakeService>("b", journal));
        QVERIFY(coordinator.startAllServices());
        // Skips the two entries from before the shutdown. Shutdown had stopped "a" but left its
        // device registered, so it is started again along with the new one.
        QCOMPARE(journal.mid(2), (QStringList{"start a", "start b"}));
        coordinator.unregisterDevice(camera.get());
        coordinator.unregisterDevice(later.get());
    }

    void coordinatorDestroyedWithoutShutdown()
    {
        Cameras cameras;
        auto camera = cameras.make("7c1a:407b-01100000");
        QStringList journal;
        auto coordinator = std::make_unique<ServiceCoordinator>();
        QSignalSpy stopped(coordinator.get(), &ServiceCoordinator::allServicesStopped);
        coordinator->registerDevice(camera.get());
        coordinator->getServiceManager(camera->id())->registerService(std::make_unique<FakeService>("a", journal));
        coordinator->startAllServices();
        QTest::ignoreMessage(QtCriticalMsg, "ServiceCoordinator destroyed without explicit shutdown() call");
        QTest::ignoreMessage(QtCriticalMsg, "This indicates static destruction order issue - devices may be destroyed");
        QTest::ignoreMessage(QtCriticalMsg, "Call ServiceCoordinator::instance().shutdown() in MainApplication destructor");
        coordinator.reset();
        // The destructor itself stops everything and signals it. The spy can see this because the
        // coordinator is destroyed by hand while the spy still lives.
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(journal, (QStringList{"start a", "stop a waiting", "destroyed a"}));
        // Only the process's coordinator going makes it unavailable.
        QVERIFY(ServiceCoordinator::isAvailable());
    }

    void processCoordinator()
    {
        // Asked before the first instance() in this test: the coordinator counts as available
        // without having been fetched here.
        QVERIFY(ServiceCoordinator::isAvailable());
        ServiceCoordinator& coordinator = ServiceCoordinator::instance();
        QCOMPARE(&ServiceCoordinator::instance(), &coordinator);
        QVERIFY(ServiceCoordinator::isAvailable());
        coordinator.shutdown();
    }

    // The devices go before the coordinator, as at exit: a service whose
    // reader thread ended (running by its status, not by its work) and one
    // whose start failed are skipped by the shutdown; the coordinator deletes
    // them after their cameras went, and they must touch nothing of them.
    void devicesGoBeforeTheCoordinator()
    {
        Cameras cameras;
        auto ended = cameras.make("7c1a:407b-01100000");
        auto failed = cameras.make("7c1a:407b-02100000");
        auto coordinator = std::make_unique<ServiceCoordinator>();
        // Real thumbnail services here, not fakes, since the point is what their destructors do
        // once the cameras are gone.
        for (CameraDevice* camera : {ended.get(), failed.get()}) {
            coordinator->registerDevice(camera);
            coordinator->getServiceManager(camera->id())->registerService(std::make_unique<ThumbnailService>(camera));
        }
        IDeviceService* endedService = coordinator->getServiceManager(ended->id())->getService("thumbnail");
        QVERIFY(endedService->start());
        ended->getThumbnailReader()->kill();
        // The thread must really have ended, or the service would still report itself running and
        // the shutdown would stop it.
        QVERIFY(ended->getThumbnailReader()->wait(norvatest::kEventWaitMs));
        QVERIFY(!endedService->isRunning());

        IDeviceService* failedService = coordinator->getServiceManager(failed->id())->getService("thumbnail");
        QVERIFY(failedService->start());
        // Stopped while its camera still exists, so that the start after the camera's deletion is
        // a fresh attempt, which fails and leaves the status at Error.
        failedService->stop(true);
        failed.reset();
        QVERIFY(!failedService->start());
        QCOMPARE(failedService->status(), IDeviceService::Error);

        coordinator->shutdown();
        // Still Running shows that the shutdown did not stop this service; a stop would have set
        // Stopped.
        QCOMPARE(endedService->status(), IDeviceService::Running);
        ended.reset();
        // Deletes both services with their cameras gone, and the two raw service pointers dangle
        // from here. No check follows: the test passes if the destructors get through without
        // touching the cameras.
        coordinator.reset();
    }
};

NORVA_TEST_GUILESS_MAIN(TestDeviceServices)
#include "tst_deviceservices.moc"
