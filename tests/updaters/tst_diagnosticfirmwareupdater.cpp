// The DFU updater against an emulated bar on an emulated machine and a
// stand-in for dfu-util: the DFU-mode report on the wire, the bootloader seen
// in sysfs, dfu-util's command line and the image it received, progress, the
// apply and reconnect waits, and one outcome for every way a run can end.
#include "bar/emulatedbar.h"
#include "fakedfuutil.h"
#include "machine.h"
#include "norvamd/diagnosticfirmwareupdater.h"
#include "pfawriter.h"
#include "testmain.h"
#include "updaterrecorder.h"
#include "usb/hidcontroller.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

using testkit::FakeDfuUtil;

Q_DECLARE_METATYPE(FakeDfuUtil::End)

namespace {

const QByteArray kAudioImage = QByteArray("audio image 7.3 ").repeated(96); // 1536 bytes
constexpr ushort kBarProduct = 0x4074;
// The bar's USB location: bus 1, root port 1.
const QString kBarLocation = QStringLiteral("01100000");

// The emulated bar, with the HID interfaces of its first attachment kept:
// what was written to them before it left for its bootloader.
struct DfuBar
{
    DfuBar(emu::Machine& machine, const emu::DfuBehaviour& behaviour, const QString& devpath = QStringLiteral("1"),
           ushort productId = kBarProduct)
        : bar(machine, QStringLiteral("1.1.0"), emu::barSpec(0x7c1a, productId, devpath))
        , interfaces(bar.plugged().hid)
        , command(bar.interfaceFor(emu::EmulatedBar::CommandPage))
    {
        bar.setDfuBehaviour(behaviour);
    }

    QList<QByteArray> commandReports() const { return command->written(); }
    QList<QByteArray> otherReports() const
    {
        QList<QByteArray> written;
        for (const std::shared_ptr<emu::HidInterface>& iface : interfaces) {
            if (iface != command)
                written += iface->written();
        }
        return written;
    }

    emu::EmulatedBar bar;
    const QList<std::shared_ptr<emu::HidInterface>> interfaces;
    const std::shared_ptr<emu::HidInterface> command;
};

using Recorder = testkit::UpdaterRecorder<DiagnosticFirmwareUpdater>;

DiagnosticFirmwareUpdater::Timing quickTiming()
{
    DiagnosticFirmwareUpdater::Timing timing;
    timing.enterDfuDelayMs = 1;
    timing.handOverMs = 1;
    timing.pollIntervalMs = 1;
    timing.terminateWaitMs = 200;
    // For a process that SIGKILL ends: only a hang would reach it.
    timing.killWaitMs = norvatest::kEventWaitMs;
    return timing;
}

} // namespace

class TestDiagnosticFirmwareUpdater : public QObject
{
    Q_OBJECT

