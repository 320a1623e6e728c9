// The faces a fencing camera sees, against the emulated camera: the count and
// position queries on the wire, and face polling, whose iterations run on the
// camera's HID pool and whose results come back to the fencing's thread.
#include "fencerig.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <future>
#include <thread>

using namespace fencerig;

namespace {

// Face `i`: index i, inside or not, its box at x = 100 i, its overhead at (i, -i).
QByteArray faceRecord(int i, bool inside = true)
{
    QByteArray record(18, '\0');
    record[0] = char(i);
    record[1] = inside ? 1 : 0;
    qToLittleEndian<quint16>(quint16(100 * i), record.data() + 2);
    qToLittleEndian<float>(float(i), record.data() + 10);
    qToLittleEndian<float>(float(-i), record.data() + 14);
    return record;
}

QList<QByteArray> faceRecords(int count)
{
    QList<QByteArray> records;
    for (int i = 0; i < count; ++i)
        records.append(faceRecord(i));
    return records;
}

QList<int> indexesOf(const QVariantList& faces)
{
    QList<int> indexes;
    for (const QVariant& face : faces)
        indexes.append(face.toMap().value(QStringLiteral("index")).toInt());
    return indexes;
}

// The start indexes of the position requests, in order.
QList<int> positionStarts(const QList<Request>& requests)
{
    QList<int> starts;
    for (const Request& request : requests) {
        if (request.code == 0x6E)
            starts.append(quint8(request.payload.at(0)));
    }
    return starts;
}

int countOf(const QList<Request>& requests, int code)
{
    return int(std::count_if(requests.cbegin(), requests.cend(), [code](const Request& r) { return r.code == code; }));
}

// Holds the camera's HID pool until opened: jobs queued after it wait.
class PoolBarrier
{
public:
    explicit PoolBarrier(CameraDevice& camera)
    {
        std::shared_future<void> released = m_release.get_future().share();
        camera.queueCommandJob([released] {
            released.wait();
            return CompositeDevice::Publication();
        });
    }
    ~PoolBarrier() { open(); }
    void open()
    {
        if (!m_open) {
            m_open = true;
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_release;
    bool m_open = false;
};

} // namespace

class TestFacePolling : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_rig = std::make_unique<FencingRig>();
        m_rig->commands().modify([](State& s) { s.fenceSwitch = 1; });
    }
    void cleanup() { m_rig.reset(); }

    // ---- The queries ---------------------------------------------------------------------

    void faceCount_data()
    {
        QTest::addColumn<int>("faces");
        QTest::addColumn<int>("reported"); // -1: the faces held
        QTest::addColumn<bool>("repeatsAcknowledgement");
        QTest::addColumn<int>("replyLength"); // 0: whole
        QTest::addColumn<int>("count");
        QTest::newRow("byte 0") << 6 << -1 << false << 0 << 6;
        QTest::newRow("after the acknowledgement") << 4 << -1 << true << 0 << 4;
        QTest::newRow("the acknowledgement alone") << 4 << -1 << true << 12 << 170;
        QTest::newRow("unsigned") << 0 << 0xFF << false << 0 << 255;
        QTest::newRow("no answer") << 4 << -1 << false << -1 << 0;
    }

    void faceCount()
    {
        QFETCH(int, faces);
        QFETCH(int, reported);
        QFETCH(bool, repeatsAcknowledgement);
        QFETCH(int, replyLength);
        QFETCH(int, count);
        m_rig->commands().modify([&](State& s) {
            s.faces = faceRecords(faces);
            if (reported >= 0)
                s.reportedFaceCount = quint8(reported);
            s.faceCountRepeatsAcknowledgement = repeatsAcknowledgement;
        });
        if (replyLength > 0)
            m_rig->commands().setFault(0x20, 0x6C, {Fault::Short, replyLength});
        else if (replyLength < 0)
            m_rig->silence(0x20, 0x6C);
        QCOMPARE(m_rig->fencing().getFaceCount(), count);
        QCOMPARE(m_rig->takeWritten(), reports({"aabbcc206c0000"}));
    }

