// dfu-util runs: the locator's candidates, listings and downloads against a
// stand-in written by the test (output, progress, exit codes, signals, hangs),
// the environment of our own copy, the process group of each run, and Debian's dfu-util with no device.
// Every run is made from a pool thread without an event loop, as a device
// job makes it; the signals must come on that thread, from inside the waits.
#include "device/limitedthreadpool.h"
#include "fakedfuutil.h"
#include "firmware/dfuprocess.h"
#include "norvamd/dfuutillocator.h"
#include "testmain.h"

#include <QProcess>
#include <QTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <pthread.h>
#include <unistd.h>

using testkit::FakeDfuUtil;
using Outcome = DfuProcess::Outcome;

// The downloads and listings tables carry this enum as a column, so Qt's meta-type system has to
// know it. The macro must stand outside any namespace and ahead of the first addColumn or QFETCH
// of the type.
Q_DECLARE_METATYPE(FakeDfuUtil::End)

namespace {

const QString kBootloaderId = QStringLiteral("7c1a:4061");
// 16 bytes repeated 4096 times, 65536 bytes in all. The stuck transfer in downloads_data() uses
// that size: 30% of it is 19660 bytes.
const QByteArray kImage = QByteArray("bar audio image ").repeated(4096);
// The arguments are spelled out rather than built from DfuProcess::kAlternateSetting, so a change
// of that constant shows up as a failure. downloads() puts the image's path in place of @IMAGE@,
// because the folder differs from one run to the next.
const QStringList kDownloadArguments{"-d", "7c1a:4061", "-a", "mender", "-D", "@IMAGE@", "-R"};
// A hanging transfer is waited for this long: enough for the stand-in to start and print its progress on a
// loaded machine before the wait runs out.
constexpr int kHangWaitMs = 2000;

// What one run showed through its signals.
struct Observed
{
    DfuProcess::Result result;
    bool started = false;
    QStringList arguments;
    QList<int> progress;
    QString output;
    QString errors;
    QList<QProcess::ProcessState> states;
    bool offThread = false; // a signal came on another thread than the job's
};

// Runs `body` on a DfuProcess made on a one-thread pool, as the upgrade job does.
Observed runAsJob(const DfuUtilProgram& program, const std::function<DfuProcess::Result(DfuProcess&, Observed&)>& body)
{
    // The job fills this record by reference from the pool's thread. Nothing locks it: the calling
    // thread does not touch it again until waitForDone() has returned.
    Observed observed;
    LimitedThreadPool<1> pool;
    pool.start([&] {
        // Made inside the job, so that the object belongs to the pool's thread and not to the
        // thread of the test.
        DfuProcess process(program);
        QThread* const job = QThread::currentThread();
        // Each signal appends what it carries to one record of `observed`.
        const auto record = [&](auto signal, auto& into) {
            // A direct connection runs the lambda on whichever thread emits, which is what makes
            // the comparison with `job` meaningful. A queued one would need an event loop, and
            // this thread runs none, so nothing would be recorded.
            QObject::connect(
                &process, signal, &process,
                [&observed, &into, job](const auto& value) {
                    observed.offThread = observed.offThread || QThread::currentThread() != job;
                    // The same operator serves every record: it adds an element to the lists of
                    // percentages and states, and joins text to the output and error strings.
                    // Chunks of output therefore end up as one string whatever their sizes.
                    into += value;
                },
                Qt::DirectConnection);
        };
        // Connected before the body runs, since a state change to Starting already comes while the
        // program is being started.
        record(&DfuProcess::progressChanged, observed.progress);
        record(&DfuProcess::standardOutputRead, observed.output);
        record(&DfuProcess::standardErrorRead, observed.errors);
        record(&DfuProcess::stateChanged, observed.states);
        observed.result = body(process, observed);
        // Read here because the process object is destroyed when the job returns.
        observed.arguments = process.arguments();
    });
    pool.waitForDone();
    return observed;
}

Observed download(const DfuUtilProgram& program, const QString& image, int waitMs)
{
    // The wait is made even when the start failed. startFailure() relies on this: the wait must
    // then report StartFailed instead of leaving an empty result.
    return runAsJob(program, [&](DfuProcess& process, Observed& observed) {
        observed.started = process.startDownload(kBootloaderId, DfuProcess::kAlternateSetting, image);
        return process.waitForDownload(waitMs, 5000);
    });
}

// Empty permissions mean that the file keeps those it was created with. A short write counts as
// failure. The file is closed on return, so a script written here can be executed straight away.
bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// Sets an environment variable of the test for the length of a scope.
class ScopedVariable
{
public:
    // An empty optional unsets the variable for the scope, which differs from setting it to an
    // empty value. Programs started meanwhile inherit the change, so the object has to be created
    // before the run it is meant for.
    ScopedVariable(const char* name, const std::optional<QByteArray>& value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_previous = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // A variable that was not set before is removed again rather than left behind empty.
    ~ScopedVariable()
    {
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* m_name;
    std::optional<QByteArray> m_previous;
};

} // namespace

class TestDfuProcess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_fake = std::make_unique<FakeDfuUtil>(m_folder->path());
        m_imagePath = m_folder->filePath(QStringLiteral("bar-7.3.img"));
        QVERIFY(writeFile(m_imagePath, kImage));
    }

