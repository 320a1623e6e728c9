#include "app/runapplication.h"

#include "app/displaycheck.h"
#include "app/mainapplication.h"
#include "app/os/linux/allocatorpolicy.h"
#include "os/linux/heldprocess.h"
#include "app/runguard.h"
#include "app/programend.h"
#include "buildinfo/version.h"
#include "cli/commandline.h"
#include "logging/logfile.h"
#include "norvamd/bundlefolders.h"
#include "os/linux/terminationsignals.h"
#include "os/linux/capturepreview.h"
#include "os/programcommand.h"
#include "settings/os/linux/launchatlogin.h"
#include "textescape.h"

#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQuickWindow>

#include <clocale>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

// What --exec runs: changes of the machine-wide installation, which this platform never has. 1 when the change
// was refused, 0 otherwise.
int runTask(const QString& task)
{
    if (!utils::isElevated() || !utils::isInstalledMachineScope())
        return 0;
    if (task == QLatin1String("enable_los"))
        return utils::setLaunchOnStart(true) ? 0 : 1;
    if (task == QLatin1String("disable_los"))
        return utils::setLaunchOnStart(false) ? 0 : 1;
    return 0;
}


// The arguments as the application object will read them.
QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    return arguments;
}

// What a command line that met a running instance can do: the window and the command line are one program, one at
// a time.
QString anotherInstanceAdvice()
{
    return QStringLiteral("Quit the running Norva Camera Controller first (Exit in its menu, or Quit in its tray icon's "
                          "menu), or end it with: %1 -t")
        .arg(os::programCommand());
}

// The names as one list: "a", "a and b", "a, b and c".
QString listed(const QStringList& names)
{
    if (names.size() < 2)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.constLast();
}

// What a command line refused beside a copy that answered can do, as that copy told it: the firmware updates that run
// in it, whose end is waited for (-t, or quitting it, would stop them), and whether it is a command line itself, which
// has no menu and no tray icon and ends by itself. A window that updates nothing, or an older copy that tells
// neither, is quit as ever.
QString answeringInstanceAdvice(const RunGuard& guard)
{
    const RunGuard::RunningCopy copy = guard.runningCopy();
    if (!copy.updates.isEmpty()) {
        // Names from another process: printed escaped.
        QStringList names;
        for (const QString& name : copy.updates)
            names.append(utils::oneLine(name));
        const QString running =
            (names.size() == 1
                 ? QStringLiteral("The firmware update of %1 is running in it: wait for its end, then ")
                 : QStringLiteral("The firmware updates of %1 are running in it: wait for their end, then "))
                .arg(listed(names));
        if (copy.commandLine)
            return running + QStringLiteral("start this command again.");
        return running + QStringLiteral("quit the running Norva Camera Controller (Exit in its menu, or Quit in its "
                                        "tray icon's menu) and start this command again.");
    }
    if (copy.commandLine)
        return QStringLiteral("It is a command line of the program, which ends by itself: wait for its end, then start "
                              "this command again.");
    return anotherInstanceAdvice();
}

