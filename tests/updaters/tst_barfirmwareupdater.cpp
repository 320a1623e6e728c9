// The bar firmware updater against a controller that records what it is
// asked and emits the firmware signals the test gives it. The bar is a real
// BarDevice in a logical device: its upgrade job announces VerifyingArchive
// when the updater queued it.
#include "bar/bardevice.h"
#include "device/logicaldevice.h"
#include "norvamd/devicecontroller.h"
#include "testmain.h"
#include "updaters/barfirmwareupdater.h"
#include "usb/hidcontroller.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace {

const QString kBarId = QStringLiteral("01210000");

class ControllerDouble : public DeviceController
{
public:
    ControllerDouble()
        : DeviceController(NoDeviceLibrary{})
    {
    }

    QVariantMap getVolatileDetails(const QString& id) override { return id == kBarId ? details : QVariantMap(); }
    BarDevice* getBarDevice(const QString& id) override
    {
        lookups.append(id);
        return bars.value(id);
    }

    QVariantMap details;
    QMap<QString, BarDevice*> bars;
    QStringList lookups;
};

BarDevice::Timing quietTiming()
{
    BarDevice::Timing timing;
    timing.deferredInitMs = 24 * 3600 * 1000;
    return timing;
}

struct UpdaterRig
{
    UpdaterRig()
    {
        logical.addMediaDevice(&bar);
        controller.bars.insert(kBarId, &bar);
        updater.setTransferStepMs(1);
        QObject::connect(&logical, &LogicalDevice::fwUpgradeStateChanged, &logical,
                         [this](nmd::fw::UpgradeState state) { states.append(int(state)); });
        bundle = folder.filePath(QStringLiteral("bar.pfa"));
        QFile file(bundle);
        if (file.open(QIODevice::WriteOnly))
            file.write("bundle");
    }

    ~UpdaterRig() { logical.removeMediaDevice(bar.id()); }

    QTemporaryDir folder;
    QString bundle;
    usb::hid::Controller hid;
    ControllerDouble controller;
    BarDevice bar{QStringLiteral("7c1a:4074-01210000"), &hid, nullptr, quietTiming()};
    LogicalDevice logical{kBarId, QStringLiteral("qtx28b1"), {}};
    QList<int> states; // the logical device's upgrade states
    BarFirmwareUpdater updater{&controller};
    QSignalSpy phases{&updater, &BarFirmwareUpdater::phaseChanged};
    QSignalSpy progress{&updater, &BarFirmwareUpdater::progressChanged};
    QSignalSpy components{&updater, &BarFirmwareUpdater::componentChanged};
    QSignalSpy completions{&updater, &BarFirmwareUpdater::updateComplete};
    QSignalSpy failures{&updater, &BarFirmwareUpdater::updateFailed};
    QSignalSpy logs{&updater, &BarFirmwareUpdater::logMessage};

    // The longest transfer step a test sets, as long as a timer can be that Qt keeps precise (a coarse timer of up
    // to 20 ms is): a precise timer of this length started later fires after the step.
    static constexpr int kStepMs = 20;

    // Waits until a timer of kStepMs, started now, has fired: a transfer step set before this call has run, or
    // did not exist.
    bool stepPassed()
    {
        bool passed = false;
        QTimer::singleShot(kStepMs, Qt::PreciseTimer, &updater, [&passed] { passed = true; });
        return norvatest::waitFor([&passed] { return passed; });
    }

    // The bar's upgrade job was queued: it announced VerifyingArchive.
    bool transferSent() { return norvatest::waitFor([this] { return states.contains(2); }); }

    QStringList messages() const
    {
        QStringList texts;
        for (const QList<QVariant>& line : logs)
            texts.append(line.at(1).toString() + QLatin1Char(' ') + line.at(2).toString());
        return texts;
    }
};

} // namespace

class TestBarFirmwareUpdater : public QObject
{
    Q_OBJECT