    void locator_data();
    void locator();
    void locatorNeverSearchesPath();
    void progressRecords_data();
    void progressRecords();
    void downloads_data();
    void downloads();
    void listings_data();
    void listings();
    void environment_data();
    void environment();
    void ownProcessGroup_data();
    void ownProcessGroup();
    void startFailure();
    void debianDfuUtilWithoutDevice();

private:
    DfuUtilProgram ownCopy() const { return {m_fake->write(), m_folder->path() + QLatin1Char('/')}; }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<FakeDfuUtil> m_fake;
    QString m_imagePath;
};

void TestDfuProcess::locator_data()
{
    // Two candidates, our own copy then the system's, each made as one kind of file.
    QTest::addColumn<QString>("ownKind");
    QTest::addColumn<QString>("systemKind");
    // An index into the two candidates: 0 is our own copy, 1 the system's.
    QTest::addColumn<int>("chosen"); // -1: none

    QTest::newRow("own copy first") << "program" << "program" << 0;
    QTest::newRow("own copy missing") << "missing" << "program" << 1;
    QTest::newRow("not executable") << "plain file" << "program" << 1;
    QTest::newRow("folder") << "folder" << "program" << 1;
    QTest::newRow("link to a program") << "link" << "program" << 0;
    QTest::newRow("link to nothing") << "dangling link" << "program" << 1;
    // The file exists and is executable; only the form of its path differs from the first row. It
    // must be passed over for that alone.
    QTest::newRow("relative path") << "relative" << "program" << 1;
    QTest::newRow("none") << "missing" << "plain file" << -1;
}