// What to do about the copy that holds the lock where a thread of it is held in the kernel, which no signal and no
// menu of it reaches; nothing when none is, or the process that has the lock's id is not that copy now.
// `otherwise`: what to do about a copy that answers, said after a wait that ended (a slow answer). `waitSeen`: runs
// when the probe first finds a thread of the copy waiting in the kernel.
std::optional<QString> heldInstanceAdvice(const RunGuard& guard, const QString& otherwise,
                                          const std::function<void()>& waitSeen = {})
{
    const heldprocess::ProcessHandle process(guard.otherProcess());
    const qint64 processId = process.pid();
    if (processId <= 0)
        return std::nullopt;
    const QString waits = QStringLiteral("it waits for a file or a device that does not answer (a network mount that "
                                         "stopped answering, say)");
    const QString wayOut = QStringLiteral("Bring back what it waits for (the mount's server or its network), or restart "
                                          "the computer.");
    // A copy that is ending while the kernel holds a thread of it (in a read of a network mount that stopped
    // answering) ends by no signal, nor from its menu: it ends once that call returns.
    if (heldprocess::heldInKernel(processId) && process.hasItsId())
        return QStringLiteral("Process %1 is ending, but a thread of it is held in the kernel: %2, and no signal ends "
                              "the process, kill -9 neither, until that wait ends. %3")
            .arg(QString::number(processId), waits, wayOut);
    // One whose thread is held there before anything asked it to end cannot answer, nor end: its menu runs on the
    // window's thread, and a kill's end would leave it held as above. A wait there that ended while it was watched is
    // a file or a device that answers late: the copy answers, and ends, as any other.
    switch (heldprocess::probe(process, 0, 3000, QStringLiteral("/proc"), waitSeen)) {
    case heldprocess::Probe::Held:
        return QStringLiteral("A thread of process %1 is held in the kernel: %2, and the process can neither answer "
                              "nor end until that wait ends. %3")
            .arg(QString::number(processId), waits, wayOut);
    case heldprocess::Probe::Slow:
        return QStringLiteral("A thread of process %1 waits for a file or a device that answers slowly (a network "
                              "mount, say): the process answers once the answer has come. %2")
            .arg(QString::number(processId), otherwise);
    case heldprocess::Probe::NotHeld:
        break;
    }
    return std::nullopt;
}

// What to do about a running instance that later starts cannot reach: on this computer its process id, where
// known to be the instance's; on another one, where it runs.
QString unreachableInstanceAdvice(const RunGuard& guard)
{
    if (!guard.otherHostName().isEmpty())
        return QStringLiteral("Quit it on that computer from its menu or its tray icon's menu. If it no longer runs "
                              "there, remove %1")
            .arg(guard.lockFilePath());
    const auto answering = [&guard] {
        const QString quit = QStringLiteral("Quit it from its menu or its tray icon's menu");
        // Checked again as it is named: the id may have gone to another program since the guard looked.
        const qint64 processId = heldprocess::ProcessHandle(guard.otherProcess()).pid();
        return processId > 0 ? quit + QStringLiteral(", or end it with: kill %1").arg(processId) : quit + u'.';
    };
    if (const std::optional<QString> held = heldInstanceAdvice(guard, answering()))
        return *held;
    return answering();
}

// What to do where the lock could not be taken, so that nobody could tell whether another instance runs.
QString unusableLockAdvice(const RunGuard& guard)
{
    return QStringLiteral("The program keeps its lock and its log in %1, which must be a folder of this user's own "
                          "(or a symbolic link to one) on a file system with room to write: make it so, then start "
                          "the program again.")
        .arg(QFileInfo(guard.lockFilePath()).path());
}

// What to do where something that is no lock has the lock's name (a FIFO, a device, a link that leads nowhere):
// nothing the program makes is ever there.
QString takenLockAdvice(const RunGuard& guard)
{
    return QStringLiteral("The program keeps its lock at %1, where nothing else belongs: remove what is there "
                          "(rm %1), then start the program again.")
        .arg(guard.lockFilePath());
}

// The status a start ends with when a termination signal cuts it short before it listens for one: a window's start
// ends as Exit does; a command-line operation, or -t, has not done what it was asked to.
int statusOfAStartCutShort(const ParsedCommandLine& parsed)
{
    if (parsed.outcome == ParsedCommandLine::Outcome::Error)
        return 1;
    const CommandLineOptions& options = parsed.options;
    return parsed.outcome == ParsedCommandLine::Outcome::Run && (options.commandLineMode() || options.gotTerminateRequest)
               ? 1
               : 0;
}

