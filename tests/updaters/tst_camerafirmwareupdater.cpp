// The camera firmware updater against the device controller over an emulated
// machine: the image the emulated camera received by route and model, the
// progress it made of the camera's notices, one end per run, stops that
// leave nothing behind, and the image's open off this thread.
#include "camera/emulatedcamera.h"
#include "openhold.h"
#include "norvamd/camerafirmwareupdater.h"
#include "pfawriter.h"
#include "registry/devicecontrollerenvironment.h"
#include "registryrig.h"
#include "testmain.h"
#include "updaterrecorder.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/stat.h>

namespace {

// The three payloads differ in text and in length (28 * 150 = 4200, 24 * 170 = 4080 and 27 * 77 =
// 2079 bytes), so comparing what the camera received with one of them also proves that neither of
// the others was sent.
const QByteArray kStandardImage = QByteArray("camera image, standard lens ").repeated(150);
const QByteArray kWideImage = QByteArray("camera image, wide lens ").repeated(170);
const QByteArray kDirectImage = QByteArray("camera image, as it stands ").repeated(77);

using Recorder = testkit::UpdaterRecorder<CameraFirmwareUpdater>;

// Three of the four waits are cut to 1, so a run passes through all its steps quickly.
// stopDuringEachWait() sets the same three to 100 instead, because it has to catch each step while
// it is still armed.
CameraFirmwareUpdater::Timing quickTiming()
{
    return {0, 1, 1, 1};
}

} // namespace

// Each test plugs an emulated camera, starts an updater on a file in m_dir and then waits on the
// recorder. The recorder turns signals into strings, such as "phase 0 Stopped", "failed <message>
// 6" and "complete", and counts the ends of runs in ends. What the updater claims is then checked
// against what the emulated camera really received.
class TestCameraFirmwareUpdater : public QObject
{
    Q_OBJECT