void TestDfuProcess::locator()
{
    QFETCH(QString, ownKind);
    QFETCH(QString, systemKind);
    QFETCH(int, chosen);

    const QString programText = QStringLiteral("#!/bin/sh\nexit 0\n");
    // Creates one candidate below its own subfolder and returns the path to offer the locator.
    // "missing" matches none of the branches, so only the empty subfolder is made.
    const auto make = [&](const QString& kind, const QString& folderName) {
        QDir(m_folder->path()).mkdir(folderName);
        const QString path = m_folder->filePath(folderName + QStringLiteral("/dfu-util"));
        const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        if (kind == QLatin1String("program") || kind == QLatin1String("relative"))
            writeFile(path, programText.toUtf8(), executable);
        else if (kind == QLatin1String("plain file"))
            writeFile(path, programText.toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
        else if (kind == QLatin1String("folder"))
            QDir().mkpath(path);
        else if (kind == QLatin1String("link")) {
            // The target lies outside the candidate's subfolder on purpose of the checks below: a
            // locator that resolved the link would give the target's path and the parent folder
            // instead of "own/".
            writeFile(m_folder->filePath(QStringLiteral("real-dfu-util")), programText.toUtf8(), executable);
            QFile::link(m_folder->filePath(QStringLiteral("real-dfu-util")), path);
        } else if (kind == QLatin1String("dangling link"))
            QFile::link(m_folder->filePath(QStringLiteral("gone")), path);
        return kind == QLatin1String("relative") ? QDir(QDir::currentPath()).relativeFilePath(path) : path;
    };
    const QList<DfuUtilLocator::Candidate> candidates{{make(ownKind, QStringLiteral("own")), true},
                                                      {make(systemKind, QStringLiteral("system")), false}};

    const DfuUtilProgram program = DfuUtilLocator(candidates).locate();
    // A null program is the answer when no candidate will do; there is no path to compare then.
    if (chosen < 0) {
        QVERIFY(program.isNull());
        return;
    }
    QCOMPARE(program.path, QFileInfo(candidates.at(chosen).path).absoluteFilePath());
    // Only our own copy brings a library folder, the one that holds the candidate, with a trailing
    // slash. For the system's program it stays empty, and environment() shows what follows from
    // that.
    QCOMPARE(program.libraryFolder, chosen == 0 ? m_folder->filePath(QStringLiteral("own/")) : QString());
}

void TestDfuProcess::locatorNeverSearchesPath()
{
    // A real executable is put first on PATH. Without it the bare name below would fail to resolve
    // on a machine without dfu-util, and the test would prove nothing.
    const QString onPath = m_folder->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(onPath));
    QVERIFY(writeFile(onPath + QStringLiteral("/dfu-util"), "#!/bin/sh\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const ScopedVariable path("PATH", QFile::encodeName(onPath) + ':' + qgetenv("PATH"));

    // The bare name is what a PATH search would accept, and the absolute one leads nowhere, so any
    // program found here can only have come from PATH.
    const DfuUtilLocator locator({{QStringLiteral("dfu-util"), false},
                                  {m_folder->filePath(QStringLiteral("missing/dfu-util")), true}});
    QVERIFY(locator.locate().isNull());

    const QList<DfuUtilLocator::Candidate> defaults = DfuUtilLocator::defaultCandidates();
    QCOMPARE(defaults.size(), 2);
    // The expected path is cleaned of its "..", as text and without looking at the disk, so the
    // comparison holds where the folder is not installed.
    QCOMPARE(defaults.at(0).path,
             QDir::cleanPath(QCoreApplication::applicationDirPath()
                             + QStringLiteral("/../lib/norva-camera-controller/dfu-util/dfu-util")));
    QVERIFY(defaults.at(0).ownCopy);
    QCOMPARE(defaults.at(1).path, QStringLiteral("/usr/bin/dfu-util"));
    QVERIFY(!defaults.at(1).ownCopy);
}

void TestDfuProcess::progressRecords_data()
{
    // Each element is fed to the parser as one read, so the rows decide where the output is cut.
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QList<int>>("percentages");

    QTest::newRow("dfu-util 0.11") << QByteArrayList{FakeDfuUtil::progress({0, 42, 100}, 12345)}
                                   << QList<int>{0, 42, 100};
    QTest::newRow("one record a chunk")
        << QByteArrayList{"\rDownload\t[=    ]  12%   1481 bytes", "\rDownload\t[==   ]  34%   4197 bytes", "\n"}
        << QList<int>{12, 34};
    // The whole part is wanted. Taking just the digits next to the percent sign would give 5 here.
    QTest::newRow("fraction") << QByteArrayList{"\rDownload\t[==  ]  12.5%  1543 bytes\r"} << QList<int>{12};
    // A record yields one percentage at most, its first: 34 is not reported.
    QTest::newRow("two in a record") << QByteArrayList{"12% then 34%\r"} << QList<int>{12};
    // The start of a record must be kept until the rest arrives; a parser that looked at each
    // chunk alone would report 5 instead of 45.
    QTest::newRow("cut inside the number") << QByteArrayList{"\rDownload\t[====]  4", "5%  5555 bytes\r"}
                                           << QList<int>{45};
    // Values are neither limited to 100 nor required to rise, and leading zeros are dropped: 007%
    // is 7.
    QTest::newRow("as printed") << QByteArrayList{"100%\r150%\r007%\r3%\r"} << QList<int>{100, 150, 7, 3};
    // A space before the percent sign means no percentage, and empty records between line ends
    // yield nothing.
    QTest::newRow("no percentage") << QByteArrayList{"Download done.\n", "42 %\r", "\r\r\n  \n"} << QList<int>{};
    QTest::newRow("last record without an end") << QByteArrayList{"\r 10%", "\r 20%"} << QList<int>{10, 20};
    // A number too large for int drops its own record only; the 7 after it is still read.
    QTest::newRow("beyond int") << QByteArrayList{"99999999999%\r7%\r"} << QList<int>{7};
}

void TestDfuProcess::progressRecords()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QList<int>, percentages);

    DfuProgressParser parser;
    QList<int> read;
    for (const QByteArray& chunk : chunks)
        read += parser.feed(chunk);
    // Gives what is left of a record that no line end has closed, such as the 20% of the row
    // without an end. The results are joined, so the rows do not fix which of the two calls
    // reports a value.
    read += parser.finish();
    QCOMPARE(read, percentages);
}

