// The camera's firmware upgrade against the emulated camera: the size
// announcement, the data reports and the checksum byte for byte, what the
// logical device tells of it in order, and its failures: refused starts, lost
// or altered reports, an image that changed, write failures and unplugs, a
// silent or stalled install, with one outcome per run; a stop at each step,
// and the stall watchdog while the logical device goes.
#include "camerarig.h"
#include "logtap.h"
#include "testmain.h"

#include "device/logicaldevice.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using Install = emu::CameraUpload::Install;
using Faults = emu::CameraUpload::Faults;
using Fault = emu::CameraCommands::Fault;

Q_DECLARE_METATYPE(Install)
Q_DECLARE_METATYPE(Faults)

namespace {

constexpr int kInterval = 2;
// A wait that no test reaches.
constexpr int kNever = 24 * 3600 * 1000;

// The upgrade's waits cut short; the watchdog far off unless a test brings it near.
CameraDevice::Timing timing(int stallMs = 60000, int progressMs = 100)
{
    CameraDevice::Timing timing = rig::fastTiming();
    timing.upgrade.ackTimeoutMs = rig::kAckTimeoutMs;
    timing.upgrade.progressTimeoutMs = progressMs;
    timing.upgrade.stallTimeoutMs = stallMs;
    return timing;
}

// The data reports of an image: BB 00 and 510 bytes each, the last zero-filled.
QList<QByteArray> dataReports(const QByteArray& bytes)
{
    QList<QByteArray> reports;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 510) {
        QByteArray report = rig::hex("bb00") + bytes.mid(offset, 510);
        report.append(QByteArray(512 - report.size(), '\0'));
        reports.append(report);
    }
    return reports;
}

QList<QByteArray> commandReports(const QList<QByteArray>& written, const char* prefix)
{
    QList<QByteArray> matching;
    for (const QByteArray& report : written) {
        if (report.startsWith(rig::hex(prefix)))
            matching.append(report);
    }
    return matching;
}

QStringList progress(const QList<int>& values)
{
    QStringList events;
    for (int value : values)
        events.append(QStringLiteral("progress %1").arg(value));
    return events;
}

const QStringList kInstalled{"restart", "upgrade 7", "installed"};

QStringList failed(const QString& text)
{
    return {"device 0", "error " + text, "failed"};
}

// Sends from a thread of its own, as the bar's upgrade does, while the
// camera's thread (this one) runs its events; the send's result.
bool sendOnAnotherThread(CameraDevice& camera)
{
    std::atomic<int> outcome{-1};
    std::thread worker([&camera, &outcome] { outcome = camera.sendFwUpgrade_blocking() ? 1 : 0; });
    const QDeadlineTimer deadline(norvatest::kEventWaitMs);
    while (outcome < 0 && !deadline.hasExpired())
        QTest::qWait(5);
    worker.join();
    return outcome == 1;
}

// Whether the send has read an install progress of `value` from the camera: the line it writes as it announces
// it, from the send's own thread; or whether lines that begin as given were written.
class InstallProgressRead
{
public:
    explicit InstallProgressRead(int value)
        : InstallProgressRead(QStringList{QStringLiteral("CameraDevice emitting fwUpgradeProgressChanged (INSTALL): %1 ").arg(value)})
    {
    }
    explicit InstallProgressRead(const QStringList& lines)
        : m_lines(lines)
        , m_seen(size_t(lines.size()))
        , m_tap([this](QtMsgType, const QMessageLogContext&, const QString& message) {
            for (qsizetype line = 0; line < m_lines.size(); ++line) {
                if (message.startsWith(m_lines.at(line)))
                    m_seen[size_t(line)] = true;
            }
            return norvatest::LogTap::Then::PassOn;
        })
    {
    }
    InstallProgressRead(const InstallProgressRead&) = delete;
    InstallProgressRead& operator=(const InstallProgressRead&) = delete;

    bool seen(qsizetype line = 0) const { return m_seen[size_t(line)]; }

private:
    const QStringList m_lines;
    std::vector<std::atomic<bool>> m_seen;
    norvatest::LogTap m_tap; // last: it ends before what it writes to
};

