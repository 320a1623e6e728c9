// The update manager's routing and flows over recording updaters and a recording controller: which family each
// report reaches in each stage, the bar update's checks, camera-stage exits and reconnection polling, and the
// refusals of flows that would share an updater.
#include "logtap.h"
#include "managerrig.h"
#include "testmain.h"
#include "viewmodelrig.h"

#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

using namespace fwrig;
using AudioPhase = DiagnosticFirmwareUpdater::Phase;
using CameraPhase = CameraFirmwareUpdater::Phase;
using UpgradeState = nmd::fw::UpgradeState;

namespace {

// Filters a signal log down to the named signals, keeping the order in which they were logged, so
// a test can compare one interleaved sequence. A name has to be followed by an opening bracket or
// be the whole line: "phaseStatusChanged" keeps "phaseStatusChanged(2, s)" but neither
// "barPhaseStatusChanged(3, s)" nor a longer name that begins the same way, and "isRunningChanged"
// is kept by the equality test as it logs no arguments.
QStringList only(const QStringList& lines, const QStringList& prefixes)
{
    QStringList kept;
    for (const QString& line : lines) {
        for (const QString& prefix : prefixes) {
            if (line.startsWith(prefix + QLatin1Char('(')) || line == prefix) {
                kept.append(line);
                // Stops at the first matching name, so a line is kept once even when a name is
                // given twice in `prefixes`.
                break;
            }
        }
    }
    return kept;
}

// The completion and error signals of all three flows. A test that filters by this list also
// notices an end reported by the wrong flow. The order here does not matter, since only() keeps
// the order of the log.
const QStringList kEndSignals{QStringLiteral("updateCompleted"), QStringLiteral("updateErrorOccurred"),
                              QStringLiteral("barUpdateCompleted"), QStringLiteral("barUpdateErrorOccurred"),
                              QStringLiteral("cameraUpdateCompleted"), QStringLiteral("cameraUpdateErrorOccurred")};

} // namespace

// Each test builds its own rig, brings the manager into a flow, clears the log, emits the signals
// of the updaters or the controller by hand, and compares what the manager emitted and which calls
// it made. Audio updater reports reach the manager while Rig::settle() runs, so a test settles
// before it reads their effect. Several camera checks read the effect straight after the emit.
class UpdaterManagerRoutingTest : public QObject
{
    Q_OBJECT

private:
    // The bar of `details` at kBar (beside what `scene` lists, where given), its update started; the camera stage
    // runs unless the bar is audio-only.
    static void startBar(Rig& rig, const QVariantMap& details = videoBar(), const SceneController::Scene& scene = {})
    {
        rig.busFollowsScenes();
        // An empty `scene` stands for the bar alone. A scene that is given replaces it whole, so
        // it has to contain kBar itself, or the start is refused for want of details.
        rig.controller.setScene(scene.isEmpty() ? SceneController::Scene{{kBar, details}} : scene);
        rig.manager->startBarUpdate(rig.bundle, kBar);
        // On failure this returns from the helper alone: the calling test is marked failed but
        // still runs its remaining lines.
        QVERIFY(rig.manager->isBarUpdateRunning());
        // Drops the signals of the start itself, so that the callers' expectations begin with the
        // first report after it. Tests about the start signals, such as audioOnlyBarSkipsCamera,
        // call the manager directly instead.
        rig.log->clear();
    }

private slots:
    // The updater's percentage covers the whole update, and the transfer takes the part from 25 up
    // to, but not including, 75. The text shows the share of that part, (percentage - 25) * 2: 25
    // gives 0, 50 gives 50 and 74 gives 98.
    void audioProgress_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("percentage");
        QTest::addColumn<bool>("barStage");
        QTest::addColumn<QStringList>("expected");