void TestDfuProcess::downloads_data()
{
    QTest::addColumn<QByteArray>("standardOutput");
    QTest::addColumn<QByteArray>("standardError");
    QTest::addColumn<FakeDfuUtil::End>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<bool>("resetMessage");

    // 0 and 42 are printed twice but expected once in `all`: a percentage equal to the one before
    // is not signalled again.
    const QByteArray progress = FakeDfuUtil::progress({0, 0, 12, 42, 42, 100}, kImage.size());
    const QByteArray resetFailed = "dfu-util: error resetting after download: LIBUSB_ERROR_NO_DEVICE\n";
    const QByteArray noDevice = "dfu-util: No DFU capable USB device available\n";
    // Stops at 30% with no line end after it, and that last record must still be signalled
    // although the run is cut short.
    const QByteArray stuck = "\rDownload\t[        ]   0%     0 bytes\rDownload\t[==      ]  30%  19660 bytes";
    const QList<int> all{0, 12, 42, 100};
    using End = FakeDfuUtil::End;

    QTest::newRow("exit 0") << progress << QByteArray() << End::Exit << 0 << Outcome::Succeeded << all << false;
    QTest::newRow("exit 0 with errors") << progress << QByteArray("dfu-util: Warning: Invalid DFU suffix\n")
                                        << End::Exit << 0 << Outcome::Succeeded << all << false;
    // The one case in which a non-zero exit counts as success: code 74 together with the reset
    // message. The rows after it take away one condition at a time, and each of them must fail.
    QTest::newRow("74 after the reset message")
        << progress << resetFailed << End::Exit << 74 << Outcome::Succeeded << all << true;
    QTest::newRow("74 without it") << QByteArray() << noDevice << End::Exit << 74 << Outcome::Failed << QList<int>{}
                                   << false;
    // The message is matched with its exact letter case, so this text neither sets resetMessage
    // nor saves the run.
    QTest::newRow("74, other letter case") << progress << QByteArray("Error Resetting After Download\n")
                                           << End::Exit << 74 << Outcome::Failed << all << false;
    QTest::newRow("1 after the reset message")
        << progress << resetFailed << End::Exit << 1 << Outcome::Failed << all << true;
    // The exit code column means nothing for a run ended by a signal, and downloads() does not
    // check it there. The reset message does not make such a run a success.
    QTest::newRow("killed by a signal") << progress << resetFailed << End::Signal << 0 << Outcome::Failed << all
                                        << true;
    QTest::newRow("hangs") << stuck << QByteArray() << End::Hang << 0 << Outcome::TimedOut << QList<int>{0, 30}
                           << false;
    // SIGTERM does not end this one, so a stronger kill has to follow it. The reset message is
    // still noted, yet the outcome stays TimedOut.
    QTest::newRow("hangs, ignoring SIGTERM") << stuck << resetFailed << End::HangIgnoringTerm << 0
                                             << Outcome::TimedOut << QList<int>{0, 30} << true;
}