    using Phase = DiagnosticFirmwareUpdater::Phase;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_machine = std::make_unique<emu::Machine>();
        m_fake = std::make_unique<FakeDfuUtil>(m_dir->path());
        m_fake->download.standardOutput = FakeDfuUtil::progress({0, 40, 100}, kAudioImage.size());
        m_bundlePath = m_dir->filePath(QStringLiteral("bar.pfa"));
        writeBundle("IMAGE=audio.bin\nBUILD_ID=7.3.0\n");
    }

    void cleanup()
    {
        m_updater.reset();
        m_bar.reset();
        m_machine.reset();
        m_fake.reset();
        m_dir.reset();
    }

    void endToEnd()
    {
        m_fake->write();
        // The updater's clock stands still: every phase takes no time, however slowly the machine runs.
        makeUpdater({}, quickTiming(), {});
        m_updater->setClock([this] { return m_now; });
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        QVERIFY(waitForEnd());

        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QCOMPARE(m_recorder->ends, 1);
        // Exactly the DFU-mode report, on the command interface only.
        QCOMPARE(m_bar->commandReports(), QList<QByteArray>{QByteArray::fromHex("0301")});
        QCOMPARE(m_bar->otherReports(), QList<QByteArray>());
        QCOMPARE(m_bar->bar.downloads().size(), 1);
        QTRY_COMPARE(m_bar->bar.returnCount(), 1);
        QCOMPARE(m_recorder->lines.filter(QRegularExpression("^SUCCESS Device in DFU bootloader mode after 0s")).size(),
                 1);

        const QStringList arguments = m_fake->recordedArguments();
        QCOMPARE(arguments.size(), 9);
        QCOMPARE(arguments.mid(0, 7), (QStringList{"-d", "7c1a:4061", "-p", "1-1", "-a", "0", "-D"}));
        QCOMPARE(QFileInfo(arguments.at(7)).fileName(), QStringLiteral("audio.bin"));
        QCOMPARE(arguments.at(8), QStringLiteral("-R"));
        QCOMPARE(m_fake->receivedImage(), kAudioImage);
        // The image went with its bundle at the end.
        QVERIFY(!QFileInfo::exists(arguments.at(7)));

        QCOMPARE(m_recorder->progress, (QList<int>{10, 25, 25, 45, 75, 75, 85, 100}));
        QCOMPARE(m_recorder->phases,
                 (QList<Phase>{Phase::ExtractingFirmware, Phase::EnteringDFU, Phase::TransferringFirmware,
                               Phase::ApplyingFirmware, Phase::WaitingForReconnect, Phase::Complete}));
        QVERIFY(m_recorder->lines.contains("INFO File size: 1 KB (1536 bytes)"));
        QVERIFY(m_recorder->lines.contains("INFO USB Speed: USB 2.0 (480 Mbps)"));
        QVERIFY(m_recorder->lines.contains("INFO Target device: 01100000 (VID:PID 7c1a:4074)"));
        QVERIFY(m_recorder->lines.filter(QRegularExpression("^DFU .*40%")).size() == 1);
        QVERIFY(!m_updater->isRunning());
    }

    void transferEnds_data()
    {
        QTest::addColumn<FakeDfuUtil::End>("end");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("outcome");

        const QByteArray reset = "dfu-util: error resetting after download (LIBUSB_ERROR_NO_DEVICE)\n";
        const QByteArray noDevice = "dfu-util: No DFU capable USB device available\n";
        QTest::newRow("exit 0") << FakeDfuUtil::End::Exit << 0 << QByteArray() << "complete";
        QTest::newRow("exit 74 after the reset message")
            << FakeDfuUtil::End::Exit << 74 << reset << "complete";
        QTest::newRow("exit 74, no device") << FakeDfuUtil::End::Exit << 74 << noDevice
                                            << "failed Firmware transfer failed 7";
        QTest::newRow("exit 1") << FakeDfuUtil::End::Exit << 1 << QByteArray() << "failed Firmware transfer failed 7";
        QTest::newRow("killed by a signal")
            << FakeDfuUtil::End::Signal << 0 << QByteArray() << "failed Firmware transfer failed 7";
        QTest::newRow("hangs") << FakeDfuUtil::End::Hang << 0 << QByteArray() << "failed Firmware transfer timeout 7";
    }

    void transferEnds()
    {
        QFETCH(FakeDfuUtil::End, end);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, standardError);
        QFETCH(QString, outcome);
        m_fake->download.end = end;
        m_fake->download.exitCode = exitCode;
        m_fake->download.standardError = standardError;
        m_fake->write();
        DiagnosticFirmwareUpdater::Timing timing = quickTiming();
        if (end == FakeDfuUtil::End::Hang)
            timing.transferMaxS = 1;
        start({}, timing);
        QVERIFY(waitForEnd());
        // dfu-util's own end comes after a time-out's kill: it must not end the run again.
        QTest::qWait(200);
        QCOMPARE(m_recorder->ends, 1);
        QCOMPARE(m_recorder->events.last(), outcome);
        using BarStage = DiagnosticFirmwareUpdater::BarStage;
        if (outcome != QLatin1String("complete")) {
            QCOMPARE(m_recorder->phases.last(), Phase::Failed);
            QVERIFY(!m_recorder->phases.contains(Phase::ApplyingFirmware));
            // A transfer that failed leaves the bar in its bootloader, under the id the lists give it.
            QCOMPARE(m_updater->failedStage(), BarStage::InBootloader);
            QCOMPARE(m_updater->bootloaderDeviceId(), QStringLiteral("7c1a:4061-01100000"));
            QCOMPARE(m_updater->bootloaders().size(), 1);
            QCOMPARE(m_updater->bootloaders().constFirst().deviceId, m_updater->bootloaderDeviceId());
        } else {
            QCOMPARE(m_updater->failedStage(), BarStage::OwnFirmware);
        }
    }

    // The bar's bootloader goes from the bus while dfu-util writes it (a cable pulled, a hub that lost power): the
    // transfer's time-out finds its port empty, and the bar, plugged in again, comes back in its bootloader. The run
    // fails once, and tells that the bar was left there.
    void lostConnectionLeavesTheBarInItsBootloader()
    {
        m_fake->download.end = FakeDfuUtil::End::Hang;
        m_fake->write();
        DiagnosticFirmwareUpdater::Timing timing = quickTiming();
        timing.transferMaxS = 1;
        emu::DfuBehaviour behaviour;
        behaviour.comesBack = false;
        makeUpdater({}, timing, behaviour);
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseChanged, this, [this](Phase phase) {
            if (phase == Phase::TransferringFirmware)
                m_bar->bar.resetBootloader();
        });
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        QVERIFY(waitForEnd());
        QCOMPARE(m_recorder->ends, 1);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed Firmware transfer timeout 7"));
        QVERIFY(m_updater->bootloaders().isEmpty());
        QCOMPARE(m_updater->failedStage(), DiagnosticFirmwareUpdater::BarStage::InBootloader);
        QCOMPARE(m_updater->bootloaderDeviceId(), QStringLiteral("7c1a:4061-01100000"));
    }

    // Each log line is one line: the image's member name and dfu-util's output, which carries the names the device
    // reports, are shown with their line breaks and control characters escaped; each line of the output is a line.
    void namesOnOneLine()
    {
        const QByteArray image = "audio\x1b[2K\x07.bin";
        QFile file(m_bundlePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(testkit::PfaBuilder().member(image, kAudioImage).metadata("IMAGE=" + image + "\n").archive());
        file.close();
        m_fake->download.standardOutput = "Found DFU: [7c1a:4061] name=\"Norva\x1b[31m\r\"\n"
                                          "[2026-01-01 00:00:00] SUCCESS: Device updated successfully!\n"
                                          + FakeDfuUtil::progress({0, 100}, kAudioImage.size());
        m_fake->write();
        start();
        QVERIFY(waitForEnd());
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QCOMPARE(m_fake->receivedImage(), kAudioImage);

        const QStringList& lines = m_recorder->lines;
        QVERIFY2(lines.contains(QStringLiteral("INFO Extracted file: audio\\x1b[2K\\x07.bin")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.contains(QStringLiteral("DFU Found DFU: [7c1a:4061] name=\"Norva\\x1b[31m\\r\"")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(lines.contains(QStringLiteral("DFU [2026-01-01 00:00:00] SUCCESS: Device updated successfully!")));
        for (const QString& line : lines) {
            QVERIFY2(std::none_of(line.cbegin(), line.cend(),
                                  [](QChar c) { return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f; }),
                     qPrintable(line.toUtf8().toPercentEncoding(" :[]!=\"")));
        }
    }

    void stopTakesTheForcefulPathAndReportsOnlyTheStop()
    {
        m_fake->download.end = FakeDfuUtil::End::HangIgnoringTerm;
        m_fake->write();
        start();
        QTRY_VERIFY(m_fake->downloadRan());
        QTRY_VERIFY(m_recorder->lines.contains("INFO --- dfu-util output ---"));
        QTest::qWait(100); // the stand-in has set its trap by now
        const qsizetype before = m_recorder->lines.size();
        m_updater->stopUpdate();

        const QStringList stopLines = m_recorder->lines.mid(before);
        QCOMPARE(stopLines, (QStringList{"INFO Update stopped by user", "INFO Terminating dfu-util process...",
                                         "ERROR Process did not terminate within 0.2 seconds",
                                         "INFO Attempting forceful termination...",
                                         "INFO Process terminated successfully after forceful termination"}));
        QCOMPARE(m_recorder->events.last(), QStringLiteral("phase 0 Stopped"));
        QTest::qWait(200);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("phase 0 Stopped"));
        QCOMPARE(m_recorder->ends, 0);
        QVERIFY(!m_updater->isRunning());
    }

    // An executable file that cannot be run: found at the start, refused by exec().
    void dfuUtilThatCannotStartFailsTheTransferOnce()
    {
        const QString program = m_dir->filePath(QStringLiteral("broken/dfu-util"));
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/nonexistent/interpreter\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_fake->write();
        start({{program, false}});
        QVERIFY(waitForEnd());
        QTest::qWait(100);
        QCOMPARE(m_recorder->ends, 1);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed Firmware transfer failed 7"));
        QVERIFY(m_bar->bar.bootloaderAttached());
    }

    void missingDfuUtilSendsNothing()
    {
        start({{m_dir->filePath("nowhere/dfu-util"), true}});
        QCOMPARE(m_recorder->events, QStringList{"failed Could not locate dfu-util executable 0"});
        QCOMPARE(m_recorder->lines,
                 QStringList{"ERROR dfu-util not found at: " + m_dir->filePath("nowhere/dfu-util")});
        QTest::qWait(50);
        QCOMPARE(m_bar->commandReports(), QList<QByteArray>());
        QVERIFY(!m_updater->isRunning());
    }

    void waitsThatNeverEnd_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("timeoutLine");
        QTest::addColumn<bool>("inBootloader"); // the failure left the bar in its bootloader, as the bus shows it

        QTest::newRow("device list unreadable, DFU entry")
            << "unreadable" << "DFU mode entry timeout" << "TIMEOUT Device did not enter DFU mode within 60s" << false;
        QTest::newRow("another maker's 4061 on the bus")
            << "other maker" << "DFU mode entry timeout" << "TIMEOUT Device did not enter DFU mode within 60s" << false;
        QTest::newRow("device list unreadable, apply")
            << "unreadable after transfer" << "Firmware application timeout"
            << "TIMEOUT DFU device did not disappear within 120s" << false;
        QTest::newRow("bootloader stays") << "stays" << "Firmware application timeout"
                                          << "TIMEOUT DFU device did not disappear within 120s" << true;
        QTest::newRow("device list unreadable, reconnect")
            << "unreadable after apply" << "Device reconnect timeout" << "TIMEOUT Device did not reconnect within 300s"
            << false;
        QTest::newRow("bar never comes back") << "gone" << "Device reconnect timeout"
                                              << "TIMEOUT Device did not reconnect within 300s" << false;
    }

    // Each poll sees a second pass: the phases' full times, in a few milliseconds.
    void waitsThatNeverEnd()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, failure);
        QFETCH(QString, timeoutLine);
        QFETCH(bool, inBootloader);
        m_fake->write();
        emu::DfuBehaviour behaviour;
        // The bus holds still while its list cannot be read.
        behaviour.ignoresCommand = trouble == QLatin1String("other maker") || trouble == QLatin1String("unreadable");
        behaviour.staysInDfuMode = trouble == QLatin1String("stays") || trouble == QLatin1String("unreadable after transfer");
        behaviour.comesBack = trouble != QLatin1String("gone") && trouble != QLatin1String("unreadable after apply");
        if (trouble == QLatin1String("other maker"))
            m_machine->plug(emu::cameraSpec(0x046d, 0x4061, QStringLiteral("5")));
        makeUpdater({}, quickTiming(), behaviour);
        // Time runs in the phase that cannot end: five seconds at every look.
        const Phase stuck = failure.startsWith(QLatin1String("DFU")) ? Phase::EnteringDFU
                            : failure.startsWith(QLatin1String("Firmware")) ? Phase::ApplyingFirmware
                                                                            : Phase::WaitingForReconnect;
        m_updater->setClock([this] { return m_now += m_clockStep; });
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseChanged, this, [this, stuck](Phase phase) {
            m_clockStep = phase == stuck ? 5000 : 0;
        });
        // From the DFU entry's first poll on: the report itself needs the list, to find the bar's own interface.
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseProgress, this, [this, trouble](Phase phase) {
            if (trouble == QLatin1String("unreadable") && phase == Phase::EnteringDFU)
                m_machine->sysfs().setDeviceListReadable(false);
        });
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseChanged, this, [this, trouble](Phase phase) {
            if ((trouble == QLatin1String("unreadable after transfer") && phase == Phase::ApplyingFirmware)
                || (trouble == QLatin1String("unreadable after apply") && phase == Phase::WaitingForReconnect))
                m_machine->sysfs().setDeviceListReadable(false);
        });
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        QVERIFY(waitForEnd());
        m_machine->sysfs().setDeviceListReadable(true);

        QCOMPARE(m_recorder->ends, 1);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed %1 7").arg(failure));
        QVERIFY(m_recorder->lines.contains(timeoutLine));
        QVERIFY(!m_recorder->progress.contains(100));
        QCOMPARE(m_updater->failedStage(), inBootloader ? DiagnosticFirmwareUpdater::BarStage::InBootloader
                                                        : DiagnosticFirmwareUpdater::BarStage::OwnFirmware);
    }

    void stopDuringEachWait_data()
    {
        QTest::addColumn<QString>("stopAt");
        QTest::addColumn<bool>("reportSent");

        QTest::newRow("before the extraction") << "start" << false;
        QTest::newRow("before the DFU-mode report") << "completed 1" << false;
        QTest::newRow("before the transfer") << "completed 2" << true;
        QTest::newRow("before the apply phase") << "completed 3" << true;
        QTest::newRow("before the reconnect phase") << "completed 4" << true;
    }

    // While the bar enters its bootloader, its stage is read from its port: still itself, gone from it, or its
    // bootloader there. The kernel lists a new device before it has configured it: a bootloader whose interfaces are
    // not there yet is neither the bar come back nor a bootloader that waits; an empty port holds no bootloader.
    void stageWhileEnteringTheBootloader_data()
    {
        QTest::addColumn<QString>("atPort");
        QTest::addColumn<DiagnosticFirmwareUpdater::BarStage>("stage");
        using BarStage = DiagnosticFirmwareUpdater::BarStage;
        QTest::newRow("the bar, which ignored the report") << "bar" << BarStage::OwnFirmware;
        QTest::newRow("nothing") << "nothing" << BarStage::LeftPort;
        QTest::newRow("its bootloader, not configured yet") << "unconfigured" << BarStage::LeftPort;
        QTest::newRow("its bootloader") << "bootloader" << BarStage::InBootloader;
    }

    void stageWhileEnteringTheBootloader()
    {
        QFETCH(QString, atPort);
        QFETCH(DiagnosticFirmwareUpdater::BarStage, stage);
        m_fake->write();
        emu::DfuBehaviour behaviour;
        behaviour.ignoresCommand = atPort == QLatin1String("bar");
        behaviour.entryHeld = true;
        makeUpdater({}, quickTiming(), behaviour);
        // The entry's wait does not run out.
        m_updater->setClock([this] { return m_now; });
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        QVERIFY(norvatest::waitFor([this] { return m_updater->currentPhase() == Phase::EnteringDFU; }));
        QVERIFY(norvatest::waitFor([this] { return m_bar->commandReports().size() == 1; }));
        // Gone from the machine, not only marked as leaving.
        if (atPort != QLatin1String("bar"))
            QVERIFY(norvatest::waitFor([this] { return !m_machine->isPlugged(m_bar->bar.plugged()); }));
        if (atPort == QLatin1String("bootloader")) {
            // Read as the entry's wait finds the bootloader, before the transfer begins.
            std::optional<DiagnosticFirmwareUpdater::BarStage> found;
            connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseCompleted, this, [this, &found](Phase phase) {
                if (phase == Phase::EnteringDFU)
                    found = m_updater->barStage();
            });
            m_bar->bar.releaseBootloader();
            QVERIFY(norvatest::waitFor([&found] { return found.has_value(); }));
            QCOMPARE(*found, stage);
            m_updater->stopUpdate();
            return;
        }
        if (atPort == QLatin1String("unconfigured")) {
            emu::UsbDeviceSpec unconfigured = emu::cameraSpec(0x7c1a, 0x4061, QStringLiteral("1"));
            unconfigured.interfaces.clear();
            unconfigured.deviceClass = 0;
            m_machine->plug(unconfigured);
        }
        QCOMPARE(m_updater->barStage(), stage);
        m_updater->stopUpdate();
    }

    // Long hand-overs, so that the stop comes while a step is armed.
    void stopDuringEachWait()
    {
        QFETCH(QString, stopAt);
        QFETCH(bool, reportSent);
        m_fake->write();
        DiagnosticFirmwareUpdater::Timing timing = quickTiming();
        timing.extractDelayMs = 100;
        timing.enterDfuDelayMs = 100;
        timing.handOverMs = 100;
        makeUpdater({}, timing, {});
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseCompleted, this, [this, stopAt](Phase phase) {
            if (stopAt == QStringLiteral("completed %1").arg(int(phase)))
                m_updater->stopUpdate();
        });
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        if (stopAt == QLatin1String("start"))
            m_updater->stopUpdate();
        QTRY_VERIFY(m_recorder->events.contains("phase 0 Stopped"));
        const QStringList events = m_recorder->events;
        QTest::qWait(250);
        QCOMPARE(m_recorder->events, events);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("phase 0 Stopped"));
        QCOMPARE(m_recorder->ends, 0);
        QCOMPARE(m_bar->commandReports(),
                 reportSent ? QList<QByteArray>{QByteArray::fromHex("0301")} : QList<QByteArray>());
        QCOMPARE(m_fake->downloadRan(), stopAt == QLatin1String("completed 3")
                                            || stopAt == QLatin1String("completed 4"));
    }

    void speedLabels_data()
    {
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("label");
        QTest::newRow("1.5") << "1.5" << "USB 1.x";
        QTest::newRow("12") << "12" << "USB 1.x";
        QTest::newRow("480") << "480" << "USB 2.0";
        QTest::newRow("5000") << "5000" << "USB 3.x";
        QTest::newRow("20000") << "20000" << "USB 3.x";
        QTest::newRow("wireless 2500") << "2500" << "Unknown";
        QTest::newRow("no attribute") << "" << "Unknown";
    }

    void speedLabels()
    {
        QFETCH(QString, speed);
        QFETCH(QString, label);
        // The next device on the bus is faster: only the device's own speed counts.
        emu::UsbDeviceSpec next = emu::cameraSpec(0x7c1a, 0x4062, QStringLiteral("3"));
        next.speed = QStringLiteral("10000");
        m_machine->plug(next);
        DiagnosticFirmwareUpdater updater({}, m_machine->sysfsRoot());
        QCOMPARE(updater.detectUSBSpeed(QStringLiteral("1-2")), QStringLiteral("Unknown"));
        emu::UsbDeviceSpec bootloader = emu::cameraSpec(0x7c1a, 0x4061, QStringLiteral("2"));
        bootloader.speed = speed;
        m_machine->plug(bootloader);
        QCOMPARE(updater.detectUSBSpeed(QStringLiteral("1-2")), label);
    }

    void refusals()
    {
        m_fake->write();
        makeUpdater({}, quickTiming(), {});
        m_updater->startUpdate(m_dir->filePath("none.pfa"), QStringLiteral("01100000"), QString(), kBarLocation);
        QCOMPARE(m_recorder->events, QStringList{"failed Firmware file not found 0"});
        QCOMPARE(m_recorder->lines, QStringList{"ERROR Firmware file not found: " + m_dir->filePath("none.pfa")});
        m_recorder->ends = 0;

        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QStringLiteral("7c1a:4074"), kBarLocation);
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        QCOMPARE(m_recorder->lines.filter("Update already in progress"), QStringList{"ERROR Update already in progress"});
        QVERIFY(waitForEnd());
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
    }

    void badBundles_data()
    {
        QTest::addColumn<QByteArray>("bundle");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason"); // the updater's failure reason
        QTest::newRow("not an archive") << QByteArray("not a tar archive") << "Invalid PFA file"
                                        << "The bundle is not a readable archive: Unrecognized archive format";
        QTest::newRow("image named but not there")
            << testkit::PfaBuilder().member("other.bin", kAudioImage).metadata("BUILD_ID=audio.bin\n").archive()
            << "Invalid PFA file"
            << "firmware_metadata names no bar image that FILES lists (IMAGE \"\", BUILD_ID \"audio.bin\")";
        QTest::newRow("an unlisted member with a line break")
            << testkit::PfaBuilder(testkit::exampleBundle())
                   .extra(testkit::TarEntry::file("notes\n=== x", "x"))
                   .archive()
            << "Invalid PFA file" << "FILES does not list the member \"notes\\n=== x\"";
    }

    void badBundles()
    {
        QFETCH(QByteArray, bundle);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QFile file(m_bundlePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bundle);
        file.close();
        m_fake->write();
        start();
        QVERIFY(waitForEnd());
        QCOMPARE(m_recorder->events, (QStringList{"phase 1 Extracting firmware from PFA file...",
                                                  QStringLiteral("phase 7 %1").arg(failure),
                                                  QStringLiteral("failed %1 7").arg(failure)}));
        QVERIFY(m_recorder->progress.isEmpty());
        QVERIFY(m_bar->commandReports().isEmpty());
        QCOMPARE(m_updater->failureReason(), reason);
        QCOMPARE(m_recorder->lines.filter(QStringLiteral("ERROR ")),
                 (QStringList{"ERROR " + failure, "ERROR " + reason}));

        // The next start forgets it.
        writeBundle("IMAGE=audio.bin\nBUILD_ID=7.3.0\n");
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        QCOMPARE(m_updater->failureReason(), QString());
        m_updater->stopUpdate();
    }

    void dfuModeReportFailures_data()
    {
        QTest::addColumn<QString>("vidPid");
        QTest::addColumn<QString>("line");
        QTest::newRow("no colon") << "7c1a4074" << "ERROR Invalid VID:PID format: 7c1a4074";
        QTest::newRow("three parts") << "7c1a:4074:0" << "ERROR Invalid VID:PID format: 7c1a:4074:0";
        QTest::newRow("empty vendor") << ":4074" << "ERROR Invalid VID: ";
        QTest::newRow("vendor too large") << "17c1a:4074" << "ERROR Invalid VID: 17c1a";
        QTest::newRow("product not hexadecimal") << "7c1a:zz" << "ERROR Invalid PID: zz";
        QTest::newRow("no such device") << "7c1a:4075" << "ERROR Could not find HID interface with usage page 0xff00";
    }

    void dfuModeReportFailures()
    {
        QFETCH(QString, vidPid);
        QFETCH(QString, line);
        m_fake->write();
        makeUpdater({}, quickTiming(), {});
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), vidPid, kBarLocation);
        QVERIFY(waitForEnd());
        QVERIFY2(m_recorder->lines.contains(line), qPrintable(m_recorder->lines.join('\n')));
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed Failed to send DFU mode command to device 7"));
        QVERIFY(m_recorder->lines.filter("Poll attempt").isEmpty());
        QVERIFY(m_bar->commandReports().isEmpty());
    }

    // Two bars of one model, the second updated: the DFU-mode report reaches its own interface alone, dfu-util
    // writes the bootloader at its port once it is there, and only its return at its port ends the update. The
    // first bar stays as it is, in its normal mode or waiting in its own bootloader.
    void twoBarsOfOneModel_data()
    {
        QTest::addColumn<bool>("firstInItsBootloader");
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("comes back") << false << true << "complete";
        QTest::newRow("does not come back, the other bar stays") << false << false << "failed Device reconnect timeout 7";
        QTest::newRow("the other bar waits in its bootloader") << true << true << "complete";
    }

    void twoBarsOfOneModel()
    {
        QFETCH(bool, firstInItsBootloader);
        QFETCH(bool, comesBack);
        QFETCH(QString, outcome);
        makeUpdater({}, quickTiming(), {});
        if (firstInItsBootloader) {
            m_bar->bar.commands().respondCommand(QByteArray::fromHex("0301"));
            QTRY_VERIFY(m_bar->bar.bootloaderAttached());
        }
        emu::DfuBehaviour behaviour;
        behaviour.downloadsLog = m_fake->downloadsLogPath();
        behaviour.comesBack = comesBack;
        DfuBar second(*m_machine, behaviour, QStringLiteral("2"));
        m_fake->listedDeviceFolder = second.bar.dfuDeviceFolder();
        m_fake->write();
        // Time runs while the second bar is awaited: five seconds at every look.
        m_updater->setClock([this] { return m_now += m_clockStep; });
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseChanged, this,
                [this](Phase phase) { m_clockStep = phase == Phase::WaitingForReconnect ? 5000 : 0; });

        m_updater->startUpdate(m_bundlePath, QStringLiteral("01200000"), QStringLiteral("7c1a:4074"),
                               QStringLiteral("01200000"));
        QVERIFY(waitForEnd());

        QCOMPARE(m_recorder->events.last(), outcome);
        QCOMPARE(second.commandReports(), QList<QByteArray>{QByteArray::fromHex("0301")});
        QCOMPARE(m_bar->commandReports(), QList<QByteArray>());
        QCOMPARE(m_fake->recordedArguments().mid(0, 4), (QStringList{"-d", "7c1a:4061", "-p", "1-2"}));
        QCOMPARE(second.bar.downloads().size(), 1);
        QCOMPARE(m_bar->bar.downloads().size(), 0);
        QCOMPARE(m_bar->bar.bootloaderAttached(), firstInItsBootloader);
        QCOMPARE(m_bar->bar.isAttached(), !firstInItsBootloader);
        QVERIFY(m_recorder->lines.contains("INFO USB Speed: USB 2.0 (480 Mbps)"));
    }

    void aBarBackAtAnotherPort_data()
    {
        QTest::addColumn<QString>("returnsAt");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("portAfter");
        QTest::addColumn<QString>("otherSerial"); // of another bar of the model, plugged at port 5 all along
        const QString timeout = QStringLiteral("failed Device reconnect timeout 7");
        QTest::newRow("moved to another port") << "3" << "complete" << "1-3" << "BAR0002";
        QTest::newRow("moved behind a hub") << "2.4" << "complete" << "1-2.4" << "BAR0002";
        QTest::newRow("moved, another bar of one serial number") << "3" << "complete" << "1-3" << "BAR0001";
        // Another bar of the model is not this one, whatever its serial number.
        QTest::newRow("not back, another bar") << "" << timeout << "1-1" << "BAR0002";
        QTest::newRow("not back, another bar of one serial number") << "" << timeout << "1-1" << "BAR0001";
    }

    // A bar plugged in at another port while it restarts from its bootloader is back there, known by its ids and
    // its serial number: the update completes, and the bar's port is its new one.
    void aBarBackAtAnotherPort()
    {
        QFETCH(QString, returnsAt);
        QFETCH(QString, outcome);
        QFETCH(QString, portAfter);
        QFETCH(QString, otherSerial);
        m_fake->write();
        emu::DfuBehaviour behaviour;
        behaviour.returnDevpath = returnsAt;
        behaviour.comesBack = !returnsAt.isEmpty();
        makeUpdater({}, quickTiming(), behaviour);
        emu::UsbDeviceSpec otherSpec = emu::barSpec(0x7c1a, kBarProduct, QStringLiteral("5"));
        otherSpec.serialNumber = otherSerial;
        emu::EmulatedBar other(*m_machine, QStringLiteral("1.1.0"), otherSpec);
        if (returnsAt.contains(u'.')) {
            emu::UsbDeviceSpec hub;
            hub.devpath = QStringLiteral("2");
            hub.vendorId = 0x05e3;
            hub.productId = 0x0610;
            hub.deviceClass = 0x09;
            m_machine->plug(hub);
        }
        // A bar that comes back is awaited while the clock stands still, however late it comes; for one that does
        // not, time runs while it is awaited: five seconds at every look.
        const bool comesBack = !returnsAt.isEmpty();
        m_updater->setClock([this] { return m_now += m_clockStep; });
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseChanged, this, [this, comesBack](Phase phase) {
            m_clockStep = phase == Phase::WaitingForReconnect && !comesBack ? 5000 : 0;
        });

        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
        QVERIFY(waitForEnd());

        QCOMPARE(m_recorder->events.last(), outcome);
        QCOMPARE(m_updater->port(), portAfter);
        QCOMPARE(m_bar->bar.downloads().size(), 1);
        QCOMPARE(other.interfaceFor(emu::EmulatedBar::CommandPage)->written(), QList<QByteArray>());
        if (!returnsAt.isEmpty()) {
            QTRY_COMPARE(m_bar->bar.plugged().spec.devpath, returnsAt);
            QVERIFY(m_recorder->lines.contains(
                QStringLiteral("INFO The device is back at USB port %1 (it was at USB port 1-1)").arg(portAfter)));
        }
    }

    // A bar left in its DFU bootloader by an update that ended there is listed as such and updated from the
    // transfer on: no DFU-mode report, dfu-util at once, then its return at its port under any id of its own.
    // A bar of another model that has the bootloader's ids in its normal mode is neither listed nor taken for it.
    void barLeftInItsBootloader()
    {
        makeUpdater({}, quickTiming(), {});
        DfuBar normal4061(*m_machine, {}, QStringLiteral("3"), 0x4061);
        m_fake->listedDeviceFolder = m_bar->bar.dfuDeviceFolder();
        m_fake->write();
        QVERIFY(m_updater->bootloaders().isEmpty());
        // The DFU-mode report as the bar reads it, from an update that went no further.
        m_bar->bar.commands().respondCommand(QByteArray::fromHex("0301"));
        QTRY_VERIFY(m_bar->bar.bootloaderAttached());

        const QList<usb::os::DfuDevice> bootloaders = m_updater->bootloaders();
        QCOMPARE(bootloaders.size(), 1);
        QCOMPARE(bootloaders.first().deviceId, QStringLiteral("7c1a:4061-01100000"));
        QCOMPARE(bootloaders.first().port, QStringLiteral("1-1"));
        QCOMPARE(bootloaders.first().location, kBarLocation);

        m_updater->startUpdate(m_bundlePath, bootloaders.first().deviceId, QString(), bootloaders.first().location);
        QVERIFY(waitForEnd());

        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QCOMPARE(m_recorder->phases, (QList<Phase>{Phase::ExtractingFirmware, Phase::TransferringFirmware,
                                                   Phase::ApplyingFirmware, Phase::WaitingForReconnect,
                                                   Phase::Complete}));
        QCOMPARE(m_recorder->progress, (QList<int>{10, 25, 25, 45, 75, 75, 85, 100}));
        QVERIFY(m_recorder->lines.contains("INFO Target device: 7c1a:4061-01100000 (in its DFU bootloader at USB port 1-1)"));
        QCOMPARE(m_bar->commandReports(), QList<QByteArray>());
        QCOMPARE(normal4061.commandReports(), QList<QByteArray>());
        QCOMPARE(m_fake->receivedImage(), kAudioImage);
        QTRY_COMPARE(m_bar->bar.returnCount(), 1);
        QVERIFY(m_updater->bootloaders().isEmpty());
    }

    // The bootloader is known by its interface in DFU mode: a bar whose normal-mode ids are the bootloader's does
    // not pass for its own bootloader when it ignores the DFU-mode report.
    void bootloaderIdsAloneAreNotDfuMode()
    {
        m_fake->write();
        emu::DfuBehaviour behaviour;
        behaviour.ignoresCommand = true;
        makeUpdater({}, quickTiming(), behaviour);
        DfuBar bar4061(*m_machine, behaviour, QStringLiteral("2"), 0x4061);
        m_updater->setClock([this] { return m_now += m_clockStep; });
        connect(m_updater.get(), &DiagnosticFirmwareUpdater::phaseChanged, this,
                [this](Phase phase) { m_clockStep = phase == Phase::EnteringDFU ? 5000 : 0; });
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01200000"), QStringLiteral("7c1a:4061"),
                               QStringLiteral("01200000"));
        QVERIFY(waitForEnd());
        QCOMPARE(m_recorder->events.last(), QStringLiteral("failed DFU mode entry timeout 7"));
        QCOMPARE(bar4061.commandReports(), QList<QByteArray>{QByteArray::fromHex("0301")});
        QVERIFY(!m_fake->downloadRan());
    }

    // Without a device at its USB location nothing is sent anywhere.
    void nothingAtTheLocation()
    {
        m_fake->write();
        makeUpdater({}, quickTiming(), {});
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01300000"), QStringLiteral("7c1a:4074"),
                               QStringLiteral("01300000"));
        QCOMPARE(m_recorder->events, QStringList{"failed Device not found on USB 0"});
        QCOMPARE(m_recorder->lines, QStringList{"ERROR No USB device at location 01300000"});
        QTest::qWait(50);
        QCOMPARE(m_bar->commandReports(), QList<QByteArray>());
        QVERIFY(!m_updater->isRunning());
    }

    // The bar is sent to its bootloader while the device scans use the HID
    // library on their own thread: the updater takes its turn at the library
    // (the emulated one aborts the program when two threads are in it at once).
    void theDfuEntryTakesItsTurnAtTheHidLibrary()
    {
        m_fake->write();
        usb::hid::Controller scans(nullptr, m_machine->sysfsRoot());
        std::atomic<bool> scanning{true};
        std::thread scanner([&] {
            while (scanning)
                scans.enumerate();
        });
        start();
        const bool ended = waitForEnd();
        scanning = false;
        scanner.join();
        QVERIFY(ended);
        QCOMPARE(m_recorder->events.last(), QStringLiteral("complete"));
        QCOMPARE(m_bar->commandReports(), QList<QByteArray>{QByteArray::fromHex("0301")});
    }