    using Phase = BarFirmwareUpdater::Phase;

private slots:
    void refusals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing file") << "missing.pfa" << kBarId << "Firmware file does not exist";
        QTest::newRow("missing .bin file") << "missing.bin" << kBarId << "Firmware file does not exist";
        QTest::newRow("not a bundle") << "camera.bin" << kBarId << "Bar firmware updates require .pfa files";
        QTest::newRow("not a bar") << "bar.pfa" << "01100000" << "Could not access bar device";
    }

    void refusals()
    {
        QFETCH(QString, file);
        QFETCH(QString, id);
        QFETCH(QString, error);
        UpdaterRig rig;
        QFile other(rig.folder.filePath(QStringLiteral("camera.bin")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        rig.updater.startUpdate(rig.folder.filePath(file), id);
        QCOMPARE(rig.failures.size(), 1);
        QCOMPARE(rig.failures.at(0).at(0).toString(), error);
        QCOMPARE(rig.failures.at(0).at(1).value<Phase>(), Phase::Failed);
        QCOMPARE(rig.phases.last().at(0).value<Phase>(), Phase::Failed);
        QCOMPARE(rig.messages().last(), QStringLiteral("ERROR ") + error);
        QVERIFY(!rig.updater.isRunning());
        // Past the transfer step, had the refused start set one: no job was asked for.
        QVERIFY(rig.stepPassed());
        QVERIFY(!rig.messages().contains("INFO Initiating firmware transfer..."));
        QVERIFY(rig.states.isEmpty());
    }

    void withoutController()
    {
        UpdaterRig rig;
        BarFirmwareUpdater updater(nullptr);
        QSignalSpy failures(&updater, &BarFirmwareUpdater::updateFailed);
        updater.startUpdate(rig.bundle, kBarId);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("Device controller not available"));
    }

    void startBannerAndSecondStart()
    {
        UpdaterRig rig;
        rig.controller.details = {{"firmware_version", "1.2.30"}, {"firmware_version_extended", "1.2.30-g0a1b"}};
        const QString upper = rig.folder.filePath(QStringLiteral("BAR.PFA"));
        QVERIFY(QFile::copy(rig.bundle, upper));
        QSignalSpy jobFailed(&rig.logical, &LogicalDevice::fwUpgradeErrorOccured);
        // The job takes the first start's file (on its logical device's pool, after the start) and checks it.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Invalid PFA file: \"%1\"").arg(upper)));
        rig.updater.startUpdate(upper, kBarId);
        QVERIFY(rig.updater.isRunning());
        rig.updater.startUpdate(rig.bundle, kBarId);
        QVERIFY(rig.transferSent());
        QCOMPARE(rig.messages(),
                 (QStringList{"INFO === BAR FIRMWARE UPDATE STARTED ===", "INFO Firmware file: BAR.PFA",
                              "INFO Target device: " + kBarId, "INFO ", "INFO Current firmware version: 1.2.30",
                              "INFO Extended firmware version: 1.2.30-g0a1b", "INFO ", "INFO Starting bar firmware update...",
                              "INFO BarDevice will extract and sequence camera + audio updates", "INFO ",
                              "ERROR Bar update already in progress", "INFO Initiating firmware transfer..."}));
        QTRY_COMPARE_WITH_TIMEOUT(jobFailed.size(), 1, norvatest::kEventWaitMs);
        // Taken by that job: no later one uses it again.
        QCOMPARE(rig.bar.fwFilePath(), QString());
        QVERIFY(rig.failures.isEmpty());
        QVERIFY(rig.phases.isEmpty());
    }

    // A video bar's camera installs its image first; the update completes once, after the bar's own stage.
    void videoBarCompletesOnce()
    {
        UpdaterRig rig;
        qint64 now = 40000;
        rig.updater.setClock([&now] { return now; });
        rig.updater.startUpdate(rig.bundle, kBarId);
        QVERIFY(rig.transferSent());
        emit rig.controller.fwUpdateComponentChanged(kBarId, QStringLiteral("Camera"));
        emit rig.controller.fwUpgradeProgressChanged(kBarId, 40);
        now += 60000;
        emit rig.controller.fwImageInstalled(kBarId); // the camera's
        QVERIFY(rig.completions.isEmpty());
        emit rig.controller.fwUpdateComponentChanged(kBarId, QStringLiteral("Audio"));
        emit rig.controller.fwUpgradeProgressChanged(kBarId, 255);
        emit rig.controller.fwUpgradeProgressChanged(kBarId, 100);
        now += 65999;
        emit rig.controller.fwUpgradeCompleted(kBarId);
        now += 60000;
        emit rig.controller.fwUpgradeCompleted(kBarId); // after the end: nothing
        emit rig.controller.fwUpgradeErrorOccured(kBarId);

        QCOMPARE(rig.completions.size(), 1);
        QCOMPARE(rig.completions.at(0).at(0).toInt(), 125);
        QVERIFY(rig.failures.isEmpty());
        QList<Phase> phases;
        for (const QList<QVariant>& change : std::as_const(rig.phases))
            phases.append(change.at(0).value<Phase>());
        QCOMPARE(phases, (QList<Phase>{Phase::UpdatingCamera, Phase::UpdatingAudio, Phase::Complete}));
        QList<int> percents;
        for (const QList<QVariant>& change : std::as_const(rig.progress))
            percents.append(change.at(0).toInt());
        QCOMPARE(percents, (QList<int>{40, 255, 100, 100}));
        QCOMPARE(rig.components.size(), 2);
        const QStringList lines = rig.messages();
        QVERIFY(lines.contains("INFO Progress: 40%"));
        QVERIFY(!lines.contains("INFO Progress: 255%"));
        QCOMPARE(lines.mid(lines.size() - 5),
                 (QStringList{"INFO " + QString(40, '='), "INFO BAR FIRMWARE UPDATE COMPLETE", "INFO " + QString(40, '='),
                              "INFO Total time: 125s (2m 5s)", "SUCCESS Bar updated successfully!"}));
    }

    // The total time: whole seconds of the run's own, from its start to its completion.
    void totalTime_data()
    {
        QTest::addColumn<qint64>("earlierRunMs"); // a failed run before this one, that long (0: none)
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("line");
        QTest::newRow("at once") << qint64(0) << qint64(0) << 0 << "Total time: 0s (0m 0s)";
        QTest::newRow("a second less a millisecond") << qint64(0) << qint64(999) << 0 << "Total time: 0s (0m 0s)";
        QTest::newRow("a minute less a millisecond") << qint64(0) << qint64(59999) << 59 << "Total time: 59s (0m 59s)";
        QTest::newRow("a minute") << qint64(0) << qint64(60000) << 60 << "Total time: 60s (1m 0s)";
        QTest::newRow("over an hour") << qint64(0) << qint64(3723500) << 3723 << "Total time: 3723s (62m 3s)";
        QTest::newRow("after a failed run") << qint64(50000) << qint64(1500) << 1 << "Total time: 1s (0m 1s)";
    }

    void totalTime()
    {
        QFETCH(qint64, earlierRunMs);
        QFETCH(qint64, elapsedMs);
        QFETCH(int, seconds);
        QFETCH(QString, line);
        UpdaterRig rig;
        // The clock runs on before the start: the updater was made long before it updates.
        qint64 now = 1000;
        rig.updater.setClock([&now] { return now; });
        now = 7000000;
        if (earlierRunMs > 0) {
            rig.updater.startUpdate(rig.bundle, kBarId);
            now += earlierRunMs;
            emit rig.controller.fwUpgradeErrorOccured(kBarId);
            QCOMPARE(rig.failures.size(), 1);
            now += 20000;
        }
        rig.updater.startUpdate(rig.bundle, kBarId);
        emit rig.controller.fwUpdateComponentChanged(kBarId, QStringLiteral("Audio"));
        now += elapsedMs;
        emit rig.controller.fwUpgradeCompleted(kBarId);
        QCOMPARE(rig.completions.size(), 1);
        QCOMPARE(rig.completions.at(0).at(0).toInt(), seconds);
        const QStringList lines = rig.messages();
        QCOMPARE(lines.mid(lines.size() - 2, 1), QStringList{"INFO " + line});
    }

    void otherIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("another device") << "01300000";
        QTest::newRow("trailing blank") << "01210000 ";
        QTest::newRow("empty") << "";
    }

    void otherIds()
    {
        QFETCH(QString, id);
        UpdaterRig rig;
        rig.updater.startUpdate(rig.bundle, kBarId);
        emit rig.controller.fwUpdateComponentChanged(id, QStringLiteral("Audio"));
        emit rig.controller.fwUpgradeProgressChanged(id, 50);
        emit rig.controller.fwUpgradeCompleted(id);
        emit rig.controller.fwUpgradeErrorOccured(id);
        QVERIFY(rig.phases.isEmpty());
        QVERIFY(rig.progress.isEmpty() && rig.components.isEmpty());
        QVERIFY(rig.completions.isEmpty() && rig.failures.isEmpty());
        QVERIFY(rig.updater.isRunning());
    }

    // After a stop, nothing of the stopped run acts: not its signals, not its pending step.
    void nothingAfterStop()
    {
        UpdaterRig rig;
        rig.updater.setTransferStepMs(UpdaterRig::kStepMs);
        rig.updater.startUpdate(rig.bundle, kBarId);
        rig.updater.stopUpdate();
        QCOMPARE(rig.phases.size(), 1);
        QCOMPARE(rig.phases.at(0).at(0).value<Phase>(), Phase::Idle);
        QCOMPARE(rig.phases.at(0).at(1).toString(), QStringLiteral("Stopped"));
        QCOMPARE(rig.messages().last(), QStringLiteral("INFO Bar update stopped by user"));
        emit rig.controller.fwUpdateComponentChanged(kBarId, QStringLiteral("Audio"));
        emit rig.controller.fwUpgradeProgressChanged(kBarId, 50);
        emit rig.controller.fwUpgradeCompleted(kBarId);
        emit rig.controller.fwUpgradeErrorOccured(kBarId);
        QVERIFY(rig.stepPassed());
        QCOMPARE(rig.phases.size(), 1);
        QVERIFY(rig.progress.isEmpty() && rig.completions.isEmpty() && rig.failures.isEmpty());
        // The step never queued the job; the stop's cancel put the state back to None.
        QVERIFY(!rig.states.contains(2));
        QVERIFY(!rig.messages().contains("INFO Initiating firmware transfer..."));
        rig.updater.stopUpdate();
        QCOMPARE(rig.phases.size(), 1);
    }

    // Each run reports once, however many runs the updater made.
    void oneOutcomePerRun()
    {
        UpdaterRig rig;
        for (int run = 1; run <= 3; ++run) {
            rig.updater.startUpdate(rig.bundle, kBarId);
            emit rig.controller.fwUpdateComponentChanged(kBarId, QStringLiteral("Audio"));
            emit rig.controller.fwUpgradeProgressChanged(kBarId, 30);
            QCOMPARE(rig.progress.size(), run);
            QCOMPARE(rig.components.size(), run);
            if (run == 3)
                emit rig.controller.fwUpgradeCompleted(kBarId);
            else
                emit rig.controller.fwUpgradeErrorOccured(kBarId);
        }
        QCOMPARE(rig.failures.size(), 2);
        QCOMPARE(rig.failures.at(0).at(0).toString(), QStringLiteral("Firmware update failed"));
        QCOMPARE(rig.completions.size(), 1);
        QCOMPARE(rig.progress.size(), 4); // the last one the completion's 100
    }

    // The bar goes between the start and the step: the step finds no bar and fails.
    void barGoneBeforeTheStep()
    {
        UpdaterRig rig;
        rig.updater.setTransferStepMs(30);
        rig.updater.startUpdate(rig.bundle, kBarId);
        rig.controller.bars.clear();
        QTRY_COMPARE(rig.failures.size(), 1);
        QCOMPARE(rig.failures.at(0).at(0).toString(), QStringLiteral("Could not access bar device"));
        QCOMPARE(rig.controller.lookups, (QStringList{kBarId, kBarId}));
        QVERIFY(!rig.states.contains(2));
    }

    void destructionStops()
    {
        UpdaterRig rig;
        auto updater = std::make_unique<BarFirmwareUpdater>(&rig.controller);
        QSignalSpy phases(updater.get(), &BarFirmwareUpdater::phaseChanged);
        updater->startUpdate(rig.bundle, kBarId);
        QTRY_VERIFY(rig.states.contains(1)); // Pending
        updater.reset();
        QCOMPARE(phases.size(), 1);
        QCOMPARE(phases.at(0).at(1).toString(), QStringLiteral("Stopped"));
        QTRY_COMPARE(rig.states.last(), 0);
    }
};

NORVA_TEST_MAIN(TestBarFirmwareUpdater)
#include "tst_barfirmwareupdater.moc"