void TestDfuProcess::downloads()
{
    QFETCH(QByteArray, standardOutput);
    QFETCH(QByteArray, standardError);
    QFETCH(FakeDfuUtil::End, end);
    QFETCH(int, exitCode);
    QFETCH(Outcome, outcome);
    QFETCH(QList<int>, progress);
    QFETCH(bool, resetMessage);

    m_fake->download = {standardOutput, standardError, end, exitCode};
    // Only hanging runs use up their wait. For the others 30 seconds is an upper limit, as the
    // wait ends with the program.
    const bool hangs = end == FakeDfuUtil::End::Hang || end == FakeDfuUtil::End::HangIgnoringTerm;
    const Observed run = download(ownCopy(), m_imagePath, hangs ? kHangWaitMs : 30000);

    QVERIFY(run.started);
    QCOMPARE(run.result.outcome, outcome);
    QCOMPARE(run.progress, progress);
    QCOMPARE(run.result.resetMessage, resetMessage);
    QCOMPARE(run.result.standardError, QString::fromUtf8(standardError));
    // The pieces that came through the signal must join up to the same text that the result holds,
    // with nothing lost or repeated.
    QCOMPARE(run.errors, QString::fromUtf8(standardError));
    QCOMPARE(run.output, QString::fromUtf8(standardOutput));
    QCOMPARE(run.result.killed, hangs);
    QVERIFY(!run.result.survivedKill);
    if (end == FakeDfuUtil::End::Exit) {
        QCOMPARE(run.result.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.result.exitCode, exitCode);
    } else {
        QCOMPARE(run.result.exitStatus, QProcess::CrashExit);
    }
    // The first and the last state are fixed, and what comes between is left open. Ending in
    // NotRunning shows that a killed run was waited for too.
    QCOMPARE(run.states.first(), QProcess::Starting);
    QCOMPARE(run.states.last(), QProcess::NotRunning);
    QVERIFY(!run.offThread);

    QStringList arguments = kDownloadArguments;
    arguments.replaceInStrings(QStringLiteral("@IMAGE@"), m_imagePath);
    QCOMPARE(run.arguments, arguments);
    // What the process object reports and what the program actually received are checked apart.
    QCOMPARE(m_fake->recordedArguments(), arguments);
    QCOMPARE(m_fake->receivedImage(), kImage);
}

void TestDfuProcess::listings_data()
{
    QTest::addColumn<QByteArray>("standardOutput");
    QTest::addColumn<FakeDfuUtil::End>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("presence"); // "": always listed; else whether the fixture holds the device
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("lists");

    const QByteArray bootloader = FakeDfuUtil::listingLine("7c1a:4061");
    using End = FakeDfuUtil::End;
    QTest::newRow("bootloader") << bootloader << End::Exit << 0 << "" << Outcome::Succeeded << true;
    // The second line differs from the bootloader's id in letter case only, and must not be taken
    // for it.
    QTest::newRow("other DFU devices") << FakeDfuUtil::listingLine("7c1a:4060") + FakeDfuUtil::listingLine("7C1A:4061")
                                       << End::Exit << 0 << "" << Outcome::Succeeded << false;
    QTest::newRow("inside a longer line") << QByteArray("Found Runtime: x[7c1a:4061]y\n") << End::Exit << 0 << ""
                                          << Outcome::Succeeded << true;
    QTest::newRow("nothing") << QByteArray() << End::Exit << 0 << "" << Outcome::Succeeded << false;
    // The outcome and the listing are independent: the output is kept and searched although the
    // run failed, and likewise in the hanging row below. A caller that needs a listing it can rely
    // on has to look at the outcome too.
    QTest::newRow("exit 1") << bootloader << End::Exit << 1 << "" << Outcome::Failed << true;
    QTest::newRow("hangs") << bootloader << End::HangIgnoringTerm << 0 << "" << Outcome::TimedOut << true;
    QTest::newRow("device on the bus") << bootloader << End::Exit << 0 << "present" << Outcome::Succeeded << true;
    QTest::newRow("device gone") << bootloader << End::Exit << 0 << "gone" << Outcome::Succeeded << false;
}

