// Preset thumbnails end to end: the download request, the reader thread that
// receives the stream, decodes it and keeps it in the on-disk cache, the
// cache operations, and the folder names made from hostile serial numbers.
#include "camerarig.h"
#include "logtap.h"
#include "plantedfiles.h"
#include "testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>

using Fault = emu::CameraCommands::Fault;

namespace {

// Warnings of the reader, which are the only trace of a download it drops: every message while the tests run.
std::optional<norvatest::LogCapture> g_messages;

bool logged(const QString& text)
{
    return g_messages->count(text) > 0;
}

// A picture whose JPEG file is many stream reports long: no two neighbouring
// pixels alike.
QByteArray noisyJpeg()
{
    QImage image(96, 96, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            image.setPixel(x, y, seed >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr QFileDevice::Permissions kGroupAndOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                     | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                     | QFileDevice::WriteOther | QFileDevice::ExeOther;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestThumbnails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { g_messages.emplace(); }
    void cleanupTestCase() { g_messages.reset(); }

    void init()
    {
        g_messages->clear();
        m_rig = std::make_unique<rig::CameraRig>();
    }
    void cleanup() { m_rig.reset(); }

    void aThumbnailTravelsIntoTheCacheAndItsSlot()
    {
        const QByteArray picture = rig::jpeg(Qt::red, 48);
        QVERIFY(picture.size() > 10 * 62); // several stream reports
        m_rig->commands().setThumbnail(1, picture);
        CameraDevice& camera = *m_rig->camera;
        QList<QThread*> threads;
        connect(&camera, &CameraDevice::snapshotReady, this, [&](int) { threads.append(QThread::currentThread()); });
        QSignalSpy ready(&camera, &CameraDevice::snapshotReady);

        QVERIFY(camera.set_thumbnailDownload_(1));
        QCOMPARE(m_rig->takeWritten(),
                 QList<QByteArray>{rig::report("aabbcc26022100"
                                               "2f6d6e742f6170702f7468756d622f7468756d625f7072657365745f312e6a7067")});
        QTRY_COMPARE(ready.count(), 1);
        QCOMPARE(ready.first().first().toInt(), 1);
        QCOMPARE(threads, QList<QThread*>{QThread::currentThread()});
        QCOMPARE(readFile(m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_1.jpg"))), picture);
        // The user's own: the camera's folder 0700, its picture 0600.
        QCOMPARE(QFileInfo(m_rig->cacheDir.filePath(QStringLiteral("CAM0001"))).permissions() & kGroupAndOthers,
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_1.jpg"))).permissions()
                     & (kGroupAndOthers | QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
        const QImage image = camera.getThumbnail(1);
        QCOMPARE(image.size(), QSize(48, 48));
        QVERIFY(qRed(image.pixel(24, 24)) > 200);
        QVERIFY(camera.getThumbnail(0).isNull());
        QCOMPARE(m_rig->reader()->readState(), ThumbnailReader::Idle);
    }

    void theTwinPublishesTheRequestedPreset()
    {
        m_rig->commands().setThumbnail(2, rig::jpeg());
        CameraDevice& camera = *m_rig->camera;
        QSignalSpy ready(&camera, &CameraDevice::snapshotReady);
        camera.set_thumbnailDownload(2);
        QTRY_COMPARE(camera.property("thumbnailDownload").toInt(), 2);
        QTRY_COMPARE(ready.count(), 1);
    }

    void aStreamThatStartsWithTheAnswerIsNotMissed()
    {
        // The camera streams at once, while the reader cannot get to the
        // device yet: the reports must already be queued for it.
        const QByteArray picture = rig::jpeg(Qt::blue, 32);
        m_rig->commands().setThumbnail(0, picture);
        m_rig->commands().setStreamDelay(0);
        const std::shared_ptr<emu::HidInterface> thumbnails = m_rig->emulated->thumbnailInterface();
        CameraDevice& camera = *m_rig->camera;
        QSignalSpy ready(&camera, &CameraDevice::snapshotReady);
        {
            DeviceAccessGuard busy(&camera);
            QVERIFY(camera.set_thumbnailDownload_(0));
            // The whole file has left the camera, and none of it could be taken yet.
            QTRY_COMPARE(thumbnails->pendingCount(), 0);
            QCoreApplication::processEvents();
            QCOMPARE(ready.count(), 0);
        }
        QTRY_COMPARE(ready.count(), 1);
        QCOMPARE(readFile(m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_0.jpg"))), picture);
    }

    // The camera streams a file of many more reports than the kernel keeps
    // for an open handle, at the pace of its interrupt endpoint, while the
    // reader is held up by another holder of the device. The interface's
    // reader keeps them all for it. The stream waits for room in the node's
    // queue rather than losing reports: whether the reader thread is
    // scheduled within 64 intervals is the machine's business; a reader that
    // does not drain the node while held up stops the stream here.
    void aLongStreamReachesAHeldUpReaderWhole()
    {
        const QByteArray picture = noisyJpeg();
        QVERIFY(picture.size() > 150 * 62);
        m_rig->commands().setThumbnail(0, picture);
        m_rig->commands().setStreamDelay(0);
        const std::shared_ptr<emu::HidInterface> thumbnails = m_rig->emulated->thumbnailInterface();
        thumbnails->setReportInterval(std::chrono::milliseconds(1));
        thumbnails->setWaitsForRoom(true);
        CameraDevice& camera = *m_rig->camera;
        QSignalSpy ready(&camera, &CameraDevice::snapshotReady);
        {
            DeviceAccessGuard busy(&camera);
            QVERIFY(camera.set_thumbnailDownload_(0));
            QTRY_COMPARE(thumbnails->pendingCount(), 0);
        }
        QTRY_COMPARE(ready.count(), 1);
        QCOMPARE(readFile(m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_0.jpg"))), picture);
    }

    // The size of an armed download can be given again until the stream has
    // brought it: the transfer goes by the size it has at each report.
    void theExpectedSizeOfAnArmedDownload_data()
    {
        QTest::addColumn<int>("announcedShortBy"); // bytes the camera announces fewer than the file has
        QTest::addColumn<QString>("given");        // the size given once the download is armed
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("cached");
        QTest::newRow("as announced") << 0 << "" << false << true;
        QTest::newRow("announced short") << 100 << "" << false << false;
        QTest::newRow("announced short, the file's size given") << 100 << "file" << true << true;
        QTest::newRow("a shorter size given") << 0 << "short" << true << false;
        QTest::newRow("size 0 refused") << 0 << "0" << false << true;
        QTest::newRow("more than a thumbnail can be, refused") << 0 << "too large" << false << true;
    }

    void theExpectedSizeOfAnArmedDownload()
    {
        QFETCH(int, announcedShortBy);
        QFETCH(QString, given);
        QFETCH(bool, accepted);
        QFETCH(bool, cached);
        const QByteArray picture = rig::jpeg(Qt::green, 48);
        QVERIFY(picture.size() > 3 * 62);
        m_rig->commands().setThumbnail(0, picture);
        if (announcedShortBy > 0)
            m_rig->commands().setAnnouncedSize(quint32(picture.size() - announcedShortBy));
        CameraDevice& camera = *m_rig->camera;
        ThumbnailReader* reader = m_rig->reader();
        QSignalSpy ready(&camera, &CameraDevice::snapshotReady);
        QVERIFY(!reader->setExpectedBytes(uint(picture.size()))); // nothing armed yet
        {
            // The reader waits for the camera while the size is given.
            DeviceAccessGuard busy(&camera);
            QVERIFY(camera.set_thumbnailDownload_(0));
            const QMap<QString, uint> sizes{{QStringLiteral("file"), uint(picture.size())},
                                            {QStringLiteral("short"), uint(picture.size() - 100)},
                                            {QStringLiteral("0"), 0u},
                                            {QStringLiteral("too large"), uint(ThumbnailReader::kMaxThumbnailBytes) + 1}};
            if (!given.isEmpty())
                QCOMPARE(reader->setExpectedBytes(sizes.value(given)), accepted);
        }
        const QString path = m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_0.jpg"));
        if (cached) {
            QTRY_COMPARE(ready.count(), 1);
            QCOMPARE(readFile(path), picture);
        } else {
            QTRY_VERIFY(logged(QStringLiteral("Corrupted JPEG data detected")));
            QCOMPARE(ready.count(), 0);
            QVERIFY(!QFile::exists(path));
        }
        QTRY_COMPARE(reader->readState(), ThumbnailReader::Idle);
    }

    void refusedRequestsLeaveTheReaderIdle_data()
    {
        QTest::addColumn<int>("status");       // -1: as the camera has it
        QTest::addColumn<int>("announced");    // -1: the file's size
        QTest::addColumn<int>("faultKind");
        QTest::addColumn<int>("faultValue");
        QTest::newRow("previous transaction not completed") << 2 << -1 << int(Fault::None) << 0;
        QTest::newRow("status not supported") << 7 << -1 << int(Fault::None) << 0;
        QTest::newRow("no answer") << -1 << -1 << int(Fault::Silent) << 0;
        QTest::newRow("answer without the whole size") << -1 << -1 << int(Fault::Short) << 11;
        QTest::newRow("size 0") << -1 << 0 << int(Fault::None) << 0;
        QTest::newRow("size with the top bit set") << -1 << int(0x80000000u) << int(Fault::None) << 0;
        QTest::newRow("more than a thumbnail can be") << -1 << ThumbnailReader::kMaxThumbnailBytes + 1
                                                      << int(Fault::None) << 0;
        // About 17 s of stream at full speed, too close to the 20 s a transfer may take.
        QTest::newRow("a mebibyte") << -1 << 1024 * 1024 << int(Fault::None) << 0;
    }

    void refusedRequestsLeaveTheReaderIdle()
    {
        QFETCH(int, status);
        QFETCH(int, announced);
        QFETCH(int, faultKind);
        QFETCH(int, faultValue);
        emu::CameraCommands& commands = m_rig->commands();
        commands.setThumbnail(0, rig::jpeg());
        if (status >= 0)
            commands.setStatus(0x26, 0x02, quint8(status));
        if (announced != -1)
            commands.setAnnouncedSize(quint32(announced));
        commands.setFault(0x26, 0x02, {Fault::Kind(faultKind), faultValue});

        QVERIFY(!m_rig->camera->set_thumbnailDownload_(0));
        QCOMPARE(m_rig->reader()->readState(), ThumbnailReader::Idle);
        QVERIFY(!QFile::exists(m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_0.jpg"))));
    }

    void aPresetTheCameraLacksIsDroppedFromTheCache()
    {
        const QString path = m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_1.jpg"));
        writeFile(path, rig::jpeg());
        CameraDevice& camera = *m_rig->camera;
        QSignalSpy ready(&camera, &CameraDevice::snapshotReady);
        QVERIFY(camera.loadThumbnailFromCache(1));
        QVERIFY(!camera.getThumbnail(1).isNull());

        QVERIFY(!camera.set_thumbnailDownload_(1));
        QVERIFY(!QFile::exists(path));
        QVERIFY(camera.getThumbnail(1).isNull());
        QTRY_COMPARE(ready.count(), 2);
        QCOMPARE(ready.last().first().toInt(), 1);
    }

    // Each row's end comes far before the other's: fifty reads of 25 ms against a day, and a deadline of two
    // seconds against fifty reads of 200 ms (ten seconds at the least). The deadline leaves the next download,
    // a few reports, time to spare.
    void aSilentStreamEndsTheDownload_data()
    {
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<int>("readTimeoutMs");
        QTest::addColumn<QString>("warning");
        QTest::newRow("fifty reads in a row") << 24 * 3600 * 1000 << rig::kReadTimeoutMs
                                             << QStringLiteral("Too many consecutive read timeouts");
        QTest::newRow("the transfer's deadline") << 2000 << 200 << QStringLiteral("Thumbnail download took longer than");
    }

    void aSilentStreamEndsTheDownload()
    {
        QFETCH(int, deadlineMs);
        QFETCH(int, readTimeoutMs);
        QFETCH(QString, warning);
        m_rig.reset();
        rig::Options options;
        options.timing.reader.transferDeadlineMs = deadlineMs;
        options.timing.reader.readTimeoutMs = readTimeoutMs;
        m_rig = std::make_unique<rig::CameraRig>(options);
        m_rig->commands().setThumbnail(0, rig::jpeg(Qt::blue, 48));
        m_rig->commands().setStreamReportLimit(1);
        QSignalSpy ready(m_rig->camera.get(), &CameraDevice::snapshotReady);

        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QTRY_VERIFY(logged(warning));
        QTRY_COMPARE(m_rig->reader()->readState(), ThumbnailReader::Idle); // set just after the warning
        QCOMPARE(ready.count(), 0);

        // The reader takes the next request.
        m_rig->commands().setStreamReportLimit(-1);
        m_rig->commands().setStreamDelay(10);
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QTRY_COMPARE(ready.count(), 1);
    }

    void brokenPicturesAreNeverCached_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("warning");
        QTest::newRow("nine bytes") << rig::hex("ffd8000000000000d9") << QStringLiteral("Image data too small");
        QByteArray badEnd = rig::jpeg();
        badEnd[badEnd.size() - 1] = '\0';
        QTest::newRow("no end marker") << badEnd << QStringLiteral("Corrupted JPEG data detected");
        QTest::newRow("markers around garbage") << rig::hex("ffd8") + QByteArray(100, 'x') + rig::hex("ffd9")
                                                << QStringLiteral("Failed to load JPEG image data for preset");
    }

    void brokenPicturesAreNeverCached()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, warning);
        const QByteArray good = rig::jpeg(Qt::green);
        const QString path = m_rig->cacheDir.filePath(QStringLiteral("CAM0001/thumbpreset_0.jpg"));
        writeFile(path, good);
        QVERIFY(m_rig->camera->loadThumbnailFromCache(0));
        QSignalSpy ready(m_rig->camera.get(), &CameraDevice::snapshotReady);
        QTRY_COMPARE(ready.count(), 1);

        m_rig->commands().setThumbnail(0, bytes);
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QTRY_VERIFY(logged(warning));
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 1);
        QCOMPARE(readFile(path), good);
        QVERIFY(!m_rig->camera->getThumbnail(0).isNull());
    }

    void stopDuringATransferDropsIt()
    {
        m_rig->commands().setThumbnail(0, rig::jpeg(Qt::blue, 48));
        // The stream breaks off at once: the transfer waits for bytes that never come.
        m_rig->commands().setStreamReportLimit(2);
        m_rig->commands().setStreamDelay(0);
        ThumbnailReader* reader = m_rig->reader();
        QSignalSpy ready(m_rig->camera.get(), &CameraDevice::snapshotReady);
        {
            // A second reader of the interface: once it has the two reports, so has the transfer. A report still on
            // its way when a transfer stops goes to whoever reads the interface next, as on the kernel's node; the
            // next transfer here must not start before they have come.
            usb::hid::HIDDevice witness(m_rig->camera->getHidInterface(usb::hid::Auxiliary));
            QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
            QTRY_COMPARE(thumbnailHandles(), 2);
            for (int report = 0; report < 2; ++report) {
                QByteArray packet;
                QVERIFY(witness.handle && witness.handle->read(packet, norvatest::kEventWaitMs) > 0);
            }
            reader->stopRead();
            QCOMPARE(reader->readState(), ThumbnailReader::Idle);
        }
        QTRY_COMPARE(thumbnailHandles(), 0);
        QCOMPARE(ready.count(), 0);

        m_rig->commands().setStreamReportLimit(-1);
        m_rig->commands().setStreamDelay(10);
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QTRY_COMPARE(ready.count(), 1);
    }

    void aKilledReaderStartsAfresh()
    {
        ThumbnailReader* reader = m_rig->reader();
        reader->kill();
        QVERIFY(reader->wait(norvatest::kEventWaitMs));
        QVERIFY(!reader->startRead(0, 100));

        reader->initialize();
        QVERIFY(reader->isRunning());
        QCOMPARE(reader->readState(), ThumbnailReader::Idle);
        m_rig->commands().setThumbnail(0, rig::jpeg());
        QSignalSpy ready(m_rig->camera.get(), &CameraDevice::snapshotReady);
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QTRY_COMPARE(ready.count(), 1);
    }

    // A stopped reader takes no download: the camera is not asked for the file.
    void aStoppedReaderIsNotAskedFor()
    {
        ThumbnailReader* reader = m_rig->reader();
        reader->kill();
        QVERIFY(reader->wait(norvatest::kEventWaitMs));
        m_rig->commands().setThumbnail(0, rig::jpeg());
        QVERIFY(!m_rig->camera->set_thumbnailDownload_(0));
        QVERIFY(m_rig->takeWritten().isEmpty());
    }

    // A listener that holds the reader's thread in its announcement keeps a
    // killed reader from starting again no longer than the stop wait; the
    // reader starts once its old thread has ended.
    void aKilledReaderRestartsOnceItsThreadHasEnded()
    {
        useStopWait(20);
        ThumbnailReader* reader = m_rig->reader();
        HeldListener listener(reader);
        m_rig->commands().setThumbnail(0, rig::jpeg());
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QVERIFY(listener.waitUntilHolding());

        reader->kill();
        QVERIFY(!reader->initialize());
        const bool heldMeanwhile = !listener.done;
        QVERIFY(reader->isStopped());
        listener.release();
        QVERIFY(heldMeanwhile);
        QVERIFY(reader->wait(norvatest::kEventWaitMs));
        QVERIFY(reader->initialize());
        QVERIFY(!reader->isStopped());
    }

    // The camera's destruction waits for such a thread no longer than the stop
    // wait either: the thread is left to end on its own, and its reader goes then.
    void aReaderThatDoesNotStopIsLeftBehind()
    {
        useStopWait(20);
        QPointer<ThumbnailReader> reader = m_rig->reader();
        HeldListener listener(reader);
        m_rig->commands().setThumbnail(0, rig::jpeg());
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QVERIFY(listener.waitUntilHolding());

        m_rig->camera.reset();
        const bool heldMeanwhile = !listener.done;
        listener.release();
        QVERIFY(heldMeanwhile);
        QTRY_VERIFY(reader.isNull());
    }

    void aCameraGoesWhileItsReaderReceives()
    {
        m_rig->commands().setThumbnail(0, rig::jpeg(Qt::blue, 48));
        m_rig->commands().setStreamReportLimit(3);
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QTRY_VERIFY(thumbnailHandles() > 0);
        m_rig->camera.reset();
        QVERIFY(!logged(QStringLiteral("didn't stop gracefully")));
    }

    void cacheLoadsAndRemovals()
    {
        CameraDevice& camera = *m_rig->camera;
        ThumbnailReader* reader = m_rig->reader();
        QSignalSpy ready(&camera, &CameraDevice::snapshotReady);
        const QString folder = m_rig->cacheDir.filePath(QStringLiteral("CAM0001"));

        QVERIFY(!camera.loadThumbnailFromCache(0)); // no file
        writeFile(folder + QStringLiteral("/thumbpreset_2.jpg"), QByteArray("not a picture"));
        QVERIFY(!camera.loadThumbnailFromCache(2));
        QVERIFY(QFile::exists(folder + QStringLiteral("/thumbpreset_2.jpg")));
        QVERIFY(!camera.loadThumbnailFromCache(3));

        QVERIFY(reader->removeCachedThumbnail(0)); // nothing to remove
        writeFile(folder + QStringLiteral("/thumbpreset_5.jpg"), rig::jpeg());
        QVERIFY(reader->removeCachedThumbnail(5));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/thumbpreset_5.jpg")));
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 0);

        QVERIFY(!reader->cacheThumbnail(1, QByteArray(9, 'x')));
        // A folder made before, readable by others, is tightened when a picture goes in.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QVERIFY(reader->cacheThumbnail(1, QByteArray(10, 'x')));
        QCOMPARE(readFile(folder + QStringLiteral("/thumbpreset_1.jpg")), QByteArray(10, 'x'));
        QCOMPARE(QFileInfo(folder).permissions() & kGroupAndOthers, QFileDevice::Permissions());
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("thumbpreset_1.jpg"),
                                                                    QStringLiteral("thumbpreset_2.jpg")}));
        QVERIFY(camera.getThumbnail(-1).isNull());
        QVERIFY(camera.getThumbnail(3).isNull());
    }

    void aCamerasFolderIsRemovedWhole()
    {
        const QByteArray picture = rig::jpeg();
        const ThumbnailCache cache(m_rig->cacheDir.path());
        for (const QString& serial : {QStringLiteral("CAM0001"), QStringLiteral("CAM0002"), QString()})
            writeFile(cache.imagePath(serial, 0), picture);

        QVERIFY(cache.removeCameraFolder(QStringLiteral("CAM0001")));
        QVERIFY(!QFileInfo::exists(cache.cameraFolder(QStringLiteral("CAM0001"))));
        QVERIFY(QFile::exists(cache.imagePath(QStringLiteral("CAM0002"), 0)));
        // Not the folder every camera without a serial number shares.
        QVERIFY(!cache.removeCameraFolder(QString()));
        QVERIFY(QFile::exists(cache.imagePath(QString(), 0)));
        // A serial that climbs names a folder of its own inside the cache.
        QVERIFY(cache.removeCameraFolder(QStringLiteral("../CAM0002")));
        QVERIFY(QFile::exists(cache.imagePath(QStringLiteral("CAM0002"), 0)));
        // Without a cache folder nothing is removed.
        QVERIFY(!ThumbnailCache(QStringLiteral("relative")).removeCameraFolder(QStringLiteral("CAM0002")));

        // A link in a camera folder's place goes, what it points to stays.
        QTemporaryDir elsewhere;
        const QString kept = elsewhere.filePath(QStringLiteral("thumbpreset_0.jpg"));
        writeFile(kept, picture);
        QVERIFY(QFile::link(elsewhere.path(), cache.cameraFolder(QStringLiteral("CAM0003"))));
        QVERIFY(cache.removeCameraFolder(QStringLiteral("CAM0003")));
        QVERIFY(!QFileInfo(cache.cameraFolder(QStringLiteral("CAM0003"))).isSymLink());
        QVERIFY(QFile::exists(kept));
    }

    void cacheInPlaceOfTheUsers_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<Planted>("kind");
        planted::addRows("picture, ", [](const QByteArray& name, Planted kind) {
            QTest::newRow(name.constData()) << false << kind;
        });
        planted::addRows("camera folder, ", [](const QByteArray& name, Planted kind) {
            QTest::newRow(name.constData()) << true << kind;
        });
    }

    // A picture or camera folder linked to the user's own is written and read there, what it leads to made private
    // and the link kept; anything else is refused without waiting, and what it leads to stays as it was. Each
    // picture read back by a new cache.
    void cacheInPlaceOfTheUsers()
    {
        QFETCH(bool, isFolder);
        QFETCH(Planted, kind);
        const bool accepted = planted::accepted(kind);
        const QString serial = QStringLiteral("CAM0009");
        const QString root = m_rig->cacheDir.path();
        const QString path = ThumbnailCache(root).imagePath(serial, 1);
        const QString placed = isFolder ? ThumbnailCache(root).cameraFolder(serial) : path;
        QTemporaryDir elsewhere;
        const QByteArray old = rig::jpeg(Qt::blue);
        QDir().mkpath(QFileInfo(placed).path());
        QString target = isFolder ? planted::plantFolder(kind, placed, elsewhere.path())
                                  : planted::plantFile(kind, placed, elsewhere.path(), old);
        if (accepted && isFolder)
            target += QStringLiteral("/thumbpreset_1.jpg");
        const QByteArray targetBefore = QFileInfo(target).isFile() ? readFile(target) : QByteArray();

        const QByteArray picture = rig::jpeg(Qt::green);
        if (!accepted)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(".")));
        QCOMPARE(ThumbnailCache(root).store(path, picture, [] { return false; }), accepted);

        QImage image(1, 1, QImage::Format_RGB32);
        if (!accepted)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to open thumbnail")));
        QCOMPARE(ThumbnailCache(root).load(path, 1, image),
                 accepted ? ThumbnailCache::LoadResult::Loaded : ThumbnailCache::LoadResult::Unreadable);
        QCOMPARE(image.size(), accepted ? QSize(16, 16) : QSize(1, 1));

        if (accepted) {
            QVERIFY(QFileInfo(placed).isSymLink());
            QCOMPARE(readFile(target), picture);
            QCOMPARE(planted::followedBits(target), 0600u);
            if (isFolder)
                QCOMPARE(planted::followedBits(QFileInfo(target).path()), 0700u);
        } else {
            QVERIFY(kind == Planted::Fifo ? planted::isFifo(placed) : QFileInfo(placed).isSymLink());
            if (QFileInfo(target).isFile())
                QCOMPARE(readFile(target), targetBefore);
            if (kind == Planted::LinkToNothing)
                QVERIFY(!QFileInfo::exists(target));
        }
        QFile::remove(placed);
    }

    void aStoppedSaveLeavesThePictureAsItWas_data()
    {
        QTest::addColumn<int>("stopAtAsk"); // the stop request's ask that answers true: 1 before the write, 2 before
                                            // the commit
        QTest::newRow("before the write") << 1;
        QTest::newRow("before the commit") << 2;
    }

    // A save stopped on its way leaves the picture before it whole, and nothing of its own beside it.
    void aStoppedSaveLeavesThePictureAsItWas()
    {
        QFETCH(int, stopAtAsk);
        const ThumbnailCache cache(m_rig->cacheDir.path());
        const QString path = cache.imagePath(QStringLiteral("CAM0010"), 1);
        const QByteArray old = rig::jpeg(Qt::blue);
        QVERIFY(cache.store(path, old, [] { return false; }));
        int asks = 0;
        QVERIFY(!cache.store(path, rig::jpeg(Qt::green), [&asks, stopAtAsk] { return ++asks == stopAtAsk; }));
        QCOMPARE(asks, stopAtAsk);
        QCOMPARE(readFile(path), old);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("thumbpreset_1.jpg")});
    }

