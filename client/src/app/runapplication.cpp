#include "app/runapplication.h"

#include "app/displaycheck.h"
#include "app/mainapplication.h"
#include "app/runguard.h"
#include "app/signalshutdown.h"
#include "buildinfo/version.h"
#include "cli/commandline.h"
#include "logging/logfile.h"
#include "norvamd/bundlefolders.h"
#include "os/linux/capturepreview.h"
#include "settings/os/linux/launchatlogin.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQuickWindow>

#include <clocale>
#include <cstdio>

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
        .arg(QCoreApplication::arguments().value(0));
}

// What to do about a running instance that later starts cannot reach (its process id, where known).
QString unreachableInstanceAdvice(qint64 processId)
{
    const QString quit = QStringLiteral("Quit it from its menu or its tray icon's menu");
    return processId > 0 ? quit + QStringLiteral(", or end it with: kill %1").arg(processId) : quit + u'.';
}

// Says why the guard failed: on the console in the command-line modes, whose lines the message handler prints there,
// else on standard error (a window's start and -t have no log file yet). Then what to do about an instance that runs
// and cannot be reached.
void tellGuardFailure(const MainApplication& app, const RunGuard& guard)
{
    QStringList lines;
    if (guard.otherInstanceUnreachable())
        lines << QStringLiteral("Error: ") + guard.errorString() << unreachableInstanceAdvice(guard.otherProcessId());
    else if (!app.options().commandLineMode()) // the guard's warning reached the console there
        lines << guard.errorString();
    for (const QString& line : std::as_const(lines)) {
        if (app.options().commandLineMode())
            qCritical().noquote() << line;
        else
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
}

} // namespace

int runApplication(int argc, char** argv, const ApplicationSeams& seams)
{
    // What must precede the application object, the environment's settings before any thread runs.
    CapturePreview::prepareProcess();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    std::setlocale(LC_ALL, "en_US.utf8");
    QCoreApplication::setApplicationName(QStringLiteral("Norva Camera Controller"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norva"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationVersion(APP_VERSION_STRING);
    // Where nothing can be shown (ssh, a text console, a service), a command line that needs no window runs on Qt's
    // offscreen platform, its views drawn in software, and the window is refused with what to do instead, both in
    // place of Qt's abort for want of a display. A platform the user chose is taken as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (const QString problem = displayProblem(); !problem.isEmpty()) {
            if (!runsWithoutDisplay(parseOptions(argumentList(argc, argv)))) {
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

    // The lock beside the log, which every environment of the user finds.
    RunGuard guard(&app, [&app] { app.restoreApp(); },
                   seams.logFolder.isEmpty() ? LogFile::defaultFolder() : seams.logFolder,
                   seams.runUserRoot.isEmpty() ? RunGuard::defaultRunUserRoot() : seams.runUserRoot);

    if (!app.options().taskString.isEmpty())
        return runTask(app.options().taskString);

    if (app.options().gotTerminateRequest) {
        qDebug() << "Attempting to terminate other instances.";
        if (guard.tryToKill())
            return 0;
        tellGuardFailure(app, guard);
        return 1;
    }

    if (!guard.tryToRun()) {
        // Presence unknown, or an instance that runs and cannot be reached: nothing was done.
        if (!guard.errorString().isEmpty()) {
            tellGuardFailure(app, guard);
            return 1;
        }
        // A scripted listing or update must not pass for done when it did not run.
        if (app.options().commandLineMode()) {
            qCritical() << "Error: Another instance is running";
            qCritical().noquote() << anotherInstanceAdvice();
            return 1;
        }
        qDebug() << "Another instance is running.";
        return 0;
    }

    app.completeConstruction();
    // What was wrong with the firmware update's input has been told.
    if (app.commandLineInputRefused())
        return 1;
    app.init();
    // What a crash or a power loss left of earlier updates goes; a termination signal ends the program cleanly.
    bundlefolders::removeLeftoversInBackground();
    SignalShutdown signalShutdown(app);
    if (seams.signalExitBoundMs >= 0)
        signalShutdown.setExitBoundMs(seams.signalExitBoundMs);
    if (seams.initialised)
        seams.initialised(app);
    return app.exec();
}