void TestDfuProcess::listings()
{
    QFETCH(QByteArray, standardOutput);
    QFETCH(FakeDfuUtil::End, end);
    QFETCH(int, exitCode);
    QFETCH(QString, presence);
    QFETCH(Outcome, outcome);
    QFETCH(bool, lists);

    const QByteArray standardError = exitCode ? "dfu-util: Cannot open DFU device 7c1a:4061\n" : "";
    m_fake->listing = {standardOutput, standardError, end, exitCode};
    if (!presence.isEmpty()) {
        m_fake->listedWhilePresent = m_folder->filePath(QStringLiteral("dfu-device"));
        if (presence == QLatin1String("present"))
            QVERIFY(writeFile(m_fake->listedWhilePresent, "7c1a:4061"));
    }
    // Each row lists twice, so a hanging one pays this wait twice.
    const int waitMs = end == FakeDfuUtil::End::Exit ? 30000 : 300;

    // The job lists again and again with one process object.
    const Observed run = runAsJob(ownCopy(), [&](DfuProcess& process, Observed& observed) {
        const DfuProcess::Result first = process.list(waitMs, 5000);
        // `started` has another meaning here: that a second run of the same object ended as the
        // first did. In the hanging row this shows that the object can be used again after its
        // program was killed.
        observed.started = first.outcome == process.list(waitMs, 5000).outcome;
        return first;
    });
    QVERIFY(run.started);
    QCOMPARE(run.result.outcome, outcome);
    QCOMPARE(run.result.lists(kBootloaderId), lists);
    QCOMPARE(run.result.standardError, QString::fromLatin1(standardError));
    QCOMPARE(run.result.killed, end != FakeDfuUtil::End::Exit);
    QCOMPARE(run.arguments, QStringList(QStringLiteral("-l")));
    QVERIFY(run.progress.isEmpty());
    QVERIFY(!run.offThread);
    QVERIFY(!m_fake->downloadRan());
}

void TestDfuProcess::environment_data()
{
    QTest::addColumn<bool>("ownCopy");
    // Null and empty differ here: a null value unsets the variable for the test, and a null `seen`
    // expects the program to find it unset.
    QTest::addColumn<QByteArray>("inherited"); // null: unset
    QTest::addColumn<QString>("seen");         // null: unset

    // Our own copy's folder replaces the inherited value instead of being put in front of it, so
    // "/opt/elsewhere" must not appear in what the program sees.
    QTest::newRow("own copy") << true << QByteArray("/opt/elsewhere") << "@FOLDER@/";
    QTest::newRow("own copy, nothing inherited") << true << QByteArray() << "@FOLDER@/";
    QTest::newRow("system program") << false << QByteArray("/opt/elsewhere") << "/opt/elsewhere";
    QTest::newRow("system program, nothing inherited") << false << QByteArray() << QString();
}

void TestDfuProcess::environment()
{
    QFETCH(bool, ownCopy);
    QFETCH(QByteArray, inherited);
    QFETCH(QString, seen);

    m_fake->listing.standardOutput = FakeDfuUtil::listingLine("7c1a:4061");
    const ScopedVariable variable("LD_LIBRARY_PATH",
                                  inherited.isNull() ? std::nullopt : std::optional<QByteArray>(inherited));
    // Run on the test's own thread, without runAsJob(): only the environment recorded by the
    // program is looked at, not the signals.
    DfuProcess process({m_fake->write(), ownCopy ? m_folder->path() + QLatin1Char('/') : QString()});
    QCOMPARE(process.list(30000, 5000).outcome, Outcome::Succeeded);

    const std::optional<QString> recorded = m_fake->recordedLibraryPath();
    // An unset variable is told apart from an empty one, so a system program with nothing
    // inherited must not be given an empty LD_LIBRARY_PATH.
    QCOMPARE(recorded.has_value(), !seen.isNull());
    if (recorded)
        QCOMPARE(*recorded, QString(seen).replace(QStringLiteral("@FOLDER@"), m_folder->path()));
}

// Each run leads a process group of its own, apart from the program's: a terminal's Ctrl+C, sent to its whole
// foreground process group, reaches the program and never dfu-util behind its back. And it starts with no signal
// blocked, although it is started from a thread of the program, which blocks the termination signals (as every thread
// but the one that takes them does): SIGTERM ends it.
void TestDfuProcess::ownProcessGroup_data()
{
    QTest::addColumn<bool>("listing");
    QTest::newRow("listing") << true;
    QTest::newRow("download") << false;
}