    // The folders above the cache's root are made as the user's umask makes them, the root and a camera's folder
    // private.
    void foldersAboveTheCacheAreTheUsersOwn()
    {
        const QString above = m_rig->cacheDir.filePath(QStringLiteral("made/above"));
        const ThumbnailCache cache(above + QStringLiteral("/thumbs"));
        const QString path = cache.imagePath(QStringLiteral("CAM0011"), 0);
        QVERIFY(cache.store(path, rig::jpeg(), [] { return false; }));
        // The process's umask, read without setting it (umask(2) would, for every thread).
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QString statusText = QString::fromLatin1(status.readAll());
        const QRegularExpressionMatch umaskLine =
            QRegularExpression(QStringLiteral("^Umask:\\s*([0-7]+)$"), QRegularExpression::MultilineOption)
                .match(statusText);
        QVERIFY2(umaskLine.hasMatch(), qPrintable(statusText));
        const unsigned mask = umaskLine.captured(1).toUInt(nullptr, 8);
        QCOMPARE(planted::followedBits(above), unsigned(0777 & ~mask));
        QCOMPARE(planted::followedBits(QFileInfo(above).path()), unsigned(0777 & ~mask));
        QCOMPARE(planted::followedBits(above + QStringLiteral("/thumbs")), 0700u);
        QCOMPARE(planted::followedBits(QFileInfo(path).path()), 0700u);
        QCOMPARE(planted::followedBits(path), 0600u);
    }