// Where a window's start can show a message box: a display, not Qt's platforms that show nothing.
bool showsWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Says why the guard failed and what to do, in every mode: on the console in the command-line modes, whose lines
// the message handler prints there and logs, else on standard error (a window's start and -t have no log file
// yet), and for a window's start in a message box where there is a display: started from the menu, it has no
// terminal. The exit status is 1.
int refuseStart(const MainApplication& app, const RunGuard& guard, const ApplicationSeams& seams)
{
    // Refused, the start has not done what it was asked to, whatever ends it now (a signal while its box shows).
    TerminationSignals::setStatusIfEndedNow(1);
    const QString error = QStringLiteral("Error: ") + guard.errorString();
    const QString advice = guard.otherInstanceUnreachable() || guard.otherInstanceDidNotEnd()
                               ? unreachableInstanceAdvice(guard)
                           : guard.otherInstanceStarting()
                               ? QStringLiteral("Try again once it has started, or quit it from its menu or its tray "
                                                "icon's menu.")
                           : guard.lockNameTaken() ? takenLockAdvice(guard)
                                                   : unusableLockAdvice(guard);
    if (app.options().commandLineMode()) {
        qCritical().noquote() << error;
        qCritical().noquote() << advice;
        return 1;
    }
    std::fprintf(stderr, "%s\n%s\n", qPrintable(error), qPrintable(advice));
    if (app.options().gotTerminateRequest || !showsWindows())
        return 1;
    std::unique_ptr<QMessageBox> box = startRefusedBox(guard.errorString(), advice);
    if (seams.startRefused)
        seams.startRefused(*box);
    else
        box->exec();
    return 1;
}

// What -t says of the copy it ended, or found none of.
QString terminateOutcome(const RunGuard& guard)
{
    if (guard.noInstanceRunning())
        return QStringLiteral("No copy of the program is running.");
    // What the copy that ended said it stopped or left to finish, a sentence each (firmware/updateending.h): data
    // of another process, printed escaped.
    const QStringList said = guard.stoppedUpdates();
    if (said.isEmpty())
        return QStringLiteral("Norva Camera Controller ended.");
    QStringList sentences;
    for (const QString& sentence : said)
        sentences.append(utils::oneLine(sentence));
    return QStringLiteral("Norva Camera Controller ended; ") + sentences.join(QLatin1Char(' '));
}

} // namespace

std::unique_ptr<QMessageBox> startRefusedBox(const QString& reason, const QString& advice)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QCoreApplication::applicationName(),
                                             QStringLiteral("Norva Camera Controller cannot start."),
                                             QMessageBox::Ok);
    // The reason names files and hosts: shown as they are, never as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(reason + QStringLiteral("\n\n") + advice);
    return box;
}