    using Phase = CameraFirmwareUpdater::Phase;

private slots:
    // Every test row gets its own folder, rig and pair of firmware files, so files added or a rig
    // replaced by one row cannot reach the next. The upper-case extension of camera.BIN is
    // deliberate: the updater has to accept it as a .bin.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_rig = std::make_unique<registryrig::Rig>();
        QFile bundle(m_dir->filePath(QStringLiteral("bundle.pfa")));
        QVERIFY(bundle.open(QIODevice::WriteOnly));
        // CAMERAIMAGE names the standard image and CAMERAIMAGE_QTX2800 the wide one. In the tests
        // below, products 4079 and 407a get the wide image, 4064 gets the standard one, and 407b
        // gets neither and fails.
        bundle.write(testkit::PfaBuilder()
                         .member("bar.img", QByteArray("bar image").repeated(40))
                         .member("camera-std.bin", kStandardImage)
                         .member("camera-wide.bin", kWideImage)
                         .metadata("IMAGE=bar.img\nCAMERAIMAGE=camera-std.bin\nCAMERAIMAGE_QTX2800=camera-wide.bin\n")
                         .archive());
        bundle.close();
        QFile direct(m_dir->filePath(QStringLiteral("camera.BIN")));
        QVERIFY(direct.open(QIODevice::WriteOnly));
        direct.write(kDirectImage);
    }

    // The updater goes first because it was given a pointer to the rig's controller. The folder
    // goes last, when nothing that could still be reading a firmware file from it is left.
    void cleanup()
    {
        m_updater.reset();
        m_rig.reset();
        m_dir.reset();
    }

    // An empty vidPidLine means that the row does not check for that log line. The .bin row leaves
    // it empty, since its image is taken as it stands and no model has to choose between images.
    void routesAndModels_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<ushort>("cameraProduct");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("vidPidLine");

        QTest::newRow("camera, .bin") << "camera" << registryrig::kCameraProduct << "camera.BIN" << kDirectImage << "";
        QTest::newRow("camera 4079, .pfa") << "camera" << ushort(0x4079) << "bundle.pfa" << kWideImage
                                           << "INFO Device VID:PID: 7c1a:4079 (PID: 4079)";
        QTest::newRow("bar's camera 407a, .pfa") << "bar" << registryrig::kBarCameraProduct << "bundle.pfa" << kWideImage
                                                 << "INFO Device VID:PID: 7c1a:407a (PID: 407a)";
        QTest::newRow("bar's camera 4064, .pfa") << "bar" << registryrig::kOtherFamilyCameraProduct << "bundle.pfa"
                                                 << kStandardImage << "INFO Device VID:PID: 7c1a:4064 (PID: 4064)";
    }

    void routesAndModels()
    {
        QFETCH(QString, device);
        QFETCH(ushort, cameraProduct);
        QFETCH(QString, file);
        QFETCH(QByteArray, image);
        QFETCH(QString, vidPidLine);
        emu::EmulatedCamera* camera = plug(device, cameraProduct);
        QVERIFY(camera);
        // The camera restarts when the test says so: the update has not ended while it has its image installed and
        // has yet to come back.
        camera->upload().setInstall({{0, 50, 100}, 1, false, false});

        // The install set above ends without a restart of its own, so this run can finish only
        // after the restart() further down. That gives the test a fixed point at which the image
        // is installed and the update must still be running.
        start(file);
        const QString waiting = QStringLiteral("INFO The camera restarts with its new firmware: waiting for it to come "
                                               "back...");
        QTRY_VERIFY(m_recorder->lines.contains(waiting));
        // The wait gives an updater that ends too early the time to do so. Without it, the two
        // checks below could pass just because the wrong end had not been delivered yet.
        QTest::qWait(100);
        QCOMPARE(m_recorder->ends, 0);
        QVERIFY(m_updater->isRunning());
        camera->restart();
        QTRY_VERIFY(m_recorder->ends > 0);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QVERIFY(camera->isAttached());
        QCOMPARE(camera->upload().image(), image);
        if (!vidPidLine.isEmpty())
            QVERIFY2(m_recorder->lines.contains(vidPidLine), qPrintable(m_recorder->lines.join('\n')));
        if (device == QLatin1String("bar"))
            QVERIFY(m_recorder->lines.contains("INFO Camera component ID: " + camera->deviceId()));

        // 10 and 20 for the first two phases, then 20 + p * 70 / 100 for every
        // percentage of the upload and the install, and 100 at the end.
        const QList<int>& progress = m_recorder->progress;
        // The third value is the upload's 0 percent: 20 + 0 * 70 / 100 = 20, the same number as
        // the second phase's, so 20 is expected twice.
        QCOMPARE(progress.mid(0, 3), (QList<int>{10, 20, 20}));
        QCOMPARE(progress.last(), 100);
        // Half way gives 20 + 50 * 70 / 100 = 55, and a full upload or install gives 20 + 70 = 90.
        // The range from 90 to 100 is left for the restart, so 100 appears only when the run is
        // over.
        QVERIFY(progress.contains(55));
        QVERIFY(progress.contains(90));
        // The slice leaves out the first two values and the last one. From 10, 20, 20, 55, 90, 100
        // it takes 3 values from index 2: 20, 55, 90.
        for (const int value : progress.mid(2, progress.size() - 3))
            QVERIFY2(value >= 20 && value <= 90, qPrintable(QString::number(value)));
        QVERIFY(m_recorder->lines.contains("INFO Transfer progress: 50%"));
        QVERIFY(m_recorder->lines.contains("INFO Updating component: Camera"));

        // Later notices about the same device end nothing again.
        QTest::qWait(300);
        // The signals are emitted on the controller itself with the id of the finished run, so
        // only the run being over can make the updater ignore them. If the last one still counted,
        // it would put 55 after the final 100.
        emit m_rig->controller().fwImageInstalled(m_id);
        emit m_rig->controller().fwUpgradeCompleted(m_id);
        emit m_rig->controller().fwUpgradeErrorOccured(m_id);
        emit m_rig->controller().fwUpgradeProgressChanged(m_id, 50);
        const QStringList lines = m_recorder->lines;
        QTest::qWait(50);
        QCOMPARE(m_recorder->ends, 1);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QCOMPARE(m_recorder->lines, lines);
        QCOMPARE(m_recorder->progress.last(), 100);
    }

    // The fault column is a key that failures() turns into one change of the camera, the file or
    // the id. The failure column is the exact message, expected both in the phase change and in
    // the failure signal.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("failure");
        QTest::newRow("start refused") << "refuse start" << "Sorel QTX 2800 refused its new firmware";
        QTest::newRow("data report refused") << "refuse write" << "Firmware transfer failed";
        QTest::newRow("unsupported file") << "text file" << "Unsupported file format (must be .pfa or .bin)";
        QTest::newRow("empty image") << "empty image" << "Firmware file is empty";
        QTest::newRow("folder named .bin") << "folder" << "Firmware file is not a regular file";
        QTest::newRow("FIFO named .bin") << "fifo" << "Firmware file is not a regular file";
        QTest::newRow("image of 4 GiB") << "4 GiB image" << "Firmware file is too large (4 GiB or more)";
        QTest::newRow("image of 600 MiB") << "600 MiB image" << "Firmware file is too large (more than 512 MiB)";
        QTest::newRow("no image for the model") << "no wide image" << "No camera firmware found in PFA for this device model";
        QTest::newRow("a Kato 280 given a bar's bundle")
            << "kato bundle" << "No camera firmware found in PFA for this device model";
        QTest::newRow("no camera") << "unknown id" << "Could not access camera device";
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, failure);
        // This row needs a camera for which bundle.pfa holds no image. The other rows use product
        // 4079 with the .bin, so that only the fault they set up can make them fail.
        const bool kato = fault == QLatin1String("kato bundle");
        emu::EmulatedCamera* camera =
            plug(QStringLiteral("camera"), kato ? registryrig::kCameraProduct : ushort(0x4079));
        QVERIFY(camera);
        QString file = kato ? QStringLiteral("bundle.pfa") : QStringLiteral("camera.BIN");
        // The 0x01 is the status that the camera answers with, and it comes back as "status 1" in
        // the failure reason checked below.
        if (fault == QLatin1String("refuse start"))
            camera->commands().setStatus(0x22, 0x00, 0x01);
        if (fault == QLatin1String("refuse write"))
            camera->upload().setFaults({0, 0, 2, 0});
        if (fault == QLatin1String("text file"))
            file = QStringLiteral("notes.txt");
        // Opening the file for writing is enough to create it with zero bytes. It closes at the
        // end of this block, before the update starts.
        if (fault == QLatin1String("empty image")) {
            QFile empty(m_dir->filePath(QStringLiteral("empty.bin")));
            QVERIFY(empty.open(QIODevice::WriteOnly));
            file = QStringLiteral("empty.bin");
        }
        // The name passes the check on the extension, so the update must fail on what the path is,
        // not on what it is called.
        if (fault == QLatin1String("folder")) {
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.bin")));
            file = QStringLiteral("folder.bin");
        }
        // A blocking open of a FIFO for reading waits for a writer, and there is none here. An
        // updater that opened the path that way would hang instead of reporting the failure.
        if (fault == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(m_dir->filePath(QStringLiteral("fifo.bin"))).constData(), 0600), 0);
            file = QStringLiteral("fifo.bin");
        }
        if (fault == QLatin1String("4 GiB image") || fault == QLatin1String("600 MiB image")) {
            // Sparse: its size says 4 GiB (or 600 MiB), nothing is written.
            QFile huge(m_dir->filePath(QStringLiteral("huge.bin")));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // The first size is 2^32 bytes, one more than a 32-bit size can hold, and the camera's
            // announced size is a quint32. The second is 629145600 bytes, above the limit of
            // 536870912. The cast to qint64 has to come before the shift, as 1 << 32 does not fit
            // an int.
            QVERIFY(huge.resize(fault.startsWith(u'4') ? qint64(1) << 32 : qint64(600) << 20));
            file = QStringLiteral("huge.bin");
        }
        // This bundle has an image under CAMERAIMAGE but none for the 4079 camera's own key. The
        // update must fail rather than fall back to the standard image.
        if (fault == QLatin1String("no wide image")) {
            QFile bundle(m_dir->filePath(QStringLiteral("standard.pfa")));
            QVERIFY(bundle.open(QIODevice::WriteOnly));
            bundle.write(testkit::PfaBuilder()
                             .member("bar.img", QByteArray("bar image"))
                             .member("camera-std.bin", kStandardImage)
                             .metadata("IMAGE=bar.img\nCAMERAIMAGE=camera-std.bin\n")
                             .archive());
            file = QStringLiteral("standard.pfa");
        }
        // This replaces the id that plug() stored. The camera stays connected, so the failure
        // comes from the lookup of the id and not from an empty device list.
        if (fault == QLatin1String("unknown id"))
            m_id = QStringLiteral("0f000000");

        start(file);
        QTRY_VERIFY(m_recorder->ends > 0);
        // The first end has been seen by now. The extra wait lets a second one arrive, which the
        // count below would then show.
        QTest::qWait(200);
        QCOMPARE(m_recorder->ends, 1);
        // The 6 is the number of the failed phase. The phase change with the same message has to
        // come directly before the failure signal, so a listener that reads the phase on failure
        // already finds it set.
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed %1 6").arg(failure));
        QCOMPARE(m_recorder->events.at(m_recorder->events.size() - 2), QStringLiteral("phase 6 %1").arg(failure));
        QVERIFY(!m_updater->isRunning());
        // Only the camera's refusal of the start is told as one; a report it did not take is no refusal.
        QCOMPARE(m_updater->startRefused(), fault == QLatin1String("refuse start"));
        if (fault == QLatin1String("refuse start"))
            QCOMPARE(m_updater->failureReason(),
                     QStringLiteral("It answered the start of the upload with status 1 and took nothing of the file, "
                                    "which may be for another model: start the update again with a firmware file "
                                    "made for Sorel QTX 2800."));
        if (fault == QLatin1String("refuse start") || fault == QLatin1String("fifo"))
            QCOMPARE(camera->upload().dataReports(), 0);
        if (kato) {
            // Nothing was sent: no announcement, no data.
            QCOMPARE(camera->upload().announcedSize(), std::nullopt);
            QCOMPARE(camera->upload().dataReports(), 0);
            QVERIFY(m_recorder->lines.contains("INFO Device VID:PID: 7c1a:407b (PID: 407b)"));
            QVERIFY(m_recorder->lines.contains("ERROR Firmware bundles hold no camera image for this camera model"));
        }
    }

    // Each value names the moment of the stop. "start" stops as soon as startUpdate() returns, and
    // the others are compared with the text built from each progress or phase signal.
    void stopDuringEachWait_data()
    {
        QTest::addColumn<QString>("stopAt");
        QTest::newRow("before the extraction") << "start";
        QTest::newRow("before the preparation") << "progress 10";
        QTest::newRow("before the transfer") << "progress 20";
        QTest::newRow("before the upload") << "phase 3";
    }

    // Long delays, so that the stop comes while a step is armed.
    void stopDuringEachWait()
    {
        QFETCH(QString, stopAt);
        // A camera the bundle has an image for.
        emu::EmulatedCamera* camera = plug(QStringLiteral("camera"), ushort(0x4079));
        QVERIFY(camera);
        makeUpdater({0, 100, 100, 100});
        // Here the stop is called from inside the updater's own signal, so stopUpdate() runs while
        // the step that emitted it has not returned yet. That step must not go on to arm the next
        // one.
        connect(m_updater.get(), &CameraFirmwareUpdater::progressChanged, this, [this, stopAt](int percent) {
            if (stopAt == QStringLiteral("progress %1").arg(percent))
                m_updater->stopUpdate();
        });
        // The stop is put off to the event loop, so it comes after the step that announced the
        // phase has returned and its next wait is armed. With the updater as the timer's context,
        // the call is dropped if the updater is destroyed first.
        connect(m_updater.get(), &CameraFirmwareUpdater::phaseChanged, this, [this, stopAt](Phase phase) {
            if (stopAt == QStringLiteral("phase %1").arg(int(phase)))
                QTimer::singleShot(0, m_updater.get(), [this] { m_updater->stopUpdate(); });
        });
        m_updater->startUpdate(m_dir->filePath(QStringLiteral("bundle.pfa")), m_id);
        if (stopAt == QLatin1String("start"))
            m_updater->stopUpdate();
        QTRY_VERIFY(m_recorder->stopped());
        const QStringList events = m_recorder->events;
        const QStringList lines = m_recorder->lines;
        // The 300 ms are longer than the delays of 100 given to the steps, so a step that outlived
        // the stop would run within them and change the events or the lines.
        QTest::qWait(300);
        QCOMPARE(m_recorder->events, events);
        QCOMPARE(m_recorder->lines, lines);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("phase 0 Stopped"));
        QCOMPARE(m_recorder->ends, 0);
        QCOMPARE(camera->upload().dataReports(), 0);
        QVERIFY(!lines.contains("INFO Initiating firmware transfer..."));
    }

    // Each log line is one line: the names of the image file and of the bundle's member are shown with their line
    // breaks and control characters escaped, whichever route the image takes.
    void namesOnOneLine_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shownLine"); // a line that shows the name

        // The text has the form of a whole log line. If the line feed in front of it were written
        // as it is, the log would seem to report an update that never took place.
        const QString forged = QStringLiteral("[2026-01-01 00:00:00] SUCCESS: Camera updated successfully!");
        QTest::newRow(".bin, line feed") << "camera\n" + forged + ".bin"
                                         << "INFO Firmware file: camera\\n" + forged + ".bin";
        QTest::newRow(".bin, carriage return and escape sequence")
            << "camera\r\x1b[2K" + forged + ".bin" << "INFO File: camera\\r\\x1b[2K" + forged + ".bin";
        QTest::newRow(".pfa, a member named with controls") << "controls.pfa"
                                                            << "INFO File: wide\\x1b[31m\\x07.bin";
    }

    void namesOnOneLine()
    {
        QFETCH(QString, file);
        QFETCH(QString, shownLine);
        emu::EmulatedCamera* camera = plug(QStringLiteral("camera"), ushort(0x4079));
        QVERIFY(camera);
        // With true in the fourth place the camera restarts by itself once the install is done.
        // This test never calls restart(), so the run could not complete otherwise.
        camera->upload().setInstall({{0, 100}, 1, false, true, 20});
        QFile image(m_dir->filePath(file));
        QVERIFY(image.open(QIODevice::WriteOnly));
        if (file.endsWith(QLatin1String(".pfa"))) {
            image.write(testkit::PfaBuilder()
                            .member("bar.img", QByteArray("bar image").repeated(40))
                            .member("wide\x1b[31m\x07.bin", kWideImage)
                            .metadata("IMAGE=bar.img\nCAMERAIMAGE_QTX2800=wide\x1b[31m\x07.bin\n")
                            .archive());
        } else {
            image.write(kDirectImage);
        }
        image.close();

        start(file);
        QTRY_VERIFY(m_recorder->ends > 0);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        // Escaping is for display only. The file or member must still be found under its real
        // name, control characters included, and its bytes must arrive unchanged.
        QCOMPARE(camera->upload().image(), file.endsWith(QLatin1String(".pfa")) ? kWideImage : kDirectImage);
        QVERIFY2(m_recorder->lines.contains(shownLine), qPrintable(m_recorder->lines.join(u'\n')));
        for (const QString& line : std::as_const(m_recorder->lines)) {
            // The test covers everything below 0x20 and also 0x7f, so it catches the line feed,
            // carriage return, escape and bell characters used in the rows, on every line and not
            // just the expected one.
            QVERIFY2(std::none_of(line.cbegin(), line.cend(),
                                  [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }),
                     qPrintable(line.toUtf8().toPercentEncoding(" :[]!")));
        }
    }

    // A refused bundle's reason, beside the failure: the member and the rule, escaped; the next start forgets it.
    void failureReasonOfARefusedBundle()
    {
        QVERIFY(plug(QStringLiteral("camera"), ushort(0x4079)));
        QFile bundle(m_dir->filePath(QStringLiteral("refused.pfa")));
        QVERIFY(bundle.open(QIODevice::WriteOnly));
        // The key for this camera's model appears twice with different members, so the bundle does
        // not settle which image to send. It is refused as a whole instead of one of the two being
        // picked.
        const QByteArray metadata = "IMAGE=bar-7.3.img\nCAMERAIMAGE_QTX2800=camera-wide.bin\n"
                                    "CAMERAIMAGE_QTX2800=camera-std.bin\n";
        bundle.write(testkit::exampleBundle(metadata).archive());
        bundle.close();
        start(QStringLiteral("refused.pfa"));
        QTRY_VERIFY(m_recorder->ends > 0);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed Invalid PFA file 6"));
        const QString reason = QStringLiteral("firmware_metadata gives the key \"CAMERAIMAGE_QTX2800\" twice");
        QCOMPARE(m_updater->failureReason(), reason);
        QCOMPARE(m_recorder->lines.filter(QStringLiteral("ERROR ")),
                 (QStringList{"ERROR Invalid PFA file", "ERROR " + reason}));

        // startUpdate() is called directly because start() would build a new updater, whose reason
        // is empty anyway. The reason must be gone as soon as the call returns, before the new run
        // has done anything.
        m_updater->startUpdate(m_dir->filePath(QStringLiteral("camera.BIN")), m_id);
        QCOMPARE(m_updater->failureReason(), QString());
        // The recorder is still the one from the refused run, so ends is already 1 and the second
        // run is over when it reaches 2.
        QTRY_VERIFY(m_recorder->ends > 1);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QCOMPARE(m_updater->failureReason(), QString());
    }

    // The image is opened on a pool thread, as the bundle is unpacked: while its open is held, this thread goes on
    // with its events (a stop among them); once the open returns, the update goes on as ever, or a stopped one not.
    void theImageIsOpenedOffThisThread_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name"); // the image's, as it is opened
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("stopped");
        QTest::newRow(".bin") << "camera.BIN" << "camera.BIN" << kDirectImage << false;
        QTest::newRow(".pfa") << "bundle.pfa" << "camera-wide.bin" << kWideImage << false;
        QTest::newRow("stopped while it opens") << "camera.BIN" << "camera.BIN" << QByteArray() << true;
    }

    void theImageIsOpenedOffThisThread()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QByteArray, image);
        QFETCH(bool, stopped);
        emu::EmulatedCamera* camera = plug(QStringLiteral("camera"), ushort(0x4079));
        QVERIFY(camera);
        camera->upload().setInstall({{0, 50, 100}, 1, false, true, 20});
        // The hold must exist before the update starts, or the open could slip past it. It goes by
        // the name of the image, so in the .pfa row the bundle itself opens freely and only the
        // unpacked member is held.
        emu::v4l2::OpenHold hold(QFile::encodeName(name).toStdString());

        start(file);
        bool ticked = false;
        QTimer::singleShot(0, this, [&ticked] { ticked = true; });
        // Both must be true together: the open is under way and this thread has still run a timer.
        // If the open were made on this thread, the event loop would be stuck in it.
        QTRY_VERIFY(hold.held() && ticked);
        QCOMPARE(m_updater->currentPhase(), Phase::Extracting);
        if (stopped)
            m_updater->stopUpdate();
        hold.release();

        if (stopped) {
            QTRY_VERIFY(!hold.held());
            QTest::qWait(100);
            QCOMPARE(m_recorder->events.last(), QStringLiteral("phase 0 Stopped"));
            QCOMPARE(m_recorder->ends, 0);
            QCOMPARE(camera->upload().announcedSize(), std::nullopt);
        } else {
            QTRY_VERIFY(m_recorder->ends > 0);
            QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
            QCOMPARE(camera->upload().image(), image);
        }
        QVERIFY(!hold.onTestThread());
    }

    // A camera that has installed its image restarts and stays away: the update fails once the device library's
    // bound for its return has passed, naming the device as the window names it and what to do; its upgrade has
    // ended in the device library too (the device is no longer upgrading, nor listed without its camera).
    void aCameraThatDoesNotComeBack_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("message");
        QTest::newRow("a camera") << "camera"
                                  << "Kato 280 did not restart with its new firmware.";
        QTest::newRow("a bar's camera")
            << "bar"
            << "The camera of Sorel QTX 2800 did not restart with its new firmware.";
    }

    void aCameraThatDoesNotComeBack()
    {
        QFETCH(QString, device);
        QFETCH(QString, message);
        registryrig::Options options;
        options.adjust = [](DeviceController::Environment& environment) {
            environment.logicalDevice.cameraReturnMs = 200;
        };
        // The rig made by init() is replaced before anything is plugged, because the shorter bound
        // of 200 ms is part of the environment that the controller is built with.
        m_rig = std::make_unique<registryrig::Rig>(options);
        emu::EmulatedCamera* camera =
            plug(device, device == QLatin1String("bar") ? registryrig::kBarCameraProduct : registryrig::kCameraProduct);
        QVERIFY(camera);
        QSignalSpy states(&m_rig->controller(), &DeviceController::deviceStateChanged);
        // Back in an hour.
        camera->setRestartDelays(5, 3600 * 1000);
        // The delays set just above override the 20 ms that plug() gave the camera. An hour is far
        // beyond the bound of 200 ms, so the run can end only by the bound passing.
        camera->upload().setInstall({{0, 100}, 1, false, true, 5});

        start(QStringLiteral("camera.BIN"));
        QTRY_VERIFY(m_recorder->ends > 0);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed %1 6").arg(message));
        QCOMPARE(m_recorder->ends, 1);
        QTRY_VERIFY(!camera->isAttached());
        QVERIFY(!m_recorder->lines.contains(QStringLiteral("SUCCESS Camera updated successfully!")));
        QVERIFY(!m_updater->isRunning());
        QTRY_VERIFY(!states.isEmpty() && states.last().at(1).value<nmd::DeviceState>() == nmd::DeviceState::Idle);
        // A camera on its own leaves the list empty once it is gone. A bar remains connected
        // without its camera, so that row has no such check.
        if (device == QLatin1String("camera"))
            QTRY_VERIFY(m_rig->controller().getDeviceList().isEmpty());
    }

    // A .bin written over in place while its upload is under way: the camera receives the file as it was when the
    // update read it, byte for byte, and the update completes with that image.
    void aFileWrittenOverDuringItsUpload()
    {
        emu::EmulatedCamera* camera = plug(QStringLiteral("camera"), registryrig::kCameraProduct);
        QVERIFY(camera);
        // Several of the upload's read-ahead blocks, so that most of it is read after the change.
        const QByteArray original = QByteArray("the image that was checked ").repeated(12000);
        // It is cut to the 27 * 12000 = 324000 bytes of the original, so the file's size stays the
        // same and only the content can show which version was sent.
        const QByteArray rewritten = QByteArray("a build written later ").repeated(16000).left(original.size());
        const QString path = m_dir->filePath(QStringLiteral("rewritten.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(original), qint64(original.size()));
        }
        camera->upload().stallWriteOf(3);

        start(QStringLiteral("rewritten.bin"));
        // The file may be changed only once the upload is held at a write. Changed earlier, it
        // might be read in its new form from the start, and the test would prove nothing.
        QTRY_VERIFY(camera->upload().writeStalled());
        {
            // The same file, its bytes written over where they stand.
            QFile file(path);
            // ReadWrite keeps the existing file and its length, where WriteOnly would first cut it
            // to zero. The block closes the file, and so flushes it, before the upload is resumed.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(rewritten), qint64(rewritten.size()));
        }
        camera->upload().resume();

        QTRY_VERIFY(m_recorder->ends > 0);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QCOMPARE(camera->upload().announcedSize(), std::optional<quint32>(quint32(original.size())));
        QCOMPARE(camera->upload().image().size(), original.size());
        QVERIFY(camera->upload().image() == original);
        QCOMPARE(camera->upload().installs(), 1);
    }

    void startWhileRunningAndWithoutController()
    {
        QVERIFY(plug(QStringLiteral("camera"), registryrig::kCameraProduct));
        makeUpdater(quickTiming());
        m_updater->startUpdate(m_dir->filePath(QStringLiteral("camera.BIN")), m_id);
        // The second start names another file and must only log an error. The first run goes on to
        // its own end, so ends is 1 after it.
        m_updater->startUpdate(m_dir->filePath(QStringLiteral("bundle.pfa")), m_id);
        QCOMPARE(m_recorder->lines.filter("already"), QStringList{"ERROR Camera update already in progress"});
        QTRY_VERIFY(m_recorder->ends > 0);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));

        // The updater outlives its controller here. Its next start must notice that and fail
        // within the call itself, as the checks below do not wait.
        m_rig->destroyController();
        m_updater->startUpdate(m_dir->filePath(QStringLiteral("camera.BIN")), m_id);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed Device controller not available 6"));
        QCOMPARE(m_recorder->ends, 2);
    }

