// The single-instance start end to end: a copy that holds the lock and does not listen yet is running, never
// unreachable; a lock folder where no lock can be made stops every mode with the reason and what to do; a link to a
// folder of the user's own holds the lock as the folder would; starts that race after a kill leave one copy running,
// in PID namespaces too; a copy that hangs is not passed over, and one in its teardown is waited for; a signal at any
// step of a start or of a run's end leaves the next start nothing to clear; a command line refused beside a copy that
// updates a camera waits for that update, never stops it.
#include "appprocess.h"
#include "consolelines.h"
#include "testmain.h"
#include "updatedevices.h"

#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

using namespace apptest;

namespace {

// The end's bound norva-emulated-app gives the program unless the scenario names one (tests/emulatedapp/scenario.h).
constexpr int kTestsExitBoundMs = 120000;

// A camera on root port 1, found by the window's own first scan.
QJsonObject instanceCamera()
{
    return {{QStringLiteral("cameras"),
             QJsonArray{device(QStringLiteral("camera"), QStringLiteral("7c1a"), QStringLiteral("407b"),
                               QStringLiteral("KT280A1"), QStringLiteral("1"))}}};
}

const QString kRunningAdvice = QStringLiteral("~Quit the running Norva Camera Controller first \\(Exit in its menu, or "
                                              "Quit in its tray icon's menu\\), or end it with: .*norva-emulated-app -t");

// What the program printed: the log lines' messages on the command line, plain lines otherwise.
QStringList printedBy(const App& app, const QStringList& arguments)
{
    const bool commandLine = arguments.contains(QStringLiteral("--list-devices"))
                             || arguments.contains(QStringLiteral("--update-firmware"));
    return commandLine ? messages(app.errors()) : app.errors().split(u'\n');
}

// Sets or clears the immutable attribute of `path`, which stops root too; false where the file system has none.
bool setImmutable(const QString& path, bool immutable)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Whether this user could make a file in `folder`, as the kernel decides it (permission bits do not stop root).
bool canMakeFileIn(const QString& folder)
{
    const QString probe = folder + QStringLiteral("/probe");
    const int fd = ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(QFile::encodeName(probe).constData());
    return true;
}

// The launcher that starts a program in a PID namespace of its own, where it has the process id 1.
const QStringList kSandbox{QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                           QStringLiteral("--mount-proc")};

bool sandboxAllowed()
{
    return QProcess::execute(kSandbox.constFirst(), kSandbox.mid(1) + QStringList{QStringLiteral("true")}) == 0;
}

const QString kHandedOver = QStringLiteral("Norva Camera Controller is running: its window comes to the front.\n");
const QString kWaitsForTheEnd =
    QStringLiteral("Norva Camera Controller is ending: this start waits for its end, then starts.");

// The single-instance files in the run's lock folder and runtime folder (the lock, its marker, the socket, and any
// passing name of theirs), by name, the log's aside.
QStringList instanceFilesOf(const App& app)
{
    QStringList files;
    for (const QString& folder : {app.logFolder(), app.runtimeFolder()}) {
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                          | QDir::NoDotAndDotDot)) {
            if (!name.startsWith(QLatin1String("ncc")))
                files.append(name);
        }
    }
    return files;
}

// What a start says of a copy that does not answer, or did not end, and how to end it.
QString killAdvice(qint64 pid)
{
    return QStringLiteral("Quit it from its menu or its tray icon's menu, or end it with: kill %1").arg(pid);
}

} // namespace

class TestEmulatedInstance : public QObject
{
    Q_OBJECT

private slots:
    void startingCopyIsRunning_data();
    void startingCopyIsRunning();
    void unusableLockFolder_data();
    void unusableLockFolder();
    void linkedLockFolderHoldsTheLock();
    void killedInAPidNamespace();
    void sandboxedCopyNamesNoHostProcess();
    void racesAfterAKill_data();
    void racesAfterAKill();
    void hungCopyIsNotPassedOver();
    void startDuringTheTeardown();
    void signalAtEachStep_data();
    void signalAtEachStep();
    void updateTypedAgain_data();
    void updateTypedAgain();
};