    void facePositions_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("replyLength"); // 0: whole
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QList<int>>("indexes");
        QTest::newRow("56 bytes from 3 of 5") << 5 << 3 << 5 << 0 << QStringList{"aabbcc206e010003"} << QList<int>{3, 4};
        QTest::newRow("17 bytes") << 3 << 0 << -1 << 7 + 17 << QStringList{"aabbcc206e010000"} << QList<int>{};
        QTest::newRow("35 bytes") << 3 << 0 << -1 << 7 + 35 << QStringList{"aabbcc206e010000"} << QList<int>{0};
        QTest::newRow("start 256") << 3 << 256 << -1 << 0 << QStringList{"aabbcc206e010000"} << QList<int>{0, 1, 2};
        QTest::newRow("start 254") << 257 << 254 << -1 << 0 << QStringList{"aabbcc206e0100fe"}
                                   << QList<int>{254, 255, 0};
        QTest::newRow("start 3 of 3") << 5 << 3 << 3 << 0 << QStringList{"aabbcc206e010003"} << QList<int>{};
        QTest::newRow("start -1") << 5 << -1 << -1 << 0 << QStringList{} << QList<int>{};
    }

    void facePositions()
    {
        QFETCH(int, held);
        QFETCH(int, start);
        QFETCH(int, total);
        QFETCH(int, replyLength);
        QFETCH(QStringList, written);
        QFETCH(QList<int>, indexes);
        m_rig->commands().modify([&](State& s) { s.faces = faceRecords(held); });
        if (replyLength > 0)
            m_rig->commands().setFault(0x20, 0x6E, {Fault::Short, replyLength});
        const QVariantList faces = m_rig->fencing().getFacePositions(start, total);
        QCOMPARE(indexesOf(faces), indexes);
        QCOMPARE(m_rig->takeWritten(), reports(written));
        if (!faces.isEmpty()) {
            // The first record answered is the camera's face at the start asked for.
            const QVariantMap first = faces.first().toMap();
            const int camerasFace = start % 256;
            QCOMPARE(first.value("bbox").toMap().value("x").toDouble(), 100 * camerasFace / 3840.0);
            QCOMPARE(first.value("overhead").toMap().value("y").toFloat(), float(-camerasFace));
        }
    }

    // ---- Polling ----------------------------------------------------------------------------

    void pollingAsksInBatchesOfThree_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("starts");
        QTest::newRow("3") << 3 << QList<int>{0};
        QTest::newRow("4") << 4 << QList<int>{0, 3};
        QTest::newRow("7") << 7 << QList<int>{0, 3, 6};
    }

    void pollingAsksInBatchesOfThree()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, starts);
        const std::unique_ptr<QSignalSpy> updated = pollingWith(count);
        QVERIFY(updated);
        CameraFencing& fencing = m_rig->fencing();
        const QList<Request> requests = m_rig->takeRequests();
        QCOMPARE(codes(requests).mid(0, 2), (QList<int>{0x5E, 0x6C}));
        QCOMPARE(positionStarts(requests), starts);
        QList<int> all;
        for (int i = 0; i < count; ++i)
            all.append(i);
        QCOMPARE(indexesOf(updated->first().first().toList()), all);
        QCOMPARE(indexesOf(fencing.currentDetectedFaces()), all);

        // Stopping clears the list and announces it once.
        fencing.stopFacePolling();
        fencing.stopFacePolling();
        QCOMPARE(updated->size(), 2);
        QVERIFY(updated->last().first().toList().isEmpty());
        QVERIFY(fencing.currentDetectedFaces().isEmpty());
    }

    void startingRefusesAFenceThatIsOff()
    {
        m_rig->commands().modify([](State& s) {
            s.fenceSwitch = 0;
            s.faces = faceRecords(2);
        });
        CameraFencing& fencing = m_rig->fencing();
        QSignalSpy updated(&fencing, &CameraFencing::facesUpdated);
        fencing.startFacePolling();
        QVERIFY(drainJobs(*m_rig->camera));
        QCOMPARE(codes(m_rig->takeRequests()), QList<int>{0x5E});
        QCOMPARE(updated.size(), 0);

        // The overlay switch starts polling once the fence is on, and stops it.
        QSignalSpy overlay(&fencing, &CameraFencing::overlayEnabledChanged);
        fencing.setOverlayEnabled(true);
        m_rig->commands().modify([](State& s) { s.fenceSwitch = 1; });
        fencing.setOverlayEnabled(true);
        QCOMPARE(overlay.size(), 1);
        fencing.setOverlayEnabled(false);
        fencing.setOverlayEnabled(true);
        QTRY_COMPARE(updated.size(), 1);
        QCOMPARE(overlay.size(), 3);
        fencing.setOverlayEnabled(false);
        QCOMPARE(updated.size(), 2);
    }

    // Equal lists are announced once; any change of a face or of their order again.
    void onlyAChangedListIsAnnounced()
    {
        const std::unique_ptr<QSignalSpy> spy = pollingWith(2);
        QVERIFY(spy);
        QSignalSpy& updated = *spy;
        CameraFencing& fencing = m_rig->fencing();
        const auto poll = [&] {
            fencing.pollFaceData();
            return drainJobs(*m_rig->camera);
        };
        QVERIFY(poll());
        QCOMPARE(updated.size(), 1);

        m_rig->commands().modify([](State& s) { s.faces[1][17] = 0x01; }); // an overhead coordinate
        QVERIFY(poll());
        QCOMPARE(updated.size(), 2);
        m_rig->commands().modify([](State& s) { s.faces[1][1] = 0x00; }); // outside the fence
        QVERIFY(poll());
        QCOMPARE(updated.size(), 3);
        QCOMPARE(updated.last().first().toList().at(1).toMap().value("insideFence").toBool(), false);
        m_rig->commands().modify([](State& s) { s.faces.swapItemsAt(0, 1); });
        QVERIFY(poll());
        QCOMPARE(updated.size(), 4);
        QVERIFY(poll());
        QCOMPARE(updated.size(), 4);
    }

    // A batch without an answer is missing from the list, even when the
    // list before held its faces.
    void aSilentSecondBatch()
    {
        const std::unique_ptr<QSignalSpy> spy = pollingWith(4);
        QVERIFY(spy);
        QSignalSpy& updated = *spy;
        CameraFencing& fencing = m_rig->fencing();
        QCOMPARE(indexesOf(fencing.currentDetectedFaces()), (QList<int>{0, 1, 2, 3}));

        m_rig->commands().modify([](State& s) {
            s.faces.removeLast();
            s.reportedFaceCount = 4;
        });
        m_rig->takeRequests();
        fencing.pollFaceData();
        QTRY_COMPARE(updated.size(), 2);
        QCOMPARE(indexesOf(fencing.currentDetectedFaces()), (QList<int>{0, 1, 2}));
        QCOMPARE(positionStarts(m_rig->takeRequests()), (QList<int>{0, 3}));
    }

    // An iteration that was on its way when polling stopped announces nothing.
    void aStopDropsTheIterationOnItsWay()
    {
        m_rig->commands().modify([](State& s) { s.faces = faceRecords(2); });
        CameraFencing& fencing = m_rig->fencing();
        QSignalSpy updated(&fencing, &CameraFencing::facesUpdated);
        PoolBarrier barrier(*m_rig->camera);
        fencing.startFacePolling();
        fencing.stopFacePolling();
        barrier.open();
        QVERIFY(drainJobs(*m_rig->camera));
        QCOMPARE(updated.size(), 0);
        QVERIFY(fencing.currentDetectedFaces().isEmpty());
    }

    // After a restart only the new iteration's faces are announced; the
    // restart's first iteration runs once the old one is back.
    void aRestartDropsTheOldIteration()
    {
        m_rig->commands().modify([](State& s) { s.faces = faceRecords(2); });
        CameraFencing& fencing = m_rig->fencing();
        QSignalSpy updated(&fencing, &CameraFencing::facesUpdated);
        PoolBarrier barrier(*m_rig->camera);
        fencing.startFacePolling();
        fencing.stopFacePolling();
        fencing.startFacePolling();
        m_rig->camera->queueCommandJob([this] {
            m_rig->commands().modify([](State& s) { s.faces = {faceRecord(7)}; });
            return CompositeDevice::Publication();
        });
        barrier.open();
        QTRY_COMPARE(updated.size(), 1);
        QVERIFY(drainJobs(*m_rig->camera));
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.first().first().toList().first().toMap().value("bbox").toMap().value("x").toDouble(),
                 700 / 3840.0);
    }

    // The camera goes while an iteration waits for its answers: the
    // iteration ends at its next batch and announces nothing.
    void theCameraDestroyedMidIteration()
    {
        m_rig->commands().modify([](State& s) { s.reportedFaceCount = 255; }); // no face answers
        CameraFencing& fencing = m_rig->fencing();
        QSignalSpy updated(&fencing, &CameraFencing::facesUpdated);
        fencing.startFacePolling();
        QTRY_VERIFY(positionStarts(m_rig->commands().requests()).size() >= 1);
        m_rig->camera.reset();
        QCOMPARE(updated.size(), 0);
        QVERIFY(positionStarts(m_rig->commands().requests()).size() < 86);
    }

    void theExchangesRunOffTheFencingsThread()
    {
        m_rig->commands().modify([](State& s) { s.faces = faceRecords(4); });
        CameraFencing& fencing = m_rig->fencing();
        QSignalSpy updated(&fencing, &CameraFencing::facesUpdated);
        QThread* announcedOn = nullptr;
        connect(&fencing, &CameraFencing::facesUpdated, this,
                [&announcedOn] { announcedOn = QThread::currentThread(); }, Qt::DirectConnection);

        std::thread([&fencing] { fencing.startFacePolling(); }).join();
        QTRY_COMPARE(updated.size(), 1);
        QCOMPARE(announcedOn, QThread::currentThread());
        const QList<Request> requests = m_rig->takeRequests();
        QCOMPARE(codes(requests), (QList<int>{0x5E, 0x6C, 0x6E, 0x6E}));
        const Qt::HANDLE main = QThread::currentThreadId();
        QCOMPARE(requests[0].thread, main); // the start, posted to the fencing's thread
        for (int i = 1; i < requests.size(); ++i)
            QVERIFY(requests[i].thread != main);

        std::thread([&fencing] { fencing.stopFacePolling(); }).join();
        QTRY_COMPARE(updated.size(), 2);
        QCOMPARE(announcedOn, QThread::currentThread());
    }

    // While the camera is slow, the timer's ticks do not pile iterations up
    // on the camera's pool: after a stop, at most the one on its way asks.
    void oneIterationAtATime()
    {
        rig::Options options = rig::withoutRestarts();
        options.timing.fencing.pollIntervalMs = 5;
        m_rig.reset();
        m_rig = std::make_unique<FencingRig>(options);
        m_rig->commands().modify([](State& s) {
            s.fenceSwitch = 1;
            s.faces = faceRecords(4);
        });
        m_rig->silence(0x20, 0x6E);
        CameraFencing& fencing = m_rig->fencing();
        fencing.startFacePolling();
        QTRY_VERIFY(positionStarts(m_rig->commands().requests()).count(3) >= 3);
        fencing.stopFacePolling();
        QVERIFY(drainJobs(*m_rig->camera));
        const QList<Request> requests = m_rig->takeRequests();
        QVERIFY2(countOf(requests, 0x6C) <= positionStarts(requests).count(3) + 1,
                 qPrintable(QStringLiteral("%1 count queries for %2 iterations")
                                .arg(countOf(requests, 0x6C))
                                .arg(positionStarts(requests).count(3))));
    }

    // A fence switched on by the GUI thread while the camera's pool waits for
    // an answer: the switch's writes wait for that exchange, so that their
    // acknowledgements do not use up its reads.
    void exchangesOnTheCommandInterfaceDoNotInterleave()
    {
        CameraDevice& camera = *m_rig->camera;
        m_rig->commands().modify([](State& s) {
            s.fenceSwitch = 0;
            s.peopleCount = 7;
        });
        m_rig->commands().setFault(0x31, 0x08, {Fault::Late, 50});
        QSignalSpy people(&camera, &CameraDevice::peopleCountChanged);
        QSignalSpy errors(&m_rig->fencing(), &CameraFencing::communicationError);
        camera.get_peopleCount();
        while (!codes(m_rig->commands().requests()).contains(0x08))
            std::this_thread::yield();
        m_rig->fencing().setEnabled(true);
        QTRY_COMPARE(people.size(), 1);
        QCOMPARE(people.first().first().toInt(), 7);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(m_rig->commands().state().fenceSwitch, quint8(1));
    }

    // The fence commands go out without waiting for their acknowledgements,
    // which the camera sends all the same. When they arrive during another
    // exchange of the camera, they cost that exchange nothing.
    void acknowledgementsOfFenceCommandsDuringAnExchange()
    {
        // The query's wait begins before the test lets the answers go: it must not run out first.
        rig::Options options = rig::withoutRestarts();
        options.timing.ackTimeoutMs = norvatest::kEventWaitMs;
        m_rig.reset(); // the emulated machine has room for one camera at a time
        m_rig = std::make_unique<FencingRig>(options);
        CameraDevice& camera = *m_rig->camera;
        // The camera's identity, which the fencing's firmware gate reads, is in before the answers are held.
        QVERIFY(drainJobs(camera));
        m_rig->commands().modify([](State& s) {
            s.fenceSwitch = 0;
            s.maxZoom = 6;
        });
        QSignalSpy maxZoom(&camera, &CameraDevice::ePtzMaxZoomChanged);
        m_rig->emulated->commandInterface()->setHeld(true);
        m_rig->fencing().setEnabled(true);
        const qsizetype fenceCommands = m_rig->commands().requests().size();
        QVERIFY(fenceCommands >= 3);
        camera.get_ePtzMaxZoom();
        // The query follows the fence's commands; their answers come first.
        QTRY_VERIFY(m_rig->commands().requests().size() > fenceCommands);
        m_rig->emulated->commandInterface()->setHeld(false);
        QTRY_COMPARE(maxZoom.size(), 1);
        QCOMPARE(maxZoom.first().first().toInt(), 6);
    }

    // The people count reads the fence switch on the camera's pool while
    // the GUI thread switches the fence: it changes nothing of the fencing.
    void aPeopleCountDuringSetEnabled()
    {
        CameraDevice& camera = *m_rig->camera;
        CameraFencing& fencing = m_rig->fencing();
        m_rig->commands().modify([](State& s) {
            s.fenceSwitch = 0;
            s.peopleCount = 7;
            s.inFenceFaceCount = 2;
        });
        QSignalSpy people(&camera, &CameraDevice::peopleCountChanged);
        QSignalSpy enabled(&fencing, &CameraFencing::enabledChanged);
        QSignalSpy errors(&fencing, &CameraFencing::communicationError);
        for (int round = 0; round < 4; ++round) {
            camera.get_peopleCount();
            fencing.setEnabled(round % 2 == 0);
            QTRY_COMPARE(people.size(), round + 1);
            const int count = people.last().first().toInt();
            QVERIFY2(QList<int>({2, 7}).contains(count), qPrintable(QStringLiteral("people count %1").arg(count)));
        }
        QCOMPARE(enabled.size(), 4);
        QCOMPARE(errors.size(), 0);

        // A camera whose switch reads off: its people count does not switch
        // the fencing off behind the user's back.
        m_rig->commands().setStatus(0x20, 0x5E, 0);
        fencing.setEnabled(true);
        camera.get_peopleCount();
        QTRY_COMPARE(people.size(), 5);
        QCOMPARE(people.last().first().toInt(), 7);
        QCOMPARE(enabled.size(), 5);
        QVERIFY(enabled.last().first().toBool());
        m_rig->silence(0x20, 0x5E);
        QVERIFY(fencing.isEnabled());
    }

private:
    // Polling of a camera that sees `faces` faces, started, with its first
    // list announced; null when no list came.
    std::unique_ptr<QSignalSpy> pollingWith(int faces)
    {
        m_rig->commands().modify([faces](State& s) { s.faces = faceRecords(faces); });
        auto updated = std::make_unique<QSignalSpy>(&m_rig->fencing(), &CameraFencing::facesUpdated);
        m_rig->fencing().startFacePolling();
        if (!norvatest::waitFor([&updated] { return updated->size() == 1; }))
            return nullptr;
        return updated;
    }

    std::unique_ptr<FencingRig> m_rig;
};

NORVA_TEST_GUILESS_MAIN(TestFacePolling)
#include "tst_facepolling.moc"