void TestDfuProcess::ownProcessGroup()
{
    QFETCH(bool, listing);
    m_fake->listing.standardOutput = FakeDfuUtil::listingLine("7c1a:4061");
    // The job's thread, made from this one, inherits the mask.
    sigset_t termination;
    sigemptyset(&termination);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&termination, signalNumber);
    sigset_t before;
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, &termination, &before), 0);
    const Observed run =
        listing ? runAsJob(ownCopy(), [](DfuProcess& process, Observed&) { return process.list(30000, 5000); })
                : download(ownCopy(), m_imagePath, 30000);
    // Restored before the first check on the run, because a failing QCOMPARE returns at once and
    // would leave the signals blocked for the tests that follow.
    QCOMPARE(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    QCOMPARE(run.result.outcome, Outcome::Succeeded);

    const std::optional<FakeDfuUtil::SignalState> signalState = m_fake->recordedSignals();
    QVERIFY(signalState);
    QCOMPARE(signalState->blocked, quint64(0));
    // Ignored only where the test itself was started with it ignored (nohup), which a child inherits.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction own {};
        // With no new action given, the call only reads the current one.
        QCOMPARE(::sigaction(signalNumber, nullptr, &own), 0);
        // Signal n is bit n - 1 of the mask: SIGHUP, number 1, is bit 0, and SIGTERM, number 15,
        // is bit 14.
        QCOMPARE(bool(signalState->ignored & (quint64(1) << (signalNumber - 1))), own.sa_handler == SIG_IGN);
    }

    const std::optional<FakeDfuUtil::ProcessGroup> recorded = m_fake->recordedProcessGroup();
    QVERIFY(recorded);
    QVERIFY(recorded->processId > 0);
    // A process whose group id equals its own id leads that group. The next check would not be
    // enough alone, since the program could have joined some other group.
    QCOMPARE(recorded->group, recorded->processId);
    QVERIFY(recorded->group != qint64(::getpgrp()));
}

void TestDfuProcess::startFailure()
{
    // Two ways to have no program: a path where nothing exists, and the null program the locator
    // returns when it finds none. Both must give the same outcome, with an error text to show.
    for (const DfuUtilProgram& program : {DfuUtilProgram{m_folder->filePath(QStringLiteral("gone/dfu-util")), {}},
                                          DfuUtilProgram{}}) {
        const Observed run = download(program, m_imagePath, 30000);
        QVERIFY(!run.started);
        QCOMPARE(run.result.outcome, Outcome::StartFailed);
        QCOMPARE(run.result.error, QProcess::FailedToStart);
        QVERIFY(!run.result.errorString.isEmpty());

        DfuProcess process(program);
        QCOMPARE(process.list(30000, 5000).outcome, Outcome::StartFailed);
    }
}

void TestDfuProcess::debianDfuUtilWithoutDevice()
{
    const DfuUtilProgram program = DfuUtilLocator({{QStringLiteral("/usr/bin/dfu-util"), false}}).locate();
    QVERIFY2(!program.isNull(), "dfu-util is installed by scripts/test");
    QVERIFY(program.libraryFolder.isEmpty());

    const Observed listing = runAsJob(program, [](DfuProcess& process, Observed&) { return process.list(30000, 5000); });
    QCOMPARE(listing.result.outcome, Outcome::Succeeded);
    // With no device attached, dfu-util ends its listing with success, so a missing bootloader can
    // only be told from the output and not from the outcome.
    QVERIFY(!listing.result.lists(kBootloaderId));

    const Observed run = download(program, m_imagePath, 30000);
    QVERIFY(run.started);
    QCOMPARE(run.result.outcome, Outcome::Failed);
    QCOMPARE(run.result.exitStatus, QProcess::NormalExit);
    // Only a non-zero code is required, not a particular one. With no reset message in the output,
    // the run counts as failed even if the code is 74.
    QVERIFY(run.result.exitCode != 0);
    QVERIFY(!run.result.resetMessage);
    QVERIFY(!run.offThread);
}

NORVA_TEST_GUILESS_MAIN(TestDfuProcess)
#include "tst_dfuprocess.moc"