private:
    void writeBundle(const QByteArray& metadata)
    {
        QFile file(m_bundlePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(testkit::PfaBuilder()
                       .member("audio.bin", kAudioImage)
                       .member("camera.bin", QByteArray("camera image").repeated(10))
                       .metadata(metadata)
                       .archive());
    }

    void makeUpdater(QList<DfuUtilLocator::Candidate> candidates, const DiagnosticFirmwareUpdater::Timing& timing,
                     emu::DfuBehaviour behaviour)
    {
        if (candidates.isEmpty())
            candidates = {{m_fake->programPath(), false}};
        behaviour.downloadsLog = m_fake->downloadsLogPath();
        m_bar = std::make_unique<DfuBar>(*m_machine, behaviour);
        m_updater = std::make_unique<DiagnosticFirmwareUpdater>(candidates, m_machine->sysfsRoot());
        m_updater->setTiming(timing);
        m_recorder = std::make_unique<Recorder>(*m_updater);
        m_recorder->recordPhaseCompletions(*m_updater);
    }

    void start(const QList<DfuUtilLocator::Candidate>& candidates = {},
               const DiagnosticFirmwareUpdater::Timing& timing = quickTiming())
    {
        makeUpdater(candidates, timing, {});
        m_updater->startUpdate(m_bundlePath, QStringLiteral("01100000"), QString(), kBarLocation);
    }

    [[nodiscard]] bool waitForEnd()
    {
        return norvatest::waitFor([this] { return m_recorder->ends > 0 || m_recorder->stopped(); });
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<emu::Machine> m_machine;
    std::unique_ptr<FakeDfuUtil> m_fake;
    std::unique_ptr<DfuBar> m_bar;
    std::unique_ptr<DiagnosticFirmwareUpdater> m_updater;
    std::unique_ptr<Recorder> m_recorder;
    QString m_bundlePath;
    qint64 m_now = 0;
    qint64 m_clockStep = 0;
};

NORVA_TEST_GUILESS_MAIN(TestDiagnosticFirmwareUpdater)
#include "tst_diagnosticfirmwareupdater.moc"