private:
    // A camera alone, or a bar with its camera; the camera it is.
    emu::EmulatedCamera* plug(const QString& device, ushort cameraProduct)
    {
        emu::EmulatedCamera* camera = nullptr;
        if (device == QLatin1String("bar")) {
            camera = m_rig->plugBarPair(QStringLiteral("1"), true, cameraProduct).camera;
        } else {
            camera = &m_rig->plugCamera(registryrig::cameraSpec(QStringLiteral("1"), QStringLiteral("KT280A1"),
                                                                cameraProduct));
        }
        camera->setRestartDelays(5, 20);
        if (!m_rig->waitFor([this] { return !m_rig->controller().getDeviceList().isEmpty(); }))
            return nullptr;
        // A bar's camera is announced once its partner has joined.
        if (!m_rig->waitFor([&] { return m_rig->controller().getCameraDevice(m_rig->controller().getDeviceList().first()); }))
            return nullptr;
        // For a bar this is the id of the whole device, not of the camera in it. The updater is
        // given this id and finds the camera component itself.
        m_id = m_rig->controller().getDeviceList().first();
        return camera;
    }

    // The timing is set and the recorder attached before any start, so the run uses these delays
    // from its first step and the signals sent from within startUpdate() are recorded too.
    void makeUpdater(const CameraFirmwareUpdater::Timing& timing)
    {
        m_updater = std::make_unique<CameraFirmwareUpdater>(&m_rig->controller());
        m_updater->setTiming(timing);
        m_recorder = std::make_unique<Recorder>(*m_updater);
    }

    void start(const QString& file)
    {
        makeUpdater(quickTiming());
        m_updater->startUpdate(m_dir->filePath(file), m_id);
    }

    // Members are destroyed in reverse order, so even without cleanup() the updater would go
    // before the rig it points into, and the folder after both.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<registryrig::Rig> m_rig;
    std::unique_ptr<CameraFirmwareUpdater> m_updater;
    std::unique_ptr<Recorder> m_recorder;
    QString m_id;
};

NORVA_TEST_GUILESS_MAIN(TestCameraFirmwareUpdater)
#include "tst_camerafirmwareupdater.moc"