// A later start while the first holds the lock and does not listen yet: a listing or an update says that another
// instance runs, with the usual advice; -t waits for it to listen, and says that it is starting once the wait is
// over. Neither calls it unreachable or offers to kill it. Let go, the first runs, and -t ends it.
void TestEmulatedInstance::startingCopyIsRunning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("--list-devices") << QStringList{QStringLiteral("--list-devices")} << 1
                                    << QStringList{QStringLiteral("Error: Another instance is running"), kRunningAdvice};
    QTest::newRow("--update-firmware")
        << QStringList{QStringLiteral("--update-firmware"), QStringLiteral("camera.bin"), QStringLiteral("--device-type"),
                       QStringLiteral("camera")}
        << 1 << QStringList{QStringLiteral("Error: Another instance is running"), kRunningAdvice};
    QTest::newRow("-t") << QStringList{QStringLiteral("-t")} << 1
                        << QStringList{QStringLiteral("~Error: Another instance is starting \\(process \\d+\\), and it "
                                                      "did not take requests within [\\d.]+ seconds")};
    QTest::newRow("window") << QStringList() << 0
                            << QStringList{QStringLiteral("Norva Camera Controller is starting: its window comes up once "
                                                          "it has started.")};
}

void TestEmulatedInstance::startingCopyIsRunning()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, expected);
    QJsonObject machine = instanceCamera();
    machine.insert(QStringLiteral("holdBeforeListening"), true);
    App first(machine);
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("holding before listening")), qPrintable(first.errors()));

    // -t waits that long for the first to listen, then says that it is starting.
    QJsonObject secondMachine = instanceCamera();
    secondMachine.insert(QStringLiteral("instanceAnswerWaitMs"), 2000);
    App second(secondMachine, &first);
    QStringList secondArguments = arguments;
    if (const qsizetype file = secondArguments.indexOf(QStringLiteral("camera.bin")); file >= 0) {
        QFile image(first.path(QStringLiteral("camera.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(1530, 'x'));
        image.close();
        secondArguments[file] = image.fileName();
    }
    second.start(secondArguments);
    QCOMPARE(second.finish(), status);
    const QStringList printed = printedBy(second, arguments);
    QCOMPARE(firstMissing(printed, expected), QString());
    for (const char* wrong : {"cannot be reached", "kill", "The program keeps its lock"})
        QVERIFY2(!second.errors().contains(QLatin1String(wrong)), qPrintable(second.errors()));
    QVERIFY2(!second.errors().contains(QLatin1String("Connected Devices")), qPrintable(second.errors()));

    // Let go, the first comes up, and ends as the advice says.
    first.send(QString());
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    App terminate(instanceCamera(), &first);
    terminate.start({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QCOMPARE(first.finish(), 0);
}

// What the lock's folder (the log folder, ~/.local/state/norva-camera-controller) is made into before the start.
// Permission bits stop no root: every state here stops root too.
void TestEmulatedInstance::unusableLockFolder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("exitCode");
    const QList<QPair<const char*, QStringList>> modes{
        {"--list-devices", {QStringLiteral("--list-devices")}},
        {"--update-firmware", {QStringLiteral("--update-firmware"), QStringLiteral("camera.bin"),
                               QStringLiteral("--device-type"), QStringLiteral("camera")}},
        {"-t", {QStringLiteral("-t")}},
        {"window", {}},
    };
    for (const auto& [mode, arguments] : modes) {
        for (const char* state : {"a link to nothing", "a file", "immutable", "in an immutable state folder"}) {
            // Without its folder no instance runs: -t has nothing to end.
            const bool nothingToEnd = arguments == QStringList{QStringLiteral("-t")}
                                      && QLatin1String(state) == QLatin1String("in an immutable state folder");
            QTest::addRow("%s, %s", mode, state) << arguments << QString::fromLatin1(state) << (nothingToEnd ? 0 : 1);
        }
    }
}

void TestEmulatedInstance::unusableLockFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, state);
    QFETCH(int, exitCode);
    App app(instanceCamera());
    const QString stateFolder = app.path(QStringLiteral("home/.local/state"));
    QVERIFY(QDir().mkpath(stateFolder));
    QString immutable;
    if (state == QLatin1String("a link to nothing")) {
        QVERIFY(QFile::link(app.path(QStringLiteral("nowhere")), app.logFolder()));
    } else if (state == QLatin1String("a file")) {
        QFile file(app.logFolder());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        immutable = state == QLatin1String("immutable") ? app.logFolder() : stateFolder;
        QVERIFY(QDir().mkpath(immutable));
        QVERIFY(QFile::setPermissions(immutable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (!setImmutable(immutable, true))
            QSKIP("the test's file system has no immutable attribute");
        if (canMakeFileIn(immutable)) {
            setImmutable(immutable, false);
            QFAIL("an immutable folder took a new file");
        }
    }
    QStringList runArguments = arguments;
    if (const qsizetype file = runArguments.indexOf(QStringLiteral("camera.bin")); file >= 0) {
        QFile image(app.path(QStringLiteral("camera.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(1530, 'x'));
        image.close();
        runArguments[file] = image.fileName();
    }
    app.start(runArguments);
    const int status = app.finish();
    if (!immutable.isEmpty())
        QVERIFY(setImmutable(immutable, false)); // the test's folder must go
    QCOMPARE(status, exitCode);
    if (exitCode == 0) {
        // -t where no copy can run, as its lock could not be there: nothing to end, and it says so.
        QCOMPARE(app.errors(), QStringLiteral("No copy of the program is running.\n"));
        return;
    }
    const QStringList expected{
        QStringLiteral("~Error: Cannot tell whether another instance runs: .+"),
        QStringLiteral("The program keeps its lock and its log in %1, which must be a folder of this user's own (or a "
                       "symbolic link to one) on a file system with room to write: make it so, then start the program "
                       "again.")
            .arg(app.logFolder())};
    QCOMPARE(firstMissing(printedBy(app, arguments), expected), QString());
    const QStringList lines = app.lines();
    QVERIFY2(!lines.contains(QStringLiteral("ready")), qPrintable(lines.join(u'\n')));
    // Offscreen nothing is shown: no message box either.
    QVERIFY2(lines.filter(QStringLiteral("start-refused-box")).isEmpty(), qPrintable(lines.join(u'\n')));
    QVERIFY2(!app.errors().contains(QLatin1String("Connected Devices")), qPrintable(app.errors()));
}

// The log folder a link to a private folder of the user's own, as a dotfile manager makes it: the lock is taken
// there, and a later start finds the instance that holds it.
void TestEmulatedInstance::linkedLockFolderHoldsTheLock()
{
    App first(instanceCamera());
    const QString target = first.path(QStringLiteral("dotfiles/norva"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(first.path(QStringLiteral("home/.local/state"))));
    QVERIFY(QFile::link(target, first.logFolder()));
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    QCOMPARE(QDir(target).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden).size(), 1);
    QVERIFY(QFileInfo(first.logFolder()).isSymLink());

    App second(instanceCamera(), &first);
    second.start({QStringLiteral("--list-devices")});
    QCOMPARE(second.finish(), 1);
    QCOMPARE(firstMissing(messages(second.errors()), {QStringLiteral("Error: Another instance is running"),
                                                     kRunningAdvice}),
             QString());

    App terminate(instanceCamera(), &first);
    terminate.start({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QCOMPARE(first.finish(), 0);
    QVERIFY(QFileInfo(first.logFolder()).isSymLink());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/ncc.log")));
}

// Sandboxing launchers run a program in a PID namespace of its own, where every start gets the same process id. A
// copy killed there leaves a lock that names the process id the next copy has: the next start, in a sandbox or not,
// takes it over and runs, and a -t from outside the sandbox ends it.
void TestEmulatedInstance::killedInAPidNamespace()
{
    const QStringList& sandbox = kSandbox;
    if (!sandboxAllowed())
        QSKIP("this machine lets no process make a PID namespace of its own");
    App killed(instanceCamera());
    killed.setLauncher(sandbox);
    killed.start({});
    QVERIFY2(killed.waitFor(QStringLiteral("ready")), qPrintable(killed.errors()));
    killed.endGroup();
    QVERIFY(killed.waitForEnd());
    const QStringList locks =
        QDir(killed.logFolder()).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
    QCOMPARE(locks.size(), 1);
    QFile lock(killed.logFolder() + u'/' + locks.constFirst());
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readLine().trimmed(), QByteArray("1"));

    App next(instanceCamera(), &killed);
    next.setLauncher(sandbox);
    next.start({});
    QVERIFY2(next.waitFor(QStringLiteral("ready")), qPrintable(next.errors()));
    App terminate(instanceCamera(), &killed);
    terminate.start({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QVERIFY2(terminate.errors().contains(QLatin1String("Norva Camera Controller ended.")),
             qPrintable(terminate.errors()));
    QCOMPARE(next.finish(), 0);
}

// A copy in a PID namespace of its own writes the id it has there (1), which on the host is another process's (its
// init). Stopped, it answers nothing: a window's start, -t and a listing from outside the sandbox say so without
// naming that process or advising its kill, and send it nothing. Going on, the copy is ended by -t as any copy is.
void TestEmulatedInstance::sandboxedCopyNamesNoHostProcess()
{
    if (!sandboxAllowed())
        QSKIP("this machine lets no process make a PID namespace of its own");
    App first(instanceCamera());
    first.setLauncher(kSandbox);
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    const pid_t group = pid_t(first.processId());
    QVERIFY(::kill(-group, SIGSTOP) == 0);
    auto resume = qScopeGuard([group] { ::kill(-group, SIGCONT); });

    QJsonObject impatient = instanceCamera();
    impatient.insert(QStringLiteral("instanceAnswerWaitMs"), 2000);
    const QStringList listing{QStringLiteral("--list-devices")};
    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("-t")}, listing}) {
        App later(impatient, &first);
        later.start(arguments);
        QCOMPARE(later.finish(), 1);
        const QString said = later.errors();
        QVERIFY2(!said.contains(QLatin1String("process 1")) && !said.contains(QLatin1String("kill 1")), qPrintable(said));
        if (arguments == listing)
            continue;
        QVERIFY2(said.contains(QStringLiteral("Error: Another instance is running, but it did not answer within 2 "
                                              "seconds\nQuit it from its menu or its tray icon's menu.\n")),
                 qPrintable(said));
    }

    resume.dismiss();
    QVERIFY(::kill(-group, SIGCONT) == 0);
    App terminate(instanceCamera(), &first);
    terminate.start({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QVERIFY2(terminate.errors().contains(QLatin1String("Norva Camera Controller ended.")), qPrintable(terminate.errors()));
    QCOMPARE(first.finish(), 0);
}

// Starts that race for the lock of a copy that was killed, each held between the open of the lock's file and its
// kernel lock until all have opened it, then let go together: one runs; the others hand over to it and end with 0, as
// a start after them does; -t ends the one that runs. In PID namespaces of their own too, where every copy has the
// process id 1 that the dead lock names, beside a start outside them.
void TestEmulatedInstance::racesAfterAKill_data()
{
    QTest::addColumn<bool>("sandboxed");
    QTest::newRow("plain") << false;
    QTest::newRow("in PID namespaces") << true;
}

void TestEmulatedInstance::racesAfterAKill()
{
    QFETCH(bool, sandboxed);
    if (sandboxed && !sandboxAllowed())
        QSKIP("this machine lets no process make a PID namespace of its own");
    App killed(instanceCamera());
    if (sandboxed)
        killed.setLauncher(kSandbox);
    killed.start({});
    QVERIFY2(killed.waitFor(QStringLiteral("ready")), qPrintable(killed.errors()));
    killed.endGroup();
    QVERIFY(killed.waitForEnd());

    QJsonObject held = instanceCamera();
    held.insert(QStringLiteral("holdBeforeLock"), true);
    std::vector<std::unique_ptr<App>> starts;
    for (int index = 0; index < 3; ++index) {
        starts.push_back(std::make_unique<App>(held, &killed));
        if (sandboxed && index > 0)
            starts.back()->setLauncher(kSandbox);
        starts.back()->start({});
        QVERIFY2(starts.back()->waitFor(QStringLiteral("holding before the lock")), qPrintable(starts.back()->errors()));
    }
    for (const auto& start : starts)
        start->send(QString());
    App* running = nullptr;
    for (const auto& start : starts) {
        if (start->waitFor(QStringLiteral("ready"))) {
            QVERIFY2(!running, "two copies run");
            running = start.get();
            continue;
        }
        QCOMPARE(start->finish(), 0);
        QVERIFY2(start->errors() == kHandedOver
                     || start->errors()
                            == QStringLiteral("Norva Camera Controller is starting: its window comes up once it has "
                                              "started.\n"),
                 qPrintable(start->errors()));
    }
    QVERIFY2(running, "no copy runs");

    App later(instanceCamera(), &killed);
    later.start({});
    QCOMPARE(later.finish(), 0);
    QCOMPARE(later.errors(), kHandedOver);
    App terminate(instanceCamera(), &killed);
    terminate.start({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QVERIFY2(terminate.errors().contains(QLatin1String("Norva Camera Controller ended.")), qPrintable(terminate.errors()));
    QCOMPARE(running->finish(), 0);
}

// A copy that hangs (stopped here), whose connections the kernel queues: a window's start and -t wait for its answer
// (two seconds here), then end with 1, saying that it does not answer and how to end it; a listing is refused beside
// it, as beside any copy. -t asked it nothing: once it goes on, it runs, and the next -t ends it.
void TestEmulatedInstance::hungCopyIsNotPassedOver()
{
    App first(instanceCamera());
    first.start({});
    QVERIFY2(first.waitFor(QStringLiteral("ready")), qPrintable(first.errors()));
    const qint64 pid = first.processId();
    QVERIFY(first.signal(SIGSTOP));

    QJsonObject impatient = instanceCamera();
    impatient.insert(QStringLiteral("instanceAnswerWaitMs"), 2000);
    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("-t")}}) {
        App later(impatient, &first);
        later.start(arguments);
        QCOMPARE(later.finish(), 1);
        const QStringList expected{
            QStringLiteral("Error: Another instance is running (process %1), but it did not answer within 2 seconds")
                .arg(pid),
            killAdvice(pid)};
        QCOMPARE(firstMissing(later.errors().split(u'\n'), expected), QString());
    }
    App listing(impatient, &first);
    listing.start({QStringLiteral("--list-devices")});
    QCOMPARE(listing.finish(), 1);
    QCOMPARE(firstMissing(messages(listing.errors()), {QStringLiteral("Error: Another instance is running"),
                                                       kRunningAdvice}),
             QString());

    QVERIFY(first.signal(SIGCONT));
    App terminate(instanceCamera(), &first);
    terminate.start({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QVERIFY2(terminate.errors().contains(QLatin1String("Norva Camera Controller ended.")), qPrintable(terminate.errors()));
    QCOMPARE(first.finish(), 0);
}

// A copy in its teardown, held there by a thread stuck in the kernel, keeps its lock: a window's start waits for its
// end, saying so, and then runs, or ends with 1 once its wait (a second here) is over, saying so and how to end it; -t
// waits alike. A signal while a window's start waits ends that start as a window's start ends, with 0.
void TestEmulatedInstance::startDuringTheTeardown()
{
    App first(teardownMachine());
    holdInItsTeardown(first);
    if (QTest::currentTestFailed())
        return;
    const qint64 pid = first.processId();

    QJsonObject impatient = instanceCamera();
    impatient.insert(QStringLiteral("instanceEndWaitMs"), 1000);
    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("-t")}}) {
        App later(impatient, &first);
        later.start(arguments);
        QCOMPARE(later.finish(), 1);
        QStringList expected{
            QStringLiteral("Error: The running instance (process %1) is ending and did not end within 1 seconds")
                .arg(pid),
            // The stuck thread waits in the kernel where a signal it handles does not end the wait.
            QStringLiteral("A thread of process %1 is held in the kernel: it waits for a file or a device that does "
                           "not answer (a network mount that stopped answering, say), and the process can neither "
                           "answer nor end until that wait ends. Bring back what it waits for (the mount's server or "
                           "its network), or restart the computer.")
                .arg(pid)};
        if (arguments.isEmpty())
            expected.prepend(kWaitsForTheEnd);
        QCOMPARE(firstMissing(later.errors().split(u'\n'), expected), QString());
    }

    App interrupted(instanceCamera(), &first);
    interrupted.start({});
    QVERIFY2(interrupted.waitForError(kWaitsForTheEnd), qPrintable(interrupted.errors()));
    QVERIFY(interrupted.signal(SIGTERM));
    QCOMPARE(interrupted.finish(), 0);
    QVERIFY2(interrupted.errors().contains(QLatin1String("SIGTERM: the program was asked to end\n")),
             qPrintable(interrupted.errors()));

    App next(instanceCamera(), &first);
    next.start({});
    QVERIFY2(next.waitForError(kWaitsForTheEnd), qPrintable(next.errors()));
    first.endGroup();
    QVERIFY2(next.waitFor(QStringLiteral("ready")), qPrintable(next.errors()));
    App terminate(instanceCamera(), &first);
    terminate.start({QStringLiteral("-t")});
    QCOMPARE(terminate.finish(), 0);
    QCOMPARE(next.finish(), 0);
}

// A termination signal at each step of a window's start and of a command line's end: the program ends by it (at
// once, or by its end's bound where the signal asks it to end while its window thread is held) and leaves none of its
// instance files, or, before it holds the lock, the lock's file that no process holds, which it made to lock. The
// next start finds what it expects: a listing runs and leaves nothing.
void TestEmulatedInstance::signalAtEachStep_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("hold"); // the scenario's option, true, or "holdAtStep" with the step
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("held");      // instance files while it is held
    QTest::addColumn<bool>("lockLeft");
    // The end's bound where the signal only asks the program to end while its GUI thread is held ("ready"): armed by
    // the thread that takes the signal, after the hold, it ends the program whenever it passes. Every other row keeps
    // the tests' bound: the signal ends the program at once there, and a short bound armed as the listing's loop ends
    // would pass, on a busy machine, before the program reached the hold the row waits for.
    QTest::addColumn<int>("exitBoundMs");
    const int tests = kTestsExitBoundMs;
    const QStringList window;
    const QStringList listing{QStringLiteral("--list-devices")};
    const QString atStep = QStringLiteral("holdAtStep");
    QTest::newRow("window, before the lock") << window << QStringLiteral("holdBeforeLock")
                                             << QStringLiteral("before the lock") << SIGTERM << 1 << true << tests;
    QTest::newRow("window, before listening") << window << QStringLiteral("holdBeforeListening")
                                              << QStringLiteral("before listening") << SIGINT << 1 << false << tests;
    // The lock, its marker and the socket.
    QTest::newRow("window, listening") << window << atStep << QStringLiteral("listening") << SIGHUP << 3 << false
                                       << tests;
    QTest::newRow("window, ready") << window << atStep << QStringLiteral("ready") << SIGTERM << 3 << false << 300;
    QTest::newRow("listing, listening") << listing << atStep << QStringLiteral("listening") << SIGTERM << 3 << false
                                        << tests;
    // Once it ends it no longer listens: the lock and its marker.
    QTest::newRow("listing, after the run") << listing << atStep << QStringLiteral("after the run") << SIGTERM << 2
                                            << false << tests;
}

void TestEmulatedInstance::signalAtEachStep()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, hold);
    QFETCH(QString, step);
    QFETCH(int, signalNumber);
    QFETCH(int, held);
    QFETCH(bool, lockLeft);
    QFETCH(int, exitBoundMs);
    QJsonObject machine = instanceCamera();
    machine.insert(hold, hold == QLatin1String("holdAtStep") ? QJsonValue(step) : QJsonValue(true));
    machine.insert(QStringLiteral("exitBoundMs"), exitBoundMs);
    App app(machine);
    app.start(arguments);
    QVERIFY2(app.waitFor(QStringLiteral("holding ") + step), qPrintable(app.errors()));
    // The files are there while it is held.
    QCOMPARE(instanceFilesOf(app).size(), held);
    QVERIFY(app.signal(signalNumber));
    QVERIFY2(app.waitForEndWithInputOpen(), "the program did not end");
    // Ended by the program, not by the signal's default; by the bound only where the row shortens it.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.errors().contains(QLatin1String("The program did not end within")) == (exitBoundMs < kTestsExitBoundMs),
             qPrintable(app.errors().right(2000)));
    const QStringList left = instanceFilesOf(app);
    if (lockLeft) {
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.constFirst().endsWith(QLatin1String(".lock")), qPrintable(left.join(u' ')));
    } else {
        QCOMPARE(left, QStringList());
    }

    App next(instanceCamera(), &app);
    next.start({QStringLiteral("--list-devices")});
    QCOMPARE(next.finish(), 0);
    QCOMPARE(instanceFilesOf(app), QStringList());
}

// The same --update-firmware typed again while the first copy runs: beside a window or a command line that updates a
// camera (held in its upload by the camera), the start is refused, naming the update and its camera, and says to
// wait for its end; never a -t, which would stop it, nor, to a command line's copy, a menu or a tray icon. Beside a
// window that updates nothing, the usual words. Let go, the update goes on to its end: the camera installs its image.
void TestEmulatedInstance::updateTypedAgain_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<QString>("advice");
    QTest::newRow("window, updating")
        << true << true
        << QStringLiteral("The firmware update of Kato 280 is running in it: wait for its end, then quit the running "
                          "Norva Camera Controller (Exit in its menu, or Quit in its tray icon's menu) and start this "
                          "command again.");
    QTest::newRow("command line, updating")
        << false << true
        << QStringLiteral("The firmware update of Kato 280 is running in it: wait for its end, then start this command "
                          "again.");
    QTest::newRow("window, idle") << true << false << kRunningAdvice;
}