int runApplication(int argc, char** argv, const ApplicationSeams& seams)
{
    // What must precede the application object, the environment's settings before any thread runs.
    allocatorpolicy::apply();
    CapturePreview::prepareProcess();
    // A later start that finds this one silent asks its threads whether the kernel holds one.
    heldprocess::handleProbes();
    // From here on a termination signal ends the program with its line: at once until the program listens for it
    // (ProgramEnd), then as every way of quitting ends it, then at once again, down to the end of the process's exit:
    // the object stays, kept where the leak checker sees it, so that a signal after this function has returned still
    // removes the single-instance files as it ends the process, where the signal's default would leave them.
    static TerminationSignals* keptSignals = nullptr;
    TerminationSignals& terminationSignals =
        *(keptSignals = new TerminationSignals(TerminationSignals::Until::EndProcess));
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    std::setlocale(LC_ALL, "en_US.utf8");
    QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationVersion(APP_VERSION_STRING);
    const ParsedCommandLine commandLine = parseOptions(argumentList(argc, argv));
    TerminationSignals::setStatusIfEndedNow(statusOfAStartCutShort(commandLine));
    // Where nothing can be shown (ssh, a text console, a service), a command line that needs no window runs on Qt's
    // offscreen platform, its views drawn in software, and the window is refused with what to do instead, both in
    // place of Qt's abort for want of a display. A platform the user chose is taken as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (const QString problem = displayProblem(); !problem.isEmpty()) {
            if (!runsWithoutDisplay(commandLine)) {
                std::fputs(qPrintable(noDisplayMessage(problem)), stderr);
                return 1;
            }
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        }
    }

    MainApplication app(argc, argv, seams);
    if (const std::optional<int> code = app.exitCodeBeforeRun())
        return *code;
    // A command-line operation, or -t, cut short has not done what it was asked to; a window's start ends as Exit does.
    TerminationSignals::setStatusIfEndedNow(
        app.options().commandLineMode() || app.options().gotTerminateRequest ? 1 : 0);

    // The lock beside the log, which every environment of the user finds.
    RunGuard guard(&app, [&app] { app.restoreApp(); },
                   seams.logFolder.isEmpty() ? LogFile::defaultFolder() : seams.logFolder,
                   seams.runUserRoot.isEmpty() ? RunGuard::defaultRunUserRoot() : seams.runUserRoot);

    if (!app.options().taskString.isEmpty())
        return runTask(app.options().taskString);

    if (seams.instanceAnswerWaitMs >= 0)
        guard.setConnectTimeout(seams.instanceAnswerWaitMs);
    if (seams.instanceEndWaitMs >= 0)
        guard.setEndWait(seams.instanceEndWaitMs);
    if (seams.beforeLocking)
        guard.setBeforeLocking(seams.beforeLocking);
    if (app.options().gotTerminateRequest) {
        qDebug() << "Attempting to terminate other instances.";
        if (!guard.tryToKill())
            return refuseStart(app, guard, seams);
        std::fprintf(stderr, "%s\n", qPrintable(terminateOutcome(guard)));
        return 0;
    }

    if (seams.beforeListening)
        guard.setBeforeListening(seams.beforeListening);
    // Held until the process ends: the application's own end waits for its threads, whatever they wait for.
    guard.keepUntilProcessEnd();
    // A later start's -t ends this one as Exit does, and hears what it stopped.
    guard.setQuitFunction([&app] { app.endProgram(QStringLiteral("-t: another start asked the program to end")); });
    guard.setQuitReport([&app](std::function<void(const QStringList&)> answer) { app.whenEndTold(std::move(answer)); });
    // A later command line hears which updates run here, and waits for their end rather than stop them.
    guard.setRunningUpdates([&app] { return app.firmwareUpdateNames(); });
    // A window's start hands over to a running copy, and waits for the end of one that is ending; a command-line
    // operation is refused beside any copy.
    guard.setHandsOver(!app.options().commandLineMode());
    QObject::connect(&guard, &RunGuard::waitingForEnd, [] {
        std::fputs("Norva Camera Controller is ending: this start waits for its end, then starts.\n", stderr);
    });
    if (!guard.tryToRun()) {
        // Presence unknown, or an instance that runs and cannot be reached: nothing was done.
        if (!guard.errorString().isEmpty())
            return refuseStart(app, guard, seams);
        // A scripted listing or update must not pass for done when it did not run.
        if (app.options().commandLineMode()) {
            qCritical() << "Error: Another instance is running";
            // A copy that answered runs its window's thread, its menus and its end: a thread of it that the kernel
            // holds (a helper's read on a network mount) holds that thread alone. One that did not answer may be held
            // whole: its menus run on the thread held.
            qCritical().noquote() << (guard.runningCopy().answered
                                          ? answeringInstanceAdvice(guard)
                                          : heldInstanceAdvice(guard, anotherInstanceAdvice(), seams.probeSawWait)
                                                .value_or(anotherInstanceAdvice()));
            return 1;
        }
        // A window's start that hands over says so: started from a terminal, it would otherwise end without a word.
        std::fputs(guard.otherInstanceStarting()
                       ? "Norva Camera Controller is starting: its window comes up once it has started.\n"
                       : "Norva Camera Controller is running: its window comes to the front.\n",
                   stderr);
        return 0;
    }

    // From its ending on, later starts no longer hand over to this copy: they wait for its end.
    QObject::connect(&app, &MainApplication::programEnding, &guard, [&guard] { guard.markEnding(); });
    if (seams.listening)
        seams.listening();
    app.completeConstruction();
    // What was wrong with the firmware update's input has been told.
    if (app.commandLineInputRefused())
        return 1;
    app.init();
    // What a crash or a power loss left of earlier updates goes; every way of quitting ends the program as one.
    bundlefolders::removeLeftoversInBackground();
    ProgramEnd programEnd(app, terminationSignals);
    if (seams.exitBoundMs >= 0)
        programEnd.setExitBoundMs(seams.exitBoundMs);
    if (seams.initialised)
        seams.initialised(app);
    const int status = app.exec();
    guard.markEnding();
    programEnd.loopEnded(status);
    // The devices and the device library go while this start still holds the lock and its socket: a later start
    // meanwhile finds it running, and a -t that asked it to end hears of its end only once it has ended.
    app.shutDown();
    return status;
}