    void serialNumbersBecomeFolderNamesInsideTheCache_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("keptAsItIs");
        QTest::newRow("plain") << QStringLiteral("CAM-0001_a.b") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("hidden") << QStringLiteral(".cache") << false;
        QTest::newRow("climbing") << QStringLiteral("../../evil") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc") << false;
        QTest::newRow("backslash and blank") << QStringLiteral("a\\b c") << false;
        QTest::newRow("very long") << QString(65, QLatin1Char('x')) << false;
    }

    void serialNumbersBecomeFolderNamesInsideTheCache()
    {
        QFETCH(QString, serial);
        QFETCH(bool, keptAsItIs);
        const ThumbnailCache cache(m_rig->cacheDir.path());
        const QString folder = cache.cameraFolder(serial);
        QCOMPARE(QFileInfo(folder).path(), QDir::cleanPath(m_rig->cacheDir.path()));
        QCOMPARE(QFileInfo(folder).fileName() == serial, keptAsItIs);
        QVERIFY(cache.imagePath(serial, 0).startsWith(folder + QLatin1Char('/')));
        // No two serials share a folder.
        QVERIFY(cache.cameraFolder(serial + QLatin1Char('.')) != folder);
        QVERIFY(cache.cameraFolder(QString()) != cache.cameraFolder(QStringLiteral("@no-serial")));
    }

    void aHostileSerialNumberCachesInsideTheCache()
    {
        m_rig.reset();
        rig::Options options;
        options.serialNumber = QStringLiteral("../../evil");
        m_rig = std::make_unique<rig::CameraRig>(options);
        m_rig->commands().setThumbnail(0, rig::jpeg());
        QSignalSpy ready(m_rig->camera.get(), &CameraDevice::snapshotReady);
        QVERIFY(m_rig->camera->set_thumbnailDownload_(0));
        QTRY_COMPARE(ready.count(), 1);
        const QString folder = ThumbnailCache::folderName(QStringLiteral("../../evil"));
        QVERIFY(QFile::exists(m_rig->cacheDir.filePath(folder + QStringLiteral("/thumbpreset_0.jpg"))));
        QCOMPARE(QDir(m_rig->cacheDir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{folder});
    }

private:
    // Handles connected to the camera's thumbnail interface.
    int thumbnailHandles() const
    {
        const usb::hid::InterfaceDesc thumbnails = m_rig->camera->getHidInterface(usb::hid::Auxiliary);
        return thumbnails.stream ? thumbnails.stream->handleCount() : -1;
    }

    // A fresh rig whose reader's owner waits `ms` for a stopped reader thread.
    void useStopWait(int ms)
    {
        m_rig.reset();
        rig::Options options;
        options.timing.reader.stopWaitMs = ms;
        m_rig = std::make_unique<rig::CameraRig>(options);
    }

    // A listener of the reader's snapshotReady that holds the reader's thread
    // in the announcement until it is released (the tests' bound for an event
    // at the most).
    struct HeldListener
    {
        explicit HeldListener(ThumbnailReader* reader)
        {
            connection = QObject::connect(
                reader, &ThumbnailReader::snapshotReady, reader,
                [this](int) {
                    holding.release();
                    releasing.tryAcquire(1, norvatest::kEventWaitMs);
                    done = true;
                },
                Qt::DirectConnection);
        }
        ~HeldListener() { QObject::disconnect(connection); }

        bool waitUntilHolding() { return holding.tryAcquire(1, norvatest::kEventWaitMs); }
        void release() { releasing.release(); }

        QMetaObject::Connection connection;
        QSemaphore holding;
        QSemaphore releasing;
        std::atomic<bool> done{false};
    };

    std::unique_ptr<rig::CameraRig> m_rig;
};

NORVA_TEST_GUILESS_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