        const int transfer = int(AudioPhase::TransferringFirmware);
        QTest::newRow("24 before the transfer range") << transfer << 24 << false << QStringList();
        QTest::newRow("25 starts it") << transfer << 25 << false
                                      << QStringList{"phaseStatusChanged(2, Transferring firmware (0%))"};
        QTest::newRow("50 is half") << transfer << 50 << false
                                    << QStringList{"phaseStatusChanged(2, Transferring firmware (50%))"};
        QTest::newRow("74 is the last") << transfer << 74 << false
                                        << QStringList{"phaseStatusChanged(2, Transferring firmware (98%))"};
        // The upper bound is exclusive, so 75 gives no "(100%)" text. The 100% line in audioPhases
        // appears without any progressChanged report.
        QTest::newRow("75 after it") << transfer << 75 << false << QStringList();
        // 60 lies within the transfer range, yet gives nothing: the current phase has to be the
        // transfer as well.
        QTest::newRow("60 while applying") << int(AudioPhase::ApplyingFirmware) << 60 << false << QStringList();
        // The bar's own progress signal carries the scaled figure, not the raw one; at 50 both
        // happen to be equal. It comes after the plain phase text and has the same bounds, as the
        // next row shows.
        QTest::newRow("50 in the bar's audio stage")
            << transfer << 50 << true
            << QStringList{"phaseStatusChanged(2, Transferring firmware (50%))", "barAudioProgressChanged(50)"};
        QTest::newRow("75 in the bar's audio stage") << transfer << 75 << true << QStringList();
    }
    void audioProgress()
    {
        QFETCH(int, phase);
        QFETCH(int, percentage);
        QFETCH(bool, barStage);
        QFETCH(QStringList, expected);

        Rig rig;
        if (barStage)
            startBar(rig, audioOnlyBar());
        // The manager judges a percentage by the phase it is in, so the phase has to be delivered
        // first. Its own phaseStatusChanged line is then cleared, as it would otherwise precede
        // the expected ones.
        emit rig.audio->phaseChanged(AudioPhase(phase), QStringLiteral("phase"));
        Rig::settle();
        rig.log->clear();
        emit rig.audio->progressChanged(percentage);
        Rig::settle();
        QCOMPARE(only(rig.log->lines, {"phaseStatusChanged", "barAudioProgressChanged"}), expected);
        // The progress property keeps the raw percentage of the whole update, also outside the
        // transfer range: 24 stays 24 although no text is shown for it.
        QCOMPARE(rig.manager->progress(), percentage);
    }

    // Shown numbers are the updater's phase less one: extracting is 1 and shown as 0, complete is
    // 6 and shown as 5. Failed, 7, is shown as -1. In phaseTimeUpdated the arguments are the shown
    // number, the 7 seconds passed to phaseCompleted, and the seconds expected for the phase, 0
    // where there is no expectation.
    void audioPhases_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("barStage");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("extracting") << 1 << false << QStringList{"phaseStatusChanged(0, s)", "phaseTimeUpdated(0, 7, 0)"};
        // The 5 seconds passed to phaseProgress appear in a text of the manager's own. Extracting,
        // the row before, has no such text, so its elapsed time leaves no line.
        QTest::newRow("entering DFU") << 2 << false
                                      << QStringList{"phaseStatusChanged(1, s)", "phaseStatusChanged(1, Entering DFU mode (5s))",
                                                     "phaseTimeUpdated(1, 7, 25)"};
        // The transfer is shown in percent rather than seconds: the 5 seconds reported give no
        // "(5s)" text.
        QTest::newRow("transfer") << 3 << false
                                  << QStringList{"phaseStatusChanged(2, s)",
                                                 "phaseStatusChanged(2, Transferring firmware (100%))",
                                                 "phaseTimeUpdated(2, 7, 120)"};
        // In the bar's audio stage the plain signals still come, each entry and end followed by
        // its bar twin. The elapsed time differs: the plain family puts it in a text, while the
        // bar family sends barPhaseTimeUpdated(3, 5, 0), with 0 in the place of the expected
        // seconds until the phase has ended and 65 is given.
        QTest::newRow("applying in the bar stage")
            << 4 << true
            << QStringList{"phaseStatusChanged(3, s)", "barPhaseStatusChanged(3, s)",
                           "phaseStatusChanged(3, Applying firmware (5s))", "barPhaseTimeUpdated(3, 5, 0)",
                           "phaseTimeUpdated(3, 7, 65)", "barPhaseTimeUpdated(3, 7, 65)"};
        QTest::newRow("reconnect") << 5 << false
                                   << QStringList{"phaseStatusChanged(4, s)", "phaseStatusChanged(4, Waiting for reconnect (5s))",
                                                  "phaseTimeUpdated(4, 7, 150)"};
        QTest::newRow("complete") << 6 << false << QStringList{"phaseStatusChanged(5, s)", "phaseTimeUpdated(5, 7, 0)"};
        QTest::newRow("failed") << 7 << false << QStringList{"phaseStatusChanged(-1, s)", "phaseTimeUpdated(-1, 7, 0)"};
        // A number beyond the known phases falls back to 0 with no expected seconds, which is the
        // same output as for extracting.
        QTest::newRow("out of range") << 9 << false << QStringList{"phaseStatusChanged(0, s)", "phaseTimeUpdated(0, 7, 0)"};
    }
    // A phase entered, its elapsed time reported, then its end: numbers, texts and expected seconds.
    void audioPhases()
    {
        QFETCH(int, phase);
        QFETCH(bool, barStage);
        QFETCH(QStringList, expected);

        Rig rig;
        // An audio-only bar skips the camera stage, so its update is in the audio stage as soon as
        // it has started. With a video bar the camera stage would have to be played through first.
        if (barStage)
            startBar(rig, audioOnlyBar());
        emit rig.audio->phaseChanged(AudioPhase(phase), QStringLiteral("s"));
        emit rig.audio->phaseProgress(AudioPhase(phase), 5);
        emit rig.audio->phaseCompleted(AudioPhase(phase), 7);
        Rig::settle();
        // Plain and bar signals are compared in one list, so the order between the two families is
        // checked too, not just each family's content.
        QCOMPARE(only(rig.log->lines, {"phaseStatusChanged", "phaseTimeUpdated", "barPhaseStatusChanged",
                                       "barPhaseTimeUpdated"}),
                 expected);
        // Compares with the same mapping the manager uses, which shows that the two agree. The
        // numbers themselves are fixed by the expected lines of the table.
        QCOMPARE(rig.manager->currentPhase(), DiagnosticUpdaterManager::mapPhaseToNumber(phase));
        // The status message remains the text given on entering the phase: the "(5s)" and "(100%)"
        // texts go out as signals without replacing it.
        QCOMPARE(rig.manager->statusMessage(), QStringLiteral("s"));
    }

    // Each updater message goes to the application's log, with its level mapped to a Qt message
    // type, and to the views through logMessageReceived. Levels are matched in exact case, and one
    // that is not recognised is logged as a debug message but still shown.
    void audioLogLevels_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<int>("type");

        QTest::newRow("ERROR") << "ERROR" << true << int(QtCriticalMsg);
        QTest::newRow("TIMEOUT") << "TIMEOUT" << true << int(QtCriticalMsg);
        QTest::newRow("NOTE") << "NOTE" << true << int(QtWarningMsg);
        QTest::newRow("SUCCESS") << "SUCCESS" << true << int(QtInfoMsg);
        QTest::newRow("INFO") << "INFO" << true << int(QtDebugMsg);
        // The one level held back from the views; it still reaches the application's log.
        QTest::newRow("DFU stays out of the views") << "DFU" << false << int(QtDebugMsg);
        QTest::newRow("error in lower case") << "error" << true << int(QtDebugMsg);
    }
    void audioLogLevels()
    {
        QFETCH(QString, level);
        QFETCH(bool, forwarded);
        QFETCH(int, type);

        Rig rig;
        emit rig.audio->logMessage(QStringLiteral("2026-01-02 03:04:05"), level, QStringLiteral("text"));
        QList<norvatest::LogCapture::Line> logLines;
        {
            // The capture is opened after the emit and still has to see the line, since the
            // manager handles the report during settle(). The lines are copied out because the
            // capture ends with this block, and the comparisons run after it.
            const norvatest::LogCapture log(norvatest::everyMessage, norvatest::noMessage);
            Rig::settle();
            logLines = log.lines();
        }
        QCOMPARE(rig.log->of(QStringLiteral("logMessageReceived")).size(), forwarded ? 1 : 0);
        QCOMPARE(logLines.size(), 1);
        QCOMPARE(int(logLines.first().type), type);
        QCOMPARE(logLines.first().category, QStringLiteral("Bar.FirmwareUpdate"));
        // The level is put in front in brackets, as in "[ERROR] text". The updater's own timestamp
        // is not repeated in the line.
        QCOMPARE(logLines.first().text, QStringLiteral("[%1] text").arg(level));
    }

    // The two flows take the duration from different places: an audio update passes on the 33 its
    // updater reports, while a bar update gives the 100 seconds by which the rig's clock advanced,
    // as it spans more than one updater's work.
    void audioEnds_data()
    {
        QTest::addColumn<bool>("barStage");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("awaitingReturn"); // the bar has applied its image, and is waited for
        QTest::addColumn<QStringList>("expected");

        // Having waited for the bar's return does not alter a successful end: the longer text of
        // the row further down needs both the wait and a failure.
        QTest::newRow("audio update completes") << false << false << true
                                                << QStringList{"isRunningChanged", "updateCompleted(33)"};
        QTest::newRow("audio update fails") << false << true << false
                                            << QStringList{"isRunningChanged", "updateErrorOccurred(broken)"};
        // Not back within the DFU updater's bound: the bar named, with what to do.
        QTest::newRow("audio update, the bar not back")
            << false << true << true
            << QStringList{"isRunningChanged",
                           "updateErrorOccurred(broken: Sorel QTX 2800 did not come back after the update.)"};
        QTest::newRow("bar update completes")
            << true << false << false
            << QStringList{"isBarUpdateRunningChanged", "barUpdateCompleted(100)",
                           "barUpdateStatusChanged(Bar update completed successfully!)"};
        QTest::newRow("bar update fails")
            << true << true << false
            << QStringList{"isBarUpdateRunningChanged", "barUpdateErrorOccurred(Audio update failed: broken)"};
    }
    void audioEnds()
    {
        QFETCH(bool, barStage);
        QFETCH(bool, fails);
        QFETCH(bool, awaitingReturn);
        QFETCH(QStringList, expected);

        Rig rig;
        if (barStage) {
            startBar(rig, audioOnlyBar());
            Rig::settle();
            // The recorded call reads: file, device id, VID:PID, USB location. Id and location are
            // both 01210000 here. The product tells the bars apart, 4060 for the audio-only one
            // and 4074 for the one with video.
            QCOMPARE(rig.audio->calls, {"start " + rig.bundle + " 01210000 7c1a:4060 01210000"});
        } else {
            rig.controller.setScene({{kBar, videoBar()}});
            rig.manager->startUpdate(rig.bundle, kBar);
            Rig::settle();
            QCOMPARE(rig.audio->calls, {"start " + rig.bundle + " 01210000 7c1a:4074 01210000"});
        }
        // The Failed phase emitted below replaces this one before updateFailed arrives, so the
        // manager has to remember that it had been waiting for the return in order to add the
        // sentence about the bar.
        if (awaitingReturn)
            emit rig.audio->phaseChanged(AudioPhase::WaitingForReconnect, QStringLiteral("Waiting"));
        rig.log->clear();
        // Moves the rig's clock between start and end, so that a duration taken from it differs
        // from the updater's 33.
        rig.seconds += 100;
        if (fails) {
            // A failure comes as two reports, a phase and then updateFailed. The expected lists
            // hold one error signal, so the phase alone must not count as an end.
            emit rig.audio->phaseChanged(AudioPhase::Failed, QStringLiteral("broken"));
            emit rig.audio->updateFailed(QStringLiteral("broken"), AudioPhase::Failed);
        } else {
            emit rig.audio->updateComplete(33);
        }
        Rig::settle();
        QCOMPARE(only(rig.log->lines, QStringList{"isRunningChanged", "isBarUpdateRunningChanged",
                                                  "barUpdateStatusChanged"} + kEndSignals),
                 expected);
        // Both flags are checked in every row, so an end that reaches the wrong flow, or leaves
        // its own flow running, shows up.
        QVERIFY(!rig.manager->isRunning());
        QVERIFY(!rig.manager->isBarUpdateRunning());
    }

    // The same reports are played in three situations. With a camera update running they may
    // surface as camera signals alone, in the bar's camera stage as bar signals alone, and with no
    // update running as neither.
    void cameraReports_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("camera update") << "camera";
        QTest::newRow("bar camera stage") << "bar";
        QTest::newRow("no update") << "none";
    }
    // Phases, the device's states and its progress, the first progress after each stage change dropped, and
    // reports for other ids ignored.
    void cameraReports()
    {
        QFETCH(QString, stage);

        Rig rig;
        // Device reports are matched by id, and during a bar update the camera part reports under
        // the bar's id. The "none" case uses the bar's id as well.
        const QString id = stage == QLatin1String("camera") ? kCamera : kBar;
        if (stage == QLatin1String("camera")) {
            rig.manager->startCameraUpdate(rig.bundle, kCamera);
            rig.log->clear();
        } else if (stage == QLatin1String("bar")) {
            startBar(rig);
        }
        emit rig.camera->phaseChanged(CameraPhase::Extracting, QStringLiteral("Extracting"));
        emit rig.camera->phaseChanged(CameraPhase::Preparing, QStringLiteral("Preparing"));
        emit rig.camera->phaseChanged(CameraPhase::Transferring, QStringLiteral("Sending"));
        // The updater's Transferring phase and the device's Uploading state describe the same
        // step: together they open one transfer row at 0, not two.
        emit rig.controller.fwUpgradeStateChanged(id, UpgradeState::Uploading);
        // The first figure after a stage change is dropped, as it may still belong to the stage
        // before. So 10 leaves no row and 20 does; after Installing, 5 is dropped and 50 is shown.
        emit rig.controller.fwUpgradeProgressChanged(id, 10);
        emit rig.controller.fwUpgradeProgressChanged(id, 20);
        // Were the id not checked, 30 would appear in the transfer row, and the Installing state
        // below would close that row before the device itself had got there.
        emit rig.controller.fwUpgradeProgressChanged(QStringLiteral("09990000"), 30);
        emit rig.controller.fwUpgradeStateChanged(QStringLiteral("09990000"), UpgradeState::Installing);
        emit rig.controller.fwUpgradeStateChanged(id, UpgradeState::Installing);
        emit rig.controller.fwUpgradeProgressChanged(id, 5);
        emit rig.controller.fwUpgradeProgressChanged(id, 50);
        Rig::settle();

        // Arguments are row number, text and percentage, with -1 going with "Complete". A row is
        // closed when the next phase begins. Extracting and Preparing share row 1 and its text, so
        // that row is opened and closed twice before the transfer row opens.
        const QStringList phases{"(1, Extracting firmware..., 0)", "(1, Complete, -1)", "(1, Extracting firmware..., 0)",
                                 "(1, Complete, -1)", "(2, Transferring to device, 0)",
                                 "(2, Transferring to device, 20)", "(2, Complete, -1)",
                                 "(3, Installing firmware, 50)"};
        QStringList expectedCamera, expectedBar;
        // Both lists stay empty where the stage is not theirs, so the comparisons below check
        // silence in the other family as strictly as the output in the right one.
        for (const QString& phase : phases) {
            if (stage == QLatin1String("camera"))
                expectedCamera.append("cameraPhaseStatusChanged" + phase);
            if (stage == QLatin1String("bar"))
                expectedBar.append("barCameraPhaseStatusChanged" + phase);
        }
        QCOMPARE(rig.log->of(QStringLiteral("cameraPhaseStatusChanged")), expectedCamera);
        QCOMPARE(rig.log->of(QStringLiteral("barCameraPhaseStatusChanged")), expectedBar);
        // The count of 3 matches the three phaseChanged reports above; the device's states and
        // percentages add no status text.
        QCOMPARE(rig.log->of(QStringLiteral("cameraUpdateStatusChanged")).size(),
                 stage == QLatin1String("camera") ? 3 : 0);
        QCOMPARE(rig.log->of(QStringLiteral("barCameraStatusChanged")).size(), stage == QLatin1String("bar") ? 3 : 0);
    }

    void aTransferThatEndsUnfinishedIsNotComplete_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("endsIn");
        QTest::addColumn<QStringList>("after");
        // The camera's transfer row stays at what it last showed; the install row too.
        const QStringList failed{"(2, Transferring to device, 20)", "(-1, Firmware transfer failed, 0)"};
        // A stop ends on row 0 with the updater's own word, a failure on row -1. In neither case
        // does a "(2, Complete, -1)" come in between.
        const QStringList stopped{"(2, Transferring to device, 20)", "(0, Stopped, 0)"};
        // Here the transfer did finish, so its row is rightly closed before the install row opens.
        // It is the install row that must stay at 40 without a "Complete".
        const QStringList failedInstalling{"(2, Transferring to device, 20)", "(2, Complete, -1)",
                                           "(3, Installing firmware, 40)", "(-1, Firmware transfer failed, 0)"};
        // Every ending is run for both signal families. The row name is formatted with the stage,
        // and the plain C strings are stored as QString, as the columns require.
        for (const char* stage : {"camera", "bar"}) {
            QTest::addRow("%s, transfer failed", stage) << stage << "transfer failed" << failed;
            QTest::addRow("%s, transfer stopped", stage) << stage << "transfer stopped" << stopped;
            QTest::addRow("%s, install failed", stage) << stage << "install failed" << failedInstalling;
        }
    }
    // A row says "Complete" only for a stage the camera went through: never for a transfer that failed or stopped.
    void aTransferThatEndsUnfinishedIsNotComplete()
    {
        QFETCH(QString, stage);
        QFETCH(QString, endsIn);
        QFETCH(QStringList, after);

        Rig rig;
        const bool camera = stage == QLatin1String("camera");
        const QString id = camera ? kCamera : kBar;
        if (camera)
            rig.manager->startCameraUpdate(rig.bundle, kCamera);
        else
            startBar(rig);
        emit rig.camera->phaseChanged(CameraPhase::Transferring, QStringLiteral("Sending"));
        emit rig.controller.fwUpgradeStateChanged(id, UpgradeState::Uploading);
        emit rig.controller.fwUpgradeProgressChanged(id, 10);
        emit rig.controller.fwUpgradeProgressChanged(id, 20);
        // Only this ending goes on to the installation; the others break off with the transfer row
        // at 20. The 5 is the dropped first figure after the stage change, and 40 is the one
        // shown.
        if (endsIn == QLatin1String("install failed")) {
            emit rig.controller.fwUpgradeStateChanged(id, UpgradeState::Installing);
            emit rig.controller.fwUpgradeProgressChanged(id, 5);
            emit rig.controller.fwUpgradeProgressChanged(id, 40);
        }
        // Everything reported so far is delivered before the end is, so the rows are final when
        // the failure or stop arrives.
        Rig::settle();
        if (endsIn == QLatin1String("transfer stopped")) {
            // A stop is told by a return to Idle, without an updateFailed, unlike the failure
            // below, which sends both the phase and the signal.
            emit rig.camera->phaseChanged(CameraPhase::Idle, QStringLiteral("Stopped"));
        } else {
            emit rig.camera->phaseChanged(CameraPhase::Failed, QStringLiteral("Firmware transfer failed"));
            emit rig.camera->updateFailed(QStringLiteral("Firmware transfer failed"), CameraPhase::Failed);
        }
        Rig::settle();

        const QString signal = camera ? QStringLiteral("cameraPhaseStatusChanged")
                                      : QStringLiteral("barCameraPhaseStatusChanged");
        QStringList expected;
        for (const QString& line : after)
            expected.append(signal + line);
        const QStringList lines = rig.log->of(signal);
        // Checked first so that the start index below cannot be negative. On failure the message
        // lists every row that was logged.
        QVERIFY2(lines.size() >= expected.size(), qPrintable(lines.join('\n')));
        // Compares the tail alone, as cameraReports covers the earlier rows. The tail has to match
        // without gaps, so a "Complete" slipped in before the last row would push the expected
        // ones out of place.
        QCOMPARE(lines.mid(lines.size() - expected.size()), expected);
    }

    void cameraPhasesStartAfresh_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("after a bar update") << "bar";
        QTest::newRow("after a camera update") << "camera";
    }
    // An update that failed in its transfer leaves nothing behind: the next bar update's first phase is not
    // preceded by a "Complete" for the transfer of the update before.
    void cameraPhasesStartAfresh()
    {
        QFETCH(QString, before);

        Rig rig;
        if (before == QLatin1String("bar"))
            startBar(rig);
        else
            rig.manager->startCameraUpdate(rig.bundle, kCamera);
        emit rig.camera->phaseChanged(CameraPhase::Transferring, QStringLiteral("Sending"));
        // Sent without a Failed phase before it, so the transfer row is still open when the update
        // ends. That is the leftover state which the next start has to reset.
        emit rig.camera->updateFailed(QStringLiteral("cable pulled"), CameraPhase::Failed);
        QVERIFY(!rig.manager->isBarUpdateRunning() && !rig.manager->isCameraUpdateRunning());

        // Starting a second bar update also clears the log, so the transfer row of the first
        // update is not counted below.
        startBar(rig);
        emit rig.camera->phaseChanged(CameraPhase::Extracting, QStringLiteral("Extracting"));
        // With the old phase kept, entering Extracting would count as leaving the transfer, and a
        // "(2, Complete, -1)" would come before this row.
        QCOMPARE(rig.log->of(QStringLiteral("barCameraPhaseStatusChanged")),
                 QStringList{"barCameraPhaseStatusChanged(1, Extracting firmware..., 0)"});
    }

    // The 42 seconds come from the rig's clock, not from the 1 that the updater passes to
    // updateComplete, unlike in an audio update, where the updater's own figure is used. The
    // running flag changes first, then comes the end signal, then the closing status text.
    void cameraEnds_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("completes") << false
                                   << QStringList{"isCameraUpdateRunningChanged", "cameraUpdateCompleted(42)",
                                                  "cameraUpdateStatusChanged(Completed successfully)"};
        QTest::newRow("fails") << true
                               << QStringList{"isCameraUpdateRunningChanged", "cameraUpdateErrorOccurred(no camera)",
                                              "cameraUpdateStatusChanged(Error: no camera)"};
    }
    void cameraEnds()
    {
        QFETCH(bool, fails);
        QFETCH(QStringList, expected);

        Rig rig;
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
        // Read without settling: the start signals are emitted within the call.
        QCOMPARE(rig.log->lines, QStringList({"isCameraUpdateRunningChanged",
                                              "cameraUpdateStatusChanged(Starting camera update...)"}));
        QCOMPARE(rig.camera->calls, {"start " + rig.bundle + " 01100000"});
        rig.log->clear();
        rig.seconds += 42;
        if (fails)
            emit rig.camera->updateFailed(QStringLiteral("no camera"), CameraPhase::Failed);
        else
            emit rig.camera->updateComplete(1);
        // A stray second end finds no update.
        emit rig.camera->updateComplete(1);
        Rig::settle();
        QCOMPARE(rig.log->lines, expected);
        QVERIFY(!rig.manager->isCameraUpdateRunning());
    }

    // Why an updater refused the update, beside the error: set before the error signal of the flow that failed, ""
    // when the updater told nothing more, cleared by the next start of any flow.
    void failureReasons_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("errorSignal");
        QTest::newRow("camera update") << "camera" << "cameraUpdateErrorOccurred";
        QTest::newRow("bar update, camera stage") << "bar camera" << "barUpdateErrorOccurred";
        QTest::newRow("bar update, audio stage") << "bar audio" << "barUpdateErrorOccurred";
        QTest::newRow("audio update") << "audio" << "updateErrorOccurred";
    }
    void failureReasons()
    {
        QFETCH(QString, flow);
        QFETCH(QString, errorSignal);
        const QString reason = QStringLiteral("FILES does not list the member \"notes.txt\"");
        // Both cases get a rig of their own, so no reason is carried over from the one to the
        // other.
        for (const bool told : {true, false}) {
            Rig rig;
            // On the bus as itself at the failure: the reason is the bundle's alone.
            if (flow == QLatin1String("camera")) {
                rig.bus.plug(emu::shipped::cameraSpec("1"));
            } else {
                emu::UsbDeviceSpec bar = emu::shipped::barSpec("2.1");
                // Has to match the product of audioOnlyBar(), 7c1a:4060, so that the bar is found
                // on the bus as the device that the scene lists.
                if (flow == QLatin1String("bar audio"))
                    bar.productId = 0x4060; // the audio-only bar
                rig.bus.plug(bar);
                rig.bus.plug(emu::shipped::barCameraSpec("2.1.1", kSerial, 0x4080));
            }
            // Used twice: for the start that will fail, and for the start after it, which has to
            // clear the reason.
            const auto start = [&] {
                if (flow == QLatin1String("camera")) {
                    rig.controller.setScene({{kCamera, device(QStringLiteral("7c1a:407b-") + kCamera, QStringLiteral("KT280A1"),
                                                              {QStringLiteral("uvc")}, {}, QStringLiteral("Kato 280"))}});
                    rig.manager->startCameraUpdate(rig.bundle, kCamera);
                } else if (flow == QLatin1String("audio")) {
                    rig.controller.setScene({{kBar, videoBar()}});
                    rig.manager->startUpdate(rig.bundle, kBar);
                } else {
                    startBar(rig, flow == QLatin1String("bar audio") ? audioOnlyBar() : videoBar());
                }
                Rig::settle();
            };
            start();
            // A placeholder that no reason equals, so an error signal that never came cannot be
            // mistaken for one with an empty reason.
            QString atTheError = QStringLiteral("(no error)");
            // Runs while the error signal is being emitted and reads the property at that moment.
            // This shows that the reason was set before the signal, which a reading after settle()
            // could not tell.
            const auto take = [&] { atTheError = rig.manager->failureReason(); };
            using M = DiagnosticUpdaterManager;
            // All three error signals are connected, whichever flow is tested. The braced list
            // needs a single type, so the three have to keep the same signature.
            for (auto error : {&M::cameraUpdateErrorOccurred, &M::barUpdateErrorOccurred, &M::updateErrorOccurred})
                connect(rig.manager.get(), error, this, take);
            // Created after the first start, so it counts just the change made by the failure and
            // the one made by the next start.
            QSignalSpy changes(rig.manager.get(), &M::failureReasonChanged);
            if (flow == QLatin1String("audio") || flow == QLatin1String("bar audio")) {
                // Set before the emit, so the updater already has its reason when the manager
                // handles the failure.
                rig.audio->reason = told ? reason : QString();
                emit rig.audio->updateFailed(QStringLiteral("Invalid PFA file"), AudioPhase::Failed);
            } else {
                rig.camera->reason = told ? reason : QString();
                emit rig.camera->updateFailed(QStringLiteral("Invalid PFA file"), CameraPhase::Failed);
            }
            Rig::settle();
            QCOMPARE(rig.log->of(errorSignal).size(), 1);
            QCOMPARE(atTheError, told ? reason : QString());
            QCOMPARE(rig.manager->failureReason(), atTheError);
            // The change signal goes with a real change: with nothing told, the reason stays empty
            // and no signal comes, neither here nor at the next start. With a reason there is one
            // change for setting it and a second for clearing it.
            QCOMPARE(changes.size(), told ? 1 : 0);

            start();
            QCOMPARE(rig.manager->failureReason(), QString());
            QCOMPARE(changes.size(), told ? 2 : 0);
        }
    }

    // The refusals a bar start can meet, each with its exact words; an empty error means that the
    // start is accepted. Capability names are matched in exact case, so "UAC" does not count as
    // audio, while the file extension may be in either case.
    void barRefusals_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::addColumn<QVariantMap>("details");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");

        const QString pfa = QStringLiteral("bar.pfa");
        QTest::newRow("an audio update runs") << "audio" << videoBar() << pfa << DiagnosticUpdaterManager::kBusyMessage;
        QTest::newRow("a camera update runs") << "camera" << videoBar() << pfa << DiagnosticUpdaterManager::kBusyMessage;
        // Empty details lack every capability. Audio is looked for first, so the message names
        // that one.
        QTest::newRow("no details") << "" << QVariantMap() << pfa
                                    << "Selected device is not a bar device (missing audio capability)";
        QTest::newRow("no audio") << "" << device("7c1a:4074-01210000", kSerial, {"hid", "uvc"}, "7c1a:4080-1") << pfa
                                  << "Selected device is not a bar device (missing audio capability)";
        QTest::newRow("UAC in capitals")
            << "" << device("7c1a:4074-01210000", kSerial, {"UAC", "uvc"}, "7c1a:4080-1") << pfa
            << "Selected device is not a bar device (missing audio capability)";
        QTest::newRow("no video") << "" << device("7c1a:4074-01210000", kSerial, {"hid", "uac"}, "7c1a:4080-1") << pfa
                                  << "Selected device is not a bar device (missing camera capability)";
        QTest::newRow("no camera paired") << "" << device("7c1a:4074-01210000", kSerial, barCaps()) << pfa
                                          << "Camera component ID not found";
        QTest::newRow("no file") << "" << videoBar() << "missing.pfa" << "Firmware file does not exist";
        // Existence is checked before the extension: a missing .bin is told as missing, and just
        // an existing one gets the .pfa message.
        QTest::newRow("a missing .bin") << "" << videoBar() << "missing.bin" << "Firmware file does not exist";
        QTest::newRow("an existing .bin") << "" << videoBar() << "camera.bin" << "Bar firmware updates require .pfa files";
        QTest::newRow("capital .PFA accepted") << "" << videoBar() << "BAR.PFA" << "";
        QTest::newRow("audio-only bar needs no video") << "" << audioOnlyBar() << pfa << "";
    }
    void barRefusals()
    {
        QFETCH(QString, busy);
        QFETCH(QVariantMap, details);
        QFETCH(QString, file);
        QFETCH(QString, error);

        Rig rig;
        // Creates the two files that their rows need to exist. The missing.* names are left out on
        // purpose, and bar.pfa has to be in the rig's directory already, since rows that are
        // accepted use it.
        for (const QString& name : {QStringLiteral("camera.bin"), QStringLiteral("BAR.PFA")}) {
            QFile f(rig.dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        rig.controller.setScene({{kBar, details}, {kCamera, device("7c1a:407b-01100000", "K1", {"uvc"})}});
        // The earlier update runs on the other device, so the refusal comes from the updater being
        // in use and not from the bar itself being busy.
        if (busy == QLatin1String("audio"))
            rig.manager->startUpdate(rig.bundle, kCamera);
        else if (busy == QLatin1String("camera"))
            rig.manager->startCameraUpdate(rig.bundle, kCamera);
        Rig::settle();
        // Clears the traces of the earlier update, so that what is found below comes from the
        // refused start alone.
        rig.controller.clearCalls();
        journal().clear();
        rig.log->clear();

        rig.manager->startBarUpdate(rig.dir.filePath(file), kBar);
        Rig::settle();
        if (error.isEmpty()) {
            QVERIFY(rig.manager->isBarUpdateRunning());
            QCOMPARE(rig.log->of(QStringLiteral("barUpdateErrorOccurred")), QStringList());
            return;
        }
        // The error has to be the whole log: the refused start must not switch the running flag on
        // and off again, nor emit a status text.
        QCOMPARE(rig.log->lines, {"barUpdateErrorOccurred(" + error + ")"});
        QVERIFY(!rig.manager->isBarUpdateRunning());
        QCOMPARE(rig.controller.callsOf(QStringLiteral("disconnectDevice")), QStringList());
        // The journal takes the calls to both updaters, so an empty one means that neither was
        // started or stopped.
        QCOMPARE(journal(), QStringList());
    }

    // A start while the bar update runs, of the same bar or another: refused with words the views show; the
    // running update goes on untouched.
    void barStartWhileOneRuns_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("told");
        QTest::newRow("the same bar") << kBar
                                      << "The firmware update of Sorel QTX 2800 is already running: wait for its end, "
                                         "then start the update again.";
        // This id is not in the scene that startBar() sets, yet the answer is about the running
        // update: that check comes before the look at the second device's details.
        QTest::newRow("another bar") << QStringLiteral("01300000")
                                     << "The firmware update of Sorel QTX 2800 is running: wait for its end, then "
                                        "start the update of this bar.";
    }
    void barStartWhileOneRuns()
    {
        QFETCH(QString, second);
        QFETCH(QString, told);
        Rig rig;
        startBar(rig);
        // Forgets the running update's own start, so an empty list below means that the camera
        // updater was neither started again nor stopped.
        rig.camera->calls.clear();
        rig.manager->startBarUpdate(rig.bundle, second);
        Rig::settle();
        // Told as a status text and not as barUpdateErrorOccurred, the signal that elsewhere goes
        // with a bar update that failed or was refused.
        QCOMPARE(rig.log->lines, {"barUpdateStatusChanged(" + told + ")"});
        QVERIFY(rig.manager->isBarUpdateRunning());
        QCOMPARE(rig.camera->calls, QStringList());
    }

    // The camera stage hears nothing more of the camera's update (a camera that took its start and went with its
    // bar, whose upgrade tells nothing more): it gives up once its quiet time is over, names the camera and what to
    // do, stops the camera's update and ends the device library's upgrade of the bar. Every report of the camera's
    // update starts the quiet time anew; one after the end changes nothing.
    void cameraStageHearsNothing()
    {
        Rig rig;
        // Set before the start, so that the camera stage runs with this short time. The message
        // gives whole seconds, which is why 50 ms reads as "0 s" below.
        rig.manager->setCameraQuietMs(50);
        startBar(rig);
        rig.camera->calls.clear();
        const QString told = QStringLiteral("The camera of Sorel QTX 2800 told nothing of its update for 0 s: the update "
                                            "stopped before it completed.");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.manager->isBarUpdateRunning(), norvatest::kEventWaitMs);
        QCOMPARE(rig.log->of(QStringLiteral("barUpdateErrorOccurred")),
                 {"barUpdateErrorOccurred(Camera update failed: " + told + ")"});
        QCOMPARE(rig.camera->calls, QStringList{"stop"});
        // The device library's upgrade is ended with the same words that the error signal carries,
        // under the bar's id.
        QCOMPARE(rig.controller.callsOf(QStringLiteral("failFwUpgrade")), {"failFwUpgrade " + kBar + " " + told});
        rig.log->clear();
        // A late report after the end. It must neither revive the camera stage nor lead on to the
        // audio stage, so the log and the audio updater's calls stay empty.
        emit rig.controller.fwUpgradeStateChanged(kBar, nmd::fw::UpgradeState::Uploading);
        Rig::settle();
        QCOMPARE(rig.log->lines, QStringList());
        QCOMPARE(rig.audio->calls, QStringList());
    }

    void barWithoutController()
    {
        RecordingController* none = nullptr;
        Bus bus;
        DiagnosticUpdaterManager manager(none, std::make_unique<RecordingAudioUpdater>(bus.root()),
                                         std::make_unique<RecordingCameraUpdater>());
        QSignalSpy errors(&manager, &DiagnosticUpdaterManager::barUpdateErrorOccurred);
        // This file does not exist, yet the error is about the controller: that check comes before
        // the one on the file.
        manager.startBarUpdate(QStringLiteral("/x.pfa"), kBar);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Controller not initialized"));
    }

    void audioOnlyBarSkipsCamera()
    {
        Rig rig;
        // Does not use startBar(), because that helper clears the very lines compared below.
        rig.controller.setScene({{kBar, fwrig::audioOnlyBar()}});
        rig.manager->startBarUpdate(rig.bundle, kBar);
        // Read without settling: the start, the skipped camera stage and the start of the audio
        // stage all happen within the one call. The camera stage is still reported, with a time of
        // 0.
        QCOMPARE(rig.log->lines,
                 QStringList({"isBarUpdateRunningChanged", "barUpdateStatusChanged(Starting camera update...)",
                              "barCameraStatusChanged(Camera update skipped (audio-only device))",
                              "barCameraTimeUpdated(0)", "barUpdateStatusChanged(Starting audio update...)"}));
        QCOMPARE(rig.camera->calls, QStringList());
        // The bar stays in the registry; the DFU updater gets its id and its USB location within the call.
        QCOMPARE(rig.controller.callsOf(QStringLiteral("disconnectDevice")), QStringList());
        QCOMPARE(rig.audio->calls, {"start " + rig.bundle + " 01210000 7c1a:4060 01210000"});
    }

    // The camera stage can end in three ways: the Done state under the bar's id, the camera
    // updater's completion, or its failure. The first two lead to the wait for the restart, each
    // with its own words; the third ends the whole bar update. The 40 seconds are taken from the
    // rig's clock.
    void cameraStageExits_data()
    {
        QTest::addColumn<QString>("exit");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("polls");

        QTest::newRow("the bar's Done")
            << "done"
            << QStringList{"barCameraStatusChanged(Camera firmware applied, rebooting...)", "barCameraTimeUpdated(40)",
                           "barUpdateStatusChanged(Camera rebooting...)",
                           "barUpdateStatusChanged(Waiting for camera to come back online...)"}
            << true;
        QTest::newRow("another device's Done") << "other done" << QStringList() << false;
        QTest::newRow("the camera updater completes")
            << "complete"
            << QStringList{"barCameraStatusChanged(Camera update complete)", "barCameraTimeUpdated(40)",
                           "barUpdateStatusChanged(Waiting for device to come back online...)"}
            << true;
        QTest::newRow("the camera updater fails")
            << "fail"
            << QStringList{"isBarUpdateRunningChanged", "barUpdateErrorOccurred(Camera update failed: bad image)"}
            << false;
    }
    // The first exit ends the camera stage; the later ones find it over.
    void cameraStageExits()
    {
        QFETCH(QString, exit);
        QFETCH(QStringList, expected);
        QFETCH(bool, polls);

        Rig rig;
        // An hour between polls, so at most the first one falls within the test and the listing
        // count can be compared with exactly 1.
        rig.manager->setPollIntervalMs(3600000);
        startBar(rig);
        rig.seconds += 40;
        if (exit == QLatin1String("done"))
            emit rig.controller.fwUpgradeStateChanged(kBar, UpgradeState::Done);
        else if (exit == QLatin1String("other done"))
            emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Done);
        else if (exit == QLatin1String("complete"))
            emit rig.camera->updateComplete(1);
        else if (exit == QLatin1String("fail"))
            emit rig.camera->updateFailed(QStringLiteral("bad image"), CameraPhase::Failed);
        Rig::settle();
        if (exit == QLatin1String("other done")) {
            // The camera's states come under the bar's id: another device's Done leaves the stage running.
            QCOMPARE(rig.log->of(QStringLiteral("barCameraStatusChanged")), QStringList());
            QCOMPARE(rig.controller.listings, 0);
            QVERIFY(rig.manager->isBarUpdateRunning());
            return;
        }
        // Every other exit after the first.
        emit rig.controller.fwUpgradeStateChanged(kBar, UpgradeState::Done);
        emit rig.camera->updateComplete(1);
        emit rig.camera->updateFailed(QStringLiteral("late"), CameraPhase::Failed);
        Rig::settle();

        QCOMPARE(only(rig.log->lines, {"barCameraStatusChanged", "barCameraTimeUpdated", "barUpdateStatusChanged",
                                       "isBarUpdateRunningChanged", "barUpdateErrorOccurred"}),
                 expected);
        // A poll for the bar's restart; where the bar is, a failure's words read on the bus.
        QCOMPARE(rig.controller.listings, polls ? 1 : 0);
    }

    // The wait after the camera's Done, armed by an update that has ended, does not start a later update's polling.
    void staleWaitIgnored()
    {
        Rig rig;
        // Short enough that the first update's wait would run out within this test.
        rig.manager->setAfterDoneMs(30);
        startBar(rig);
        emit rig.controller.fwUpgradeStateChanged(kBar, UpgradeState::Done);
        Rig::settle();
        rig.manager->stopAllUpdates();
        QVERIFY(!rig.manager->isBarUpdateRunning());
        // Raised for the second update, so any polling that is seen could come from the first
        // update's 30 ms wait alone.
        rig.manager->setAfterDoneMs(3600000);
        startBar(rig);
        // Twice the 30 ms of the first wait, so that one is over by the time the log is read.
        QTest::qWait(60);
        QCOMPARE(rig.log->of(QStringLiteral("barUpdateStatusChanged")), QStringList());
        QCOMPARE(rig.controller.listings, 0);
    }

    // The camera stage lasts as long as the camera's update does: no time of its own ends it while the camera
    // installs, and the bar's restart is waited for once the camera's update has ended.
    void cameraStageWaitsForTheCamera()
    {
        Rig rig;
        startBar(rig);
        emit rig.controller.fwUpgradeStateChanged(kBar, UpgradeState::Installing);
        // Twenty rounds of 30 seconds take the rig's clock to 600, with progress running from 0 to
        // 95 (570 / 6). The device is thus still installing, short of 100, when the loop ends.
        for (int seconds = 0; seconds < 600; seconds += 30) {
            rig.seconds += 30;
            emit rig.controller.fwUpgradeProgressChanged(kBar, uchar(seconds / 6));
            Rig::settle();
        }
        QVERIFY(rig.manager->isBarUpdateRunning());
        QCOMPARE(rig.log->of(QStringLiteral("barCameraStatusChanged")), QStringList());
        // No listing so far: looking for the bar while its camera still installs could mistake the
        // old state for the return.
        QCOMPARE(rig.controller.listings, 0);
        emit rig.camera->updateComplete(600);
        QCOMPARE(rig.log->of(QStringLiteral("barCameraTimeUpdated")), {"barCameraTimeUpdated(600)"});
        // The first poll takes place as soon as the camera's update ends, within the emit.
        QCOMPARE(rig.controller.listings, 1);
    }

    void polling_data()
    {
        // The device lists that the controller gives, one for each poll. The last one holds for
        // the remaining polls: "never leaves" has a single scene for six of them.
        QTest::addColumn<QList<SceneController::Scene>>("scenes");
        QTest::addColumn<QString>("outcome"); // the id the audio stage starts on, or the error

        using Scene = SceneController::Scene;
        // The manager polls six times, with no pause between: the wait is told as 0 s.
        const QString notRestarted = QStringLiteral("The camera of Sorel QTX 2800 did not restart within 0 s of its "
                                                    "update.");
        const QString barNotBack = QStringLiteral("Sorel QTX 2800 did not come back within 0 s of its camera's update.");
        const QString cameraNotBack = QStringLiteral("The camera of Sorel QTX 2800 did not come back within 0 s of its "
                                                     "update.");
        const Scene present{{kBar, videoBar()}};
        // Another device is still listed, so the bar's absence has to be seen from its own entry
        // missing and not from an empty list.
        const Scene gone{{kCamera, device("7c1a:407b-01100000", "K1", {"uvc"})}};
        const QString newId = QStringLiteral("01220000");
        const Scene back{{newId, videoBar(newId)}};

        // Traced: the first poll sees the bar, the second finds it gone, the third still does, and
        // the fourth finds its serial number at 01220000, where the audio stage then starts. The
        // bar has to be seen leaving before a return counts.
        QTest::newRow("leaves, returns at a new id") << QList<Scene>{present, gone, gone, back} << newId;
        // Being listed is not enough: with no capabilities, or in the next row with audio alone,
        // the bar is not yet whole, so polling goes on until the scene that has both.
        QTest::newRow("returns before its capabilities")
            << QList<Scene>{present, gone, {{newId, device("7c1a:4074-01220000", kSerial, {})}}, back} << newId;
        QTest::newRow("returns with audio only")
            << QList<Scene>{present, gone, {{newId, device("7c1a:4074-01220000", kSerial, {"hid", "uac"})}}, back}
            << newId;
        // Found as the views and endings find a device: a serial number in another case is the same one. Three bars
        // of its serial number elsewhere, its own port empty: which one it is cannot be told, and none is taken.
        QTest::newRow("serial in another case")
            << QList<Scene>{present, gone, {{newId, videoBar(newId, kSerial.toLower())}}} << newId;
        QTest::newRow("three of its serial number elsewhere: none taken")
            << QList<Scene>{present, gone,
                            {{QStringLiteral("01220000"), device("7c1a:4074-01220000", kSerial, {"hid", "uac"})},
                             {QStringLiteral("01230000"), videoBar(QStringLiteral("01230000"))},
                             {QStringLiteral("01240000"), videoBar(QStringLiteral("01240000"))}}}
            << barNotBack;
        const QString otherId = QStringLiteral("01300000");
        // The second bar has the same serial number and was there before the update. Its presence
        // at its own id must not be taken for the return of the first, which is found again at
        // kBar or not at all.
        const Scene besideAnother{{kBar, videoBar()}, {otherId, videoBar(otherId)}};
        const Scene onlyTheOther{{otherId, videoBar(otherId)}};
        QTest::newRow("another of its serial number stays: its own return")
            << QList<Scene>{besideAnother, onlyTheOther, onlyTheOther, besideAnother} << kBar;
        QTest::newRow("another of its serial number stays: never taken for it")
            << QList<Scene>{besideAnother, onlyTheOther} << barNotBack;
        // The bar is whole at all six polls and yet has not come back, since it was not seen to
        // leave; hence the message about the restart and not the one about the return.
        QTest::newRow("never leaves") << QList<Scene>{present} << notRestarted;
        QTest::newRow("never returns") << QList<Scene>{present, gone} << barNotBack;
        // An entry whose details are empty says nothing either way. Taken for a departure, it
        // would make the next scene look like a return and start the audio stage on a bar that had
        // not restarted.
        QTest::newRow("details empty for a moment: not gone")
            << QList<Scene>{present, {{kBar, QVariantMap()}}, present} << notRestarted;
        QTest::newRow("details empty, then leaves and returns")
            << QList<Scene>{present, {{kBar, QVariantMap()}}, gone, back} << newId;
        QTest::newRow("back at its old id") << QList<Scene>{present, gone, present} << kBar;
        // In contrast to empty details, an id listed with no device under it counts as gone, so
        // the return at the new id is accepted.
        QTest::newRow("left, its old id still listed with no device under it")
            << QList<Scene>{present, {{kBar, kNoDevices}}, {{kBar, kNoDevices}}, back} << newId;
        // The bar restarts its camera part only: its audio part stays listed under its id.
        const Scene withoutCamera{{kBar, device("7c1a:4074-01210000", kSerial, {"hid", "uac"})}};
        // Losing the camera capability counts as leaving even though the id stays listed, and
        // getting it back counts as the return.
        QTest::newRow("camera part restarts alone")
            << QList<Scene>{present, withoutCamera, withoutCamera, present} << kBar;
        // The polls with empty details, before and after the absence, change nothing: the camera
        // part's absence in between is still seen and remembered.
        QTest::newRow("camera part restarts alone, details withheld meanwhile")
            << QList<Scene>{present, {{kBar, QVariantMap()}}, withoutCamera, {{kBar, QVariantMap()}}, present} << kBar;
        // The audio part is there throughout, so the message names the camera and not the bar as
        // what did not come back.
        QTest::newRow("camera part leaves and never returns")
            << QList<Scene>{present, withoutCamera} << cameraNotBack;
        // Its details give no serial number (its camera part reports none): found again at its id alone. Alone, the
        // bar's own part gives its own.
        const Scene noSerial{{kBar, videoBar(kBar, QLatin1String(""))}};
        // With the camera part away, the details give a serial number that the start did not know.
        // At the bar's own id this must not make it another device: its lack of video is what
        // counts.
        const Scene ownSerial{{kBar, device("7c1a:4074-01210000", "QTX28A7", {"hid", "uac"})}};
        QTest::newRow("no serial, back at its id") << QList<Scene>{noSerial, gone, noSerial} << kBar;
        QTest::newRow("no serial, camera part restarts alone") << QList<Scene>{noSerial, ownSerial, noSerial} << kBar;
        QTest::newRow("no serial, camera part never returns") << QList<Scene>{noSerial, ownSerial} << cameraNotBack;
        // Without a serial number nothing ties the device at the new id to the bar, so it is left
        // alone and the polls run out.
        QTest::newRow("no serial, another bar at another id")
            << QList<Scene>{noSerial, gone, {{newId, videoBar(newId, QLatin1String(""))}}} << barNotBack;
    }
    void polling()
    {
        QFETCH(QList<SceneController::Scene>, scenes);
        QFETCH(QString, outcome);
        Rig rig;
        rig.manager->setPollLimit(6);
        // The update starts on the whole first scene, so the manager can know which other devices
        // were there before the restart.
        startBar(rig, scenes.constFirst().value(kBar), scenes.constFirst());
        // The full sequence is set after the start, and the counters are cleared with it, so the
        // first poll gets the first scene and the listings count polls alone.
        rig.controller.scenes = scenes;
        rig.controller.clearCalls();
        emit rig.camera->updateComplete(1);
        // One of the two comes in the end: the audio stage starts, or the polls run out and the
        // update is over.
        QTRY_VERIFY(!rig.audio->calls.isEmpty() || !rig.manager->isBarUpdateRunning());
        // The three error texts contain " within " and the device ids do not, so this word tells
        // the two kinds of outcome apart.
        if (outcome.contains(QLatin1String(" within "))) {
            QCOMPARE(rig.log->of(QStringLiteral("barUpdateErrorOccurred")), {"barUpdateErrorOccurred(" + outcome + ")"});
            // The device library's upgrade of the bar ends with it: nothing of it is left running.
            QCOMPARE(rig.controller.callsOf(QStringLiteral("failFwUpgrade")), {"failFwUpgrade " + kBar + " " + outcome});
            // Six polls; where the bar is, the failure's words read on the bus.
            QCOMPARE(rig.controller.listings, 6);
            QCOMPARE(rig.controller.callsOf(QStringLiteral("disconnectDevice")), QStringList());
            QCOMPARE(rig.audio->calls, QStringList());
            return;
        }
        QCOMPARE(rig.controller.callsOf(QStringLiteral("disconnectDevice")), QStringList());
        // The id at which the bar was found is used both as device id and as USB location, so a
        // bar that returned at 01220000 is updated there and not at its old id.
        QCOMPARE(rig.audio->calls, {"start " + rig.bundle + " " + outcome + " 7c1a:4074 " + outcome});
        QVERIFY(rig.log->lines.contains(QStringLiteral("barUpdateStatusChanged(Device found, waiting 0s for HID readiness...)")));
    }

    // A bar update needs both updaters, so it excludes the other two flows in either order. An
    // audio and a camera update use one each and may run together. The refusal comes on the error
    // signal of the second flow, not of the running one.
    void collisions_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("refusal"); // the signal of the refused start; empty: both run

        QTest::newRow("audio during a bar update") << "bar" << "audio" << "updateErrorOccurred";
        QTest::newRow("camera during a bar update") << "bar" << "camera" << "cameraUpdateErrorOccurred";
        QTest::newRow("bar during an audio update") << "audio" << "bar" << "barUpdateErrorOccurred";
        QTest::newRow("bar during a camera update") << "camera" << "bar" << "barUpdateErrorOccurred";
        QTest::newRow("audio and camera together") << "audio" << "camera" << "";
    }
    void collisions()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, refusal);

        Rig rig;
        const QString other = QStringLiteral("01300000");
        // The second bar is complete and has its own serial number and camera, so nothing but the
        // running update can be the cause of a refusal.
        rig.controller.setScene({{kBar, videoBar()}, {other, device("7c1a:4074-01300000", "OTHER", barCaps(), "7c1a:4080-2")}});
        const auto start = [&rig](const QString& flow, const QString& id) {
            if (flow == QLatin1String("bar"))
                rig.manager->startBarUpdate(rig.bundle, id);
            else if (flow == QLatin1String("audio"))
                rig.manager->startUpdate(rig.bundle, id);
            else
                rig.manager->startCameraUpdate(rig.bundle, id);
        };
        start(first, kBar);
        Rig::settle();
        rig.controller.clearCalls();
        journal().clear();
        rig.log->clear();

        start(second, other);
        Rig::settle();
        if (refusal.isEmpty()) {
            QVERIFY(rig.manager->isRunning());
            QVERIFY(rig.manager->isCameraUpdateRunning());
            // The journal was cleared after the first start, so it holds the second one alone.
            QCOMPARE(journal(), {"camera start " + rig.bundle + " " + other});
            return;
        }
        QCOMPARE(rig.log->lines, {refusal + "(" + DiagnosticUpdaterManager::kBusyMessage + ")"});
        QCOMPARE(rig.controller.callsOf(QStringLiteral("disconnectDevice")), QStringList());
        QCOMPARE(journal(), QStringList());
        // The first flow is still running and the refused one is not: a refusal must not disturb
        // the update it collided with.
        QCOMPARE(rig.manager->isRunning(), first == QLatin1String("audio"));
        QCOMPARE(rig.manager->isCameraUpdateRunning(), first == QLatin1String("camera"));
        QCOMPARE(rig.manager->isBarUpdateRunning(), first == QLatin1String("bar"));
    }

    // The VID:PID is taken from the device's own details, which need four hexadecimal digits on
    // each side and a location. The audio rows each break one of these and are refused at once. In
    // the bar row the malformed entry appears on the return, where it does not count as the bar,
    // so the wait runs out.
    void malformedId_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QVariantMap>("details");
        QTest::addColumn<QString>("error");

        const QString audioError = QStringLiteral("Could not determine the device's VID:PID");
        QTest::newRow("audio: no details") << "audio" << QVariantMap() << audioError;
        QTest::newRow("audio: no location") << "audio" << device("7c1a4074", kSerial, {"uac"}) << audioError;
        QTest::newRow("audio: not hexadecimal") << "audio" << device("7c1a:40g4-0121", kSerial, {"uac"}) << audioError;
        QTest::newRow("audio: short product") << "audio" << device("7c1a:407-0121", kSerial, {"uac"}) << audioError;
        QTest::newRow("bar: returns listed as another product, never taken for it")
            << "bar" << device("7c1a:407-01220000", kSerial, barCaps())
            << "Sorel QTX 2800 did not come back within 0 s of its camera's update.";
    }
    // Without the device's own VID:PID nothing is disconnected and the DFU updater is not started.
    void malformedId()
    {
        QFETCH(QString, flow);
        QFETCH(QVariantMap, details);
        QFETCH(QString, error);

        Rig rig;
        if (flow == QLatin1String("audio")) {
            rig.controller.setScene({{kBar, details}});
            rig.manager->startUpdate(rig.bundle, kBar);
            Rig::settle();
            QCOMPARE(rig.log->of(QStringLiteral("updateErrorOccurred")), {"updateErrorOccurred(" + error + ")"});
            QVERIFY(!rig.manager->isRunning());
            QCOMPARE(rig.manager->statusMessage(), "Error: " + error);
        } else {
            startBar(rig);
            // Present, gone, then back with a product of three digits. That last scene stays for
            // the remaining polls.
            rig.controller.scenes = {{{kBar, videoBar()}}, {}, {{QStringLiteral("01220000"), details}}};
            rig.controller.clearCalls();
            emit rig.camera->updateComplete(1);
            QTRY_VERIFY(!rig.manager->isBarUpdateRunning());
            QCOMPARE(rig.log->of(QStringLiteral("barUpdateErrorOccurred")), {"barUpdateErrorOccurred(" + error + ")"});
        }
        QCOMPARE(rig.controller.callsOf(QStringLiteral("disconnectDevice")), QStringList());
        QCOMPARE(rig.audio->calls, QStringList());
    }

    void audioStartAndStop()
    {
        Rig rig;
        rig.controller.setScene({{kBar, videoBar()}});
        rig.manager->startUpdate(rig.bundle, kBar);
        // The exact order of the start signals, all emitted within the call. The updater, too, has
        // its call before anything is settled, as the check of audio->calls below shows.
        QCOMPARE(rig.log->lines, QStringList({"statusMessageChanged", "isRunningChanged", "progressChanged",
                                              "currentPhaseChanged"}));
        QCOMPARE(rig.manager->statusMessage(), QStringLiteral("Starting update..."));
        // The device stays in the registry, addressed by its id and its USB location.
        QCOMPARE(rig.controller.callsOf(QStringLiteral("disconnectDevice")), QStringList());
        QCOMPARE(rig.audio->calls, {"start " + rig.bundle + " 01210000 7c1a:4074 01210000"});
        // A second start while it runs changes nothing.
        rig.log->clear();
        // Refused in silence even for another device, unlike a second bar update, which is
        // answered with a status text.
        rig.manager->startUpdate(rig.bundle, kCamera);
        QCOMPARE(rig.log->lines, QStringList());
        rig.manager->stopUpdate();
        // The stop takes effect in the manager at once, without waiting for the updater: text and
        // flag are read before settling.
        QCOMPARE(rig.manager->statusMessage(), QStringLiteral("Stopped by user"));
        QVERIFY(!rig.manager->isRunning());
        Rig::settle();
        QCOMPARE(rig.audio->calls, QStringList({"start " + rig.bundle + " 01210000 7c1a:4074 01210000", "stop"}));
    }

    void selectedDeviceStarts_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("selected");
        QTest::newRow("audio, selected") << "audio" << true;
        QTest::newRow("audio, nothing selected") << "audio" << false;
        QTest::newRow("camera, selected") << "camera" << true;
        QTest::newRow("camera, nothing selected") << "camera" << false;
        QTest::newRow("bar, selected") << "bar" << true;
        QTest::newRow("bar, nothing selected") << "bar" << false;
    }
    // The short forms start the flow on the view model's selected device, as the application hands it in, and nothing
    // without one.
    void selectedDeviceStarts()
    {
        QFETCH(QString, flow);
        QFETCH(bool, selected);

        // The view model's own rig, not the firmware rig that the other tests use under the plain
        // name.
        vmrig::Rig view;
        if (selected)
            view.select(vmrig::kBar);
        Bus bus;
        auto audioUpdater = std::make_unique<RecordingAudioUpdater>(bus.root());
        auto cameraUpdater = std::make_unique<RecordingCameraUpdater>();
        // Taken before the updaters are moved into the manager, which owns them from then on. The
        // pointers are valid for as long as `manager` lives.
        RecordingAudioUpdater* audio = audioUpdater.get();
        RecordingCameraUpdater* camera = cameraUpdater.get();
        DiagnosticUpdaterManager manager(&view.controller, std::move(audioUpdater), std::move(cameraUpdater));
        manager.setSelectedDeviceId(view.model->selectedDeviceId());
        // Created after the selection has been handed over, so whatever that step may emit is not
        // in the log.
        SignalLog log(&manager);
        if (flow == QLatin1String("audio"))
            manager.startUpdate(QStringLiteral("/fw.pfa"));
        else if (flow == QLatin1String("camera"))
            manager.startCameraUpdate(QStringLiteral("/fw.bin"));
        else
            manager.startBarUpdate(QStringLiteral("/fw.pfa"));

        if (!selected) {
            // With nothing selected the short forms do nothing at all: no error signal, no call to
            // the controller, no camera start.
            QCOMPARE(log.lines, QStringList());
            QCOMPARE(view.controller.calls, QStringList());
            QCOMPARE(camera->calls, QStringList());
            return;
        }
        if (flow == QLatin1String("audio"))
            QCOMPARE(audio->calls, {"start /fw.pfa " + vmrig::kBar + " 7c1a:4074 " + vmrig::kBar});
        else if (flow == QLatin1String("camera"))
            QCOMPARE(camera->calls, {"start /fw.bin " + vmrig::kBar});
        else // the view model's bar has no video of its own: the long form's checks ran on it
            QCOMPARE(log.lines,
                     {"barUpdateErrorOccurred(Selected device is not a bar device (missing camera capability))"});
    }

    // Destroyed mid-update: both updaters are stopped and no end signal follows, not even one already queued.
    void destroyedMidUpdate()
    {
        Rig rig;
        rig.controller.setScene({{kBar, videoBar()}});
        rig.manager->startUpdate(rig.bundle, kBar);
        rig.manager->startCameraUpdate(rig.bundle, kCamera);
        Rig::settle();
        // Not settled on purpose: the audio updater's completion is still waiting for delivery
        // when the manager goes, and must not come out as updateCompleted.
        emit rig.audio->updateComplete(5);
        emit rig.controller.fwUpgradeStateChanged(kCamera, UpgradeState::Uploading);
        rig.log->clear();
        journal().clear();
        // Taken out of the rig so that the log outlives the manager and can be read after the
        // destruction; it is deleted by hand at the end.
        SignalLog* log = rig.log.release();
        rig.manager.reset();
        // Gives anything still queued the chance to be delivered, so that the empty list of end
        // signals means something.
        Rig::settle();
        QCOMPARE(journal(), QStringList({"audio stop", "camera stop"}));
        QCOMPARE(only(log->lines, kEndSignals), QStringList());
        delete log;
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output is included after it,
// at the end.
NORVA_TEST_GUILESS_MAIN(UpdaterManagerRoutingTest)
#include "tst_updatermanagerrouting.moc"