// What the logical device and the camera tell, in order, on the logical device's thread.
struct Timeline
{
    Timeline(LogicalDevice& logical, CameraDevice& camera)
    {
        QObject::connect(&logical, &LogicalDevice::fwUpdateComponentChanged, &logical,
                         [this](const QString& component) { events.append("component " + component); });
        QObject::connect(&logical, &LogicalDevice::fwUpgradeStateChanged, &logical,
                         [this](nmd::fw::UpgradeState state) { events.append(QStringLiteral("upgrade %1").arg(int(state))); });
        QObject::connect(&logical, &LogicalDevice::fwUpgradeProgressChanged, &logical,
                         [this](int value) { events.append(QStringLiteral("progress %1").arg(value)); });
        QObject::connect(&logical, &LogicalDevice::deviceStateChanged, &logical,
                         [this](nmd::DeviceState state) { events.append(QStringLiteral("device %1").arg(int(state))); });
        QObject::connect(&logical, &LogicalDevice::errorStringChanged, &logical,
                         [this](const QString& text) { events.append("error " + text); });
        QObject::connect(&logical, &LogicalDevice::fwUpgradeErrorOccured, &logical, [this] { events.append("failed"); });
        QObject::connect(&logical, &LogicalDevice::fwImageInstalled, &logical, [this] { events.append("installed"); });
        QObject::connect(&logical, &LogicalDevice::fwUpgradeCompleted, &logical, [this] { events.append("completed"); });
        QObject::connect(&camera, &CompositeDevice::deviceWillRestart, &logical, [this](bool timeoutRestore) {
            events.append(timeoutRestore ? "restart with time-out" : "restart");
        });
    }

    // The events from `first` on.
    QStringList from(const QString& first) const { return events.mid(events.indexOf(first)); }
    bool ended() const { return events.contains("installed") || events.contains("failed"); }

    QStringList events;
};

struct ReadingsCase
{
    const char* name;
    Install install;
    QList<int> published;
    QStringList end;
};

const QString kStopped = QStringLiteral("Firmware update stopped before it completed.");

// Where a stop comes: while the data report `stalledReport` is written (the upload), once the send has read an
// install progress of 37 (the install), or between an accepted start and its send.
struct StopCase
{
    const char* name;
    Install install;
    int stalledReport;
    int reportsReceived;
    bool sent; // the send began
};

const StopCase kStops[] = {
    {"in the upload", {{0, 100}, kInterval}, 5, 5, true},
    {"in an install that stands still", {{0, 37}, 10, true, false}, 0, 20, true},
    {"in an install that went silent", {{0, 37}, kInterval, false, false}, 0, 20, true},
    {"between the start and the send", {{0, 100}, kInterval}, 0, 0, false},
};

const ReadingsCase kReadings[] = {
    {"repeats", {{0, 0, 37, 37, 100}, kInterval}, {0, 0, 37, 37, 100}, kInstalled},
    {"pushed with the answer", {{0, 100}, 0}, {0, 100}, kInstalled},
    {"first reading negative", {{-1}, kInterval}, {}, kInstalled},
    {"above 100", {{120}, kInterval}, {120}, kInstalled},
    // Three answers to another handle's requests before each reading: read past, no wait used up by them.
    {"answers to other exchanges between readings", {{0, 37, 100}, kInterval, false, true, 50, 3}, {0, 37, 100}, kInstalled},
    {"silent camera", {{}, kInterval, false, false}, {}, failed("Error during firmware install")},
    {"silent after 37", {{0, 37}, kInterval, false, false}, {0, 37}, failed("Error during firmware install")},
};

struct RefusalCase
{
    const char* name;
    Faults faults;
    Fault answer; // of the confirmation
    quint8 status;
};

const RefusalCase kRefusals[] = {
    {"a lost report", {2, 0, 0, 0}, {}, 0},
    {"an altered report", {0, 1, 0, 0}, {}, 0},
    {"no answer", {}, {Fault::Silent, 0}, 0},
    {"refused", {}, {}, 1},
};

} // namespace

class TestCameraUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The watchdog comes near only where a test wants it to run out.
        const QByteArray test = QTest::currentTestFunction();
        if (test == "aStallFailsTheUpgradeOnce" || test == "theWatchdogKeepsItsWordWhileTheLogicalDeviceGoes")
            setUp(timing(60, kNever));
        else if (test == "aStopEndsTheUpgradeAtOnce")
            setUp(timing(60000, kNever));
        else if (test == "blockingStartAndSendFromTheLogicalDevicesThread")
            setUp(timing(1000, kNever));
        else
            setUp(timing());
    }

    void cleanup()
    {
        m_timeline.reset();
        m_rig->camera.reset();
        m_logical.reset();
        m_rig.reset();
    }

    void startAnnouncesTheImageSize_data()
    {
        QTest::addColumn<qint64>("size"); // -1: no such file
        QTest::addColumn<quint8>("status");
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<bool>("accepted");
        const QByteArray none;
        QTest::newRow("empty") << qint64(0) << quint8(0) << rig::report("aabbcc2200040000000000") << true;
        QTest::newRow("300 bytes") << qint64(300) << quint8(0) << rig::report("aabbcc220004000000012c") << true;
        QTest::newRow("2^32 - 1 bytes") << qint64(0xFFFFFFFF) << quint8(0) << rig::report("aabbcc22000400ffffffff")
                                        << true;
        QTest::newRow("refused by the camera") << qint64(300) << quint8(3) << rig::report("aabbcc220004000000012c")
                                               << false;
        QTest::newRow("2^32 bytes") << qint64(0x100000000) << quint8(0) << none << false;
        QTest::newRow("no such file") << qint64(-1) << quint8(0) << none << false;
    }

    void startAnnouncesTheImageSize()
    {
        QFETCH(qint64, size);
        QFETCH(quint8, status);
        QFETCH(QByteArray, report);
        QFETCH(bool, accepted);
        QString path = m_files.filePath("missing.bin");
        if (size >= 0) {
            path = m_files.filePath("sparse.bin");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
        }
        m_rig->commands().setStatus(0x22, 0x00, status);

        QCOMPARE(m_rig->camera->startFwUpgrade_blocking(path), accepted);
        QCOMPARE(m_rig->takeWritten(), report.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{report});
        if (accepted)
            QCOMPARE(m_rig->emulated->upload().announcedSize(), std::optional<quint32>(quint32(size)));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_timeline->events, accepted ? QStringList{"upgrade 1"} : QStringList{});
        QCOMPARE(m_rig->camera->fwFilePath(), status != 0 || accepted ? path : QString());
    }

    void dataReportsCarryTheImage_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("confirmation");
        QTest::addColumn<QList<int>>("published");
        QTest::newRow("1000 bytes") << 1000 << rig::report("aabbcc22020100ac") << QList<int>{51, 100};
        QTest::newRow("1020 bytes") << 1020 << rig::report("aabbcc220201001a") << QList<int>{50, 100};
        QTest::newRow("empty") << 0 << rig::report("aabbcc2202010000") << QList<int>{};
    }

    void dataReportsCarryTheImage()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, confirmation);
        QFETCH(QList<int>, published);
        const QByteArray bytes = rig::image(size);
        const QString path = writeImage(bytes);
        const auto command = m_rig->command();
        const auto data = m_rig->emulated->thumbnailInterface();
        m_rig->emulated->upload().setInstall({{100}, kInterval});

        m_rig->camera->startFwUpgrade(path);
        m_rig->camera->sendFwUpgrade();
        QTRY_VERIFY(m_timeline->ended());

        QCOMPARE(data->written(), dataReports(bytes));
        QCOMPARE(data->written().size(), (size + 509) / 510);
        QCOMPARE(commandReports(command->written(), "aabbcc2202"), QList<QByteArray>{confirmation});
        QCOMPARE(m_rig->emulated->upload().image(), bytes);
        QCOMPARE(m_timeline->events, QStringList({"component Camera", "upgrade 1", "device 2", "upgrade 4", "progress 0"})
                                         + progress(published)
                                         + QStringList({"progress 0", "upgrade 5", "progress 100"}) + kInstalled);
    }

    void installReadingsArePublished_data() { rig::addRows(kReadings); }

    void installReadingsArePublished()
    {
        QFETCH(int, row);
        const ReadingsCase& c = kReadings[row];
        m_rig->emulated->setRestartsOnRequest(true);
        m_rig->emulated->upload().setInstall(c.install);

        m_rig->camera->startFwUpgrade(writeImage(rig::image(1020)));
        m_rig->camera->sendFwUpgrade();
        QTRY_VERIFY(m_timeline->ended());

        QCOMPARE(m_timeline->from("upgrade 5"), QStringList{"upgrade 5"} + progress(c.published) + c.end);
        if (c.install.restarts)
            QTRY_COMPARE(m_rig->emulated->restartCount(), 1);
    }

    void confirmationRefusedWithTheChecksum_data() { rig::addRows(kRefusals); }

    void confirmationRefusedWithTheChecksum()
    {
        QFETCH(int, row);
        const RefusalCase& c = kRefusals[row];
        const auto command = m_rig->command();
        m_rig->emulated->upload().setFaults(c.faults);
        m_rig->commands().setFault(0x22, 0x02, c.answer);
        m_rig->commands().setStatus(0x22, 0x02, c.status);

        m_rig->camera->startFwUpgrade(writeImage(rig::image(1020)));
        m_rig->camera->sendFwUpgrade();
        QTRY_VERIFY(m_timeline->ended());

        QCOMPARE(commandReports(command->written(), "aabbcc2202"), QList<QByteArray>{rig::report("aabbcc220201001a")});
        QCOMPARE(m_timeline->from("progress 100"),
                 (QStringList{"progress 100", "progress 0"} + failed("Firmware CRC mismatch (CRC 0x1a)")));
    }

    void uploadFailures_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::newRow("write refused at the third report") << Faults{0, 0, 3, 0};
        QTest::newRow("unplugged after the second report") << Faults{0, 0, 0, 2};
    }

    void uploadFailures()
    {
        QFETCH(Faults, faults);
        const auto command = m_rig->command();
        const auto data = m_rig->emulated->thumbnailInterface();
        m_rig->emulated->upload().setFaults(faults);

        m_rig->camera->startFwUpgrade(writeImage(rig::image(2000)));
        m_rig->camera->sendFwUpgrade();
        QTRY_VERIFY(m_timeline->ended());

        QCOMPARE(data->written(), dataReports(rig::image(2000)).mid(0, 2));
        QCOMPARE(commandReports(command->written(), "aabbcc2202"), QList<QByteArray>());
        QCOMPARE(m_timeline->from("upgrade 4"), QStringList({"upgrade 4", "progress 0", "progress 25", "progress 51"})
                                                    + failed("Error during firmware upload"));
    }

    // Steps before the send: "accept" or "refuse" a start of the image,
    // "refuse other" a start of another image, "missing" a start of a missing
    // file, "send" one send, "remove" the image.
    void aSendWithoutItsAcceptedImageSendsNothing_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("no start") << QStringList{};
        QTest::newRow("refused start") << QStringList{"refuse"};
        QTest::newRow("refused start after an accepted one") << QStringList{"accept", "refuse"};
        QTest::newRow("other image refused after an upgrade") << QStringList{"accept", "send", "refuse other"};
        QTest::newRow("start of a missing file after an accepted one") << QStringList{"accept", "missing"};
        QTest::newRow("second send of one start") << QStringList{"accept", "send"};
    }

    void aSendWithoutItsAcceptedImageSendsNothing()
    {
        QFETCH(QStringList, steps);
        const auto command = m_rig->command();
        const auto data = m_rig->emulated->thumbnailInterface();
        const QString path = writeImage(rig::image(1020));
        for (const QString& step : steps) {
            m_rig->commands().setStatus(0x22, 0x00, step.startsWith("refuse") ? 1 : 0);
            if (step == "accept" || step == "refuse")
                QCOMPARE(m_rig->camera->startFwUpgrade_blocking(path), step == "accept");
            else if (step == "refuse other")
                QVERIFY(!m_rig->camera->startFwUpgrade_blocking(writeImage(rig::image(300), "other.bin")));
            else if (step == "missing")
                QVERIFY(!m_rig->camera->startFwUpgrade_blocking(m_files.filePath("missing.bin")));
            else if (step == "remove")
                QVERIFY(QFile::remove(path));
            if (step == "send") {
                m_rig->camera->sendFwUpgrade();
                QTRY_VERIFY(m_timeline->ended());
                data->clearWritten();
                command->clearWritten();
            }
        }
        m_timeline->events.clear();

        m_rig->camera->sendFwUpgrade();
        QTRY_VERIFY(m_timeline->ended());

        QCOMPARE(data->written(), QList<QByteArray>());
        QCOMPARE(commandReports(command->written(), "aabbcc2202"), QList<QByteArray>());
        QCOMPARE(m_timeline->events.last(3), failed("Error during firmware upload"));
        QVERIFY(!m_timeline->events.contains("upgrade 4"));
    }

    // The start reads the image once; the send sends what it read, whatever the file holds or the path names by
    // then: the image the camera was told the size of goes out whole, and a FIFO in its place is never opened.
    void aSendReadsTheFileItsStartOpened_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("path removed") << QStringLiteral("remove");
        QTest::newRow("shorter file renamed over it") << QStringLiteral("shorter");
        QTest::newRow("FIFO renamed over it") << QStringLiteral("fifo");
        QTest::newRow("file shrank in place") << QStringLiteral("shrink");
        QTest::newRow("file grew in place") << QStringLiteral("grow");
        QTest::newRow("file written over in place") << QStringLiteral("overwrite");
    }

    void aSendReadsTheFileItsStartOpened()
    {
        QFETCH(QString, change);
        const QByteArray bytes = rig::image(1020);
        // A name of its own: what takes its place (a FIFO) would hold the other tests' writes of their image.
        const QString path = writeImage(bytes, QStringLiteral("opened.bin"));
        const auto removeAtEnd = qScopeGuard([&path] { QFile::remove(path); });
        const auto data = m_rig->emulated->thumbnailInterface();
        m_rig->emulated->upload().setInstall({{100}, kInterval});
        QVERIFY(m_rig->camera->startFwUpgrade_blocking(path));

        const QString replacement = m_files.filePath(QStringLiteral("replacement"));
        if (change == QLatin1String("shrink") || change == QLatin1String("grow")
            || change == QLatin1String("overwrite")) {
            // The same file, emptied and written again.
            QByteArray other = rig::image(change == QLatin1String("shrink") ? 600 : 1030);
            if (change == QLatin1String("overwrite"))
                other = QByteArray(bytes.size(), '\x5a');
            writeImage(other, QStringLiteral("opened.bin"));
        } else if (change == QLatin1String("shorter"))
            writeImage(rig::image(300), QStringLiteral("replacement"));
        else if (change == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(replacement).constData(), 0600), 0);
        if (change == QLatin1String("remove"))
            QVERIFY(QFile::remove(path));
        else if (change == QLatin1String("shorter") || change == QLatin1String("fifo"))
            QCOMPARE(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);

        m_rig->camera->sendFwUpgrade();
        QTRY_VERIFY(m_timeline->ended());
        QCOMPARE(data->written(), dataReports(bytes));
        QCOMPARE(m_rig->emulated->upload().image(), bytes);
        QCOMPARE(m_timeline->events.last(kInstalled.size()), kInstalled);
    }

    // The camera's install ends the send, not the upgrade: the session completes once the camera is back from the
    // restart that follows, as the registry brings it back.
    void theUpgradeCompletesOnceTheInstalledCameraIsBack()
    {
        m_rig->emulated->upload().setInstall({{100}, kInterval});
        m_rig->camera->startFwUpgrade(writeImage(rig::image(1020)));
        m_rig->camera->sendFwUpgrade();
        QTRY_VERIFY(m_timeline->ended());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_timeline->events.last(kInstalled.size()), kInstalled);
        QVERIFY(m_logical->isLocked());
        QCOMPARE(m_logical->deviceState(), nmd::DeviceState::Upgrading);

        CameraDevice* camera = m_rig->camera.get();
        QVERIFY(m_logical->removeMediaDevice(camera->id()));
        QVERIFY(m_logical->addMediaDevice(camera));
        QTRY_VERIFY(m_timeline->events.contains("completed"));
        const QStringList ending = m_timeline->from("installed");
        QVERIFY2(ending.last(3) == (QStringList{"device 0", "error ", "completed"}) && ending.count("completed") == 1,
                 qPrintable(ending.join(QLatin1String(" | "))));
        QVERIFY(!m_logical->isLocked());
    }

    void aCameraWithoutLogicalDeviceSendsNothing()
    {
        QVERIFY(m_logical->removeMediaDevice(m_rig->camera->id()));
        m_rig->camera->setLogicalDevice(nullptr);
        QVERIFY(m_rig->camera->startFwUpgrade_blocking(writeImage(rig::image(1020))));

        QVERIFY(!sendOnAnotherThread(*m_rig->camera));
        QCOMPARE(m_rig->emulated->thumbnailInterface()->written(), QList<QByteArray>());
        QCOMPARE(m_rig->emulated->upload().dataReports(), 0);
    }

    // One outcome per run: the stalled send stops at its next step, never reaching Done.
    void aStallFailsTheUpgradeOnce_data()
    {
        QTest::addColumn<Install>("install");
        QTest::newRow("silent after 37") << Install{{0, 37}, kInterval, false, false};
        QTest::newRow("37 again and again") << Install{{0, 37}, 10, true, false};
    }

    // The watchdog runs on the camera's thread, this one, which runs no events until the send has read 37: the
    // watchdog can run out at 37 only, however late the send's thread runs. The progress reads never time out.
    void aStallFailsTheUpgradeOnce()
    {
        QFETCH(Install, install);
        m_rig->emulated->upload().setInstall(install);
        QVERIFY(m_rig->camera->startFwUpgrade_blocking(writeImage(rig::image(1020))));

        const InstallProgressRead read37(37);
        std::atomic<int> outcome{-1};
        std::thread worker([this, &outcome] { outcome = m_rig->camera->sendFwUpgrade_blocking() ? 1 : 0; });
        const QDeadlineTimer deadline(norvatest::kEventWaitMs);
        while (!read37.seen() && outcome < 0 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool stalled = norvatest::waitFor([this] { return m_timeline->events.contains("failed"); });
        // A camera that went silent holds the send in its read: one more report of 37 lets it see the failure.
        m_rig->command()->sendReport(rig::report("aabbcc2204000025"));
        const bool ended = norvatest::waitFor([&outcome] { return outcome >= 0; });
        worker.join();
        QVERIFY(read37.seen());
        QVERIFY(stalled);
        QVERIFY(ended);
        QCOMPARE(outcome.load(), 0);
        QCoreApplication::sendPostedEvents();

        const QStringList& events = m_timeline->events;
        QCOMPARE(events.count("failed"), 1);
        QCOMPARE(m_timeline->from("device 0").mid(0, 3), failed("Firmware update stalled. Please try again."));
        QVERIFY(m_timeline->from("failed").contains("upgrade 0"));
        QVERIFY(!events.contains("upgrade 7"));
        QVERIFY(!events.contains("installed") && !events.contains("completed"));
        QVERIFY(!events.contains("restart"));
        QVERIFY(events.contains("progress 37"));
    }

    // The bar's upgrade drives its paired camera from the logical device's
    // thread: the watchdog still counts, and is reset, on the camera's. The
    // moving progress takes longer in all than the watchdog's second, and
    // moves every 75 ms, far within it.
    void blockingStartAndSendFromTheLogicalDevicesThread_data()
    {
        QTest::addColumn<Install>("install");
        QTest::addColumn<bool>("succeeds");
        Install moving{{}, 75, false, false};
        for (int value = 0; value <= 100; value += 5)
            moving.progress.append(qint8(value));
        QTest::newRow("progress moving") << moving << true;
        QTest::newRow("progress standing still") << Install{{0, 10}, 20, true, false} << false;
    }

    void blockingStartAndSendFromTheLogicalDevicesThread()
    {
        QFETCH(Install, install);
        QFETCH(bool, succeeds);
        m_rig->emulated->upload().setInstall(install);
        const QString path = writeImage(rig::image(1020));
        std::atomic<int> outcome{-1};
        std::atomic<QThread*> worker{nullptr};

        m_logical->execute([this, path, &outcome, &worker] {
            worker = QThread::currentThread();
            const Held<CompositeDevice> member = m_logical->holdPrimaryDevice();
            auto* camera = qobject_cast<CameraDevice*>(member.get());
            const bool started = camera && camera->startFwUpgrade_blocking(path);
            const bool sent = camera && camera->sendFwUpgrade_blocking();
            outcome = started && sent ? 1 : 0;
        });
        QTRY_VERIFY(outcome >= 0);

        QCOMPARE(outcome == 1, succeeds);
        QVERIFY(worker != m_rig->camera->thread());
        const QList<QTimer*> timers = m_rig->camera->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first()->thread(), m_rig->camera->thread());
        QTRY_VERIFY(m_timeline->ended());
        QCOMPARE(m_timeline->events.count("failed"), succeeds ? 0 : 1);
        QCOMPARE(m_timeline->events.contains("installed"), succeeds);
    }

    void aStopEndsTheUpgradeAtOnce_data() { rig::addRows(kStops); }

    // The user's stop (or a quit's) at each step: nothing more of the image goes out, a wait for the camera ends at
    // once (its reads never time out here), and the upgrade ends stopped, never Done. The stop comes from the logical
    // device's thread while what the send told before it still waits there to be told: its None is told after them.
    void aStopEndsTheUpgradeAtOnce()
    {
        QFETCH(int, row);
        const StopCase& c = kStops[row];
        const QByteArray bytes = rig::image(20 * 510);
        emu::CameraUpload& upload = m_rig->emulated->upload();
        upload.setInstall(c.install);
        upload.stallWriteOf(c.stalledReport);
        QVERIFY(m_rig->camera->startFwUpgrade_blocking(writeImage(bytes)));
        const InstallProgressRead read37(37);

        std::atomic<int> outcome{-1};
        std::thread worker;
        if (c.sent) {
            worker = std::thread([this, &outcome] { outcome = m_rig->camera->sendFwUpgrade_blocking() ? 1 : 0; });
            // Without running this thread's events: the send's Uploading is still queued here when the stop comes.
            const QDeadlineTimer deadline(norvatest::kEventWaitMs);
            const auto reached = [&] { return c.stalledReport > 0 ? upload.writeStalled() : read37.seen(); };
            while (!reached() && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QVERIFY(reached());
        }
        m_rig->camera->cancelFwUpgrade();
        upload.resume();
        if (!c.sent)
            worker = std::thread([this, &outcome] { outcome = m_rig->camera->sendFwUpgrade_blocking() ? 1 : 0; });
        const bool ended = norvatest::waitFor([&outcome] { return outcome >= 0; });
        worker.join();
        QVERIFY(ended);
        QCOMPARE(outcome.load(), 0);

        // The send has ended: what it wrote is all the camera gets, and what it told waits here to be told, the stop's
        // failure last.
        QCoreApplication::sendPostedEvents();
        if (c.sent)
            QVERIFY(norvatest::waitFor([this] { return m_timeline->events.contains("failed"); }));
        QCOMPARE(upload.dataReports(), c.reportsReceived);
        QCOMPARE(upload.image(), bytes.left(c.reportsReceived * 510));
        QCOMPARE(commandReports(m_rig->command()->written(), "aabbcc2202").size(), c.reportsReceived == 20 ? 1 : 0);
        const QStringList& events = m_timeline->events;
        QVERIFY(!events.contains("upgrade 7"));
        QVERIFY(!events.contains("installed") && !events.contains("completed"));
        if (c.sent) {
            QCOMPARE(events.count("failed"), 1);
            QVERIFY2(m_timeline->from("device 0").mid(0, 3) == failed(kStopped), qPrintable(events.join(" | ")));
            // The stop's None is the last state told, after those the send told before it; the send's report of the
            // stop may come before or after it.
            const QStringList states = events.filter(QRegularExpression(QStringLiteral("^upgrade ")));
            QVERIFY2(states.endsWith(QStringLiteral("upgrade 0")) && states.count("upgrade 0") == 1
                         && states.indexOf("upgrade 0") > states.indexOf("upgrade 4"),
                     qPrintable(events.join(" | ")));
        } else {
            QVERIFY(!events.contains("device 2"));
            QVERIFY(!events.contains("failed"));
            QCOMPARE(events.last(), QStringLiteral("upgrade 0"));
        }
    }

    // The bar's upgrade sends from the logical device's pool, and the logical device's destruction waits for it,
    // holding the camera's thread: the watchdog still fails an install that stands still, and the destruction
    // ends with the send. This thread runs no events from the send's start to the end of the destruction.
    void theWatchdogKeepsItsWordWhileTheLogicalDeviceGoes()
    {
        m_rig->emulated->upload().setInstall(Install{{0, 37}, 10, true, false});
        const QString path = writeImage(rig::image(1020));
        // The send's line as it reads 37, and the watchdog's as it runs out.
        const InstallProgressRead lines({QStringLiteral("CameraDevice emitting fwUpgradeProgressChanged (INSTALL): 37 "),
                                         QStringLiteral("Progress Timer: TIMEOUT")});
        std::atomic<int> outcome{-1};
        m_logical->execute([logical = m_logical.get(), path, &outcome] {
            const Held<CompositeDevice> member = logical->holdPrimaryDevice();
            auto* camera = qobject_cast<CameraDevice*>(member.get());
            outcome = camera && camera->startFwUpgrade_blocking(path) && camera->sendFwUpgrade_blocking() ? 1 : 0;
        });
        const QDeadlineTimer deadline(norvatest::kEventWaitMs);
        while (!lines.seen(0) && outcome < 0 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(lines.seen(0));

        m_timeline.reset();
        m_logical.reset();
        QCOMPARE(outcome.load(), 0);
        QVERIFY(lines.seen(1));
        QCOMPARE(m_rig->emulated->upload().installs(), 1);
    }

private:
    void setUp(const CameraDevice::Timing& cameraTiming)
    {
        rig::Options options = rig::withoutRestarts();
        options.timing = cameraTiming;
        m_rig = std::make_unique<rig::CameraRig>(options);
        // Its destruction waits for its job as long as a test waits for anything.
        LogicalDeviceTiming logicalTiming;
        logicalTiming.jobStopWaitMs = norvatest::kEventWaitMs;
        m_logical = std::make_unique<LogicalDevice>(QStringLiteral("01000000"), QString(), QStringList{}, nullptr,
                                                    logicalTiming);
        QVERIFY(m_logical->addMediaDevice(m_rig->camera.get()));
        m_timeline = std::make_unique<Timeline>(*m_logical, *m_rig->camera);
        m_rig->emulated->thumbnailInterface()->clearWritten();
    }

    QString writeImage(const QByteArray& bytes, const QString& name = QStringLiteral("image.bin"))
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test image");
        return path;
    }

    QTemporaryDir m_files;
    std::unique_ptr<rig::CameraRig> m_rig;
    std::unique_ptr<LogicalDevice> m_logical;
    std::unique_ptr<Timeline> m_timeline;
};

NORVA_TEST_MAIN(TestCameraUpgrade)
#include "tst_cameraupgrade.moc"