void TestEmulatedInstance::updateTypedAgain()
{
    QFETCH(bool, window);
    QFETCH(bool, updating);
    QFETCH(QString, advice);
    QJsonObject machine = stallableKato(false);
    QJsonObject camera = machine.value(QStringLiteral("cameras")).toArray().first().toObject();
    camera.insert(QStringLiteral("stallsOnce"), QStringLiteral("upload"));
    machine.insert(QStringLiteral("cameras"), QJsonArray{camera});
    machine.insert(QStringLiteral("reportAtEnd"), true);
    if (window)
        machine.remove(QStringLiteral("registeredAtStart"));
    App first(machine);
    QFile image(first.path(QStringLiteral("camera.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    const QByteArray content = QByteArray("camera image 7.2 ").repeated(900); // 30 data reports
    QCOMPARE(image.write(content), content.size());
    image.close();
    const QStringList update{QStringLiteral("--update-firmware"), image.fileName(), QStringLiteral("--device-type"),
                             QStringLiteral("camera")};
    if (window) {
        first.start({});
        QStringList devices;
        QVERIFY2(first.waitFor(QStringLiteral("ready")) && first.waitForDevices(1, &devices),
                 qPrintable(first.errors()));
        if (updating) {
            const QString id = devices.constFirst().section(u' ', 0, 0);
            QCOMPARE(first.ask(QStringLiteral("update camera %1 %2").arg(id, image.fileName()),
                               QStringLiteral("ok update")),
                     QStringLiteral("ok update"));
            QVERIFY2(first.waitFor(QStringLiteral("update camera 2 Transferring")), qPrintable(first.errors()));
        }
    } else {
        first.start(update);
        QVERIFY2(first.waitForError(QStringLiteral("Starting HID firmware transfer...")), qPrintable(first.errors()));
    }

    App second(machine, &first);
    second.start(update);
    QCOMPARE(second.finish(), 1);
    QCOMPARE(firstMissing(messages(second.errors()), {QStringLiteral("Error: Another instance is running"), advice}),
             QString());
    QVERIFY2(!second.errors().contains(QLatin1String("Starting Firmware Update")), qPrintable(second.errors()));
    if (updating)
        QVERIFY2(!second.errors().contains(QLatin1String(" -t")), qPrintable(second.errors()));
    if (!window) {
        for (const char* wrong : {"menu", "tray"})
            QVERIFY2(!second.errors().contains(QLatin1String(wrong)), qPrintable(second.errors()));
    }

    if (!updating) {
        first.send(QStringLiteral("quit"));
        QCOMPARE(first.finish(), 0);
        return;
    }
    // Let go, the update goes on to its end.
    QCOMPARE(first.ask(QStringLiteral("release camera"), QStringLiteral("ok release")),
             QStringLiteral("ok release camera"));
    if (window) {
        QStringList taken;
        QVERIFY2(first.waitForAny({QStringLiteral("update complete"), QStringLiteral("update failed")}, &taken),
                 qPrintable(first.errors().right(3000)));
        QCOMPARE(taken.constLast(), QStringLiteral("update complete"));
        first.send(QStringLiteral("quit"));
    }
    QCOMPARE(first.finish(), 0);
    if (!window)
        QVERIFY2(messages(first.errors()).contains(QStringLiteral("=== Camera Firmware Update Complete ===")),
                 qPrintable(first.errors().right(3000)));
    const QStringList report = first.lines().filter(QStringLiteral("device camera "));
    QCOMPARE(report.size(), 1);
    QVERIFY2(report.constFirst().startsWith(QLatin1String("device camera attached installs 1 ")),
             qPrintable(report.constFirst()));
}

NORVA_TEST_GUILESS_MAIN(TestEmulatedInstance)
#include "tst_emulatedinstance.moc"
